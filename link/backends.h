#pragma once

#include <memory>
#include <string>

#include "link/clock.h"
#include "link/driver.h"
#include "link/simulated_encoder.h"

namespace k58 {

// Which backend reaches the encoder: USB (libftdi1 on Linux, FTDI's D2XX driver on Windows; the
// default), a serial port, or the built-in simulated encoder.
struct BackendOptions {
  bool simulate = false;
  std::string port;           // a serial port: /dev/ttyUSB0, COM5
  std::string serial_number;  // another USB serial number than the K58's own
};

struct Backend {
  std::unique_ptr<Driver> driver;
  SimulatedEncoder* simulator = nullptr;  // set when the backend is the simulated encoder
  // A line for the user when the backend cannot work on this computer at all (FTDI's driver
  // is not installed), to go with "K58 absent".
  std::string hint;
};

[[nodiscard]] Backend MakeBackend(const BackendOptions& options, Clock& clock);

// Which encoder the options reach, as one line that another program can compare with its own:
// "usb SERIAL", "port PATH" (the path the system resolves it to), or "simulated TOKEN" (a
// simulated encoder belongs to its program alone, so no two programs' are the same).
[[nodiscard]] std::string EncoderIdentity(const BackendOptions& options);

}  // namespace k58
