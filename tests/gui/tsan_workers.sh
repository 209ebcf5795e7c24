#!/usr/bin/env bash
# Builds the front end's core and its worker tests with ThreadSanitizer (a build of its own, without
# the AddressSanitizer flags of the test build) and runs them.
#   tsan_workers.sh SOURCE OUT [build]   with "build", only compiles (objects side by side)
set -euo pipefail
src=$1
out=$2
mode=${3:-run}
mkdir -p "$out"
core=("$src"/gui/core/*.cpp "$src"/src/Core/TextUtil.cpp "$src"/src/Core/JsonText.cpp "$src"/src/platform/*.cpp)
flags=(-std=c++17 -g -O1 -fsanitize=thread -fno-omit-frame-pointer -Wall -Wextra
       -I"$src/gui/core" -I"$src/tests/gui" -I"$src/src" $(pkg-config --cflags jsoncpp))
objs=()
pids=()
for f in "${core[@]}" "$src/tests/gui/GuiFakes.cpp" "$src/tests/gui/GuiWorkers_test.cpp"; do
  o="$out/$(basename "${f%.cpp}").o"
  if [ ! -e "$o" ] || [ "$f" -nt "$o" ] || [ -n "$(find "$src/gui/core" "$src/src" "$src/tests/gui" -name '*.h' -newer "$o" -print -quit)" ]; then
    # Into a temporary name first: an interrupted compile leaves no object that looks up to date.
    (g++ "${flags[@]}" -c "$f" -o "$o.part" && mv "$o.part" "$o") &
    pids+=($!)
  fi
  objs+=("$o")
done
for p in "${pids[@]}"; do wait "$p"; done
if [ ! -e "$out/gui_workers_tsan" ] || [ -n "$(find "${objs[@]}" -newer "$out/gui_workers_tsan" -print -quit)" ]; then
  g++ -fsanitize=thread "${objs[@]}" -o "$out/gui_workers_tsan" -lgtest -lgtest_main \
    $(pkg-config --libs jsoncpp libseccomp) -pthread -ldl
fi
[ "$mode" = build ] && exit 0
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$out/gui_workers_tsan"
