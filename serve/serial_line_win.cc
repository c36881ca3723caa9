#include <windows.h>

#include <memory>
#include <string>

#include "link/win_serial_driver.h"
#include "rds/error.h"
#include "serve/serial_line.h"

namespace k58::serve {

struct SerialLine::Impl {
  explicit Impl(asio::io_context& io) : line(io) {}
  asio::windows::stream_handle line;
  std::string sending;  // the answer being written; another that comes meanwhile is dropped
};

SerialLine::SerialLine(asio::io_context& io, const std::string& path, std::uint32_t baud)
    : impl_(std::make_unique<Impl>(io)) {
  CheckSerialLineRate(baud);
  void* opened = nullptr;
  if (const DriverStatus status = OpenComPort(path, /*overlapped=*/true, opened);
      status != driver_status::kOk) {
    throw SerialLineError(path, status);
  }
  HANDLE file = static_cast<HANDLE>(opened);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  bool ok = ::GetCommState(file, &dcb);
  if (ok) {
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    // A read ends as soon as a byte has come, rather than waiting for its buffer to fill.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = MAXDWORD - 1;
    ok = ::SetCommState(file, &dcb) && ::SetCommTimeouts(file, &timeouts);
  }
  if (!ok) {
    ::CloseHandle(file);
    throw SerialLineError(path, driver_status::kDeviceNotOpened);
  }
  impl_->line.assign(file);
}

SerialLine::~SerialLine() = default;

void SerialLine::AsyncReadSome(asio::mutable_buffer buffer, ReadHandler handler) {
  impl_->line.async_read_some(buffer, std::move(handler));
}

void SerialLine::Write(std::string_view bytes) {
  if (bytes.empty() || !impl_->line.is_open() || !impl_->sending.empty()) return;
  impl_->sending.assign(bytes);
  Impl* impl = impl_.get();
  asio::async_write(impl->line, asio::buffer(impl->sending),
                    [impl](const asio::error_code&, std::size_t) { impl->sending.clear(); });
}

void SerialLine::Close() {
  asio::error_code ignored;
  impl_->line.close(ignored);
}

}  // namespace k58::serve
