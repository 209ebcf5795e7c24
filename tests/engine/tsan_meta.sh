#!/usr/bin/env bash
# Builds the engine library with ThreadSanitizer (a build of its own beside the test build: it cannot
# share the AddressSanitizer flags) and a program that calls its getMetaInfo from 8 threads at once,
# then runs that program. The library's parser helper is built beside it.
#   tsan_meta.sh SOURCE OUT [build]   with "build", only compiles (VEXON_TSAN_JOBS jobs, default 2)
# The compilers are the caller's (CC, CXX), else the defaults.
set -euo pipefail
src=$1
out=$2
mode=${3:-run}
flags="-fsanitize=thread -O1 -fno-omit-frame-pointer"
if [ ! -e "$out/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$out" -DCMAKE_BUILD_TYPE=Debug -DVEXON_TESTS=OFF -DVEXON_GUI=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
fi
# Only the library: its own make, not the one of the build that may have started this script.
env -u MAKEFLAGS -u MFLAGS cmake --build "$out" --target Vexon -j"${VEXON_TSAN_JOBS:-2}" >/dev/null
driver="$src/tests/engine/meta_threads_tsan.cpp"
if [ ! -e "$out/meta_threads_tsan" ] || [ "$driver" -nt "$out/meta_threads_tsan" ]; then
  "${CXX:-g++}" -std=c++17 -g $flags -Wall -Wextra "$driver" -o "$out/meta_threads_tsan.part" -rdynamic -ldl -pthread
  mv "$out/meta_threads_tsan.part" "$out/meta_threads_tsan"
fi
[ "$mode" = build ] && exit 0
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$src/tests/engine/tsan_meta.supp" \
  "$out/meta_threads_tsan" "$out/bin/libVexon.so" "$src/tests/fixtures" "$out/run"
