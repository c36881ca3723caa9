#include "link/backends.h"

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

}  // namespace k58
