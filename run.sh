#!/usr/bin/env bash
# Sets up what is missing, builds the release build and runs the system.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
zan_install_missing
cmake --preset release
cmake --build --preset release -j "$(nproc)"

bin=build/release/bin
if [ -x "$bin/zantor" ]; then
  exec "$bin/zantor" "$@"
fi
cat <<MSG

The main program ZANTOR is not part of this build yet, so there is no session
to start. What is built and runs today:
  - the kernel library nucleus.so: memory modules, trace stacks, guard checks
    and 64-bit integer arithmetic; the messages library error.so: trace dumps;
  - the database engine (record.so, field.so, index.so, storehub.so) and dbtool;
  - the host layer: win.so (the Windows subset, drawing on an off-screen
    canvas, scripted dialogs), screen.so (screens on their own threads),
    keyin.so, menu.so and the text, settings, session and file libraries.
Run ./test.sh to build the test build and see all of it exercised.
MSG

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
