#include "rds/station_settings.h"

#include <cstdio>

namespace k58 {

// IEC 62106 / EN 50067, programme type codes.
const std::array<std::string_view, kPtyItemCount> kRdsPtyNames = {
    "None",          "News",           "Current Affairs", "Information",      "Sport",
    "Education",     "Drama",          "Culture",         "Science",          "Varied",
    "Pop Music",     "Rock Music",     "Easy Listening",  "Light Classical",  "Serious Classical",
    "Other Music",   "Weather",        "Finance",         "Children's Progs", "Social Affairs",
    "Religion",      "Phone In",       "Travel",          "Leisure",          "Jazz Music",
    "Country Music", "National Music", "Oldies Music",    "Folk Music",       "Documentary",
    "Alarm Test",    "Alarm"};

// NRSC-4 (RBDS), programme type codes.
// clang-format off
const std::array<std::string_view, kPtyItemCount> kRbdsPtyNames = {
    "None",           "News",             "Information", "Sports",           "Talk",
    "Rock",           "Classic Rock",     "Adult Hits",  "Soft Rock",        "Top 40",
    "Country",        "Oldies",           "Soft",        "Nostalgia",        "Jazz",
    "Classical",      "Rhythm and Blues", "Soft R & B",  "Foreign Language", "Religious Music",
    "Religious Talk", "Personality",      "Public",      "College",          "Unassigned",
    "Unassigned",     "Unassigned",       "Unassigned",  "Unassigned",       "Weather",
    "Emergency Test", "Emergency"};
// clang-format on

std::vector<std::string> FillPtyList(bool rbds_mode) {
  const auto& names = rbds_mode ? kRbdsPtyNames : kRdsPtyNames;
  std::vector<std::string> items;
  items.reserve(names.size());
  for (std::string_view name : names) {
    std::string item(name);
    for (char& c : item) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    items.push_back(std::move(item));
  }
  return items;
}

double AfFrequencyMhz(int item) {
  // Tenths of a megahertz are exact in integers; 87.5 MHz is the RDS AF code origin.
  return (875 + item) / 10.0;
}

std::vector<std::string> FillAfList() {
  std::vector<std::string> items;
  items.reserve(kAfItemCount);
  items.emplace_back(kNoAfItem);
  for (int item = 1; item < kAfItemCount; ++item) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f MHz", AfFrequencyMhz(item));
    items.emplace_back(text);
  }
  return items;
}

}  // namespace k58
