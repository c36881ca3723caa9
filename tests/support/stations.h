#pragma once

#include "rds/station_settings.h"

namespace k58::testing {

// A station with one PS frame whose image and upload the tests check byte for byte: PI 1234,
// PTY 5, TP on, music, stereo, AFs 87.6 and 107.9 MHz, "ABCDEFGH", RadioText "Hello".
inline StationSettings OneFrameStation() {
  StationSettings s;
  s.PI = "1234";
  s.PTY = 5;
  s.TP = 1;
  s.TA = 0;
  s.MS = 1;
  s.DI = 1;
  s.AF = {1, 0, 204, 0, 0, 0, 0};
  s.DPSS = 0;
  s.DPS = "ABCDEFGH";
  s.Parse = 0;
  s.TEXT = "Hello";
  return s;
}

}  // namespace k58::testing
