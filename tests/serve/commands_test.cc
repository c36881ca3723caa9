// The service's commands: names, aliases, values read as the settings-file reader reads them,
// and the cutting of a byte stream into lines.
#include "serve/commands.h"

#include <gtest/gtest.h>

#include "rds/dps.h"
#include "rds/error.h"
#include "rds/image.h"

namespace k58::serve {
namespace {

TEST(ParseCommand, NamesWithoutRegardToCaseAndTheAliases) {
  const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
      {"rt=Now playing", {"TEXT", "Now playing"}},
      {"Ps=NEWS", {"DPS", "NEWS"}},
      {"text= a=b ", {"TEXT", " a=b "}},  // the value is the rest of the line, unchanged
      {"af7=12", {"AF7", "12"}},
      {"parse=3", {"PARSE", "3"}},
      {"PI=", {"PI", ""}},
  };
  for (const auto& [line, expected] : cases) {
    const Command command = ParseCommand(line);
    EXPECT_EQ(command.kind, Command::Kind::kSet) << line;
    EXPECT_EQ(std::make_pair(command.name, command.value), expected) << line;
  }
  EXPECT_EQ(ParseCommand("status").kind, Command::Kind::kStatus);
  EXPECT_EQ(ParseCommand("Show").kind, Command::Kind::kShow);
  for (const char* bad : {"PTY =5", "RADIOTEXT=x", "AF8=1", "STATUS=1", "", "SHOW ALL"}) {
    EXPECT_THROW((void)ParseCommand(bad), Error) << bad;
  }
}

TEST(LiveSettings, ValuesAreReadAsTheFileReaderReadsThem) {
  LiveSettings live{StationSettings{}};
  live.Set("PTY", "$0A");  // hexadecimal index
  live.Set("MS", "1");
  live.Set("TEXT", std::string(80, 'x'));
  live.Set("AF1", "0x10");
  live.Set("PI", "c0de");
  EXPECT_EQ(live.in_force().PTY, 10);
  EXPECT_EQ(live.in_force().MS, 1);
  EXPECT_EQ(live.in_force().TEXT, std::string(64, 'x'));
  EXPECT_EQ(live.in_force().AF[0], 16);
  EXPECT_EQ(live.in_force().PI, "c0de");
}

// What the file reader would reinterpret (PI 12345 read as 2345, "abc" as 0, an index outside
// its list as no selection) is refused, as is a control byte in a text.
TEST(LiveSettings, ARefusedValueChangesNothing) {
  LiveSettings live{StationSettings{}};
  live.Set("TEXT", "Kept");
  const StationSettings before = live.in_force();
  const std::pair<std::string, std::string> cases[] = {
      {"PI", "KGTV"},       {"PI", "12345"},
      {"PI", "123"},        {"PI", " 123"},
      {"PI", ""},           {"PTY", "abc"},
      {"PTY", "32"},        {"PTY", "-1"},
      {"PTY", " 5"},        {"PTY", "5 "},
      {"PTY", "$"},         {"AF1", "999999"},
      {"AF7", "205"},       {"TA", "2"},
      {"TA", "ON"},         {"MS", "+1"},
      {"DI", "1.0"},        {"DPSS", "9"},
      {"PARSE", "x"},       {"DPS", "a\rb"},
      {"TEXT", "\x1B[2J"},  {"TEXT", std::string("a\0b", 3)},
      {"DPS", "tab\there"},
  };
  for (const auto& [name, value] : cases) {
    EXPECT_THROW(live.Set(name, value), Error) << name << "=" << value;
    EXPECT_EQ(live.in_force(), before) << name << "=" << value;
  }
}

TEST(LiveSettings, ARefusalQuotesTheValuePastAZeroByte) {
  LiveSettings live{StationSettings{}};
  const auto reason = [&live](std::string_view name, std::string_view value) {
    try {
      live.Set(name, value);
    } catch (const Error& error) {
      return std::string(error.what());
    }
    return std::string("<taken>");
  };
  EXPECT_EQ(reason("PI", std::string_view("12\0"
                                          "4",
                                          4)),
            "PI must be 4 hexadecimal digits, not '12?4'");
  EXPECT_EQ(reason("AF2", "300"), "AF2 must be a number from 0 to 204, not '300'");
  EXPECT_EQ(reason("TEXT", "a\x1B"), "The value of TEXT cannot hold a control byte (0x1B)");
  try {
    (void)ParseCommand(std::string_view("HELLO\0WORLD", 11));
    ADD_FAILURE() << "taken";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "Unknown command 'HELLO?WORLD'");
  }
}

// Every text value is fitted to the station: UTF-8 read as characters and spelt in the set's
// letters where it must be, other bytes taken as the station's own.
TEST(LiveSettings, EveryTextValueIsFittedToTheStation) {
  LiveSettings live{StationSettings{}, TextRules{Charset::kLatin1, true}};
  const TextNotes notes = live.Set("TEXT", "Земфира - Хочешь 🎵");
  EXPECT_EQ(live.in_force().TEXT, "Zemfira - Khochesh ");
  EXPECT_EQ(notes.Lines(Charset::kLatin1),
            (std::vector<std::string>{"transliterated for Latin-1: З→Z е→e м→m ф→f и→i р→r а→a "
                                      "Х→Kh о→o ч→ch ш→sh ь→(none)",
                                      "not in Latin-1: 🎵"}));
  EXPECT_TRUE(live.Set("DPS", "Caf\xC3\xA9").empty());
  EXPECT_EQ(live.in_force().DPS, "Caf\xE9");
  live.Set("DPS", "Caf\xE9");  // not UTF-8: the station's byte as it is
  EXPECT_EQ(live.in_force().DPS, "Caf\xE9");
  live.Set("PI", "1234");
  EXPECT_EQ(live.in_force().PI, "1234");

  LiveSettings plain{StationSettings{}, TextRules{Charset::kLatin1, false}};
  EXPECT_EQ(plain.Set("TEXT", "Łódź").OneLine(Charset::kLatin1), "not in Latin-1: Ł ź");
  EXPECT_EQ(plain.in_force().TEXT,
            "\xF3"
            "d");
}

// DEL and the C1 controls are refused as the C0 controls are, whether they come as characters
// or as the station's bytes; a byte that is a letter in the station's set is no control.
TEST(LiveSettings, ControlCharactersOfEveryKindAreRefused) {
  LiveSettings latin{StationSettings{}, TextRules{Charset::kLatin1, true}};
  for (const char* value : {"a\x7F", "a\xC2\x85", "a\xC2\x9B[2J", "a\x85", "a\x9B"}) {
    EXPECT_THROW(latin.Set("TEXT", value), Error) << value;
    EXPECT_THROW(latin.Set("DPS", value), Error) << value;
  }
  EXPECT_EQ(latin.in_force(), StationSettings{});
  try {
    latin.Set("TEXT", "a\xC2\x85");
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "The value of TEXT cannot hold a control character (U+0085)");
  }
  LiveSettings western{StationSettings{}, TextRules{Charset::kCp1252, true}};
  western.Set("TEXT", "a\x85");  // the ellipsis in Windows-1252
  EXPECT_EQ(western.in_force().TEXT, "a\x85");
  EXPECT_THROW(western.Set("TEXT", "a\x81"), Error);  // a byte the set leaves free
}

// A playout system that stops (an empty now-playing line, an empty rt=) leaves the station's
// own text on air, not blanks; so does a text of which nothing fits.
TEST(LiveSettings, AnEmptyTextPutsTheFilesBack) {
  StationSettings base;
  base.TEXT = "Radio Example";
  base.DPS = "EXAMPLE";
  LiveSettings live{base, TextRules{Charset::kLatin1, false}};
  live.Set("TEXT", "Song");
  live.Set("DPS", "NEWS");
  live.Set("TEXT", "");
  live.Set("DPS", "");
  EXPECT_EQ(live.in_force().TEXT, "Radio Example");
  EXPECT_EQ(live.in_force().DPS, "EXAMPLE");
  live.Set("TEXT", "🎵");
  EXPECT_EQ(live.in_force().TEXT, "Radio Example");
  live.Set("TEXT", "Song");
  EXPECT_TRUE(live.RestoreText());
  EXPECT_EQ(live.in_force().TEXT, "Radio Example");
  EXPECT_FALSE(live.RestoreText());
}

TEST(ChangedNames, InTheOrderOfTheFileAndParseLast) {
  StationSettings a;
  StationSettings b = a;
  EXPECT_TRUE(ChangedNames(a, b).empty());
  b.TEXT = "x";
  b.PI = "1234";
  b.AF[6] = 3;
  b.Parse = 2;
  EXPECT_EQ(ChangedNames(a, b), (std::vector<std::string_view>{"PI", "TEXT", "AF7", "PARSE"}));
}

// The PS of a UECP element goes on air as one frame of exactly its bytes, whatever the parse
// mode, until a DPS or a parse mode is set again.
TEST(LiveSettings, AStaticPsIsOneFrameUntilADpsOrParseModeIsSet) {
  StationSettings base;
  base.PI = "21DB";
  LiveSettings live{base};
  live.Set("PARSE", "2");
  live.Replace(live.in_force(), "KISS FM ");
  EXPECT_EQ(live.in_force().DPS, "KISS FM ");
  const auto frames_on_air = [&live] { return int{BuildOnAirImage(live.on_air()).FrameCount}; };
  EXPECT_EQ(frames_on_air(), 1);
  EXPECT_EQ(BuildOnAirImage(live.on_air()), LayOutImage(live.in_force(), {"KISS FM "}));
  live.Set("TEXT", "a song");  // other values leave the PS as it is
  EXPECT_EQ(frames_on_air(), 1);
  live.Replace(live.in_force());  // a frame without a PS element too
  EXPECT_EQ(frames_on_air(), 1);
  live.Set("PARSE", "2");
  EXPECT_FALSE(live.on_air().static_ps);
  EXPECT_GT(frames_on_air(), 1) << "scrolled again";
  live.Replace(live.in_force(), "BBC R4  ");
  live.Set("PARSE", "0");
  PsFrameList centred;
  ParseDps("BBC R4  ", 0, centred);
  EXPECT_EQ(BuildOnAirImage(live.on_air()), LayOutImage(live.in_force(), centred));
  live.Replace(live.in_force(), "BBC R4  ");
  live.Set("DPS", "BBC R4  ");
  EXPECT_FALSE(live.on_air().static_ps);
}

TEST(ChangedNames, APsTurningStaticOrDynamicChangesDps) {
  OnAir dynamic;
  dynamic.settings.DPS = "KISS FM ";
  OnAir fixed = dynamic;
  fixed.static_ps = "KISS FM ";
  fixed.settings.TEXT = "x";
  fixed.settings.Parse = 3;
  EXPECT_EQ(ChangedNames(dynamic, fixed), (std::vector<std::string_view>{"DPS", "TEXT", "PARSE"}));
  fixed.settings = dynamic.settings;
  fixed.settings.PI = "1234";
  EXPECT_EQ(ChangedNames(fixed, dynamic), (std::vector<std::string_view>{"PI", "DPS"}));
  EXPECT_TRUE(ChangedNames(fixed, fixed).empty());
}

TEST(IsHttpLine, RequestAndHeaderLinesButNoCommand) {
  for (const char* http :
       {"POST / HTTP/1.1", "GET /set?rt=x HTTP/1.0", "PUT /a%20b HTTP/1.1", "OPTIONS * HTTP/1.1",
        "Host: 127.0.0.1:7058", "Origin: http://example.com", "content-type:text/plain",
        "Sec-Fetch-Site: cross-site", "Content-Length: 9"}) {
    EXPECT_TRUE(IsHttpLine(http)) << http;
  }
  for (const char* command :
       {"RT=Now: the news", "PS=HTTP/1.1", "STATUS", "SHOW", "RT=GET / HTTP/1.1", "TEXT=Host: me",
        "", "get / http/1.1", "=x:y", ":x"}) {
    EXPECT_FALSE(IsHttpLine(command)) << command;
  }
}

std::vector<std::string> Lines(LineReader& reader, std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    std::optional<LineReader::Line> line;
    bytes.remove_prefix(reader.Take(bytes, line));
    if (line) lines.push_back(line->too_long ? "<too long>" : line->text);
  }
  return lines;
}

TEST(LineReader, CrLfOrCrLfEachEndOneLineAcrossChunks) {
  LineReader reader;
  EXPECT_EQ(Lines(reader, "RT=a\r\nPS=b\nPT"), (std::vector<std::string>{"RT=a", "PS=b"}));
  EXPECT_EQ(Lines(reader, "Y=1\r"), std::vector<std::string>{"PTY=1"});
  EXPECT_EQ(Lines(reader, "\n\r\n"), std::vector<std::string>{""});  // the CR's LF, then one
  EXPECT_EQ(Lines(reader, "A\rB\rC\n\nD"), (std::vector<std::string>{"A", "B", "C", ""}));
  EXPECT_TRUE(reader.partial());
  EXPECT_EQ(reader.Finish()->text, "D");
  EXPECT_FALSE(reader.partial());
  EXPECT_FALSE(reader.Finish());
  (void)Lines(reader, "TA=1\r");
  EXPECT_EQ(Lines(reader, "\nTP=1\n"), std::vector<std::string>{"TP=1"});
}

TEST(LineReader, ALineTooLongIsDiscardedUpToItsEnd) {
  LineReader reader;
  const std::string longest(kMaxLineLength, 'x');
  EXPECT_EQ(Lines(reader, longest + "\r\n"), std::vector<std::string>{longest});
  EXPECT_EQ(Lines(reader, longest + "y\n"), std::vector<std::string>{"<too long>"});
  for (int i = 0; i < 100; ++i) (void)Lines(reader, std::string(1000, 'z'));  // 100 KB, held
  EXPECT_EQ(Lines(reader, "z\nSTATUS\n"), (std::vector<std::string>{"<too long>", "STATUS"}));
}

}  // namespace
}  // namespace k58::serve
