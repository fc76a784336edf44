#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each in turn, then prints executions, coverage and findings per target.
# Usage: fuzz/run.sh [SECONDS per target, default 60]
# Environment: FUZZ_TARGETS="bsp lrs" runs only those; FUZZ_PARALLEL=N runs N targets at once (default 1);
# FUZZ_BUILD_DIR (default build/fuzz); JOBS for the build.
# Exits non-zero when a target does not build or any run finds a crash, leak, timeout, runaway
# allocation or broken oracle; the input that did it is kept under $FUZZ_BUILD_DIR/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-build/fuzz}
parallel=${FUZZ_PARALLEL:-1}

bash scripts/install-deps.sh build fuzz
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"

# Seeds are written afresh on every run from the sample builders; the corpus that grows from them stays.
rm -rf "$build/seeds"
"$build/fuzz_seeds" "$build/seeds" >/dev/null

targets=${FUZZ_TARGETS:-$(cat "$build/targets.txt")}
logs="$build/logs"
mkdir -p "$logs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

run_target() {
  local t=$1
  local corpus="$build/corpus/$t" findings="$build/findings/$t"
  mkdir -p "$corpus"
  rm -rf "$findings"
  mkdir -p "$findings"
  # One allocation above 256 MB, or a process above 2 GB, is a finding: no input of a corpus's size
  # justifies it. So is one input that runs for 10 seconds.
  local args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
              -malloc_limit_mb=256 -artifact_prefix="$findings/")
  [ -f "fuzz/dicts/$t.dict" ] && args+=(-dict="fuzz/dicts/$t.dict")
  local dirs=("$corpus" "$build/seeds/$t")
  [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
  local rc=0
  "$build/fuzz_$t" "${args[@]}" "${dirs[@]}" >"$logs/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$logs/$t.rc"
}

echo "Fuzzing ${seconds}s per target: $(echo $targets | wc -w) targets, $parallel at a time"
running=0
for t in $targets; do
  if [ ! -x "$build/fuzz_$t" ]; then
    echo "unknown fuzz target: $t" >&2
    exit 2
  fi
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
printf '\n%-13s %12s %9s %7s %8s %7s %8s  %s\n' target executions exec/s cov features corpus peak-MB result
for t in $targets; do
  log="$logs/$t.log"
  rc=$(cat "$logs/$t.rc")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$last")
  artifacts=$(find "$build/findings/$t" -type f | sort | tr '\n' ' ')
  result=ok
  if [ "$rc" != 0 ] || [ -n "$artifacts" ]; then
    result="FINDING (exit $rc): ${artifacts:-see $log}"
    status=1
  fi
  printf '%-13s %12s %9s %7s %8s %7s %8s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" \
    "${corp:-?}" "${rss:-?}" "$result"
done

if [ "$status" -ne 0 ]; then
  echo
  echo "Findings: the log of each failing target is under $logs/; replay an input with $build/fuzz_<target> FILE"
  for t in $targets; do
    if [ "$(cat "$logs/$t.rc")" != 0 ]; then
      echo "--- $t"
      grep -E 'ERROR|SUMMARY|oracle failed|runtime error' "$logs/$t.log" | head -5 || true
    fi
  done
fi
failed=0
for t in $targets; do [ "$(cat "$logs/$t.rc")" = 0 ] || failed=$((failed + 1)); done
echo "fuzz: $(($(echo $targets | wc -w) - failed)) passed, $failed failed"
exit "$status"
