#include "serve/serial_line.h"

#include <algorithm>
#include <iterator>

namespace k58::serve {

void CheckSerialLineRate(std::uint32_t baud) {
  if (std::find(std::begin(kSerialLineRates), std::end(kSerialLineRates), baud) !=
      std::end(kSerialLineRates)) {
    return;
  }
  throw Error("--uecp-baud " + std::to_string(baud) +
              " is not a rate the line can take: 1200, 2400, 4800, 9600, 19200, 38400, 57600, "
              "115200 or 230400");
}

Error SerialLineError(const std::string& path, DriverStatus status) {
  const std::string line = ShortenForMessage(path);
  switch (status) {
    case driver_status::kDeviceInUse:
      return Error("The serial line " + line + " is in use by another program");
    case driver_status::kNoSuchPort:
    case driver_status::kDeviceNotFound:
      return Error("Cannot open the serial line " + line + ": no such device");
    case driver_status::kPermissionDenied:
      return Error("Cannot open the serial line " + line + ": no permission");
    case driver_status::kDeviceNotOpened:
      return Error("Cannot open the serial line " + line + ": not a serial line");
    default:
      return Error("Cannot set up the serial line " + line);
  }
}

}  // namespace k58::serve
