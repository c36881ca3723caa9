#pragma once

#include <cstdint>

namespace k58 {

// The USB-serial driver interface the encoder link is built on: one call per operation, a
// status where 0 means success, byte counts for write and read. Each backend (USB through
// libftdi, the operating system's serial port, the simulated encoder) implements it in its own
// file.
using DeviceHandle = std::uint64_t;  // 0: no device
using DriverStatus = std::uint32_t;

namespace driver_status {
inline constexpr DriverStatus kOk = 0;
inline constexpr DriverStatus kInvalidHandle = 1;
inline constexpr DriverStatus kDeviceNotFound = 2;
inline constexpr DriverStatus kDeviceNotOpened = 3;
inline constexpr DriverStatus kIoError = 4;
inline constexpr DriverStatus kInvalidParameter = 6;
inline constexpr DriverStatus kNotSupported = 17;
// The device is there but another program holds it.
inline constexpr DriverStatus kDeviceInUse = 20;
// The device is there but this user may not open it.
inline constexpr DriverStatus kPermissionDenied = 21;
// The port path given names nothing.
inline constexpr DriverStatus kNoSuchPort = 22;
}  // namespace driver_status

inline constexpr std::uint32_t kOpenBySerialNumber = 1;
inline constexpr std::uint32_t kPurgeRx = 1;
inline constexpr std::uint32_t kPurgeTx = 2;

class Driver {
 public:
  virtual ~Driver() = default;

  // Opens the device whose USB serial number is `serial_number` (a zero-terminated text).
  virtual DriverStatus OpenEx(const char* serial_number, std::uint32_t flags,
                              DeviceHandle* handle) = 0;
  virtual DriverStatus Close(DeviceHandle handle) = 0;
  // The calls of the USB chip itself (a reset, transfer sizes, the latency timer, bit modes)
  // are taken as done by a backend that has no such chip to set, a serial port's.
  virtual DriverStatus ResetDevice(DeviceHandle /*handle*/) { return driver_status::kOk; }
  virtual DriverStatus SetUsbParameters(DeviceHandle /*handle*/, std::uint32_t /*in_transfer_size*/,
                                        std::uint32_t /*out_transfer_size*/) {
    return driver_status::kOk;
  }
  virtual DriverStatus SetTimeouts(DeviceHandle handle, std::uint32_t read_ms,
                                   std::uint32_t write_ms) = 0;
  virtual DriverStatus SetBaudRate(DeviceHandle handle, std::uint32_t baud_rate) = 0;
  virtual DriverStatus SetFlowControl(DeviceHandle handle, std::uint16_t flow_control,
                                      std::uint8_t xon, std::uint8_t xoff) = 0;
  // word_length 7 or 8; stop_bits 0 = one, 2 = two; parity 0 = none.
  virtual DriverStatus SetDataCharacteristics(DeviceHandle handle, std::uint8_t word_length,
                                              std::uint8_t stop_bits, std::uint8_t parity) = 0;
  virtual DriverStatus SetLatencyTimer(DeviceHandle /*handle*/, std::uint8_t /*ms*/) {
    return driver_status::kOk;
  }
  virtual DriverStatus SetBitMode(DeviceHandle /*handle*/, std::uint8_t /*mask*/,
                                  std::uint8_t /*mode*/) {
    return driver_status::kOk;
  }
  virtual DriverStatus SetDtr(DeviceHandle handle) = 0;
  virtual DriverStatus ClrDtr(DeviceHandle handle) = 0;
  // mask: kPurgeRx, kPurgeTx or both.
  virtual DriverStatus Purge(DeviceHandle handle, std::uint32_t mask) = 0;
  virtual DriverStatus Write(DeviceHandle handle, const std::uint8_t* buffer, std::uint32_t n,
                             std::uint32_t* written) = 0;
  // Returns when n bytes have arrived or the read time-out has passed; *received says how many.
  virtual DriverStatus Read(DeviceHandle handle, std::uint8_t* buffer, std::uint32_t n,
                            std::uint32_t* received) = 0;
  // Succeeds as long as the handle refers to an open device that is attached.
  virtual DriverStatus GetStatus(DeviceHandle handle, std::uint32_t* rx_queue,
                                 std::uint32_t* tx_queue, std::uint32_t* event_status) = 0;
};

}  // namespace k58
