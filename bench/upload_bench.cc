// A 64-frame upload through the simulated encoder's timing model at 115200 baud, on the real
// clock, against the protocol's floor: every page costs the 12 ms pause, 19 bytes on the wire
// and the reply byte, each byte 10 bits.
#include <benchmark/benchmark.h>

#include "link/encoder_link.h"
#include "link/pages.h"
#include "link/simulated_encoder.h"
#include "link/upload.h"

namespace {

class NullObserver final : public k58::UploadObserver {
 public:
};

void BM_Upload64Frames(benchmark::State& state) {
  k58::SteadyClock clock;
  k58::SimulatedEncoder sim(clock, {}, {.enabled = true, .reply_latency = {}});
  k58::EncoderLink link(sim);
  if (!k58::ConnectEncoder(link)) state.SkipWithError("simulated encoder not found");
  k58::Uploader uploader(link, clock, {});
  k58::StationSettings settings;
  settings.DPS = std::string(64, 'X');
  settings.Parse = 1;
  NullObserver observer;
  k58::PsFrameList frames;
  for (auto _ : state) {
    if (uploader.Send(settings, frames, observer) != k58::SendOutcome::kPassed) {
      state.SkipWithError("upload failed");
    }
  }
  const double pages = 1 + 13 + static_cast<double>(k58::PsPageCount(64));
  const double byte_ms = 10.0 * 1000.0 / 115200.0;
  const double floor_ms = pages * (k58::kPagePauseMs + 19 * byte_ms + byte_ms);
  state.counters["pages"] = pages;
  state.counters["floor_ms"] = floor_ms;
}
BENCHMARK(BM_Upload64Frames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
