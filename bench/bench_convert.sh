#!/usr/bin/env bash
# Wall time and peak memory of whole conversions with the Release build.
#   bench/bench_convert.sh            builds build/ (Release) when needed, then runs every case
# Each case: "<case>: <seconds> s, <peak KB of the job, helpers included> KB peak".
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x build/bin/VexonCmd ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVEXON_TESTS=OFF -DVEXON_GUI=OFF >/dev/null
  cmake --build build -j"$(nproc)" --target VexonCmd >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A generated 1 MB text book: numbered lines of words from a small list, a blank line every ten.
python3 - "$work/book-1mb.txt" <<'PY'
import random, sys
random.seed(7)
words = "harbour tide lamp quay gull salt rope ferry fog bell net shore wave stone boat sail light keeper".split()
out, n = [], 0
size = 0
while size < 1_000_000:
    line = "%d. " % n + " ".join(random.choice(words) for _ in range(14)) + "."
    out.append(line); size += len(line) + 1; n += 1
    if n % 10 == 0:
        out.append(""); size += 1
open(sys.argv[1], "w", encoding="utf-8").write("<Generated Bench Book>\n" + "\n".join(out) + "\n")
PY

run_case() {
  local name=$1; shift
  rm -rf "$work/job"
  python3 bench/jobmem.py -t -o "$work/time" -- "$@" >/dev/null
  read -r secs kb < "$work/time"
  echo "$name: $secs s, $kb KB peak"
}

run_case "txt 1 MB -> txt" build/bin/VexonCmd c "$work/book-1mb.txt" "$work/out.txt" "$work/job/"
run_case "txt 1 MB metadata (g)" build/bin/VexonCmd g "$work/book-1mb.txt" "$work/job/" "$work/m.json" ""
