#!/bin/sh
# Runs VexonCmd of a Release build on every hostile archive under a 1 GB address-space limit (the
# sanitizer build cannot run under one) and prints each result line with the peak resident memory.
# Fails when a run ends without a "return" line (a crash or an abort).
#   scripts/check-archive-limits.sh [build-rel]
set -u
build=${1:-build-rel}
root=$(cd "$(dirname "$0")/.." && pwd)
cmd="$build/bin/VexonCmd"
[ -x "$cmd" ] || { echo "no $cmd (build Release first)"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for book in "$root"/tests/fixtures/hostile/zip-*.epub "$root"/tests/fixtures/hostile/epub-*.epub; do
  name=$(basename "$book")
  out=$( (ulimit -v 1048576; /usr/bin/time -f "peak %M KB" "$cmd" c "$book" "$scratch/$name.txt" "$scratch/$name/") 2>&1)
  line=$(printf '%s\n' "$out" | grep '^return ' | tail -1)
  peak=$(printf '%s\n' "$out" | grep '^peak ' | tail -1)
  printf '%-32s %-14s %s\n' "$name" "${line:-NO RESULT LINE}" "$peak"
  [ -n "$line" ] || status=1
done
exit $status
