#!/usr/bin/env bash
# Benchmark of dat2zep on a generated DAT pair of real size, beside zstd -3 and a plain read of the same files.
#
# Builds the release preset (or uses BUILD=<dir> with tools/datgen and tools/dat2zep in it), generates the
# pairs once into build/bench-data (regenerated only when datgen changes), then runs every case REPS times,
# interleaved, and prints median wall time, CPU time, peak memory, throughput and the ratio to zstd.
#
# Environment: REPS (default 5), SEED (1), SCALES (growth rows, default "0.25 0.5 1"; the main table uses
# the largest), BUILD (skip the build), BENCH_DATA (default build/bench-data), KEEP_RAW=1 keeps the raw runs.
set -euo pipefail
cd "$(dirname "$0")/.."

reps=${REPS:-5}
seed=${SEED:-1}
scales=${SCALES:-"0.25 0.5 1"}
data=${BENCH_DATA:-build/bench-data}
cores=$(nproc)
build=${BUILD:-}

if [ -z "$build" ]; then
  echo "== Building the release preset"
  cmake --preset release >/dev/null
  cmake --build --preset release --target dat2zep datgen
  build=build/release
fi
datgen=$build/tools/datgen
dat2zep=$build/tools/dat2zep
for tool in "$datgen" "$dat2zep" /usr/bin/time zstd; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

# The largest scale is the main table's.
largest=$(printf '%s\n' $scales | sort -g | tail -1)

mkdir -p "$data"
fingerprint=$(sha256sum "$datgen" | cut -d' ' -f1)
declare -A files bytes
for scale in $scales; do
  dir=$data/scale-$scale-seed-$seed
  stamp="datgen $fingerprint --scale $scale --seed $seed"
  if [ ! -f "$dir/stamp" ] || [ "$(cat "$dir/stamp")" != "$stamp" ]; then
    echo "== Generating the sample pair at scale $scale into $dir"
    rm -rf "$dir"
    mkdir -p "$dir"
    start=$(date +%s.%N)
    "$datgen" --out "$dir" --scale "$scale" --seed "$seed" | tee "$dir/datgen.txt"
    awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "   (%.1f s)\n", e - s }'
    echo "$stamp" >"$dir/stamp"
  fi
  files[$scale]=$(awk '{ n += $2 } END { print n }' "$dir/datgen.txt")
  bytes[$scale]=$(cat "$dir/client_portal.dat" "$dir/client_cell_1.dat" | wc -c)
done

out=$data/out
mkdir -p "$out"
raw=$(mktemp)
trap 'rm -f "$raw" "$out"/run.*' EXIT

# One run: wall time from the clock, CPU time and peak memory from /usr/bin/time -v; the output is
# measured, then deleted so that its dirty pages do not linger into the next run.
run_case() {
  local name=$1 scale=$2 output=$3
  shift 3
  local tv=$out/run.time log=$out/run.log
  local start end
  start=$(date +%s.%N)
  if ! /usr/bin/time -v -o "$tv" "$@" >"$log" 2>&1; then
    echo "bench: '$name' at scale $scale failed:" >&2
    cat "$log" "$tv" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  local size=0
  [ -n "$output" ] && [ -f "$output" ] && size=$(stat -c %s "$output")
  rm -f "$output"
  awk -F': ' -v name="$name" -v scale="$scale" -v s="$start" -v e="$end" -v size="$size" '
    /User time/ { u = $2 } /System time/ { y = $2 } /Maximum resident/ { m = $2 }
    END { printf "%s\t%s\t%.3f\t%.2f\t%d\t%d\n", name, scale, e - s, u + y, m, size }' "$tv" >>"$raw"
}

cases=()
for scale in $scales; do
  cases+=("zstd|$scale")
  cases+=("full|$scale")
  if [ "$scale" = "$largest" ]; then cases+=("cat|$scale" "pruned|$scale" "boot|$scale"); fi
done

run_one() {
  local name=${1%%|*} scale=${1##*|}
  local dir=$data/scale-$scale-seed-$seed
  local inputs=("$dir/client_portal.dat" "$dir/client_cell_1.dat")
  case $name in
    cat) run_case cat "$scale" "" sh -c 'cat "$@" >/dev/null' cat "${inputs[@]}" ;;
    zstd) run_case zstd "$scale" "$out/run.zst" sh -c 'zstd -3 -T"$0" -q -f -c "$1" "$2" >"$3"' \
            "$cores" "${inputs[@]}" "$out/run.zst" ;;
    *) run_case "$name" "$scale" "$out/run.zep" "$dat2zep" "${inputs[@]}" "$out/run.zep" --profile "$name" ;;
  esac
}

echo "== Measuring: ${#cases[@]} cases x $reps repetitions, interleaved (load average now: $(cut -d' ' -f1 /proc/loadavg))"
# Warm the page cache so that the first case does not pay for the disk.
for scale in $scales; do cat "$data/scale-$scale-seed-$seed"/client_*.dat >/dev/null; done
for ((r = 0; r < reps; r++)); do
  n=${#cases[@]}
  for ((k = 0; k < n; k++)); do
    run_one "${cases[$(((k + r) % n))]}"   # a different case leads each round
  done
  printf '   round %d of %d done\n' $((r + 1)) "$reps"
done
load_after=$(cut -d' ' -f1 /proc/loadavg)
[ "${KEEP_RAW:-0}" = 1 ] && cp "$raw" "$data/raw-$(date +%Y%m%d-%H%M%S).tsv"

# Medians per (case, scale), then the two tables.
summary=$(sort -t$'\t' -k1,1 -k2,2g "$raw" | awk -F'\t' '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > t + 0; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { k = $1 "\t" $2; if (!(k in wall)) order[++count] = k
    wall[k] = wall[k] " " $3; cpu[k] = cpu[k] " " $4; mem[k] = mem[k] " " $5; size[k] = $6 }
  END { for (i = 1; i <= count; i++) { k = order[i]
          printf "%s\t%.3f\t%.2f\t%d\t%d\n", k, median(wall[k]), median(cpu[k]), median(mem[k]), size[k] } }')

lookup() {  # case scale column(3 wall, 4 cpu, 5 peak KB, 6 output bytes)
  printf '%s\n' "$summary" | awk -F'\t' -v c="$1" -v s="$2" -v col="$3" '$1 == c && $2 == s { print $col }'
}

row() {  # label case scale
  local label=$1 name=$2 scale=$3
  local wall cpu mem size zwall
  wall=$(lookup "$name" "$scale" 3)
  cpu=$(lookup "$name" "$scale" 4)
  mem=$(lookup "$name" "$scale" 5)
  size=$(lookup "$name" "$scale" 6)
  zwall=$(lookup zstd "$scale" 3)
  awk -v l="$label" -v w="$wall" -v c="$cpu" -v m="$mem" -v z="$zwall" -v b="${bytes[$scale]}" \
      -v f="${files[$scale]}" -v o="$size" -v cores="$cores" 'BEGIN {
    out = o > 0 ? sprintf("%9.0f", o / 1e6) : sprintf("%9s", "-")
    printf "%-26s %7.2f %7.2f %8.1f %8.0f %10.0f %7.2f %6.2f %s\n",
           l, w, c, m / 1024, b / 1e6 / w, f / w, w / z, c / w / cores, out }'
}

header() {
  printf '%-26s %7s %7s %8s %8s %10s %7s %6s %9s\n' "$1" "wall s" "cpu s" "peak MB" "MB/s" "files/s" \
    "x zstd" "cores" "out MB"
}

echo
echo "dat2zep benchmark: $(nproc) cores, $(uname -m), $reps repetitions each, medians; load average ${load_after} at the end"
printf 'Input at scale %s (seed %s): %s files, %.0f MB (%s)\n' "$largest" "$seed" "${files[$largest]}" \
  "$(awk -v b="${bytes[$largest]}" 'BEGIN { print b / 1e6 }')" \
  "$(awk '{ printf "%s%s %s files", (NR > 1 ? ", " : ""), $1, $2 }' "$data/scale-$largest-seed-$seed/datgen.txt" |
     sed "s|$data/scale-$largest-seed-$seed/||g; s|:||g")"
echo "MB/s and files/s are of the input; 'x zstd' is wall time over that of zstd on the same files;"
echo "'cores' is CPU time over wall time and core count (1.00: every core busy all the time)."
echo
header "case"
row "cat (read only)" cat "$largest"
row "zstd -3 -T$cores" zstd "$largest"
row "dat2zep --profile full" full "$largest"
row "dat2zep --profile pruned" pruned "$largest"
row "dat2zep --profile boot" boot "$largest"
echo
echo "Growth with the input, --profile full:"
header "scale (files)"
for scale in $(printf '%s\n' $scales | sort -g); do
  row "$scale (${files[$scale]})" full "$scale"
done
