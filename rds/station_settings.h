#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace k58 {

// Index of a drop-down list that has no selected item. A settings file with an index outside a
// list's range leaves the list this way.
inline constexpr int kNoSelection = -1;

inline constexpr int kAfCount = 7;

// Every value the main window edits. Texts are 8-bit byte strings taken byte for byte into the
// RDS groups and the settings files; no character set is interpreted anywhere. Indexes are the
// positions of the selected items in the window's lists.
struct StationSettings {
  std::string PI = "FFFF";
  int PTY = 0;
  int MS = 0;
  int TA = 0;
  int DPSS = 0;
  int TP = 0;
  int DI = 0;
  std::string DPS;
  std::string TEXT;
  std::array<int, kAfCount> AF{};  // AF1 to AF7: 0 "NO AF", n = 87.5 MHz + n x 0.1 MHz
  int Parse = 0;
  bool RbdsMode = false;

  friend bool operator==(const StationSettings&, const StationSettings&) = default;
};

// The fixed value lists of the window, in item order.
inline constexpr std::array<std::string_view, 2> kMsItems = {"SPEECH", "MUSIC"};
inline constexpr std::array<std::string_view, 2> kTaItems = {"OFF", "ON"};
inline constexpr std::array<std::string_view, 2> kTpItems = {"OFF", "ON"};
inline constexpr std::array<std::string_view, 2> kDiItems = {"MONO", "STEREO"};
inline constexpr std::array<std::string_view, 9> kDpssItems = {"1 - SLOW", "2", "3", "4",       "5",
                                                               "6",        "7", "8", "9 - FAST"};
inline constexpr std::array<std::string_view, 10> kParseItems = {"0", "1", "2", "3", "4",
                                                                 "5", "6", "7", "8", "9"};
inline constexpr int kPtyItemCount = 32;
inline constexpr int kAfItemCount = 205;  // "NO AF" and 204 frequencies
inline constexpr std::string_view kNoAfItem = "NO AF";

// Programme-type names by PTY code, as the standards give them; the lists show them upper-cased.
extern const std::array<std::string_view, kPtyItemCount> kRdsPtyNames;
extern const std::array<std::string_view, kPtyItemCount> kRbdsPtyNames;

// The 32 item texts of the PTY list for the mode, in code order, upper-cased.
[[nodiscard]] std::vector<std::string> FillPtyList(bool rbds_mode);

// The frequency in MHz of AF item 1 to 204 (87.6 to 107.9). Item 0 is "NO AF". The window formats
// the frequencies with the user's decimal separator; AfItemText gives the "C" form.
[[nodiscard]] double AfFrequencyMhz(int item);

// The 205 item texts of an AF list: "NO AF", then "87.60 MHz" to "107.90 MHz".
[[nodiscard]] std::vector<std::string> FillAfList();

}  // namespace k58
