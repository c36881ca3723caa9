#pragma once

#include <map>
#include <string>

#include "link/driver.h"

namespace k58 {

// The encoder through a Windows COM port (COM5, \\.\COM12; a USB adapter with FTDI's virtual
// COM port driver, or a real port). The port is opened for this program alone (share mode 0), so
// a port that another program holds is refused as kDeviceInUse; no two uploads can interleave on
// one line. USB-only settings succeed without effect. DTR is released at open and whenever the
// link asks; read and write time-outs are the port's own total time-outs, so a read returns when
// its bytes have arrived or its time has passed. A port whose device has gone fails reads and the
// status query, which the link takes as a hang-up.
// Opens a COM port (COM5, com5 or \\.\COM12, as UTF-8) for this program alone (share mode 0),
// as the encoder's port and the service's UECP line both open theirs; `overlapped` for a port an
// event loop reads. kOk with `file` set to its handle; kDeviceInUse when another program holds
// it, kNoSuchPort when there is none, kDeviceNotOpened when it is no serial line (a file, a
// pipe), kDeviceNotFound otherwise.
[[nodiscard]] DriverStatus OpenComPort(const std::string& name, bool overlapped, void*& file);

class WinSerialDriver final : public Driver {
 public:
  // `port_name`: COM5, com5 or \\.\COM12, as UTF-8.
  explicit WinSerialDriver(std::string port_name);
  ~WinSerialDriver() override;
  WinSerialDriver(const WinSerialDriver&) = delete;
  WinSerialDriver& operator=(const WinSerialDriver&) = delete;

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
    void* file = nullptr;  // a Win32 HANDLE
    std::uint32_t read_timeout_ms = 0;
    std::uint32_t write_timeout_ms = 0;
  };
  Port* Find(DeviceHandle handle);
  DriverStatus ApplyTimeouts(const Port& port);

  std::string port_name_;
  std::map<DeviceHandle, Port> ports_;
  DeviceHandle next_handle_ = 1;
};

}  // namespace k58
