#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rds/charset.h"
#include "serve/control.h"

namespace asio {
class io_context;
}

namespace k58::serve {

// A now-playing file is looked at this often; a change goes on air once the file has stayed
// the same for one more look, so that a file caught half-written is not taken.
inline constexpr std::chrono::milliseconds kWatchInterval{250};
// Only the start of a file is read: its first line is all that is taken.
inline constexpr std::size_t kWatchReadLimit = 4096;

// How the bytes of a now-playing file are read (`--watch-charset`): UTF-8, where a byte order
// mark is passed over and a file that is not UTF-8 is read as Windows-1252 (which playout
// systems on Windows write), or one 8-bit set.
struct WatchCharset {
  std::optional<Charset> charset;  // nothing: UTF-8, else Windows-1252
};
// "utf8", "latin1", "cp1252", "cp1251"; nothing for another name.
[[nodiscard]] std::optional<WatchCharset> WatchCharsetFromName(std::string_view name);

// The first line of a now-playing file's start, as UTF-8: up to its CR or LF (or the end of
// what was read), its spaces around it dropped.
[[nodiscard]] std::string FirstLine(std::string_view bytes, const WatchCharset& charset);

// Watches one now-playing file (`--watch-rt`, `--watch-ps`) by looking at it every
// kWatchInterval on the service's event loop: portable, and a file replaced by a rename is
// seen as one written in place. Its first line goes on air through the same path as a command
// (as RT= or PS=), fitted to the station as a command's text is; an empty line puts the file's
// text back. A file that is missing, is no regular file (a FIFO) or cannot be read is waited for
// without stalling anything; a line already taken uploads nothing.
class FileWatch {
 public:
  // `name`: the command name the line is set as, "RT" or "PS".
  FileWatch(asio::io_context& io, Control& control, std::string path, std::string name,
            WatchCharset file_charset);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  void Start();
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace k58::serve
