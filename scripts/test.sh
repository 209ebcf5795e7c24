#!/usr/bin/env bash
# Runs the whole test suite: the sanitizer build with every test, the hostile books through the Release
# build, then short fuzz runs side by side (scripts/fuzz.sh: one target per processor at a time).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS=$(nproc)
# The tests call Debian's python3 (installed by install-deps.sh) hundreds of times; a version manager's
# shim ahead of it in PATH costs seconds of start-up per call.
export PATH="/usr/bin:$PATH"
# calibre's tools run without a display in the read-back tests.
export QT_QPA_PLATFORM=offscreen
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVEXON_SANITIZE=ON -DVEXON_TESTS=ON >/dev/null
cmake --build build-test -j"$JOBS"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
log=build-test/ctest.log
(cd build-test && ctest --output-on-failure -j"$JOBS" --timeout 900) 2>&1 | tee "$log"
# A skipped test is a test that did not run: the suite must run whole.
if grep -qE 'tests did not run|\*\*\*Skipped|\[  SKIPPED \]' "$log"; then
  echo "test: some tests were skipped (see above)" >&2
  exit 1
fi

# Hostile books through the optimised build as users run it.
bash scripts/hostile_release.sh

bash scripts/fuzz.sh smoke
