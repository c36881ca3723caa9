#pragma once

// What the service's other inputs (the HTTP side, the now-playing files) may ask of it: the
// narrow seam between them and the service that owns the settings and the encoder.
#include <chrono>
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
