#!/usr/bin/env bash
# How conversions scale with the size of the book: books of 1, 4, 16 and 64 MB grown from the test
# books (bench/make_books.py), each road timed RUNS times with the Release build, and per road and size
# the medians of wall time, seconds per MB of input, and peak memory of the whole job (the converter
# and its parser helpers, bench/jobmem.py) with MB of memory per MB of input.
#
#   bench/scale.sh [SIZE_MB ...]          sizes default to 1 4 16 64
#
# Environment:
#   RUNS=3          runs per road and size (the median is reported)
#   ROADS=REGEX     only the roads whose name matches (for example ROADS='epub->azw3|txt->epub')
#   VEXON=PATH      the converter to time (default: a Release build made in build-bench)
#   BOOKS=DIR       where the grown books are kept between calls (default: a scratch folder)
#   TIMEOUT=SECS    a run that takes longer is stopped and reported as such (default: none)
#   JOBS=N          parallel build jobs
# Roads: epub->epub, epub->azw3, epub->mobi (joined KF7+KF8), epub->prc (KF7), azw3->txt, azw3->epub,
# prc->epub (KF7 input), txt->epub, fb2->epub. The AZW3 and KF7 books are made from the grown EPUB by the
# converter under test (not timed).
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 4 16 64)
runs=${RUNS:-3}
roads=${ROADS:-.}
limit=${TIMEOUT:-0}

if [ -z "${VEXON:-}" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXON_SANITIZE=OFF -DVEXON_TESTS=OFF -DVEXON_GUI=OFF >/dev/null
  cmake --build build-bench -j"${JOBS:-$(nproc)}" --target VexonCmd >/dev/null
  VEXON=build-bench/bin/VexonCmd
fi
[ -x "$VEXON" ] || { echo "bench: no converter at $VEXON" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
books=${BOOKS:-$scratch/books}
mkdir -p "$books"

median() { sort -n | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# The books of one size, made once (and kept in BOOKS).
make_books() {
  local mb=$1
  for kind in epub txt fb2; do
    [ -s "$books/book-$mb.$kind" ] || python3 bench/make_books.py "$kind" "$mb" "$books/book-$mb.$kind"
  done
  for kind in azw3 prc; do
    if [ ! -s "$books/book-$mb.$kind" ]; then
      rm -rf "$scratch/make"
      "$VEXON" c "$books/book-$mb.epub" "$books/book-$mb.$kind" "$scratch/make/" >"$scratch/make.log" 2>&1 ||
        { echo "bench: could not make the $kind book of $mb MB" >&2; cat "$scratch/make.log" >&2; exit 1; }
    fi
  done
}

echo "converter: $VEXON   runs: $runs   processors: $(nproc)   load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-11s %8s %9s %8s %10s %8s %10s  %s\n' road "MB in" "wall s" "s/MB" "job MB" "MB/MB" "main MB" "exit"
for mb in "${sizes[@]}"; do
  make_books "$mb"
  for road in epub:epub epub:azw3 epub:mobi epub:prc azw3:txt azw3:epub prc:epub txt:epub fb2:epub; do
    from=${road%%:*}
    to=${road##*:}
    name="$from->$to"
    [[ "$name" =~ $roads ]] || continue
    book="$books/book-$mb.$from"
    bytes=$(stat -c %s "$book")
    : >"$scratch/all"
    for _ in $(seq 1 "$runs"); do
      rm -rf "$scratch/job" "$scratch/out.$to"
      cmd=("$VEXON" c "$book" "$scratch/out.$to" "$scratch/job/")
      [ "$limit" -gt 0 ] && cmd=(timeout -s KILL "$limit" "${cmd[@]}")
      python3 bench/jobmem.py -o "$scratch/one" -- "${cmd[@]}" >/dev/null 2>&1
      cat "$scratch/one" >>"$scratch/all"
    done
    wall=$(cut -d' ' -f1 "$scratch/all" | median)
    job=$(cut -d' ' -f2 "$scratch/all" | median)
    main=$(cut -d' ' -f3 "$scratch/all" | median)
    codes=$(cut -d' ' -f4 "$scratch/all" | sort -u | tr '\n' ' ')
    awk -v n="$name" -v b="$bytes" -v w="$wall" -v j="$job" -v m="$main" -v c="$codes" 'BEGIN{
      mb = b / 1048576
      printf "%-11s %8.2f %9.2f %8.3f %10.1f %8.2f %10.1f  %s\n", n, mb, w, w / mb, j / 1024, j / 1024 / mb, m / 1024, c }'
  done
done
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
