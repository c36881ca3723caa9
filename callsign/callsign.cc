#include "callsign/callsign.h"

#include <algorithm>

#include "rds/pi_text.h"

namespace k58 {
namespace {

// NRSC-4, D.7: the bases of the K and W call-letter ranges and the letter weights.
constexpr std::uint16_t kBaseK = 4096;   // KAAA
constexpr std::uint16_t kBaseW = 21672;  // WAAA
constexpr std::uint16_t kLastW = 39247;  // WZZZ

}  // namespace

const std::array<FixedCall, 89> FixedCallTable = {{
    {0x03AD, "CKGE"}, {0x4020, "KSFW"},   {0x6346, "WFNY"}, {0x673C, "WHAY"}, {0x67AE, "WHFI"},
    {0x6AF6, "WILQ"}, {0x6B20, "WING"},   {0x6EDA, "WJXY"}, {0x9950, "KEX"},  {0x9951, "KFH"},
    {0x9952, "KFI"},  {0x9953, "KGA"},    {0x9954, "KGO"},  {0x9955, "KGU"},  {0x9956, "KGW"},
    {0x9957, "KGY"},  {0x9958, "KID"},    {0x9959, "KIT"},  {0x995A, "KJR"},  {0x995B, "KLO"},
    {0x995C, "KLZ"},  {0x995D, "KMA"},    {0x995E, "KMJ"},  {0x995F, "KNX"},  {0x9960, "KOA"},
    {0x9964, "KQV"},  {0x9965, "KSL"},    {0x9966, "KUJ"},  {0x9967, "KVI"},  {0x9968, "KWG"},
    {0x996B, "KYW"},  {0x996D, "WBZ"},    {0x996E, "WDZ"},  {0x996F, "WEW"},  {0x9971, "WGL"},
    {0x9972, "WGN"},  {0x9973, "WGR"},    {0x9975, "WHA"},  {0x9976, "WHB"},  {0x9977, "WHK"},
    {0x9978, "WHO"},  {0x997A, "WIP"},    {0x997B, "WJR"},  {0x997C, "WKY"},  {0x997D, "WLS"},
    {0x997E, "WLW"},  {0x9981, "WOC"},    {0x9983, "WOL"},  {0x9984, "WOR"},  {0x9988, "WWJ"},
    {0x9989, "WWL"},  {0x9990, "KDB"},    {0x9991, "KGB"},  {0x9992, "KOY"},  {0x9993, "KPQ"},
    {0x9994, "KSD"},  {0x9995, "KUT"},    {0x9996, "KXL"},  {0x9997, "KXO"},  {0x9999, "WBT"},
    {0x999A, "WGH"},  {0x999B, "WGY"},    {0x999C, "WHP"},  {0x999D, "WIL"},  {0x999E, "WMC"},
    {0x999F, "WMT"},  {0x99A0, "WOI"},    {0x99A1, "WOW"},  {0x99A2, "WRR"},  {0x99A3, "WSB"},
    {0x99A4, "WSM"},  {0x99A5, "KBW"},    {0x99A6, "KCY"},  {0x99A7, "KDF"},  {0x99AA, "KHQ"},
    {0x99AB, "KOB"},  {0x99B3, "WIS"},    {0x99B4, "WJW"},  {0x99B5, "WJZ"},  {0x99B9, "WRC"},
    {0xC006, "CBCK"}, {0xC008, "CJBC-1"}, {0xCB27, "CBLJ"}, {0xCB29, "CBEB"}, {0xCB2A, "CBLG"},
    {0xCB2C, "CBQT"}, {0xCB41, "CBA-FM"}, {0xCB42, "CBCT"}, {0xCB4D, "CBHM"},
}};

std::uint16_t CallToPi(std::string_view call_letters) {
  if (call_letters.size() != 4) return 0;
  std::array<unsigned char, 4> c{};
  for (std::size_t i = 0; i < 4; ++i) {
    c[i] = static_cast<unsigned char>(call_letters[i]);
    if (c[i] >= 'a' && c[i] <= 'z') c[i] = static_cast<unsigned char>(c[i] - 'a' + 'A');
  }
  if (c[0] != 'K' && c[0] != 'W') return 0;
  // Computed modulo 65536, as a 16-bit register would; non-letters are not refused.
  std::uint16_t v = c[0] == 'K' ? kBaseK : kBaseW;
  v = static_cast<std::uint16_t>(v + (c[1] - 65) * 676 + (c[2] - 65) * 26 + (c[3] - 65));
  // A zero second digit or a zero low byte is not allowed in a PI code; NRSC-4 moves the digits.
  if ((v & 0x0F00) == 0) v = static_cast<std::uint16_t>(0xA000 + ((v & 0xF000) >> 4) + (v & 0xFF));
  if ((v & 0x00FF) == 0) v = static_cast<std::uint16_t>(0xAF00 + (v >> 8));
  return v;
}

std::string PiToCall(std::uint16_t pi) {
  std::uint16_t p = pi;
  if ((p >> 8) == 0xAF) p = static_cast<std::uint16_t>((p & 0xFF) << 8);
  if ((p & 0xF000) == 0xA000) p = static_cast<std::uint16_t>(((p << 4) & 0xF000) + (p & 0x00FF));

  const auto fixed =
      std::lower_bound(FixedCallTable.begin(), FixedCallTable.end(), p,
                       [](const FixedCall& e, std::uint16_t key) { return e.pi < key; });
  if (fixed != FixedCallTable.end() && fixed->pi == p) return std::string(fixed->call_letters);

  if (p < kBaseK || p > kLastW) return std::string(kNoCallLetters);
  const bool is_k = p < kBaseW;
  const int n = p - (is_k ? kBaseK : kBaseW);
  return {is_k ? 'K' : 'W', static_cast<char>('A' + n / 676), static_cast<char>('A' + n % 676 / 26),
          static_cast<char>('A' + n % 26)};
}

std::string CallLettersForPiText(std::string_view pi_text) { return PiToCall(PiFromText(pi_text)); }

std::string PiTextForCallLetters(std::string_view call_letters) {
  return PiToText(CallToPi(call_letters));
}

}  // namespace k58
