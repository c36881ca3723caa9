#include "link/serial_port_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>

namespace k58 {
namespace {

using namespace driver_status;

DriverStatus UpdateTermios(int fd, const std::function<void(termios&)>& change) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return kIoError;
  change(tio);
  return ::tcsetattr(fd, TCSANOW, &tio) == 0 ? kOk : kIoError;
}

speed_t SpeedFor(std::uint32_t baud_rate) {
  switch (baud_rate) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return B0;
  }
}

DriverStatus ModemLine(int fd, unsigned long request, int bits = TIOCM_DTR) {
  return ::ioctl(fd, request, &bits) == 0 ? kOk : kIoError;
}

// What a failed open of the port means for the encoder behind it.
DriverStatus OpenFailure(int error) {
  switch (error) {
    case EBUSY:
      return kDeviceInUse;
    case EACCES:
    case EPERM:
      return kPermissionDenied;
    case ENOENT:
    case ENOTDIR:
      return kNoSuchPort;
    default:
      return kDeviceNotFound;
  }
}

// Takes the port for this program alone: a lock that every copy of this program honours, and
// the terminal's exclusive mode, which refuses other programs' opens (root's excepted).
DriverStatus TakeExclusively(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? kDeviceInUse : kDeviceNotOpened;
  }
  ::ioctl(fd, TIOCEXCL);  // fails on what is not a terminal, which the open then finds out
  return kOk;
}

// Milliseconds left until `deadline`, for poll(); at least 0.
int MsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

DriverStatus OpenSerialLine(const std::string& path, std::uint32_t baud_rate, int& fd) {
  const speed_t speed = SpeedFor(baud_rate);
  if (speed == B0) return kInvalidParameter;
  fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OpenFailure(errno);
  DriverStatus status = TakeExclusively(fd);
  termios tio{};
  if (status == kOk && ::tcgetattr(fd, &tio) != 0) status = kDeviceNotOpened;
  if (status == kOk) {
    ::cfmakeraw(&tio);  // 8 data bits, no parity, one stop bit, no flow control
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS);
    // A read with nothing to take then fails with EAGAIN rather than returning 0, which an
    // event loop would take for the line's end.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetspeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) status = kIoError;
  }
  if (status != kOk) {
    ::close(fd);
    fd = -1;
  }
  return status;
}

SerialPortDriver::SerialPortDriver(std::string port_path) : port_path_(std::move(port_path)) {}

SerialPortDriver::~SerialPortDriver() {
  for (auto& [handle, port] : ports_) ::close(port.fd);
}

SerialPortDriver::Port* SerialPortDriver::Find(DeviceHandle handle) {
  const auto it = ports_.find(handle);
  return it == ports_.end() ? nullptr : &it->second;
}

DriverStatus SerialPortDriver::OpenEx(const char*, std::uint32_t flags, DeviceHandle* handle) {
  if (flags != kOpenBySerialNumber) return kInvalidParameter;
  const int fd = ::open(port_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OpenFailure(errno);
  // Another program's upload must not see its DTR dropped, so the port is taken before the
  // lines are touched.
  if (const DriverStatus taken = TakeExclusively(fd); taken != kOk) {
    ::close(fd);
    return taken;
  }
  // Linux raises DTR and RTS on the first open of a tty; the encoder must see them low until
  // an upload starts. A line without modem control fails this, which does no harm.
  ModemLine(fd, TIOCMBIC, TIOCM_DTR | TIOCM_RTS);
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {  // not a terminal at all
    ::close(fd);
    return kDeviceNotOpened;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &tio);
  *handle = next_handle_++;
  ports_[*handle] = Port{fd, 0, 0};
  return kOk;
}

DriverStatus SerialPortDriver::Close(DeviceHandle handle) {
  Port* port = Find(handle);
  if (port == nullptr) return kInvalidHandle;
  ::close(port->fd);
  ports_.erase(handle);
  return kOk;
}

DriverStatus SerialPortDriver::SetTimeouts(DeviceHandle handle, std::uint32_t read_ms,
                                           std::uint32_t write_ms) {
  Port* port = Find(handle);
  if (port == nullptr) return kInvalidHandle;
  port->read_timeout_ms = read_ms;
  port->write_timeout_ms = write_ms;
  return kOk;
}

DriverStatus SerialPortDriver::SetBaudRate(DeviceHandle handle, std::uint32_t baud_rate) {
  Port* port = Find(handle);
  if (port == nullptr) return kInvalidHandle;
  const speed_t speed = SpeedFor(baud_rate);
  if (speed == B0) return kInvalidParameter;
  return UpdateTermios(port->fd, [speed](termios& tio) { ::cfsetspeed(&tio, speed); });
}

DriverStatus SerialPortDriver::SetFlowControl(DeviceHandle handle, std::uint16_t flow_control,
                                              std::uint8_t xon, std::uint8_t xoff) {
  Port* port = Find(handle);
  if (port == nullptr) return kInvalidHandle;
  return UpdateTermios(port->fd, [=](termios& tio) {
    tio.c_cflag &= ~CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF);
    if (flow_control == 0x0100) tio.c_cflag |= CRTSCTS;  // RTS/CTS
    if (flow_control == 0x0400) tio.c_iflag |= IXON | IXOFF;
    tio.c_cc[VSTART] = xon;
    tio.c_cc[VSTOP] = xoff;
  });
}

DriverStatus SerialPortDriver::SetDataCharacteristics(DeviceHandle handle, std::uint8_t word_length,
                                                      std::uint8_t stop_bits, std::uint8_t parity) {
  Port* port = Find(handle);
  if (port == nullptr) return kInvalidHandle;
  if ((word_length != 7 && word_length != 8) || parity > 2) return kInvalidParameter;
  return UpdateTermios(port->fd, [=](termios& tio) {
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
    tio.c_cflag |= word_length == 7 ? CS7 : CS8;
    if (stop_bits == 2) tio.c_cflag |= CSTOPB;
    if (parity == 1) tio.c_cflag |= PARENB | PARODD;
    if (parity == 2) tio.c_cflag |= PARENB;
  });
}

DriverStatus SerialPortDriver::SetDtr(DeviceHandle handle) {
  Port* port = Find(handle);
  return port ? ModemLine(port->fd, TIOCMBIS) : kInvalidHandle;
}

DriverStatus SerialPortDriver::ClrDtr(DeviceHandle handle) {
  Port* port = Find(handle);
  return port ? ModemLine(port->fd, TIOCMBIC) : kInvalidHandle;
}

DriverStatus SerialPortDriver::Purge(DeviceHandle handle, std::uint32_t mask) {
  Port* port = Find(handle);
  if (port == nullptr) return kInvalidHandle;
  bool ok = true;
  if (mask & kPurgeRx) ok = ::tcflush(port->fd, TCIFLUSH) == 0 && ok;
  if (mask & kPurgeTx) ok = ::tcflush(port->fd, TCOFLUSH) == 0 && ok;
  return ok ? kOk : kIoError;
}

DriverStatus SerialPortDriver::Write(DeviceHandle handle, const std::uint8_t* buffer,
                                     std::uint32_t n, std::uint32_t* written) {
  *written = 0;
  Port* port = Find(handle);
  if (port == nullptr) return kInvalidHandle;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(port->write_timeout_ms);
  while (*written < n) {
    const ssize_t done = ::write(port->fd, buffer + *written, n - *written);
    if (done > 0) {
      *written += static_cast<std::uint32_t>(done);
      continue;
    }
    if (done < 0 && errno != EAGAIN && errno != EINTR) return kIoError;
    pollfd p{port->fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, MsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;  // a signal: wait on until the same deadline
    if (ready <= 0 || (p.revents & (POLLERR | POLLHUP))) break;
  }
  return kOk;
}

DriverStatus SerialPortDriver::Read(DeviceHandle handle, std::uint8_t* buffer, std::uint32_t n,
                                    std::uint32_t* received) {
  *received = 0;
  Port* port = Find(handle);
  if (port == nullptr) return kInvalidHandle;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(port->read_timeout_ms);
  while (*received < n) {
    const ssize_t got = ::read(port->fd, buffer + *received, n - *received);
    if (got > 0) {
      *received += static_cast<std::uint32_t>(got);
      continue;
    }
    if (got < 0 && errno != EAGAIN && errno != EINTR) return *received ? kOk : kIoError;
    pollfd p{port->fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, MsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;  // a signal: wait on until the same deadline
    if (ready <= 0) break;                      // the read time-out has passed
    // A terminal that was hung up (the adapter pulled out, the other end closed) polls readable
    // and reads empty at once, for ever: nothing more will come.
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return *received ? kOk : kIoError;
  }
  return kOk;
}

DriverStatus SerialPortDriver::GetStatus(DeviceHandle handle, std::uint32_t* rx_queue,
                                         std::uint32_t* tx_queue, std::uint32_t* event_status) {
  Port* port = Find(handle);
  if (port == nullptr) return kInvalidHandle;
  // A port whose device has gone (a USB adapter pulled out) fails these calls, or hangs up.
  int in = 0;
  int out = 0;
  termios tio{};
  if (::ioctl(port->fd, FIONREAD, &in) != 0 || ::ioctl(port->fd, TIOCOUTQ, &out) != 0 ||
      ::tcgetattr(port->fd, &tio) != 0) {
    return kIoError;
  }
  pollfd p{port->fd, 0, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return kIoError;
  *rx_queue = static_cast<std::uint32_t>(in);
  *tx_queue = static_cast<std::uint32_t>(out);
  *event_status = 0;
  return kOk;
}

}  // namespace k58
