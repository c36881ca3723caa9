#pragma once

#include <memory>
#include <string>

#include "link/clock.h"
#include "link/driver.h"
#include "link/simulated_encoder.h"

namespace k58 {

// Which backend reaches the encoder: USB through libftdi (the default), a serial port, or the
// built-in simulated encoder.
struct BackendOptions {
  bool simulate = false;
  std::string port;           // a serial port path, such as /dev/ttyUSB0
  std::string serial_number;  // another USB serial number than the K58's own
};

struct Backend {
  std::unique_ptr<Driver> driver;
  SimulatedEncoder* simulator = nullptr;  // set when the backend is the simulated encoder
};

[[nodiscard]] Backend MakeBackend(const BackendOptions& options, Clock& clock);

}  // namespace k58
