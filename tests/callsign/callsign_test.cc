#include "callsign/callsign.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "rds/error.h"

namespace k58 {
namespace {

TEST(CallToPi, Conversions) {
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"KGTV", 0x21DB}, {"kgtv", 0x21DB}, {"KAAA", 0xAFA1}, {"KSFW", 0xA420}, {"KZZZ", 0x54A7},
      {"WAAA", 0x54A8}, {"WZZZ", 0x994F}, {"K1AA", 0xE5C0}, {"KEX", 0},       {"CBCK", 0},
      {"KGT", 0},       {"AGTV", 0},      {"", 0},          {"KGTVX", 0},
  };
  for (const auto& [call, pi] : cases) EXPECT_EQ(CallToPi(call), pi) << call;
}

TEST(PiToCall, Conversions) {
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0x21DB, "KGTV"},   {0x1000, "KAAA"},   {0xA100, "KAAA"}, {0xAFA1, "KAAA"}, {0xA420, "KSFW"},
      {0x4020, "KSFW"},   {0x54A7, "KZZZ"},   {0x54A8, "WAAA"}, {0x994F, "WZZZ"}, {0x9950, "KEX"},
      {0xC008, "CJBC-1"}, {0xCB41, "CBA-FM"}, {0xAC06, "CBCK"}, {0xC006, "CBCK"}, {0x03AD, "CKGE"},
      {0xFFFF, "####"},   {0x0000, "####"},   {0x0FFF, "####"}, {0xAF00, "####"}, {0x9961, "####"},
      {0xE000, "####"},   {0x2345, "KHHT"},
  };
  for (const auto& [pi, call] : cases) EXPECT_EQ(PiToCall(pi), call) << std::hex << pi;
}

TEST(CallLetters, RoundTripForEveryComputedCall) {
  for (char first : {'K', 'W'}) {
    for (char a = 'A'; a <= 'Z'; ++a) {
      for (char b = 'A'; b <= 'Z'; ++b) {
        for (char c = 'A'; c <= 'Z'; ++c) {
          const std::string call = {first, a, b, c};
          ASSERT_EQ(PiToCall(CallToPi(call)), call);
        }
      }
    }
  }
}

TEST(FixedCallTable, StrictlySortedSoThatEveryEntryIsFound) {
  EXPECT_TRUE(std::adjacent_find(FixedCallTable.begin(), FixedCallTable.end(),
                                 [](const auto& a, const auto& b) { return a.pi >= b.pi; }) ==
              FixedCallTable.end());
  for (const FixedCall& entry : FixedCallTable) {
    EXPECT_EQ(PiToCall(entry.pi), entry.call_letters) << std::hex << entry.pi;
  }
}

TEST(PiText, ButtonConversions) {
  EXPECT_EQ(PiTextForCallLetters("kgtv"), "21DB");
  EXPECT_EQ(PiTextForCallLetters("KEX"), "0000");
  EXPECT_EQ(CallLettersForPiText("21db"), "KGTV");
  EXPECT_EQ(CallLettersForPiText("12345"), "KHHT");
  try {
    (void)CallLettersForPiText("");
    ADD_FAILURE() << "empty PI text converted";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "'$' is not a valid integer value");
  }
  EXPECT_THROW((void)CallLettersForPiText("12G"), Error);
}

}  // namespace
}  // namespace k58
