// One owner of the encoder: `k58ctl send`, `status` and `onair` go through a running
// `k58ctl serve` that holds the same encoder, end to end as processes, against an encoder behind
// a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "rds/error.h"
#include "serve/commands.h"
#include "store/settings_file.h"
#include "support/child_process.h"
#include "support/pty_encoder.h"
#include "support/serve_harness.h"

namespace k58 {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::Client;
using testing::kPatience;
using testing::kStation;
using testing::PtyEncoder;
using testing::ReadSettings;
using testing::TempDir;
using Serve = testing::ServeProcess;

constexpr std::string_view kSent = "PI=C201\r\nPTY=10\r\nDPS=SENT\r\nTEXT=Sent\r\n";

struct CtlRun {
  int exit_code;
  std::string out;
  std::string err;
};

CtlRun Ctl(const std::vector<std::string>& args) {
  ChildProcess process(K58CTL_PATH, args);
  const int code = process.Wait(kPatience).value_or(-1);
  return {code, process.out(), process.err()};
}

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class OneOwnerTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::string Address(const Serve& serve) const {
    return "127.0.0.1:" + std::to_string(serve.port());
  }
  // `k58ctl COMMAND FILE --port PTY --service ADDR` and further arguments.
  CtlRun Send(const std::string& file, const std::string& service,
              std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"send", file, "--port", encoder.path(), "--service", service};
    args.insert(args.end(), more.begin(), more.end());
    return Ctl(args);
  }

  TempDir dir;
  std::string station = dir.Write("station.trq", kStation);
  std::string sent = dir.Write("sent.trq", kSent);
  std::string state = dir.Path("state.trq");
  PtyEncoder encoder;
};

TEST_F(OneOwnerTest, ASendGoesThroughTheServiceAndLiveCommandsGoOnTopOfIt) {
  Serve serve(station, {"--port", encoder.path(), "--state", state});
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  const CtlRun sending = Send(sent, Address(serve), {"--parse", "1"});
  EXPECT_EQ(sending.exit_code, 0) << sending.err;
  EXPECT_TRUE(sending.out.starts_with("Verification PASSED ,completed in ")) << sending.out;
  const std::string upload = serve.NextUpload();
  EXPECT_NE(upload.find(" sent by tcp 127.0.0.1:"), std::string::npos) << upload;

  Client client(serve.port());
  StationSettings expected = ReadSettings(kSent);
  EXPECT_EQ(ReadSettings(client.Show()), expected);
  // A live command changes what was sent, not the file the service started with.
  EXPECT_EQ(client.Ask("RT=Live"), "+");
  EXPECT_TRUE(serve.NextUpload().ends_with("sent: TEXT"));
  expected.TEXT = "Live";
  EXPECT_EQ(ReadSettings(client.Show()), expected);

  // What the service holds as the station's own, and the encoder's presence, through it.
  const CtlRun onair = Ctl({"onair", "--service", Address(serve)});
  EXPECT_EQ(onair.exit_code, 0) << onair.err;
  StationSettings own = ReadSettings(kSent);
  EXPECT_EQ(onair.out, FormatSettingsFile(own));
  const CtlRun status = Ctl({"status", "--port", encoder.path(), "--service", Address(serve)});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_EQ(status.out, "K58 present\n");
}

// Two clients sending at once: each gets its own result, and the uploads do not interleave (the
// encoder verifies every page of each).
TEST_F(OneOwnerTest, TwoSendsAtOnceEachGetTheirOwnResult) {
  Serve serve(station, {"--port", encoder.path()});
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  const std::string other = dir.Write("other.trq", "PI=C202\r\nTEXT=Other\r\n");
  std::vector<std::string> first = {"send",         sent,        "--port",
                                    encoder.path(), "--service", Address(serve)};
  std::vector<std::string> second = first;
  second[1] = other;
  ChildProcess a(K58CTL_PATH, first);
  ChildProcess b(K58CTL_PATH, second);
  EXPECT_EQ(a.Wait(kPatience), 0) << a.err();
  EXPECT_EQ(b.Wait(kPatience), 0) << b.err();
  EXPECT_TRUE(a.out().starts_with("Verification PASSED")) << a.out();
  EXPECT_TRUE(b.out().starts_with("Verification PASSED")) << b.out();
  ASSERT_TRUE(serve.WaitForUploads(3));
  const std::string pi = ReadSettings(Client(serve.port()).Show()).PI;
  EXPECT_TRUE(pi == "C201" || pi == "C202") << pi;
}

// A file the service cannot take changes nothing: `k58ctl send` refuses it in a direct send's
// words before it asks, and the service refuses what a client sends it unchecked.
TEST_F(OneOwnerTest, ARefusedFileChangesNeitherTheEncoderNorTheService) {
  Serve serve(station, {"--port", encoder.path()});
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  const std::string bad = dir.Write("bad.trq", "PI=KGTV\r\nTEXT=Bad\r\n");
  const CtlRun through = Send(bad, Address(serve));
  const CtlRun direct = Send(bad, "127.0.0.1:1");
  EXPECT_EQ(through.exit_code, 2);
  EXPECT_EQ(through.err, direct.err);
  EXPECT_NE(through.err.find("PI 'KGTV' is not a hexadecimal number"), std::string::npos);

  Client client(serve.port());
  const std::string before = client.Show();
  const std::pair<std::string, std::string> cases[] = {
      {"SEND 0\r\n:PI=KGTV\r\nEND\r\n",
       "- The settings sent: PI 'KGTV' is not a hexadecimal number; the PI code is 4 hexadecimal "
       "digits, such as PI=21DB"},
      {"SEND\r\n", "- SEND needs the DPS parse mode, 0 to 9: SEND 0"},
      // The rest of a refused file, up to its END, is never taken for commands.
      {"SEND 1\r\nPI=1234\r\nPTY=7\r\nEND\r\n",
       "- Each line of the file sent starts with ':', then END"},
      {"SEND 1\r\n" + Repeated(":" + std::string(1000, 'x') + "\r\n", 70) + "END\r\n",
       "- The file sent is larger than 64 KiB"},
  };
  for (const auto& [request, answer] : cases) {
    client.Send(request);
    EXPECT_EQ(client.ReadLine(), answer) << request.substr(0, 20);
  }
  EXPECT_EQ(client.Show(), before);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(serve.UploadCount(), 1);
}

// What was sent through the service is what the encoder gets after a restart; live texts are
// not kept; a settings file edited since wins.
TEST_F(OneOwnerTest, WhatWasSentIsKeptAcrossARestart) {
  {
    Serve serve(station, {"--port", encoder.path(), "--state", state});
    ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
    ASSERT_EQ(Send(sent, Address(serve), {"--parse", "2"}).exit_code, 0);
    Client client(serve.port());
    EXPECT_EQ(client.Ask("RT=Live"), "+");
    EXPECT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
    serve.process().Signal(SIGTERM);
    ASSERT_EQ(serve.process().Wait(kPatience), 0);
  }
  {
    Serve serve(station, {"--port", encoder.path(), "--state", state});
    ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
    const auto& log = serve.process().err_lines();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Settings from " + state + ": the last sent through the service"),
              log.end());
    Client client(serve.port());
    EXPECT_EQ(ReadSettings(client.Show()), ReadSettings(kSent));
    client.Send("SETTINGS\r\n");
    EXPECT_EQ(client.ReadLine(), "PI=C201");
    serve.process().Signal(SIGTERM);
    ASSERT_EQ(serve.process().Wait(kPatience), 0);
  }
  // The station's file edited after the send: the file's settings again.
  std::filesystem::last_write_time(
      station, std::filesystem::last_write_time(state) + std::chrono::seconds(5));
  Serve serve(station, {"--port", encoder.path(), "--state", state});
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  EXPECT_EQ(ReadSettings(Client(serve.port()).Show()), ReadSettings(kStation));
}

// A service that holds another encoder (here its own simulated one), and no service at all: the
// send goes to the encoder directly, exactly as it always did.
TEST_F(OneOwnerTest, AServiceWithAnotherEncoderOrNoneIsNotUsed) {
  Serve other(station, {"--simulate"});
  ASSERT_NE(other.port(), 0);
  ASSERT_TRUE(other.NextUpload().starts_with("Verification PASSED"));
  for (const std::string& address : {Address(other), std::string("127.0.0.1:1")}) {
    const CtlRun sending = Send(sent, address);
    EXPECT_EQ(sending.exit_code, 0) << address << ": " << sending.err;
    EXPECT_TRUE(sending.out.starts_with("Verification PASSED")) << address;
    const CtlRun status = Ctl({"status", "--port", encoder.path(), "--service", address});
    EXPECT_EQ(status.out, "K58 present\n") << address;
  }
  EXPECT_EQ(other.UploadCount(), 1);
  EXPECT_EQ(Ctl({"onair", "--service", "127.0.0.1:1"}).exit_code, 1);
}

}  // namespace
}  // namespace k58
