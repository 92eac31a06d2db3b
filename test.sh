#!/usr/bin/env bash
# Sets up what is missing, builds the test build (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
zan_install_missing xvfb twm
# Many tests spend much of their time waiting (for the disk, a window's
# paint, a peer's time-out): twice as many run at once as there are cores.
test_jobs=$((2 * $(nproc)))
# The shared vocabulary (flag bits, keys, message kinds, the pick-list bits)
# is defined in its headers only.
scripts/check-vocabulary
cmake --preset test
cmake --build --preset test -j "$(nproc)"
ctest --preset test -j "$test_jobs"

# The threaded components once more under ThreadSanitizer.
cmake --preset tsan
cmake --build --preset tsan -j "$(nproc)"
ctest --preset tsan -j "$test_jobs"

# The KTX fuzz target from its seed corpus, a fixed number of runs: on a bare
# machine, then (from the corpus that grew) also through the run-time over a
# fixture database, where a run costs about a hundred bare ones.
cmake --preset fuzz
cmake --build --preset fuzz -j "$(nproc)"
fuzz_dir=build/fuzz/ktx_fuzz_work
rm -rf "$fuzz_dir" && mkdir -p "$fuzz_dir/seeds" "$fuzz_dir/corpus"
build/fuzz/bin/ktx_fuzz_seeds "$fuzz_dir/seeds"
# The compiled KTX corpus (tests/ktx/corpus) joins the assembled seeds.
KTX_FUZZ_SEEDS="$fuzz_dir/seeds" build/test/bin/codegen_test --gtest_filter='Corpus/CorpusTest.Transcript*' >/dev/null
# The bare runs go as two processes of half the runs each (seeds 1 and 2)
# side by side, as one keeps one core; each keeps a corpus folder of its own,
# so that what it runs does not hang on the other's timing.
mkdir -p "$fuzz_dir/corpus1" "$fuzz_dir/corpus2"
fuzz_pids=()
for n in 1 2; do
  build/fuzz/bin/ktx_fuzz -runs=100000 -seed="$n" -artifact_prefix="$fuzz_dir/" \
    "$fuzz_dir/corpus$n" "$fuzz_dir/seeds" >"$fuzz_dir/bare$n.log" 2>&1 &
  fuzz_pids+=($!)
done
trap 'kill "${fuzz_pids[@]}" 2>/dev/null || true' EXIT
fuzz_failed=0
for pid in "${fuzz_pids[@]}"; do
  wait "$pid" || fuzz_failed=1
done
trap - EXIT
if [ "$fuzz_failed" -ne 0 ]; then
  cat "$fuzz_dir"/bare1.log "$fuzz_dir"/bare2.log
  exit 1
fi
tail -n 2 "$fuzz_dir"/bare1.log "$fuzz_dir"/bare2.log
KTX_FUZZ_RUNTIME=1 build/fuzz/bin/ktx_fuzz -runs=20000 -seed=1 -artifact_prefix="$fuzz_dir/" \
  "$fuzz_dir/corpus" "$fuzz_dir/corpus1" "$fuzz_dir/corpus2" "$fuzz_dir/seeds"
