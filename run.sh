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
    and 64-bit integer arithmetic;
  - the messages library error.so: trace dumps;
  - the host layer: win.so (thread-local slots, heaps, time), globals.so and
    screen.so (working contexts).
Run ./test.sh to build the test build and see all of it exercised.
MSG
if [ -x "$bin/bench_memory" ]; then
  echo
  echo "Memory modules beside malloc/free:"
  "$bin/bench_memory" --benchmark_min_time=0.05
fi
