#!/usr/bin/env bash
# Times one EPUB to PDF conversion (pdftohtml is not involved: cov runs wkhtmltopdf once per page and
# joins the pages with pdfunite): wall time and the peak memory of the job (helpers included).
#   bench/epub_to_pdf.sh [BOOK] [RUNS]
# BOOK defaults to the largest EPUB fixture; RUNS (default 3) conversions are timed one after another
# and their median is printed last. Builds an optimised VexonCmd and cov in build-bench first.
set -euo pipefail
cd "$(dirname "$0")/.."
book=${1:-$(ls -S tests/fixtures/epub/epub2-*.epub | head -1)}
runs=${2:-3}
[ -f "$book" ] || { echo "bench: no book at $book" >&2; exit 1; }
for tool in wkhtmltopdf pdfunite pdftotext; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed (scripts/install-deps.sh)" >&2; exit 1; }
done

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXON_SANITIZE=OFF -DVEXON_TESTS=OFF -DVEXON_GUI=OFF >/dev/null
cmake --build build-bench -j4 --target VexonCmd cov >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "book: $book ($(stat -c %s "$book") bytes)"
times=()
for i in $(seq 1 "$runs"); do
  rm -rf "$scratch/work" "$scratch/out.pdf"
  python3 bench/jobmem.py -t -o "$scratch/time" -- build-bench/bin/VexonCmd c "$book" "$scratch/out.pdf" "$scratch/work/" \
    >"$scratch/log" 2>&1 || { cat "$scratch/log"; exit 1; }
  read -r secs kb <"$scratch/time"
  times+=("$secs")
  printf 'run %d: wall %6.2f s   peak memory (with helpers) %7.1f MB   pdf %d bytes   pages %s\n' "$i" "$secs" \
    "$(awk "BEGIN{print $kb/1024}")" "$(stat -c %s "$scratch/out.pdf")" \
    "$(pdfinfo "$scratch/out.pdf" 2>/dev/null | awk '/^Pages:/{print $2}')"
done
printf 'median wall: %s s\n' "$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}')"
