#!/usr/bin/env bash
# Times EPUB to AZW3 and EPUB to joined MOBI: median wall time and peak memory of VexonCmd.
#   bench/epub_to_kf8.sh [BOOK] [RUNS]
# BOOK defaults to the large KF8 sample book (3,600 contents entries), turned into an EPUB first
# (not timed); an EPUB path is used as it is. RUNS (default 5) conversions per output format.
# Builds an optimised VexonCmd in build-bench first (no sanitizers, so the figures mean something).
set -euo pipefail
cd "$(dirname "$0")/.."
book=${1:-tests/fixtures/azw3/kf8-large-bigtoc.azw3}
runs=${2:-5}
[ -f "$book" ] || { echo "bench: no book at $book" >&2; exit 1; }

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXON_SANITIZE=OFF -DVEXON_TESTS=OFF -DVEXON_GUI=OFF >/dev/null
cmake --build build-bench -j4 --target VexonCmd >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
epub=$book
if [ "${book##*.}" != "epub" ]; then
  epub=$scratch/book.epub
  build-bench/bin/VexonCmd c "$book" "$epub" "$scratch/prep/" >"$scratch/log" 2>&1 || { cat "$scratch/log"; exit 1; }
fi
echo "book: $book -> EPUB of $(stat -c %s "$epub") bytes"
for ext in azw3 mobi; do
  : >"$scratch/times"
  for i in $(seq 1 "$runs"); do
    rm -rf "$scratch/work" "$scratch/out.$ext"
    python3 bench/jobmem.py -t -o "$scratch/time" -- build-bench/bin/VexonCmd c "$epub" "$scratch/out.$ext" \
      "$scratch/work/" >"$scratch/log" 2>&1 || { cat "$scratch/log"; exit 1; }
    cat "$scratch/time" >>"$scratch/times"
  done
  sort -n "$scratch/times" | awk -v ext="$ext" -v size="$(stat -c %s "$scratch/out.$ext")" '
    { secs[NR] = $1; if ($2 > peak) peak = $2 }
    END { printf "EPUB -> %-4s: median wall %6.2f s over %d runs   peak memory (with helpers) %7.1f MB   output %d bytes\n",
                 ext, secs[int((NR + 1) / 2)], NR, peak / 1024, size }'
done
