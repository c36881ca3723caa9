#pragma once

// A running `k58ctl serve` and what talks to it, for the service's end-to-end tests and
// benchmarks: its patience, a station, a scratch folder, a byte-stream client (a TCP connection
// or a pseudo-terminal's far end), datagrams, and the service itself, as a process with its log
// read as it comes or in this process on the simulated encoder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/clock.h"
#include "link/encoder_link.h"
#include "link/simulated_encoder.h"
#include "rds/station_settings.h"
#include "serve/service.h"
#include "store/settings_file.h"
#include "support/child_process.h"

namespace k58::testing {

using namespace std::chrono_literals;

// How long a wait for something the service does promptly may take on a loaded machine under the
// sanitizers; every wait ends as soon as its condition holds.
inline constexpr auto kPatience = 20s;

inline constexpr std::string_view kStation = "PI=21DB\r\nPTY=5\r\nDPS=ON AIR\r\nTEXT=Start\r\n";

// A folder of its own for a test's files, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "k58_serve_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Write(const std::string& name, std::string_view content) const {
    const auto path = path_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  [[nodiscard]] std::string Path(const std::string& name) const { return (path_ / name).string(); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A loopback address and port; `source` another loopback address (127.0.0.2 is another
// computer to the allow list).
inline sockaddr_in Loopback(std::uint16_t port, const char* host = "127.0.0.1") {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, host, &address.sin_addr);
  return address;
}

inline void BindTo(int fd, const char* source) {
  const sockaddr_in address = Loopback(0, source);
  (void)::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

inline void SendDatagram(std::uint16_t port, std::string_view bytes,
                         const char* source = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  BindTo(fd, source);
  const sockaddr_in to = Loopback(port);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
}

// A byte stream to the service: a TCP connection, or the far end of a pseudo-terminal. Reads
// wait at most a few seconds rather than hang.
class Client {
 public:
  explicit Client(int fd) : fd_(fd) {}
  // A TCP connection to the service on loopback, from `source`.
  explicit Client(std::uint16_t port, const char* source = "127.0.0.1")
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    BindTo(fd_, source);
    const sockaddr_in address = Loopback(port);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  static Client Tcp(std::uint16_t port) { return Client(port); }
  Client(Client&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        connected_(other.connected_),
        buffer_(std::move(other.buffer_)) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  [[nodiscard]] int fd() const { return fd_; }

  void Send(std::string_view bytes) const {
    while (!bytes.empty()) {
      // No SIGPIPE from a connection the service closed; a pseudo-terminal is no socket.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Exactly `n` bytes, or what came before `timeout` passed.
  std::string Read(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buffer_.size() < n && Fill(deadline) == Filled::kMore) {
    }
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, out.size());
    return out;
  }
  // One reply line without its CR LF; "<closed>" at the end of the stream (or its reset: a
  // client turned away has its unread command discarded), "<time-out>".
  std::string ReadLine(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      switch (Fill(deadline)) {
        case Filled::kMore:
          break;
        case Filled::kTimeOut:
          return "<time-out>";
        case Filled::kEnd:
          return "<closed>";
      }
    }
  }
  std::string Ask(const std::string& line) {
    Send(line + "\r\n");
    return ReadLine();
  }
  // The reply to SHOW: the lines of a settings file, up to the empty line.
  std::string Show() {
    Send("SHOW\r\n");
    std::string file;
    for (std::string line = ReadLine(); !line.empty() && line[0] != '<'; line = ReadLine()) {
      file += line + "\r\n";
    }
    return file;
  }
  // Sends bytes and reads the answer of the expected answer's size.
  std::string Exchange(const std::string& bytes, const std::string& expected) {
    Send(bytes);
    return Read(expected.size());
  }

 private:
  enum class Filled { kMore, kTimeOut, kEnd };

  Filled Fill(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      return Filled::kTimeOut;
    }
    char chunk[4096];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got <= 0) return Filled::kEnd;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return Filled::kMore;
  }

  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

// The settings a settings file's content holds, as the window's Open reads them.
inline StationSettings ReadSettings(std::string_view file_content) {
  StationSettings settings;
  std::string call_letters;
  ApplySettingsFile(SettingsFile::Parse(std::string(file_content)), settings, call_letters);
  return settings;
}

// `k58ctl serve FILE --listen 127.0.0.1:0 OPTIONS...` as a process, its log read as it comes.
class ServeProcess {
 public:
  // `launcher`: a program that runs k58ctl with its arguments after its own (prlimit).
  ServeProcess(const std::string& file, std::vector<std::string> options,
               std::vector<std::string> launcher = {})
      : process_(launcher.empty() ? K58CTL_PATH : launcher.front(),
                 Arguments(file, std::move(options), launcher)) {
    if (const auto line = process_.WaitForErr("Listening on 127.0.0.1:", kPatience)) {
      port_ = static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
    }
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  ChildProcess& process() { return process_; }

  // The log line of the next upload, such as "Verification PASSED ,completed in 230 msec.
  // sent: TEXT"; empty when none ends in time.
  std::string NextUpload(std::chrono::milliseconds timeout = kPatience) {
    return process_.WaitForErr("Verification ", timeout).value_or("");
  }
  [[nodiscard]] int UploadCount() {
    int count = 0;
    for (const std::string& line : process_.err_lines()) count += line.starts_with("Verification ");
    return count;
  }
  // Waits until at least `count` uploads have been logged in all; whether they were.
  bool WaitForUploads(int count) {
    for (const auto deadline = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < deadline;) {
      if (UploadCount() >= count) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Waits until nothing is under way or waiting; the last STATUS line.
  std::string WaitUntilIdle(Client& client) {
    std::string status;
    for (const auto deadline = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < deadline;) {
      status = client.Ask("STATUS");
      if (status.starts_with("Verification") && !status.ends_with(" pending")) break;
      std::this_thread::sleep_for(20ms);
    }
    return status;
  }
  // Stops the service (SIGTERM) and gives its "Refused" log lines, all of them: the log is
  // written by a thread of its own, so only a service that has ended has surely written every
  // line. `exit_code` is its exit code then.
  std::vector<std::string> StopAndGetRefusals() {
    process_.Signal(SIGTERM);
    exit_code_ = process_.Wait(kPatience);
    std::vector<std::string> refused;
    for (const std::string& line : process_.err_lines()) {
      if (line.starts_with("Refused")) refused.push_back(line);
    }
    return refused;
  }
  [[nodiscard]] std::optional<int> exit_code() const { return exit_code_; }
  // The RadioText the simulated encoder holds after the last upload (--show), without its
  // padding.
  std::string ShownRadioText() {
    const std::string& out = process_.out();
    const std::size_t at = out.rfind("RT [");
    if (at == std::string::npos) return "<none>";
    std::string text = out.substr(at + 4, 64);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  // The A/B flags of the RadioText groups after each upload (--show), in order ("0110"), once
  // `count` uploads have been printed (or the wait has timed out).
  std::string Flags(std::size_t count) {
    std::string flags;
    for (const auto deadline = std::chrono::steady_clock::now() + kPatience;
         flags.size() < count && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(10ms);
      flags.clear();
      const std::string& out = process_.out();
      for (std::size_t at = 0; (at = out.find("RT A/B ", at)) != std::string::npos; at += 7) {
        flags += out[at + 7];
      }
    }
    return flags;
  }
  // Whether what the simulated encoder printed (--show) comes to hold `text` in time.
  bool Printed(const std::string& text) {
    for (const auto deadline = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
      if (process_.out().find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static std::vector<std::string> Arguments(const std::string& file,
                                            std::vector<std::string> options,
                                            const std::vector<std::string>& launcher) {
    std::vector<std::string> args;
    if (!launcher.empty()) {
      args.assign(launcher.begin() + 1, launcher.end());
      args.emplace_back(K58CTL_PATH);
    }
    args.insert(args.end(), {"serve", file, "--listen", "127.0.0.1:0"});
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }

  ChildProcess process_;
  std::uint16_t port_ = 0;
  std::optional<int> exit_code_;
};

// The service's log lines, waited for from another thread.
class LogWatch {
 public:
  void Add(const std::string& line) {
    const std::lock_guard lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }
  // The next line at or after `from` that starts with `prefix`; empty after 10 s.
  std::string WaitFor(std::size_t& from, std::string_view prefix) {
    std::unique_lock lock(mutex_);
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;;) {
      for (; from < lines_.size(); ++from) {
        if (lines_[from].starts_with(prefix)) return lines_[from++];
      }
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return {};
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// The service in this process, on loopback, on the simulated encoder with its real timing, its
// log watched; `started` once its first upload has passed (and, with `http`, its HTTP side
// listens).
struct InProcessService {
  SteadyClock clock;
  SimulatedEncoder sim{clock, {}, {.enabled = true, .reply_latency = {}}};
  EncoderLink link{sim};
  LogWatch log;
  std::unique_ptr<serve::Service> service;
  std::thread loop;
  std::size_t seen = 0;         // log lines read so far
  std::uint16_t http_port = 0;  // with `http`
  bool started = false;

  explicit InProcessService(bool http = false) {
    StationSettings base;
    base.PI = "21DB";
    base.DPS = "ON AIR";
    serve::ServeOptions options;
    options.listen = "127.0.0.1:0";
    if (http) options.http.listen = "127.0.0.1:0";
    options.log = [this](const std::string& line) { log.Add(line); };
    service = std::make_unique<serve::Service>(link, clock, base, options);
    service->Listen();
    loop = std::thread([this] { service->Run(); });
    started = !log.WaitFor(seen, "Verification PASSED").empty();
    if (http) {
      std::size_t from = 0;
      const std::string line = log.WaitFor(from, "HTTP on ");
      if (line.empty()) started = false;
      if (!line.empty()) {
        http_port = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
      }
    }
  }
  ~InProcessService() {
    service->Stop();
    loop.join();
  }
  InProcessService(const InProcessService&) = delete;
  InProcessService& operator=(const InProcessService&) = delete;
};

}  // namespace k58::testing
