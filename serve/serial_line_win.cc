#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "rds/error.h"
#include "serve/serial_line.h"

namespace k58::serve {
namespace {

constexpr std::uint32_t kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

// "COM3" as the device path the system opens ("\\.\COM3", which COM10 and above need).
std::wstring DevicePath(const std::string& name) {
  std::string path = name.rfind("\\\\.\\", 0) == 0 ? name : "\\\\.\\" + name;
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(),
                        length);
  return wide;
}

}  // namespace

struct SerialLine::Impl {
  explicit Impl(asio::io_context& io) : line(io) {}
  asio::windows::stream_handle line;
  std::string sending;  // the answer being written; another that comes meanwhile is dropped
};

SerialLine::SerialLine(asio::io_context& io, const std::string& path, std::uint32_t baud)
    : impl_(std::make_unique<Impl>(io)) {
  if (std::find(std::begin(kRates), std::end(kRates), baud) == std::end(kRates)) {
    throw Error("--uecp-baud " + std::to_string(baud) +
                " is not a rate the line can take: 1200, 2400, 4800, 9600, 19200, 38400, 57600, "
                "115200 or 230400");
  }
  const std::wstring device = DevicePath(path);
  // Share mode 0: the line is this program's alone, as the encoder's port is.
  HANDLE file = device.empty()
                    ? INVALID_HANDLE_VALUE
                    : ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
      throw Error("The serial line " + ShortenForMessage(path) + " is in use by another program");
    }
    throw Error("Cannot open the serial line " + ShortenForMessage(path) + ": no such device");
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  bool ok = ::GetFileType(file) == FILE_TYPE_CHAR && ::GetCommState(file, &dcb);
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
    throw Error("Cannot open the serial line " + ShortenForMessage(path) + ": not a serial line");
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
