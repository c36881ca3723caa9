#pragma once

// The service's own web page (GET / on the HTTP side): the page itself, the headers it is
// answered with, and what it polls, all for an engineer who reaches the service from afar.
#include <chrono>
#include <string>
#include <string_view>

#include "rds/charset.h"
#include "serve/control.h"

namespace k58::serve {

// The page: HTML, style and script in one, nothing from elsewhere. `token_required` tells the
// page to ask for the token before its first request.
[[nodiscard]] const std::string& PageHtml(bool token_required);
// The Content-Security-Policy the page is answered with: nothing from outside, its own inline
// style and script by their hashes, requests to this service only, never in a frame.
[[nodiscard]] const std::string& PageSecurityPolicy();
// The page's icon, as /favicon.ico answers it (image/svg+xml).
[[nodiscard]] std::string_view PageIcon();

// What the page shows, as JSON (/onair): the presence in the window's words, the last upload's
// result, what a radio shows of the settings in force (the preview's fields), and where the
// RadioText came from and when, and the last step of a settings file being sent. `now` dates
// the RadioText's age.
[[nodiscard]] std::string OnAirJson(const ServiceStatus& status, Charset charset,
                                    std::chrono::system_clock::time_point now,
                                    std::string_view send_progress);

}  // namespace k58::serve
