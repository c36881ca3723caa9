// k58ctl serve's measures.
// - UECP frames per second through the reader that splits a connection's bytes into lines and
//   frames: the goal is a million a second. A second figure adds applying each frame's elements
//   to the settings, with the check that they make an image.
// - Latency from an RT= command, and from a UECP frame with the same RT element, to
//   "Verification PASSED", through the simulated encoder's timing
//   model at 115200 baud: the goal is the settle time plus one upload of the image, nothing
//   more. `excess_ms` is what the service adds beyond them (the upload's DTR settle and greeting
//   are part of the upload but not of its reported time).
// - Memory of the running `k58ctl serve --simulate` after 100,000 commands from 32 TCP clients:
//   the goal is flat, under 10 MB above its start.
// - Uploads completed per second while a client streams commands as fast as it can (TCP) or
//   sends 64 KB datagrams of them every 50 ms (UDP), against the quiet rate (one command every
//   20 ms): the goal is at least 80 % of the quiet rate, with STATUS answered within 50 ms at
//   the 99th percentile meanwhile.
// - Latency from an HTTP GET /set?rt=... (a new connection each time, as playout systems make
//   them) to "Verification PASSED", beside the RT= command's: the goal is within 1.2 times.
// - GET /status answered per second on one keep-alive connection: the goal is at least 5,000.
// - `k58ctl send` of a settings file to an encoder behind a pseudo-terminal, directly (no
//   service answers) and through a `k58ctl serve` that holds the encoder: the goal is at most
//   1.1 times the direct send's time. Both are whole processes, as the user runs them.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/encoder_link.h"
#include "link/simulated_encoder.h"
#include "serve/service.h"
#include "serve/uecp.h"
#include "support/child_process.h"
#include "support/pty_encoder.h"
#include "support/serve_harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using k58::testing::Loopback;

// The service in this process; the benchmark is skipped when it did not start.
struct RunningService : k58::testing::InProcessService {
  explicit RunningService(benchmark::State& state, bool http = false) : InProcessService(http) {
    if (!started) state.SkipWithError("the service did not start");
  }
};

// A stream of RT frames of a typical title (with a toggle bit and a byte to stuff) and PS frames,
// as an RDS server sends them, read (and with the argument 1 applied) frame by frame.
void BM_UecpFramesThroughTheReader(benchmark::State& state) {
  const bool apply = state.range(0) == 1;
  namespace uecp = k58::serve::uecp;
  std::string stream;
  constexpr int kFrames = 1000;
  for (int n = 0; n < kFrames; ++n) {
    const std::string title = "Now playing: song " + std::to_string(n) + " \xFE by someone";
    const std::string rt =
        std::string("\x0A\x00\x00", 3) + static_cast<char>(1 + title.size()) + '\x01' + title;
    const std::string ps = std::string("\x02\x00\x00", 3) + "SONG " + std::to_string(n % 100) +
                           std::string(3 - std::to_string(n % 100).size(), ' ');
    stream += uecp::EncodeFrame(0, static_cast<std::uint8_t>(1 + n % 255), n % 2 ? rt : ps);
  }
  k58::StationSettings settings;
  settings.PI = "21DB";
  std::int64_t frames = 0;
  for (auto _ : state) {
    uecp::MixedReader reader;
    std::string_view rest = stream;
    while (!rest.empty()) {
      uecp::MixedReader::Item item;
      rest.remove_prefix(reader.Take(rest, item));
      if (!item.frame) continue;
      ++frames;
      if (!apply) {
        benchmark::DoNotOptimize(item.frame->message.data());
        continue;
      }
      const uecp::FrameEffect effect = uecp::ApplyMessage(item.frame->message, settings, {});
      benchmark::DoNotOptimize(effect.settings.TEXT.data());
    }
  }
  if (frames != static_cast<std::int64_t>(state.iterations()) * kFrames) {
    state.SkipWithError("frames lost");
  }
  state.SetItemsProcessed(frames);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UecpFramesThroughTheReader)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The datagram that sets the n-th title: an RT= command, or a UECP frame with the RT element.
using TitleDatagram = std::string (*)(int n);

// The latency from a title sent to its upload's "Verification PASSED", over the iterations of a
// benchmark, with the part of it the upload itself and the settle wait take.
class UploadLatency {
 public:
  // Waits for the next upload after `sent` and counts it as one iteration's time.
  void Record(benchmark::State& state, RunningService& running, Clock::time_point sent) {
    const std::string result = running.log.WaitFor(running.seen, "Verification PASSED");
    const std::chrono::duration<double> latency = Clock::now() - sent;
    if (result.empty()) state.SkipWithError("no upload");
    state.SetIterationTime(latency.count());
    latency_ms_ += latency.count() * 1000;
    if (!result.empty()) upload_ms_ += std::stod(result.substr(result.find(" in ") + 4));
    ++count_;
  }
  void Report(benchmark::State& state) const {
    const double settle_ms = static_cast<double>(k58::serve::kSettleTime.count());
    state.counters["latency_ms"] = latency_ms_ / count_;
    state.counters["settle_ms"] = settle_ms;
    state.counters["upload_ms"] = upload_ms_ / count_;
    state.counters["excess_ms"] = (latency_ms_ - upload_ms_) / count_ - settle_ms;
  }

 private:
  double latency_ms_ = 0;
  double upload_ms_ = 0;
  int count_ = 0;
};

std::string RtCommand(int n) { return "RT=Now playing: song " + std::to_string(n); }

std::string UecpRtFrame(int n) {
  const std::string title = "Now playing: song " + std::to_string(n);
  const std::string element =
      std::string("\x0A\x00\x00", 3) + static_cast<char>(1 + title.size()) + '\x00' + title;
  return k58::serve::uecp::EncodeFrame(0, static_cast<std::uint8_t>(1 + n % 255), element);
}

void TitleToVerificationPassed(benchmark::State& state, TitleDatagram datagram) {
  RunningService running(state);

  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in to = Loopback(running.service->port());
  UploadLatency latency;
  int n = 0;
  for (auto _ : state) {
    const std::string command = datagram(n++);
    const auto sent = Clock::now();
    ::sendto(udp, command.data(), command.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
    latency.Record(state, running, sent);
  }
  ::close(udp);
  latency.Report(state);
}
void BM_RtCommandToVerificationPassed(benchmark::State& state) {
  TitleToVerificationPassed(state, RtCommand);
}
BENCHMARK(BM_RtCommandToVerificationPassed)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// The same title as a UECP frame (its answer, unread, goes to the sender's socket).
void BM_UecpRtFrameToVerificationPassed(benchmark::State& state) {
  TitleToVerificationPassed(state, UecpRtFrame);
}
BENCHMARK(BM_UecpRtFrameToVerificationPassed)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

int Connect(std::uint16_t port);

// One HTTP request on an open connection and its whole answer (read by its Content-Length).
std::string HttpExchange(int fd, const std::string& request) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return {};
  }
  std::string reply;
  char buffer[4096];
  for (;;) {
    const std::size_t head_end = reply.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const std::size_t at = reply.find("Content-Length: ");
      const std::size_t length = at < head_end ? std::stoul(reply.substr(at + 16)) : 0;
      if (reply.size() >= head_end + 4 + length) return reply;
    }
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return {};
    reply.append(buffer, static_cast<std::size_t>(got));
  }
}

// The title as a playout system sends it over HTTP: a connection of its own, GET /set.
void BM_HttpGetSetToVerificationPassed(benchmark::State& state) {
  RunningService running(state, /*http=*/true);
  UploadLatency latency;
  int n = 0;
  for (auto _ : state) {
    const auto sent = Clock::now();
    const int fd = Connect(running.http_port);
    const std::string reply =
        HttpExchange(fd, "GET /set?rt=Now+playing%3A+song+" + std::to_string(n++) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    ::close(fd);
    if (!reply.starts_with("HTTP/1.1 200")) state.SkipWithError("refused");
    latency.Record(state, running, sent);
  }
  latency.Report(state);
}
BENCHMARK(BM_HttpGetSetToVerificationPassed)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// GET /status again and again on a keep-alive connection (a new one when one has answered as
// many as a connection may ask).
void BM_HttpStatusRequests(benchmark::State& state) {
  RunningService running(state, /*http=*/true);
  const std::string request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  int fd = -1;
  std::size_t on_connection = k58::serve::kMaxRequestsPerConnection;
  std::int64_t answered = 0;
  for (auto _ : state) {
    if (on_connection == k58::serve::kMaxRequestsPerConnection) {
      if (fd >= 0) ::close(fd);
      fd = Connect(running.http_port);
      on_connection = 0;
    }
    ++on_connection;
    const std::string reply = HttpExchange(fd, request);
    if (!reply.starts_with("HTTP/1.1 200")) {
      state.SkipWithError("no answer");
      break;
    }
    ++answered;
  }
  if (fd >= 0) ::close(fd);
  state.counters["status_per_s"] =
      benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HttpStatusRequests)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

int Connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = Loopback(port);
  const timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return fd;
}

// STATUS asked again and again on one connection: the round trips, in milliseconds.
std::vector<double> StatusRoundTrips(std::uint16_t port, const std::atomic<bool>& stop) {
  const int fd = Connect(port);
  std::vector<double> trips;
  char buffer[256];
  while (!stop) {
    const auto asked = Clock::now();
    if (::send(fd, "STATUS\n", 7, MSG_NOSIGNAL) != 7) break;
    std::string reply;
    while (reply.find('\n') == std::string::npos) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(got));
    }
    trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    std::this_thread::sleep_for(5ms);
  }
  ::close(fd);
  return trips;
}

// What keeps the service busy: 0 one command every 20 ms, 1 a TCP client that sends commands as
// fast as the service takes them, 2 a 64 KB datagram of commands every 50 ms.
void Stream(int kind, std::uint16_t port, const std::atomic<bool>& stop) {
  std::string batch;
  for (int n = 0; batch.size() < 65000; ++n)
    batch += "RT=Streamed title " + std::to_string(n) + "\n";
  batch.resize(batch.rfind('\n', 65000) + 1);
  if (kind == 0) {
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = Loopback(port);
    for (int n = 0; !stop; ++n) {
      const std::string command = "RT=Quiet title " + std::to_string(n);
      ::sendto(udp, command.data(), command.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
      std::this_thread::sleep_for(20ms);
    }
    ::close(udp);
  } else if (kind == 1) {
    const int fd = Connect(port);
    std::thread reader([fd] {
      char buffer[65536];
      while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
    });
    while (!stop && ::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) > 0) {
    }
    ::shutdown(fd, SHUT_RDWR);
    reader.join();
    ::close(fd);
  } else {
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = Loopback(port);
    while (!stop) {
      ::sendto(udp, batch.data(), batch.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
      std::this_thread::sleep_for(50ms);
    }
    ::close(udp);
  }
}

void BM_UploadsUnderAStream(benchmark::State& state) {
  constexpr auto kWindow = 5s;
  RunningService running(state);
  for (auto _ : state) {
    std::atomic<bool> stop = false;
    std::thread stream(Stream, static_cast<int>(state.range(0)), running.service->port(),
                       std::cref(stop));
    std::this_thread::sleep_for(500ms);  // under way
    std::size_t from = running.seen;
    (void)running.log.WaitFor(from, "Verification ");  // counted from the end of an upload
    int uploads = 0;
    std::vector<double> trips;
    std::thread status([&] { trips = StatusRoundTrips(running.service->port(), stop); });
    const auto start = Clock::now();
    while (Clock::now() - start < kWindow) {
      if (!running.log.WaitFor(from, "Verification PASSED").empty()) ++uploads;
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    stop = true;
    stream.join();
    status.join();
    running.seen = from;
    std::sort(trips.begin(), trips.end());
    state.counters["uploads_per_s"] = uploads / elapsed.count();
    state.counters["status_p99_ms"] = trips.empty() ? -1 : trips[trips.size() * 99 / 100];
    state.counters["status_answers"] = static_cast<double>(trips.size());
  }
}
BENCHMARK(BM_UploadsUnderAStream)
    ->ArgName("stream")  // 0 quiet, 1 TCP, 2 UDP
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

double ResidentMb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// Sends `count` RT= commands on one connection and reads every reply.
void SendCommands(std::uint16_t port, int client, int count) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = Loopback(port);
  const timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
  std::string batch;
  int replies = 0;
  for (int n = 0; n < count; ++n) {
    batch += "RT=Client " + std::to_string(client) + " title " + std::to_string(n) + "\n";
    if (batch.size() > 2000 || n + 1 == count) {
      (void)!::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL);
      batch.clear();
    }
  }
  char buffer[4096];
  for (ssize_t got; replies < count && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    for (ssize_t i = 0; i < got; ++i) replies += buffer[i] == '\n';
  }
  ::close(fd);
}

// Connects, sends 100 KB of SHOW commands and 100 KB of one line, reads nothing, and stays.
int StallingClient(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = Loopback(port);
  const timeval timeout{0, 200000};  // the service stops reading: give up sending then
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fd;
  std::string shows;
  for (int n = 0; n < 20000; ++n) shows += "SHOW\n";
  const std::string endless(100000, 'x');
  for (const std::string* bytes : std::initializer_list<const std::string*>{&shows, &endless}) {
    std::string_view rest = *bytes;
    for (ssize_t n;
         !rest.empty() && (n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL)) > 0;) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  return fd;
}

void BM_MemoryAfter100000CommandsFrom32Clients(benchmark::State& state) {
  constexpr int kClients = 32;
  constexpr int kRounds = 5;
  constexpr int kPerRound = 100000 / kClients / kRounds;
  const std::string station = "/tmp/k58_serve_bench_" + std::to_string(::getpid()) + ".trq";
  std::ofstream(station) << "PI=21DB\r\nDPS=ON AIR\r\nTEXT=Start\r\n";
  for (auto _ : state) {
    k58::testing::ChildProcess serve(K58CTL_PATH,
                                     {"serve", station, "--simulate", "--listen", "127.0.0.1:0"});
    const auto listening = serve.WaitForErr("Listening on 127.0.0.1:", 5s);
    if (!listening || !serve.WaitForErr("Verification PASSED", 5s)) {
      state.SkipWithError("k58ctl serve did not start");
      break;
    }
    const auto port =
        static_cast<std::uint16_t>(std::stoi(listening->substr(listening->rfind(':') + 1)));
    const double start_mb = ResidentMb(serve.pid());
    double peak_mb = start_mb;
    for (int round = 0; round < kRounds; ++round) {
      std::vector<std::thread> clients;
      for (int c = 0; c < kClients; ++c) clients.emplace_back(SendCommands, port, c, kPerRound);
      for (std::thread& client : clients) client.join();
      const double mb = ResidentMb(serve.pid());
      peak_mb = std::max(peak_mb, mb);
      state.counters["rss_mb_after_" + std::to_string((round + 1) * kClients * kPerRound)] = mb;
    }
    // Clients that send without ever reading a reply: SHOW after SHOW, and a line without end.
    std::vector<int> stalled;
    for (int c = 0; c < kClients; ++c) stalled.push_back(StallingClient(port));
    const double stalled_mb = ResidentMb(serve.pid());
    peak_mb = std::max(peak_mb, stalled_mb);
    state.counters["rss_mb_with_clients_that_never_read"] = stalled_mb;
    for (const int fd : stalled) ::close(fd);
    state.counters["rss_mb_at_start"] = start_mb;
    state.counters["growth_mb"] = peak_mb - start_mb;
    serve.Signal(SIGTERM);
    (void)serve.Wait(5s);
  }
  std::remove(station.c_str());
}
BENCHMARK(BM_MemoryAfter100000CommandsFrom32Clients)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

// One `k58ctl send` of the station's file, through the service when arg 1 (it holds the
// encoder), directly when arg 0 (the address asked answers nothing).
void BM_SendDirectAndThroughTheService(benchmark::State& state) {
  const bool through = state.range(0) == 1;
  k58::testing::PtyEncoder encoder;
  k58::testing::TempDir dir;
  const std::string station = dir.Write("station.trq", k58::testing::kStation);
  std::unique_ptr<k58::testing::ServeProcess> serve;
  std::string address = "127.0.0.1:1";
  if (through) {
    serve = std::make_unique<k58::testing::ServeProcess>(
        station, std::vector<std::string>{"--port", encoder.path()});
    if (serve->port() == 0 || !serve->NextUpload().starts_with("Verification PASSED")) {
      state.SkipWithError("the service did not start");
      return;
    }
    address = "127.0.0.1:" + std::to_string(serve->port());
  }
  for (auto _ : state) {
    k58::testing::ChildProcess send(
        K58CTL_PATH, {"send", station, "--port", encoder.path(), "--service", address});
    if (send.Wait(k58::testing::kPatience) != 0) {
      state.SkipWithError("the send failed");
      return;
    }
  }
}
BENCHMARK(BM_SendDirectAndThroughTheService)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseRealTime();

BENCHMARK_MAIN();
