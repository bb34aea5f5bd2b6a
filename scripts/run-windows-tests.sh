#!/usr/bin/env bash
# The Windows leg: cross-builds the layers that need no Qt (device, monitor,
# the emulator, the settings store, the platform pieces) for 64-bit Windows
# with MinGW-w64 and runs their tests under Wine.  Exits non-zero when a test
# fails.  Build folder: build-win (BUILD_DIR=... to change it).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)

# Debian 12's names: the POSIX thread model compilers, zlib for MinGW, the
# GoogleTest sources, and Wine able to run 64-bit programs.
packages=(cmake g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest
          wine wine64)
scripts/install-packages.sh --no-install-recommends "${packages[@]}"

build=${BUILD_DIR:-build-win}
jobs=${JOBS:-2}

# A Wine prefix of the run's own, and one wineserver kept for the whole run:
# started by a trivial Wine process first, since the first program otherwise
# leaves ctest waiting on Wine's background processes until its time-out.
export WINEPREFIX="${WINEPREFIX:-$PWD/$build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko installer prompts
mkdir -p "$build"
trap 'wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wine cmd /c exit >/dev/null 2>&1 || true  # makes the prefix
  wineserver -w                             # and lets its server end
fi
wineserver -p                               # stays until the trap ends it
wine cmd /c exit >/dev/null 2>&1 || true

nice cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DZZ_DEVICE_ONLY=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice cmake --build "$build" -j"$jobs"
rc=0
(cd "$build" && ctest --output-on-failure -j"$jobs" --timeout 120) || rc=$?
echo "Windows leg: $(( $(date +%s) - started )) s (build and tests under Wine)"
exit $rc
