#pragma once

// What the service's other inputs (the HTTP side, the now-playing files) may ask of it: the
// narrow seam between them and the service that owns the settings and the encoder.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/presence.h"
#include "serve/commands.h"
#include "serve/live_text.h"

namespace k58::serve {

// NAME=VALUE as a text command has them: NAME one of the command names (aliases included),
// VALUE the bytes a text command would carry, text values as UTF-8.
struct Change {
  std::string name;
  std::string value;
};

// What the service made of changes: taken (with what fitting their texts took), or refused.
struct Applied {
  std::optional<std::string> refusal;  // the reason of the first refusal
  TextNotes notes;
};

// The kind of input the RadioText in force came from.
enum class TextInput { kSettingsFile, kTextPort, kUecp, kHttp, kWatchedFile };

// Where the RadioText in force came from, and when it was taken.
struct TextSource {
  TextInput input = TextInput::kSettingsFile;
  std::string from;  // the input as the log names it ("tcp 127.0.0.1:51234"); the file's: empty
  std::chrono::system_clock::time_point at;
};

// The end of a whole settings file sent through the service (the window's Send, `k58ctl send`),
// as `k58ctl send` ends: passed (exit 0), failed or the encoder absent (1), refused input (2).
struct SendEnd {
  enum class Kind { kPassed, kFailed, kRefused };
  Kind kind = Kind::kFailed;
  // "Verification PASSED ,completed in 219 msec.", "K58 absent", or why the file was refused.
  std::string text;
};

// What STATUS tells, as values: the edges turn them into their own text.
struct ServiceStatus {
  Presence presence = Presence::kAbsent;
  bool pending = false;     // settings in force that the encoder does not hold yet
  bool uploading = false;   // an upload under way
  std::string last_result;  // what the window's status panel would show of the last upload
  std::string rt;           // the settings in force: RadioText and PS, the station's bytes
  std::string ps;
  bool static_ps = false;  // the PS goes on air as it stands
  bool text_ab = false;    // the RadioText A/B flag on the encoder
  OnAir on_air;            // what goes on air: the settings in force and a static PS
  TextSource rt_source;
};

class Control {
 public:
  virtual ~Control() = default;

  // Takes the changes together, or none of them: the reason of the first refusal then, as the
  // text command would give it. Text values are fitted to the station as a text command's are.
  // `from` names the input in the log; `host` is the address whose refusals are counted
  // together.
  [[nodiscard]] virtual Applied Apply(const std::vector<Change>& changes, const std::string& from,
                                      const std::string& host) = 0;
  // Sends a whole settings file (its bytes, as read from disk) with a DPS parse mode, as
  // `k58ctl send` would, through the service, which owns the encoder: it becomes the settings
  // of the service (later live changes go on top of it, and it is kept across a restart) and is
  // uploaded in full, after any upload under way and before any other. `progress` gets each
  // step ("programming N", then "progress N" up to N), `done` the end, once; both on the
  // service's thread. A file that cannot be taken changes nothing.
  virtual void SendFile(std::string content, int parse, const std::string& from,
                        const std::string& host, std::function<void(const std::string&)> progress,
                        std::function<void(const SendEnd&)> done) = 0;
  [[nodiscard]] virtual ServiceStatus Status() const = 0;
  // The reply to SHOW: the settings in force as a settings file, the station's bytes.
  [[nodiscard]] virtual std::string Show() const = 0;

  // A line about the inputs' state (never dropped), an event (dropped first when the log lags),
  // a refusal (counted per address, as the text port's).
  virtual void Log(std::string line) = 0;
  virtual void LogEvent(std::string line) = 0;
  virtual void Refused(const std::string& host, const std::string& line) = 0;
};

}  // namespace k58::serve
