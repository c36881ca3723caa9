#!/usr/bin/env python3
"""Writes serve/page_content.cc: the service's web page (serve/page/) as the binary carries it,
its style and script inline, and the SHA-256 hashes by which its Content-Security-Policy allows
exactly those two and nothing else.

Run it again after changing a file in serve/page/: python3 scripts/gen-page.py
With --check it writes nothing and fails when serve/page_content.cc is not what it would write.
"""
import base64
import hashlib
import pathlib
import sys
import urllib.parse

ROOT = pathlib.Path(__file__).resolve().parent.parent
PAGE = ROOT / "serve" / "page"
OUT = ROOT / "serve" / "page_content.cc"
DELIMITER = "k58page"
MAX_BYTES = 150 * 1024


def csp_hash(text):
    return "sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode()


def raw_string(text):
    if ")" + DELIMITER + '"' in text:
        sys.exit("gen-page.py: the page holds the raw string's delimiter")
    return 'R"' + DELIMITER + "(" + text + ")" + DELIMITER + '"'


def generate():
    html = (PAGE / "page.html").read_text(encoding="utf-8")
    style = "\n" + (PAGE / "page.css").read_text(encoding="utf-8")
    script = "\n" + (PAGE / "page.js").read_text(encoding="utf-8")
    icon = (PAGE / "icon.svg").read_text(encoding="utf-8").strip()
    icon_uri = "data:image/svg+xml," + urllib.parse.quote(icon, safe=" /:=\"'")
    for marker in ("<style></style>", "<script></script>", "@ICON@"):
        if html.count(marker) != 1:
            sys.exit("gen-page.py: page.html must hold " + marker + " once")
    html = html.replace("<style></style>", "<style>" + style + "</style>")
    html = html.replace("<script></script>", "<script>" + script + "</script>")
    html = html.replace("@ICON@", icon_uri.replace('"', "%22"))
    size = len(html.encode("utf-8"))
    if size > MAX_BYTES:
        sys.exit(f"gen-page.py: the page is {size} bytes, more than {MAX_BYTES}")
    return f"""// Written by scripts/gen-page.py from serve/page/: change those files and run it again.
#include "serve/page_content.h"

namespace k58::serve::page {{

// clang-format off
const std::string_view kHtml = {raw_string(html)};
const std::string_view kStyleHash = "{csp_hash(style)}";
const std::string_view kScriptHash = "{csp_hash(script)}";
const std::string_view kIconSvg = {raw_string(icon)};
// clang-format on

}}  // namespace k58::serve::page
"""


def main():
    text = generate()
    if "--check" in sys.argv[1:]:
        if OUT.read_text(encoding="utf-8") != text:
            sys.exit("serve/page_content.cc is not the page in serve/page/: "
                     "run python3 scripts/gen-page.py")
        return
    OUT.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
