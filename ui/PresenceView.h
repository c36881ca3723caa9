#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "link/presence.h"

namespace k58 {

inline constexpr std::string_view kEncoderPresent = "K58 present";
inline constexpr std::string_view kEncoderAbsent = "K58 absent";
inline constexpr std::string_view kSendCaption = "&Send to K58";
inline constexpr std::string_view kNotFoundCaption = "K58 not found";

struct SendButtonState {
  std::string caption;
  bool enabled = false;

  friend bool operator==(const SendButtonState&, const SendButtonState&) = default;
};

// What the window shows of a presence poll: the text of status panel 1 with a tooltip that says
// why the encoder cannot be reached, and, when the poll connected anew, the send button's new
// caption and state (otherwise the button is untouched, as during an upload).
struct PresenceView {
  std::string panel1;
  std::string tooltip;
  std::optional<SendButtonState> send_button;

  friend bool operator==(const PresenceView&, const PresenceView&) = default;
};

// `backend_hint` says why no encoder can be reached on this computer at all (its driver is
// missing); while the encoder is absent it ends the tooltip.
[[nodiscard]] PresenceView ViewOf(const PresencePoll& poll, std::string_view backend_hint = {});

}  // namespace k58
