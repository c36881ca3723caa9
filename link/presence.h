#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "link/encoder_link.h"

namespace k58 {

// Whether the encoder can be reached, and when not, why: each program that shows it (the window,
// the command line, the service's log) words it in its own place.
enum class Presence : std::uint8_t {
  kPresent,
  kAbsent,        // not attached (or no K58 among what is)
  kInUse,         // attached, but another program holds it
  kNoPermission,  // attached, but this user may not open it
  kNoSuchPort,    // the port given is not there
};

// What a presence poll found, and whether it had to connect anew (only then may the window's
// send button change: a poll during an upload leaves it alone).
struct PresencePoll {
  Presence presence = Presence::kAbsent;
  bool reconnected = false;

  friend bool operator==(const PresencePoll&, const PresencePoll&) = default;
};

// The presence poll, run once a second: when the device answers the status query it is present
// and nothing else changes; otherwise the link closes its old handle and connects anew.
[[nodiscard]] PresencePoll PollPresence(EncoderLink& link);

// A presence as one word for programs to read ("present", "absent", "in-use", "no-permission",
// "no-such-port"), and back.
[[nodiscard]] std::string_view PresenceToken(Presence presence);
[[nodiscard]] std::optional<Presence> PresenceFromToken(std::string_view token);

// What a failed open's status says of the encoder.
[[nodiscard]] Presence PresenceAfterOpen(DriverStatus open_status);

}  // namespace k58
