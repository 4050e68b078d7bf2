#!/usr/bin/env bash
# Builds the test programs whose code runs on several threads (concurrent
# parses, asynchronous statements and their workers, refusals while a worker
# runs, pools and diagnostics shared by threads, the client log's ring) with
# ThreadSanitizer into build-tsan and runs them whole. The end-to-end tests are
# left out: they load the driver into programs (isql, python) that are not
# built with ThreadSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${TSAN_BUILD_DIR:-$top/build-tsan}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
programs=(test_sql test_frame test_support test_dal test_stmt test_http test_threads)
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_TSAN=ON -DTV_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target "${programs[@]}"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1}
cd "$dir/tests"
for p in "${programs[@]}"; do
  echo "== $p (ThreadSanitizer)"
  "./$p" --gtest_brief=1
done
