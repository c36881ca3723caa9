// On Linux the confk58-serve systemd unit runs k58ctl serve; k58ctl service is Windows' own.
#include "app/service.h"
#include "rds/error.h"

namespace k58::service {
namespace {

[[noreturn]] void Refuse() {
  throw Error(
      "k58ctl service manages the Windows service; here the confk58-serve systemd unit runs "
      "k58ctl serve (systemctl enable --now confk58-serve.service; man k58ctl, FILES)");
}

}  // namespace

std::string Install(const std::vector<std::string>&) { Refuse(); }
void Remove() { Refuse(); }
std::string LogPath() { return {}; }
int RunAsService(const std::function<int(const ServiceRun&)>&) { Refuse(); }

}  // namespace k58::service
