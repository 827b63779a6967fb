#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a set time each, starting
# from the checked-in seeds, and prints executions and crashes per target.
#   scripts/fuzz.sh BUILD_DIR [SECONDS]
# New inputs go to BUILD_DIR/corpus/NAME, crashes to BUILD_DIR/crashes/;
# copy a crash into tests/fuzz/corpus/NAME once fixed so `make test` keeps
# replaying it.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?build folder}"
seconds="${2:-60}"
status=0
printf '%-16s %12s %8s %8s\n' target executions crashes corpus
for bin in "$build"/fuzz_*; do
  [ -x "$bin" ] || continue
  name="$(basename "$bin")"; name="${name#fuzz_}"
  work="$build/corpus/$name"; crashes="$build/crashes"
  mkdir -p "$work" "$crashes"
  log="$build/fuzz-$name.log"
  "$bin" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$crashes/$name-" "$work" "$here/tests/fuzz/corpus/$name" >"$log" 2>&1
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  found="$(find "$crashes" -name "$name-*" | wc -l)"
  printf '%-16s %12s %8s %8s\n' "$name" "${runs:-?}" "$found" "$(find "$work" -type f | wc -l)"
  [ "$found" -eq 0 ] && [ -n "$runs" ] || status=1
done
exit $status
