#!/usr/bin/env bash
# The demo: installs what the build needs, builds the driver, starts the fake
# SugarCRM server (tools/fakesugar) with generated sample data, registers the
# driver and a data source with unixODBC in a private ini directory (nothing
# system-wide is changed), runs a filtered SELECT and a join through isql,
# prints the rows and stops the server.
#
# Environment:
#   TV_BUILD_DIR     build directory (default: build)
#   TV_DEMO_DRIVER   use this driver library instead of building one
#   TV_DEMO_ROWS     number of Accounts of the sample data (default 200)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${TV_BUILD_DIR:-$top/build}

if [ -n "${TV_DEMO_DRIVER:-}" ]; then
  driver=$TV_DEMO_DRIVER
else
  "$top/scripts/deps.sh"
  "$top/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_BENCH=OFF
  driver=$dir/lib/libtvcrm.so
fi
[ -f "$driver" ] || { echo "demo: no driver at $driver" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tvcrm-demo.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The fake server writes "port=<api> control=<control> proxy=0 tls=0" first.
echo "Starting the fake SugarCRM server with sample data..."
python3 "$top/tools/fakesugar/fakesugar.py" --db "$work/crm.sqlite" --rows "${TV_DEMO_ROWS:-200}" \
  --port 0 --cache-dir auto > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
port=
for _ in $(seq 1 600); do
  port=$(sed -n 's/^port=\([0-9]*\) .*/\1/p' "$work/server.out" 2>/dev/null | head -n 1)
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.err" >&2; exit 1; }
  sleep 0.1
done
[ -n "$port" ] || { echo "demo: the fake server did not start" >&2; exit 1; }
uri=http://127.0.0.1:$port
echo "Fake SugarCRM at $uri (user admin, password asdf)"

# The driver and a data source in a private ini directory.
ini=$work/ini
mkdir -p "$ini"
cat > "$ini/odbcinst.ini" <<INI
[TVCRM]
Description=SugarCRM ODBC driver
Driver=$driver
INI
cat > "$ini/odbc.ini" <<INI
[crm_demo]
Driver=TVCRM
Description=The demo's fake SugarCRM
uri=$uri
user=admin
password=asdf
INI
export ODBCSYSINI=$ini ODBCINSTINI=odbcinst.ini ODBCINI=$ini/odbc.ini
echo "Data source crm_demo registered in $ini"

status=0
run_query() {
  local title=$1 sql=$2 out
  echo
  echo "== $title"
  echo "   $sql"
  out=$(echo "$sql" | isql -v -b -c -m30 crm_demo 2>&1) || true
  echo "$out"
  if echo "$out" | grep -q '\[ISQL\]ERROR\|^\[[0-9A-Z]\{5\}\]'; then
    status=1
  fi
}

run_query "Accounts in banking, by name" \
  "SELECT name, industry, billing_address_city FROM Accounts WHERE industry = 'Banking' ORDER BY name"
run_query "Contacts of telecommunications accounts (a join)" \
  "SELECT a.name, c.first_name, c.last_name FROM Accounts a, Contacts c WHERE c.account_id = a.id AND a.industry = 'Telecommunications' ORDER BY a.name, c.last_name"

echo
if [ "$status" -ne 0 ]; then
  echo "demo: a query failed" >&2
  exit 1
fi
echo "Done; the server is stopped and the private ini directory removed."
