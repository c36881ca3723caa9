#pragma once

// `k58ctl service`: the live service as the system's own service, one implementation file per
// platform. On Windows it is the service "confk58-serve" of the service manager; elsewhere the
// system's service manager has its own unit for k58ctl serve, and these refuse with a pointer
// to it.
#include <functional>
#include <string>
#include <vector>

namespace k58::service {

inline constexpr char kServiceName[] = "confk58-serve";

// Registers the service to run `k58ctl service run ARGS...` at every boot, restarted after a
// failure, and starts it. `serve_args` are serve's: the settings file first (an absolute path),
// then its options. A service that does not reach the point where it listens is removed again.
// Returns a line for the user (where the service logs). Throws Error.
[[nodiscard]] std::string Install(const std::vector<std::string>& serve_args);

// Stops the service (the encoder released) and removes it. Throws Error.
void Remove();

// Where the service's log is written.
[[nodiscard]] std::string LogPath();

// Writes one line of the service's log.
using LogSink = std::function<void(const std::string& line)>;

// What the live service is given when it runs as the system's service: the log to write, and a
// call to make once it listens, when the service manager may count it as running.
struct ServiceRun {
  LogSink log;
  std::function<void()> listening;
};

// Runs as the service manager's service until it is asked to stop: `serve` runs the live
// service and returns its exit code (it returns when serve::RequestStop is called). Returns the
// process's exit code. Throws Error when the program was not started by the service manager.
int RunAsService(const std::function<int(const ServiceRun& run)>& serve);

}  // namespace k58::service
