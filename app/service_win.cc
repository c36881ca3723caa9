// The live service as a service of Windows' service manager: "confk58-serve", started at boot,
// restarted after a failure, stopped cleanly (the encoder released) when the manager asks, and
// logging to a file under ProgramData, where an administrator finds it.
#include <windows.h>
// windows.h first
#include <knownfolders.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "app/service.h"
#include "app/wide_text_win.h"
#include "rds/error.h"
#include "serve/platform.h"

namespace k58::service {
namespace {

constexpr wchar_t kName[] = L"confk58-serve";
constexpr wchar_t kDisplayName[] = L"confK58 live service";
constexpr wchar_t kDescription[] =
    L"Keeps the Model K58 RDS/RBDS encoder on air and takes live RadioText, PS and other values "
    L"from playout systems (k58ctl serve).";
constexpr DWORD kStopWaitMs = 30000;
constexpr DWORD kStartWaitMs = 15000;
constexpr long kLogLimit = 1024 * 1024;  // then the log starts anew, the old one kept beside it

// The system's words for an error code, on one line.
std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length != 0 ? std::wstring(text, length) : std::wstring();
  ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return "error " + std::to_string(code);
  return Utf8FromWide(message);
}

[[noreturn]] void Fail(const std::string& what, DWORD code = ::GetLastError()) {
  if (code == ERROR_ACCESS_DENIED) {
    throw Error(what + ": only an administrator may; run the command prompt as administrator");
  }
  throw Error(what + ": " + SystemMessage(code));
}

// One argument of a command line as the C runtime splits it again: quoted, with the backslashes
// before a quote (and before the closing quote) doubled.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

std::wstring ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

class Handle {
 public:
  explicit Handle(SC_HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr) ::CloseServiceHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  [[nodiscard]] SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

SC_HANDLE OpenManager(DWORD access) {
  const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, access);
  if (manager == nullptr) Fail("Cannot reach the service manager");
  return manager;
}

// Waits while the service is in `passing` (a pending state); its state at the end.
DWORD WaitWhile(SC_HANDLE service, DWORD passing, DWORD wait_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  for (;;) {
    if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                sizeof status, &needed)) {
      Fail("Cannot ask the service confk58-serve how it is");
    }
    if (status.dwCurrentState != passing || std::chrono::steady_clock::now() > deadline) {
      return status.dwCurrentState;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// Restarted 5 s after a failure, then after 10 s, then every minute; the count starts anew after
// a day without failures. An exit with an error code counts as a failure, not only a crash.
void SetRecovery(SC_HANDLE service) {
  SC_ACTION actions[] = {
      {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 60000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 24 * 60 * 60;
  failure.cActions = static_cast<DWORD>(std::size(actions));
  failure.lpsaActions = actions;
  SERVICE_FAILURE_ACTIONS_FLAG on_error_exit{TRUE};
  SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(kDescription)};
  const struct {
    DWORD level;
    void* info;
  } settings[] = {{SERVICE_CONFIG_DESCRIPTION, &description},
                  {SERVICE_CONFIG_FAILURE_ACTIONS, &failure},
                  {SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_error_exit}};
  for (const auto& setting : settings) {
    // A service manager that does not know a setting (Wine's) runs the service without it.
    if (!::ChangeServiceConfig2W(service, setting.level, setting.info) &&
        ::GetLastError() != ERROR_INVALID_LEVEL) {
      Fail("Cannot set how the service confk58-serve recovers");
    }
  }
}

// The service's log: lines with the time, CR LF as Notepad reads them.
class FileLog {
 public:
  explicit FileLog(std::filesystem::path path) : path_(std::move(path)) {
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    Open();
  }
  ~FileLog() {
    if (file_ != nullptr) std::fclose(file_);
  }
  FileLog(const FileLog&) = delete;
  FileLog& operator=(const FileLog&) = delete;

  void Write(const std::string& line) {
    const std::lock_guard lock(mutex_);
    if (file_ == nullptr) return;
    if (std::ftell(file_) > kLogLimit) {
      std::fclose(file_);
      std::filesystem::path old = path_;
      old += L".old";
      ::MoveFileExW(path_.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING);
      Open();
      if (file_ == nullptr) return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_s(&local, &now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    std::fputs(stamp, file_);
    std::fputs(line.c_str(), file_);
    std::fputs("\r\n", file_);
    std::fflush(file_);
  }

 private:
  void Open() { file_ = ::_wfopen(path_.c_str(), L"ab"); }

  std::filesystem::path path_;
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

// What the service manager's threads share with the service's.
struct Running {
  const std::function<int(const ServiceRun&)>* serve = nullptr;
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  std::atomic<bool> stopping{false};
  int exit_code = 0;
};
Running g_running;

void Report(DWORD state, DWORD exit_code = NO_ERROR, DWORD specific = 0, DWORD wait_hint = 0) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exit_code;
  status.dwServiceSpecificExitCode = specific;
  status.dwWaitHint = wait_hint;
  ::SetServiceStatus(g_running.status_handle, &status);
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      g_running.stopping = true;
      Report(SERVICE_STOP_PENDING, NO_ERROR, 0, kStopWaitMs);
      serve::RequestStop();  // the service releases the encoder and returns
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  g_running.status_handle = ::RegisterServiceCtrlHandlerExW(kName, OnControl, nullptr);
  if (g_running.status_handle == nullptr) return;
  Report(SERVICE_START_PENDING, NO_ERROR, 0, kStartWaitMs);
  FileLog log(std::filesystem::path(WideFromUtf8(LogPath())));
  const LogSink sink = [&log](const std::string& line) { log.Write(line); };
  sink("confk58-serve started");
  // Running once it listens: a service that cannot start (a port taken) never counts as running.
  const ServiceRun run{sink, [] { Report(SERVICE_RUNNING); }};
  int code = 0;
  try {
    code = (*g_running.serve)(run);
  } catch (const std::exception& error) {
    sink("k58ctl: " + DescribeError(error));
    code = 2;
  }
  // Ended without being asked to: a failure, which the manager answers with a restart.
  if (code == 0 && !g_running.stopping) code = 1;
  sink(code == 0 ? "confk58-serve stopped"
                 : "confk58-serve ended with exit code " + std::to_string(code));
  g_running.exit_code = code;
  Report(SERVICE_STOPPED, code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR,
         static_cast<DWORD>(code));
}

}  // namespace

std::string LogPath() {
  // The system's folder for every user's program data (C:\ProgramData), whoever asks.
  std::filesystem::path folder = L"C:\\ProgramData";
  wchar_t* known = nullptr;
  if (::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &known) == S_OK) folder = known;
  ::CoTaskMemFree(known);
  return Utf8FromWide((folder / L"confK58" / L"confk58-serve.log").wstring());
}

std::string Install(const std::vector<std::string>& serve_args) {
  std::wstring command = Quoted(ProgramPath()) + L" service run";
  for (const std::string& argument : serve_args) command += L" " + Quoted(WideFromUtf8(argument));
  const Handle manager(OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  const Handle service(::CreateServiceW(manager.get(), kName, kDisplayName, SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                        SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                        nullptr, nullptr, nullptr));
  if (!service) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_SERVICE_EXISTS) {
      throw Error(
          "The service confk58-serve is installed already; k58ctl service remove takes it away "
          "first");
    }
    Fail("Cannot install the service confk58-serve", code);
  }
  try {
    SetRecovery(service.get());
  } catch (const Error&) {
    ::DeleteService(service.get());  // not half installed
    throw;
  }
  // A service that does not start is not left installed: the user mends the cause and installs
  // again.
  const std::string not_installed =
      "The service confk58-serve did not start, so it is not installed; its log says why: " +
      LogPath();
  if (!::StartServiceW(service.get(), 0, nullptr)) {
    const DWORD code = ::GetLastError();
    ::DeleteService(service.get());
    throw Error(not_installed + " (" + SystemMessage(code) + ")");
  }
  if (WaitWhile(service.get(), SERVICE_START_PENDING, kStartWaitMs) != SERVICE_RUNNING) {
    SERVICE_STATUS status{};
    ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    ::DeleteService(service.get());
    throw Error(not_installed);
  }
  return "The service confk58-serve runs now and at every start of Windows; its log: " + LogPath();
}

void Remove() {
  const Handle manager(OpenManager(SC_MANAGER_CONNECT));
  const Handle service(
      ::OpenServiceW(manager.get(), kName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) {
      throw Error("The service confk58-serve is not installed");
    }
    Fail("Cannot open the service confk58-serve", code);
  }
  SERVICE_STATUS status{};
  if (!::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_SERVICE_NOT_ACTIVE) Fail("Cannot stop the service confk58-serve", code);
  }
  if (WaitWhile(service.get(), SERVICE_STOP_PENDING, kStopWaitMs) != SERVICE_STOPPED) {
    throw Error("The service confk58-serve did not stop within 30 seconds; it stays installed");
  }
  if (!::DeleteService(service.get())) Fail("Cannot remove the service confk58-serve");
}

int RunAsService(const std::function<int(const ServiceRun&)>& serve) {
  g_running.serve = &serve;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kName), ServiceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      throw Error(
          "k58ctl service run is what the service manager starts; to run the service here, use "
          "k58ctl serve");
    }
    Fail("Cannot run as the service confk58-serve", code);
  }
  return g_running.exit_code;
}

}  // namespace k58::service
