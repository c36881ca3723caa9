#pragma once

#include <map>
#include <string>

#include "link/driver.h"

namespace k58 {

// The encoder through the operating system's serial driver (on Linux the kernel's FTDI driver
// gives /dev/ttyUSB0 and /dev/serial/by-id/...). The port named by the user is the encoder, so
// the open does not compare serial numbers. USB-only settings (transfer sizes, latency, bit
// mode, reset) have no serial-port equivalent and succeed without effect. On a line without
// modem control, such as a pseudo-terminal, the DTR calls fail, which the link ignores.
// The port is held for this program alone while it is open: a second opener, in this program or
// another, gets kDeviceInUse, so that no two uploads can interleave their pages on one line.
class SerialPortDriver final : public Driver {
 public:
  explicit SerialPortDriver(std::string port_path);
  ~SerialPortDriver() override;
  SerialPortDriver(const SerialPortDriver&) = delete;
  SerialPortDriver& operator=(const SerialPortDriver&) = delete;

  DriverStatus OpenEx(const char* serial_number, std::uint32_t flags,
                      DeviceHandle* handle) override;
  DriverStatus Close(DeviceHandle handle) override;
  DriverStatus SetTimeouts(DeviceHandle handle, std::uint32_t read_ms,
                           std::uint32_t write_ms) override;
  DriverStatus SetBaudRate(DeviceHandle handle, std::uint32_t baud_rate) override;
  DriverStatus SetFlowControl(DeviceHandle handle, std::uint16_t flow_control, std::uint8_t xon,
                              std::uint8_t xoff) override;
  DriverStatus SetDataCharacteristics(DeviceHandle handle, std::uint8_t word_length,
                                      std::uint8_t stop_bits, std::uint8_t parity) override;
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
  struct Port {
    int fd = -1;
    std::uint32_t read_timeout_ms = 0;
    std::uint32_t write_timeout_ms = 0;
  };
  Port* Find(DeviceHandle handle);

  std::string port_path_;
  std::map<DeviceHandle, Port> ports_;
  DeviceHandle next_handle_ = 1;
};

// Opens another serial line (a UECP input) raw, 8N1 without flow control, non-blocking, at
// `baud_rate` (1200 to 230400), taken for this program alone as the encoder's port is: a line
// that is the encoder's, or another program's, gives kDeviceInUse. Sets `fd` on kOk; the caller
// closes it.
DriverStatus OpenSerialLine(const std::string& path, std::uint32_t baud_rate, int& fd);

}  // namespace k58
