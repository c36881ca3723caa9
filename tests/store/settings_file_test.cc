#include "store/settings_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "rds/error.h"

namespace k58 {
namespace {

TEST(ReadStoredInteger, IntegerRule) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"5", 5},
      {"  5", 5},
      {"+5", 5},
      {"-1", -1},
      {"007", 7},
      {"$1F", 31},
      {"x1f", 31},
      {"X1F", 31},
      {"0x10", 16},
      {"0X10", 16},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", 0},
      {"$100000000", 0},
      {"", 0},
      {" ", 0},
      {"5 ", 0},
      {"5x", 0},
      {"abc", 0},
      {"$", 0},
      {"0x", 0},
      {"--1", 0},
      {"\t5", 0},
      {"1.5", 0},
      {"$G", 0},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(ReadStoredInteger(text), value) << "[" << text << "]";
  }
}

TEST(SettingsFile, LineEndsAndLookupRules) {
  using namespace std::string_literals;  // "..."s keeps zero bytes inside the literal
  const std::pair<std::string, std::string> cases[] = {
      {"PTY=3\r\nTA=1\r\n"s, "3"},
      {"TA=1\nPTY=3\n"s, "3"},
      {"TA=1\rPTY=3"s, "3"},
      {"TA=1\n\rPTY=3\r"s, "3"},
      {"PTY=3\0PTY=4"s, "3"},
      {"TA=1\0PTY=3"s, ""},
      {"pty=3"s, "3"},
      {"PTY=1\r\nPTY=2\r\n"s, "1"},
      {"PTY = 3"s, ""},
      {"PTY"s, ""},
      {"PTY=a=b "s, "a=b "},
      {"XPTY=1\r\nPTY=2"s, "2"},
      {"=1\r\n\r\nPTY=\r\nPTY=9"s, ""},
  };
  for (const auto& [content, value] : cases) {
    EXPECT_EQ(SettingsFile::Parse(content).Value("PTY"), value) << "[" << content << "]";
  }
}

TEST(SettingsFile, ZeroByteEndsTheContent) {
  const std::string content("TA=1\r\n\0PTY=3\r\n", 14);
  EXPECT_EQ(SettingsFile::Parse(content).Value("TA"), "1");
  EXPECT_EQ(SettingsFile::Parse(content).Value("PTY"), "");
}

StationSettings Applied(const std::string& content, StationSettings settings = {}) {
  std::string call_letters = "KEEP";
  ApplySettingsFile(SettingsFile::Parse(content), settings, call_letters);
  return settings;
}

TEST(ApplySettingsFile, SetsEveryValueAndTheCallLetters) {
  StationSettings settings;
  settings.Parse = 4;
  settings.RbdsMode = true;
  std::string call_letters;
  ApplySettingsFile(SettingsFile::Parse("PI=21DB\r\nPTY=12\r\nMS=1\r\nTA=1\r\nDPSS=8\r\nTP=1\r\n"
                                        "DI=1\r\nDPS= A=B \r\nTEXT=x\r\nAF1=1\r\nAF7=204\r\n"),
                    settings, call_letters);
  EXPECT_EQ(call_letters, "KGTV");
  EXPECT_EQ(settings.PI, "21DB");
  EXPECT_EQ(settings.PTY, 12);
  EXPECT_EQ(settings.MS, 1);
  EXPECT_EQ(settings.TA, 1);
  EXPECT_EQ(settings.DPSS, 8);
  EXPECT_EQ(settings.TP, 1);
  EXPECT_EQ(settings.DI, 1);
  EXPECT_EQ(settings.DPS, " A=B ");
  EXPECT_EQ(settings.TEXT, "x");
  EXPECT_EQ(settings.AF, (std::array<int, 7>{1, 0, 0, 0, 0, 0, 204}));
  EXPECT_EQ(settings.Parse, 4);  // not stored in files
  EXPECT_TRUE(settings.RbdsMode);
}

TEST(ApplySettingsFile, IndexOutsideItsListLeavesNoSelection) {
  const StationSettings s = Applied("PI=1\nTA=7\nPTY=32\nDPSS=-1\nAF2=205\nMS=$1");
  EXPECT_EQ(s.TA, kNoSelection);
  EXPECT_EQ(s.PTY, kNoSelection);
  EXPECT_EQ(s.DPSS, kNoSelection);
  EXPECT_EQ(s.AF[1], kNoSelection);
  EXPECT_EQ(s.MS, 1);
  EXPECT_EQ(s.AF[0], 0);  // a missing line reads as 0, "NO AF"
}

TEST(ApplySettingsFile, BadPiStopsAfterSettingPi) {
  StationSettings before;
  before.PTY = 9;
  before.DPS = "KEEP ME";
  const std::pair<const char*, const char*> cases[] = {
      {"PTY=1\r\nDPS=NEW\r\n", "'$' is not a valid integer value"},
      {"", "'$' is not a valid integer value"},
      {"PI=12G\r\nPTY=1\r\n", "'$12G' is not a valid integer value"},
  };
  for (const auto& [content, message] : cases) {
    StationSettings s = before;
    std::string call_letters = "WXYZ";
    try {
      ApplySettingsFile(SettingsFile::Parse(content), s, call_letters);
      ADD_FAILURE() << "no error for [" << content << "]";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), message);
    }
    StationSettings expected = before;
    expected.PI = SettingsFile::Parse(content).Value("PI");
    EXPECT_EQ(s, expected);
    EXPECT_EQ(call_letters, "WXYZ");
  }
}

TEST(ApplySettingsFile, LongTextsAreCutToSixtyFour) {
  const StationSettings s =
      Applied("PI=12345\nDPS=" + std::string(70, 'D') + "\nTEXT=" + std::string(65, 'T'));
  EXPECT_EQ(s.DPS, std::string(64, 'D'));
  EXPECT_EQ(s.TEXT, std::string(64, 'T'));
  EXPECT_EQ(s.PI, "12345");  // kept whole
}

TEST(FormatSettingsFile, DefaultsAreFourteenLinesOfNinetySevenBytes) {
  const std::string bytes = FormatSettingsFile(StationSettings{});
  EXPECT_EQ(bytes,
            "PI=FFFF\r\nPTY=0\r\nMS=0\r\nTA=0\r\nDPSS=0\r\nTP=0\r\nDI=0\r\nAF1=0\r\nAF2=0\r\n"
            "AF3=0\r\nAF4=0\r\nAF5=0\r\nAF6=0\r\nAF7=0\r\n");
  EXPECT_EQ(bytes.size(), 97u);
}

TEST(FormatSettingsFile, RoundTripKeepsTextsAndNoSelection) {
  StationSettings s;
  s.PI = "21db";
  s.TA = kNoSelection;
  s.DPS = "  spaced = out  ";
  s.TEXT = "\xE9t\xE9";
  s.AF[3] = 204;
  const std::string bytes = FormatSettingsFile(s);
  EXPECT_NE(bytes.find("TA=-1\r\n"), std::string::npos);
  StationSettings reread;
  std::string call_letters;
  ApplySettingsFile(SettingsFile::Parse(bytes), reread, call_letters);
  EXPECT_EQ(reread, s);
  EXPECT_EQ(FormatSettingsFile(reread), bytes);
}

TEST(FormatSettingsFile, EmptyTextsWriteNoLine) {
  StationSettings s;
  s.PI.clear();
  const std::string bytes = FormatSettingsFile(s);
  EXPECT_EQ(bytes.find("PI="), std::string::npos);
  EXPECT_EQ(bytes.find("DPS="), std::string::npos);
  EXPECT_EQ(bytes.find("TEXT="), std::string::npos);
}

TEST(ReadSettingsFileContent, MissingFileNamesFullPathAndReason) {
  try {
    (void)ReadSettingsFileContent("no/such/file.trq");
    ADD_FAILURE() << "read a missing file";
  } catch (const Error& e) {
    const std::string expected = "Cannot open file \"" +
                                 std::filesystem::absolute("no/such/file.trq").string() +
                                 "\". No such file or directory";
    EXPECT_EQ(e.what(), expected);
  }
}

TEST(ReadSettingsFileContent, ReadsAFileUpToTheLimitWhole) {
  const auto path = std::filesystem::temp_directory_path() / "k58_reader_limit.trq";
  const std::string content = "PI=1\r\n" + std::string(kMaxSettingsFileSize - 10, '\n') + "TA=1";
  ASSERT_EQ(content.size(), kMaxSettingsFileSize);
  std::ofstream(path, std::ios::binary) << content;
  const std::string read = ReadSettingsFileContent(path);
  std::filesystem::remove(path);
  EXPECT_EQ(read.size(), content.size());
  EXPECT_EQ(SettingsFile::Parse(read).Value("TA"), "1");  // the last of a million lines
}

TEST(LoadSettingsFile, ReadsBytesAsWritten) {
  const auto path = std::filesystem::temp_directory_path() / "k58_settings_test.trq";
  StationSettings s;
  s.PI = "ABCD";
  s.TEXT = std::string("a\xFFz");
  {
    std::ofstream out(path, std::ios::binary);
    out << FormatSettingsFile(s);
  }
  StationSettings reread;
  std::string call_letters;
  LoadSettingsFile(path, reread, call_letters);
  std::filesystem::remove(path);
  EXPECT_EQ(reread, s);
  EXPECT_EQ(call_letters, "####");
}

}  // namespace
}  // namespace k58
