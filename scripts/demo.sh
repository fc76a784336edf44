#!/usr/bin/env bash
# Writes a small sample DAT pair, converts it under the full and pruned profiles, and shows the archives.
set -euo pipefail
build=${1:-build/dev}
out=demo-out
rm -rf "$out"
mkdir -p "$out"

echo "== Sample DAT pair (datgen --scale 0.002: a few MB; scale 1 is the size of a real pair)"
"$build/tools/datgen" --out "$out" --scale 0.002 --seed 1
ls -l "$out"

for profile in full pruned; do
  echo
  echo "== dat2zep --profile $profile"
  /usr/bin/time -f "(%e s wall, %M KB peak memory)" \
    "$build/tools/dat2zep" "$out/client_portal.dat" "$out/client_cell_1.dat" "$out/demo-$profile.zep" --profile "$profile"
done

if [ -x "$build/tools/zep/zep" ]; then
  zep=$build/tools/zep/zep
  for profile in full pruned; do
    echo
    echo "== zep info $out/demo-$profile.zep"
    "$zep" info "$out/demo-$profile.zep"
    echo
    echo "== zep stats $out/demo-$profile.zep"
    "$zep" stats "$out/demo-$profile.zep"
  done
  # The pair holds a few graphics objects and cells damaged on purpose: pruning cannot parse them, so the
  # pruned archive stores them as read, without the pruned mark (the last column: c compressed, p pruned).
  echo
  echo "== Damaged on purpose, stored as read in $out/demo-pruned.zep"
  for type in GfxObj EnvCell; do
    "$zep" ls "$out/demo-pruned.zep" --type "$type" | awk '$NF !~ /p$/'
  done

  # Every texture the pair holds, in each of its pixel formats, as a PNG.
  echo
  echo "== zep texture: the RenderSurfaces of $out/demo-full.zep as PNGs in $out/textures/"
  mkdir -p "$out/textures"
  "$zep" ls "$out/demo-full.zep" --type RenderSurface --json |
    grep -o '"id_hex": *"0x[0-9A-F]*"' | grep -o '0x[0-9A-F]*' |
    while read -r id; do "$zep" texture "$out/demo-full.zep" "eor/portal:$id" "$out/textures/$id.png"; done
fi

echo
echo "== Browse an archive in the browser viewer (serves it on 127.0.0.1 and prints the address); selecting a"
echo "   graphics object, setup, Environment, cell or landblock draws it textured, the Textures tab shows every"
echo "   texture, the World map tab maps every landblock, and the Scene tab flies over a landblock and its"
echo "   neighbours (A9B4 is the village: houses with rooms, trees, creatures idling; cells under AAB5 a dungeon):"
echo "   make -C web serve ARCHIVE=$out/demo-full.zep"
