#pragma once

// The page's files as the service carries them (serve/page_content.cc, written by
// scripts/gen-page.py from serve/page/): the whole page and its inline parts' hashes.
#include <string_view>

namespace k58::serve::page {

// The page with its style and script inline. Its body's data-token attribute is
// kTokenPlaceholder, which the service fills in.
extern const std::string_view kHtml;
inline constexpr std::string_view kTokenPlaceholder = "data-token=\"optional\"";
// "sha256-..." of the inline style's and script's text, as a Content-Security-Policy names them.
extern const std::string_view kStyleHash;
extern const std::string_view kScriptHash;
extern const std::string_view kIconSvg;

}  // namespace k58::serve::page
