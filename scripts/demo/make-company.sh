#!/usr/bin/env bash
# Makes the demo company in DATA_DIR with the programs of BIN_DIR (dbtool):
# USERDEFS.INI from the sample, MENU.TXT and the company database with its
# name, system date and accounting period. Leaves files that exist alone.
#   make-company.sh BIN_DIR DATA_DIR
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: make-company.sh BIN_DIR DATA_DIR" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
bin="$1"
data="$2"
mkdir -p "$data"
db=company.apl
if [ ! -f "$data/USERDEFS.INI" ]; then
  sed "s/^DATABASE=.*/DATABASE=$db/" "$repo/host/libs/userdefs/demo/USERDEFS.INI" > "$data/USERDEFS.INI"
fi
[ -f "$data/MENU.TXT" ] || cp "$here/MENU.TXT" "$data/MENU.TXT"
if [ ! -f "$data/$db" ]; then
  # A half-made database is not left behind.
  trap 'rm -f "$data/$db" "$data/$db-journal"' ERR
  "$bin/dbtool" create "$data/$db" "$repo/host/store/schemas/company.schema" >/dev/null
  # DEFAULTS (one-of-a-kind record 10), field 2: the company name, the system
  # date and this year as the accounting period.
  year="$(date +%Y)"
  "$bin/dbtool" put "$data/$db" 10 2 18 "Demo Seed & Hay Company" >/dev/null
  "$bin/dbtool" put "$data/$db" 10 2 3 "$(date +%m%d%Y)" >/dev/null
  "$bin/dbtool" put "$data/$db" 10 2 24 "0101$year" >/dev/null
  "$bin/dbtool" put "$data/$db" 10 2 25 "1231$year" >/dev/null
  trap - ERR
fi
