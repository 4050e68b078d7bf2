#!/usr/bin/env bash
# scripts/check_layers.sh passes on src/ and fails, naming each offending
# include, on a small tree built to break each rule.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
check=$top/scripts/check_layers.sh
fail() { echo "FAILED: $*"; exit 1; }

bash "$check" || fail "src/ breaks the layer order"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{support,frame,dal,engine,stmt,crm,extra}
add() { printf '%s\n' "${@:2}" > "$tree/$1"; }
add support/a.h  '#include <cstdio>' '#include "support/b.h"'          # own folder: fine
add frame/r.h    '#include "support/a.h"' '  #  include "dal/dal.h"'   # above the frame
add dal/d.cpp    '#include "frame/r.h"' '#include "crm/vek.h"'          # a link, from the multiplexor
add engine/e.cpp '#include "stmt/engine_seam.h"' '#include "stmt/execute.h"'
add stmt/engine_seam.h '#include "engine/x.h"' '#include "stmt/recordset.h"'  # the seam leaks the statement layer
add stmt/s.cpp   '#include "engine/x.h"' '#include "stmt/execute.h"'
add crm/v.cpp    '#include "dal/dal.h"' '#include "http/request.h"' '#include "dal/views.h"' '#include "frame/handles.h"'
add extra/n.cpp  '#include "support/a.h"'

out=$(bash "$check" "$tree" 2>&1) && fail "a tree against the order passed"
expected='crm/v.cpp:3: crm may not include "dal/views.h"
crm/v.cpp:4: crm may not include "frame/handles.h"
dal/d.cpp:2: dal may not include "crm/vek.h"
engine/e.cpp:2: engine may not include "stmt/execute.h"
extra/n.cpp: folder '"'"'extra'"'"' has no place in the layer order (scripts/check_layers.sh)
frame/r.h:2: frame may not include "dal/dal.h"
stmt/engine_seam.h:2: engine may not include "stmt/recordset.h"'
got=$(printf '%s\n' "$out" | grep -v '^layer check failed' || true)
[ "$got" = "$expected" ] || fail "unexpected report:
$got
--- expected:
$expected"
printf '%s\n' "$out" | grep -q '^layer check failed' || fail "no failure line"
echo "layer check: ok"
