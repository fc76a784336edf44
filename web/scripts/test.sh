#!/usr/bin/env bash
# Runs the web checks: type check, unit tests (cross-checked against converter output when the
# C++ tools are built), then the browser end-to-end test.
# Usage: scripts/test.sh DATGEN DAT2ZEP ZEP
set -euo pipefail
cd "$(dirname "$0")/.."

datgen=$1 dat2zep=$2 zep=$3

npx tsc --noEmit

samples=$(mktemp -d)
trap 'rm -rf "$samples"' EXIT
if [ -x "$datgen" ] && [ -x "$dat2zep" ]; then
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
else
  echo "warning: $datgen or $dat2zep is not built; the cross-check against the converter is skipped" >&2
fi
if [ -x "$zep" ]; then
  ZEP_TOOL=$(realpath "$zep")
  export ZEP_TOOL
else
  echo "note: $zep is not built; entries are cross-checked against the independent parser only" >&2
fi

npx vitest run --config vitest.config.ts
npx vitest run --config vitest.e2e.config.ts
