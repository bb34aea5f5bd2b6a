#!/usr/bin/env bash
# Builds zavizar and starts it on the built-in demo enclosures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target zavizar
mkdir -p demo-data
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting under xvfb-run (nothing will be visible; see the README)."
  exec xvfb-run -a build/zavizar --demo --data-dir demo-data "$@"
fi
exec build/zavizar --demo --data-dir demo-data "$@"
