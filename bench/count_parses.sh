#!/usr/bin/env bash
# Counts HTML Tidy parses per conversion: every input book of the list is converted to every output
# type with a preload shim that notes each tidyParseString call (in the converter and in its parser
# helpers), and the number of parses is printed beside the number of pages the book has.
#
#   bench/count_parses.sh VEXONCMD [BOOK ...]
#
# Without books: the fixtures that have pages of text (AZW3, joined MOBI, KF7, EPUB, HTML, HTMLZ).
# Environment: OUTPUTS (default "txt epub azw3 mobi prc").
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { sed -n '2,9p' "$0" >&2; exit 64; }
vexon=$(realpath "$1")
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -shared -fPIC -O2 -o "$work/shim.so" bench/parse_count_shim.c -ldl
books=("$@")
if [ ${#books[@]} -eq 0 ]; then
  books=(tests/fixtures/azw3/kf8-large-bigtoc.azw3 tests/fixtures/azw3/kf8-small.azw3
         tests/fixtures/mobi/joined-kf7-kf8.mobi tests/fixtures/mobi/kf7-huffcdic.mobi tests/fixtures/mobi/kf7-cp1252.mobi
         tests/fixtures/epub/epub2-clean.epub tests/fixtures/html/wrenmouth/index.html tests/fixtures/html/realworld/manual.html tests/fixtures/html/neighbours/index.html tests/fixtures/htmlz/*.htmlz)
fi
outputs=${OUTPUTS:-txt epub azw3 mobi prc}
printf '%-48s %6s' book pages
for o in $outputs; do printf ' %6s' "$o"; done
printf '\n'
for book in "${books[@]}"; do
  [ -f "$book" ] || continue
  line=""
  pages=""
  for o in $outputs; do
    rm -rf "$work/job" "$work/out.$o" "$work/count"
    VEXON_PARSE_COUNT_FILE="$work/count" LD_PRELOAD="$work/shim.so" \
      "$vexon" c "$book" "$work/out.$o" "$work/job/" >/dev/null 2>&1 || true
    n=0
    [ -f "$work/count" ] && n=$(wc -l <"$work/count")
    line+=$(printf ' %6s' "$n")
    if [ -z "$pages" ] && [ "$o" = epub ] && [ -f "$work/out.epub" ]; then
      pages=$(python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); print(sum(1 for n in z.namelist() if n.lower().endswith((".html",".xhtml",".htm"))))' "$work/out.epub")
    fi
  done
  printf '%-48s %6s%s\n' "$(basename "$book")" "${pages:-?}" "$line"
done
