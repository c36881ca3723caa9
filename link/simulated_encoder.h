#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/driver.h"

namespace k58 {

inline constexpr std::size_t kEncoderMemorySize = 65536;
using EncoderMemory = std::array<std::uint8_t, kEncoderMemorySize>;

// The encoder's side of the upload protocol: a greeting 0x01 is answered "+", then every
// complete 19-byte page is checked against its CRC, stored and answered "+", or answered "-".
// Nothing is answered before a page is complete.
class EncoderProtocol {
 public:
  EncoderProtocol() { memory_.fill(0xFF); }

  // Back to waiting for a greeting, as when DTR is asserted for a new upload.
  void Reset();
  // Takes one byte from the line; returns the reply when it completes the greeting or a page.
  // With `refuse`, a page that this byte completes is answered "-" and not stored.
  std::optional<std::uint8_t> Receive(std::uint8_t byte, bool refuse = false);

  [[nodiscard]] bool greeted() const { return greeted_; }
  // Pages completed since the last reset, the one just completed included.
  [[nodiscard]] int pages_received() const { return pages_received_; }
  [[nodiscard]] const EncoderMemory& memory() const { return memory_; }
  // How many bytes of the current page have arrived.
  [[nodiscard]] std::size_t page_position() const { return page_.size(); }

 private:
  bool greeted_ = false;
  int pages_received_ = 0;
  std::vector<std::uint8_t> page_;
  EncoderMemory memory_;
};

// Faults the simulated encoder can be told to show. Pages are counted from 0, the header page,
// in the order of one upload.
struct SimulatedFaults {
  bool absent_at_start = false;
  bool refuse_greeting = false;           // answers the greeting "-", then takes pages
  std::optional<int> unplug_at_page{};    // vanishes as page N arrives
  std::optional<int> refuse_page{};       // answers page N "-" and does not store it
  std::optional<int> wrong_reply_page{};  // stores page N but answers with a garbled byte
  std::optional<int> silent_from_page{};  // no reply from page N on
  std::optional<int> corrupt_page{};      // a data byte of page N is damaged on the line
};

// The wire and the encoder's answer in time, for benchmarks of an upload.
struct SimulatedTiming {
  bool enabled = false;
  std::chrono::microseconds reply_latency{0};
};

// A K58 in process, behind the same driver interface as the real one: a first-class backend
// for demos, tests and users without the hardware (`--simulate`).
class SimulatedEncoder final : public Driver {
 public:
  explicit SimulatedEncoder(Clock& clock, SimulatedFaults faults = {}, SimulatedTiming timing = {});

  // Plugs the encoder in or pulls it out. Pulling it out invalidates every open handle.
  void SetPresent(bool present);
  void set_faults(const SimulatedFaults& faults) { faults_ = faults; }

  [[nodiscard]] bool present() const { return present_; }
  [[nodiscard]] bool dtr() const { return dtr_; }
  [[nodiscard]] const EncoderMemory& memory() const { return protocol_.memory(); }
  // Every byte the host wrote while the encoder was attached, in order, since DTR was last
  // asserted (the upload under way or the last one).
  [[nodiscard]] const std::vector<std::uint8_t>& wire() const { return wire_; }
  void ClearWire() { wire_.clear(); }
  [[nodiscard]] std::size_t open_handle_count() const { return open_handles_.size(); }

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
  [[nodiscard]] bool Valid(DeviceHandle handle) const;
  DriverStatus Check(DeviceHandle handle) const;
  void ReceiveByte(std::uint8_t byte);
  [[nodiscard]] std::chrono::microseconds WireTime(std::size_t bytes) const;

  Clock& clock_;
  SimulatedFaults faults_;
  SimulatedTiming timing_;
  bool present_;
  bool dtr_ = false;
  DeviceHandle next_handle_ = 1;
  std::set<DeviceHandle> open_handles_;
  std::uint32_t read_timeout_ms_ = 0;  // the driver's default: wait for ever; K58 sets 1000
  std::uint32_t baud_rate_ = 9600;
  EncoderProtocol protocol_;
  std::deque<std::uint8_t> replies_;
  std::vector<std::uint8_t> wire_;
};

}  // namespace k58
