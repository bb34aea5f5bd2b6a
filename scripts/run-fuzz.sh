#!/usr/bin/env bash
# Builds the libFuzzer targets (build-fuzz/, clang, ASan + UBSan) and runs
# each on its corpus in fuzz/corpus/<target>/ for SECONDS (default 5).
# New inputs the fuzzer finds go to build-fuzz/corpus/<target>/ (the
# repository's corpus stays as it is); a crash leaves its input in
# build-fuzz/crash-<target>-*, and the script fails.  A crash becomes a fixed
# bug plus that input in fuzz/corpus/<target>/.
# Usage: scripts/run-fuzz.sh [SECONDS] [TARGET...]   ZZ_JOBS: build parallelism (2)
# ZZ_FUZZ_BUILD: the build folder (default build-fuzz).  A folder already
# configured with ZZ_BUILD_FUZZ=ON (the sanitizer script's build-asan is) is
# used as it is configured: only the fuzz targets are built there.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-5}
[ $# -gt 0 ] && shift
scripts/setup.sh
scripts/install-packages.sh clang libclang-rt-14-dev

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_scenario fuzz_records fuzz_host_replies fuzz_emulator fuzz_firmware_image
           fuzz_settings fuzz_smtp_reply fuzz_day_log)
fi
build=${ZZ_FUZZ_BUILD:-build-fuzz}
if ! grep -qx 'ZZ_BUILD_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DZZ_BUILD_FUZZ=ON -DZZ_BUILD_TESTS=OFF -DZZ_BUILD_BENCH=OFF >/dev/null
fi
nice cmake --build "$build" -j"${ZZ_JOBS:-2}" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for t in "${targets[@]}"; do
  start=$(date +%s)
  mkdir -p "$build/corpus/$t"
  if ! (cd "$build" && nice "./fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
          -artifact_prefix="crash-$t-" -print_final_stats=0 \
          "corpus/$t" "$root/fuzz/corpus/$t" > "fuzz-$t.log" 2>&1); then
    status=1
    echo "== $t: FAILED ($build/fuzz-$t.log)"
    tail -40 "$build/fuzz-$t.log"
  else
    echo "== $t: $(grep -o 'cov: [0-9]*' "$build/fuzz-$t.log" | tail -1), $(grep -oE '^#[0-9]+' "$build/fuzz-$t.log" | tail -1 | tr -d '#') runs, $(( $(date +%s) - start )) s"
  fi
done
exit $status
