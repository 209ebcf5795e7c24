#!/usr/bin/env bash
# Installs what is needed, builds the Release programs and converts the sample book.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVEXON_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
rm -rf out
mkdir -p out
./build/bin/VexonCmd || true
