#include "link/d2xx_driver.h"

#include <windows.h>

#include "link/d2xx_api.h"

namespace k58 {
namespace {

// The DLL's own sizes on 64-bit Windows: FT_STATUS and DWORD are 32-bit ULONGs (LLP64), and
// FT_HANDLE is a pointer, which a DeviceHandle must hold whole.
static_assert(sizeof(d2xx::Status) == 4 && sizeof(d2xx::Dword) == 4 && sizeof(d2xx::Ulong) == 4);
static_assert(sizeof(d2xx::Handle) <= sizeof(DeviceHandle));

// The DLL's status values are the driver interface's, except that an attached device that cannot
// be opened means another program has it.
DriverStatus FromD2xx(d2xx::Status status) { return static_cast<DriverStatus>(status); }

d2xx::Handle ToD2xx(DeviceHandle handle) {
  return reinterpret_cast<d2xx::Handle>(static_cast<std::uintptr_t>(handle));
}

template <typename Function>
void Resolve(HMODULE module, const char* name, Function& function, bool& complete) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  complete = complete && function != nullptr;
}

}  // namespace

struct D2xxDriver::Api {
  HMODULE module = nullptr;
  bool complete = false;
  d2xx::OpenExFn open_ex = nullptr;
  d2xx::CloseFn close = nullptr;
  d2xx::ResetDeviceFn reset_device = nullptr;
  d2xx::SetUsbParametersFn set_usb_parameters = nullptr;
  d2xx::SetTimeoutsFn set_timeouts = nullptr;
  d2xx::SetBaudRateFn set_baud_rate = nullptr;
  d2xx::SetFlowControlFn set_flow_control = nullptr;
  d2xx::SetDataCharacteristicsFn set_data_characteristics = nullptr;
  d2xx::SetLatencyTimerFn set_latency_timer = nullptr;
  d2xx::SetBitModeFn set_bit_mode = nullptr;
  d2xx::SetDtrFn set_dtr = nullptr;
  d2xx::ClrDtrFn clr_dtr = nullptr;
  d2xx::PurgeFn purge = nullptr;
  d2xx::WriteFn write = nullptr;
  d2xx::ReadFn read = nullptr;
  d2xx::GetStatusFn get_status = nullptr;

  Api() {
    // Only the system's DLL search: never the current folder, where a document may lie.
    module = ::LoadLibraryExW(L"ftd2xx.dll", nullptr,
                              LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return;
    complete = true;
    Resolve(module, "FT_OpenEx", open_ex, complete);
    Resolve(module, "FT_Close", close, complete);
    Resolve(module, "FT_ResetDevice", reset_device, complete);
    Resolve(module, "FT_SetUSBParameters", set_usb_parameters, complete);
    Resolve(module, "FT_SetTimeouts", set_timeouts, complete);
    Resolve(module, "FT_SetBaudRate", set_baud_rate, complete);
    Resolve(module, "FT_SetFlowControl", set_flow_control, complete);
    Resolve(module, "FT_SetDataCharacteristics", set_data_characteristics, complete);
    Resolve(module, "FT_SetLatencyTimer", set_latency_timer, complete);
    Resolve(module, "FT_SetBitMode", set_bit_mode, complete);
    Resolve(module, "FT_SetDtr", set_dtr, complete);
    Resolve(module, "FT_ClrDtr", clr_dtr, complete);
    Resolve(module, "FT_Purge", purge, complete);
    Resolve(module, "FT_Write", write, complete);
    Resolve(module, "FT_Read", read, complete);
    Resolve(module, "FT_GetStatus", get_status, complete);
  }
  ~Api() {
    if (module != nullptr) ::FreeLibrary(module);
  }
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;
};

D2xxDriver::D2xxDriver() : api_(std::make_unique<Api>()) {}
D2xxDriver::~D2xxDriver() = default;

bool D2xxDriver::loaded() const { return api_->complete; }

using namespace driver_status;

DriverStatus D2xxDriver::OpenEx(const char* serial_number, std::uint32_t flags,
                                DeviceHandle* handle) {
  *handle = 0;
  if (!api_->complete) return kDeviceNotFound;
  d2xx::Handle opened = nullptr;
  const d2xx::Status status = api_->open_ex(const_cast<char*>(serial_number), flags, &opened);
  if (status == d2xx::kDeviceNotOpened) return kDeviceInUse;
  if (status != d2xx::kOk) return FromD2xx(status);
  *handle = static_cast<DeviceHandle>(reinterpret_cast<std::uintptr_t>(opened));
  return kOk;
}

DriverStatus D2xxDriver::Close(DeviceHandle handle) {
  if (!api_->complete) return kInvalidHandle;
  return FromD2xx(api_->close(ToD2xx(handle)));
}

DriverStatus D2xxDriver::ResetDevice(DeviceHandle handle) {
  if (!api_->complete) return kInvalidHandle;
  return FromD2xx(api_->reset_device(ToD2xx(handle)));
}

DriverStatus D2xxDriver::SetUsbParameters(DeviceHandle handle, std::uint32_t in_transfer_size,
                                          std::uint32_t out_transfer_size) {
  if (!api_->complete) return kInvalidHandle;
  return FromD2xx(api_->set_usb_parameters(ToD2xx(handle), in_transfer_size, out_transfer_size));
}

DriverStatus D2xxDriver::SetTimeouts(DeviceHandle handle, std::uint32_t read_ms,
                                     std::uint32_t write_ms) {
  if (!api_->complete) return kInvalidHandle;
  return FromD2xx(api_->set_timeouts(ToD2xx(handle), read_ms, write_ms));
}

DriverStatus D2xxDriver::SetBaudRate(DeviceHandle handle, std::uint32_t baud_rate) {
  if (!api_->complete) return kInvalidHandle;
  return FromD2xx(api_->set_baud_rate(ToD2xx(handle), baud_rate));
}

DriverStatus D2xxDriver::SetFlowControl(DeviceHandle handle, std::uint16_t flow_control,
                                        std::uint8_t xon, std::uint8_t xoff) {
  if (!api_->complete) return kInvalidHandle;
  return FromD2xx(api_->set_flow_control(ToD2xx(handle), flow_control, xon, xoff));
}

DriverStatus D2xxDriver::SetDataCharacteristics(DeviceHandle handle, std::uint8_t word_length,
                                                std::uint8_t stop_bits, std::uint8_t parity) {
  if (!api_->complete) return kInvalidHandle;
  return FromD2xx(api_->set_data_characteristics(ToD2xx(handle), word_length, stop_bits, parity));
}

DriverStatus D2xxDriver::SetLatencyTimer(DeviceHandle handle, std::uint8_t ms) {
  if (!api_->complete) return kInvalidHandle;
  return FromD2xx(api_->set_latency_timer(ToD2xx(handle), ms));
}

DriverStatus D2xxDriver::SetBitMode(DeviceHandle handle, std::uint8_t mask, std::uint8_t mode) {
  if (!api_->complete) return kInvalidHandle;
  return FromD2xx(api_->set_bit_mode(ToD2xx(handle), mask, mode));
}

DriverStatus D2xxDriver::SetDtr(DeviceHandle handle) {
  if (!api_->complete) return kInvalidHandle;
  return FromD2xx(api_->set_dtr(ToD2xx(handle)));
}

DriverStatus D2xxDriver::ClrDtr(DeviceHandle handle) {
  if (!api_->complete) return kInvalidHandle;
  return FromD2xx(api_->clr_dtr(ToD2xx(handle)));
}

DriverStatus D2xxDriver::Purge(DeviceHandle handle, std::uint32_t mask) {
  if (!api_->complete) return kInvalidHandle;
  return FromD2xx(api_->purge(ToD2xx(handle), mask));
}

DriverStatus D2xxDriver::Write(DeviceHandle handle, const std::uint8_t* buffer, std::uint32_t n,
                               std::uint32_t* written) {
  *written = 0;
  if (!api_->complete) return kInvalidHandle;
  d2xx::Dword done = 0;
  const d2xx::Status status =
      api_->write(ToD2xx(handle), const_cast<std::uint8_t*>(buffer), n, &done);
  *written = static_cast<std::uint32_t>(done);
  return FromD2xx(status);
}

DriverStatus D2xxDriver::Read(DeviceHandle handle, std::uint8_t* buffer, std::uint32_t n,
                              std::uint32_t* received) {
  *received = 0;
  if (!api_->complete) return kInvalidHandle;
  d2xx::Dword got = 0;
  const d2xx::Status status = api_->read(ToD2xx(handle), buffer, n, &got);
  *received = static_cast<std::uint32_t>(got);
  return FromD2xx(status);
}

DriverStatus D2xxDriver::GetStatus(DeviceHandle handle, std::uint32_t* rx_queue,
                                   std::uint32_t* tx_queue, std::uint32_t* event_status) {
  if (!api_->complete) return kInvalidHandle;
  d2xx::Dword rx = 0;
  d2xx::Dword tx = 0;
  d2xx::Dword events = 0;
  const d2xx::Status status = api_->get_status(ToD2xx(handle), &rx, &tx, &events);
  *rx_queue = static_cast<std::uint32_t>(rx);
  *tx_queue = static_cast<std::uint32_t>(tx);
  *event_status = static_cast<std::uint32_t>(events);
  return FromD2xx(status);
}

}  // namespace k58
