// The UECP codec: CRC, stuffing, the frame reader's refusals and resynchronisation, the elements
// that change the settings, requests, and the mixing of frames with text lines.
#include "serve/uecp.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace k58::serve::uecp {
namespace {

using k58::testing::Bytes;

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// Everything a reader makes of the bytes, in order: "frame <hex of message>" or "refused N",
// the end of the input included.
std::vector<std::string> ReadAll(std::string_view bytes, std::size_t chunk = 4096) {
  FrameReader reader;
  std::vector<std::string> out;
  const auto note = [&out](const FrameResult& r) {
    out.push_back(r.refusal == Refusal::kNone
                      ? "frame " + Hex(r.message)
                      : "refused " + std::to_string(static_cast<int>(r.refusal)));
  };
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    std::string_view part = bytes.substr(at, chunk);
    while (!part.empty()) {
      std::optional<FrameResult> result;
      const std::size_t taken = reader.Take(part, result);
      if (result) note(*result);    // a frame refused where its end should be takes nothing
      if (taken == 0 && !result) {  // outside a frame: what a mixed reader would hand to the lines
        part.remove_prefix(1);
        continue;
      }
      part.remove_prefix(taken);
    }
  }
  if (const auto result = reader.Finish()) note(*result);
  return out;
}

TEST(Crc, IsTheCatalogueCheckValueAndMatchesTheFrameOfTheStandard) {
  EXPECT_EQ(Crc("123456789"), 0xD64E);
  EXPECT_EQ(Crc(Bytes("00 00 00 02 1E 01")), 0xAFD2);
  EXPECT_EQ(Hex(EncodeFrame(0, 0, Bytes("1E 01"))), "FE 00 00 00 02 1E 01 AF D2 FF");
}

TEST(EncodeFrame, StuffsTheThreeReservedBytesAndReadsBackUnchanged) {
  const std::string message = Bytes("02 00 00 FD FE FF 41 42 43 44 45");
  const std::string frame = EncodeFrame(Address(1023, 63), 0xFE, message);
  // Between FE and FF none of FD, FE, FF stands alone: each is FD and 00, 01 or 02.
  const std::string_view inner = std::string_view(frame).substr(1, frame.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const auto b = static_cast<unsigned char>(inner[i]);
    ASSERT_LT(b, 0xFE) << Hex(frame);
    if (b == 0xFD) {
      ASSERT_LE(static_cast<unsigned char>(inner[++i]), 2) << Hex(frame);
    }
  }
  FrameReader reader;
  std::optional<FrameResult> result;
  EXPECT_EQ(reader.Take(frame, result), frame.size());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->refusal, Refusal::kNone);
  EXPECT_EQ(result->address, Address(1023, 63));
  EXPECT_EQ(result->sequence, 0xFE);
  EXPECT_EQ(Hex(result->message), Hex(message));
}

// A frame of exactly this body (ADD to the message field), whatever its MFL says.
std::string Framed(const std::string& body) {
  const std::uint16_t crc = Crc(body);
  std::string frame = "\xFE";
  for (const char c : body + static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xFF)) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0xFD) {
      frame += '\xFD';
      frame += static_cast<char>(b - 0xFD);
    } else {
      frame += c;
    }
  }
  return frame + "\xFF";
}

TEST(FrameReader, RefusesBrokenFramesAndResynchronisesOnEveryStart) {
  const std::string good = EncodeFrame(0, 1, Bytes("1E 01"));
  std::string bad_crc = good;
  bad_crc[bad_crc.size() - 2] ^= 1;
  const struct {
    std::string name;
    std::string bytes;
    std::vector<std::string> expected;
  } cases[] = {
      {"one frame", good, {"frame 1E 01"}},
      {"two frames in one write", good + good, {"frame 1E 01", "frame 1E 01"}},
      {"garbage between", "xx\x01" + good + "\r\nzz" + good, {"frame 1E 01", "frame 1E 01"}},
      {"CRC", bad_crc + good, {"refused 1", "frame 1E 01"}},
      {"MFL one too many", Bytes("FE 00 00 00 03 1E 01") + "\xAF\xD2\xFF", {"refused 1"}},
      // The length field says where the frame ends: no FF there refuses it there.
      {"MFL under a good CRC", Framed(Bytes("00 00 00 01 1E 01")), {"refused 10"}},
      {"too short", Bytes("FE 00 00 FF"), {"refused 8"}},
      {"FE inside a frame", good.substr(0, 5) + good, {"refused 10", "frame 1E 01"}},
      {"bad stuffing", Bytes("FE 00 FD 07 00 00 02 1E FF") + good, {"refused 12", "frame 1E 01"}},
      {"stuffing then FF", Bytes("FE 00 FD FF") + good, {"refused 12", "frame 1E 01"}},
      {"unexpected end", good.substr(0, 6), {"refused 13"}},
      {"no end for ever", "\xFE" + std::string(300, 'a') + good, {"refused 10", "frame 1E 01"}},
      {"the largest field",
       EncodeFrame(0, 1, std::string(255, '\x41')) + good,
       {"frame " + Hex(std::string(255, '\x41')), "frame 1E 01"}},
      {"the largest field stuffed",
       EncodeFrame(0, 1, std::string(255, '\xFF')),
       {"frame " + Hex(std::string(255, '\xFF'))}},
      {"bad stuffing, its rest passed over",
       Bytes("FE 00 00 01 03 07 FD 09 05 AA BB FF") + good,
       {"refused 12", "frame 1E 01"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAll(c.bytes), c.expected) << c.name;
    EXPECT_EQ(ReadAll(c.bytes, 1), c.expected) << c.name << ", a byte at a time";
  }
}

TEST(FrameReader, AnEmptyMessageFieldIsAFrame) {
  EXPECT_EQ(ReadAll(EncodeFrame(0, 9, "")), std::vector<std::string>{"frame "});
}

TEST(IsForUs, SiteAndEncoderEachMatchOrAreZero) {
  const Addressing ours{.site = 5, .encoder = 3};
  EXPECT_TRUE(IsForUs(Address(5, 3), ours));
  EXPECT_TRUE(IsForUs(Address(0, 3), ours));
  EXPECT_TRUE(IsForUs(Address(5, 0), ours));
  EXPECT_TRUE(IsForUs(Address(0, 0), ours));
  EXPECT_FALSE(IsForUs(Address(6, 3), ours));
  EXPECT_FALSE(IsForUs(Address(5, 4), ours));
  EXPECT_TRUE(IsForUs(Address(1023, 63), Addressing{}));  // no address set: every frame
}

StationSettings Station() {
  StationSettings s;
  s.PI = "21DB";
  s.DPS = "ON AIR";
  s.TEXT = "Start";
  return s;
}

TEST(ApplyMessage, TheElementsOfTheStandardsExamples) {
  const Addressing addressing;
  const StationSettings before = Station();
  const auto apply = [&](const std::string& hex, Charset charset = kDefaultCharset) {
    const FrameEffect effect =
        ApplyMessage(Bytes(hex), before, addressing, Mode::kSpontaneous, charset);
    EXPECT_EQ(effect.refusal, Refusal::kNone) << hex;
    return effect.settings;
  };
  EXPECT_EQ(apply("02 00 00 52 41 44 49 4F 20 31 20").DPS, "RADIO 1 ");
  EXPECT_EQ(apply("01 00 01 C2 01").PI, "C201");
  const std::array<int, kAfCount> af = {21, 39, 0, 0, 0, 0, 0};
  EXPECT_EQ(apply("13 00 01 07 00 00 E2 15 27 CD 00").AF, af);
  EXPECT_EQ(apply("03 00 00 03").TA, 1);
  EXPECT_EQ(apply("03 00 00 02").TP, 1);
  EXPECT_EQ(apply("03 00 00 02").TA, 0);
  EXPECT_EQ(apply("04 FF 00 01").DI, 1);
  EXPECT_EQ(apply("05 01 00 01").MS, 1);
  EXPECT_EQ(apply("07 00 00 1F").PTY, 31);
  EXPECT_EQ(apply("0A 00 00 04 00 41 0D 42").TEXT, "A");  // the text ends at CR
  // The station's bytes as they came (0x82 is a letter in the receivers' table).
  EXPECT_EQ(apply("0A 00 00 03 00 82 7A", Charset::kRds).TEXT, "\x82z");
  EXPECT_EQ(apply("0A 00 00 00").TEXT, "");  // MEL 0 clears
  EXPECT_EQ(apply("13 00 00 02 00 00").AF, (std::array<int, kAfCount>{}));
  EXPECT_EQ(apply("1E 01"), before);                             // known by its size, skipped
  EXPECT_EQ(apply("02 FE 00 41 41 41 41 41 41 41 41"), before);  // DSN FE: acknowledged only
  // Several elements in one field, each applied.
  const StationSettings both = apply("07 00 00 0A 1E 00 02 00 00 52 41 44 49 4F 20 31 20");
  EXPECT_EQ(both.PTY, 10);
  EXPECT_EQ(both.DPS, "RADIO 1 ");
}

TEST(ApplyMessage, RefusesTheWholeFieldWithTheCodeOfTheFirstFault) {
  const Addressing addressing{.main_psn = 2};
  const struct {
    std::string hex;
    Refusal refusal;
  } cases[] = {
      {"02 00 01 52 41 44 49 4F 20 31 20", Refusal::kPsn},  // PSN 1 is another service now
      {"01 00 01 C2 01", Refusal::kPsn},
      {"13 00 01 07 00 00 E2 15 27 CD 00", Refusal::kPsn},
      {"07 05 00 01", Refusal::kDsn},
      {"07 00 00 20", Refusal::kOutOfRange},
      {"03 00 00 04", Refusal::kOutOfRange},
      {"04 00 00 02", Refusal::kOutOfRange},
      {"05 00 00 02", Refusal::kOutOfRange},
      {"13 00 00 0B 00 00 E8 01 02 03 04 05 06 07 08", Refusal::kOutOfRange},  // 8 AFs
      {"13 00 00 05 00 01 E1 15 00", Refusal::kOutOfRange},                    // location
      {"13 00 00 05 00 00 E1 00 00", Refusal::kOutOfRange},                    // code 0
      {"13 00 00 05 00 00 E1 CD 00", Refusal::kOutOfRange},                    // filler
      {"13 00 00 07 00 00 E2 15 15 27 00", Refusal::kOutOfRange},              // method B
      {"13 00 00 01 00", Refusal::kElementLength},
      {"36 00", Refusal::kUnknownElement},  // a code the standard does not define
      {"07 00 00", Refusal::kElementLength},
      {"2C 03", Refusal::kOutOfRange},
      {"17 00", Refusal::kElementLength},
      {"0A 00 00 03 00 41 0A", Refusal::kOutOfRange},  // a control byte, as in a text command
      {"02 00 00 41 41 41 1B 41 41 41 41", Refusal::kOutOfRange},
      // DEL and the C1 controls of the station's set (Latin-1 here) are controls too.
      {"0A 00 00 03 00 41 7F", Refusal::kOutOfRange},
      {"0A 00 00 03 00 41 85", Refusal::kOutOfRange},
      {"02 00 00 41 41 41 9B 41 41 41 41", Refusal::kOutOfRange},
      {"17 01 36", Refusal::kUnknownElement},
      {"17 03 3E 00 00", Refusal::kOutOfRange},  // a PTY name: none on the K58
      // The first elements are fine; the last one spoils the whole field.
      {"02 00 00 52 41 44 49 4F 20 31 20 07 00 00 40", Refusal::kOutOfRange},
  };
  const StationSettings before = Station();
  for (const auto& c : cases) {
    const FrameEffect effect = ApplyMessage(Bytes(c.hex), before, addressing);
    EXPECT_EQ(effect.refusal, c.refusal) << c.hex;
    EXPECT_EQ(effect.settings, before) << c.hex;
    EXPECT_TRUE(effect.answers.empty()) << c.hex;
    EXPECT_FALSE(effect.mode) << c.hex;
  }
}

TEST(ApplyMessage, RadioTextOfMoreThan64Characters) {
  const std::string field = Bytes("0A 00 00 42 00") + std::string(65, 'x');
  EXPECT_EQ(ApplyMessage(field, Station(), {}).refusal, Refusal::kElementLength);
  const std::string longest = Bytes("0A 00 00 41 00") + std::string(64, 'x');
  EXPECT_EQ(ApplyMessage(longest, Station(), {}).settings.TEXT, std::string(64, 'x'));
}

TEST(ApplyMessage, TheToggleBitAndTheCommunicationMode) {
  const FrameEffect effect = ApplyMessage(Bytes("0A 00 00 03 01 48 69 2C 00"), Station(), {});
  EXPECT_TRUE(effect.toggle_text_ab);
  EXPECT_EQ(effect.settings.TEXT, "Hi");
  EXPECT_EQ(effect.mode, Mode::kUnidirectional);
  EXPECT_FALSE(ApplyMessage(Bytes("0A 00 00 03 00 48 69"), Station(), {}).toggle_text_ab);
}

TEST(ApplyMessage, RequestsAreAnsweredWithTheElementAsItStandsAtThatPoint) {
  const std::string field = Bytes(
      "17 03 02 00 00 02 00 00 52 41 44 49 4F 20 31 20 17 03 02 00 00 "
      "17 03 13 00 01 13 00 01 07 00 00 E2 15 27 CD 00 17 03 13 00 00 "
      "17 03 01 00 00 17 03 0A 00 00 17 03 03 00 00 17 01 2C 2C 00 17 01 2C");
  const FrameEffect effect = ApplyMessage(field, Station(), {}, Mode::kOnRequest);
  ASSERT_EQ(effect.refusal, Refusal::kNone);
  const std::vector<std::string> expected = {
      "02 00 00 4F 4E 20 41 49 52 20 20",  // "ON AIR" padded
      "02 00 00 52 41 44 49 4F 20 31 20",  // after the PS element
      "13 00 01 05 00 00 E0 CD 00",        // no AF yet: count 0 and the filler
      "13 00 00 07 00 00 E2 15 27 CD 00",  // the list as the standard codes it
      "01 00 00 21 DB",
      "0A 00 00 06 00 53 74 61 72 74",
      "03 00 00 00",
      "2C 01",  // the mode of the input
      "2C 00",  // as the frame itself changed it
  };
  std::vector<std::string> answers;
  for (const std::string& a : effect.answers) answers.push_back(Hex(a));
  EXPECT_EQ(answers, expected);
}

TEST(ElementSize, FixedLengthAndAcknowledgement) {
  EXPECT_EQ(ElementSize(Bytes("02")), 11u);
  EXPECT_EQ(ElementSize(Bytes("0A 00 00 05")), 9u);
  EXPECT_EQ(ElementSize(Bytes("0A 00")), 4u);  // its length byte has not come yet
  EXPECT_EQ(ElementSize(Bytes("18 00")), 2u);
  EXPECT_EQ(ElementSize(Bytes("18 03 07")), 3u);
  EXPECT_EQ(ElementSize(Bytes("36")), std::nullopt);
  EXPECT_EQ(ElementSize(""), std::nullopt);
}

// Each shape of the table: DSN and PSN, DSN alone, or neither; a fixed size or a length byte.
TEST(ElementSize, EveryShapeOfTheTable) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"0B 00 04", 3 + 4},   // PSN enable: DSN, MEL
      {"16 00 02", 3 + 2},   // group sequence: DSN, MEL
      {"1A 00", 1 + 1 + 2},  // slow labelling codes: DSN, 2 bytes
      {"23", 1 + 3},         // site address: 3 bytes
      {"27", 1 + 2},         // encoder address: 2 bytes
      {"28 00 03", 3 + 3},   // PSN list: DSN, MEL
      {"29 00 01", 3 + 1},   // group variant sequence: DSN, MEL
      {"38 00 05", 3 + 5},   // extended group sequence: DSN, MEL
      {"40", 1 + 7},         // ODA configuration: 7 bytes
      {"41 00 02", 3 + 2},   // ODA identification group sequence: DSN, MEL
      {"46 08", 2 + 8},      // ODA data: MEL
      {"1D", 1 + 1},         // reference input select
      {"2A", 1 + 2},         // TA control
      {"3A", 1 + 3},         // encoder access right
      {"3F 00 00", 3 + 1},   // EON elements: DSN, PSN, 1 byte
      {"08", 1 + 8},         // paging
      {"31 00", 2 + 5},      // EPP transmitter information: DSN, 5 bytes
      {"AA 03", 2 + 3},      // DAB dynamic label: MEL
      {"DA 00", 2},          // radio screen show: MEL
  };
  for (const auto& [hex, size] : cases) EXPECT_EQ(ElementSize(Bytes(hex)), size) << hex;
}

// A frame may carry elements of other equipment beside those of the K58: they are passed over
// and named, and the rest applies.
TEST(ApplyMessage, ElementsTheK58HasNoUseForArePassedOverAndTheRestApplies) {
  const FrameEffect effect = ApplyMessage(
      Bytes("1D 00  0A 00 00 04 00 4E 65 77  2A 01 01  38 00 02 00 01  3F 00 00 1F  07 00 00 03"),
      Station(), Addressing{});
  EXPECT_EQ(effect.refusal, Refusal::kNone);
  EXPECT_EQ(effect.settings.TEXT, "New");
  EXPECT_EQ(effect.settings.PTY, 3);
  EXPECT_EQ(effect.skipped, (std::vector<std::uint8_t>{0x1D, 0x2A, 0x38, 0x3F}));
  EXPECT_EQ(ElementName(0x1D), "reference input select");
  EXPECT_EQ(ElementName(0x36), "");
}

// Everything a mixed reader makes of the bytes, in order: "line TEXT", "frame <hex>" or
// "refused N", the end of the input included.
std::vector<std::string> ReadMixed(std::string_view bytes, std::size_t chunk) {
  MixedReader reader;
  std::vector<std::string> got;
  const auto note = [&got](const MixedReader::Item& item) {
    if (item.line) got.push_back("line " + item.line->text);
    if (item.frame) {
      got.push_back(item.frame->refusal == Refusal::kNone
                        ? "frame " + Hex(item.frame->message)
                        : "refused " + std::to_string(static_cast<int>(item.frame->refusal)));
    }
  };
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    std::string_view part = bytes.substr(at, chunk);
    while (!part.empty()) {
      MixedReader::Item item;
      part.remove_prefix(reader.Take(part, item));
      note(item);
    }
  }
  note(reader.Finish());
  return got;
}

TEST(MixedReader, AFrameStartsOnlyAtABoundary) {
  const std::string frame = EncodeFrame(0, 1, Bytes("07 00 00 05"));
  const std::string pty = "frame 07 00 00 05";
  const std::string unended = Bytes("FE 00 00 01 02 07 00 00 00");  // CRC and FF missing
  const std::string largest = EncodeFrame(0, 2, std::string(255, 'A'));
  const struct {
    std::string name;
    std::string bytes;
    std::vector<std::string> expected;
  } cases[] = {
      {"FE inside a line is a text byte",
       "RT=Mo\xFE test\nPS=NEWS\r\nSTATUS\r\n",
       {"line RT=Mo\xFE test", "line PS=NEWS", "line STATUS"}},
      {"a frame at the start, a line after its FF", frame + "PS=two\n", {pty, "line PS=two"}},
      {"a frame right after a line end", "RT=one\r\n" + frame, {"line RT=one", pty}},
      {"frames back to back", frame + frame, {pty, pty}},
      {"a frame after a CR and before its LF",
       "A\r" + frame + "\nB\r\n",
       {"line A", pty, "line ", "line B"}},
      {"a frame inside a line is text",
       "half" + frame + "\r\n",
       {"line half" + frame.substr(0, frame.size())}},
      {"a frame after a refused one",
       Bytes("FE 00 00 01 02 07 00 00 00 FF") + frame,
       {"refused 1", pty}},
      {"an unended frame gives the text after it back at once",
       unended + "STATUS\r\n",
       {"refused 10", "line STATUS"}},
      {"an unended frame then a frame", unended + frame, {"refused 10", pty}},
      {"the largest frame, then a line",
       largest + "STATUS\r\n",
       {"frame " + Hex(std::string(255, 'A')), "line STATUS"}},
      {"bad stuffing, then a line",
       Bytes("FE 00 00 01 02 07 FD 07 AA BB FF") + "SHOW\n",
       {"refused 12", "line SHOW"}},
      {"a frame cut off by the end of the input", frame.substr(0, 4), {"refused 13"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadMixed(c.bytes, 4096), c.expected) << c.name;
    EXPECT_EQ(ReadMixed(c.bytes, 1), c.expected) << c.name << ", a byte at a time";
  }
}

// An encoder-management system sends frames back to back: one corrupted on the way must not
// take the frames after it down with it, whatever the rest of it holds.
TEST(MixedReader, AfterARefusedFrameTheNextFrameIsFoundAgain) {
  const std::string frame = EncodeFrame(0, 1, Bytes("07 00 00 05"));
  const std::string pty = "frame 07 00 00 05";
  std::string wrong_stop = frame;
  wrong_stop.back() = 'A';
  const struct {
    std::string name;
    std::string broken;
    std::vector<std::string> read;  // what the broken frame gives before the frames after it
  } cases[] = {
      {"a wrong stop byte", wrong_stop, {"refused 10"}},
      {"an MFL smaller than its body",
       Bytes("FE 00 00 01 02 07 00 00 05 AA BB FF"),
       {"refused 10"}},
      {"bad stuffing before the length",
       Bytes("FE 00 FD 03 01 02 07 00 00 05 AA BB FF"),
       {"refused 12"}},
      {"an unstuffed FF as the length",
       Bytes("FE 00 00 01 FF 07 00 00 05 AA BB FF"),
       {"refused 8"}},
      {"an unstuffed FF in the CRC", Bytes("FE 00 00 01 04 07 00 00 05 FF BB FF"), {"refused 1"}},
      {"a line end in the rest of the frame",
       Bytes("FE 00 00 01 02 07 00 00 05 0D 41 FF"),
       {"refused 10", "line "}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected = c.read;
    expected.insert(expected.end(), {pty, pty});
    EXPECT_EQ(ReadMixed(c.broken + frame + frame, 4096), expected) << c.name;
    EXPECT_EQ(ReadMixed(c.broken + frame + frame, 1), expected) << c.name << ", a byte at a time";
  }
  // Lines still need their line end, and after a frame read whole FE is text in a line again.
  EXPECT_EQ(ReadMixed(wrong_stop + "\r\nSTATUS\r\n" + frame + "RT=\xFE\r\n", 4096),
            (std::vector<std::string>{"refused 10", "line A", "line STATUS", pty, "line RT=\xFE"}));
}

TEST(FrameOnlyReader, EveryStartBeginsAFrameAndTheRestIsPassedOver) {
  const std::string frame = EncodeFrame(0, 1, Bytes("07 00 00 05"));
  const std::string input = "noise\x01" + frame + "more noise without an end" + frame;
  FrameOnlyReader reader;
  std::vector<std::string> got;
  std::string_view rest = input;
  while (!rest.empty()) {
    std::optional<FrameResult> result;
    rest.remove_prefix(reader.Take(rest, result));
    if (result) got.push_back(Hex(result->message));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"07 00 00 05", "07 00 00 05"}));
}

}  // namespace
}  // namespace k58::serve::uecp
