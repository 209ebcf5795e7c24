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
rm -rf out/work out/work-g
echo "Wrote out/sample.txt and out/sample.json"
