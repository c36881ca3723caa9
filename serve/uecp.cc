#include "serve/uecp.h"

#include <algorithm>

#include "rds/dps.h"
#include "rds/error.h"
#include "rds/image.h"
#include "rds/pi_text.h"
#include "serve/live_text.h"

namespace k58::serve::uecp {
namespace {

// How the size of an element follows from its code: a fixed number of data bytes, or a length
// byte (MEL) that counts the bytes after it; some elements first name a data set (DSN), and of
// those some a programme service (PSN) too.
enum class Shape : std::uint8_t { kUnknown, kFixed, kLength, kAcknowledgement };
enum class Names : std::uint8_t { kNothing, kDataSet, kService };  // none, DSN, DSN and PSN

struct ElementKind {
  Shape shape = Shape::kUnknown;
  Names names = Names::kNothing;
  std::uint8_t data = 0;  // kFixed: data bytes after DSN and PSN
  std::string_view name;

  [[nodiscard]] constexpr std::size_t header() const {
    return 1 + (names == Names::kNothing ? 0 : names == Names::kDataSet ? 1 : 2);
  }
};

constexpr ElementKind Fixed(Names names, std::uint8_t data, std::string_view name) {
  return {Shape::kFixed, names, data, name};
}
constexpr ElementKind Length(Names names, std::string_view name) {
  return {Shape::kLength, names, 0, name};
}

// The element table: every code the protocol defines (EBU SPB 490, UECP 5.1 to 7.05), by its
// shape. Codes not here are not defined, and the size of such an element cannot be known.
constexpr std::array<ElementKind, 256> kElements = [] {
  constexpr Names kNone = Names::kNothing;
  constexpr Names kDsn = Names::kDataSet;
  constexpr Names kBoth = Names::kService;
  std::array<ElementKind, 256> t{};
  // RDS message elements.
  t[0x01] = Fixed(kBoth, 2, "PI");
  t[0x02] = Fixed(kBoth, 8, "PS");
  t[0x03] = Fixed(kBoth, 1, "TA/TP");
  t[0x04] = Fixed(kBoth, 1, "DI");
  t[0x05] = Fixed(kBoth, 1, "MS");
  t[0x06] = Fixed(kBoth, 2, "PIN");
  t[0x07] = Fixed(kBoth, 1, "PTY");
  t[0x0A] = Length(kBoth, "RadioText");
  t[0x0B] = Length(kDsn, "PSN enable");
  t[0x13] = Length(kBoth, "AF list");
  t[0x14] = Length(kBoth, "EON AF list");
  t[0x1A] = Fixed(kDsn, 2, "slow labelling codes");
  t[0x2E] = Fixed(kBoth, 2, "linkage information");
  t[0x2F] = Fixed(kNone, 1, "PS character table");
  t[0x3E] = Fixed(kBoth, 8, "PTY name");
  t[0x3F] = Fixed(kBoth, 1, "EON elements enable");
  // Open data applications and DAB.
  t[0x40] = Fixed(kNone, 7, "ODA configuration");
  t[0x41] = Length(kDsn, "ODA identification group sequence");
  t[0x42] = Fixed(kNone, 7, "ODA free-format group");
  t[0x43] = Length(kNone, "ODA relative priority sequence");
  t[0x44] = Fixed(kNone, 2, "ODA burst mode");
  t[0x45] = Fixed(kNone, 4, "ODA spinning wheel timing");
  t[0x46] = Length(kNone, "ODA data");
  t[0x47] = Fixed(kNone, 4, "ODA data access right");
  t[0x48] = Length(kNone, "DAB dynamic label command");
  t[0xAA] = Length(kNone, "DAB dynamic label message");
  t[0xDA] = Length(kNone, "radio screen show");
  // Transparent data, paging and emergency warning.
  t[0x08] = Fixed(kNone, 8, "paging call, 10 digits");
  t[0x0C] = Fixed(kNone, 3, "paging call");
  t[0x10] = Fixed(kNone, 8, "international paging, functions");
  t[0x11] = Fixed(kNone, 7, "international paging, 15 digits");
  t[0x12] = Fixed(kDsn, 1, "transmitter network group");
  t[0x15] = Fixed(kNone, 2, "EON TA control");
  t[0x1B] = Length(kNone, "paging call, alphanumeric");
  t[0x20] = Fixed(kNone, 8, "paging call, 18 digits");
  t[0x24] = Fixed(kNone, 6, "free-format group");
  t[0x25] = Fixed(kNone, 6, "in-house data");
  t[0x26] = Length(kNone, "transparent data channel");
  t[0x2A] = Fixed(kNone, 2, "TA control");
  t[0x2B] = Fixed(kNone, 5, "emergency warning");
  t[0x30] = Length(kNone, "TMC");
  t[0x31] = Fixed(kDsn, 5, "EPP transmitter information");
  t[0x32] = Fixed(kNone, 4, "EPP call");
  t[0x33] = Length(kNone, "EPP call, alphanumeric");
  t[0x34] = Length(kNone, "EPP call, numeric");
  t[0x35] = Length(kNone, "EPP call, functions");
  // Clock, adjustments and control.
  t[0x09] = Fixed(kNone, 2, "clock correction");
  t[0x0D] = Fixed(kNone, 8, "real-time clock");
  t[0x0E] = Fixed(kNone, 2, "RDS level");
  t[0x16] = Length(kDsn, "group sequence");
  t[0x19] = Fixed(kNone, 1, "clock groups on/off");
  t[0x1C] = Fixed(kNone, 1, "data set select");
  t[0x1D] = Fixed(kNone, 1, "reference input select");
  t[0x1E] = Fixed(kNone, 1, "RDS on/off");
  t[0x22] = Fixed(kNone, 2, "RDS phase");
  t[0x23] = Fixed(kNone, 3, "site address");
  t[0x27] = Fixed(kNone, 2, "encoder address");
  t[0x28] = Length(kDsn, "PSN list");
  t[0x29] = Length(kDsn, "group variant sequence");
  t[0x2C] = Fixed(kNone, 1, "communication mode");
  t[0x2D] = Length(kNone, "manufacturer's command");
  t[0x38] = Length(kDsn, "extended group sequence");
  t[0x3A] = Fixed(kNone, 3, "encoder access right");
  t[0x3B] = Fixed(kNone, 2, "port mode");
  t[0x3C] = Fixed(kNone, 2, "port speed");
  t[0x3D] = Fixed(kNone, 2, "port time-out");
  // Bidirectional communication.
  t[0x17] = Length(kNone, "message request");
  t[0x18] = {Shape::kAcknowledgement, kNone, 0, "acknowledgement"};
  return t;
}();

constexpr std::uint8_t kDsnCurrent = 0x00;
constexpr std::uint8_t kDsnFirst = 0x01;
constexpr std::uint8_t kDsnNone = 0xFE;
constexpr std::uint8_t kDsnAll = 0xFF;
constexpr std::uint8_t kTextEnd = 0x0D;
constexpr std::size_t kMaxRtElementLength = 1 + kRtLineLength;  // configuration byte and text
constexpr std::uint8_t kAfFillerCode = 205;
constexpr std::uint8_t kMaxAfCode = 204;

// The CRC table for the 0x1021 polynomial, one byte at a time.
constexpr std::array<std::uint16_t, 256> kCrcTable = [] {
  std::array<std::uint16_t, 256> t{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned crc = byte << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    t[byte] = static_cast<std::uint16_t>(crc);
  }
  return t;
}();

std::uint16_t CrcOf(const std::uint8_t* bytes, std::size_t n) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[(crc >> 8) ^ bytes[i]]);
  }
  return static_cast<std::uint16_t>(~crc);
}

void AppendStuffed(std::string& out, std::uint8_t byte) {
  if (byte >= kEscape) {
    out += static_cast<char>(kEscape);
    out += static_cast<char>(byte - kEscape);
  } else {
    out += static_cast<char>(byte);
  }
}

std::uint8_t At(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

// The elements whose values the K58 holds and puts on air.
bool Carried(std::uint8_t code) {
  static constexpr std::array<std::uint8_t, 8> kCarried = {kPi, kPs,  kTaTp, kDi,
                                                           kMs, kPty, kRt,   kAf};
  return std::find(kCarried.begin(), kCarried.end(), code) != kCarried.end();
}

// The elements of one frame applied to a working copy of the settings.
class MessageApplier {
 public:
  MessageApplier(const StationSettings& in_force, const Addressing& addressing, Mode mode,
                 Charset charset)
      : addressing_(addressing), mode_(mode), charset_(charset) {
    effect_.settings = in_force;
  }

  FrameEffect Apply(std::string_view message) {
    while (!message.empty() && effect_.refusal == Refusal::kNone) {
      const std::uint8_t code = At(message, 0);
      const std::optional<std::size_t> size = ElementSize(message);
      if (!size) {
        Refuse(code, Refusal::kUnknownElement);
      } else if (*size > message.size()) {
        Refuse(code, Refusal::kElementLength);
      } else {
        Element(message.substr(0, *size));
        message.remove_prefix(*size);
      }
    }
    if (effect_.refusal == Refusal::kNone) Check();
    return std::move(effect_);
  }

 private:
  void Refuse(std::uint8_t code, Refusal refusal) {
    if (effect_.refusal != Refusal::kNone) return;
    effect_.refusal = refusal;
    effect_.refused_element = code;
  }

  // An element whose DSN and PSN name the service this encoder carries; refuses others.
  // `applies` is false for DSN FE, which names no data set: taken, but changing nothing.
  bool ServiceOk(std::uint8_t code, std::uint8_t dsn, std::uint8_t psn, bool& applies) {
    applies = dsn != kDsnNone;
    if (dsn != kDsnCurrent && dsn != kDsnFirst && dsn != kDsnAll && dsn != kDsnNone) {
      Refuse(code, Refusal::kDsn);
      return false;
    }
    if (psn != 0 && psn != addressing_.main_psn) {
      Refuse(code, Refusal::kPsn);
      return false;
    }
    return true;
  }

  void Element(std::string_view e) {
    const std::uint8_t code = At(e, 0);
    const ElementKind kind = kElements[code];
    if (code == kRequest) return Request(e.substr(2));
    if (code == kCommunicationMode) {
      if (At(e, 1) > 2) return Refuse(code, Refusal::kOutOfRange);
      effect_.mode = mode_ = static_cast<Mode>(At(e, 1));
      return;
    }
    bool applies = true;
    if (kind.names == Names::kService && !ServiceOk(code, At(e, 1), At(e, 2), applies)) return;
    if (!Carried(code)) {
      effect_.skipped.push_back(code);  // known by its size, nothing the K58 holds
      return;
    }
    if (!applies) return;
    const std::string_view data = e.substr(3);
    StationSettings& s = effect_.settings;
    switch (code) {
      case kPi:
        s.PI = PiToText(static_cast<std::uint16_t>((At(data, 0) << 8) | At(data, 1)));
        break;
      case kPs:
        if (HasControlByte(data)) return Refuse(code, Refusal::kOutOfRange);
        s.DPS = std::string(data);
        effect_.static_ps = s.DPS;
        break;
      case kTaTp:
        if (At(data, 0) > 3) return Refuse(code, Refusal::kOutOfRange);
        s.TA = At(data, 0) & 1;
        s.TP = At(data, 0) >> 1;
        break;
      case kDi:
        if (At(data, 0) > 1) return Refuse(code, Refusal::kOutOfRange);
        s.DI = At(data, 0);
        break;
      case kMs:
        if (At(data, 0) > 1) return Refuse(code, Refusal::kOutOfRange);
        s.MS = At(data, 0);
        break;
      case kPty:
        if (At(data, 0) >= kPtyItemCount) return Refuse(code, Refusal::kOutOfRange);
        s.PTY = At(data, 0);
        break;
      case kRt:
        return RadioText(data.substr(1));
      case kAf:
        return Frequencies(data.substr(1));
      default:
        break;
    }
  }

  // After MEL: the configuration byte and up to 64 characters; nothing at all clears the text.
  void RadioText(std::string_view data) {
    if (data.size() > kMaxRtElementLength) return Refuse(kRt, Refusal::kElementLength);
    effect_.text_given = true;
    if (data.empty()) {
      effect_.settings.TEXT.clear();
      return;
    }
    if (At(data, 0) & 1) effect_.toggle_text_ab = true;
    std::string_view text = data.substr(1);
    text = text.substr(0, text.find(static_cast<char>(kTextEnd)));
    if (HasControlByte(text)) return Refuse(kRt, Refusal::kOutOfRange);
    effect_.settings.TEXT = std::string(text);
  }

  // After MEL: the location (0: this transmitter's own list), then the list in method A.
  void Frequencies(std::string_view data) {
    if (data.size() < 2) return Refuse(kAf, Refusal::kElementLength);
    if (At(data, 0) != 0 || At(data, 1) != 0) return Refuse(kAf, Refusal::kOutOfRange);
    std::string_view list = data.substr(2);
    std::array<int, kAfCount> af{};
    if (!list.empty()) {
      const std::uint8_t count = At(list, 0);
      if (count < kAfCountBase || count - kAfCountBase > kAfCount ||
          list.size() < 1u + (count - kAfCountBase)) {
        return Refuse(kAf, Refusal::kOutOfRange);
      }
      const std::size_t n = count - kAfCountBase;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t af_code = At(list, 1 + i);
        if (af_code < 1 || af_code > kMaxAfCode) return Refuse(kAf, Refusal::kOutOfRange);
        af[i] = af_code;
      }
      // Only fillers and the end may follow: a further frequency is method B or a longer list.
      for (const char c : list.substr(1 + n)) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b != kAfFillerCode && b != 0) return Refuse(kAf, Refusal::kOutOfRange);
      }
    }
    effect_.settings.AF = af;
  }

  // After MEL: the code of the element asked for, then its DSN and PSN where it has them.
  void Request(std::string_view data) {
    if (data.empty()) return Refuse(kRequest, Refusal::kElementLength);
    const std::uint8_t code = At(data, 0);
    const ElementKind kind = kElements[code];
    if (kind.shape == Shape::kUnknown) return Refuse(kRequest, Refusal::kUnknownElement);
    std::uint8_t dsn = kDsnCurrent;
    std::uint8_t psn = 0;
    if (kind.names == Names::kService) {
      if (data.size() < 3) return Refuse(kRequest, Refusal::kElementLength);
      dsn = At(data, 1);
      psn = At(data, 2);
      bool applies = true;
      if (!ServiceOk(kRequest, dsn, psn, applies)) return;
    }
    std::string answer = Current(code, dsn, psn);
    if (answer.empty()) return Refuse(kRequest, Refusal::kOutOfRange);
    effect_.answers.push_back(std::move(answer));
  }

  // The element as it stands; empty for one the K58 does not hold.
  std::string Current(std::uint8_t code, std::uint8_t dsn, std::uint8_t psn) const {
    const StationSettings& s = effect_.settings;
    std::string e = {static_cast<char>(code), static_cast<char>(dsn), static_cast<char>(psn)};
    const auto byte = [&e](int value) { e += static_cast<char>(value); };
    switch (code) {
      case kPi: {
        const std::uint16_t pi = PiFromText(s.PI);
        byte(pi >> 8);
        byte(pi & 0xFF);
        return e;
      }
      case kPs: {
        std::string ps = s.DPS.substr(0, kPsFrameLength);
        ps.resize(kPsFrameLength, ' ');
        return e + ps;
      }
      case kTaTp:
        byte(s.TA | (s.TP << 1));
        return e;
      case kDi:
        byte(s.DI);
        return e;
      case kMs:
        byte(s.MS);
        return e;
      case kPty:
        byte(s.PTY);
        return e;
      case kRt:
        byte(s.TEXT.empty() ? 0 : static_cast<int>(1 + s.TEXT.size()));
        if (!s.TEXT.empty()) e += '\0' + s.TEXT;
        return e;
      case kCommunicationMode:
        return {static_cast<char>(code), static_cast<char>(mode_)};
      case kAf: {
        const AfList list = BuildAfList(s.AF);
        const std::size_t n = list[0] - kAfCountBase;
        const std::size_t codes = 1 + n + (n % 2 == 0 ? 1 : 0);  // whole pairs, filler last
        byte(static_cast<int>(2 + codes + 1));
        e.append(2, '\0');
        e.append(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(codes));
        byte(0);
        return e;
      }
      default:
        return {};
    }
  }

  // The settings must make an image, as an upload would make it.
  void Check() {
    try {
      PsFrameList frames;
      (void)BuildImage(effect_.settings, frames);
    } catch (const Error&) {
      Refuse(0, Refusal::kOutOfRange);
    }
  }

  // A control character would reach whoever reads SHOW (a terminal's escape sequences) and
  // radios, as in a text command.
  [[nodiscard]] bool HasControlByte(std::string_view text) const {
    return FirstControlByte(text, charset_).has_value();
  }

  const Addressing& addressing_;
  Mode mode_;
  Charset charset_;
  FrameEffect effect_;
};

}  // namespace

std::string_view RefusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone:
      return "taken";
    case Refusal::kCrc:
      return "CRC error";
    case Refusal::kUnknownElement:
      return "unknown element";
    case Refusal::kDsn:
      return "DSN error";
    case Refusal::kPsn:
      return "PSN error";
    case Refusal::kOutOfRange:
      return "parameter out of range";
    case Refusal::kElementLength:
      return "element length error";
    case Refusal::kFieldLength:
      return "message field length error";
    case Refusal::kNoEnd:
      return "end missing";
    case Refusal::kStuffing:
      return "bad stuffing";
    case Refusal::kUnexpectedEnd:
      return "unexpected end";
  }
  return "refused";
}

std::uint16_t Crc(std::string_view bytes) {
  return CrcOf(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string EncodeFrame(std::uint16_t address, std::uint8_t sequence, std::string_view message) {
  std::string body = {static_cast<char>(address >> 8), static_cast<char>(address & 0xFF),
                      static_cast<char>(sequence), static_cast<char>(message.size())};
  body += message.substr(0, 255);
  const std::uint16_t crc = Crc(body);
  body += static_cast<char>(crc >> 8);
  body += static_cast<char>(crc & 0xFF);
  std::string frame(1, static_cast<char>(kStart));
  for (const char c : body) AppendStuffed(frame, static_cast<std::uint8_t>(c));
  frame += static_cast<char>(kStop);
  return frame;
}

void FrameReader::Start() {
  state_ = State::kFrame;
  escape_ = false;
  size_ = 0;
}

FrameResult FrameReader::Refuse(Refusal refusal) const {
  FrameResult result;
  if (size_ >= 2) result.address = static_cast<std::uint16_t>((body_[0] << 8) | body_[1]);
  if (size_ >= 3) result.sequence = body_[2];
  result.refusal = refusal;
  return result;
}

FrameResult FrameReader::End() const {
  if (size_ < 6) return Refuse(Refusal::kFieldLength);
  const std::size_t checked = size_ - 2;
  const auto crc = static_cast<std::uint16_t>((body_[checked] << 8) | body_[checked + 1]);
  if (crc != CrcOf(body_.data(), checked)) return Refuse(Refusal::kCrc);
  if (body_[3] != size_ - 6) return Refuse(Refusal::kFieldLength);
  FrameResult result = Refuse(Refusal::kNone);
  result.message = std::string_view(reinterpret_cast<const char*>(body_.data()) + 4, body_[3]);
  return result;
}

std::optional<std::size_t> FrameReader::Expected() const {
  if (size_ < 4) return std::nullopt;
  return std::size_t{2 + 1 + 1} + body_[3] + 2;
}

// A byte of the body has been counted: at the size the length field gives, the FF is due (or,
// for a refused frame, the rest has been passed over).
void FrameReader::Stored() {
  if (Expected() != size_) return;
  state_ = state_ == State::kSkip ? State::kIdle : State::kEnd;
}

std::size_t FrameReader::Take(std::string_view bytes, std::optional<FrameResult>& result) {
  result.reset();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (byte == kStart) {  // a new frame, whatever came before
      if (state_ == State::kFrame || state_ == State::kEnd) result = Refuse(Refusal::kNoEnd);
      Start();
      if (result) return i + 1;
      continue;
    }
    switch (state_) {
      case State::kIdle:
        return i;
      case State::kEnd:
        if (byte == kStop) {
          result = End();
          state_ = State::kIdle;
          return i + 1;
        }
        // The length field said the frame ends here: what follows is read afresh.
        result = Refuse(Refusal::kNoEnd);
        state_ = State::kIdle;
        return i;
      case State::kSkip:
        if (byte == kStop) {
          state_ = State::kIdle;
          return i + 1;
        }
        if (escape_) {
          escape_ = false;
        } else if (byte == kEscape) {
          escape_ = true;
          continue;
        }
        ++size_;
        Stored();
        if (state_ == State::kIdle) return i + 1;
        continue;
      case State::kFrame:
        break;
    }
    if (escape_) {
      escape_ = false;
      if (byte > 2) {
        result = Refuse(Refusal::kStuffing);
        // The rest of a frame whose length is known is passed over up to its end; before that,
        // nothing tells where it ends.
        state_ = byte != kStop && Expected() ? State::kSkip : State::kIdle;
        ++size_;
        if (state_ == State::kSkip) Stored();
        return i + 1;
      }
      body_[size_++] = static_cast<std::uint8_t>(kEscape + byte);
    } else if (byte == kEscape) {
      escape_ = true;
      continue;
    } else if (byte == kStop) {
      result = End();
      state_ = State::kIdle;
      return i + 1;
    } else {
      body_[size_++] = byte;
    }
    Stored();
  }
  return bytes.size();
}

std::optional<FrameResult> FrameReader::Finish() {
  const bool in_frame = state_ == State::kFrame || state_ == State::kEnd;
  state_ = State::kIdle;
  escape_ = false;
  if (!in_frame) return std::nullopt;
  return Refuse(Refusal::kUnexpectedEnd);
}

std::size_t MixedReader::Take(std::string_view bytes, Item& item) {
  item = {};
  if (bytes.empty()) return 0;
  if (frames_.active()) {
    const std::size_t taken = frames_.Take(bytes, item.frame);
    if (item.frame) resync_ = item.frame->refusal != Refusal::kNone;
    return taken;
  }
  if (resync_) {
    // The rest of a refused frame may hold line ends of its own, so nothing here is a boundary
    // to trust: the next FE starts a frame wherever it comes, and a line under way (that rest)
    // is dropped. Lines still end at their line ends and are read as lines.
    const std::size_t start = bytes.find(static_cast<char>(kStart));
    if (start == 0) {
      (void)lines_.Finish();
      frames_.Start();
      return 1;
    }
    bytes = bytes.substr(0, start);
  }
  if (!lines_.partial()) {  // a boundary
    const auto first = static_cast<std::uint8_t>(bytes.front());
    if (first == kStart) {
      (void)lines_.Finish();  // a CR before the frame pairs with no LF after it
      frames_.Start();
      return 1;
    }
    // The end of a frame refused before its FF, never the start of a command.
    if (first == kStop) return 1;
  }
  return lines_.Take(bytes, item.line);
}

MixedReader::Item MixedReader::Finish() {
  resync_ = false;
  Item item;
  item.frame = frames_.Finish();
  if (!item.frame) item.line = lines_.Finish();
  return item;
}

std::size_t FrameOnlyReader::Take(std::string_view bytes, std::optional<FrameResult>& frame) {
  frame.reset();
  if (bytes.empty()) return 0;
  if (frames_.active()) return frames_.Take(bytes, frame);
  const std::size_t start = bytes.find(static_cast<char>(kStart));
  if (start == std::string_view::npos) return bytes.size();
  frames_.Start();
  return start + 1;
}

bool IsForUs(std::uint16_t address, const Addressing& addressing) {
  const int site = address >> 6;
  const int encoder = address & 0x3F;
  const auto match = [](int in_frame, int ours) {
    return in_frame == 0 || ours == 0 || in_frame == ours;
  };
  return match(site, addressing.site) && match(encoder, addressing.encoder);
}

std::string_view ElementName(std::uint8_t code) { return kElements[code].name; }

std::optional<std::size_t> ElementSize(std::string_view element) {
  if (element.empty()) return std::nullopt;
  const ElementKind kind = kElements[At(element, 0)];
  const std::size_t header = kind.header();
  switch (kind.shape) {
    case Shape::kUnknown:
      return std::nullopt;
    case Shape::kFixed:
      return header + kind.data;
    case Shape::kLength:
      // A length byte that is not there yet: at least one byte more than given.
      if (element.size() <= header) return header + 1;
      return header + 1 + At(element, header);
    case Shape::kAcknowledgement:
      // "18 00" for a frame taken; a refusal adds the code's SQC.
      if (element.size() < 2) return 2;
      return At(element, 1) == 0 ? 2 : 3;
  }
  return std::nullopt;
}

FrameEffect ApplyMessage(std::string_view message, const StationSettings& in_force,
                         const Addressing& addressing, Mode mode, Charset charset) {
  FrameEffect effect = MessageApplier(in_force, addressing, mode, charset).Apply(message);
  if (effect.refusal != Refusal::kNone) {
    effect.settings = in_force;
    effect.static_ps.reset();
    effect.skipped.clear();
    effect.toggle_text_ab = false;
    effect.text_given = false;
    effect.mode.reset();
    effect.answers.clear();
  }
  return effect;
}

std::string Acknowledgement(Refusal refusal, std::uint8_t sequence) {
  std::string field = {static_cast<char>(kAcknowledgement), static_cast<char>(refusal)};
  if (refusal != Refusal::kNone) field += static_cast<char>(sequence);
  return field;
}

}  // namespace k58::serve::uecp
