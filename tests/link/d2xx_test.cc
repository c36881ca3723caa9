// The D2XX backend against the tests' stand-in ftd2xx.dll (an emulated chip with the simulated
// K58 behind it), loaded from beside this program exactly as FTDI's DLL is loaded.
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>

#include "link/d2xx_driver.h"
#include "link/encoder_link.h"
#include "link/presence.h"
#include "link/simulated_encoder.h"
#include "link/upload.h"
#include "support/link_fixtures.h"

namespace k58 {
namespace {

using testing::RecordingObserver;

// The stand-in DLL's own controls.
struct FakeDll {
  FakeDll() {
    HMODULE dll = ::GetModuleHandleW(L"ftd2xx.dll");
    Resolve(dll, "FakeFtd2xx_Configure", configure);
    Resolve(dll, "FakeFtd2xx_SetPresent", set_present);
    Resolve(dll, "FakeFtd2xx_TakeLog", take_log);
    Resolve(dll, "FakeFtd2xx_Memory", memory);
    Resolve(dll, "FakeFtd2xx_Dtr", dtr);
  }
  template <typename Function>
  static void Resolve(HMODULE dll, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
  }
  [[nodiscard]] bool complete() const {
    return configure && set_present && take_log && memory && dtr;
  }
  std::vector<std::string> TakeLog() const {
    std::string text(1 << 20, '\0');
    take_log(text.data(), text.size());
    std::vector<std::string> calls;
    std::istringstream lines(text.c_str());
    for (std::string line; std::getline(lines, line);) calls.push_back(line);
    return calls;
  }
  EncoderMemory Memory() const {
    EncoderMemory out{};
    memory(out.data());
    return out;
  }

  void (*configure)(const char*) = nullptr;
  void (*set_present)(int) = nullptr;
  void (*take_log)(char*, std::size_t) = nullptr;
  void (*memory)(std::uint8_t*) = nullptr;
  int (*dtr)() = nullptr;
};

StationSettings Station() {
  StationSettings s;
  s.PI = "21DB";
  s.PTY = 9;
  s.TEXT = "On air through D2XX";
  s.DPS = "ONE TWO THREE FOUR FIVE SIX";
  s.Parse = 1;
  return s;
}

// What the encoder holds after `settings` went through the link to the in-process simulator.
EncoderMemory ExpectedMemory(const StationSettings& settings) {
  ManualClock clock;
  SimulatedEncoder encoder(clock);
  EncoderLink link(encoder);
  EXPECT_TRUE(ConnectEncoder(link));
  Uploader uploader(link, clock, [&clock] { clock.Advance(std::chrono::milliseconds(1)); });
  RecordingObserver observer;
  PsFrameList frames;
  EXPECT_EQ(uploader.Send(settings, frames, observer), SendOutcome::kPassed);
  return encoder.memory();
}

class D2xxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(driver.loaded()) << "ftd2xx.dll was not loaded from beside the test program";
    ASSERT_TRUE(dll.complete());
    dll.configure("");
    dll.set_present(1);
    (void)dll.TakeLog();
  }
  SendOutcome Send(const StationSettings& settings) {
    PsFrameList frames;
    return uploader.Send(settings, frames, observer);
  }

  D2xxDriver driver;
  FakeDll dll;
  SteadyClock clock;
  EncoderLink link{driver};
  RecordingObserver observer;
  Uploader uploader{link, clock, {}};
};

// The link's configuration reaches the chip with D2XX's own types and values; then an upload
// stores exactly what the in-process simulator stores, and DTR ends released.
TEST_F(D2xxTest, ConfiguresTheChipAndUploadsThroughTheDll) {
  ASSERT_TRUE(ConnectEncoder(link));
  const std::vector<std::string> configuration = {
      "FT_OpenEx(12345678,1)",
      "FT_ResetDevice",
      "FT_SetUSBParameters(256,0)",
      "FT_SetTimeouts(1000,1000)",
      "FT_SetBaudRate(115200)",
      "FT_SetFlowControl(0,17,19)",
      "FT_SetDataCharacteristics(8,0,0)",
      "FT_SetLatencyTimer(10)",
      "FT_SetBitMode(0,0)",
      "FT_ClrDtr",
  };
  EXPECT_EQ(dll.TakeLog(), configuration);

  ASSERT_EQ(Send(Station()), SendOutcome::kPassed) << observer.panel0.back();
  const std::vector<std::string> upload = dll.TakeLog();
  ASSERT_FALSE(upload.empty());
  EXPECT_NE(std::find(upload.begin(), upload.end(), "FT_SetDtr"), upload.end());
  EXPECT_NE(std::find(upload.begin(), upload.end(), "FT_Write(19)"), upload.end());
  EXPECT_EQ(upload.back(), "FT_ClrDtr");
  EXPECT_EQ(dll.dtr(), 0);
  EXPECT_TRUE(dll.Memory() == ExpectedMemory(Station())) << "the encoder's memory differs";
}

// A refusal, silence and an unplug each end the upload FAILED with DTR released; an unplugged
// encoder is absent until it is back.
TEST_F(D2xxTest, FaultsEndTheUploadFailed) {
  for (const char* fault :
       {"refuse_greeting", "refuse_page=2", "silent_from_page=1", "unplug_at_page=2"}) {
    SCOPED_TRACE(fault);
    dll.configure(fault);
    dll.set_present(1);
    ASSERT_TRUE(ConnectEncoder(link));
    EXPECT_EQ(Send(Station()), SendOutcome::kFailed);
    EXPECT_TRUE(observer.panel0.back().starts_with("Verification FAILED"))
        << observer.panel0.back();
    EXPECT_EQ(dll.dtr(), 0);
    link.Close();
  }
  EXPECT_EQ(PollPresence(link).presence, Presence::kAbsent);
  dll.configure("");
  dll.set_present(1);
  EXPECT_EQ(PollPresence(link).presence, Presence::kPresent);
}

// A line set up other than as the encoder needs it reaches no encoder: the chip's emulation
// is strict enough to catch a backend that passes a wrong value.
TEST_F(D2xxTest, AWrongLineSettingReachesNoEncoder) {
  ASSERT_TRUE(ConnectEncoder(link));
  link.baud_rate = 9600;
  ASSERT_EQ(link.SetBaudRate(), driver_status::kOk);
  EXPECT_EQ(Send(Station()), SendOutcome::kFailed);
}

TEST_F(D2xxTest, AbsentIsNotFoundAndHeldIsInUse) {
  dll.configure("absent");
  EXPECT_EQ(link.OpenBySerialNumber(kEncoderSerialNumber), driver_status::kDeviceNotFound);
  dll.configure("held");
  dll.set_present(1);
  EXPECT_EQ(link.OpenBySerialNumber(kEncoderSerialNumber), driver_status::kDeviceInUse);
  dll.configure("");
  EXPECT_EQ(link.OpenBySerialNumber("87654321"), driver_status::kDeviceNotFound);
}

}  // namespace
}  // namespace k58
