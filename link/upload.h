#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "link/clock.h"
#include "link/encoder_link.h"
#include "link/pages.h"
#include "rds/dps.h"
#include "rds/image.h"
#include "rds/station_settings.h"

namespace k58 {

inline constexpr std::int32_t kPagePauseMs = 12;  // the encoder stores a page before it answers
inline constexpr std::int32_t kDtrSettleMs = 5;

// Lets the window handle its pending messages during the upload's waits; the command line
// passes an empty function. A pump may throw to abandon the upload (a service that stops): the
// exception leaves the upload after its end steps, DTR released.
using MessagePump = std::function<void()>;

// Waits at least `ms` milliseconds by the clock, handling pending messages at least once and on
// every pass, without sleeping.
void WaitMs(std::int32_t ms, Clock& clock, const MessagePump& pump);

// Sends the page whose address and data stand in TxBuffer bytes 0 to 17, with its CRC, and
// returns whether the encoder answered "+".
[[nodiscard]] bool SendPage(EncoderLink& link, Clock& clock, const MessagePump& pump);

// What an upload tells whoever shows it, as progress and a result: the window turns it into its
// send button, progress bar and status panel, the command line into a progress line and the
// result line, the service into its STATUS and log. Each hears only what it needs.
class UploadObserver {
 public:
  virtual ~UploadObserver() = default;
  // An upload begins: no other may start until it ends.
  virtual void UploadBegun() {}
  // The encoder has been greeted (or has refused the greeting): `byte_total` bytes go out, and
  // the progress runs from 1 to that total.
  virtual void Programming(std::uint32_t /*byte_total*/) {}
  // The progress so far: from 1 to the total, never past it.
  virtual void Progressed(int /*position*/) {}
  // Every page answered, or the first one refused: the outcome, and the time from the greeting.
  virtual void Verified(bool /*passed*/, std::uint32_t /*elapsed_ms*/) {}
  // The upload is over, whatever ended it; DTR is released.
  virtual void UploadEnded() {}
};

enum class SendOutcome { kPassed, kFailed, kAlreadyRunning };

// The words of an upload's report, the same in the window's status panel, on the command line
// and in the service's STATUS and log: "Programming N bytes total", "Verification PASSED
// ,completed in N msec.".
[[nodiscard]] std::string ProgrammingText(std::uint32_t byte_total);
[[nodiscard]] std::string ResultText(bool failed, std::uint32_t elapsed_ms);

// The send command: builds the image from the settings and writes it into the encoder page by
// page, stopping at the first page it refuses. Whatever ends the upload, the progress bar is
// hidden, DTR released and the send button enabled again.
class Uploader {
 public:
  Uploader(EncoderLink& link, Clock& clock, MessagePump pump)
      : link_(link), clock_(clock), pump_(std::move(pump)) {}

  // Throws Error, before anything is sent, when the image cannot be built. A call made while an
  // upload runs (from a message handled during its waits) starts nothing.
  SendOutcome Send(const StationSettings& settings, PsFrameList& frames, UploadObserver& observer);

  // The same for an image already built (the command line builds it first, to report bad input
  // before it looks for the encoder).
  SendOutcome SendImage(const EncoderImage& image, UploadObserver& observer);

  [[nodiscard]] bool running() const { return running_; }

 private:
  bool Upload(const EncoderImage& image, UploadObserver& observer);
  bool Greet();

  EncoderLink& link_;
  Clock& clock_;
  MessagePump pump_;
  bool running_ = false;
};

}  // namespace k58
