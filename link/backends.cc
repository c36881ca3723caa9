#include "link/backends.h"

#include <filesystem>
#include <optional>
#include <random>

#include "link/encoder_link.h"
#include "link/platform_backends.h"

namespace k58 {
namespace {

// A Windows COM port is no file: "COM5", "com5" and "\\\\.\\COM5" are one port, "COM5".
std::optional<std::string> ComPortName(std::string_view port) {
  if (port.starts_with("\\\\.\\")) port.remove_prefix(4);
  if (port.size() < 4 || port.size() > 6) return std::nullopt;
  std::string name(port);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (!name.starts_with("COM") || name.find_first_not_of("0123456789", 3) != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

}  // namespace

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
    if (!error) return "port " + resolved.string();
    return "port " + ComPortName(options.port).value_or(options.port);
  }
  return "usb " + (options.serial_number.empty() ? std::string(kEncoderSerialNumber)
                                                 : options.serial_number);
}

}  // namespace k58
