#!/usr/bin/env bash
# EPUB to EPUB: wall time and peak memory of VexonCmd (Release build), median of RUNS conversions.
#   bench/epub_to_epub.sh [BOOK] [RUNS]
# Without BOOK the largest fixture (the big AZW3) is first converted to EPUB, and that EPUB is timed.
set -euo pipefail
cd "$(dirname "$0")/.."
book=${1:-}
if [ -z "$book" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXON_SANITIZE=OFF -DVEXON_TESTS=OFF -DVEXON_GUI=OFF >/dev/null
  cmake --build build-bench -j"${JOBS:-$(nproc)}" --target VexonCmd >/dev/null
  made=$(mktemp -d)
  trap 'rm -rf "$made"' EXIT
  build-bench/bin/VexonCmd c tests/fixtures/azw3/kf8-large-bigtoc.azw3 "$made/large.epub" "$made/work/" >/dev/null
  book="$made/large.epub"
fi
bash bench/epub_runs.sh "$book" "${2:-5}"
