// Start-up of the window: the time from starting `confk58 --simulate` until its window is shown
// (it quits right then), and its peak memory, against a bare Qt 6 window built with the same
// toolchain. Both run on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Run {
  double seconds = 0;
  long peak_rss_kb = 0;
  bool ok = false;
};

Run Start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_rss_kb = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

void Measure(benchmark::State& state, const std::vector<std::string>& args) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("XDG_CONFIG_HOME", "/tmp/k58-startup-bench", 1);  // leave the user's settings alone
  long peak = 0;
  for (auto _ : state) {
    const Run run = Start(args);
    if (!run.ok) state.SkipWithError("the program failed");
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.peak_rss_kb);
  }
  state.counters["peak_rss_kb"] = static_cast<double>(peak);
}

void BM_StartupBareWindow(benchmark::State& state) { Measure(state, {K58_BARE_WINDOW_PATH}); }
void BM_StartupBareWindowWithText(benchmark::State& state) {
  Measure(state, {K58_BARE_WINDOW_PATH, "--label"});
}
void BM_StartupConfk58(benchmark::State& state) {
  Measure(state, {K58_CONFK58_PATH, "--simulate", "--quit-when-shown"});
}

BENCHMARK(BM_StartupBareWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StartupBareWindowWithText)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_StartupConfk58)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
