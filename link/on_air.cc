#include "link/on_air.h"

#include <cstdio>
#include <optional>

#include "callsign/callsign.h"
#include "link/pages.h"
#include "link/simulated_encoder.h"
#include "rds/pi_text.h"

namespace k58 {
namespace {

// IEC 62106, 3.2.1.5: the decoder-identification bits d1 to d3 beside the stereo bit d0.
constexpr std::array<std::string_view, 3> kDiFlagNames = {"ARTIFICIAL HEAD", "COMPRESSED",
                                                          "DYNAMIC PTY"};

void AppendDifferences(std::string_view field, std::string_view text, Charset charset,
                       std::vector<FieldDifference>& out) {
  for (const RadioDifference& d : RadioDifferences(text.substr(0, kMaxTextLength), charset)) {
    out.push_back({field, d});
  }
}

// A character between quotes, or its code point when it is a control that shows nothing.
std::string Shown(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    return code;
  }
  std::string text = "'";
  AppendUtf8(text, c);
  return text + "'";
}

// TA, music/speech, DI and the AFs travel in the PS groups only: without a frame they are not
// on air at all.
constexpr char kNotSent[] = "not sent";

std::string OnOff(bool on) { return on ? "ON" : "OFF"; }

}  // namespace

std::string DescribeDi(std::uint8_t di) {
  std::string text(kDiItems[di & 1]);
  for (std::size_t bit = 1; bit <= kDiFlagNames.size(); ++bit) {
    if (di & (1u << bit)) text += ", " + std::string(kDiFlagNames[bit - 1]);
  }
  return text;
}

std::string DescribeAfs(const std::optional<std::vector<double>>& af_mhz) {
  if (!af_mhz) return kNotSent;
  if (af_mhz->empty()) return "none";
  std::string text;
  for (double mhz : *af_mhz) {
    char line[16];
    std::snprintf(line, sizeof line, "%.1f ", mhz);
    text += line;
  }
  return text + "MHz";
}

std::vector<std::uint8_t> MemoryAfterUpload(const EncoderImage& image) {
  EncoderProtocol encoder;
  (void)encoder.Receive(kGreeting);
  for (const Page& page : UploadPages(image)) {
    for (std::uint8_t byte : PageBytes(page)) (void)encoder.Receive(byte);
  }
  return {encoder.memory().begin(), encoder.memory().end()};
}

OnAirPreview MakeOnAirPreview(const StationSettings& settings, Charset charset) {
  PsFrameList frames;
  return MakeOnAirPreview(settings, BuildImage(settings, frames), charset);
}

OnAirPreview MakeOnAirPreview(const StationSettings& settings, const EncoderImage& image,
                              Charset charset) {
  OnAirPreview preview;
  preview.view = DecodeEncoderMemory(MemoryAfterUpload(image));
  if (settings.RbdsMode) preview.call_letters = PiToCall(preview.view.pi);
  preview.pty_name = FillPtyList(settings.RbdsMode)[preview.view.pty];
  AppendDifferences("DPS", settings.DPS, charset, preview.differences);
  AppendDifferences("TEXT", settings.TEXT, charset, preview.differences);
  return preview;
}

std::string DescribeDifference(const FieldDifference& d) {
  return std::string(d.field) + " " + std::to_string(d.difference.position) + " " +
         Shown(d.difference.typed) + " shows as " + Shown(d.difference.shown);
}

std::string DescribeOnAir(const OnAirPreview& preview) {
  const ReceiverView& view = preview.view;
  std::string out = "PI " + PiToText(view.pi);
  if (!preview.call_letters.empty()) out += " " + preview.call_letters;
  out += "\nPTY " + std::to_string(view.pty) + " " + preview.pty_name;
  out += "\nTP " + OnOff(view.tp);
  out += "\nTA " + (view.ta ? OnOff(*view.ta) : kNotSent);
  out += "\nMS " + (view.music ? std::string(kMsItems[*view.music ? 1 : 0]) : kNotSent);
  out += "\nDI " + (view.di ? DescribeDi(*view.di) : kNotSent);
  out += "\nAF " + DescribeAfs(view.af_mhz) + "\n";
  const std::string count = std::to_string(view.ps_frames.size());
  for (std::size_t i = 0; i < view.ps_frames.size(); ++i) {
    out +=
        "PS " + std::to_string(i + 1) + "/" + count + " [" + RadioUtf8(view.ps_frames[i]) + "]\n";
  }
  out += "RT [" + RadioUtf8(view.radiotext) + "]\n";
  out += view.text_ab ? "RT A/B 1\n" : "RT A/B 0\n";
  for (const FieldDifference& d : preview.differences) {
    out += "differs: " + DescribeDifference(d) + "\n";
  }
  return out;
}

}  // namespace k58
