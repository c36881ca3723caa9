#!/usr/bin/env bash
# Asio is included through serve/asio.h only: it chooses how it allocates by what came before
# it, and every unit must choose alike.
set -euo pipefail
cd "$(dirname "$0")/.."
if git grep -n -E '#include <asio(\.hpp|/)' -- '*.cc' '*.h' ':!serve/asio.h'; then
  echo "Include Asio through \"serve/asio.h\", not directly (above)." >&2
  exit 1
fi
