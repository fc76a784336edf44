#!/usr/bin/env bash
# Benchmark of dat2zep on generated DAT pairs of real size, beside zstd -3, a plain read of the same files,
# and the floor of the format: every payload of the archive compressed alone, from memory.
#
# Two generated pairs: "bench", the sample pair (large cells), and "small", many small cells beside a
# smaller portal side (datgen --cells small: about 300,000 cells of 100 to 400 bytes at scale 1). Each at
# every scale of SCALES, on one thread and on all cores. DAT_DIRS adds pairs of one's own, real game files
# for instance: directories that hold a client_portal.dat and a client_cell_1.dat, each measured as it is
# (its scale shows as "-").
#
# Builds the release preset (or uses BUILD=<dir> with tools/datgen, tools/dat2zep and bench/zep_floor in
# it), generates the pairs once into build/bench-data (regenerated only when datgen changes), converts
# each once with --profile full to get the archive whose payloads the floor compresses, then runs every
# case REPS times, interleaved (dat2zep full and its floor back to back, in alternating order), and
# prints medians of wall time, CPU and system time and peak memory, and the ratios of dat2zep full to
# the floor and to zstd.
#
# The floor (bench/zep_floor): the archive's payloads, loaded into memory first (not timed), each compressed
# as its own level-3 frame with the call the writer makes, on the same number of threads. Its times are
# its own clock and rusage over the compression alone.
#
# Environment: REPS (default 5), SEED (1), SCALES (default "0.5 1"; the profile table uses the largest),
# PAIRS (default "bench small"; empty for none), DAT_DIRS (directories separated by ':', as in PATH),
# BUILD (skip the build), BENCH_DATA (default build/bench-data), KEEP_RAW=1 keeps the raw runs.
set -euo pipefail

# Own pairs, resolved from where the script was started. Each is named after its directory.
declare -A own_dir
own_pairs=""
if [ -n "${DAT_DIRS:-}" ]; then
  IFS=':' read -r -a dat_dirs <<<"$DAT_DIRS"
  for d in "${dat_dirs[@]}"; do
    [ -n "$d" ] || continue
    for f in client_portal.dat client_cell_1.dat; do
      [ -f "$d/$f" ] || { echo "bench: $d has no $f" >&2; exit 1; }
    done
    d=$(realpath "$d")
    name=$(basename "$d" | tr -c 'A-Za-z0-9._\n-' '_')
    base=$name
    for ((k = 2; ; k++)); do
      case " bench small $own_pairs " in *" $name "*) name=$base-$k ;; *) break ;; esac
    done
    own_dir[$name]=$d
    own_pairs="$own_pairs $name"
  done
fi
cd "$(dirname "$0")/.."

reps=${REPS:-5}
seed=${SEED:-1}
scales=${SCALES:-"0.5 1"}
pairs=${PAIRS-"bench small"}
data=${BENCH_DATA:-build/bench-data}
cores=$(nproc)
build=${BUILD:-}

if [ -z "$build" ]; then
  echo "== Building the release preset"
  cmake --preset release >/dev/null
  cmake --build --preset release --target dat2zep datgen zep_floor
  build=build/release
fi
datgen=$build/tools/datgen
dat2zep=$build/tools/dat2zep
floor=$build/bench/zep_floor
for tool in "$datgen" "$dat2zep" "$floor" /usr/bin/time zstd; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

# The largest scale is the profile table's.
largest=$(printf '%s\n' $scales | sort -g | tail -1)
threads_list="1"
if [ "$cores" -gt 1 ]; then threads_list="1 $cores"; fi

is_own() { [ -n "${own_dir[$1]+x}" ]; }
pair_dir() { if is_own "$1"; then echo "${own_dir[$1]}"; else echo "$data/$1-scale-$2-seed-$seed"; fi; }
scales_of() { if is_own "$1"; then echo -; else printf '%s\n' $scales | sort -g | tr '\n' ' '; fi; }
largest_of() { if is_own "$1"; then echo -; else echo "$largest"; fi; }

mkdir -p "$data"
fingerprint=$(sha256sum "$datgen" | cut -d' ' -f1)
declare -A files bytes
for pair in $pairs; do
  case $pair in
    bench) cells=standard ;;
    small) cells=small ;;
    *) echo "bench: unknown pair '$pair' (bench or small)" >&2; exit 1 ;;
  esac
  for scale in $scales; do
    dir=$(pair_dir "$pair" "$scale")
    stamp="datgen $fingerprint --scale $scale --seed $seed --cells $cells"
    if [ ! -f "$dir/stamp" ] || [ "$(cat "$dir/stamp")" != "$stamp" ]; then
      echo "== Generating the $pair pair at scale $scale into $dir"
      rm -rf "$dir"
      mkdir -p "$dir"
      start=$(date +%s.%N)
      "$datgen" --out "$dir" --scale "$scale" --seed "$seed" --cells "$cells" | tee "$dir/datgen.txt"
      awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "   (%.1f s)\n", e - s }'
      echo "$stamp" >"$dir/stamp"
    fi
    files[$pair|$scale]=$(awk '{ n += $2 } END { print n }' "$dir/datgen.txt")
    bytes[$pair|$scale]=$(cat "$dir/client_portal.dat" "$dir/client_cell_1.dat" | wc -c)
  done
done
for pair in $own_pairs; do
  dir=$(pair_dir "$pair" -)
  bytes[$pair|-]=$(($(stat -L -c %s "$dir/client_portal.dat") + $(stat -L -c %s "$dir/client_cell_1.dat")))
done
pairs="$pairs $own_pairs"
[ -n "${pairs// /}" ] || { echo "bench: no pair to measure (PAIRS and DAT_DIRS are empty)" >&2; exit 1; }

out=$data/out
mkdir -p "$out"
raw=$(mktemp)
trap 'rm -f "$raw" "$out"/run.* "$out"/floor-*.zep' EXIT

echo "== Converting each pair once for the floor's payloads"
for pair in $pairs; do
  for scale in $(scales_of "$pair"); do
    dir=$(pair_dir "$pair" "$scale")
    "$dat2zep" "$dir/client_portal.dat" "$dir/client_cell_1.dat" "$out/floor-$pair-$scale.zep" --profile full \
      >"$out/run.log" 2>&1 || { cat "$out/run.log" >&2; exit 1; }
    # An own pair's file count, from the summary line ("Kept K/N files").
    if is_own "$pair"; then files[$pair|$scale]=$(sed -n 's|.*Kept [0-9]*/\([0-9]*\) files.*|\1|p' "$out/run.log" | tail -1); fi
  done
done

# One run: wall time from the clock, CPU and system time and peak memory from /usr/bin/time -v; the
# output is measured, then deleted so that its dirty pages do not linger into the next run. The floor
# reports its own times, over its compression alone.
run_case() {
  local name=$1 pair=$2 scale=$3 threads=$4 output=$5
  shift 5
  local tv=$out/run.time log=$out/run.log
  local start end
  start=$(date +%s.%N)
  if ! /usr/bin/time -v -o "$tv" "$@" >"$log" 2>&1; then
    echo "bench: '$name' of the $pair pair at scale $scale on $threads thread(s) failed:" >&2
    cat "$log" "$tv" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  local size=0
  if [ -n "$output" ] && [ -f "$output" ]; then size=$(stat -c %s "$output"); fi
  rm -f "$output"
  if [ "$name" = floor ]; then
    awk -v name="$name" -v pair="$pair" -v scale="$scale" -v t="$threads" \
      'NF >= 3 { printf "%s\t%s\t%s\t%s\t%.3f\t%.2f\t%.2f\t0\t0\n", name, pair, scale, t, $1, $2, $3 }' "$log" >>"$raw"
    return
  fi
  awk -F': ' -v name="$name" -v pair="$pair" -v scale="$scale" -v t="$threads" -v s="$start" -v e="$end" \
      -v size="$size" '
    /User time/ { u = $2 } /System time/ { y = $2 } /Maximum resident/ { m = $2 }
    END { printf "%s\t%s\t%s\t%s\t%.3f\t%.2f\t%.2f\t%d\t%d\n", name, pair, scale, t, e - s, u + y, y, m, size }' \
    "$tv" >>"$raw"
}

cases=()
for pair in $pairs; do
  for scale in $(scales_of "$pair"); do
    # dat2zep full and its floor run back to back as one case, so that each round's pair of runs
    # sees the same machine: on a shared host its speed drifts within minutes.
    for t in $threads_list; do cases+=("zstd|$pair|$scale|$t" "full+floor|$pair|$scale|$t"); done
    if [ "$scale" = "$(largest_of "$pair")" ]; then
      cases+=("pruned|$pair|$scale|$cores")
      if [ "$pair" = bench ]; then cases+=("cat|$pair|$scale|$cores" "boot|$pair|$scale|$cores"); fi
    fi
  done
done

run_one() {
  local name pair scale t
  IFS='|' read -r name pair scale t <<<"$1"
  local dir
  dir=$(pair_dir "$pair" "$scale")
  local inputs=("$dir/client_portal.dat" "$dir/client_cell_1.dat")
  # Every case reads its inputs from the page cache: the kernel may have dropped them since the last
  # round (virtual machines reclaim idle page cache), which would charge one case with the disk.
  cat "${inputs[@]}" >/dev/null
  case $name in
    full+floor)  # which goes first alternates with the measuring loop's round
      if ((round % 2)); then
        run_one "floor|$pair|$scale|$t"
        run_one "full|$pair|$scale|$t"
      else
        run_one "full|$pair|$scale|$t"
        run_one "floor|$pair|$scale|$t"
      fi
      return ;;
    cat) run_case cat "$pair" "$scale" "$t" "" sh -c 'cat "$@" >/dev/null' cat "${inputs[@]}" ;;
    zstd) run_case zstd "$pair" "$scale" "$t" "$out/run.zst" sh -c 'zstd -3 -T"$0" -q -f -c "$1" "$2" >"$3"' \
            "$t" "${inputs[@]}" "$out/run.zst" ;;
    floor) run_case floor "$pair" "$scale" "$t" "" "$floor" "$out/floor-$pair-$scale.zep" "$t" ;;
    *) run_case "$name" "$pair" "$scale" "$t" "$out/run.zep" "$dat2zep" "${inputs[@]}" "$out/run.zep" \
         --profile "$name" --threads "$t" ;;
  esac
}

echo "== Measuring: ${#cases[@]} cases x $reps repetitions, interleaved (load average now: $(cut -d' ' -f1 /proc/loadavg))"
for ((round = 0; round < reps; round++)); do
  n=${#cases[@]}
  for ((k = 0; k < n; k++)); do
    run_one "${cases[$(((k + round) % n))]}"   # a different case leads each round
  done
  printf '   round %d of %d done\n' $((round + 1)) "$reps"
done
load_after=$(cut -d' ' -f1 /proc/loadavg)
if [ "${KEEP_RAW:-0}" = 1 ]; then cp "$raw" "$data/raw-$(date +%Y%m%d-%H%M%S).tsv"; fi

# Medians per (case, pair, scale, threads); the spread of wall times is (max - min) / median.
summary=$(sort -t$'\t' -k1,4 "$raw" | awk -F'\t' '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > t + 0; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function spread(list,   n, a, i, lo, hi) {
    n = split(list, a, " "); lo = hi = a[1]
    for (i = 2; i <= n; i++) { if (a[i] + 0 < lo + 0) lo = a[i]; if (a[i] + 0 > hi + 0) hi = a[i] }
    return hi - lo
  }
  { k = $1 "\t" $2 "\t" $3 "\t" $4; if (!(k in wall)) order[++count] = k
    wall[k] = wall[k] " " $5; cpu[k] = cpu[k] " " $6; sys[k] = sys[k] " " $7; mem[k] = mem[k] " " $8; size[k] = $9 }
  END { for (i = 1; i <= count; i++) { k = order[i]; m = median(wall[k])
          printf "%s\t%.3f\t%.2f\t%.2f\t%d\t%d\t%.2f\n", k, m, median(cpu[k]), median(sys[k]), median(mem[k]), size[k],
                 (m > 0 ? spread(wall[k]) / m : 0) } }')

# dat2zep full over the floor round by round (the k-th run of each, which ran close together in
# time), then the median: steadier than the ratio of medians when the machine's speed drifts. The
# quartiles of the same ratios show how far one run of the benchmark can be trusted.
paired=$(awk -F'\t' '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > t + 0; j--) a[j + 1] = a[j]; a[j + 1] = t }
    q1 = a[int(n / 4) + 1]; q3 = a[n - int(n / 4)]
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  $1 == "full" { k = $2 "\t" $3 "\t" $4; full[k, ++nf[k]] = $5; keys[k] = 1 }
  $1 == "floor" { k = $2 "\t" $3 "\t" $4; floor[k, ++nl[k]] = $5 }
  END { for (k in keys) { list = ""; n = nf[k] < nl[k] ? nf[k] : nl[k]
          for (i = 1; i <= n; i++) if (floor[k, i] > 0) list = list " " full[k, i] / floor[k, i]
          if (list != "") { m = median(list); printf "%s\t%.3f\t%.2f-%.2f\n", k, m, q1, q3 } } }' "$raw")
paired_ratio() {  # pair scale threads [column: 4 median, 5 quartiles]
  printf '%s\n' "$paired" | awk -F'\t' -v p="$1" -v s="$2" -v t="$3" -v col="${4:-4}" \
    '$1 == p && $2 == s && $3 == t { print $col }'
}

lookup() {  # case pair scale threads column (5 wall, 6 cpu, 7 sys, 8 peak KB, 9 output bytes, 10 spread)
  printf '%s\n' "$summary" |
    awk -F'\t' -v c="$1" -v p="$2" -v s="$3" -v t="$4" -v col="$5" '$1 == c && $2 == p && $3 == s && $4 == t { print $col }'
}

echo
echo "dat2zep benchmark: $cores cores, $(uname -m), $reps repetitions each, medians; load average ${load_after} at the end"
for pair in $pairs; do
  for scale in $(scales_of "$pair"); do
    dir=$(pair_dir "$pair" "$scale")
    if is_own "$pair"; then
      printf '%s pair: %s files, %.0f MB (%s)\n' "$pair" "${files[$pair|$scale]}" \
        "$(awk -v b="${bytes[$pair|$scale]}" 'BEGIN { print b / 1e6 }')" "$dir"
      continue
    fi
    printf '%s pair at scale %s: %s files, %.0f MB (%s)\n' "$pair" "$scale" "${files[$pair|$scale]}" \
      "$(awk -v b="${bytes[$pair|$scale]}" 'BEGIN { print b / 1e6 }')" \
      "$(awk '{ printf "%s%s %s files", (NR > 1 ? ", " : ""), $1, $2 }' "$dir/datgen.txt" | sed "s|$dir/||g; s|:||g")"
  done
done
echo "'floor': the archive's payloads, each compressed alone at level 3 from memory on as many threads (no I/O);"
echo "'/ floor' and '/ zstd' are dat2zep full's wall time over theirs (zstd -3 -T<threads> on the same files);"
echo "'cpu/floor' is the same over CPU time (user and system), steadier than wall time on a busy machine;"
echo "'paired' is the median of full / floor over the rounds, each round's two runs taken back to back,"
echo "  and 'quartiles' the middle half of those ratios: the noise of this machine on this case;"
echo "'±' is the spread of dat2zep full's wall times, (max - min) / median."
echo
pw=6  # the pair column fits the longest name
for pair in $pairs; do if [ ${#pair} -gt $pw ]; then pw=${#pair}; fi; done
printf "%-${pw}s %5s %3s | %7s %6s %5s %7s %4s | %7s %6s | %7s | %7s %6s %9s %7s %9s | %7s %7s\n" "pair" "scale" "thr" \
  "full s" "cpu s" "sys s" "peak MB" "±" "floor s" "cpu s" "zstd s" "/ floor" "paired" "quartiles" "/ zstd" "cpu/floor" \
  "MB/s" "files/s"
for pair in $pairs; do
  for scale in $(scales_of "$pair"); do
    for t in $threads_list; do
      awk -v p="$pair" -v s="$scale" -v t="$t" -v pw="$pw" \
          -v w="$(lookup full "$pair" "$scale" "$t" 5)" -v c="$(lookup full "$pair" "$scale" "$t" 6)" \
          -v y="$(lookup full "$pair" "$scale" "$t" 7)" -v m="$(lookup full "$pair" "$scale" "$t" 8)" \
          -v sp="$(lookup full "$pair" "$scale" "$t" 10)" \
          -v fw="$(lookup floor "$pair" "$scale" "$t" 5)" -v fc="$(lookup floor "$pair" "$scale" "$t" 6)" \
          -v zw="$(lookup zstd "$pair" "$scale" "$t" 5)" -v b="${bytes[$pair|$scale]}" -v f="${files[$pair|$scale]}" \
          -v pr="$(paired_ratio "$pair" "$scale" "$t")" -v pq="$(paired_ratio "$pair" "$scale" "$t" 5)" '
        BEGIN { printf "%-" pw "s %5s %3s | %7.2f %6.2f %5.2f %7.1f %3.0f%% | %7.2f %6.2f | %7.2f | %7.2f %6.2f %9s %7.2f %9.2f | %7.0f %7.0f\n",
                       p, s, t, w, c, y, m / 1024, sp * 100, fw, fc, zw, w / fw, pr, pq, w / zw, c / fc, b / 1e6 / w, f / w }'
    done
  done
done

echo
generated=${pairs% $own_pairs}
if [ -z "$own_pairs" ]; then
  echo "Profiles at scale $largest on $cores threads:"
elif [ -n "${generated// /}" ]; then
  echo "Profiles on $cores threads (generated pairs at scale $largest):"
else
  echo "Profiles on $cores threads:"
fi
lw=$((pw + 18 > 26 ? pw + 18 : 26))  # the case column fits the longest pair's labels
printf "%-${lw}s %7s %7s %7s %8s %8s %7s %9s\n" "case" "wall s" "cpu s" "sys s" "peak MB" "MB/s" "x full" "out MB"
profile_row() {  # label case pair
  local label=$1 name=$2 pair=$3
  local s
  s=$(largest_of "$pair")
  awk -v l="$label" -v lw="$lw" -v w="$(lookup "$name" "$pair" "$s" "$cores" 5)" \
      -v c="$(lookup "$name" "$pair" "$s" "$cores" 6)" -v y="$(lookup "$name" "$pair" "$s" "$cores" 7)" \
      -v m="$(lookup "$name" "$pair" "$s" "$cores" 8)" -v o="$(lookup "$name" "$pair" "$s" "$cores" 9)" \
      -v fw="$(lookup full "$pair" "$s" "$cores" 5)" -v b="${bytes[$pair|$s]}" 'BEGIN {
    out = o > 0 ? sprintf("%9.0f", o / 1e6) : sprintf("%9s", "-")
    printf "%-" lw "s %7.2f %7.2f %7.2f %8.1f %8.0f %7.2f %s\n", l, w, c, y, m / 1024, b / 1e6 / w, w / fw, out }'
}
for pair in $pairs; do
  if [ "$pair" = bench ]; then profile_row "bench: cat (read only)" cat bench; fi
  profile_row "$pair: zstd -3 -T$cores" zstd "$pair"
  profile_row "$pair: dat2zep full" full "$pair"
  profile_row "$pair: dat2zep pruned" pruned "$pair"
  if [ "$pair" = bench ]; then profile_row "bench: dat2zep boot" boot bench; fi
done
exit 0
