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

// Lives for the whole process, once made: the system may run the console handler on its own
// thread at any time, also after ~StopRequests has unregistered it, so the handler's pointer must
// stay valid; `watching` (under the mutex) says whether `io` may still be used.
struct StopRequests::State {
  explicit State(asio::io_context& io_context) : io(io_context) {}
  asio::io_context& io;
  std::mutex mutex;
  std::function<void()> stop;  // guarded by mutex
  bool requested = false;      // guarded by mutex
  bool watching = true;        // guarded by mutex; false once the service's objects are going
  HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);  // never closed

  // On the system's handler thread.
  void PostRequest() {
    const std::lock_guard lock(mutex);
    if (watching) asio::post(io, [this] { Request(); });
  }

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
// A stop asked for (RequestStop) before the service was made.
std::atomic<bool> g_stop_held{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  StopRequests::State* state = g_watched.load();
  if (state == nullptr) return FALSE;  // the system's default: end the process
  state->PostRequest();  // nothing to post once the service has ended: `done` is set then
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
  state_->requested = g_stop_held.exchange(false);
  g_watched.store(state_.get());
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopRequests::~StopRequests() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  g_watched.store(nullptr);
  {
    // A handler that already took the pointer posts no more after this.
    const std::lock_guard lock(state_->mutex);
    state_->watching = false;
  }
  Done();
  // Kept for the process (a few bytes per service): a handler may still be running with it.
  (void)state_.release();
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

void RequestStop() {
  StopRequests::State* state = g_watched.load();
  if (state == nullptr) {
    g_stop_held.store(true);
    return;
  }
  state->PostRequest();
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
