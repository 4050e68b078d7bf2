#!/usr/bin/env bash
# Builds the SQL front-end tests with ThreadSanitizer into build-tsan and runs
# the concurrent-parse test (parses on several threads at once).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${TSAN_BUILD_DIR:-$top/build-tsan}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_TSAN=ON -DTV_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target test_sql
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1}
"$dir/tests/test_sql" --gtest_filter='ParseThreads.*'
