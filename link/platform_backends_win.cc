#include "link/d2xx_driver.h"
#include "link/platform_backends.h"
#include "link/win_serial_driver.h"

namespace k58 {

std::unique_ptr<Driver> MakeUsbDriver(std::string& hint) {
  auto driver = std::make_unique<D2xxDriver>();
  hint = driver->loaded() ? std::string() : std::string(kD2xxMissingHint);
  return driver;
}

std::unique_ptr<Driver> MakeSerialPortDriver(const std::string& port) {
  return std::make_unique<WinSerialDriver>(port);
}

}  // namespace k58
