#include "serve/file_watch.h"

#include <array>
#include <vector>

#include "rds/image.h"
#include "serve/asio.h"
#include "serve/now_playing.h"
#include "store/regular_file.h"

namespace k58::serve {
namespace {

struct WatchCharsetName {
  std::string_view name;
  std::optional<Charset> charset;
};
constexpr std::array<WatchCharsetName, 4> kWatchCharsetNames = {{
    {"utf8", std::nullopt},
    {"latin1", Charset::kLatin1},
    {"cp1252", Charset::kCp1252},
    {"cp1251", Charset::kCp1251},
}};

// What a look at the file found: its start, or why there is none.
struct Look {
  std::optional<std::string> start;
  std::string failure;  // when there is no start
};

Look LookAt(const std::filesystem::path& path) {
  try {
    RegularFile file(path);
    std::string start(kWatchReadLimit, '\0');
    std::size_t size = 0;
    while (size < start.size()) {
      const std::size_t n = file.Read(start.data() + size, start.size() - size);
      if (n == 0) break;
      size += n;
    }
    start.resize(size);
    return {std::move(start), {}};
  } catch (const FileFailure& failure) {
    return {std::nullopt, failure.what()};
  }
}

}  // namespace

std::optional<WatchCharset> WatchCharsetFromName(std::string_view name) {
  for (const WatchCharsetName& entry : kWatchCharsetNames) {
    if (entry.name == name) return WatchCharset{entry.charset};
  }
  return std::nullopt;
}

std::string FirstLine(std::string_view bytes, const WatchCharset& charset) {
  if (!charset.charset && bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const std::size_t end = bytes.find_first_of("\r\n");
  // A line that runs past what is read may end inside a character.
  const bool cut = end == std::string_view::npos && bytes.size() >= kWatchReadLimit - 3;
  bytes = bytes.substr(0, end);
  std::string text;
  if (charset.charset) {
    text = Utf8FromBytes(bytes, *charset.charset);
  } else if (DecodeUtf8(bytes)) {
    text = std::string(bytes);
  } else {
    text = Utf8FromBytes(bytes, Charset::kCp1252);
    for (std::size_t drop = 1; cut && drop <= 3 && drop <= bytes.size(); ++drop) {
      if (DecodeUtf8(bytes.substr(0, bytes.size() - drop))) {
        text = std::string(bytes.substr(0, bytes.size() - drop));
        break;
      }
    }
  }
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

class FileWatch::Impl {
 public:
  Impl(asio::io_context& io, Control& control, std::string path, std::string name,
       WatchCharset file_charset)
      : control_(control),
        path_(PathFromUtf8(path)),
        shown_path_(std::move(path)),
        name_(std::move(name)),
        file_charset_(file_charset),
        timer_(io) {}

  void Start() {
    control_.Log("Watching " + shown_path_ + " for " + name_);
    Arm();
  }
  void Stop() {
    stopped_ = true;
    timer_.cancel();
  }

 private:
  void Arm() {
    timer_.expires_after(kWatchInterval);
    timer_.async_wait([this](asio::error_code error) {
      if (error || stopped_) return;
      Check();
      Arm();
    });
  }

  void Check() {
    Look look = LookAt(path_);
    if (!look.start) {
      // One log line for each spell without the file, once it has lasted two looks: a look
      // that meets the file held open by its writer (on Windows) is no spell.
      if (++failed_looks_ >= 2 && failure_ != look.failure) {
        control_.Log("Watching " + shown_path_ + ": " + look.failure + "; waiting for it");
        failure_ = look.failure;
      }
      seen_.reset();
      return;
    }
    failed_looks_ = 0;
    if (!failure_.empty()) {
      control_.Log("Watching " + shown_path_ + ": it is back");
      failure_.clear();
    }
    std::string line = FirstLine(*look.start, file_charset_);
    // A change is taken once the file has stayed the same for one look.
    if (seen_ != line) {
      seen_ = std::move(line);
      return;
    }
    if (taken_ == line) return;
    taken_ = line;
    const std::string from = "file " + shown_path_;
    // Fitted to the station, refused or noted, as any command's text; empty, the file's text
    // goes back on air.
    (void)control_.Apply({{name_, line}}, from, from);
  }

  Control& control_;
  std::filesystem::path path_;
  std::string shown_path_;
  std::string name_;
  WatchCharset file_charset_;
  asio::steady_timer timer_;
  std::optional<std::string> seen_;   // the line of the last look
  std::optional<std::string> taken_;  // the line last put in force
  std::string failure_;               // why the file could not be read, while it cannot
  int failed_looks_ = 0;              // looks in a row that could not read it
  bool stopped_ = false;
};

FileWatch::FileWatch(asio::io_context& io, Control& control, std::string path, std::string name,
                     WatchCharset file_charset)
    : impl_(std::make_unique<Impl>(io, control, std::move(path), std::move(name), file_charset)) {}
FileWatch::~FileWatch() = default;
void FileWatch::Start() { impl_->Start(); }
void FileWatch::Stop() { impl_->Stop(); }

}  // namespace k58::serve
