#!/usr/bin/env bash
# Installs what is needed, builds the Release programs and converts the sample book.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVEXON_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
rm -rf out
mkdir -p out
# A plain text book to plain text: the output starts with the metadata header and the producer line.
./build/bin/VexonCmd c samples/sample.txt out/sample.txt "$PWD/out/work/"
./build/bin/VexonCmd g samples/sample.txt "$PWD/out/work-g/" out/sample.json ""
# The same book as AZW3 (KF8).
./build/bin/VexonCmd c samples/sample.txt out/sample.azw3 "$PWD/out/work-azw3/"
rm -rf out/work out/work-g out/work-azw3
echo "Wrote out/sample.txt, out/sample.json and out/sample.azw3"
