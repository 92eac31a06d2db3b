#!/usr/bin/env bash
# Sets up what is missing, builds the release build and runs the system.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
zan_install_missing
cmake --preset release
cmake --build --preset release -j "$(nproc)"

bin=build/release/bin

# A demo company database, worked on by the randomised workload and checked.
demo=build/release/demo
mkdir -p "$demo"
rm -f "$demo/company.apl"
echo
echo "Demo company database: $demo/company.apl"
"$bin/dbtool" create "$demo/company.apl" host/store/schemas/company.schema
"$bin/dbtool" stress "$demo/company.apl" --seed 1 --ops 2000
echo "(dbtool dump $demo/company.apl prints every record and index entry)"

# A KTX program of the language note compiled into the demo company and run
# (docs/ktx.md), with the rights of the login user in the demo folder.
if [ -x "$bin/ktxtool" ]; then
  echo
  cat > "$demo/SQUARES.KTX" <<'KTX'
! a subroutine and a counted loop
FOR I = 1 TO 5
  GOSUB SQUARE
NEXT I
END
SQUARE: PRINT I; " squared is "; I * I
RETURN
KTX
  user="${USER:-$(id -un)}"
  printf '[RIGHTS %s]\nMODULES=0x70000\n' "${user^^}" > "$demo/USERDEFS.INI"
  "$bin/ktxtool" compile "$demo/company.apl" "$demo/SQUARES.KTX"
  "$bin/ktxtool" run "$demo/company.apl" SQUARES
fi

if [ -x "$bin/bench_memory" ]; then
  echo
  echo "Memory modules beside malloc/free:"
  "$bin/bench_memory" --benchmark_min_time=0.05
fi

# The main program over the demo company: its settings from the sample and a
# small menu.
[ -f "$demo/USERDEFS.INI" ] || cp host/libs/userdefs/demo/USERDEFS.INI "$demo/USERDEFS.INI"
[ -f "$demo/MENU.TXT" ] || printf '[Company]\nSystem Defaults = DEFAULTS\nPreferences = PREFERENCES\n' > "$demo/MENU.TXT"
cat <<MSG

Starting the main program $bin/zantor.exe over the demo company
(ZAN_DATA_DIR=$demo). It logs in the demo user and shows the menu column; it
draws on an off-screen canvas, so no window appears on this machine, and the
business screens are not built yet. Stop it with Ctrl+C.
MSG
export ZAN_DATA_DIR="$PWD/$demo"
exec "$bin/zantor.exe"
