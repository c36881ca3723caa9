#include "link/ftdi_usb_driver.h"
#include "link/platform_backends.h"
#include "link/serial_port_driver.h"

namespace k58 {

std::unique_ptr<Driver> MakeUsbDriver(std::string& hint) {
  hint.clear();  // libftdi1 is linked in: nothing can be missing at run time
  return std::make_unique<FtdiUsbDriver>();
}

std::unique_ptr<Driver> MakeSerialPortDriver(const std::string& port) {
  return std::make_unique<SerialPortDriver>(port);
}

}  // namespace k58
