#include "link/ftdi_usb_driver.h"

#include <ftdi.h>
#include <libusb.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

namespace k58 {
namespace {

using namespace driver_status;

constexpr int kFtdiVendorId = 0x0403;
// FT232R/FT245R, FT2232, FT4232H, FT232H, FT-X series.
constexpr std::array<int, 5> kFtdiProductIds = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};

// Flow-control values of the driver interface, as the FTDI chips encode them.
constexpr std::uint16_t kFlowXonXoff = 0x0400;

DriverStatus Result(int ftdi_result) { return ftdi_result < 0 ? kIoError : kOk; }

// ftdi_usb_open_dev's result when the interface could not be claimed: another program has it.
constexpr int kFtdiClaimFailed = -5;

// Whether `device` is an FTDI chip with this USB serial number. A chip that cannot be opened
// (another user's adapter) or has no serial number is not the one.
bool HasSerialNumber(ftdi_context* context, libusb_device* device, const char* serial_number) {
  std::array<char, 128> serial{};
  return ftdi_usb_get_strings(context, device, nullptr, 0, nullptr, 0, serial.data(),
                              static_cast<int>(serial.size())) == 0 &&
         std::strcmp(serial.data(), serial_number) == 0;
}

// Whether this user is refused the device (no udev rule, not in its group): its serial number
// cannot be read then, so the encoder may be the one refused.
bool AccessDenied(libusb_device* device) {
  libusb_device_handle* handle = nullptr;
  const int opened = libusb_open(device, &handle);
  if (opened == 0) libusb_close(handle);
  return opened == LIBUSB_ERROR_ACCESS;
}

// Opens the first chip with the serial number among every FTDI device attached. Unlike
// ftdi_usb_open_desc, which gives up at the first device it cannot read, it passes over other
// adapters.
DriverStatus OpenMatching(ftdi_context* context, const char* serial_number) {
  DriverStatus status = kDeviceNotFound;
  for (int product_id : kFtdiProductIds) {
    ftdi_device_list* devices = nullptr;
    if (ftdi_usb_find_all(context, &devices, kFtdiVendorId, product_id) < 0) continue;
    for (ftdi_device_list* d = devices; d != nullptr && status != kOk; d = d->next) {
      if (!HasSerialNumber(context, d->dev, serial_number)) {
        if (status == kDeviceNotFound && AccessDenied(d->dev)) status = kPermissionDenied;
        continue;
      }
      const int opened = ftdi_usb_open_dev(context, d->dev);
      status = opened == 0 ? kOk : opened == kFtdiClaimFailed ? kDeviceInUse : kDeviceNotOpened;
    }
    ftdi_list_free(&devices);
    if (status == kOk) break;
  }
  return status;
}

}  // namespace

void FtdiUsbDriver::ContextDeleter::operator()(ftdi_context* context) const {
  ftdi_usb_close(context);
  ftdi_free(context);
}

FtdiUsbDriver::FtdiUsbDriver() = default;
FtdiUsbDriver::~FtdiUsbDriver() = default;

ftdi_context* FtdiUsbDriver::Find(DeviceHandle handle) {
  const auto it = devices_.find(handle);
  return it == devices_.end() ? nullptr : it->second.context.get();
}

DriverStatus FtdiUsbDriver::OpenEx(const char* serial_number, std::uint32_t flags,
                                   DeviceHandle* handle) {
  if (flags != kOpenBySerialNumber || serial_number == nullptr) return kInvalidParameter;
  ftdi_context* raw = ftdi_new();  // fails without a USB subsystem
  if (raw == nullptr) return kDeviceNotOpened;
  // The kernel's serial driver gets the chip back when the device is closed, so that its tty
  // (and the /dev/k58 link to it) is there again for --port and for other programs.
  raw->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
  const DriverStatus status = OpenMatching(raw, serial_number);
  if (status != kOk) {
    ftdi_free(raw);
    return status;
  }
  *handle = next_handle_++;
  devices_[*handle].context.reset(raw);
  return kOk;
}

DriverStatus FtdiUsbDriver::Close(DeviceHandle handle) {
  return devices_.erase(handle) == 1 ? kOk : kInvalidHandle;
}

DriverStatus FtdiUsbDriver::ResetDevice(DeviceHandle handle) {
  ftdi_context* c = Find(handle);
  return c ? Result(ftdi_usb_reset(c)) : kInvalidHandle;
}

DriverStatus FtdiUsbDriver::SetUsbParameters(DeviceHandle handle, std::uint32_t in_transfer_size,
                                             std::uint32_t out_transfer_size) {
  ftdi_context* c = Find(handle);
  if (c == nullptr) return kInvalidHandle;
  // A size of 0 leaves the default, as the driver interface defines it.
  if (in_transfer_size != 0 && ftdi_read_data_set_chunksize(c, in_transfer_size) < 0) {
    return kIoError;
  }
  if (out_transfer_size != 0 && ftdi_write_data_set_chunksize(c, out_transfer_size) < 0) {
    return kIoError;
  }
  return kOk;
}

DriverStatus FtdiUsbDriver::SetTimeouts(DeviceHandle handle, std::uint32_t read_ms,
                                        std::uint32_t write_ms) {
  const auto it = devices_.find(handle);
  if (it == devices_.end()) return kInvalidHandle;
  it->second.read_timeout_ms = read_ms;
  it->second.context->usb_read_timeout = static_cast<int>(read_ms);
  it->second.context->usb_write_timeout = static_cast<int>(write_ms);
  return kOk;
}

DriverStatus FtdiUsbDriver::SetBaudRate(DeviceHandle handle, std::uint32_t baud_rate) {
  ftdi_context* c = Find(handle);
  return c ? Result(ftdi_set_baudrate(c, static_cast<int>(baud_rate))) : kInvalidHandle;
}

DriverStatus FtdiUsbDriver::SetFlowControl(DeviceHandle handle, std::uint16_t flow_control,
                                           std::uint8_t xon, std::uint8_t xoff) {
  ftdi_context* c = Find(handle);
  if (c == nullptr) return kInvalidHandle;
  if (flow_control == kFlowXonXoff) return Result(ftdi_setflowctrl_xonxoff(c, xon, xoff));
  return Result(ftdi_setflowctrl(c, flow_control));
}

DriverStatus FtdiUsbDriver::SetDataCharacteristics(DeviceHandle handle, std::uint8_t word_length,
                                                   std::uint8_t stop_bits, std::uint8_t parity) {
  ftdi_context* c = Find(handle);
  if (c == nullptr) return kInvalidHandle;
  if ((word_length != 7 && word_length != 8) || stop_bits > 2 || parity > 4) {
    return kInvalidParameter;
  }
  return Result(ftdi_set_line_property(c, static_cast<ftdi_bits_type>(word_length),
                                       static_cast<ftdi_stopbits_type>(stop_bits),
                                       static_cast<ftdi_parity_type>(parity)));
}

DriverStatus FtdiUsbDriver::SetLatencyTimer(DeviceHandle handle, std::uint8_t ms) {
  ftdi_context* c = Find(handle);
  return c ? Result(ftdi_set_latency_timer(c, ms)) : kInvalidHandle;
}

DriverStatus FtdiUsbDriver::SetBitMode(DeviceHandle handle, std::uint8_t mask, std::uint8_t mode) {
  ftdi_context* c = Find(handle);
  return c ? Result(ftdi_set_bitmode(c, mask, mode)) : kInvalidHandle;
}

DriverStatus FtdiUsbDriver::SetDtr(DeviceHandle handle) {
  ftdi_context* c = Find(handle);
  return c ? Result(ftdi_setdtr(c, 1)) : kInvalidHandle;
}

DriverStatus FtdiUsbDriver::ClrDtr(DeviceHandle handle) {
  ftdi_context* c = Find(handle);
  return c ? Result(ftdi_setdtr(c, 0)) : kInvalidHandle;
}

DriverStatus FtdiUsbDriver::Purge(DeviceHandle handle, std::uint32_t mask) {
  ftdi_context* c = Find(handle);
  if (c == nullptr) return kInvalidHandle;
  // The older ftdi_usb_purge_rx/tx_buffer have the directions swapped; these do not.
  bool ok = true;
  if (mask & kPurgeRx) ok = ftdi_tciflush(c) >= 0 && ok;
  if (mask & kPurgeTx) ok = ftdi_tcoflush(c) >= 0 && ok;
  return ok ? kOk : kIoError;
}

DriverStatus FtdiUsbDriver::Write(DeviceHandle handle, const std::uint8_t* buffer, std::uint32_t n,
                                  std::uint32_t* written) {
  *written = 0;
  ftdi_context* c = Find(handle);
  if (c == nullptr) return kInvalidHandle;
  const int done = ftdi_write_data(c, buffer, static_cast<int>(n));
  if (done < 0) return kIoError;
  *written = static_cast<std::uint32_t>(done);
  return kOk;
}

DriverStatus FtdiUsbDriver::Read(DeviceHandle handle, std::uint8_t* buffer, std::uint32_t n,
                                 std::uint32_t* received) {
  *received = 0;
  const auto it = devices_.find(handle);
  if (it == devices_.end()) return kInvalidHandle;
  ftdi_context* c = it->second.context.get();
  // libftdi returns at once with what the chip has; wait for the rest up to the time-out.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(it->second.read_timeout_ms);
  while (*received < n) {
    const int got = ftdi_read_data(c, buffer + *received, static_cast<int>(n - *received));
    if (got < 0) return *received ? kOk : kIoError;
    *received += static_cast<std::uint32_t>(got);
    if (*received == n || std::chrono::steady_clock::now() >= deadline) break;
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return kOk;
}

DriverStatus FtdiUsbDriver::GetStatus(DeviceHandle handle, std::uint32_t* rx_queue,
                                      std::uint32_t* tx_queue, std::uint32_t* event_status) {
  ftdi_context* c = Find(handle);
  if (c == nullptr) return kInvalidHandle;
  unsigned short modem_status = 0;
  if (ftdi_poll_modem_status(c, &modem_status) < 0) return kIoError;  // the device is gone
  *rx_queue = 0;
  *tx_queue = 0;
  *event_status = 0;
  return kOk;
}

}  // namespace k58
