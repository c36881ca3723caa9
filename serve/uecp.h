#pragma once

// UECP, the binary protocol with which RDS servers, networks and encoder-management tools drive
// RDS encoders: the frame codec, the elements that change the K58, and the answers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rds/charset.h"
#include "rds/station_settings.h"
#include "serve/commands.h"

namespace k58::serve::uecp {

inline constexpr std::uint8_t kStart = 0xFE;
inline constexpr std::uint8_t kStop = 0xFF;
inline constexpr std::uint8_t kEscape = 0xFD;
// ADD (2), SQC, MFL, up to 255 bytes of message field, CRC (2): unstuffed.
inline constexpr std::size_t kMaxFrameBody = 2 + 1 + 1 + 255 + 2;

// Element codes the K58 acts on.
enum Code : std::uint8_t {
  kPi = 0x01,
  kPs = 0x02,
  kTaTp = 0x03,
  kDi = 0x04,
  kMs = 0x05,
  kPty = 0x07,
  kRt = 0x0A,
  kAf = 0x13,
  kRequest = 0x17,
  kAcknowledgement = 0x18,
  kCommunicationMode = 0x2C,
};

// Why a frame is refused; the number is the code of the negative acknowledgement.
enum class Refusal : std::uint8_t {
  kNone = 0,
  kCrc = 1,
  kUnknownElement = 3,
  kDsn = 4,
  kPsn = 5,
  kOutOfRange = 6,
  kElementLength = 7,
  kFieldLength = 8,
  kNoEnd = 10,
  kStuffing = 12,
  kUnexpectedEnd = 13,
};

// "CRC error" and so on, for the log.
[[nodiscard]] std::string_view RefusalText(Refusal refusal);

// Communication modes: 0 never answers, 1 answers message requests only, 2 also acknowledges
// every frame.
enum class Mode : std::uint8_t { kUnidirectional = 0, kOnRequest = 1, kSpontaneous = 2 };

// CRC-16 over the unstuffed bytes from ADD to the end of the message field: polynomial 0x1021,
// preset 0xFFFF, no reflection, result inverted.
[[nodiscard]] std::uint16_t Crc(std::string_view bytes);

// A whole frame on the line: FE, the stuffed body with its CRC, FF.
[[nodiscard]] std::string EncodeFrame(std::uint16_t address, std::uint8_t sequence,
                                      std::string_view message);

// A frame as read, or the refusal of one that could not be read.
struct FrameResult {
  std::optional<std::uint16_t> address;  // once two bytes arrived
  std::uint8_t sequence = 0;
  Refusal refusal = Refusal::kNone;
  std::string_view message;  // the message field; valid until the reader takes more bytes
};

// Reads one frame after its FE. The length field (MFL) says where the body ends: the FF must
// come right there, and a frame without it is refused at that point, its next byte left to be
// read afresh. A FE inside a frame refuses it and starts the next one. Holds at most one frame's
// bytes, whatever arrives.
class FrameReader {
 public:
  // A FE arrived: a frame starts (ending any frame under way without a result).
  void Start();
  [[nodiscard]] bool active() const { return state_ != State::kIdle; }

  // Takes bytes of the frame under way, up to its end or its refusal; returns how many it took.
  // `result` is set when the frame ended or was refused. A frame refused for bad stuffing has
  // its rest passed over, up to where its length field says it ends and its FF, so that its rest
  // does not pass for text; a frame whose end is not where its length field says is refused
  // without taking the byte found there.
  std::size_t Take(std::string_view bytes, std::optional<FrameResult>& result);

  // The input ended (a datagram's end, a closed connection): a frame under way is refused
  // with kUnexpectedEnd.
  [[nodiscard]] std::optional<FrameResult> Finish();

 private:
  // kEnd: the body is whole and its FF is due; kSkip: a refused frame's rest is passed over.
  enum class State : std::uint8_t { kIdle, kFrame, kEnd, kSkip };
  [[nodiscard]] FrameResult Refuse(Refusal refusal) const;
  [[nodiscard]] FrameResult End() const;
  // The body's size its length field gives (ADD, SQC, MFL, the field, CRC), once MFL arrived.
  [[nodiscard]] std::optional<std::size_t> Expected() const;
  void Stored();

  State state_ = State::kIdle;
  bool escape_ = false;
  std::size_t size_ = 0;  // bytes of the body so far (counted on in kSkip)
  std::array<std::uint8_t, kMaxFrameBody> body_{};
};

// Cuts one input (a connection, a datagram) into text command lines and frames, which may come
// mixed. A frame starts only at a boundary: the start of the input, right after a line end,
// right after a frame's FF or a refused frame. Anywhere else, inside a text line, FE is a text
// byte (the letter of 8-bit text it stands for in the station's character set). After a refused
// frame, until a frame is read whole, every FE starts a frame, as on a serial line: the rest of
// the refused frame is no text, and the frames sent after it must not be lost in it.
class MixedReader {
 public:
  struct Item {
    std::optional<LineReader::Line> line;
    std::optional<FrameResult> frame;
  };

  // Takes bytes up to the end of one line or frame, or all of them; returns how many it took,
  // and the line or frame when one ended.
  std::size_t Take(std::string_view bytes, Item& item);

  // The input ended: the line or frame under way, if any.
  [[nodiscard]] Item Finish();

  // Whether a line or a frame has begun and not yet ended.
  [[nodiscard]] bool partial() const { return lines_.partial() || frames_.active(); }

 private:
  LineReader lines_;
  FrameReader frames_;
  bool resync_ = false;  // a frame was refused and none has been read whole since
};

// Cuts an input that carries frames only (a serial line shared with other equipment) into
// frames: every FE starts one, and the bytes between frames are passed over.
class FrameOnlyReader {
 public:
  // Takes bytes up to the end of one frame, or all of them; returns how many it took, and the
  // frame when one ended.
  std::size_t Take(std::string_view bytes, std::optional<FrameResult>& frame);

 private:
  FrameReader frames_;
};

// The site and encoder addresses of this encoder (0: every frame) and its main programme
// service number.
struct Addressing {
  int site = 0;     // 0 to 1023
  int encoder = 0;  // 0 to 63
  int main_psn = 1;
};

[[nodiscard]] constexpr std::uint16_t Address(int site, int encoder) {
  return static_cast<std::uint16_t>((site << 6) | encoder);
}

// Whether a frame with this address is for this encoder: site and encoder each match, or are 0
// in the frame or in the options.
[[nodiscard]] bool IsForUs(std::uint16_t address, const Addressing& addressing);

// What a frame's message field does to the settings in force.
struct FrameEffect {
  Refusal refusal = Refusal::kNone;
  std::uint8_t refused_element = 0;      // the code of the element refused
  StationSettings settings;              // the settings after the frame
  std::optional<std::string> static_ps;  // a PS element: these 8 bytes go on air as one frame
  bool toggle_text_ab = false;           // an RT element asked for the A/B toggle
  bool text_given = false;               // an RT element set the RadioText (or renewed it)
  std::optional<Mode> mode;              // a communication-mode element
  std::vector<std::string> answers;      // the message field of the answer to each request
  std::vector<std::uint8_t> skipped;     // codes of elements passed over: nothing the K58 holds
};

// Applies the elements of a message field, in order, to a copy of `in_force`: all of them, or
// none when one is refused. The settings after it are checked as an upload would check them.
// `mode` is the communication mode of the input, which a request may ask for. Texts are the
// station's bytes: one that `charset` shows as a control character (C0, DEL, C1) is refused.
[[nodiscard]] FrameEffect ApplyMessage(std::string_view message, const StationSettings& in_force,
                                       const Addressing& addressing, Mode mode = Mode::kSpontaneous,
                                       Charset charset = kDefaultCharset);

// The name of an element code ("PTY name"); empty for a code the standard does not define.
[[nodiscard]] std::string_view ElementName(std::uint8_t code);

// The number of bytes of the element starting at `element` (its code included), from the
// element table; nullopt for a code the table does not know. May exceed the bytes given.
[[nodiscard]] std::optional<std::size_t> ElementSize(std::string_view element);

// The acknowledgement message fields: "18 00" for a frame taken, "18 code SQC" for one refused.
[[nodiscard]] std::string Acknowledgement(Refusal refusal, std::uint8_t sequence);

}  // namespace k58::serve::uecp
