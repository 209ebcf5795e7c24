#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them.
#   scripts/fuzz.sh smoke            every target for a short run (CI)
#   scripts/fuzz.sh run NAME SECONDS one target for a long run
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-smoke}
SMOKE_SECONDS=${FUZZ_SMOKE_SECONDS:-30}

if ! ls tests/fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  echo "fuzz: no targets"
  exit 0
fi

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVEXON_FUZZ=ON -DVEXON_TESTS=ON -DVEXON_GUI=OFF >/dev/null
targets=$(ls tests/fuzz/fuzz_*.cpp | xargs -n1 basename | sed 's/\.cpp$//')
cmake --build build-fuzz -j"$(nproc)" --target $targets

run_one() {
  local name=$1 seconds=$2
  local corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  local seeds=()
  [ -d "tests/fuzz/seeds/$name" ] && seeds+=("tests/fuzz/seeds/$name")
  local fixtures=tests/fixtures
  if [ -f "tests/fuzz/$name.seeds" ]; then
    while IFS= read -r pattern; do
      [ -n "$pattern" ] || continue
      for f in $fixtures/$pattern; do [ -f "$f" ] && cp -f "$f" "$corpus/" ; done
    done < "tests/fuzz/$name.seeds"
  fi
  echo "fuzz: $name for ${seconds}s"
  (cd build-fuzz && ASAN_OPTIONS=detect_leaks=1 ./bin/"$name" -max_total_time="$seconds" \
     -rss_limit_mb=4096 -timeout=20 -print_final_stats=1 "corpus/$name" "${seeds[@]/#/../}" 2>&1 | tail -n 12)
}

case "$mode" in
  smoke)
    for t in $targets; do run_one "$t" "$SMOKE_SECONDS"; done ;;
  run)
    run_one "$2" "${3:-600}" ;;
  *) echo "usage: $0 smoke | run NAME SECONDS" >&2; exit 64 ;;
esac
