#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "link/driver.h"
#include "rds/error.h"
#include "serve/asio.h"

namespace k58::serve {

// The rates a UECP serial line takes.
inline constexpr std::uint32_t kSerialLineRates[] = {1200,  2400,  4800,   9600,  19200,
                                                     38400, 57600, 115200, 230400};

// Refuses a rate the line cannot take, with the message both platforms give.
void CheckSerialLineRate(std::uint32_t baud);
// Why the line at `path` could not be opened, from its open's status.
[[nodiscard]] Error SerialLineError(const std::string& path, DriverStatus status);

// A serial line that brings UECP frames into the service (`--uecp-serial`), on the service's
// event loop. Each platform opens and reads it in its own file.
class SerialLine {
 public:
  using ReadHandler = std::function<void(const asio::error_code&, std::size_t)>;

  // Opens the line raw, 8N1, at `baud`, for this program alone. Throws Error when it cannot.
  SerialLine(asio::io_context& io, const std::string& path, std::uint32_t baud);
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  void AsyncReadSome(asio::mutable_buffer buffer, ReadHandler handler);
  // Writes what the line takes at once; the rest is dropped, so that a line nobody reads never
  // holds the service up.
  void Write(std::string_view bytes);
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace k58::serve
