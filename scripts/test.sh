#!/usr/bin/env bash
# Runs the whole test suite: the sanitizer build with every test, then short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS=$(nproc)
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVEXON_SANITIZE=ON -DVEXON_TESTS=ON >/dev/null
cmake --build build-test -j"$JOBS"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-test && ctest --output-on-failure -j"$JOBS" --timeout 900)

bash scripts/fuzz.sh smoke
