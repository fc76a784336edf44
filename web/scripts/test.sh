#!/usr/bin/env bash
# Runs the web checks: type check, unit tests (cross-checked against converter output when the
# C++ tools are built), then the browser end-to-end test.
# Usage: scripts/test.sh DATGEN DAT2ZEP ZEP
# Without the tools the cross-checks are skipped with a warning; under CI (CI set) that fails the
# run before anything else does.
set -euo pipefail
cd "$(dirname "$0")/.."

datgen=$1 dat2zep=$2 zep=$3

# What is not built, and what that skips.
missing() {
  if [ -n "${CI:-}" ]; then
    echo "error: $1, so $2; under CI that fails the run" >&2
    exit 1
  fi
  echo "warning: $1, so $2" >&2
}
converter=yes
for tool in "$datgen" "$dat2zep"; do
  if [ ! -x "$tool" ]; then
    converter=
    missing "$tool is not built" "the cross-check against the converter is skipped"
  fi
done
if [ -x "$zep" ]; then
  ZEP_TOOL=$(realpath "$zep")
  export ZEP_TOOL
else
  missing "$zep is not built" "entries are cross-checked against the independent parser only"
fi

npx tsc --noEmit

samples=$(mktemp -d)
trap 'rm -rf "$samples"' EXIT
if [ -n "$converter" ]; then
  "$datgen" --out "$samples" >/dev/null
  for profile in full pruned micro boot; do
    if ! "$dat2zep" "$samples/client_portal.dat" "$samples/client_cell_1.dat" "$samples/$profile.zep" \
        --profile "$profile" >"$samples/$profile.log" 2>&1; then
      cat "$samples/$profile.log" >&2
      echo "dat2zep failed under profile $profile" >&2
      exit 1
    fi
  done
  export ZEP_SAMPLE_DIR=$samples
  echo "Cross-checking archives of the sample pair under every profile ($samples)"
fi

npx vitest run --config vitest.config.ts
# Every browser test with the decode pool off, then on.
for workers in 0 2; do
  echo "Browser tests with ${workers} decode workers"
  ZEP_DECODE_WORKERS=$workers npx vitest run --config vitest.e2e.config.ts
done
