// The command line end to end: the program is run as a user or a script would run it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "link/pages.h"
#include "link/serial_port_driver.h"
#include "support/hex.h"
#include "support/pty_encoder.h"
#include "support/run.h"

namespace k58 {
namespace {

using testing::Run;
using namespace std::chrono_literals;
using testing::RunResult;

std::string Example() { return std::string(K58_EXAMPLES_DIR) + "/station.trq"; }

RunResult Ctl(const std::vector<std::string>& args, std::chrono::milliseconds time_limit = 60s) {
  return Run(K58CTL_PATH, args, time_limit);
}

class TempFile {
 public:
  explicit TempFile(const std::string& content)
      : path_(std::filesystem::temp_directory_path() /
              ("k58ctl_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) +
               ".trq")) {
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

TEST(K58ctlPages, PrintsEveryPageOfTheExampleStation) {
  const RunResult r = Ctl({"pages", std::string(K58_EXAMPLES_DIR) + "/station.trq"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string expected_start =
      "00 00 01 0A FF FF FF FF FF FF FF FF FF FF FF FF FF FF EA\n"
      "00 10 12 34 1A 89 28 3E E4 86 53 09 B1 B2 7B 12 34 1A 2F\n";
  EXPECT_EQ(r.out.substr(0, expected_start.size()), expected_start);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 18);
  EXPECT_TRUE(r.out.ends_with("01 10 CD 1D 22 73 FF FF FF FF FF FF FF FF FF FF FF FF 1B\n"));
}

TEST(K58ctlPages, ParseModeChangesTheFrameCount) {
  TempFile file("PI=1\r\nDPS=HELLO\r\n");
  const RunResult r = Ctl({"pages", file.path(), "--parse", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 11), "00 00 03 0A");  // three scrolling frames
}

TEST(K58ctlPages, BadInputGoesToStderrWithExitTwo) {
  TempFile no_pi("PTY=1\r\n");
  TempFile ta_out_of_range("PI=1\r\nTA=7\r\n");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"pages", no_pi.path()}, no_pi.path() + ": no PI; the PI code is 4 hexadecimal digits"},
      {{"pages", ta_out_of_range.path()}, "No item is selected in the TA list"},
      {{"pages", "/nonexistent/x.trq"}, "Cannot open file \"/nonexistent/x.trq\". No such file"},
      {{"pages", no_pi.path(), "--parse", "10"}, "--parse"},
      {{"pages"}, "FILE"},
      {{"bogus"}, "subcommand"},
      {{"pi2call", "12G"}, "'$12G' is not a valid integer value"},
  };
  for (const auto& [args, message] : cases) {
    const RunResult r = Ctl(args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

// Files no settings file resembles, each refused at once with the file and the reason named,
// and in little memory. A regression that hangs or reads them whole fails on the time limit.
TEST(K58ctlPages, RefusesHostileFilesQuicklyAndInLittleMemory) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("k58ctl_hostile_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto fifo = dir / "fifo.trq";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto sparse = dir / "sparse.trq";
  std::ofstream(sparse).close();
  std::filesystem::resize_file(sparse, std::uintmax_t{2} << 30);
  const auto line_feeds = dir / "lines.trq";
  std::ofstream(line_feeds, std::ios::binary) << std::string(50 << 20, '\n');
  // Just within the limit: a million short lines, read and used.
  const auto many_lines = dir / "many.trq";
  std::ofstream(many_lines, std::ios::binary)
      << std::string((1 << 20) - 10, '\n') << "PI=1\r\nTA=1";

  const std::pair<std::filesystem::path, std::string> refused[] = {
      {"/dev/zero", "Not a regular file"}, {"/dev/urandom", "Not a regular file"},
      {fifo, "Not a regular file"},        {dir, "Not a regular file"},
      {sparse, "larger than 1 MiB"},       {line_feeds, "larger than 1 MiB"},
  };
  constexpr long kMemoryLimitKb = 100 * 1024;
  for (const auto& [path, reason] : refused) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"pages", path.string()},
          std::vector<std::string>{"send", path.string(), "--simulate"}}) {
      const RunResult r = Ctl(args, 10s);
      ASSERT_FALSE(r.timed_out) << args[0] << " " << path;
      EXPECT_EQ(r.exit_code, 2) << path << ": " << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "k58ctl: Cannot open file \"" + path.string() + "\". " +
                           (reason == "Not a regular file" ? reason
                                                           : "It is larger than 1 MiB, which no "
                                                             "settings file is") +
                           "\n");
      EXPECT_LT(r.peak_rss_kb, kMemoryLimitKb) << path;
    }
  }
  const RunResult many = Ctl({"pages", many_lines.string()}, 10s);
  ASSERT_FALSE(many.timed_out);
  EXPECT_EQ(many.exit_code, 0) << many.err;
  EXPECT_LT(many.peak_rss_kb, kMemoryLimitKb);
  std::filesystem::remove_all(dir);
}

TEST(K58ctl, OptionErrorsAreClearAndLongValuesShortened) {
  TempFile long_pi("PI=" + std::string(100000, 'Z') + "\r\n");
  const RunResult pi = Ctl({"pages", long_pi.path()});
  EXPECT_EQ(pi.exit_code, 2);
  EXPECT_EQ(pi.err, "k58ctl: " + long_pi.path() + ": PI '" + std::string(32, 'Z') +
                        "...' is not a hexadecimal number; the PI code is 4 hexadecimal digits, "
                        "such as PI=21DB\n");

  const RunResult long_set = Ctl({"pages", Example(), "--set", std::string(1000, 'Q')});
  EXPECT_EQ(long_set.exit_code, 2);
  EXPECT_LT(long_set.err.size(), 100u) << long_set.err;

  for (const char* option : {"--port", "--serial"}) {
    const RunResult empty = Ctl({"status", option, ""});
    EXPECT_EQ(empty.exit_code, 2) << option;
    EXPECT_NE(empty.err.find("not an empty text"), std::string::npos) << empty.err;
  }
}

TEST(K58ctlFrames, PrintsBracketedFrames) {
  const RunResult r = Ctl({"frames", "HELLO WORLD THIS IS A TEST"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "[ HELLO  ]\n[ WORLD  ]\n[THIS IS ]\n[ A TEST ]\n");
  EXPECT_EQ(Ctl({"frames", "--parse", "8", "XY"}).out, "[       X]\n[Y       ]\n");
}

TEST(K58ctlPreview, EightBitCharactersThroughTheReceiverTable) {
  // É (0xC9) in DPS and é (0xE9) in TEXT, typed as Latin-1: radios show Ù and Ŋ.
  TempFile file("PI=1234\r\nPTY=10\r\nDPS=CAF\xC9 OK\r\nTEXT=Caf\xE9\r\nAF1=12\r\n");
  const RunResult r = Ctl({"preview", file.path(), "--parse", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "PI 1234\n"
            "PTY 10 POP MUSIC\n"
            "TP OFF\n"
            "TA OFF\n"
            "MS SPEECH\n"
            "DI MONO\n"
            "AF 88.7 MHz\n"
            "PS 1/7 [       C]\n"
            "PS 2/7 [      CA]\n"
            "PS 3/7 [     CAF]\n"
            "PS 4/7 [    CAF\xC3\x99]\n"
            "PS 5/7 [   CAF\xC3\x99 ]\n"
            "PS 6/7 [  CAF\xC3\x99 O]\n"
            "PS 7/7 [ CAF\xC3\x99 OK]\n"
            "RT [Caf\xC5\x8A" +
                std::string(60, ' ') +
                "]\n"
                "RT A/B 0\n"
                "differs: DPS 4 '\xC3\x89' shows as '\xC3\x99'\n"
                "differs: TEXT 4 '\xC3\xA9' shows as '\xC5\x8A'\n");
}

TEST(K58ctlPreview, NoPsFramesAndTheRbdsView) {
  TempFile file("PI=21DB\r\nPTY=5\r\nTEXT=News\r\n");
  const RunResult r = Ctl({"preview", file.path(), "--rbds"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("PI 21DB KGTV\nPTY 5 ROCK\n")) << r.out;
  EXPECT_EQ(r.out.find("PS "), std::string::npos) << r.out;
  // TA, MS, DI and the AFs travel in PS groups only.
  EXPECT_NE(r.out.find("TP OFF\nTA not sent\nMS not sent\nDI not sent\nAF not sent\nRT [News "),
            std::string::npos)
      << r.out;
}

TEST(K58ctlPreview, ChoosingTheRadiosSetTheTypedCharacterIsWhatTheRadioShows) {
  TempFile file("PI=1234\r\n");
  const RunResult rds = Ctl({"preview", file.path(), "--charset", "rds", "--set",
                             "TEXT=Caf\xC3\xA9 $5", "--set", "DPS=CAF\xC3\x89"});
  ASSERT_EQ(rds.exit_code, 0) << rds.err;
  EXPECT_NE(rds.out.find("PS 1/1 [  CAF\xC3\x89  ]\n"), std::string::npos) << rds.out;
  EXPECT_NE(rds.out.find("RT [Caf\xC3\xA9 $5 "), std::string::npos) << rds.out;
  EXPECT_EQ(rds.out.find("differs"), std::string::npos) << rds.out;
  // The same typed text under the default set goes out as Latin-1 and shows otherwise.
  const RunResult latin1 = Ctl({"preview", file.path(), "--set", "TEXT=Caf\xC3\xA9"});
  EXPECT_NE(latin1.out.find("RT [Caf\xC5\x8A "), std::string::npos) << latin1.out;
}

TEST(K58ctlCharset, CommandLineTextsBecomeTheBytesOfTheChosenSet) {
  // é is 0x82 in the receiver table: the pages match those of the raw byte given as it is.
  TempFile file("PI=1234\r\n");
  const RunResult typed = Ctl({"pages", file.path(), "--charset", "rds", "--set", "TEXT=\xC3\xA9"});
  const RunResult raw = Ctl({"pages", file.path(), "--set", "TEXT=\x82"});
  ASSERT_EQ(typed.exit_code, 0) << typed.err;
  EXPECT_EQ(typed.out, raw.out);
  EXPECT_NE(typed.out, Ctl({"pages", file.path(), "--set", "TEXT=\xC3\xA9"}).out);
  EXPECT_EQ(Ctl({"frames", "--charset", "cp1251", "\xD0\x9C\xD0\x98\xD0\xA0"}).out,
            "[  \xD0\x9C\xD0\x98\xD0\xA0   ]\n");  // МИР, one byte a letter
  EXPECT_EQ(Ctl({"frames", "--charset", "rds", "CAF\xC3\x89"}).out, "[  CAF\xC3\x89  ]\n");
}

TEST(K58ctlCharset, BadNamesAndCharactersOutsideTheSetExitTwo) {
  TempFile file("PI=1234\r\n");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"preview", file.path(), "--charset", "utf8"},
       "--charset: utf8 not in {latin1,cp1252,cp1251,rds}"},
      {{"preview", file.path(), "--set", "TEXT=50 \xE2\x82\xAC"},
       "The character '\xE2\x82\xAC' has no code in the latin1 character set"},
      {{"frames", "--charset", "rds", "^_^"},
       "The character '^' has no code in the rds character set"},
      {{"preview", file.path(), "--set", "PI=XYZ"},
       "--set PI=XYZ: PI 'XYZ' is not a hexadecimal number"},
      {{"preview", file.path(), "--set", "pi=XYZ"},  // named as a file's lines are, in any case
       "--set pi=XYZ: PI 'XYZ' is not a hexadecimal number"},
  };
  for (const auto& [args, message] : cases) {
    const RunResult r = Ctl(args);
    EXPECT_EQ(r.exit_code, 2) << args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

TEST(K58ctlCallLetters, BothDirections) {
  EXPECT_EQ(Ctl({"call2pi", "kgtv"}).out, "21DB\n");
  EXPECT_EQ(Ctl({"call2pi", "KEX"}).out, "0000\n");
  EXPECT_EQ(Ctl({"pi2call", "21DB"}).out, "KGTV\n");
  EXPECT_EQ(Ctl({"pi2call", "FFFF"}).out, "####\n");
}

TEST(K58ctl, HelpAndVersionExitZero) {
  const RunResult help = Ctl({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("pages"), std::string::npos);
  const RunResult version = Ctl({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_NE(version.out.find("k58ctl"), std::string::npos);
}

}  // namespace
}  // namespace k58

namespace k58 {
namespace {

TEST(K58ctlSend, SimulatedUploadPassesAndShowsTheResult) {
  const RunResult r = Ctl({"send", Example(), "--simulate", "--show"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Verification PASSED ,completed in ")) << r.out;
  EXPECT_NE(r.out.find("PI 1234  PTY 5  TP 1  TA 0  MUSIC  DI 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[ABCDEFGH]"), std::string::npos);
  EXPECT_NE(r.out.find("0 bad blocks"), std::string::npos);
}

// With no PS frame the encoder sends no 0A group: no TA, music/speech, DI or AF is on air, and
// the decoded view says so instead of showing defaults.
TEST(K58ctlSend, ShowSaysWhatIsNotSentWithoutPsFrames) {
  TempFile no_frames("PI=21DB\r\nTA=1\r\nDI=1\r\nAF1=5\r\nTEXT=Hello\r\n");
  const RunResult r = Ctl({"send", no_frames.path(), "--simulate", "--show"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("PI 21DB  PTY 0  TP 0  TA, MS and DI not sent\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("AF not sent\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PS 0 frames"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("RT [Hello "), std::string::npos) << r.out;
}

// What radios show, in UTF-8 as a preview prints it: not the raw byte of the station's set.
TEST(K58ctlSend, ShowPrintsTheTextsAsRadiosShowThem) {
  const RunResult r = Ctl(
      {"send", Example(), "--simulate", "--show", "--set", "TEXT=Caf\xC3\xA9 \xC3\xA9t\xC3\xA9"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // é is 0xE9 in Latin-1, which radios show as Ŋ.
  EXPECT_NE(r.out.find("RT [Caf\xC5\x8A \xC5\x8At\xC5\x8A "), std::string::npos) << r.out;
}

TEST(K58ctlSend, SetReplacesAStoredValueBeforeTheImageIsBuilt) {
  const RunResult r = Ctl(
      {"send", Example(), "--simulate", "--show", "--set", "TEXT=Now: New Song", "--set", "af2=1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("RT [Now: New Song   "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("AF 87.6 87.6 107.9\n"), std::string::npos) << r.out;
  // The names of the live commands, as playout systems call them.
  const RunResult named =
      Ctl({"send", Example(), "--simulate", "--show", "--set", "rt=Live name", "--set", "PS=NEWS"});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  EXPECT_NE(named.out.find("RT [Live name   "), std::string::npos) << named.out;
  EXPECT_NE(named.out.find("[  NEWS  ]"), std::string::npos) << named.out;
}

TEST(K58ctlSend, ShowWithoutTheSimulatedEncoderIsRefused) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"send", Example(), "--show"},
        std::vector<std::string>{"serve", Example(), "--show", "--port", "/dev/null"}}) {
    const RunResult r = Ctl(args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_NE(r.err.find("--show requires --simulate"), std::string::npos) << r.err;
  }
}

TEST(K58ctlSend, ExitCodes) {
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"send", Example(), "--port", "/nonexistent/ttyUSB7"}, 1},
      {{"send", Example(), "--simulate", "--serial", "X"}, 2},  // options that exclude each other
      {{"send", Example(), "--simulate", "--set", "PTY=99"}, 2},
      {{"send", Example(), "--simulate", "--set", "COLOUR=red"}, 2},
      {{"send", Example(), "--simulate", "--set", "PI"}, 2},
      {{"send", "/nonexistent.trq", "--simulate"}, 2},
      {{"status", "--simulate"}, 0},
      {{"status", "--port", "/nonexistent/ttyUSB7"}, 1},
  };
  for (const auto& [args, code] : cases) {
    const RunResult r = Ctl(args);
    EXPECT_EQ(r.exit_code, code) << args[1] << " " << args.back() << ": " << r.err;
    if (code == 2) {
      EXPECT_EQ(r.out, "");
    }
  }
  const RunResult absent = Ctl({"send", Example(), "--port", "/nonexistent/ttyUSB7"});
  EXPECT_EQ(absent.err, "K58 absent: no such port\nNo such port: /nonexistent/ttyUSB7\n");
  EXPECT_EQ(Ctl({"status", "--simulate"}).out, "K58 present\n");
}

}  // namespace
}  // namespace k58

namespace k58 {
namespace {

using testing::Hex;
using testing::HexText;
using testing::PtyEncoder;

std::uint32_t ElapsedMs(const std::string& result_line) {
  return static_cast<std::uint32_t>(std::stoul(result_line.substr(result_line.find(" in ") + 4)));
}

// The encoder's end of the serial line goes away after the greeting and three pages: closed by
// the encoder, or with the process that held it killed. The upload ends FAILED at the next page,
// without waiting out the read time-out, and without a page more on the wire.
TEST(K58ctlSerialPort, HangUpMidUploadFailsAtOnce) {
  const std::vector<std::uint8_t> pages = Hex(Ctl({"pages", Example()}).out);
  ASSERT_EQ(pages.size(), 18u * kPageSize);
  std::vector<std::uint8_t> expected_wire{kGreeting};
  expected_wire.insert(expected_wire.end(), pages.begin(), pages.begin() + 3 * kPageSize);
  for (const bool killed : {false, true}) {
    PtyEncoder encoder({.hang_up_after_replies = 4, .hang_up_by_killed_process = killed});
    const RunResult r = Ctl({"send", Example(), "--port", encoder.path()});
    EXPECT_EQ(r.exit_code, 1) << "killed " << killed << ": " << r.err;
    ASSERT_TRUE(r.out.starts_with("Verification FAILED ,completed in ")) << r.out << r.err;
    EXPECT_LT(ElapsedMs(r.out), 1000u) << r.out;
    if (!killed) {
      EXPECT_EQ(HexText(encoder.wire()), HexText(expected_wire));
    }
  }
}

TEST(K58ctlSerialPort, APortThatIsNotThereIsNamed) {
  for (const char* command : {"send", "status"}) {
    std::vector<std::string> args{command, "--port", "/dev/ttyK58-none"};
    if (args[0] == "send") args.insert(args.begin() + 1, Example());
    const RunResult r = Ctl(args);
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_EQ(r.out + r.err, "K58 absent: no such port\nNo such port: /dev/ttyK58-none\n")
        << command;
  }
}

TEST(K58ctlSerialPort, PortHeldByAnotherProgramIsInUse) {
  PtyEncoder encoder;
  SerialPortDriver holder(encoder.path());
  DeviceHandle handle = 0;
  ASSERT_EQ(holder.OpenEx("12345678", kOpenBySerialNumber, &handle), driver_status::kOk);
  for (const char* command : {"send", "status"}) {
    std::vector<std::string> args{command, "--port", encoder.path()};
    if (args[0] == "send") args.insert(args.begin() + 1, Example());
    const RunResult r = Ctl(args);
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_EQ(r.out + r.err, "K58 is in use by another program\n") << command;
  }
  EXPECT_TRUE(encoder.wire().empty());  // the refused program sent nothing
  holder.Close(handle);
  EXPECT_EQ(Ctl({"status", "--port", encoder.path()}).out, "K58 present\n");
}

}  // namespace
}  // namespace k58
