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
  int fd = -1;
  const DriverStatus status = OpenSerialLine(path, baud, fd);
  if (status == driver_status::kInvalidParameter) {
    throw Error("--uecp-baud " + std::to_string(baud) +
                " is not a rate the line can take: 1200, 2400, 4800, 9600, 19200, 38400, 57600, "
                "115200 or 230400");
  }
  if (status == driver_status::kDeviceInUse) {
    throw Error("The serial line " + ShortenForMessage(path) + " is in use by another program");
  }
  if (status == driver_status::kDeviceNotFound) {
    throw Error("Cannot open the serial line " + ShortenForMessage(path) + ": no such device");
  }
  if (status == driver_status::kDeviceNotOpened) {
    throw Error("Cannot open the serial line " + ShortenForMessage(path) + ": not a serial line");
  }
  if (status != driver_status::kOk) {
    throw Error("Cannot set up the serial line " + ShortenForMessage(path));
  }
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
