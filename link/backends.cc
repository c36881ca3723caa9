#include "link/backends.h"

#include "link/ftdi_usb_driver.h"
#include "link/serial_port_driver.h"

namespace k58 {

Backend MakeBackend(const BackendOptions& options, Clock& clock) {
  Backend backend;
  if (options.simulate) {
    auto simulator = std::make_unique<SimulatedEncoder>(clock);
    backend.simulator = simulator.get();
    backend.driver = std::move(simulator);
  } else if (!options.port.empty()) {
    backend.driver = std::make_unique<SerialPortDriver>(options.port);
  } else {
    backend.driver = std::make_unique<FtdiUsbDriver>();
  }
  return backend;
}

}  // namespace k58
