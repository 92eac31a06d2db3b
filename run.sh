#!/usr/bin/env bash
# Sets up what is missing, builds the release build and runs the program on
# the demo company: in an X window when DISPLAY is set, else a scripted demo
# session that writes a picture of the frame after each step.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
zan_install_missing
cmake --preset release
cmake --build --preset release -j "$(nproc)"

repo="$PWD"
bin="$repo/build/release/bin"
data="$repo/build/release/demo"
# A folder an older run.sh left (a database without settings naming it) is
# made again.
if [ -d "$data" ] && ! grep -qs '^DATABASE=' "$data/USERDEFS.INI"; then
  rm -rf "$data"
fi
if [ ! -f "$data/company.apl" ]; then
  echo "Making the demo company in $data"
  scripts/demo/make-company.sh "$bin" "$data"
fi
export ZAN_DATA_DIR="$data"

# One of the KTX language note's examples (docs/ktx.md) compiled into the demo
# company and run, as the demo user.
echo "The KTX example scripts/demo/SQUARES.KTX compiled into the demo company and run:"
USER=DEMO "$bin/ktxtool" compile "$data/company.apl" "$repo/scripts/demo/SQUARES.KTX"
USER=DEMO "$bin/ktxtool" run "$data/company.apl" SQUARES

if [ -n "${DISPLAY:-}" ]; then
  echo "Starting $bin/zantor.exe on the demo company (ZAN_DATA_DIR=$data)."
  echo "Close its window (or File > Exit) to end it."
  exec "$bin/zantor.exe"
fi

pictures="$data/pictures"
rm -rf "$pictures"
mkdir -p "$pictures"
echo "No DISPLAY: running the demo session scripts/demo/session.txt without a window."
status=0
(cd "$pictures" && ZAN_SCRIPT="$repo/scripts/demo/session.txt" "$bin/zantor.exe") || status=$?
echo "The pictures of the frame after each step are in $pictures:"
ls -1 "$pictures"
exit "$status"
