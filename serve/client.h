#pragma once

// The other side of the service's text port, for the programs that would otherwise open the
// encoder themselves (the window, `k58ctl send` and `status`): when a `k58ctl serve` on this
// computer holds the same encoder, they go through it, so that the encoder has one owner.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/presence.h"
#include "link/upload.h"
#include "rds/station_settings.h"
#include "serve/control.h"

namespace k58::serve {

// Where clients look for the service: its own default address.
inline constexpr std::string_view kDefaultServiceAddress = "127.0.0.1:7058";
// A service on this computer answers a connection at once; a wait longer than this is no
// service (Windows takes a second or more to give up on a closed loopback port by itself).
inline constexpr std::chrono::milliseconds kConnectPatience{150};
// A service that says nothing for this long, during a send, has gone.
inline constexpr std::chrono::seconds kAnswerPatience{30};

class ServiceClient {
 public:
  // The service at `address` ("ADDR:PORT"), when one answers there and holds the encoder
  // `identity` (as EncoderIdentity gives it); nothing when none answers, it holds another
  // encoder, or the address is none; an empty `identity` takes any. Costs one local
  // connection attempt when there is none.
  static std::unique_ptr<ServiceClient> Find(const std::string& address,
                                             const std::string& identity);
  ~ServiceClient();
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;

  // The encoder's presence, as the service found it when asked.
  [[nodiscard]] Presence presence() const { return presence_; }
  // The address it was found at, for messages.
  [[nodiscard]] const std::string& address() const { return address_; }

  // Sends the settings through the service, as `k58ctl send` sends a file: the observer sees
  // the upload as it goes (Programming, Progressed), and the end comes back in the words of a
  // direct send. `wait` runs while the service works (the window's events).
  SendEnd Send(const StationSettings& settings, UploadObserver& observer,
               const std::function<void()>& wait = {});

  // The station's own settings the service holds (the file it started with, or the last one
  // sent), as KeptContent writes them (SettingsFromKept reads them); nothing when it does not
  // answer.
  [[nodiscard]] std::optional<std::string> Settings();

 private:
  class Connection;
  ServiceClient(std::unique_ptr<Connection> connection, std::string address, Presence presence);

  std::unique_ptr<Connection> connection_;
  std::string address_;
  Presence presence_;
};

}  // namespace k58::serve
