#!/usr/bin/env bash
# Sanitizer runs, each in a build folder of its own (clang):
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer (-fno-sanitize-recover=all):
#         the whole suite, benchmarks left out (build-asan/, which also
#         builds the fuzz targets)
#   tsan  ThreadSanitizer: the tests that run the detection, request and mail
#         threads (build-tsan/); Qt's own reports are suppressed by
#         tests/tsan.supp (each entry says why), so what is left is ours
# Usage: scripts/run-sanitizers.sh [asan] [tsan]   (no argument: both)
# ZZ_JOBS sets the build's parallelism (default 2).  Each leg prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh
scripts/install-packages.sh clang libclang-rt-14-dev

jobs=${ZZ_JOBS:-2}
legs=("$@")
[ ${#legs[@]} -eq 0 ] && legs=(asan tsan)

configure() {  # folder, sanitizer flags, more cmake options
  local flags="$2 -fno-omit-frame-pointer -g"
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DZZ_BUILD_BENCH=OFF -DZZ_BUILD_TESTS=ON \
    -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$2" -DCMAKE_SHARED_LINKER_FLAGS="$2" "${@:3}" >/dev/null
}

status=0
for leg in "${legs[@]}"; do
  start=$(date +%s)
  case "$leg" in
    asan)
      # With the fuzz build's instrumentation (ZZ_BUILD_FUZZ: ASan, UBSan and
      # the fuzzer's coverage in every library), so the fuzz targets build in
      # this folder too: ZZ_FUZZ_BUILD=build-asan scripts/run-fuzz.sh compiles
      # only their own sources (CI does so).
      configure build-asan "-fsanitize=address,undefined -fno-sanitize-recover=all" -DZZ_BUILD_FUZZ=ON
      nice cmake --build build-asan -j"$jobs"
      export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
      export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
      export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
      (cd build-asan && QT_QPA_PLATFORM=offscreen nice ctest --output-on-failure -j"$jobs" --timeout 600) || status=1
      unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
      ;;
    tsan)
      configure build-tsan "-fsanitize=thread"
      nice cmake --build build-tsan -j"$jobs" --target zz_app_tests
      export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0"
      # The core with its three worker threads running (detection, request
      # and mail threads: Threads.*, an event mail sent to an SMTP server in
      # the test's own process among them), a command from the other thread
      # on the knock channel, and the core's detection and polling beside
      # them.  Left out: tests that start a process (Program.*, the SMTP
      # tests with their Python server): clang 14's TSan runtime stops in
      # QProcess's clone() ("CHECK failed: tsan_rtl.cpp:234").  ASLR off:
      # the runtime needs its fixed memory layout.
      (cd build-tsan && QT_QPA_PLATFORM=offscreen nice setarch "$(uname -m)" -R \
        tests/zz_app_tests --gtest_filter='Threads.*:KnockChannelThreads.*:Core*:Detection*:Polling*:EventLogFailures.*') || status=1
      unset TSAN_OPTIONS
      ;;
    *) echo "unknown leg: $leg (asan, tsan)" >&2; exit 2 ;;
  esac
  echo "== $leg: $(( $(date +%s) - start )) s"
done
exit $status
