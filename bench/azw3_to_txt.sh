#!/usr/bin/env bash
# Times one AZW3 to plain text conversion: wall time and peak memory of VexonCmd.
#   bench/azw3_to_txt.sh [BOOK] [RUNS]
# BOOK defaults to the largest AZW3 fixture; RUNS (default 3) conversions are timed one after another.
# Builds an optimised VexonCmd in build-bench first (no sanitizers, so the figures mean something).
set -euo pipefail
cd "$(dirname "$0")/.."
book=${1:-tests/fixtures/azw3/kf8-large-bigtoc.azw3}
runs=${2:-3}
[ -f "$book" ] || { echo "bench: no book at $book" >&2; exit 1; }

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXON_SANITIZE=OFF -DVEXON_TESTS=OFF -DVEXON_GUI=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target VexonCmd >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "book: $book ($(stat -c %s "$book") bytes)"
for i in $(seq 1 "$runs"); do
  rm -rf "$scratch/work" "$scratch/out.txt"
  python3 bench/jobmem.py -t -o "$scratch/time" -- build-bench/bin/VexonCmd c "$book" "$scratch/out.txt" "$scratch/work/" \
    >"$scratch/log" 2>&1 || { cat "$scratch/log"; exit 1; }
  read -r secs kb <"$scratch/time"
  printf 'run %d: wall %6.2f s   peak memory (with helpers) %7.1f MB   text %d bytes   files %d\n' "$i" "$secs" \
    "$(awk "BEGIN{print $kb/1024}")" "$(stat -c %s "$scratch/out.txt")" "$(ls "$scratch/work" | wc -l)"
done
