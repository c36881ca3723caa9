#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "link/clock.h"
#include "rds/image.h"
#include "serve/commands.h"

namespace k58::serve {

// Commands sent together (PS= and RT= for one song) become one upload: a change waits this
// long for a further command ...
inline constexpr std::chrono::milliseconds kSettleTime{50};
// ... but never longer than this, so that a steady stream of commands cannot hold uploads off.
inline constexpr std::chrono::milliseconds kMaxSettleTime{500};

// When the service uploads, and what: it knows what the encoder holds and what is being sent,
// waits for commands that come together, merges those that arrive during an upload into the
// next, holds a failed upload's changes until a new command or the encoder's return, and keeps
// the RadioText A/B flag. What is compared is what goes on air, so a change radios would not
// see uploads nothing. Time comes from the clock, so that every rule runs under a manual one.
class UploadPlan {
 public:
  // `base`: the settings at start, which wait for the first upload.
  UploadPlan(Clock& clock, const OnAir& base, bool rt_toggle);

  // A command or frame was taken (a value sent again included); `in_force` is what goes on air.
  void Changed(const OnAir& in_force);
  // A UECP RadioText element asks for the A/B toggle (nothing without the toggle).
  void RequestToggle();
  // The encoder is back after an absence: what waits goes out without a further command.
  void EncoderBack();

  // Whether what goes on air differs from what the encoder holds (or will once the upload under
  // way ends), or a toggle waits.
  [[nodiscard]] bool Pending() const;
  // How long from now until the next upload may start (zero: now); nullopt while nothing waits,
  // an upload runs, or a failed upload's changes are held.
  [[nodiscard]] std::optional<std::chrono::milliseconds> Due() const;

  struct Upload {
    EncoderImage image;  // with the A/B flag
    std::string sent;    // what changes, for the log: "PTY TEXT", "every setting", "RT A/B"
  };
  // The upload of what is in force now begins.
  [[nodiscard]] Upload Begin();
  // It ended: the encoder holds it when it passed; otherwise what the encoder holds is unknown,
  // and the changes wait.
  void End(bool passed);

  [[nodiscard]] bool uploading() const { return sending_.has_value(); }
  [[nodiscard]] bool text_ab() const { return text_ab_; }

 private:
  // What the encoder holds, or is being sent: what goes on air, and its image without the flag.
  struct Held {
    OnAir on_air;
    EncoderImage image;
  };

  [[nodiscard]] std::chrono::milliseconds Since(std::uint32_t tick) const;

  Clock& clock_;
  bool rt_toggle_;
  OnAir in_force_;
  EncoderImage in_force_image_;
  std::optional<Held> on_encoder_;  // unknown at start and after an upload that failed
  std::optional<Held> sending_;
  std::optional<std::uint32_t> first_change_;   // the first change the next upload will carry
  std::optional<std::uint32_t> in_step_since_;  // a command brought the settings back in step
  std::uint32_t last_change_;
  bool retry_held_ = false;
  bool toggle_requested_ = false;
  bool text_ab_ = false;
  std::optional<std::string> uploaded_text_;  // the RadioText on air after the last upload
};

}  // namespace k58::serve
