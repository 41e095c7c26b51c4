#!/usr/bin/env bash
# What `make bench` runs: the rates of the stand-in Notes library, the message files and the
# converter, then bench_driver (the filters beside the file-system floor, the client's memory
# on big messages, and the table of targets), its speed figures measured RUNS times, then
# scale_bench (a whole mailbox of 10,000 and of 100,000 notes through the zarvo client).
# Exits non-zero when a benchmark fails; a missed target is only reported.
# Usage: bench/run_bench.sh BUILD_DIR [RUNS]
set -uo pipefail
build=$1
runs=${2:-1}
start=$SECONDS
failed=()
for bench in nnotes_bench msg_bench converter_bench; do
  "$build/bench/$bench" || failed+=("$bench")
  echo
done
"$build/bench/bench_driver" --runs "$runs" || failed+=(bench_driver)
echo
"$build/bench/scale_bench" || failed+=(scale_bench)
echo
echo "bench: $((SECONDS - start)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench: FAILED: ${failed[*]}" >&2
  exit 1
fi
