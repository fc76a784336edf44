#!/usr/bin/env bash
# The archive must not depend on how the converter was built: the sample pair converted by two builds
# (the optimised one and the sanitizer one) gives byte-identical archives under every profile.
# Usage: scripts/same-archives.sh BUILD_A BUILD_B
set -euo pipefail

a=$1 b=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$a/tools/datgen" --out "$work/pair" >/dev/null
status=0
for profile in full pruned micro boot; do
  for build in "$a" "$b"; do
    out="$work/$(basename "$build")-$profile.zep"
    if ! "$build/tools/dat2zep" "$work/pair/client_portal.dat" "$work/pair/client_cell_1.dat" "$out" \
        --profile "$profile" >"$work/log" 2>&1; then
      cat "$work/log" >&2
      echo "same-archives: $build/tools/dat2zep failed under profile $profile" >&2
      exit 1
    fi
  done
  if cmp -s "$work/$(basename "$a")-$profile.zep" "$work/$(basename "$b")-$profile.zep"; then
    echo "same-archives: $profile: identical from $(basename "$a") and $(basename "$b")"
  else
    echo "same-archives: $profile: the archives of $a and $b differ" >&2
    cmp "$work/$(basename "$a")-$profile.zep" "$work/$(basename "$b")-$profile.zep" >&2 || true
    status=1
  fi
done
exit $status
