#!/usr/bin/env bash
# Builds the front end's core and its worker tests with ThreadSanitizer (a build of its own, without
# the AddressSanitizer flags of the test build) and runs them.
set -euo pipefail
src=$1
out=$2
mkdir -p "$out"
core=("$src"/gui/core/*.cpp "$src"/src/Core/TextUtil.cpp "$src"/src/Core/JsonText.cpp "$src"/src/platform/*.cpp)
flags=(-std=c++17 -g -O1 -fsanitize=thread -fno-omit-frame-pointer -Wall -Wextra
       -I"$src/gui/core" -I"$src/tests/gui" -I"$src/src" $(pkg-config --cflags jsoncpp))
objs=()
for f in "${core[@]}" "$src/tests/gui/GuiFakes.cpp" "$src/tests/gui/GuiWorkers_test.cpp"; do
  o="$out/$(basename "${f%.cpp}").o"
  if [ ! -e "$o" ] || [ "$f" -nt "$o" ] || [ -n "$(find "$src/gui/core" "$src/tests/gui" -name '*.h' -newer "$o" -print -quit)" ]; then
    g++ "${flags[@]}" -c "$f" -o "$o"
  fi
  objs+=("$o")
done
g++ -fsanitize=thread "${objs[@]}" -o "$out/gui_workers_tsan" -lgtest -lgtest_main \
  $(pkg-config --libs jsoncpp) -pthread -ldl
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$out/gui_workers_tsan"
