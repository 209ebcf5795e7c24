#!/usr/bin/env bash
# AZW3 to EPUB: wall time and peak memory of VexonCmd (Release build), median of RUNS conversions.
#   bench/azw3_to_epub.sh [BOOK] [RUNS]     BOOK defaults to the largest AZW3 fixture, RUNS to 5.
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash bench/epub_runs.sh "${1:-tests/fixtures/azw3/kf8-large-bigtoc.azw3}" "${2:-5}"
