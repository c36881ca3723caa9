/*
 * Turns the result of a presence poll into the texts the window shows for it. WordingOf picks a
 * fixed wording by the poll's state, and ViewOf copies it into strings, adds the driver hint and
 * decides whether the send button changes. Neither touches a widget or keeps state.
 */
#include "ui/PresenceView.h"

namespace k58 {
namespace {

struct Wording {
  std::string_view panel1;
  std::string_view tooltip;
  std::string_view caption;  // the send button's while the encoder cannot be reached
};

// Panel 1 is narrow: its text names the state, the tooltip says what to do.
Wording WordingOf(Presence presence) {
  switch (presence) {
    case Presence::kPresent:
      return {kEncoderPresent, "", kSendCaption};
    case Presence::kAbsent:
      // Leaves the switch for the return after it, which also serves a value that matches none of
      // the cases.
      break;
    case Presence::kInUse:
      return {"K58 in use",
              "Another program holds the encoder (k58ctl serve or send, or another confK58 "
              "window). Close it or stop the service to send from here.",
              "K58 in use"};
    case Presence::kNoPermission:
      return {"K58 no permission",
              "An encoder is attached, but this user may not open it: add the user to the "
              "confk58 group (the package's udev rule gives it the encoder), or for --port to "
              "the dialout group, and log in again.",
              kNotFoundCaption};
    case Presence::kNoSuchPort:
      return {"K58 no such port", "The serial port given with --port does not exist.",
              kNotFoundCaption};
  }
  return {kEncoderAbsent, "No encoder is attached, or its USB cable or driver is missing.",
          kNotFoundCaption};
}

}  // namespace

PresenceView ViewOf(const PresencePoll& poll, std::string_view backend_hint) {
  const Wording wording = WordingOf(poll.presence);
  PresenceView view{std::string(wording.panel1), std::string(wording.tooltip), std::nullopt};
  if (poll.presence == Presence::kAbsent && !backend_hint.empty()) {
    view.tooltip += "\n";
    view.tooltip += backend_hint;
  }
  // Enabled for kPresent only: when a poll with reconnected set finds the encoder in use, the
  // button reads "K58 in use" and is disabled.
  if (poll.reconnected) {
    view.send_button =
        SendButtonState{std::string(wording.caption), poll.presence == Presence::kPresent};
  }
  return view;
}

}  // namespace k58
