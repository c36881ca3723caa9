#pragma once

#include <memory>
#include <string_view>

#include "link/driver.h"

namespace k58 {

inline constexpr std::string_view kD2xxMissingHint =
    "ftd2xx.dll was not found: install FTDI's D2XX driver for the K58's USB chip";

// The encoder over USB through FTDI's D2XX driver on Windows: the default backend there.
// ftd2xx.dll is loaded when the backend is made, from the system's usual DLL search (FTDI's
// installer puts it in the system folder), so that nothing of FTDI's is needed to build and a
// computer without the driver still runs every other command. Without the DLL every open fails
// as an absent device. A device that is attached but cannot be opened is held by another
// program (kDeviceInUse).
class D2xxDriver final : public Driver {
 public:
  D2xxDriver();
  ~D2xxDriver() override;
  D2xxDriver(const D2xxDriver&) = delete;
  D2xxDriver& operator=(const D2xxDriver&) = delete;

  // True when the DLL and every function the link needs were found.
  [[nodiscard]] bool loaded() const;

  DriverStatus OpenEx(const char* serial_number, std::uint32_t flags,
                      DeviceHandle* handle) override;
  DriverStatus Close(DeviceHandle handle) override;
  DriverStatus ResetDevice(DeviceHandle handle) override;
  DriverStatus SetUsbParameters(DeviceHandle handle, std::uint32_t in_transfer_size,
                                std::uint32_t out_transfer_size) override;
  DriverStatus SetTimeouts(DeviceHandle handle, std::uint32_t read_ms,
                           std::uint32_t write_ms) override;
  DriverStatus SetBaudRate(DeviceHandle handle, std::uint32_t baud_rate) override;
  DriverStatus SetFlowControl(DeviceHandle handle, std::uint16_t flow_control, std::uint8_t xon,
                              std::uint8_t xoff) override;
  DriverStatus SetDataCharacteristics(DeviceHandle handle, std::uint8_t word_length,
                                      std::uint8_t stop_bits, std::uint8_t parity) override;
  DriverStatus SetLatencyTimer(DeviceHandle handle, std::uint8_t ms) override;
  DriverStatus SetBitMode(DeviceHandle handle, std::uint8_t mask, std::uint8_t mode) override;
  DriverStatus SetDtr(DeviceHandle handle) override;
  DriverStatus ClrDtr(DeviceHandle handle) override;
  DriverStatus Purge(DeviceHandle handle, std::uint32_t mask) override;
  DriverStatus Write(DeviceHandle handle, const std::uint8_t* buffer, std::uint32_t n,
                     std::uint32_t* written) override;
  DriverStatus Read(DeviceHandle handle, std::uint8_t* buffer, std::uint32_t n,
                    std::uint32_t* received) override;
  DriverStatus GetStatus(DeviceHandle handle, std::uint32_t* rx_queue, std::uint32_t* tx_queue,
                         std::uint32_t* event_status) override;

 private:
  struct Api;
  std::unique_ptr<Api> api_;
};

}  // namespace k58
