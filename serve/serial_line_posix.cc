#include <unistd.h>

#include "link/serial_port_driver.h"
#include "rds/error.h"
#include "serve/serial_line.h"

namespace k58::serve {

struct SerialLine::Impl {
  explicit Impl(asio::io_context& io) : line(io) {}
  asio::posix::stream_descriptor line;
};

SerialLine::SerialLine(asio::io_context& io, const std::string& path, std::uint32_t baud)
    : impl_(std::make_unique<Impl>(io)) {
  CheckSerialLineRate(baud);
  int fd = -1;
  const DriverStatus status = OpenSerialLine(path, baud, fd);
  if (status != driver_status::kOk) throw SerialLineError(path, status);
  impl_->line.assign(fd);
}

SerialLine::~SerialLine() = default;

void SerialLine::AsyncReadSome(asio::mutable_buffer buffer, ReadHandler handler) {
  impl_->line.async_read_some(buffer, std::move(handler));
}

void SerialLine::Write(std::string_view bytes) {
  if (!impl_->line.is_open()) return;
  // The descriptor is non-blocking: a full output buffer takes less, never waits.
  (void)!::write(impl_->line.native_handle(), bytes.data(), bytes.size());
}

void SerialLine::Close() {
  asio::error_code ignored;
  impl_->line.close(ignored);
}

}  // namespace k58::serve
