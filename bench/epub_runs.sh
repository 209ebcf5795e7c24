#!/usr/bin/env bash
# Shared by the EPUB output benches: times RUNS conversions of BOOK to EPUB with the Release build and
# prints every run and the medians of wall time and peak memory.
#   bench/epub_runs.sh BOOK RUNS      (JOBS limits the parallel build jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
book=$1
runs=$2
[ -f "$book" ] || { echo "bench: no book at $book" >&2; exit 1; }
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXON_SANITIZE=OFF -DVEXON_TESTS=OFF -DVEXON_GUI=OFF >/dev/null
cmake --build build-bench -j"${JOBS:-$(nproc)}" --target VexonCmd >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bytes=$(stat -c %s "$book")
echo "book: $book ($bytes bytes)"
: >"$scratch/all"
for i in $(seq 1 "$runs"); do
  rm -rf "$scratch/work" "$scratch/out.epub"
  python3 bench/jobmem.py -t -o "$scratch/time" -- build-bench/bin/VexonCmd c "$book" "$scratch/out.epub" "$scratch/work/" \
    >"$scratch/log" 2>&1 || { cat "$scratch/log"; exit 1; }
  read -r secs kb <"$scratch/time"
  echo "$secs $kb" >>"$scratch/all"
  printf 'run %d: wall %6.2f s   peak memory (with helpers) %7.1f MB   epub %d bytes\n' "$i" "$secs" "$(awk "BEGIN{print $kb/1024}")" \
    "$(stat -c %s "$scratch/out.epub")"
done
median() { sort -n | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
wall=$(cut -d' ' -f1 "$scratch/all" | median)
peak=$(cut -d' ' -f2 "$scratch/all" | median)
printf 'median of %d: wall %.2f s (%.3f s per MB of input)   peak memory (with helpers) %.1f MB\n' "$runs" "$wall" \
  "$(awk "BEGIN{print $wall/($bytes/1048576)}")" "$(awk "BEGIN{print $peak/1024}")"
