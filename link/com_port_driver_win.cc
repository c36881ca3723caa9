#include "link/win_serial_driver.h"

#include <windows.h>

#include <string>

namespace k58 {
namespace {

using namespace driver_status;

HANDLE AsHandle(void* file) { return static_cast<HANDLE>(file); }

// COM1 to COM9 open by their plain names, COM10 and above only through the device namespace;
// the namespace works for every port, so it is always used.
std::wstring DevicePath(const std::string& name) {
  std::string path = name.starts_with("\\\\.\\") ? name : "\\\\.\\" + name;
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                           static_cast<int>(path.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                        wide.data(), length);
  return wide;
}

template <typename Change>
DriverStatus UpdateDcb(HANDLE file, Change change) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(file, &dcb)) return kIoError;
  change(dcb);
  return ::SetCommState(file, &dcb) ? kOk : kIoError;
}

DriverStatus Escape(HANDLE file, DWORD function) {
  return ::EscapeCommFunction(file, function) ? kOk : kIoError;
}

}  // namespace

WinSerialDriver::WinSerialDriver(std::string port_name) : port_name_(std::move(port_name)) {}

WinSerialDriver::~WinSerialDriver() {
  for (auto& [handle, port] : ports_) ::CloseHandle(AsHandle(port.file));
}

WinSerialDriver::Port* WinSerialDriver::Find(DeviceHandle handle) {
  const auto it = ports_.find(handle);
  return it == ports_.end() ? nullptr : &it->second;
}

DriverStatus OpenComPort(const std::string& name, bool overlapped, void*& file) {
  const std::wstring path = DevicePath(name);
  if (path.empty()) return kDeviceNotFound;
  // Share mode 0: the port is this program's alone until it is closed.
  HANDLE opened =
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    overlapped ? FILE_FLAG_OVERLAPPED : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    // A COM port is opened by one program at a time: access denied is another program's hold.
    switch (::GetLastError()) {
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        return kDeviceInUse;
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return kNoSuchPort;
      default:
        return kDeviceNotFound;
    }
  }
  // A file or a pipe is no serial line.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (::GetFileType(opened) != FILE_TYPE_CHAR || !::GetCommState(opened, &dcb)) {
    ::CloseHandle(opened);
    return kDeviceNotOpened;
  }
  file = opened;
  return kOk;
}

DriverStatus WinSerialDriver::OpenEx(const char*, std::uint32_t flags, DeviceHandle* handle) {
  if (flags != kOpenBySerialNumber) return kInvalidParameter;
  void* opened = nullptr;
  if (const DriverStatus status = OpenComPort(port_name_, /*overlapped=*/false, opened);
      status != kOk) {
    return status;
  }
  HANDLE file = AsHandle(opened);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(file, &dcb)) {
    ::CloseHandle(file);
    return kDeviceNotOpened;
  }
  // Raw bytes, no line discipline; DTR and RTS low until an upload raises DTR.
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  // A port that keeps another program's line settings or time-outs could block a read for ever.
  const Port port{file, 0, 0};
  if (!::SetCommState(file, &dcb) || ApplyTimeouts(port) != kOk) {
    ::CloseHandle(file);
    return kDeviceNotOpened;
  }
  ::EscapeCommFunction(file, CLRDTR);  // a line without modem control refuses this: no harm
  *handle = next_handle_++;
  ports_[*handle] = port;
  return kOk;
}

DriverStatus WinSerialDriver::ApplyTimeouts(const Port& port) {
  // Total time-outs only: a read returns when all its bytes have come or its time has passed.
  // MAXDWORD as the constant would mean "return at once", so 0 ms becomes 1 ms.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = 0;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = port.read_timeout_ms == 0 ? 1 : port.read_timeout_ms;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = port.write_timeout_ms;
  return ::SetCommTimeouts(AsHandle(port.file), &timeouts) ? kOk : kIoError;
}

DriverStatus WinSerialDriver::Close(DeviceHandle handle) {
  Port* port = Find(handle);
  if (port == nullptr) return kInvalidHandle;
  ::CloseHandle(AsHandle(port->file));
  ports_.erase(handle);
  return kOk;
}

DriverStatus WinSerialDriver::SetTimeouts(DeviceHandle handle, std::uint32_t read_ms,
                                          std::uint32_t write_ms) {
  Port* port = Find(handle);
  if (port == nullptr) return kInvalidHandle;
  port->read_timeout_ms = read_ms;
  port->write_timeout_ms = write_ms;
  return ApplyTimeouts(*port);
}

DriverStatus WinSerialDriver::SetBaudRate(DeviceHandle handle, std::uint32_t baud_rate) {
  Port* port = Find(handle);
  if (port == nullptr) return kInvalidHandle;
  if (baud_rate == 0) return kInvalidParameter;
  return UpdateDcb(AsHandle(port->file), [baud_rate](DCB& dcb) { dcb.BaudRate = baud_rate; });
}

DriverStatus WinSerialDriver::SetFlowControl(DeviceHandle handle, std::uint16_t flow_control,
                                             std::uint8_t xon, std::uint8_t xoff) {
  Port* port = Find(handle);
  if (port == nullptr) return kInvalidHandle;
  return UpdateDcb(AsHandle(port->file), [=](DCB& dcb) {
    const bool rts_cts = flow_control == 0x0100;
    const bool xon_xoff = flow_control == 0x0400;
    dcb.fOutxCtsFlow = rts_cts;
    dcb.fRtsControl = rts_cts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
    dcb.fOutX = xon_xoff;
    dcb.fInX = xon_xoff;
    dcb.XonChar = static_cast<char>(xon);
    dcb.XoffChar = static_cast<char>(xoff);
  });
}

DriverStatus WinSerialDriver::SetDataCharacteristics(DeviceHandle handle, std::uint8_t word_length,
                                                     std::uint8_t stop_bits, std::uint8_t parity) {
  Port* port = Find(handle);
  if (port == nullptr) return kInvalidHandle;
  if ((word_length != 7 && word_length != 8) || parity > 2) return kInvalidParameter;
  return UpdateDcb(AsHandle(port->file), [=](DCB& dcb) {
    dcb.ByteSize = word_length;
    dcb.StopBits = stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.Parity = parity == 1 ? ODDPARITY : parity == 2 ? EVENPARITY : NOPARITY;
    dcb.fParity = parity != 0;
  });
}

DriverStatus WinSerialDriver::SetDtr(DeviceHandle handle) {
  Port* port = Find(handle);
  return port ? Escape(AsHandle(port->file), SETDTR) : kInvalidHandle;
}

DriverStatus WinSerialDriver::ClrDtr(DeviceHandle handle) {
  Port* port = Find(handle);
  return port ? Escape(AsHandle(port->file), CLRDTR) : kInvalidHandle;
}

DriverStatus WinSerialDriver::Purge(DeviceHandle handle, std::uint32_t mask) {
  Port* port = Find(handle);
  if (port == nullptr) return kInvalidHandle;
  DWORD flags = 0;
  if (mask & kPurgeRx) flags |= PURGE_RXCLEAR | PURGE_RXABORT;
  if (mask & kPurgeTx) flags |= PURGE_TXCLEAR | PURGE_TXABORT;
  return ::PurgeComm(AsHandle(port->file), flags) ? kOk : kIoError;
}

DriverStatus WinSerialDriver::Write(DeviceHandle handle, const std::uint8_t* buffer,
                                    std::uint32_t n, std::uint32_t* written) {
  *written = 0;
  Port* port = Find(handle);
  if (port == nullptr) return kInvalidHandle;
  DWORD done = 0;
  const BOOL ok = ::WriteFile(AsHandle(port->file), buffer, n, &done, nullptr);
  *written = done;
  // A write time-out is a short count, as on the other backends; a failure with nothing written
  // is a line that has gone.
  return ok || done > 0 ? kOk : kIoError;
}

DriverStatus WinSerialDriver::Read(DeviceHandle handle, std::uint8_t* buffer, std::uint32_t n,
                                   std::uint32_t* received) {
  *received = 0;
  Port* port = Find(handle);
  if (port == nullptr) return kInvalidHandle;
  DWORD got = 0;
  const BOOL ok = ::ReadFile(AsHandle(port->file), buffer, n, &got, nullptr);
  *received = got;
  // The time-out passing is a successful short read; a failure is a device that has gone.
  return ok || got > 0 ? kOk : kIoError;
}

DriverStatus WinSerialDriver::GetStatus(DeviceHandle handle, std::uint32_t* rx_queue,
                                        std::uint32_t* tx_queue, std::uint32_t* event_status) {
  Port* port = Find(handle);
  if (port == nullptr) return kInvalidHandle;
  // Fails once the port's device has gone (a USB adapter pulled out).
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(AsHandle(port->file), &errors, &status)) return kIoError;
  *rx_queue = status.cbInQue;
  *tx_queue = status.cbOutQue;
  *event_status = 0;
  return kOk;
}

}  // namespace k58
