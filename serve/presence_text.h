#pragma once

#include <string_view>

#include "link/presence.h"

namespace k58::serve {

// How k58ctl names the encoder's presence: the line `status` prints, what `send` says when it
// cannot send, and the service's log and STATUS. A state other than present begins "K58 absent"
// or "K58 is in use", so that what scripts match keeps working.
[[nodiscard]] std::string_view PresenceText(Presence presence);

}  // namespace k58::serve
