/*
 * Builds what the service's web page is served from: the HTML in two fixed variants, its security
 * policy, its icon and the JSON the page polls. The HTML and policy are assembled once from the
 * constants in page::, on first use, and handed out by reference afterwards. The JSON is put
 * together afresh on each call from a ServiceStatus, with the on-air part nested inside it as an
 * object of its own. The JSON's keys are read by name in the page's script, so a key renamed here
 * must be renamed there too.
 */
#include "serve/page.h"

#include <cstdio>
#include <string_view>

#include "link/on_air.h"
#include "rds/error.h"
#include "rds/pi_text.h"
#include "rds/station_settings.h"
#include "serve/http_request.h"
#include "serve/page_content.h"
#include "serve/presence_text.h"

namespace k58::serve {
namespace {

// With no default label, a compiler that checks enum switches can point out an enumerator added
// later. kSettingsFile leaves the switch and shares the final return, which also answers for a
// value outside the enum.
std::string_view InputName(TextInput input) {
  switch (input) {
    case TextInput::kTextPort:
      return "text port";
    case TextInput::kUecp:
      return "UECP";
    case TextInput::kHttp:
      return "HTTP";
    case TextInput::kWatchedFile:
      return "watched file";
    case TextInput::kSettingsFile:
      break;
  }
  return "settings file";
}

// "2026-12-18T10:41:03Z": the same moment wherever the page is opened.
std::string UtcText(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // Rounds down to whole seconds and then to midnight, so the remainder is the time of day:
  // 10:41:03.9 becomes 38463 s past midnight, which hh_mm_ss splits into 10, 41 and 3.
  const auto seconds = floor<std::chrono::seconds>(at);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss time{seconds - day};
  // A four-digit year gives 20 characters and the terminator, well within 32; snprintf would cut a
  // longer text rather than overrun.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// Gives JSON's bare literals, which the page's script tests as booleans; quoted, "false" would
// count as true there.
std::string Bool(bool value) { return value ? "true" : "false"; }

// Appended piece by piece: GCC 12's optimiser misreads chains of + on strings.
std::string Field(std::string_view name, std::string_view text) {
  // The comma comes first, so a field can only follow a member already written: Field("tp", "ON")
  // gives ,"tp":"ON". The first member of an object is therefore written by hand.
  std::string field(",");
  field.append(http::JsonString(name)).append(":").append(http::JsonString(text));
  return field;
}

// The preview's fields, in the words `k58ctl preview` gives them.
std::string PreviewJson(const ServiceStatus& status, Charset charset) {
  // Declared outside the try because the references taken below point into it until the JSON is
  // done.
  OnAirPreview preview;
  try {
    preview = MakeOnAirPreview(status.on_air.settings,
                               BuildOnAirImage(status.on_air, status.text_ab), charset);
  } catch (const Error& error) {  // settings in force always build: not expected
    // An object with the error alone takes the place of the preview; the script looks for this key
    // first and then shows it in the RadioText row, leaving the other preview rows as they were.
    return "{\"error\":" + http::JsonString(error.what()) + "}";
  }
  const ReceiverView& view = preview.view;
  constexpr std::string_view kNotSent = "not sent";
  std::string json = "{\"pi\":" + http::JsonString(PiToText(view.pi));
  json += Field("call_letters", preview.call_letters);
  json += ",\"pty\":" + std::to_string(view.pty) + Field("pty_name", preview.pty_name);
  json += Field("tp", view.tp ? "ON" : "OFF");
  // Three states: an empty optional means the item is not sent, which differs from a value that is
  // sent as off. The inner test reads the value only once the outer one has found it.
  json += Field("ta", view.ta ? (*view.ta ? "ON" : "OFF") : kNotSent);
  json += Field("ms", view.music ? kMsItems[*view.music ? 1 : 0] : kNotSent);
  json += Field("di", view.di ? DescribeDi(*view.di) : std::string(kNotSent));
  json += Field("af", DescribeAfs(view.af_mhz));
  json += ",\"ps_frames\":[";
  // The separator goes before every frame but the first, so no frames leave a valid empty array
  // and two give one comma.
  for (std::size_t i = 0; i < view.ps_frames.size(); ++i) {
    json.append(i == 0 ? "" : ",").append(http::JsonString(RadioUtf8(view.ps_frames[i])));
  }
  // A bare number, since the script hands it to setTimeout as the time each PS frame stays in
  // view.
  json += "],\"frame_ms\":" + std::to_string(ApproximateFrameMs(view.speed_code));
  json += ",\"ps_static\":" + Bool(status.on_air.static_ps.has_value());
  json += Field("rt", RadioUtf8(view.radiotext));
  json += ",\"rt_ab\":" + std::string(view.text_ab ? "1" : "0");
  json += ",\"differences\":[";
  for (std::size_t i = 0; i < preview.differences.size(); ++i) {
    json.append(i == 0 ? "" : ",")
        .append(http::JsonString(DescribeDifference(preview.differences[i])));
  }
  return json + "]}";
}

std::string WithToken(bool required) {
  std::string html(page::kHtml);
  // Finds the first occurrence, which is in the body tag. That lies outside the hashed style and
  // script, so the same policy fits both variants. If the placeholder were not found, the page
  // would go out unchanged and would not ask for a token up front.
  const std::size_t at = html.find(page::kTokenPlaceholder);
  if (at != std::string::npos && required) {
    html.replace(at, page::kTokenPlaceholder.size(), "data-token=\"required\"");
  }
  return html;
}

}  // namespace

const std::string& PageHtml(bool token_required) {
  // Both variants are built on the first call, whichever is asked for. Initialisation of function
  // statics is thread-safe, and the references returned stay valid until the program ends.
  static const std::string with = WithToken(true);
  static const std::string without = WithToken(false);
  return token_required ? with : without;
}

const std::string& PageSecurityPolicy() {
  // What default-src denies is opened piece by piece: data: images for the icon in the page's
  // head, and 'self' for the script's fetch calls. With form-action 'none' the browser submits no
  // form itself, so each form works only through its submit handler.
  static const std::string policy =
      "default-src 'none'; script-src '" + std::string(page::kScriptHash) + "'; style-src '" +
      std::string(page::kStyleHash) +
      "'; img-src data:; connect-src 'self'; form-action 'none'; frame-ancestors 'none'; "
      "base-uri 'none'";
  return policy;
}

std::string_view PageIcon() { return page::kIconSvg; }

std::string OnAirJson(const ServiceStatus& status, Charset charset,
                      std::chrono::system_clock::time_point now, std::string_view send_progress) {
  std::string json = "{\"presence\":" + http::JsonString(PresenceText(status.presence));
  json += ",\"present\":" + Bool(status.presence == Presence::kPresent);
  json += ",\"pending\":" + Bool(status.pending) + ",\"uploading\":" + Bool(status.uploading);
  json += Field("last_result", status.last_result);
  const TextSource& source = status.rt_source;
  // Whole seconds, cut toward zero: 59.9 s reads 59. If the system clock was set back after the
  // text came, the age is negative and is written as 0 below.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - source.at).count();
  json += ",\"rt_source\":{\"input\":" + http::JsonString(InputName(source.input));
  json += Field("from", source.from) + Field("at", UtcText(source.at));
  json += ",\"age_s\":" + std::to_string(age < 0 ? 0 : age) + "}";
  json += Field("send_progress", send_progress);
  // A preview that fails to build replaces only this nested object, so presence, pending and the
  // last result still reach the page.
  json += ",\"on_air\":" + PreviewJson(status, charset);
  // The line end after the closing brace is whitespace to a JSON parser, so the script can parse
  // the answer as it is.
  return json + "}\r\n";
}

}  // namespace k58::serve
