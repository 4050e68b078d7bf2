#!/usr/bin/env bash
# The layer check: every `#include "folder/..."` line of src/ must name a
# folder that the including file's folder may see. Lowest layer first:
#
#   support -> frame -> sql -> dal -> engine -> stmt
#   support -> http -> crm
#
# frame holds the ODBC handle records, stmt the statement layer and the entry
# points above it. crm is a link: it sees support, http and the interface every
# link implements (dal/dal.h), nothing else of the driver; the multiplexor
# reaches it only through the slot table that header declares.
#
# The one seam: the engine calls back into the statement layer (a query's
# sub-statements run the statement life cycle and record sets) only through
# stmt/engine_seam.h, which itself may include only what the engine may.
#
# Prints each include against the order and fails; quiet and 0 otherwise.
# Usage: check_layers.sh [source tree]   (default: the repository's src/)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "${1:-$top/src}"

declare -A allowed=(
  [support]=""
  [frame]="support"
  [sql]="support frame"
  [dal]="support frame sql"
  [engine]="support frame sql dal"
  [stmt]="support frame sql dal engine"
  [http]="support"
  [crm]="support http dal/dal.h"
  [setup]=""
)
seam="stmt/engine_seam.h"
seam_user="engine"

sees() {  # sees FOLDER PATH: may a file of FOLDER include PATH?
  local from=$1 path=$2 to=${2%%/*} entry
  [ "$from" = "$to" ] && return 0
  for entry in ${allowed[$from]}; do
    [ "$entry" = "$to" ] || [ "$entry" = "$path" ] && return 0
  done
  [ "$from" = "$seam_user" ] && [ "$path" = "$seam" ] && return 0
  return 1
}

bad=0
while IFS= read -r file; do
  folder=${file%%/*}
  if [ -z "${allowed[$folder]+set}" ]; then
    echo "$file: folder '$folder' has no place in the layer order (scripts/check_layers.sh)"
    bad=1
    continue
  fi
  # The seam header is held to the engine's rule.
  [ "$file" = "$seam" ] && folder=$seam_user
  while IFS=: read -r line path; do
    if ! sees "$folder" "$path"; then
      echo "$file:$line: $folder may not include \"$path\""
      bad=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_0-9]+/' "$file" |
           sed -E 's|^([0-9]+):[^"]*"([^"]+)".*|\1:\2|')
done < <(find . -mindepth 2 -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' -o -name '*.y' \
                                      -o -name '*.l' -o -name '*.inc' \) | sed 's|^\./||' | sort)

if [ "$bad" -ne 0 ]; then
  echo "layer check failed: see the order in scripts/check_layers.sh" >&2
  exit 1
fi
