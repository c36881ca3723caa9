#include "link/backends.h"

#include <filesystem>
#include <random>

#include "link/encoder_link.h"
#include "link/platform_backends.h"

namespace k58 {

Backend MakeBackend(const BackendOptions& options, Clock& clock) {
  Backend backend;
  if (options.simulate) {
    auto simulator = std::make_unique<SimulatedEncoder>(clock);
    backend.simulator = simulator.get();
    backend.driver = std::move(simulator);
  } else if (!options.port.empty()) {
    backend.driver = MakeSerialPortDriver(options.port);
  } else {
    backend.driver = MakeUsbDriver(backend.hint);
  }
  return backend;
}

std::string EncoderIdentity(const BackendOptions& options) {
  if (options.simulate) {
    // Each program's simulated encoder is its own: no other program's is the same.
    static const std::string token = std::to_string(std::random_device{}());
    return "simulated " + token;
  }
  if (!options.port.empty()) {
    // /dev/k58 and the /dev/ttyUSB0 it links to are one port.
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(options.port, error);
    return "port " + (error ? options.port : resolved.string());
  }
  return "usb " + (options.serial_number.empty() ? std::string(kEncoderSerialNumber)
                                                 : options.serial_number);
}

}  // namespace k58
