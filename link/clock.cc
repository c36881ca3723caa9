#include "link/clock.h"

#include <thread>

namespace k58 {

std::uint32_t SteadyClock::TickMs() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(ms.count());
}

void SteadyClock::Sleep(std::chrono::microseconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace k58
