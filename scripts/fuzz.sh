#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them.
#   scripts/fuzz.sh smoke            every target for a short run (CI), nproc (FUZZ_PARALLEL) at a time
#   scripts/fuzz.sh run NAME SECONDS one target for a long run
#   scripts/fuzz.sh long MINUTES [NAME...]
#                                    every target (or the named ones) for MINUTES at once, each with -fork,
#                                    going on after crashes; findings in build-fuzz/findings/ (FUZZ_JOBS:
#                                    worker processes per target, default 1; FUZZ_CPUS: taskset CPU list)
# tests/fuzz/NAME.seeds lists fixture patterns (one a line) copied into the corpus; "ARCHIVE!MEMBER"
# patterns take the matching members out of the matching ZIP archives.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-smoke}
SMOKE_SECONDS=${FUZZ_SMOKE_SECONDS:-30}
# The HTML library allocates and clears tens of KB of message buffers for every element a page leaves
# open. Behind the sanitizer's default 256 MB of quarantined memory each of them is fresh memory, and
# one page of a few thousand such elements takes seconds, past the smoke run's time-out on a loaded
# machine; 32 MB keeps such a page near a second and still holds back what one input frees.
FUZZ_ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32

if ! ls tests/fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  echo "fuzz: no targets"
  exit 0
fi

# FUZZ_BUILD_DIR names a build that already has the targets (the test command's sanitizer build is
# one); otherwise build-fuzz is configured here.
FUZZ_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
# Line tables are all the sanitizer reports need (file and line of every frame); full debugging
# information costs about a fifth of the build's processor time.
if [ -z "${FUZZ_BUILD_DIR:-}" ]; then
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DVEXON_FUZZ=ON -DVEXON_TESTS=ON -DVEXON_GUI=OFF \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" >/dev/null
fi
targets=$(ls tests/fuzz/fuzz_*.cpp | xargs -n1 basename | sed 's/\.cpp$//')
cmake --build "$FUZZ_DIR" -j"${FUZZ_BUILD_JOBS:-$(nproc)}" --target $targets

# Copies the fixtures named by tests/fuzz/NAME.seeds into corpus folder $2.
fill_corpus() {
  local name=$1 corpus=$2
  local fixtures=tests/fixtures
  [ -f "tests/fuzz/$name.seeds" ] || return 0
  while IFS= read -r pattern; do
    [ -n "$pattern" ] || continue
    if [[ $pattern == *'!'* ]]; then
      local archives=${pattern%%!*} member=${pattern#*!}
      for f in $fixtures/$archives; do
        [ -f "$f" ] || continue
        python3 - "$f" "$member" "$corpus" <<'PY' || true
import fnmatch, os, sys, zipfile
path, member, corpus = sys.argv[1:4]
try:
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            if info.file_size > (8 << 20) or not fnmatch.fnmatch(info.filename, member):
                continue
            name = os.path.basename(path) + "_" + info.filename.replace("/", "_")
            with open(os.path.join(corpus, name), "wb") as out:
                out.write(z.read(info))
except (zipfile.BadZipFile, OSError, RuntimeError, ValueError):
    pass
PY
      done
    else
      for f in $fixtures/$pattern; do [ -f "$f" ] && cp -f "$f" "$corpus/"; done
    fi
  done < "tests/fuzz/$name.seeds"
}

run_one() {
  local name=$1 seconds=$2
  local corpus=$FUZZ_DIR/corpus/$name
  mkdir -p "$corpus"
  local seeds=()
  [ -d "tests/fuzz/seeds/$name" ] && seeds+=("tests/fuzz/seeds/$name")
  fill_corpus "$name" "$corpus"
  # The run's output is printed whole once it ends, so that runs side by side do not mix their lines.
  local log=$FUZZ_DIR/corpus/$name.log status=0 root=$PWD
  (cd "$FUZZ_DIR" && ASAN_OPTIONS=$FUZZ_ASAN_OPTIONS ./bin/"$name" -max_total_time="$seconds" \
     -rss_limit_mb=4096 -timeout=20 -print_final_stats=1 "corpus/$name" "${seeds[@]/#/$root/}") >"$log" 2>&1 ||
    status=$?
  echo "fuzz: $name for ${seconds}s: exit $status"
  tail -n 12 "$log"
  return "$status"
}

# One target for a long run in the background: -fork workers, crashes, time-outs and running out of
# memory noted and passed over; the log and every finding go to build-fuzz/findings/.
run_long() {
  local name=$1 seconds=$2
  local corpus=build-fuzz/corpus/$name findings=build-fuzz/findings
  mkdir -p "$corpus" "$findings"
  local seeds=()
  [ -d "tests/fuzz/seeds/$name" ] && seeds+=("../tests/fuzz/seeds/$name")
  fill_corpus "$name" "$corpus"
  local pin=()
  [ -n "${FUZZ_CPUS:-}" ] && pin=(taskset -c "$FUZZ_CPUS")
  (cd build-fuzz && ASAN_OPTIONS=$FUZZ_ASAN_OPTIONS "${pin[@]}" ./bin/"$name" -fork="${FUZZ_JOBS:-1}" \
     -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" -rss_limit_mb=4096 \
     -timeout=60 -print_final_stats=1 -artifact_prefix="findings/$name-" "corpus/$name" "${seeds[@]}" \
     >"findings/$name.log" 2>&1) &
}

case "$mode" in
  smoke)
    # FUZZ_PARALLEL runs at a time (default: one per processor); any failing run fails the smoke.
    parallel=${FUZZ_PARALLEL:-$(nproc)}
    failed=0
    running=0
    declare -A names=()
    for t in $targets; do
      if [ "$running" -ge "$parallel" ]; then
        wait -n -p done_pid || { failed=1; echo "fuzz: ${names[$done_pid]} failed"; }
        running=$((running - 1))
      fi
      run_one "$t" "$SMOKE_SECONDS" &
      names[$!]=$t
      running=$((running + 1))
    done
    while [ "$running" -gt 0 ]; do
      wait -n -p done_pid || { failed=1; echo "fuzz: ${names[$done_pid]} failed"; }
      running=$((running - 1))
    done
    [ "$failed" = 0 ] || { echo "fuzz: a smoke run failed (see above)"; exit 1; } ;;
  run)
    run_one "$2" "${3:-600}" ;;
  long)
    minutes=${2:-30}
    [ $# -gt 2 ] && targets="${*:3}"
    for t in $targets; do run_long "$t" $((minutes * 60)); done
    wait
    for t in $targets; do
      echo "== $t: $(grep -E '^#[0-9]+' "build-fuzz/findings/$t.log" | tail -n 1)"
    done
    echo "findings: $(ls build-fuzz/findings | grep -v '\.log$' | wc -l) file(s) in build-fuzz/findings/" ;;
  *) echo "usage: $0 smoke | run NAME SECONDS | long MINUTES" >&2; exit 64 ;;
esac
