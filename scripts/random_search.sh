#!/usr/bin/env bash
# Runs the random differential search (tests/random/random_search.py) against
# the fake SugarCRM server for as long as asked, printing each failing query
# reduced, with its seed.
#
#   scripts/random_search.sh [SEED] [COUNT] [SECONDS] [--switch NAME ...]
#   scripts/random_search.sh --changes [SEED] [COUNT] [SECONDS] [--fitting] [--without NAME ...]
#
# With --changes it runs the search over INSERT, UPDATE and DELETE
# (tests/random/change_search.py) instead of the one over SELECTs.
#
# SEED defaults to a new one (from the clock), COUNT to 5000, SECONDS to 0
# (no limit). TV_DRIVER names the driver (default build/lib/libtvcrm.so).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
search=random_search.py
if [ "${1:-}" = "--changes" ]; then
  search=change_search.py
  shift
fi
seed=${1:-$(date +%s)}
count=${2:-5000}
seconds=${3:-0}
shift $(( $# < 3 ? $# : 3 ))
driver=${TV_DRIVER:-$top/build/lib/libtvcrm.so}
[ -f "$driver" ] || { echo "no driver at $driver: build first (cmake --build build)" >&2; exit 2; }
exec /usr/bin/python3 -B "$top/tests/random/$search" --driver "$driver" --seed "$seed" \
    --count "$count" --time "$seconds" --max-failures 20 "$@"
