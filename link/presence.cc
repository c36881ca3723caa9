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

namespace {

struct PresenceWord {
  Presence presence;
  std::string_view token;
};
constexpr PresenceWord kPresenceWords[] = {
    {Presence::kPresent, "present"},
    {Presence::kAbsent, "absent"},
    {Presence::kInUse, "in-use"},
    {Presence::kNoPermission, "no-permission"},
    {Presence::kNoSuchPort, "no-such-port"},
};

}  // namespace

std::string_view PresenceToken(Presence presence) {
  for (const PresenceWord& word : kPresenceWords) {
    if (word.presence == presence) return word.token;
  }
  return "absent";
}

std::optional<Presence> PresenceFromToken(std::string_view token) {
  for (const PresenceWord& word : kPresenceWords) {
    if (word.token == token) return word.presence;
  }
  return std::nullopt;
}

}  // namespace k58
