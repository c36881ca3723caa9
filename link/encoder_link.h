#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "link/driver.h"

namespace k58 {

// The USB serial number of the K58's FTDI chip.
inline constexpr std::string_view kEncoderSerialNumber = "12345678";
inline constexpr std::size_t kMaxSerialNumberLength = 49;
inline constexpr std::size_t kTxBufferSize = 32768;
inline constexpr std::size_t kRxBufferSize = 1048576;

// The one connection to the encoder. Every operation makes exactly one driver call on the stored
// device handle and returns the driver's status (0 = success), or for write and read a byte
// count. Nothing is shown and nothing throws: the callers decide by the results.
class EncoderLink {
 public:
  explicit EncoderLink(Driver& driver);
  // Closes a handle still open, so that the device is released in order when a program ends,
  // not only by the system after it.
  ~EncoderLink();
  EncoderLink(const EncoderLink&) = delete;
  EncoderLink& operator=(const EncoderLink&) = delete;

  // The serial number OpenEncoder looks for: the K58's own unless the user names another.
  std::string encoder_serial_number{kEncoderSerialNumber};

  // Line settings, handed to the driver by the setters below.
  std::uint32_t baud_rate = 0;
  std::uint8_t word_length = 0;
  std::uint8_t stop_bits = 0;
  std::uint8_t parity = 0;
  std::uint16_t flow_control = 0;
  std::uint8_t xon = 17;
  std::uint8_t xoff = 19;

  // Copies at most the first 49 characters of `serial_number` and opens that device.
  DriverStatus OpenBySerialNumber(std::string_view serial_number);
  // Closes the stored handle and forgets it.
  DriverStatus Close();
  DriverStatus Reset();
  DriverStatus PurgeRx();
  DriverStatus PurgeTx();
  DriverStatus SetDtr();
  DriverStatus ClrDtr();
  DriverStatus SetBaudRate();
  DriverStatus SetDataCharacteristics();
  DriverStatus SetFlowControl();
  DriverStatus SetTimeouts(std::uint32_t read_ms, std::uint32_t write_ms);
  DriverStatus SetUsbParameters(std::uint32_t in_transfer_size, std::uint32_t out_transfer_size);
  DriverStatus SetLatencyTimer(std::uint8_t ms);
  DriverStatus SetBitMode(std::uint8_t mask, std::uint8_t mode);
  DriverStatus QueryStatus();
  // Sends the first n bytes of TxBuffer; returns the number written.
  std::uint32_t WriteTx(std::uint32_t n);
  // Reads up to n bytes into the start of RxBuffer; 0 when nothing arrived in time or the call
  // failed. A read that receives nothing leaves RxBuffer as it was.
  std::uint32_t ReadRx(std::uint32_t n);

  [[nodiscard]] std::span<std::uint8_t> TxBuffer() { return {tx_buffer_.get(), kTxBufferSize}; }
  [[nodiscard]] std::span<const std::uint8_t> RxBuffer() const {
    return {rx_buffer_.get(), kRxBufferSize};
  }
  [[nodiscard]] DeviceHandle handle() const { return handle_; }
  [[nodiscard]] const char* serial_number() const { return serial_number_.data(); }
  // The status of the last open, so that a caller can tell an encoder held by another program
  // from an absent one.
  [[nodiscard]] DriverStatus open_status() const { return open_status_; }

 private:
  Driver& driver_;
  DeviceHandle handle_ = 0;
  DriverStatus open_status_ = driver_status::kDeviceNotOpened;
  std::array<char, kMaxSerialNumberLength + 1> serial_number_{};
  // Zeroed memory straight from the system: the megabyte of the receive buffer costs nothing
  // until bytes arrive in it.
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t[], Free> tx_buffer_;
  std::unique_ptr<std::uint8_t[], Free> rx_buffer_;
};

// Opens the encoder by its serial number; true when the open succeeded.
[[nodiscard]] bool OpenEncoder(EncoderLink& link);

// Opens the encoder and configures it: reset, USB transfer sizes, 1000 ms time-outs, 115200
// baud, no flow control, 8 data bits, one stop bit, no parity, 10 ms latency, bit mode off, DTR
// released. True when the open succeeded; the configuration calls' statuses are not looked at.
[[nodiscard]] bool ConnectEncoder(EncoderLink& link);

}  // namespace k58
