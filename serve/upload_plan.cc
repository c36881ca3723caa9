#include "serve/upload_plan.h"

#include <algorithm>

namespace k58::serve {
namespace {

std::string JoinNames(const std::vector<std::string_view>& names) {
  std::string out;
  for (const std::string_view name : names) out.append(out.empty() ? "" : " ").append(name);
  return out;
}

}  // namespace

UploadPlan::UploadPlan(Clock& clock, const OnAir& base, bool rt_toggle)
    : clock_(clock),
      rt_toggle_(rt_toggle),
      in_force_(base),
      in_force_image_(BuildOnAirImage(base)),
      first_change_(clock.TickMs()),
      last_change_(*first_change_) {}

std::chrono::milliseconds UploadPlan::Since(std::uint32_t tick) const {
  return std::chrono::milliseconds(static_cast<std::uint32_t>(clock_.TickMs() - tick));
}

void UploadPlan::Changed(const OnAir& in_force) {
  last_change_ = clock_.TickMs();
  in_force_ = in_force;
  in_force_image_ = BuildOnAirImage(in_force);
  if (!Pending()) {
    in_step_since_ = last_change_;  // a value sent again: nothing to upload
    // What is held goes on air as the settings in force do: it is them, for what the next
    // upload says it sent.
    std::optional<Held>& target = sending_ ? sending_ : on_encoder_;
    if (target) target->on_air = in_force_;
  } else {
    // A change after a quiet spell in step with the encoder starts a new wait; one that follows
    // at once (a stream that passes through the value on the encoder) keeps the wait it had, so
    // that such a stream cannot hold uploads off.
    if (!first_change_ ||
        (in_step_since_ && static_cast<std::uint32_t>(last_change_ - *in_step_since_) >=
                               static_cast<std::uint32_t>(kSettleTime.count()))) {
      first_change_ = last_change_;
    }
    in_step_since_.reset();
  }
  retry_held_ = false;
}

void UploadPlan::RequestToggle() {
  if (rt_toggle_) toggle_requested_ = true;
}

void UploadPlan::EncoderBack() { retry_held_ = false; }

bool UploadPlan::Pending() const {
  const std::optional<Held>& target = sending_ ? sending_ : on_encoder_;
  return !target || target->image != in_force_image_ || toggle_requested_;
}

std::optional<std::chrono::milliseconds> UploadPlan::Due() const {
  if (sending_ || retry_held_ || !Pending()) return std::nullopt;
  const std::chrono::milliseconds settle_left = kSettleTime - Since(last_change_);
  const std::chrono::milliseconds merge_left =
      kMaxSettleTime - Since(first_change_.value_or(last_change_));
  return std::max(std::chrono::milliseconds(0), std::min(settle_left, merge_left));
}

UploadPlan::Upload UploadPlan::Begin() {
  sending_ = Held{in_force_, in_force_image_};
  first_change_.reset();
  Upload upload;
  upload.sent = on_encoder_ ? JoinNames(ChangedNames(on_encoder_->on_air, in_force_))
                            : std::string("every setting");
  // Radios drop the old RadioText at once when the flag changes with the text they show.
  const std::string text_on_air = RtLine(in_force_.settings.TEXT);
  if (rt_toggle_ && (toggle_requested_ || (uploaded_text_ && *uploaded_text_ != text_on_air))) {
    text_ab_ = !text_ab_;
    if (upload.sent.empty()) upload.sent = "RT A/B";
  }
  toggle_requested_ = false;
  uploaded_text_ = text_on_air;
  upload.image = BuildOnAirImage(in_force_, text_ab_);
  return upload;
}

void UploadPlan::End(bool passed) {
  if (passed) {
    on_encoder_ = std::move(sending_);
  } else {
    on_encoder_.reset();
    retry_held_ = true;
  }
  sending_.reset();
}

}  // namespace k58::serve
