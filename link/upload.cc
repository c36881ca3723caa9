#include "link/upload.h"

#include <algorithm>

#include "link/pages.h"

namespace k58 {
namespace {

// Advances the progress, never past its maximum.
class Progress {
 public:
  Progress(UploadObserver& observer, int maximum) : observer_(observer), maximum_(maximum) {}
  void Advance(int amount) {
    position_ = std::min(position_ + amount, maximum_);
    observer_.Progressed(position_);
  }

 private:
  static constexpr int kMinimum = 1;
  UploadObserver& observer_;
  int maximum_;
  int position_ = kMinimum;
};

// Runs the end of every upload, whatever ends it.
class UploadEnd {
 public:
  UploadEnd(EncoderLink& link, UploadObserver& observer, bool& running)
      : link_(link), observer_(observer), running_(running) {}
  ~UploadEnd() {
    link_.ClrDtr();
    observer_.UploadEnded();
    running_ = false;
  }
  UploadEnd(const UploadEnd&) = delete;
  UploadEnd& operator=(const UploadEnd&) = delete;

 private:
  EncoderLink& link_;
  UploadObserver& observer_;
  bool& running_;
};

}  // namespace

void WaitMs(std::int32_t ms, Clock& clock, const MessagePump& pump) {
  const std::uint32_t start = clock.TickMs();
  do {
    if (pump) pump();
  } while (static_cast<std::int64_t>(static_cast<std::uint32_t>(clock.TickMs() - start)) < ms);
}

bool SendPage(EncoderLink& link, Clock& clock, const MessagePump& pump) {
  const auto tx = link.TxBuffer();
  tx[kPageSize - 1] = Crc8(tx.subspan(2, kPageDataSize));
  link.PurgeTx();
  link.WriteTx(kPageSize);
  WaitMs(kPagePauseMs, clock, pump);
  return link.ReadRx(1) == 1 && link.RxBuffer()[0] == kAccepted;
}

std::string ProgrammingText(std::uint32_t byte_total) {
  return "Programming " + std::to_string(byte_total) + " bytes total";
}

std::string ResultText(bool failed, std::uint32_t elapsed_ms) {
  return std::string(failed ? "Verification FAILED" : "Verification PASSED") + " ,completed in " +
         std::to_string(elapsed_ms) + " msec.";
}

SendOutcome Uploader::Send(const StationSettings& settings, PsFrameList& frames,
                           UploadObserver& observer) {
  // The button can be enabled again mid-upload by a poll that reconnected; a second upload
  // would rebuild the image and interleave its pages with the first.
  if (running_) return SendOutcome::kAlreadyRunning;
  return SendImage(BuildImage(settings, frames), observer);
}

SendOutcome Uploader::SendImage(const EncoderImage& image, UploadObserver& observer) {
  if (running_) return SendOutcome::kAlreadyRunning;
  running_ = true;
  const UploadEnd end(link_, observer, running_);  // whatever ends the upload
  observer.UploadBegun();
  return Upload(image, observer) ? SendOutcome::kPassed : SendOutcome::kFailed;
}

bool Uploader::Greet() {
  link_.PurgeRx();
  link_.TxBuffer()[0] = kGreeting;
  link_.PurgeTx();
  link_.WriteTx(1);
  return link_.ReadRx(1) == 1 && link_.RxBuffer()[0] == kAccepted;
}

bool Uploader::Upload(const EncoderImage& image, UploadObserver& observer) {
  link_.PurgeRx();
  link_.SetDtr();
  WaitMs(kDtrSettleMs, clock_, pump_);

  bool failed = !Greet();
  const std::uint32_t total = ByteTotal(image.FrameCount);
  Progress progress(observer, static_cast<int>(total));
  observer.Programming(total);
  const std::uint32_t start = clock_.TickMs();

  const std::vector<Page> pages = UploadPages(image);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const bool header = i == 0;
    if (failed && !header) break;  // the header page goes out even after a refused greeting
    const auto bytes = PageBytes(pages[i]);
    std::copy_n(bytes.begin(), kPageSize - 1, link_.TxBuffer().begin());
    const bool accepted = SendPage(link_, clock_, pump_);
    if (!accepted) failed = true;
    if (header) {
      progress.Advance(2);
    } else if (accepted) {
      progress.Advance(static_cast<int>(kPageDataSize));
    }
  }

  const std::uint32_t elapsed = clock_.TickMs() - start;
  observer.Verified(!failed, elapsed);
  return !failed;
}

}  // namespace k58
