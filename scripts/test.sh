#!/usr/bin/env bash
# Installs what is missing, checks the layout of the C++ files, configures,
# builds, runs clang-tidy over src/ and every test through CTest, then builds
# the core tests once more with AddressSanitizer + UBSan and runs them, runs
# the engine, CLI and window tests under ThreadSanitizer, and runs each fuzz
# target for a short, fixed time from its seed corpus. Any finding fails the
# script.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

# Layout first: it takes seconds and names the file to run clang-format on.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZISP_WERROR=ON
cmake --build build -j "$jobs"

if [ "${ZISP_SKIP_TIDY:-0}" != "1" ]; then
  # After the build: it reads the build's compile commands and the window's
  # generated headers. Every finding is an error (.clang-tidy).
  if ! run-clang-tidy -p build -j "$jobs" -quiet "^$PWD/src/" > build/clang-tidy.log 2>&1; then
    grep -E '(warning|error):' build/clang-tidy.log || tail -n 40 build/clang-tidy.log
    echo "clang-tidy: findings above (whole log in build/clang-tidy.log)"
    exit 1
  fi
fi
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")

if [ "${ZISP_SKIP_SANITIZE:-0}" != "1" ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZISP_WERROR=ON \
    -DZISP_SANITIZE=ON -DZISP_BUILD_GUI=OFF -DZISP_BUILD_BENCH=OFF
  cmake --build build-asan -j "$jobs"
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j "$jobs" -LE no-sanitize)
fi

if [ "${ZISP_SKIP_TSAN:-0}" != "1" ]; then
  # ThreadSanitizer over the tests that run threads of ours: the engine's runs
  # and the production station, the CLI with the simulator as child processes
  # (built with it too), and the window tests that start a run, where the
  # worker calls into the window through Qt's queue (the widget tests start
  # no thread of ours and are left out to save their build). Qt from Debian
  # is not built with ThreadSanitizer: tests/ui/tsan.supp says what is
  # ignored of it and why that cannot hide a race between accesses of ours.
  # Every report, from a test or from one of its child processes, is written
  # to build-tsan/tsan-reports/ and fails the script.
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZISP_WERROR=ON \
    -DZISP_TSAN=ON -DZISP_BUILD_GUI=ON -DZISP_BUILD_BENCH=OFF
  cmake --build build-tsan -j "$jobs" --target tests/engine/all tests/cli/all ui_window_test ui_tool_mode_test
  reports="$PWD/build-tsan/tsan-reports"
  suppressions="$PWD/tests/ui/tsan.supp"
  rm -rf "$reports"
  mkdir -p "$reports"
  status=0
  (cd build-tsan && TSAN_OPTIONS="log_path=$reports/report second_deadlock_stack=1 suppressions=$suppressions" \
    ctest --output-on-failure -j "$jobs" -L '^(engine|cli|ui)$' -E '^ui_widgets_test$') || status=$?
  if compgen -G "$reports/report.*" > /dev/null; then
    cat "$reports"/report.*
    echo "tsan: $(cat "$reports"/report.* | grep -c '^WARNING: ThreadSanitizer') report(s), kept in $reports"
    exit 1
  fi
  [ "$status" -eq 0 ] || exit "$status"
fi

if [ "${ZISP_SKIP_FUZZ:-0}" != "1" ]; then
  # Each target from its seed corpus (fuzz/corpus/NAME, left as it is: what
  # the run adds goes to build-fuzz/corpus/NAME) for a fixed time; a crash
  # stops the target with a non-zero status and keeps the input in
  # build-fuzz/artifacts/.
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZISP_WERROR=ON \
    -DZISP_FUZZ=ON -DZISP_BUILD_GUI=OFF -DZISP_BUILD_TESTS=OFF -DZISP_BUILD_BENCH=OFF
  cmake --build build-fuzz -j "$jobs" --target fuzzers
  mkdir -p build-fuzz/artifacts
  for source in fuzz/fuzz_*.cpp; do
    target=$(basename "$source" .cpp)
    name=${target#fuzz_}
    mkdir -p "build-fuzz/corpus/$name"
    log="build-fuzz/$target.log"
    if ! "build-fuzz/fuzz/$target" -max_total_time="${ZISP_FUZZ_SECONDS:-20}" -print_final_stats=1 -timeout=10 \
      -artifact_prefix="build-fuzz/artifacts/$target-" "build-fuzz/corpus/$name" "fuzz/corpus/$name" > "$log" 2>&1; then
      tail -n 60 "$log"
      echo "fuzz: $target failed (input kept in build-fuzz/artifacts/, log $log)"
      exit 1
    fi
    echo "fuzz: $target $(grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log" | tr '\n' ' ')"
  done
fi
echo "All tests passed."
