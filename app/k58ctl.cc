// k58ctl: the command line of confK58. It reads settings files exactly as the window's Open
// command does, shows what the encoder would receive, and sends it.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/console.h"
#include "callsign/callsign.h"
#include "link/backends.h"
#include "link/memory_decoder.h"
#include "link/on_air.h"
#include "link/pages.h"
#include "link/presence.h"
#include "link/upload.h"
#include "rds/charset.h"
#include "rds/dps.h"
#include "rds/error.h"
#include "rds/image.h"
#include "rds/pi_text.h"
#include "serve/client.h"
#include "serve/commands.h"
#include "serve/kept_settings.h"
#include "serve/presence_text.h"
#include "serve/service.h"
#include "store/regular_file.h"
#include "store/settings_file.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;

struct FileOptions {
  std::string path;
  int parse = 0;
  std::vector<std::string> sets;  // NAME=VALUE
  k58::Charset charset = k58::kDefaultCharset;
};

// Where the PI in force comes from, for a message: the last --set that gives one, or the file.
std::string PiSource(const FileOptions& options) {
  for (auto set = options.sets.rbegin(); set != options.sets.rend(); ++set) {
    if (k58::SameSettingName(set->substr(0, set->find('=')), k58::key::kPI)) {
      return "--set " + k58::ShortenForMessage(*set);
    }
  }
  return k58::ShortenForMessage(options.path);
}

// The settings of a file read on top of the defaults, as the window's Open command reads it,
// with the --set values (read through the character set) in place of the file's own.
k58::StationSettings SettingsFromFile(const FileOptions& options) {
  k58::SettingsFile file =
      k58::SettingsFile::Parse(k58::ReadSettingsFileContent(k58::PathFromUtf8(options.path)));
  for (const std::string& set : options.sets) {
    const std::size_t equals = set.find('=');
    if (equals == std::string::npos) {
      throw k58::Error("--set needs NAME=VALUE, not '" + k58::ShortenForMessage(set) + "'");
    }
    // The names of the live commands too: RT is TEXT and PS is DPS.
    file.SetValue(
        k58::serve::FileKeyOf(std::string_view(set).substr(0, equals)),
        k58::BytesFromOutsideText(std::string_view(set).substr(equals + 1), options.charset));
  }
  k58::CheckStoredPi(file.Value(k58::key::kPI), PiSource(options));
  k58::StationSettings settings;
  std::string call_letters;
  k58::ApplySettingsFile(file, settings, call_letters);
  settings.Parse = options.parse;
  return settings;
}

void PrintPages(const FileOptions& options) {
  k58::PsFrameList frames;
  const k58::EncoderImage image = k58::BuildImage(SettingsFromFile(options), frames);
  std::string out;
  for (const k58::Page& page : k58::UploadPages(image)) {
    out += k58::HexBytes(k58::PageBytes(page));
    out += '\n';
  }
  std::cout << out;
}

void PrintFrames(const std::string& text, int parse, k58::Charset charset) {
  k58::PsFrameList frames;
  k58::ParseDps(k58::BytesFromOutsideText(text, charset), parse, frames);
  for (const std::string& frame : frames) {
    std::cout << '[' << k58::Utf8FromBytes(frame, charset) << "]\n";
  }
}

void PrintPreview(const FileOptions& options, bool rbds) {
  k58::StationSettings settings = SettingsFromFile(options);
  settings.RbdsMode = rbds;
  std::cout << k58::DescribeOnAir(k58::MakeOnAirPreview(settings, options.charset));
}

// Shows an upload on the terminal: a progress bar on stderr when stderr is a terminal.
class TerminalObserver final : public k58::UploadObserver {
 public:
  TerminalObserver() : draw_(k58::console::StderrIsInteractive()) {}
  void Programming(std::uint32_t byte_total) override {
    maximum_ = static_cast<int>(byte_total);
    Progressed(1);
  }
  void Progressed(int position) override {
    if (!draw_ || maximum_ <= 1) return;
    constexpr int kWidth = 40;
    const int filled = (position - 1) * kWidth / (maximum_ - 1);
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), filled * 100 / kWidth);
    drawn_ = true;
  }
  void Verified(bool passed, std::uint32_t elapsed_ms) override {
    result_ = k58::ResultText(!passed, elapsed_ms);
  }
  void UploadEnded() override {
    if (drawn_) std::fprintf(stderr, "\r%*s\r", 48, "");
  }
  // The result line, as the window's status bar shows it.
  [[nodiscard]] const std::string& result() const { return result_; }

 private:
  bool draw_;
  bool drawn_ = false;
  int maximum_ = 0;
  std::string result_;
};

struct Connection {
  k58::SteadyClock clock;
  k58::Backend backend;
  std::unique_ptr<k58::EncoderLink> link;
  k58::Presence presence = k58::Presence::kAbsent;
};

// The link to the backend the user chose, the device not yet sought.
void MakeLink(const k58::BackendOptions& options, Connection& connection) {
  connection.backend = k58::MakeBackend(options, connection.clock);
  connection.link = std::make_unique<k58::EncoderLink>(*connection.backend.driver);
  if (!options.serial_number.empty()) {
    connection.link->encoder_serial_number = options.serial_number;
  }
}

void Connect(const k58::BackendOptions& options, Connection& connection) {
  MakeLink(options, connection);
  connection.presence = k58::PollPresence(*connection.link).presence;
}

// What to do about an encoder that could not be reached, when there is something to do: the
// backend's hint when it cannot work here at all, or the cause's.
void PrintAbsenceHint(const Connection& connection, const k58::BackendOptions& options) {
  if (!connection.backend.hint.empty()) std::cerr << connection.backend.hint << '\n';
  if (connection.presence == k58::Presence::kNoPermission && !options.port.empty()) {
    std::cerr << "This user may not open " << options.port
              << ": add the user to the dialout group (the serial ports') and log in again\n";
  } else if (connection.presence == k58::Presence::kNoPermission) {
    std::cerr << "An encoder is attached, but this user may not open it: add the user to the "
                 "confk58 group (the udev rule gives it the encoder) and log in again\n";
  } else if (connection.presence == k58::Presence::kNoSuchPort) {
    std::cerr << "No such port: " << options.port << '\n';
  }
}

// "K58 absent" (or why) on stderr, with what to do about it.
void ReportAbsence(const Connection& connection, const k58::BackendOptions& options) {
  std::cerr << k58::serve::PresenceText(connection.presence) << '\n';
  PrintAbsenceHint(connection, options);
}

// A `k58ctl serve` on this computer that holds the encoder of `backend`, if one answers.
std::unique_ptr<k58::serve::ServiceClient> FindService(const std::string& address,
                                                       const k58::BackendOptions& backend) {
  return k58::serve::ServiceClient::Find(address, k58::EncoderIdentity(backend));
}

// The send through the service that holds the encoder: the same words and exit codes as a
// direct one.
int SendThrough(k58::serve::ServiceClient& service, const k58::StationSettings& settings) {
  TerminalObserver observer;
  const k58::serve::SendEnd end = service.Send(settings, observer);
  switch (end.kind) {
    case k58::serve::SendEnd::Kind::kPassed:
      std::cout << end.text << '\n';
      return 0;
    case k58::serve::SendEnd::Kind::kRefused:
      std::cerr << "k58ctl: " << end.text << '\n';
      return kExitBadInput;
    case k58::serve::SendEnd::Kind::kFailed:
      break;
  }
  // A result line goes where a direct send prints it; the encoder's absence to stderr.
  (end.text.starts_with("Verification") ? std::cout : std::cerr) << end.text << '\n';
  return kExitFailed;
}

int Send(const FileOptions& file, const k58::BackendOptions& backend, bool show,
         const std::string& service_address) {
  k58::PsFrameList frames;
  // Bad input is reported before the encoder is sought.
  const k58::StationSettings settings = SettingsFromFile(file);
  const k58::EncoderImage image = k58::BuildImage(settings, frames);
  if (auto service = FindService(service_address, backend)) return SendThrough(*service, settings);
  Connection connection;
  Connect(backend, connection);
  if (connection.presence != k58::Presence::kPresent) {
    ReportAbsence(connection, backend);
    return kExitFailed;
  }
  TerminalObserver observer;
  k58::Uploader uploader(*connection.link, connection.clock, {});
  const k58::SendOutcome outcome = uploader.SendImage(image, observer);
  std::cout << observer.result() << '\n';
  if (show && connection.backend.simulator != nullptr) {
    std::cout << k58::DescribeReceiverView(
        k58::DecodeEncoderMemory(connection.backend.simulator->memory()));
  }
  return outcome == k58::SendOutcome::kPassed ? 0 : kExitFailed;
}

int Status(const k58::BackendOptions& backend, const std::string& service_address) {
  if (auto service = FindService(service_address, backend)) {
    std::cout << k58::serve::PresenceText(service->presence()) << std::endl;
    return service->presence() == k58::Presence::kPresent ? 0 : kExitFailed;
  }
  Connection connection;
  Connect(backend, connection);
  std::cout << k58::serve::PresenceText(connection.presence) << std::endl;
  if (connection.presence != k58::Presence::kPresent) {
    PrintAbsenceHint(connection, backend);
    return kExitFailed;
  }
  return 0;
}

// --charset NAME: how texts given on the command line become bytes, and how bytes are shown.
void AddCharsetOption(CLI::App* command, k58::Charset& charset) {
  std::vector<std::string> names;
  for (k58::Charset c : k58::kCharsets) names.emplace_back(k58::CharsetName(c));
  command
      ->add_option_function<std::string>(
          "--charset",
          [&charset](const std::string& name) { charset = *k58::CharsetFromName(name); },
          "Character set of the texts given here: latin1 (default), cp1252, cp1251, or rds (what "
          "radios display)")
      ->check(CLI::IsMember(names))
      ->option_text("NAME");
}

// The live service: the file's settings first, then what the playout system sends.
// The settings the service starts with: the file's, or those last sent through the service
// when they were sent after the file was last changed.
k58::StationSettings StartingSettings(const FileOptions& file, const std::string& state) {
  k58::StationSettings base = SettingsFromFile(file);
  k58::PsFrameList frames;
  (void)k58::BuildImage(base, frames);  // bad input is reported before anything starts
  if (state.empty()) return base;
  std::string why;
  if (auto kept =
          k58::serve::KeptSettings(k58::PathFromUtf8(state), k58::PathFromUtf8(file.path), why)) {
    std::cerr << "Settings from " << state << ": the last sent through the service" << std::endl;
    return *kept;
  }
  if (!why.empty())
    std::cerr << "Settings from " << file.path << ", not " << state << ": " << why << std::endl;
  return base;
}

// Where the service keeps what is sent through it: --state, or under the state folder the
// system's service manager gives it.
std::string StatePath(const std::string& given) {
  if (!given.empty()) return given;
  const char* folder = std::getenv("STATE_DIRECTORY");
  if (folder == nullptr || *folder == '\0') return {};
  std::string first(folder);
  first = first.substr(0, first.find(':'));  // several folders: the first
  return (k58::PathFromUtf8(first) / "on-air.trq").string();
}

// Prints the station's own settings the service holds, as a settings file.
int PrintOnAir(const std::string& service_address) {
  auto service = k58::serve::ServiceClient::Find(service_address, {});
  const std::optional<std::string> content = service ? service->Settings() : std::nullopt;
  if (!content) {
    std::cerr << "k58ctl: no k58ctl serve answers on " << service_address << '\n';
    return kExitFailed;
  }
  const k58::StationSettings settings =
      k58::serve::SettingsFromKept(*content, "The service on " + service_address);
  std::cout << k58::FormatSettingsFile(settings) << std::flush;
  return 0;
}

int Serve(const FileOptions& file, const k58::BackendOptions& backend,
          k58::serve::ServeOptions options, bool show) {
  options.state = StatePath(options.state);
  options.encoder = [backend] { return k58::EncoderIdentity(backend); };
  const k58::StationSettings base = StartingSettings(file, options.state);
  Connection connection;
  MakeLink(backend, connection);  // the service seeks the encoder once it listens
  const k58::SimulatedEncoder* simulator = show ? connection.backend.simulator : nullptr;
  // A log reader that goes away must not end the service; the service's sockets never raise it.
  k58::console::IgnoreBrokenPipes();
  options.log = [](const std::string& line) { std::cerr << line << std::endl; };
  options.text.charset = file.charset;
  if (simulator != nullptr) {
    options.after_upload = [simulator] {
      std::cout << k58::DescribeReceiverView(k58::DecodeEncoderMemory(simulator->memory()))
                << std::endl;
    };
  }
  k58::serve::Service service(*connection.link, connection.clock, base, std::move(options));
  service.Listen();
  service.Run();
  if (simulator != nullptr)
    std::cout << (simulator->dtr() ? "DTR asserted" : "DTR released") << '\n';
  return 0;
}

// FILE and --parse (and, unless the command takes its changes elsewhere, --set): the settings a
// command works on.
void AddFileOptions(CLI::App* command, FileOptions& file, bool with_sets = true) {
  command->add_option("FILE", file.path, "Settings file")->required();
  command->add_option("--parse", file.parse, "DPS parse mode 0 to 9")->check(CLI::Range(0, 9));
  if (with_sets) {
    command->add_option("--set", file.sets,
                        "Replace a stored value: NAME=VALUE (PI, TEXT, AF1...)");
  }
}

// An option that is given must say something: an empty --port would otherwise quietly mean USB.
CLI::Validator NotEmpty(const std::string& what) {
  return CLI::Validator(
      [what](const std::string& value) {
        return value.empty() ? "needs " + what + ", not an empty text" : std::string();
      },
      "", "NotEmpty");
}

void AddBackendOptions(CLI::App* command, k58::BackendOptions& backend) {
  auto* simulate =
      command->add_flag("--simulate", backend.simulate, "Use the built-in simulated encoder");
  auto* port = command
                   ->add_option("--port", backend.port,
                                "Reach the encoder through this serial port (/dev/ttyUSB0)")
                   ->check(NotEmpty("a serial port path"));
  auto* serial = command
                     ->add_option("--serial", backend.serial_number,
                                  "USB serial number of the encoder (default 12345678)")
                     ->check(NotEmpty("a serial number"));
  simulate->excludes(port)->excludes(serial);
  port->excludes(serial);
}

// The HTTP side and the now-playing files of `serve`: each off unless asked for.
void AddHttpOptions(CLI::App* serve, k58::serve::ServeOptions& options) {
  k58::serve::HttpOptions& http = options.http;
  auto* listen = serve
                     ->add_option("--http", http.listen,
                                  "Take now-playing requests over HTTP on this address and port "
                                  "(GET/POST /set, GET /status, GET /show), such as 127.0.0.1:7059")
                     ->option_text("ADDR:PORT");
  serve
      ->add_option("--http-host", http.hosts,
                   "A name the HTTP requests may give as Host besides IP addresses and "
                   "localhost (repeatable)")
      ->allow_extra_args(false)
      ->needs(listen)
      ->option_text("NAME");
  auto* token = serve
                    ->add_option("--http-token", http.token,
                                 "Require this token in every HTTP request (Authorization: "
                                 "Bearer TOKEN, or token= in the query)")
                    ->check(NotEmpty("a token"))
                    ->needs(listen)
                    ->option_text("TOKEN");
  serve
      ->add_option_function<std::string>(
          "--http-token-file",
          [&http](const std::string& path) {
            // The first line of the file: the token stays off the command line (and ps).
            std::string content = k58::ReadSettingsFileContent(k58::PathFromUtf8(path));
            content = content.substr(0, content.find_first_of("\r\n"));
            if (content.empty()) throw k58::Error("The token file " + path + " holds no token");
            http.token = content;
          },
          "Require the token on the first line of this file, as --http-token does")
      ->excludes(token)
      ->needs(listen)
      ->option_text("FILE");
  serve
      ->add_option("--rt-template", http.rt_template,
                   "The RadioText made of artist=, title= and album= (default \"" +
                       std::string(k58::serve::kDefaultRtTemplate) +
                       "\"; an empty field drops its separator)")
      ->option_text("TEXT");
  serve->add_option("--watch-rt", options.watch_rt,
                    "Put the first line of this now-playing file on air as RadioText whenever "
                    "it changes");
  serve->add_option("--watch-ps", options.watch_ps,
                    "Put the first line of this file on air as the (dynamic) PS whenever it "
                    "changes");
  serve
      ->add_option_function<std::string>(
          "--watch-charset",
          [&options](const std::string& name) {
            options.watch_charset = *k58::serve::WatchCharsetFromName(name);
          },
          "Character set of the watched files: utf8 (default; a file that is not UTF-8 is read "
          "as cp1252), latin1, cp1252 or cp1251")
      ->check(CLI::IsMember({"utf8", "latin1", "cp1252", "cp1251"}))
      ->option_text("NAME");
}

}  // namespace

int RunK58ctl(int argc, char** argv) {
  CLI::App app{"k58ctl: command line of confK58, the Model K58 RDS/RBDS encoder tool", "k58ctl"};
  app.set_version_flag("--version", std::string("k58ctl ") + K58_VERSION);
  app.require_subcommand(1);
  // The same options on every system: on Windows, CLI11 would otherwise take "/x" as an option.
  app.allow_windows_style_options(false);

  FileOptions file;
  k58::BackendOptions backend;
  std::string text;
  bool show = false;
  int exit_code = 0;

  auto* pages = app.add_subcommand("pages", "Print every page of the upload of a settings file");
  AddFileOptions(pages, file);
  AddCharsetOption(pages, file.charset);
  pages->callback([&] { PrintPages(file); });

  std::string service_address(k58::serve::kDefaultServiceAddress);
  const std::string service_help =
      "Send through the k58ctl serve on this address when it holds the same encoder (default " +
      service_address + ")";
  auto* send = app.add_subcommand("send", "Send a settings file to the encoder");
  AddFileOptions(send, file);
  AddCharsetOption(send, file.charset);
  send->add_option("--service", service_address, service_help)->option_text("ADDR:PORT");
  AddBackendOptions(send, backend);
  send->add_flag("--show", show, "With --simulate: print what the encoder now holds, decoded")
      ->needs(send->get_option("--simulate"));
  send->callback([&] { exit_code = Send(file, backend, show, service_address); });

  bool rbds = false;
  auto* preview = app.add_subcommand("preview", "Show what radios display for a settings file");
  AddFileOptions(preview, file);
  preview->add_flag("--rbds", rbds, "RBDS: call letters and the North American PTY names");
  AddCharsetOption(preview, file.charset);
  preview->callback([&] { PrintPreview(file, rbds); });

  k58::serve::ServeOptions serve_options;
  auto* serve = app.add_subcommand(
      "serve", "Take live RadioText, PS and other values over TCP and UDP and send them");
  AddFileOptions(serve, file, /*with_sets=*/false);  // the settings sent at start
  serve->add_option("--listen", serve_options.listen,
                    "Address and port for TCP and UDP, text commands and UECP (default " +
                        std::string(k58::serve::kDefaultListen) + ")");
  serve
      ->add_option("--allow", serve_options.allow,
                   "Take commands only from this source address or range (ADDR or ADDR/PREFIX, "
                   "repeatable), or from any address (any); needed to listen beyond this computer")
      ->allow_extra_args(false)  // one address per --allow: FILE is never taken for one
      ->option_text("ADDR[/PREFIX]");
  serve->add_flag("--allow-udp", serve_options.allow_udp,
                  "Take datagrams from beyond this computer too (their sender is easy to forge)");
  serve
      ->add_option("--uecp-site", serve_options.uecp.site,
                   "UECP site address of this encoder, 1 to 1023 (default 0: every site)")
      ->check(CLI::Range(0, 1023));
  serve
      ->add_option("--uecp-encoder", serve_options.uecp.encoder,
                   "UECP encoder address of this encoder, 1 to 63 (default 0: every encoder)")
      ->check(CLI::Range(0, 63));
  serve
      ->add_option("--uecp-psn", serve_options.uecp.main_psn,
                   "UECP programme service number of the station, 1 to 255 (default 1)")
      ->check(CLI::Range(1, 255));
  auto* uecp_serial = serve
                          ->add_option("--uecp-serial", serve_options.uecp_serial,
                                       "Take UECP frames from this serial line, too")
                          ->option_text("PATH");
  serve
      ->add_option("--uecp-baud", serve_options.uecp_baud,
                   "Speed of the UECP serial line, 8N1 (default 9600)")
      ->needs(uecp_serial);
  bool no_rt_toggle = false;
  serve->add_flag("--no-rt-toggle", no_rt_toggle,
                  "Keep the RadioText A/B flag 0 rather than change it with the text");
  serve
      ->add_option("--state", serve_options.state,
                   "Keep the settings sent through the service in this file, and start from them "
                   "while they are newer than FILE (default: on-air.trq in the folder the "
                   "service manager gives in STATE_DIRECTORY; otherwise not kept)")
      ->option_text("PATH");
  bool no_transliterate = false;
  serve->add_flag("--no-transliterate", no_transliterate,
                  "Leave out the characters of live texts that the station's character set cannot "
                  "hold, rather than spell them in letters it can (Cyrillic and Greek in Latin "
                  "letters, a letter with marks as the nearest letter the set has)");
  serve
      ->add_option_function<int>(
          "--rt-timeout",
          [&serve_options](int seconds) {
            serve_options.rt_timeout = std::chrono::seconds(seconds);
          },
          "Put the file's RadioText back on air when a live one is not renewed within this many "
          "seconds (default 0: never)")
      ->check(CLI::Range(0, 7 * 24 * 3600))
      ->option_text("SECONDS");
  AddHttpOptions(serve, serve_options);
  AddBackendOptions(serve, backend);
  serve->add_flag("--verbose", serve_options.verbose, "Log every command taken, too");
  AddCharsetOption(serve, file.charset);
  serve->add_flag("--show", show, "With --simulate: print what the encoder holds after uploads")
      ->needs(serve->get_option("--simulate"));
  serve->callback([&] {
    serve_options.rt_toggle = !no_rt_toggle;
    serve_options.text.transliterate = !no_transliterate;
    exit_code = Serve(file, backend, serve_options, show);
  });

  auto* status = app.add_subcommand("status", "Tell whether the encoder is attached");
  AddBackendOptions(status, backend);
  status
      ->add_option("--service", service_address,
                   "Ask the k58ctl serve on this address when it holds the same encoder "
                   "(default " +
                       service_address + ")")
      ->option_text("ADDR:PORT");
  status->callback([&] { exit_code = Status(backend, service_address); });

  auto* onair = app.add_subcommand(
      "onair",
      "Print the settings a running k58ctl serve holds (the file it started with, or the "
      "last sent through it), as a settings file");
  onair
      ->add_option("--service", service_address,
                   "The k58ctl serve to ask (default " + service_address + ")")
      ->option_text("ADDR:PORT");
  onair->callback([&] { exit_code = PrintOnAir(service_address); });

  auto* frames = app.add_subcommand("frames", "Print the DPS frames of a text");
  frames->add_option("TEXT", text, "Dynamic PS text")->required();
  frames->add_option("--parse", file.parse, "DPS parse mode 0 to 9")->check(CLI::Range(0, 9));
  AddCharsetOption(frames, file.charset);
  frames->callback([&] { PrintFrames(text, file.parse, file.charset); });

  auto* call2pi = app.add_subcommand("call2pi", "Print the PI code of North American call letters");
  call2pi->add_option("LETTERS", text, "Call letters")->required();
  call2pi->callback([&] { std::cout << k58::PiTextForCallLetters(text) << '\n'; });

  auto* pi2call = app.add_subcommand("pi2call", "Print the call letters of a PI code");
  pi2call->add_option("PITEXT", text, "PI code in hexadecimal")->required();
  pi2call->callback([&] { std::cout << k58::CallLettersForPiText(text) << '\n'; });

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "k58ctl: " << e.what() << '\n';
    return kExitBadInput;
  } catch (const std::exception& e) {
    // Bad input, and anything else that ends a command (running out of memory included): a
    // message and exit code 2, never an abort.
    std::cerr << "k58ctl: " << k58::DescribeError(e) << '\n';
    return kExitBadInput;
  }
  return exit_code;
}
