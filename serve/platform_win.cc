#include <winsock2.h>
// winsock2.h first
#include <mstcpip.h>
#include <windows.h>

#include <atomic>
#include <mutex>

#include "serve/platform.h"

namespace k58::serve {
namespace {

// The system allows a console-close handler 5 seconds before it ends the process.
constexpr DWORD kEndStepsWaitMs = 4500;

using ExclusiveAddressUse = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;

}  // namespace

struct StopRequests::State {
  explicit State(asio::io_context& io_context) : io(io_context) {}
  asio::io_context& io;
  std::mutex mutex;
  std::function<void()> stop;  // guarded by mutex
  bool requested = false;      // guarded by mutex
  HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

  // On the io_context's thread.
  void Request() {
    std::function<void()> to_call;
    {
      const std::lock_guard lock(mutex);
      requested = true;
      to_call = stop;
    }
    if (to_call) to_call();
  }
};

namespace {

// The one service of the process whose stop a console event requests.
std::atomic<StopRequests::State*> g_watched{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  StopRequests::State* state = g_watched.load();
  if (state == nullptr) return FALSE;  // the system's default: end the process
  asio::post(state->io, [state] { state->Request(); });
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;  // the service ends by itself
    default:        // close, log off, shut down: the process ends when this returns
      ::WaitForSingleObject(state->done, kEndStepsWaitMs);
      return TRUE;
  }
}

}  // namespace

StopRequests::StopRequests(asio::io_context& io) : state_(std::make_unique<State>(io)) {
  g_watched.store(state_.get());
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopRequests::~StopRequests() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  g_watched.store(nullptr);
  Done();
  if (state_->done != nullptr) ::CloseHandle(state_->done);
}

void StopRequests::Watch(std::function<void()> stop) {
  bool already = false;
  {
    const std::lock_guard lock(state_->mutex);
    state_->stop = std::move(stop);
    already = state_->requested;
  }
  if (already) asio::post(state_->io, [state = state_.get()] { state->Request(); });
}

void StopRequests::Done() {
  if (state_->done != nullptr) ::SetEvent(state_->done);
}

void SetListenOption(asio::ip::tcp::acceptor& acceptor, asio::error_code& error) {
  acceptor.set_option(ExclusiveAddressUse(true), error);
}

void SetListenOption(asio::ip::udp::socket& socket, asio::error_code& error) {
  socket.set_option(ExclusiveAddressUse(true), error);
}

// The number of probes is the system's own (10).
void SetKeepalive(asio::ip::tcp::socket& socket, const KeepaliveTiming& timing) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(timing.idle.count() * 1000);
  values.keepaliveinterval = static_cast<ULONG>(timing.interval.count() * 1000);
  DWORD returned = 0;
  (void)::WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0,
                   &returned, nullptr, nullptr);
}

}  // namespace k58::serve
