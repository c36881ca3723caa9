// UECP through the real `k58ctl serve`, as an RDS server, a network or a satellite receiver
// drives it: over TCP (mixed with text commands), over UDP and over a serial line. The frames
// are built from the standard's own examples.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "serve/uecp.h"
#include "store/settings_file.h"
#include "support/child_process.h"
#include "support/hex.h"
#include "support/serve_harness.h"

namespace k58::serve::uecp {
namespace {

using namespace std::chrono_literals;
using k58::testing::Bytes;
using k58::testing::ChildProcess;
using k58::testing::kStation;

// The standard's examples.
const std::string kPsRadio1 = Bytes("02 00 00 52 41 44 49 4F 20 31 20");  // PS "RADIO 1 "
const std::string kPiC201 = Bytes("01 00 01 C2 01");                      // PI C201, PSN 1
const std::string kAf = Bytes("13 00 01 07 00 00 E2 15 27 CD 00");        // 89.6 and 91.4 MHz
const std::string kSkipped = Bytes("FE 00 00 00 02 1E 01 AF D2 FF");      // RDS on: skipped

std::string Frame(std::uint8_t sequence, const std::string& message, std::uint16_t address = 0) {
  return EncodeFrame(address, sequence, message);
}
std::string Ack(std::uint8_t sequence) { return Frame(sequence, Bytes("18 00")); }
std::string Nak(std::uint8_t sequence, int code) {
  return Frame(sequence, Acknowledgement(static_cast<Refusal>(code), sequence));
}

using k58::testing::kPatience;
using k58::testing::Loopback;
using k58::testing::ReadSettings;
using Peer = k58::testing::Client;

// `k58ctl serve --simulate --show` on a free port, started once its first upload has passed.
class Serve : public k58::testing::ServeProcess {
 public:
  explicit Serve(const std::string& file, std::vector<std::string> options = {})
      : ServeProcess(file, WithSimulator(std::move(options))),
        first_upload_(NextUpload().starts_with("Verification PASSED")) {}
  [[nodiscard]] bool started() const { return port() != 0 && first_upload_; }

 private:
  static std::vector<std::string> WithSimulator(std::vector<std::string> options) {
    options.insert(options.begin(), {"--simulate", "--show"});
    return options;
  }
  bool first_upload_;
};

class UecpServeTest : public ::testing::Test {
 protected:
  UecpServeTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "k58_uecp_XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    station_ = (dir_ / "station.trq").string();
    std::ofstream(station_, std::ios::binary) << kStation;
  }
  ~UecpServeTest() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  std::string station_;
};

TEST_F(UecpServeTest, EachElementOverTcpIsTakenAcknowledgedAndUploaded) {
  Serve serve(station_);
  ASSERT_TRUE(serve.started());
  Peer tcp = Peer::Tcp(serve.port());
  const struct {
    std::string message;
    std::string expect;  // a line SHOW then holds
  } elements[] = {
      {kPsRadio1, "DPS=RADIO 1 "},
      {kPiC201, "PI=C201"},
      {kAf, "AF2=39"},
      {Bytes("03 00 00 03"), "TA=1"},
      {Bytes("03 00 00 03"), "TP=1"},
      {Bytes("04 00 00 01"), "DI=1"},
      {Bytes("05 00 00 01"), "MS=1"},
      {Bytes("07 00 00 0A"), "PTY=10"},
      {Bytes("0A 00 00 09 00 4E 6F 77 3A 20 4E 65 77"), "TEXT=Now: New"},
  };
  std::uint8_t sequence = 1;
  for (const auto& e : elements) {
    EXPECT_EQ(tcp.Exchange(Frame(sequence, e.message), Ack(sequence)), Ack(sequence)) << e.expect;
    EXPECT_NE(tcp.Show().find(e.expect + "\r\n"), std::string::npos) << e.expect;
    ++sequence;
  }
  EXPECT_EQ(tcp.Exchange(kSkipped, Ack(0)), Ack(0));
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  // Several elements in one frame: one upload carries them all.
  EXPECT_EQ(
      tcp.Exchange(Frame(50, Bytes("07 00 00 01") + kPsRadio1.substr(0, 3) + "NEWS    "), Ack(50)),
      Ack(50));
  const StationSettings shown = ReadSettings(tcp.Show());
  EXPECT_EQ(shown.PTY, 1);
  EXPECT_EQ(shown.DPS, "NEWS    ");
  EXPECT_EQ(shown.PI, "C201");
}

TEST_F(UecpServeTest, FramesTogetherSplitAndAmidGarbageAndTextOnOneConnection) {
  Serve serve(station_);
  ASSERT_TRUE(serve.started());
  Peer tcp = Peer::Tcp(serve.port());
  // Two frames in one write, a line of garbage and a text command between them.
  tcp.Send(Frame(1, kPsRadio1) + "\x01\x02junk\r\n" + Frame(2, Bytes("07 00 00 03")) +
           "RT=From text\r\n" + Frame(3, Bytes("05 00 00 01")));
  EXPECT_EQ(tcp.Read(Ack(1).size()), Ack(1));
  EXPECT_EQ(tcp.ReadLine(), "- Unknown command '??junk'");
  EXPECT_EQ(tcp.Read(Ack(2).size()), Ack(2));
  EXPECT_EQ(tcp.ReadLine(), "+");
  EXPECT_EQ(tcp.Read(Ack(3).size()), Ack(3));
  // A frame split over two writes a second apart.
  const std::string split = Frame(4, Bytes("07 00 00 09"));
  tcp.Send(split.substr(0, 5));
  std::this_thread::sleep_for(1s);
  tcp.Send(split.substr(5));
  EXPECT_EQ(tcp.Read(Ack(4).size()), Ack(4));
  const StationSettings shown = ReadSettings(tcp.Show());
  EXPECT_EQ(shown.DPS, "RADIO 1 ");
  EXPECT_EQ(shown.PTY, 9);
  EXPECT_EQ(shown.MS, 1);
  EXPECT_EQ(shown.TEXT, "From text");
}

TEST_F(UecpServeTest, EveryRefusalCodeChangesNothingAndTheConnectionGoesOn) {
  Serve serve(station_, {"--uecp-psn", "2"});
  ASSERT_TRUE(serve.started());
  Peer tcp = Peer::Tcp(serve.port());
  const std::string before = tcp.Show();
  std::string bad_crc = Frame(1, Bytes("07 00 00 03"));
  bad_crc[bad_crc.size() - 2] ^= 0x01;
  const std::string good_body = Frame(8, Bytes("07 00 00 03"));
  const struct {
    std::string bytes;
    std::string answer;
  } cases[] = {
      {bad_crc, Nak(1, 1)},
      {Frame(3, Bytes("36 00 00")), Nak(3, 3)},
      {Frame(4, Bytes("07 07 00 03")), Nak(4, 4)},
      {Frame(5, kPsRadio1.substr(0, 2) + '\x01' + kPsRadio1.substr(3)), Nak(5, 5)},
      {Frame(5, kPiC201), Nak(5, 5)},
      {Frame(5, kAf), Nak(5, 5)},
      {Frame(6, Bytes("07 00 00 20")), Nak(6, 6)},
      {Frame(7, Bytes("07 00 00")), Nak(7, 7)},
      {Bytes("FE 00 00 0A") + "\xFE" + good_body.substr(1), Nak(10, 10) + Ack(8)},
      {Bytes("FE 00 00 0C FD 09 FF"), Nak(12, 12)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tcp.Exchange(c.bytes, c.answer), c.answer);
  }
  // Code 8: a frame whose MFL counts more than its field, with a CRC of the bytes sent. (An MFL
  // that counts less puts the frame's end where its field still goes on: code 10.)
  const std::string body = Bytes("00 00 08 05 07 00 00 03");
  const std::uint16_t crc = Crc(body);
  const std::string short_mfl =
      "\xFE" + body + static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xFF) + "\xFF";
  EXPECT_EQ(tcp.Exchange(short_mfl, Nak(8, 8)), Nak(8, 8));
  // Nothing changed but the PTY of the one good frame; the connection still takes text.
  StationSettings expected = ReadSettings(before);
  expected.PTY = 3;
  EXPECT_EQ(ReadSettings(tcp.Show()), expected);
  tcp.Send("TA=1\r\n");
  EXPECT_EQ(tcp.ReadLine(), "+");
  // The log names the refused frame and its code (later refusals from the address are counted).
  EXPECT_TRUE(serve.process().WaitForErr("UECP frame SQC 1: code 1 (CRC error)", kPatience));
  // Code 13: a datagram that ends inside a frame, answered to its sender.
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  Peer datagrams(udp);
  const sockaddr_in to = Loopback(serve.port());
  const std::string cut = Frame(13, kPsRadio1).substr(0, 7);
  ::sendto(udp, cut.data(), cut.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  EXPECT_EQ(datagrams.Read(Nak(13, 13).size()), Nak(13, 13));
}

TEST_F(UecpServeTest, AddressingAndTheDataSetsThatApply) {
  Serve serve(station_, {"--uecp-site", "5", "--uecp-encoder", "3"});
  ASSERT_TRUE(serve.started());
  Peer tcp = Peer::Tcp(serve.port());
  const std::uint16_t ours = Address(5, 3);
  const auto ack = [ours](std::uint8_t sequence) {
    return EncodeFrame(ours, sequence, Bytes("18 00"));
  };
  // Another site's and another encoder's frames are dropped without an answer: the first answer
  // that comes is the one to the frame after them.
  tcp.Send(Frame(1, Bytes("07 00 00 01"), Address(6, 3)) +
           Frame(2, Bytes("07 00 00 02"), Address(5, 4)) +
           Frame(3, Bytes("05 00 00 01"), Address(5, 3)) +
           Frame(4, Bytes("04 00 00 01"), Address(0, 3)) +
           Frame(5, Bytes("03 00 00 02"), Address(5, 0)));
  const std::string answers = ack(3) + ack(4) + ack(5);
  EXPECT_EQ(tcp.Read(answers.size()), answers);
  // DSN 1 and FF apply, FE applies to nothing but is acknowledged.
  tcp.Send(Frame(6, Bytes("07 FF 00 0B")) + Frame(7, Bytes("07 FE 00 0C")));
  EXPECT_EQ(tcp.Read(ack(6).size() + ack(7).size()), ack(6) + ack(7));
  const StationSettings shown = ReadSettings(tcp.Show());
  EXPECT_EQ(shown.PTY, 11);
  EXPECT_EQ(shown.MS, 1);
  EXPECT_EQ(shown.DI, 1);
  EXPECT_EQ(shown.TP, 1);
}

TEST_F(UecpServeTest, EightBitTextUnchangedWhateverTheCharacterSetAndARequestAnswered) {
  Serve serve(station_, {"--charset", "cp1251"});
  ASSERT_TRUE(serve.started());
  Peer tcp = Peer::Tcp(serve.port());
  // "é" is 0x82 in the receiver table: it reaches the encoder as 0x82.
  EXPECT_EQ(tcp.Exchange(Frame(1, Bytes("0A 00 00 06 00 43 61 66 82 21")), Ack(1)), Ack(1));
  EXPECT_EQ(ReadSettings(tcp.Show()).TEXT, "Caf\x82!");
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  EXPECT_TRUE(serve.Printed("RT [Caf\xC3\xA9!"));  // printed as radios show it
  // A request: the element as it stands, then the acknowledgement of the frame.
  const std::string answer = Frame(2, Bytes("0A 00 00 06 00 43 61 66 82 21")) + Ack(2);
  EXPECT_EQ(tcp.Exchange(Frame(2, Bytes("17 03 0A 00 00")), answer), answer);
}

TEST_F(UecpServeTest, ModeZeroIsSilentAndModeOneAnswersRequestsOnly) {
  Serve serve(station_);
  ASSERT_TRUE(serve.started());
  Peer tcp = Peer::Tcp(serve.port());
  // The mode element's own frame is still answered in the mode it came in.
  EXPECT_EQ(tcp.Exchange(Frame(1, Bytes("2C 00")), Ack(1)), Ack(1));
  tcp.Send(Frame(2, Bytes("07 00 00 04")) + Frame(3, Bytes("07 00 00 40")) +
           Frame(4, Bytes("17 03 07 00 00")) + Frame(5, Bytes("2C 01")) +
           Frame(6, Bytes("07 00 00 40")) + Frame(7, Bytes("17 03 07 00 00")));
  // Nothing but the answer to the last request, in mode 1.
  const std::string answer = Frame(7, Bytes("07 00 00 04"));
  EXPECT_EQ(tcp.Read(answer.size()), answer);
  tcp.Send("PTY=6\r\n");
  EXPECT_EQ(tcp.ReadLine(), "+");  // nothing was waiting before the reply
}

TEST_F(UecpServeTest, UdpAnswersGoToTheSender) {
  Serve serve(station_);
  ASSERT_TRUE(serve.started());
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  Peer datagrams(udp);
  const sockaddr_in to = Loopback(serve.port());
  const auto send = [&](const std::string& bytes) {
    ::sendto(udp, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  };
  send(Frame(1, kPsRadio1) + Frame(2, kPiC201));  // two frames in one datagram
  EXPECT_EQ(datagrams.Read(Ack(1).size() + Ack(2).size()), Ack(1) + Ack(2));
  send("RT=Mixed\n" + Frame(3, kAf));
  EXPECT_EQ(datagrams.Read(Ack(3).size()), Ack(3));
  send(Frame(4, Bytes("2C 00")));  // this sender's mode only
  EXPECT_EQ(datagrams.Read(Ack(4).size()), Ack(4));
  send(Frame(5, Bytes("07 00 00 02")));
  EXPECT_EQ(datagrams.Read(1, 300ms), "");
  Peer tcp = Peer::Tcp(serve.port());
  const StationSettings shown = ReadSettings(tcp.Show());
  EXPECT_EQ(shown.DPS, "RADIO 1 ");
  EXPECT_EQ(shown.PI, "C201");
  EXPECT_EQ(shown.AF[1], 39);
  EXPECT_EQ(shown.TEXT, "Mixed");
  EXPECT_EQ(shown.PTY, 2);
}

// A pseudo-terminal stands for the RS-232 line of a satellite receiver.
TEST_F(UecpServeTest, ASerialLineIsSilentUntilToldAndTakesEveryFrame) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  termios tio{};
  ::tcgetattr(master, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(master, TCSANOW, &tio);
  Peer line(master);
  const std::string path = ::ptsname(master);
  Serve serve(station_, {"--uecp-serial", path, "--uecp-baud", "19200"});
  ASSERT_TRUE(serve.started()) << serve.process().err();
  line.Send("noise" + Frame(1, kPsRadio1) + Frame(2, Bytes("0A 00 00 04 00 4F 6E 65")));
  EXPECT_EQ(line.Read(1, 300ms), "");  // mode 0: no answer
  const std::string split = Frame(3, kPiC201);
  line.Send(split.substr(0, 4));
  std::this_thread::sleep_for(200ms);
  line.Send(split.substr(4) + Frame(4, Bytes("2C 02")) + Frame(5, Bytes("07 00 00 1F")));
  EXPECT_EQ(line.Read(Ack(5).size()), Ack(5));
  Peer tcp = Peer::Tcp(serve.port());
  const StationSettings shown = ReadSettings(tcp.Show());
  EXPECT_EQ(shown.DPS, "RADIO 1 ");
  EXPECT_EQ(shown.TEXT, "One");
  EXPECT_EQ(shown.PI, "C201");
  EXPECT_EQ(shown.PTY, 31);
  // A second service cannot take the same line.
  ChildProcess second(K58CTL_PATH, {"serve", station_, "--simulate", "--listen", "127.0.0.1:0",
                                    "--uecp-serial", path});
  EXPECT_EQ(second.Wait(kPatience), 2);
  EXPECT_NE(second.err().find("in use"), std::string::npos) << second.err();
}

TEST_F(UecpServeTest, TheAbFlagChangesWithTheTextOnly) {
  Serve serve(station_);
  ASSERT_TRUE(serve.started());
  Peer tcp = Peer::Tcp(serve.port());
  const auto upload = [&](const std::string& bytes, const std::string& reply) {
    EXPECT_EQ(tcp.Exchange(bytes, reply), reply);
    return serve.NextUpload().starts_with("Verification PASSED");
  };
  ASSERT_TRUE(upload("RT=First\r\n", "+\r\n"));
  ASSERT_TRUE(upload("RT=Second\r\n", "+\r\n"));
  ASSERT_TRUE(upload("PS=NEWS\r\n", "+\r\n"));
  // A UECP RT element that asks for the toggle: the same text, a new flag.
  ASSERT_TRUE(upload(Frame(1, Bytes("0A 00 00 07 01 53 65 63 6F 6E 64")), Ack(1)));
  EXPECT_EQ(serve.Flags(5), "01001");  // the file's, two texts, PS only, the toggle
  EXPECT_NE(serve.process().err().find("sent: RT A/B\n"), std::string::npos)
      << serve.process().err();
  tcp.Send("STATUS\r\n");
  const std::string status = tcp.ReadLine();
  EXPECT_NE(status.find(" RT A/B 1"), std::string::npos) << status;
  EXPECT_NE(tcp.Show().find("RT A/B=1\r\n"), std::string::npos);

  Serve fixed(station_, {"--no-rt-toggle"});
  ASSERT_TRUE(fixed.started());
  Peer other = Peer::Tcp(fixed.port());
  other.Send("RT=Another\r\n");
  ASSERT_TRUE(fixed.NextUpload().starts_with("Verification PASSED"));
  other.Send(Frame(1, Bytes("0A 00 00 04 01 4F 6E 65")));
  ASSERT_TRUE(fixed.NextUpload().starts_with("Verification PASSED"));
  EXPECT_EQ(fixed.Flags(3), "000");
}

// A message field of 255 bytes, the most the length field can say: taken, and the text after
// it read as text.
TEST_F(UecpServeTest, TheLargestFrameIsTakenAndTheLineAfterItRead) {
  Serve serve(station_);
  ASSERT_TRUE(serve.started());
  Peer tcp = Peer::Tcp(serve.port());
  std::string field;
  for (int i = 0; i < 51; ++i) field += kPiC201;
  ASSERT_EQ(field.size(), 255u);
  tcp.Send(Frame(9, field) + "STATUS\r\n");
  EXPECT_EQ(tcp.Read(Ack(9).size()), Ack(9));
  EXPECT_TRUE(tcp.ReadLine().starts_with("Verification PASSED"));
  EXPECT_EQ(ReadSettings(tcp.Show()).PI, "C201");
}

// A frame that does not end where its length field says, or whose stuffing is bad, is refused
// there and then: the lines after it are answered at once, not after a time-out.
TEST_F(UecpServeTest, AfterABrokenFrameTheNextLineIsAnsweredAtOnce) {
  Serve serve(station_);
  ASSERT_TRUE(serve.started());
  Peer tcp = Peer::Tcp(serve.port());
  const std::string unended = Bytes("FE 00 00 05 02 07 00 00 03");  // no CRC, no FF
  const std::string bad_stuffing = Bytes("FE 00 00 06 04 07 FD 09 00 03 11 22 FF");
  for (const auto& [frame, code] : {std::pair{unended, 10}, std::pair{bad_stuffing, 12}}) {
    const auto sent = std::chrono::steady_clock::now();
    tcp.Send(frame + "PS=AFTER\r\n");
    const std::uint8_t sequence = static_cast<std::uint8_t>(frame[3]);
    EXPECT_EQ(tcp.Read(Nak(sequence, code).size()), Nak(sequence, code));
    EXPECT_EQ(tcp.ReadLine(), "+");
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s) << "code " << code;
  }
  EXPECT_EQ(ReadSettings(tcp.Show()).DPS, "AFTER");
}

// An encoder-management system sends frames back to back: the frames sent right after one broken
// on the way are each read, answered and applied, however it broke.
TEST_F(UecpServeTest, FramesRightAfterABrokenOneAreReadAndAnswered) {
  Serve serve(station_);
  ASSERT_TRUE(serve.started());
  Peer tcp = Peer::Tcp(serve.port());
  std::string wrong_stop = Frame(1, Bytes("07 00 00 05"));
  wrong_stop.back() = 'A';
  const struct {
    std::string broken;
    std::string nak;
  } cases[] = {
      {wrong_stop, Nak(1, 10)},
      {Bytes("FE 00 00 02 02 07 00 00 05 AA BB FF"), Nak(2, 10)},  // an MFL smaller than its body
      {Bytes("FE 00 00 03 04 FD 03 00 05 AA BB FF"), Nak(3, 12)},  // bad stuffing
      {Bytes("FE 00 00 04 FF 07 00 00 05 AA BB FF"), Nak(4, 8)},   // an unstuffed FF as MFL
      {Bytes("FE 00 00 05 04 07 00 00 05 FF 0D FF"), Nak(5, 1)},   // ... in the CRC
  };
  int pty = 10;
  for (const auto& c : cases) {
    const std::string after =
        Frame(7, Bytes("07 00 00") + static_cast<char>(pty)) + Frame(8, kPsRadio1);
    const std::string expected = c.nak + Ack(7) + Ack(8);
    EXPECT_EQ(tcp.Exchange(c.broken + after, expected), expected) << pty;
    EXPECT_EQ(ReadSettings(tcp.Show()).PTY, pty) << pty;
    ++pty;
  }
}

// A UECP PS is the static PS: its 8 bytes go on air as one frame whatever the parse mode, until
// a text DPS or parse mode puts the dynamic PS back.
TEST_F(UecpServeTest, AUecpPsGoesOnAirAsItStands) {
  Serve serve(station_);
  ASSERT_TRUE(serve.started());
  Peer tcp = Peer::Tcp(serve.port());
  EXPECT_EQ(tcp.Exchange("PARSE=2\r\n", "+\r\n"), "+\r\n");
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  EXPECT_EQ(tcp.Exchange(Frame(1, Bytes("02 00 00 4B 49 53 53 20 46 4D 20")), Ack(1)), Ack(1));
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  EXPECT_TRUE(serve.Printed("PS 1 frames, speed code 10\n  [KISS FM ]\n")) << serve.process().out();
  const std::string shown = tcp.Show();
  EXPECT_NE(shown.find("DPS=KISS FM \r\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("PS static=1\r\n"), std::string::npos) << shown;
  const std::string ps_on_air = Frame(2, Bytes("02 00 00 4B 49 53 53 20 46 4D 20"));
  EXPECT_EQ(tcp.Exchange(Frame(2, Bytes("17 03 02 00 00")), ps_on_air + Ack(2)),
            ps_on_air + Ack(2));
  // Centred words would re-centre it; as it stands it keeps its two spaces at the end.
  EXPECT_EQ(tcp.Exchange("PARSE=0\r\n", "+\r\n"), "+\r\n");
  EXPECT_EQ(tcp.Exchange(Frame(3, Bytes("02 00 00 42 42 43 20 52 34 20 20")), Ack(3)), Ack(3));
  EXPECT_TRUE(serve.Printed("PS 1 frames, speed code 10\n  [BBC R4  ]\n")) << serve.process().out();
  EXPECT_EQ(tcp.Exchange("PARSE=2\r\n", "+\r\n"), "+\r\n");
  EXPECT_TRUE(serve.Printed("PS 5 frames")) << "scrolled again: " << serve.process().out();
  EXPECT_EQ(tcp.Show().find("PS static"), std::string::npos);
}

// A forged sender address must not turn requests into a flood at someone else: what goes to
// one address over UDP is bounded, and the log counts what was dropped. TCP has no such bound.
TEST_F(UecpServeTest, UdpAnswersToOneAddressAreBounded) {
  Serve serve(station_);
  ASSERT_TRUE(serve.started());
  Peer tcp = Peer::Tcp(serve.port());
  EXPECT_EQ(tcp.Exchange("RT=" + std::string(64, 'x') + "\r\n", "+\r\n"), "+\r\n");
  std::string requests;
  for (int i = 0; i < 50; ++i) requests += Bytes("17 03 0A 00 00");
  const std::string datagram = Frame(1, requests);
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  Peer answers(udp);
  const int big = 1 << 20;
  ::setsockopt(udp, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  const sockaddr_in to = Loopback(serve.port());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    ::sendto(udp, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  }
  const std::string got = answers.Read(std::size_t{1} << 20, 500ms);
  EXPECT_GT(got.size(), 0u);
  if (std::chrono::steady_clock::now() - start < 1s) {
    EXPECT_LE(got.size(), 16u * 1024);
  }
  EXPECT_LE(got.size(), 2u * 16 * 1024);
  serve.process().Signal(SIGTERM);
  EXPECT_EQ(serve.process().Wait(kPatience), 0);
  EXPECT_NE(serve.process().err().find("UECP answers"), std::string::npos) << serve.process().err();
  EXPECT_NE(serve.process().err().find("more than 16384 bytes a second to one address"),
            std::string::npos);
}

// Elements of the standard for other equipment (reference input, TA control, group sequences,
// EON switches) ride beside the K58's own: they are passed over, named once in the log, and the
// rest of the frame applies.
TEST_F(UecpServeTest, ElementsForOtherEquipmentArePassedOver) {
  Serve serve(station_);
  ASSERT_TRUE(serve.started());
  Peer tcp = Peer::Tcp(serve.port());
  const std::string field =
      Bytes("1D 00  0A 00 00 04 00 4E 65 77  2A 01 01  38 00 02 00 01  3F 00 00 1F  0B 00 00");
  EXPECT_EQ(tcp.Exchange(Frame(1, field), Ack(1)), Ack(1));
  EXPECT_EQ(tcp.Exchange(Frame(2, field), Ack(2)), Ack(2));
  EXPECT_EQ(ReadSettings(tcp.Show()).TEXT, "New");
  serve.process().Signal(SIGTERM);
  EXPECT_EQ(serve.process().Wait(kPatience), 0);
  const std::string& log = serve.process().err();
  const std::string named = "UECP element 1D (reference input select) passed over";
  EXPECT_NE(log.find(named), std::string::npos) << log;
  EXPECT_EQ(log.find(named), log.rfind(named)) << "once";
  EXPECT_NE(log.find("UECP element 38 (extended group sequence)"), std::string::npos);
}

// An unplugged USB-serial adapter, or a port whose other side closed: the line is opened again
// at its path once it is back.
TEST_F(UecpServeTest, TheSerialLineIsOpenedAgainWhenItComesBack) {
  const auto open_pty = [] {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master);
    ::unlockpt(master);
    termios tio{};
    ::tcgetattr(master, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master, TCSANOW, &tio);
    return master;
  };
  const std::filesystem::path link = dir_ / "uecp-line";
  auto first = std::make_unique<Peer>(open_pty());
  const int first_fd = first->fd();
  std::filesystem::create_symlink(::ptsname(first_fd), link);
  Serve serve(station_, {"--uecp-serial", link.string()});
  ASSERT_TRUE(serve.started()) << serve.process().err();
  first->Send(Frame(1, Bytes("07 00 00 04")));
  Peer tcp = Peer::Tcp(serve.port());
  for (const auto deadline = std::chrono::steady_clock::now() + kPatience;
       ReadSettings(tcp.Show()).PTY != 4 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
  }
  std::filesystem::remove(link);
  first.reset();  // unplugged
  EXPECT_TRUE(serve.process().WaitForErr("UECP serial line " + link.string() + " lost", kPatience));
  Peer second(open_pty());
  std::filesystem::create_symlink(::ptsname(second.fd()), link);
  EXPECT_TRUE(
      serve.process().WaitForErr("UECP serial line " + link.string() + " is back", kPatience));
  second.Send(Frame(2, Bytes("07 00 00 09")));
  StationSettings shown = ReadSettings(tcp.Show());
  for (const auto deadline = std::chrono::steady_clock::now() + kPatience;
       shown.PTY != 9 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
    shown = ReadSettings(tcp.Show());
  }
  EXPECT_EQ(shown.PTY, 9);
}

}  // namespace
}  // namespace k58::serve::uecp
