#!/usr/bin/env bash
# The whole test suite: installs dependencies, builds, runs every test.
# Servers the tests use (the fake SugarCRM server, its proxy) are started by the
# tests themselves on free loopback ports.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
dir=${TV_BUILD_DIR:-$top/build}
"$top/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
jobs=$(nproc 2>/dev/null || echo 2)
cd "$dir"
ctest --output-on-failure -j "$jobs"
