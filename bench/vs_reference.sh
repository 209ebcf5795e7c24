#!/usr/bin/env bash
# MOBI-family books to EPUB, side by side with an outside tool that copies the book's markup into an
# EPUB without parsing it (mobitool -e, Debian's libmobi-tools; scripts/install-deps.sh installs it):
# a reference for speed only. Runs alternate between the two (so that a change in the machine's load
# falls on both alike); per book the medians of wall time and peak memory, and our time over theirs.
#
#   bench/vs_reference.sh [BOOK ...]     books default to the AZW3 and KF7 fixtures' largest
#
# Environment: RUNS=7 runs of each; VEXON=PATH the converter (default: a Release build in build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-7}
books=("$@")
[ ${#books[@]} -gt 0 ] || books=(tests/fixtures/azw3/kf8-large-bigtoc.azw3 tests/fixtures/mobi/kf7-palmdoc.mobi)
command -v mobitool >/dev/null || { echo "bench: mobitool missing (scripts/install-deps.sh)" >&2; exit 1; }
if [ -z "${VEXON:-}" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXON_SANITIZE=OFF -DVEXON_TESTS=OFF -DVEXON_GUI=OFF >/dev/null
  cmake --build build-bench -j"${JOBS:-$(nproc)}" --target VexonCmd vexon-parse >/dev/null
  VEXON=build-bench/bin/VexonCmd
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
median() { sort -n | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

printf '%-40s %8s %9s %9s %9s %9s %7s\n' book "MB in" "ours s" "ours MB" "ref s" "ref MB" "ratio"
for book in "${books[@]}"; do
  : >"$scratch/ours"
  : >"$scratch/ref"
  for _ in $(seq 1 "$runs"); do
    rm -rf "$scratch/job" "$scratch/out.epub" "$scratch/ref-out"
    python3 bench/jobmem.py -o "$scratch/one" -- "$VEXON" c "$book" "$scratch/out.epub" "$scratch/job/" >/dev/null 2>&1
    cat "$scratch/one" >>"$scratch/ours"
    mkdir -p "$scratch/ref-out"
    python3 bench/jobmem.py -o "$scratch/one" -- mobitool -e -o "$scratch/ref-out" "$book" >/dev/null 2>&1
    cat "$scratch/one" >>"$scratch/ref"
  done
  ls "$scratch/ref-out"/*.epub >/dev/null 2>&1 || echo "bench: mobitool made no EPUB of $book" >&2
  awk -v n="$(basename "$book")" -v b="$(stat -c %s "$book")" \
    -v ow="$(cut -d' ' -f1 "$scratch/ours" | median)" -v om="$(cut -d' ' -f2 "$scratch/ours" | median)" \
    -v rw="$(cut -d' ' -f1 "$scratch/ref" | median)" -v rm="$(cut -d' ' -f2 "$scratch/ref" | median)" 'BEGIN{
    printf "%-40s %8.2f %9.3f %9.1f %9.3f %9.1f %7.2f\n", n, b / 1048576, ow, om / 1024, rw, rm / 1024, ow / rw }'
done
echo "runs: $runs   processors: $(nproc)   load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
