#!/usr/bin/env bash
# Installs what is needed, builds the Release programs and converts the sample book to EPUB.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVEXON_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
rm -rf out
mkdir -p out
# The main road: the sample book to EPUB, checked by epubcheck when it is installed.
./build/bin/VexonCmd c samples/sample.txt out/sample.epub "$PWD/out/work/"
# Any error or fatal finding stops the script.
if command -v java >/dev/null && [ -f /usr/share/java/epubcheck.jar ]; then
  java -jar /usr/share/java/epubcheck.jar out/sample.epub >out/epubcheck.txt 2>&1 || true
  if grep -qE '^(ERROR|FATAL)' out/epubcheck.txt; then
    cat out/epubcheck.txt
    exit 1
  fi
  echo "epubcheck: no errors"
fi
# The same book to plain text (metadata header and producer line first), and its metadata.
./build/bin/VexonCmd c samples/sample.txt out/sample.txt "$PWD/out/work-txt/"
./build/bin/VexonCmd g samples/sample.txt "$PWD/out/work-g/" out/sample.json ""
# The same book as AZW3 (KF8).
./build/bin/VexonCmd c samples/sample.txt out/sample.azw3 "$PWD/out/work-azw3/"
rm -rf out/work out/work-txt out/work-g out/work-azw3
echo "Wrote out/sample.epub, out/sample.txt, out/sample.json and out/sample.azw3"
