#pragma once

#include <chrono>
#include <cstdint>

namespace k58 {

// A monotonic millisecond tick counter that wraps modulo 2^32 (only differences of two readings
// are used), and a way to let time pass. Tests and the simulated encoder's timing run on
// ManualClock, so that a one-second time-out costs nothing.
class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual std::uint32_t TickMs() = 0;
  virtual void Sleep(std::chrono::microseconds duration) = 0;
};

class SteadyClock final : public Clock {
 public:
  std::uint32_t TickMs() override;
  void Sleep(std::chrono::microseconds duration) override;
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint32_t start_ms = 0) : now_us_(std::uint64_t{start_ms} * 1000) {}
  std::uint32_t TickMs() override { return static_cast<std::uint32_t>(now_us_ / 1000); }
  void Sleep(std::chrono::microseconds duration) override { Advance(duration); }
  void Advance(std::chrono::microseconds duration) {
    now_us_ += static_cast<std::uint64_t>(duration.count());
  }
  [[nodiscard]] std::uint64_t now_us() const { return now_us_; }

 private:
  std::uint64_t now_us_;
};

}  // namespace k58
