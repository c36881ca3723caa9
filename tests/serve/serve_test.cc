// k58ctl serve end to end: the real program, on the simulated encoder and on the serial backend
// with an encoder emulator behind a pseudo-terminal, driven over TCP and UDP as a playout system
// drives it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "link/pages.h"
#include "link/serial_port_driver.h"
#include "rds/image.h"
#include "serve/admission.h"
#include "serve/service.h"
#include "store/settings_file.h"
#include "support/child_process.h"
#include "support/pty_encoder.h"
#include "support/serve_harness.h"

namespace k58 {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using serve::kMaxClients;
using testing::ChildProcess;
using testing::PtyEncoder;
using Clock = std::chrono::steady_clock;

using testing::Client;
using testing::kPatience;
using testing::kStation;
using testing::ReadSettings;
using testing::SendDatagram;
using testing::TempDir;
using Serve = testing::ServeProcess;

// The memory of an encoder that held only 0xFF and then took these uploads, with these RadioText
// A/B flags (0 where none is given).
EncoderMemory MemoryAfter(const std::vector<StationSettings>& uploads,
                          const std::vector<bool>& text_ab = {}) {
  EncoderMemory memory;
  memory.fill(0xFF);
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    PsFrameList frames;
    const bool flag = i < text_ab.size() && text_ab[i];
    for (const Page& page : UploadPages(BuildImage(uploads[i], frames, flag))) {
      std::copy(page.data.begin(), page.data.end(), memory.begin() + page.address);
    }
  }
  return memory;
}

std::string FirstDifference(const EncoderMemory& actual, const EncoderMemory& expected) {
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin());
  if (a == actual.end()) return "none";
  return "at address " + std::to_string(a - actual.begin()) + ": " + std::to_string(*a) +
         " instead of " + std::to_string(*e);
}

class ServeTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string station = dir.Write("station.trq", kStation);
};

TEST_F(ServeTest, CommandsChangeExactlyWhatTheEncoderHoldsOverASerialLine) {
  PtyEncoder encoder;
  ASSERT_FALSE(encoder.path().empty());
  Serve serve(station, {"--port", encoder.path()});
  ASSERT_NE(serve.port(), 0);
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED")) << "the file's settings";

  Client client(serve.port());
  // 8-bit text byte for byte; an index read as the file reader reads one ($10 is 16).
  client.Send("rt=Now: Beyonc\xE9 - Halo\r\nPTY=10\r\naf2=$10\r\n");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.ReadLine(), "+");
  const std::string upload = serve.NextUpload();
  EXPECT_TRUE(upload.starts_with("Verification PASSED")) << upload;
  EXPECT_TRUE(upload.ends_with(" sent: PTY TEXT AF2")) << upload;

  StationSettings expected = ReadSettings(kStation);
  const StationSettings base = expected;
  expected.TEXT = "Now: Beyonc\xE9 - Halo";
  expected.PTY = 10;
  expected.AF[1] = 16;
  // A new text: the A/B flag changes, so that radios drop the old one at once.
  EXPECT_EQ(FirstDifference(encoder.memory(), MemoryAfter({base, expected}, {false, true})),
            "none");
  EXPECT_EQ(client.Show(), FormatSettingsFile(expected) + "RT A/B=1\r\n");
}

TEST_F(ServeTest, AChangeWaitsForAnAbsentEncoderAndGoesOutWhenItIsBack) {
  const std::filesystem::path port = dir.path() / "k58";  // the udev link, not there yet
  Serve serve(station, {"--port", port.string()});
  ASSERT_NE(serve.port(), 0);
  ASSERT_TRUE(serve.process().WaitForErr("K58 absent", kPatience));
  Client client(serve.port());
  EXPECT_EQ(client.Ask("STATUS"), "K58 absent: no such port pending");
  EXPECT_EQ(client.Ask("RT=Back on air"), "+");

  PtyEncoder encoder;
  std::filesystem::create_symlink(encoder.path(), port);
  ASSERT_TRUE(serve.process().WaitForErr("K58 present", kPatience));
  const std::string upload = serve.NextUpload();
  EXPECT_EQ(upload.substr(0, 20), "Verification PASSED ");
  EXPECT_TRUE(upload.ends_with(" sent: every setting")) << upload;
  StationSettings expected = ReadSettings(kStation);
  expected.TEXT = "Back on air";
  EXPECT_EQ(FirstDifference(encoder.memory(), MemoryAfter({expected})), "none");
  EXPECT_EQ(serve.UploadCount(), 1);
}

// An encoder held by another program (the window, a send) is not absent: the log and STATUS say
// who has it, and what waits goes out once it is free.
TEST_F(ServeTest, AnEncoderHeldElsewhereIsInUseNotAbsent) {
  PtyEncoder encoder;
  SerialPortDriver holder(encoder.path());
  DeviceHandle handle = 0;
  ASSERT_EQ(holder.OpenEx("12345678", kOpenBySerialNumber, &handle), driver_status::kOk);
  Serve serve(station, {"--port", encoder.path()});
  ASSERT_TRUE(serve.process().WaitForErr("K58 is in use by another program", kPatience))
      << serve.process().err();
  Client client(serve.port());
  EXPECT_EQ(client.Ask("STATUS"), "K58 is in use by another program pending");
  holder.Close(handle);
  EXPECT_TRUE(serve.process().WaitForErr("K58 present", kPatience));
  EXPECT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
}

TEST_F(ServeTest, CommandsSentTogetherMakeOneUpload) {
  Serve serve(station, {"--simulate", "--show"});
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  SendDatagram(serve.port(), "PS=NEWS\r\nRT=The headlines");  // the end ends the last line
  EXPECT_TRUE(serve.NextUpload().ends_with(" sent: DPS TEXT"));
  Client client(serve.port());
  EXPECT_TRUE(serve.WaitUntilIdle(client).starts_with("Verification PASSED"));
  EXPECT_EQ(serve.UploadCount(), 2);
  EXPECT_EQ(serve.ShownRadioText(), "The headlines");
  EXPECT_NE(serve.process().out().rfind("[  NEWS  ]"), std::string::npos);

  // A value sent again changes nothing; lines a few milliseconds apart still wait for each other.
  EXPECT_EQ(client.Ask("RT=The headlines"), "+");
  EXPECT_FALSE(serve.WaitUntilIdle(client).ends_with(" pending"));
  std::this_thread::sleep_for(600ms);  // longer than the longest settle time
  client.Send("PS=SPORT\n");
  std::this_thread::sleep_for(10ms);
  client.Send("RT=The results\n");
  EXPECT_EQ(client.ReadLine(), "+");
  EXPECT_EQ(client.ReadLine(), "+");
  EXPECT_TRUE(serve.NextUpload().ends_with(" sent: DPS TEXT"));
  EXPECT_TRUE(serve.WaitUntilIdle(client).starts_with("Verification PASSED"));
  EXPECT_EQ(serve.UploadCount(), 3);
}

TEST_F(ServeTest, BurstFromEightClientsEndsWithTheLastValueInFewUploads) {
  constexpr int kClients = 8;
  constexpr int kCommandsEach = 125;
  Serve serve(station, {"--simulate", "--show"});
  const std::string first = serve.NextUpload();
  ASSERT_TRUE(first.starts_with("Verification PASSED")) << first;
  const double upload_ms = std::stod(first.substr(first.find(" in ") + 4));

  std::vector<std::string> last_sent(kClients);
  std::vector<int> taken(kClients, 0);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      Client client(serve.port());
      for (int n = 0; n < kCommandsEach; ++n) {
        last_sent[c] = "Client " + std::to_string(c) + " song " + std::to_string(n);
        client.Send("RT=" + last_sent[c] + "\n");
      }
      for (int n = 0; n < kCommandsEach; ++n) taken[c] += client.ReadLine() == "+";
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double burst_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

  Client client(serve.port());
  EXPECT_TRUE(serve.WaitUntilIdle(client).starts_with("Verification PASSED"));
  EXPECT_EQ(taken, std::vector<int>(kClients, kCommandsEach));
  const std::string in_force = SettingsFile::Parse(client.Show()).Value("TEXT");
  EXPECT_TRUE(std::set<std::string>(last_sent.begin(), last_sent.end()).contains(in_force))
      << in_force << " is no client's last command";
  EXPECT_EQ(serve.ShownRadioText(), in_force);
  const int uploads = serve.UploadCount() - 1;
  EXPECT_GE(uploads, 1);
  EXPECT_LE(uploads, burst_ms / upload_ms + 2)
      << "burst " << burst_ms << " ms, one upload " << upload_ms << " ms";
}

TEST_F(ServeTest, EveryRefusalKeepsTheConnectionAndChangesNothing) {
  Serve serve(station, {"--simulate"});
  Client client(serve.port());
  ASSERT_TRUE(client.connected());
  const std::string before = client.Show();
  const std::pair<std::string, std::string> cases[] = {
      {"COLOUR=red", "- Unknown setting 'COLOUR'"},
      {"HELLO", "- Unknown command 'HELLO'"},
      {"PI=12G", "- PI must be 4 hexadecimal digits, not '12G'"},
      {"PI=", "- PI must be 4 hexadecimal digits, not ''"},
      {"PI=12345", "- PI must be 4 hexadecimal digits, not '12345'"},
      {"TA=7", "- TA must be a number from 0 to 1, not '7'"},
      {"pty=-1", "- PTY must be a number from 0 to 31, not '-1'"},
      {"PTY=abc", "- PTY must be a number from 0 to 31, not 'abc'"},
      {"AF1=999999", "- AF1 must be a number from 0 to 204, not '999999'"},
      {"PARSE=10", "- The parse mode must be 0 to 9, not '10'"},
      {"RT=\x1B]0;owned\x07", "- The value of TEXT cannot hold a control byte (0x1B)"},
      {std::string("PS=A\0B", 6), "- The value of DPS cannot hold a control byte (0x00)"},
      {std::string("HI\0THERE", 8), "- Unknown command 'HI?THERE'"},
      {std::string(10 * 1024, 'R'), "- line too long"},
      {"RT=" + std::string(kMaxTextLength + 958, 'x'), "- line too long"},  // 1025 bytes
  };
  for (const auto& [line, reply] : cases) {
    EXPECT_EQ(client.Ask(line), reply) << line.substr(0, 20);
  }
  EXPECT_EQ(client.Show(), before);
  EXPECT_EQ(client.Ask("RT=" + std::string(kMaxTextLength + 957, 'x')), "+");  // 1024 bytes
  EXPECT_EQ(SettingsFile::Parse(client.Show()).Value("TEXT"), std::string(kMaxTextLength, 'x'));
  // The first refusal in full; the rest are counted for a line of their own later (at the
  // latest when the service stops).
  const std::vector<std::string> refused = serve.StopAndGetRefusals();
  EXPECT_EQ(serve.exit_code(), 0);
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_TRUE(refused[0].ends_with(": COLOUR=red: Unknown setting 'COLOUR'")) << refused[0];
  EXPECT_TRUE(refused[1].starts_with("Refused 14 more from 127.0.0.1 in the last ")) << refused[1];
}

// Playout systems send UTF-8: with --charset rds, "é" becomes the byte radios show as é, and a
// character radios cannot show is refused like any bad value.
TEST_F(ServeTest, TextsAreReadAsUtf8InTheChosenCharacterSet) {
  Serve serve(station, {"--simulate", "--charset", "rds"});
  Client client(serve.port());
  ASSERT_TRUE(client.connected());
  // What the set cannot hold is spelt in letters it can, or left out, and named on the reply's
  // line.
  EXPECT_EQ(client.Ask("RT=Хочешь ^_^"),
            "+ transliterated for Radio display: Х→Kh о→o ч→ch е→e ш→sh ь→(none); "
            "not in Radio display: ^");
  EXPECT_EQ(client.Show().find("TEXT=Khochesh _\r\n") != std::string::npos, true);
  EXPECT_EQ(client.Ask("RT=Caf\xC3\xA9 $5"), "+");
  EXPECT_EQ(client.Ask("PS=CAF\xC9"), "+");  // not UTF-8: taken byte for byte
  const SettingsFile shown = SettingsFile::Parse(client.Show());
  EXPECT_EQ(shown.Value("TEXT"),
            "Caf\x82 \xAB"
            "5");
  EXPECT_EQ(shown.Value("DPS"), "CAF\xC9");
}

TEST_F(ServeTest, FortyClientsThirtyTwoKeptTheRestTurnedAway) {
  Serve serve(station, {"--simulate"});
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 40; ++i) clients.push_back(std::make_unique<Client>(serve.port()));
  int busy = 0;
  int served = 0;
  for (auto& client : clients) {
    const std::string reply = client->Ask("STATUS");
    if (reply == "- busy") {
      ++busy;
      EXPECT_EQ(client->ReadLine(), "<closed>");
    } else {
      served += reply.starts_with("K58 absent") || reply.starts_with("Verification") ||
                reply.starts_with("Programming") || reply.starts_with("Ready");
    }
  }
  EXPECT_EQ(busy, 8);
  EXPECT_EQ(served, 32);
  clients.front().reset();  // one leaves: a newcomer is taken again
  std::string reply;
  for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
    reply = Client(serve.port()).Ask("RT=Newcomer");
    if (reply == "+") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(reply, "+");
}

TEST_F(ServeTest, BadInputEndsItBeforeItListens) {
  Serve running(station, {"--simulate"});
  ASSERT_NE(running.port(), 0);
  const std::string taken = "127.0.0.1:" + std::to_string(running.port());
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"serve", dir.Write("no_pi.trq", "PTY=1\r\n"), "--simulate"},
       ": no PI; the PI code is 4 hexadecimal digits"},
      {{"serve", station, "--simulate", "--listen", "localhost"}, "--listen needs an IP address"},
      {{"serve", station, "--simulate", "--listen", "127.0.0.1:70000"}, "--listen needs"},
      {{"serve", station, "--simulate", "--listen", taken}, "Cannot listen on " + taken},
      // Beyond this computer only with an allow list, or its explicit opt-out.
      {{"serve", station, "--simulate", "--listen", "0.0.0.0:0"}, "--allow ADDR[/PREFIX]"},
      {{"serve", station, "--simulate", "--listen", "[::]:0"}, "or give --allow any"},
      {{"serve", station, "--simulate", "--allow", "10.0.0.0/33"}, "--allow needs an IP address"},
      {{"serve", station, "--simulate", "--allow", "example.org"}, "--allow needs an IP address"},
      {{"serve", station, "--simulate", "--allow", "fe80::1%eth0/64"}, "--allow takes no zone"},
      {{"serve", station, "--simulate", "--uecp-baud", "19200"}, "--uecp-baud requires"},
  };
  for (const auto& [args, message] : cases) {
    ChildProcess serve(K58CTL_PATH, args);
    EXPECT_EQ(serve.Wait(kPatience), 2) << args.back();
    const auto& log = serve.err_lines();
    EXPECT_TRUE(!log.empty() && log.back().find(message) != std::string::npos) << args.back();
  }
}

TEST_F(ServeTest, SigtermDuringAnUploadReleasesDtrAndExitsZero) {
  // 64 frames: an upload of about three seconds, longer than a stop may take.
  const std::string long_station =
      dir.Write("long.trq", "PI=21DB\r\nDPS=" + std::string(kMaxTextLength, 'K') + "\r\n");
  Serve serve(long_station, {"--simulate", "--show", "--parse", "1"});
  Client client(serve.port());
  std::string status;
  for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
    status = client.Ask("STATUS");  // answered during the upload
    if (status.starts_with("Programming")) break;
  }
  ASSERT_EQ(status, "Programming 3538 bytes total");
  const auto signalled = Clock::now();
  serve.process().Signal(SIGTERM);
  EXPECT_EQ(serve.process().Wait(3s), 0);
  EXPECT_LT(Clock::now() - signalled, 2s);
  EXPECT_TRUE(serve.process().out().ends_with("DTR released\n")) << serve.process().out();
  EXPECT_EQ(serve.UploadCount(), 0);
  const auto& log = serve.process().err_lines();
  EXPECT_NE(std::find(log.begin(), log.end(), "Upload abandoned: stopping"), log.end());
  EXPECT_EQ(log.back(), "Stopped");
}

// A closed terminal (SIGHUP) and Ctrl+C end the service as cleanly as SIGTERM does.
TEST_F(ServeTest, HangupAndInterruptStopCleanly) {
  for (const int signal : {SIGHUP, SIGINT}) {
    Serve serve(station, {"--simulate", "--show"});
    ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED")) << signal;
    serve.process().Signal(signal);
    EXPECT_EQ(serve.process().Wait(kPatience), 0) << signal;
    EXPECT_TRUE(serve.process().out().ends_with("DTR released\n")) << signal;
    const auto& log = serve.process().err_lines();
    EXPECT_TRUE(!log.empty() && log.back() == "Stopped") << signal;
  }
}

// Connections that hold a place without sending a line (silent, or a byte at a time with no line
// end) cannot lock a newcomer out: the quietest makes room once it has been quiet 2 s.
TEST_F(ServeTest, SilentAndTricklingClientsCannotLockANewcomerOut) {
  Serve serve(station, {"--simulate"});
  std::vector<std::unique_ptr<Client>> holders;
  for (std::size_t i = 0; i < kMaxClients; ++i) {
    holders.push_back(std::make_unique<Client>(serve.port()));
  }
  ASSERT_NE(holders.back()->Ask("STATUS"), "- busy") << "all " << kMaxClients << " in";
  std::atomic<bool> stop = false;
  std::thread trickle([&] {  // half of them send "RT=" a byte every 100 ms
    for (std::size_t n = 0; !stop; ++n) {
      for (std::size_t i = 0; i < holders.size(); i += 2) holders[i]->Send("RT="s.substr(n % 3, 1));
      std::this_thread::sleep_for(100ms);
    }
  });
  EXPECT_EQ(Client(serve.port()).Ask("STATUS"), "- busy") << "no one quiet long enough yet";
  std::string reply;
  const auto start = Clock::now();
  while (Clock::now() - start < kPatience) {
    reply = Client(serve.port()).Ask("RT=Newcomer");
    if (reply == "+") break;
    std::this_thread::sleep_for(100ms);
  }
  stop = true;
  trickle.join();
  EXPECT_EQ(reply, "+");
  EXPECT_TRUE(
      serve.process().WaitForErr(": quiet for 2 s, its place taken by tcp 127.0.0.1:", kPatience));
}

// A line cut off by the end of its connection is never taken as a command; the lines before it
// are, and their replies still reach a client that closed only its sending side.
TEST_F(ServeTest, ALineCutOffByTheEndOfTheConnectionIsNotTaken) {
  Serve serve(station, {"--simulate"});
  Client cut(serve.port());
  cut.Send("PS=WHOLE\nRT=Cut off mid");
  ::shutdown(cut.fd(), SHUT_WR);
  EXPECT_EQ(cut.ReadLine(), "+");
  EXPECT_EQ(cut.ReadLine(), "<closed>");
  const SettingsFile shown = SettingsFile::Parse(Client(serve.port()).Show());
  EXPECT_EQ(shown.Value("DPS"), "WHOLE");
  EXPECT_EQ(shown.Value("TEXT"), "Start");
}

// Replies to clients that neither read nor stay count against the cap until the socket closes,
// however the connection ended on their side.
TEST_F(ServeTest, HalfClosedClientsThatNeverReadCountAgainstTheCap) {
  Serve serve(station, {"--simulate"});
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 40; ++i) {
    auto client = std::make_unique<Client>(serve.port());
    const timeval quick{0, 100000};
    ::setsockopt(client->fd(), SOL_SOCKET, SO_SNDTIMEO, &quick, sizeof quick);
    std::string shows;
    for (int n = 0; n < 2000 + 500 * i; ++n) shows += "SHOW\n";
    client->Send(shows);
    ::shutdown(client->fd(), SHUT_WR);
    clients.push_back(std::move(client));
  }
  // A slow service may still be accepting the last of them, and a newcomer is open for a moment
  // while it is told it is busy: over a few looks, never more than one beyond the cap, and at
  // least once none.
  const auto count_sockets = [&serve] {
    std::size_t sockets = 0;
    for (const auto& fd : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(serve.process().pid()) + "/fd")) {
      std::error_code error;
      sockets += std::filesystem::read_symlink(fd.path(), error).string().starts_with("socket:");
    }
    return sockets;
  };
  std::size_t fewest = SIZE_MAX;
  std::size_t most = 0;
  for (int look = 0; look < 10; ++look) {
    std::this_thread::sleep_for(50ms);
    const std::size_t sockets = count_sockets();
    fewest = std::min(fewest, sockets);
    most = std::max(most, sockets);
  }
  EXPECT_LE(fewest, kMaxClients + 2) << "the clients, the TCP listener and the UDP socket";
  EXPECT_LE(most, kMaxClients + 3) << "and a newcomer being told it is busy";
  std::string reply;
  for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
    reply = Client(serve.port()).Ask("STATUS");
    if (reply != "- busy") break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(reply, "- busy");
}

// Out of descriptors the service pauses accepting rather than spinning, says so once, and its
// uploads go on.
TEST_F(ServeTest, OutOfDescriptorsItBacksOffAndUploadsGoOn) {
  if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  Serve serve(station, {"--simulate", "--show"}, {"/usr/bin/prlimit", "--nofile=24"});
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 30; ++i) clients.push_back(std::make_unique<Client>(serve.port()));
  ASSERT_TRUE(serve.process().WaitForErr("Cannot take a connection: ", kPatience));
  for (int song = 1; song <= 3; ++song) {
    const std::string text = "Song " + std::to_string(song);
    SendDatagram(serve.port(), "RT=" + text);
    EXPECT_TRUE(serve.NextUpload().starts_with("Verification PASSED")) << text;
    EXPECT_EQ(serve.ShownRadioText(), text);
  }
  int said = 0;
  for (const std::string& line : serve.process().err_lines()) {
    said += line.starts_with("Cannot take a connection: ");
  }
  EXPECT_EQ(said, 1);
  clients.clear();  // descriptors back: connections are taken again
  EXPECT_TRUE(serve.process().WaitForErr("Taking connections again", kPatience));
}

// A client that streams commands, or datagrams full of them, cannot hold uploads off; the last
// value streamed is on air within one upload after the stream stops.
TEST_F(ServeTest, UploadsKeepCompletingDuringAStream) {
  for (const bool udp : {false, true}) {
    // A service of its own for each stream, so that no upload of the other is counted.
    Serve serve(station, {"--simulate", "--show"});
    ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
    const int before = serve.UploadCount();
    std::atomic<bool> stop = false;
    std::string last;
    std::thread stream([&] {
      Client client(serve.port());
      const int small = 16 * 1024;  // what waits in the pipe is what the service meets later
      ::setsockopt(client.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      std::thread reader([&client] {
        while (client.ReadLine()[0] != '<') {
        }
      });
      for (int n = 0; !stop; ++n) {
        std::string batch;
        for (int i = 0; batch.size() < 60000; ++i) {
          last = "Title " + std::to_string(n) + "." + std::to_string(i);
          batch += "RT=" + last + "\n";
        }
        if (udp) {
          SendDatagram(serve.port(), batch);
          std::this_thread::sleep_for(50ms);
        } else {
          client.Send(batch);
        }
      }
      ::shutdown(client.fd(), SHUT_WR);
      reader.join();
    });
    // The stream goes on until three uploads have completed (or the time-out ends it): a service
    // that held uploads off while commands keep coming never gets there.
    const bool uploads_went_on = serve.WaitForUploads(before + 3);
    stop = true;
    stream.join();
    EXPECT_TRUE(uploads_went_on) << (udp ? "UDP" : "TCP") << ": " << serve.UploadCount() - before
                                 << " uploads during the stream";
    if (udp) {
      // The system drops datagrams that arrive faster than they are read: the last one sent
      // may never have arrived. One sent after the stream arrives and goes out.
      last = "After the stream";
      SendDatagram(serve.port(), "RT=" + last);
    }
    // What the system still held of the stream is read first.
    Client client(serve.port());
    for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
      if (serve.WaitUntilIdle(client).starts_with("Verification PASSED") &&
          serve.ShownRadioText() == last) {
        break;
      }
    }
    EXPECT_EQ(serve.ShownRadioText(), last) << (udp ? "UDP" : "TCP");
  }
}

// A datagram of 32,000 bad lines gives two log lines: the first refusal, and their count.
TEST_F(ServeTest, ADatagramOfBadLinesGivesTwoLogLines) {
  Serve serve(station, {"--simulate"});
  std::string bad;
  for (int i = 0; i < 32000; ++i) bad += "X\n";
  SendDatagram(serve.port(), bad);
  SendDatagram(serve.port(), "RT=Read after them");  // datagrams are read in turn
  ASSERT_TRUE(serve.process().WaitForErr(" sent: TEXT", kPatience));
  const std::vector<std::string> refused = serve.StopAndGetRefusals();
  EXPECT_EQ(serve.exit_code(), 0);
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_TRUE(refused[0].ends_with(": X: Unknown command 'X'")) << refused[0];
  EXPECT_TRUE(refused[1].starts_with("Refused 31999 more from 127.0.0.1 in the last "))
      << refused[1];
}

// A log reader that stops reading never stops the service: commands and STATUS are answered,
// and the lines that did not fit are counted once the log moves again.
TEST_F(ServeTest, AStalledLogStallsNothing) {
  Serve serve(station, {"--simulate", "--verbose"});  // a log line for every command
  Client client(serve.port());
  std::string batch;
  constexpr int kCommands = 8000;  // far more log than a pipe holds
  for (int i = 0; i < kCommands; ++i) batch += "RT=Song " + std::to_string(i) + "\n";
  std::thread sender([&] { client.Send(batch); });
  int taken = 0;
  for (int i = 0; i < kCommands && client.ReadLine() == "+"; ++i) ++taken;
  sender.join();
  EXPECT_EQ(taken, kCommands);
  EXPECT_NE(client.Ask("STATUS").substr(0, 1), "<");
  EXPECT_TRUE(
      serve.process().WaitForErr(" log lines dropped: the log could not keep up", kPatience));
}

// CR alone ends a line, as LF and CR LF do, over TCP and in a datagram.
TEST_F(ServeTest, CrAloneEndsALine) {
  Serve serve(station, {"--simulate", "--show"});
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  Client client(serve.port());
  client.Send("PS=CR ONLY\rRT=Carriage\r\nPTY=7\n");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.ReadLine(), "+");
  EXPECT_TRUE(serve.NextUpload().ends_with(" sent: PTY DPS TEXT"));
  SendDatagram(serve.port(), "PTY=8\rRT=Returned\r");
  EXPECT_TRUE(serve.NextUpload().ends_with(" sent: PTY TEXT"));
  EXPECT_EQ(serve.ShownRadioText(), "Returned");
}

// Only the allowed addresses reach the service: another source (127.0.0.2 here) is closed at
// once over TCP, ignored over UDP, and logged once for all its attempts.
TEST_F(ServeTest, OnlyTheAllowedAddressesGetIn) {
  {
    Serve serve(station, {"--simulate", "--allow", "127.0.0.1"});
    for (int i = 0; i < 3; ++i) {
      Client outsider(serve.port(), "127.0.0.2");
      EXPECT_EQ(outsider.Ask("RT=Intruder"), "<closed>");
    }
    SendDatagram(serve.port(), "RT=Forged", "127.0.0.2");
    SendDatagram(serve.port(), "PS=ALLOWED");
    // Datagrams are read in turn: once the allowed one is in force, the forged one was read.
    Client client(serve.port());
    SettingsFile shown = SettingsFile::Parse(client.Show());
    for (const auto deadline = Clock::now() + kPatience;
         shown.Value("DPS") != "ALLOWED" && Clock::now() < deadline;) {
      std::this_thread::sleep_for(20ms);
      shown = SettingsFile::Parse(client.Show());
    }
    EXPECT_EQ(shown.Value("TEXT"), "Start");
    EXPECT_EQ(shown.Value("DPS"), "ALLOWED");
    const std::vector<std::string> refused = serve.StopAndGetRefusals();
    EXPECT_EQ(serve.exit_code(), 0);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_TRUE(refused[0].starts_with("Refused tcp 127.0.0.2:")) << refused[0];
    EXPECT_TRUE(refused[0].ends_with(": not on the allow list")) << refused[0];
    EXPECT_TRUE(refused[1].starts_with("Refused 3 more from 127.0.0.2 in the last ")) << refused[1];
  }
  Serve serve(station, {"--simulate", "--allow", "::1", "--allow", "127.0.0.0/30"});
  EXPECT_EQ(Client(serve.port(), "127.0.0.2").Ask("RT=Neighbour"), "+");
}

// FE is "þ" in Latin-1 and "ю" in cp1251: inside a text line it is a letter, never a frame's
// start, over TCP and UDP alike.
TEST_F(ServeTest, AnFeByteInsideATextLineIsText) {
  Serve serve(station, {"--simulate"});
  Client client(serve.port());
  client.Send("RT=Mo\xfe test\nPS=NEWS\nSTATUS\n");
  EXPECT_EQ(client.ReadLine(), "+");
  EXPECT_EQ(client.ReadLine(), "+");
  EXPECT_NE(client.ReadLine().find("pending"), std::string::npos);
  StationSettings shown = ReadSettings(client.Show());
  EXPECT_EQ(shown.TEXT, "Mo\xfe test");
  EXPECT_EQ(shown.DPS, "NEWS");
  // 8-bit cp1251 as a playout system sends it: "Слушаю" ends in FE.
  SendDatagram(serve.port(), "RT=\xd1\xeb\xf3\xf8\xe0\xfe \xf0\xe0\xe4\xe8\xee\nPS=UDP\n");
  for (const auto deadline = Clock::now() + kPatience;
       shown.DPS != "UDP" && Clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    shown = ReadSettings(client.Show());
  }
  EXPECT_EQ(shown.TEXT, "\xd1\xeb\xf3\xf8\xe0\xfe \xf0\xe0\xe4\xe8\xee");
  EXPECT_EQ(shown.DPS, "UDP");
}

// A web page can make the station's browser post a form to the port: as plain text its body is
// a command line. The request line ends the connection before the body is read.
TEST_F(ServeTest, AnHttpRequestIsRefusedAndItsConnectionClosed) {
  Serve serve(station, {"--simulate"});
  const std::string post =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://example.com\r\n"
      "Content-Type: text/plain\r\nContent-Length: 11\r\n\r\nRT=hacked\r\n";
  for (const std::string& request : {post, post, "Host: 127.0.0.1\r\nRT=hacked\r\n"s}) {
    Client browser(serve.port());
    browser.Send(request);
    EXPECT_EQ(browser.ReadLine(), "<closed>") << request;
  }
  Client station_pc(serve.port());
  EXPECT_EQ(ReadSettings(station_pc.Show()).TEXT, "Start");
  const std::vector<std::string> refused = serve.StopAndGetRefusals();
  EXPECT_EQ(serve.exit_code(), 0);
  ASSERT_EQ(refused.size(), 2u) << ::testing::PrintToString(refused);
  EXPECT_NE(refused[0].find("an HTTP request, closed"), std::string::npos) << refused[0];
  EXPECT_TRUE(refused[1].starts_with("Refused 2 more from 127.0.0.1")) << refused[1];
}

// What radios show is compared, not the command: a RadioText padded with spaces is the text on
// air, and neither uploads again nor flips the A/B flag.
TEST_F(ServeTest, TheSameTextOnAirUploadsNothing) {
  Serve serve(station, {"--simulate", "--show"});
  Client client(serve.port());
  ASSERT_TRUE(serve.WaitForUploads(1));
  client.Ask("RT=fourth text");
  ASSERT_TRUE(serve.WaitForUploads(2));
  const std::string status = serve.WaitUntilIdle(client);
  EXPECT_NE(status.find("RT A/B 1"), std::string::npos) << status;
  EXPECT_EQ(client.Ask("RT=fourth text   "), "+");
  EXPECT_EQ(client.Ask("STATUS"), status) << "nothing pending, the same flag";
  EXPECT_EQ(client.Ask("RT=fifth text"), "+");
  ASSERT_TRUE(serve.WaitForUploads(3));
  EXPECT_NE(serve.WaitUntilIdle(client).find("RT A/B 0"), std::string::npos);
  EXPECT_EQ(serve.UploadCount(), 3);
}

// An IPv4 loopback address written as IPv6 is loopback; an allow list of the other family
// lets no one in, which the log says at start.
TEST_F(ServeTest, ListenAddressesOfBothSpellingsAndAnAllowListOfTheWrongFamily) {
  ChildProcess mapped(K58CTL_PATH,
                      {"serve", station, "--simulate", "--listen", "[::ffff:127.0.0.1]:0"});
  EXPECT_TRUE(mapped.WaitForErr("Listening on 127.0.0.1:", kPatience)) << mapped.err();
  ChildProcess wrong(K58CTL_PATH, {"serve", station, "--simulate", "--allow", "::1"});
  EXPECT_TRUE(wrong.WaitForErr("--allow names no address of the family", kPatience)) << wrong.err();
}

}  // namespace
}  // namespace k58
