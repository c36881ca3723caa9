#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/clock.h"
#include "link/encoder_link.h"
#include "rds/charset.h"
#include "rds/station_settings.h"
#include "serve/commands.h"
#include "serve/file_watch.h"
#include "serve/http_server.h"
#include "serve/tcp_client.h"
#include "serve/uecp.h"
#include "serve/upload_plan.h"

namespace k58::serve {

// Beside radio automation that uses 5858 to 5860 (Rivendell), and on no port the system's list
// of services names.
inline constexpr std::string_view kDefaultListen = "127.0.0.1:7058";
inline constexpr std::uint32_t kDefaultUecpBaud = 9600;
inline constexpr std::chrono::milliseconds kPresencePollInterval{1000};
// UECP answers over UDP to one address, at most, in any second: the sender of a datagram may be
// forged. Clients that ask for much use TCP, which has no such bound.
inline constexpr std::size_t kUdpAnswerBytesPerSecond = 16 * 1024;

struct ServeOptions {
  std::string listen{kDefaultListen};  // port 0: any free port, the same for TCP and UDP
  bool verbose = false;                // a log line for every command taken, too
  // The station's character set, and whether what it cannot hold is transliterated
  // (`--no-transliterate`), for every text a live input brings.
  TextRules text;
  // A live RadioText not renewed within this long goes back to the file's (`--rt-timeout`);
  // zero: never.
  std::chrono::seconds rt_timeout{0};
  HttpOptions http;  // the HTTP side, off unless its address is given
  // Now-playing files whose first line goes on air as RT and as PS (`--watch-rt`, `--watch-ps`).
  std::string watch_rt;
  std::string watch_ps;
  WatchCharset watch_charset;
  // Source addresses that may connect or send (`--allow`); required, or "any", for an address
  // beyond this computer.
  std::vector<std::string> allow;
  bool allow_udp = false;   // take datagrams from beyond this computer too (`--allow-udp`)
  uecp::Addressing uecp;    // `--uecp-site`, `--uecp-encoder`, `--uecp-psn`
  std::string uecp_serial;  // a serial line that brings UECP frames (`--uecp-serial`), or none
  std::uint32_t uecp_baud = kDefaultUecpBaud;
  // The RadioText A/B flag changes whenever the uploaded text does (`--no-rt-toggle`: stays 0).
  bool rt_toggle = true;
  // One line of the log, without its end. Called from a thread of the service's own, so that a
  // log that stalls never stalls the service.
  std::function<void(const std::string&)> log;
  std::function<void()> after_upload;  // called when an upload has ended
  // Which encoder the service holds, as EncoderIdentity gives it now (a port's link may point
  // elsewhere once the encoder is plugged in): a client that reaches the same one sends through
  // the service (ENCODER tells it).
  std::function<std::string()> encoder;
  // Where a file sent through the service is kept across a restart (`--state`); empty: it is
  // not.
  std::string state;
};

// The live service behind `k58ctl serve`: takes text commands and UECP frames over TCP and UDP
// (and frames from a serial line), keeps the settings
// in force, and uploads them to the encoder it owns, one upload at a time, merging the commands
// that arrive meanwhile. Everything runs on the thread that calls Run(), driven by one event
// loop; the upload's waits run the loop's handlers, so commands keep arriving during an upload.
class Service {
 public:
  // `base` must build an image (the command line checks it before it looks for the encoder).
  Service(EncoderLink& link, Clock& clock, StationSettings base, ServeOptions options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds TCP and UDP on the address of the options. Throws Error when it cannot, and for an
  // address beyond this computer without an allow list.
  void Listen();
  [[nodiscard]] std::uint16_t port() const;

  // Runs until SIGTERM or SIGINT arrives or Stop() is called: an upload under way is abandoned
  // with its end steps (DTR released), the clients are closed, then the device.
  void Run();
  // May be called from any thread.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace k58::serve
