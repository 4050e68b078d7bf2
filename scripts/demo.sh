#!/usr/bin/env bash
# Builds the driver and registers it with unixODBC in a private ini directory
# (nothing system-wide is changed), then prints where it is.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
dir=${TV_BUILD_DIR:-$top/build}
"$top/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_BENCH=OFF
ini=$dir/odbc-ini
mkdir -p "$ini"
driver=$dir/lib/libtvcrm.so
cat > "$ini/driver.tmpl" <<INI
[TVCRM]
Description=SugarCRM ODBC driver
Driver=$driver
INI
ODBCSYSINI=$ini odbcinst -i -d -r -f "$ini/driver.tmpl" >/dev/null 2>&1 || \
  cp "$ini/driver.tmpl" "$ini/odbcinst.ini"
echo "Driver built: $driver"
echo "Registered as TVCRM in $ini/odbcinst.ini (use ODBCSYSINI=$ini)"
