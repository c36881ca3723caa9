// k58ctl: the command line of confK58. It reads settings files exactly as the window's Open
// command does and shows what the encoder would receive.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <string>

#include "callsign/callsign.h"
#include "link/pages.h"
#include "rds/dps.h"
#include "rds/error.h"
#include "rds/image.h"
#include "store/settings_file.h"

namespace {

constexpr int kExitBadInput = 2;

std::string HexLine(std::span<const std::uint8_t> bytes) {
  std::string line;
  char hex[4];
  for (std::uint8_t byte : bytes) {
    std::snprintf(hex, sizeof hex, line.empty() ? "%02X" : " %02X", byte);
    line += hex;
  }
  return line;
}

// The settings of a file read on top of the defaults, as the window's Open command reads it.
k58::StationSettings SettingsFromFile(const std::string& path, int parse) {
  k58::StationSettings settings;
  std::string call_letters;
  k58::LoadSettingsFile(path, settings, call_letters);
  settings.Parse = parse;
  return settings;
}

void PrintPages(const std::string& path, int parse) {
  k58::PsFrameList frames;
  const k58::EncoderImage image = k58::BuildImage(SettingsFromFile(path, parse), frames);
  std::string out;
  for (const k58::Page& page : k58::UploadPages(image)) {
    out += HexLine(k58::PageBytes(page));
    out += '\n';
  }
  std::cout << out;
}

void PrintFrames(const std::string& text, int parse) {
  k58::PsFrameList frames;
  k58::ParseDps(text, parse, frames);
  for (const std::string& frame : frames) std::cout << '[' << frame << "]\n";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"k58ctl: command line of confK58, the Model K58 RDS/RBDS encoder tool", "k58ctl"};
  app.set_version_flag("--version", std::string("k58ctl ") + K58_VERSION);
  app.require_subcommand(1);

  std::string path;
  std::string text;
  int parse = 0;

  auto* pages = app.add_subcommand("pages", "Print every page of the upload of a settings file");
  pages->add_option("FILE", path, "Settings file")->required();
  pages->add_option("--parse", parse, "DPS parse mode 0 to 9")->check(CLI::Range(0, 9));
  pages->callback([&] { PrintPages(path, parse); });

  auto* frames = app.add_subcommand("frames", "Print the DPS frames of a text");
  frames->add_option("TEXT", text, "Dynamic PS text")->required();
  frames->add_option("--parse", parse, "DPS parse mode 0 to 9")->check(CLI::Range(0, 9));
  frames->callback([&] { PrintFrames(text, parse); });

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
  } catch (const k58::Error& e) {
    std::cerr << "k58ctl: " << e.what() << '\n';
    return kExitBadInput;
  }
  return 0;
}
