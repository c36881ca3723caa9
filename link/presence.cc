#include "link/presence.h"

namespace k58 {

Presence PresenceAfterOpen(DriverStatus open_status) {
  switch (open_status) {
    case driver_status::kOk:
      return Presence::kPresent;
    case driver_status::kDeviceInUse:
      return Presence::kInUse;
    case driver_status::kPermissionDenied:
      return Presence::kNoPermission;
    case driver_status::kNoSuchPort:
      return Presence::kNoSuchPort;
    default:
      return Presence::kAbsent;
  }
}

PresencePoll PollPresence(EncoderLink& link) {
  if (link.QueryStatus() == driver_status::kOk) return {Presence::kPresent, false};
  // A handle left open would leak on every reconnection, and with libusb it can keep the device
  // claimed so that the new open fails although the encoder is back.
  if (link.handle() != 0) link.Close();
  if (ConnectEncoder(link)) return {Presence::kPresent, true};
  return {PresenceAfterOpen(link.open_status()), true};
}

}  // namespace k58
