#pragma once

#include <memory>
#include <string>

#include "link/driver.h"

namespace k58 {

// The backends that reach a real encoder on this platform, one implementation file per
// platform (chosen by CMake).

// The default: the encoder's own USB chip. `hint` receives a line for the user when the
// backend cannot work at all on this computer (a missing driver library), and stays empty
// otherwise.
[[nodiscard]] std::unique_ptr<Driver> MakeUsbDriver(std::string& hint);

// The encoder behind a serial port named by the user (/dev/ttyUSB0, COM5).
[[nodiscard]] std::unique_ptr<Driver> MakeSerialPortDriver(const std::string& port);

}  // namespace k58
