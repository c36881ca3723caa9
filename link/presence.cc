#include "link/presence.h"

namespace k58 {

PresenceView PollPresence(EncoderLink& link) {
  if (link.QueryStatus() == driver_status::kOk) return {std::string(kEncoderPresent), std::nullopt};
  // A handle left open would leak on every reconnection, and with libusb it can keep the device
  // claimed so that the new open fails although the encoder is back.
  if (link.handle() != 0) link.Close();
  if (ConnectEncoder(link)) {
    return {std::string(kEncoderPresent), SendButtonState{std::string(kSendCaption), true}};
  }
  return {std::string(kEncoderAbsent), SendButtonState{std::string(kNotFoundCaption), false}};
}

}  // namespace k58
