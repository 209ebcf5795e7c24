#!/usr/bin/env bash
# Converts every hostile sample book with an optimised (no sanitizer) VexonCmd: each conversion must end
# with one of the converter's exit statuses (0, 1, 2, 3) within its time limit, never by a signal.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVEXON_SANITIZE=OFF -DVEXON_TESTS=OFF -DVEXON_GUI=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target VexonCmd >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
n=0
for book in tests/fixtures/hostile/*; do
  for out in out.txt out.epub; do
    rm -rf "$scratch/work" "$scratch/$out"
    status=0
    timeout 300 build-release/bin/VexonCmd c "$book" "$scratch/$out" "$scratch/work/" >"$scratch/log" 2>&1 || status=$?
    n=$((n + 1))
    case $status in
      0 | 1 | 2 | 3) ;;
      *) echo "hostile: $book -> $out ended with status $status"; tail -n 5 "$scratch/log"; failed=1 ;;
    esac
  done
done
[ "$failed" = 0 ] || exit 1
echo "hostile: $n Release conversions ended with a result code"
