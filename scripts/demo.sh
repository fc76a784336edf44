#!/usr/bin/env bash
# Writes the sample DAT pair, converts it under the full and pruned profiles, and shows the archives.
set -euo pipefail
build=${1:-build/dev}
out=demo-out
rm -rf "$out"
mkdir -p "$out"

echo "== Sample DAT pair"
"$build/tools/datgen" --out "$out"
ls -l "$out"

for profile in full pruned; do
  echo
  echo "== dat2zep --profile $profile"
  /usr/bin/time -f "(%e s wall, %M KB peak memory)" \
    "$build/tools/dat2zep" "$out/client_portal.dat" "$out/client_cell_1.dat" "$out/demo-$profile.zep" --profile "$profile"
done

if [ -x "$build/tools/zep/zep" ]; then
  for profile in full pruned; do
    echo
    echo "== zep info $out/demo-$profile.zep"
    "$build/tools/zep/zep" info "$out/demo-$profile.zep"
    echo
    echo "== zep stats $out/demo-$profile.zep"
    "$build/tools/zep/zep" stats "$out/demo-$profile.zep"
  done
fi
