#!/usr/bin/env bash
# Installs what building and testing need (Debian 12). Quick when all is there.
set -euo pipefail
pkgs=(build-essential cmake pkg-config bison flex libssl-dev openssl libjansson-dev zlib1g-dev
      unixodbc unixodbc-dev odbcinst libgtest-dev googletest libgmock-dev libbenchmark-dev
      python3 python3-pyodbc libsqlite3-dev sqlite3 libsqliteodbc curl clang)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
