#!/usr/bin/env bash
# Window tests of VexonGUI under a virtual X server, with the engine built beside it (libVexon.so and
# VexonCmd) and sample books from the fixtures folder.
#   xvfb_gui.sh <VexonGUI> <artefact folder> <fixtures folder> <gui_close_window>
# (It runs itself again with --small-screen first for the part on a 1024x600 screen.)
# Screenshots of the list after each conversion run and during one, of both pages of the settings
# sheet and of the window on a 1024x600 screen are kept in the artefact folder.
#
# Every wait is for something the program shows (its state file, a window) and ends as soon as it
# is there; the limits are only there to end a hang, and are wide so that a loaded machine passes.
set -euo pipefail
small=""
if [ "${1:-}" = --small-screen ]; then small=1; shift; fi
gui=$1
art=$2
fixtures=$3
closer=$4
bindir=$(cd "$(dirname "$gui")" && pwd)
fail() {
  echo "FAIL: $*" >&2
  if [ -n "${work:-}" ]; then
    for f in "${state:-}" "${state:-}.sheet" "$work/gui.err"; do
      [ -n "$f" ] && [ -f "$f" ] && { echo "--- $f" >&2; tail -40 "$f" >&2; }
    done
  fi
  exit 1
}

for tool in xvfb-run xdotool import python3 pgrep openbox; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
for f in "$bindir/libVexon.so" "$bindir/VexonCmd" "$closer"; do
  [ -e "$f" ] || fail "$f is missing: build the engine library, VexonCmd and gui_close_window"
done
[ -d "$fixtures" ] || fail "fixtures folder $fixtures is missing"
fixtures=$(cd "$fixtures" && pwd)
closer=$(cd "$(dirname "$closer")" && pwd)/$(basename "$closer")

if [ -z "${VEXON_IN_XVFB:-}" ]; then
  export VEXON_IN_XVFB=1
  exec timeout -k 10 1400 xvfb-run -a -s "-screen 0 1280x900x24" bash "$0" "$@"
fi

# Output types the engine writes, in the order the window converts to them.
FORMATS="epub mobi txt"

[ -n "$small" ] || rm -rf "$art"
mkdir -p "$art"
work=$(mktemp -d)
cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  local p
  for p in $(sed -n "s/^pid=//p" "$work/state.txt" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
unset DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME XDG_CACHE_HOME
title="Quorin eBook Converter v1.0.1.4"

# wait_for SECONDS COMMAND...: polls until the command succeeds; the limit is taken five times over.
wait_for() {
  local limit=$(( $1 * 50 )); shift
  local i
  for ((i = 0; i < limit; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}
# wait_alive PID SECONDS COMMAND...: as wait_for, but gives up at once when the program has ended.
wait_alive() {
  local pid=$1 limit=$(( $2 * 50 )); shift 2
  local i
  for ((i = 0; i < limit; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then "$@" >/dev/null 2>&1; return; fi
    sleep 0.1
  done
  return 1
}
# How long the program took to show itself, kept in the artefact folder (timings.txt).
timing() { echo "$*"; echo "$*" >> "$art/timings.txt"; }
state_has() { grep -qxF -- "$1" "$state"; }
sheet_has() { grep -qxF -- "$1" "$state.sheet"; }
state_value() { sed -n "s/^$1=//p" "$state" | head -1; }
sheet_value() { sed -n "s/^$1=//p" "$state.sheet" | head -1; }
row_count() { grep -c '^row=' "$state" || true; }
shot() { sleep 0.5; import -window root "$art/$1.png" || fail "screenshot $1"; }
# click X Y: moves first, so the control sees the pointer arrive before the button goes down.
click() { xdotool mousemove "$1" "$2"; sleep 0.3; xdotool click "${3:-1}"; }
# The main window: the largest shown window with the title (the settings sheet has the same title).
main_window() {
  local w g best="" area=0
  for w in $(xdotool search --onlyvisible --pid "$1" --name "^$title\$" 2>/dev/null); do
    g=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/^ *Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
    set -- "$1" $g
    [ -n "${3:-}" ] && [ $(( $2 * $3 )) -gt "$area" ] && { area=$(( $2 * $3 )); best=$w; }
  done
  [ -n "$best" ] && echo "$best"
}
# A large window without a name, smaller than the screen: the file dialog.
file_dialog_open() {
  local w width
  for w in $(xdotool search --onlyvisible --pid "$gui_pid" --name '' 2>/dev/null); do
    [ -z "$(xdotool getwindowname "$w" 2>/dev/null)" ] || continue
    width=$(xdotool getwindowgeometry "$w" | sed -n 's/^ *Geometry: \([0-9]*\)x.*/\1/p')
    [ "${width:-0}" -gt 400 ] && [ "${width:-0}" -lt 1280 ] && return 0
  done
  return 1
}
no_file_dialog() { ! file_dialog_open; }
# Lines of the converter log naming a book as the input.
runs_of() { grep -cF "$(printf '\t%s\t' "$1")" "$CMD_LOG" || true; }

# A fake xdg-open records what it was asked to open.
mkdir -p "$work/path"
cat > "$work/path/xdg-open" <<'SH'
#!/bin/sh
printf '%s\n' "$@" >> "$XDG_OPEN_LOG"
SH
chmod +x "$work/path/xdg-open"
export PATH="$work/path:$PATH" XDG_OPEN_LOG="$work/opened.txt"

# The program folder: the window, the engine library, the converter and their parser helper. The
# converter's name leads to a small script that notes where and with what it was started and then
# becomes the real one.
mkdir -p "$work/app"
cp "$gui" "$bindir/libVexon.so" "$bindir/vexon-parse" "$work/app/"
cp "$bindir/VexonCmd" "$work/app/VexonCmd.real"
# The book named in the file $HOLD_BOOK waits before it converts until $HOLD_BOOK.go exists (ten
# minutes at most), so that the window can be looked at while that book converts.
cat > "$work/app/VexonCmd" <<'SH'
#!/bin/sh
{ printf '%s' "$(pwd)"; printf '\t%s' "$@"; printf '\n'; } >> "$CMD_LOG"
if [ -f "$HOLD_BOOK" ] && [ "$2" = "$(cat "$HOLD_BOOK")" ]; then
  i=0
  while [ ! -e "$HOLD_BOOK.go" ] && [ $i -lt 6000 ]; do sleep 0.1; i=$((i + 1)); done
fi
exec "$(dirname "$0")/VexonCmd.real" "$@"
SH
chmod +x "$work/app/VexonCmd"
export CMD_LOG="$work/cmd.txt" HOLD_BOOK="$work/hold"

start_gui() {  # start_gui HOME [drop list] [current folder]
  export HOME=$1
  state="$work/state.txt"
  rm -f "$state" "$state.sheet"
  (cd "${3:-$work}" && VEXONGUI_TEST_STATE=$state VEXONGUI_TEST_DROP=${2:-} exec "$work/app/VexonGUI") \
    2>>"$work/gui.err" &
  gui_pid=$!
  local t0=$SECONDS
  wait_alive "$gui_pid" 120 grep -q "^pid=$gui_pid\$" "$state" || fail "main window did not come up"
  wait_for 30 main_window "$gui_pid" || fail "main window not shown"
  timing "window up after $((SECONDS - t0)) s"
}
# Closes the main window as the window manager's close button does, and waits for the program.
close_gui() {
  local w
  w=$(main_window "$gui_pid")
  [ -n "$w" ] || fail "no main window to close"
  "$closer" "$w"
  local rc=0
  wait "$gui_pid" || rc=$?
  [ "$rc" = 0 ] || fail "VexonGUI ended with $rc"
  grep -qx 'asserts=0' "$state" || fail "wx assertions: $(cat "$work/gui.err")"
}
# pick_type N CAPTION: the N-th item of the Convert menu.
pick_type() {
  local ax ay k
  read -r ax ay < <(state_value arrow)
  click "$ax" "$ay"
  wait_for 20 state_has "menu=open" || fail "Convert menu did not open"
  sleep 0.3
  for ((k = 0; k < $1; k++)); do xdotool key Down; sleep 0.1; done
  xdotool key Return
  wait_for 20 state_has "convert=$2" || fail "menu pick did not set the caption $2"
  wait_for 10 state_has "menu=closed" || fail "Convert menu stayed open"
}
# The title an output reads back with: "" when VexonCmd g finds none, "FAILED" when g fails.
read_back_title() {
  local out=$1 dir="$work/readback"
  rm -rf "$dir"
  mkdir -p "$dir"
  "$bindir/VexonCmd" g "$out" "$dir/work/" "$dir/meta.json" "" >/dev/null 2>&1 || { echo FAILED; return; }
  [ -f "$dir/meta.json" ] || return 0
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("title", ""))' "$dir/meta.json"
}

# 8. On a 1024x600 screen under a window manager, the window opens inside the screen with every
#    control on it (the frame's title bar too), the Convert menu is reached and works, and the window
#    can be made larger, the list and its title column growing with it.
rect_value() { sed -n "s/^rect=$1 //p" "$state" | head -1; }
inside_screen() {  # inside_screen X Y W H
  [ "$1" -ge 0 ] && [ "$2" -ge 0 ] && [ $(($1 + $3)) -le 1024 ] && [ $(($2 + $4)) -le 600 ]
}
# The window manager has put its frame round the window, and the window wrote its state after: the
# inside of the window (as the X server has it) starts below the frame's title bar.
framed() { local x y; read -r x y < <(state_value origin); [ "${y:-0}" -gt 0 ]; }
small_screen() {
  openbox --sm-disable >/dev/null 2>&1 &
  local wm=$!
  sleep 1
  kill -0 "$wm" || fail "the window manager did not start"
  mkdir -p "$work/small-home"
  start_gui "$work/small-home"
  wait_for 30 framed || fail "the window manager did not frame the window"
  sleep 1
  shot small-screen-1024x600
  local w x y cw ch name
  w=$(main_window "$gui_pid")
  read -r x y < <(state_value origin)
  read -r cw ch < <(state_value client)
  inside_screen "$x" "$y" "$cw" "$ch" || fail "the window ($x $y $cw $ch) is not inside the 1024x600 screen"
  inside_screen $(state_value window) || fail "the frame ($(state_value window)) is not inside the 1024x600 screen"
  for name in add settings face arrow list; do
    inside_screen $(rect_value "$name") || fail "$name ($(rect_value "$name")) is not inside the 1024x600 screen"
  done
  pick_type 1 "Convert to EPUB"
  local lw0 tc0 lw tc
  read -r _ _ lw0 _ < <(rect_value list)
  tc0=$(state_value titleColumn)
  xdotool windowsize "$w" 1000 560
  grow() { read -r _ _ lw _ < <(rect_value list); tc=$(state_value titleColumn); [ "$lw" -gt "$lw0" ] && [ "$tc" -gt "$tc0" ]; }
  wait_for 30 grow || fail "the list did not grow with the window: $(grep -E '^(rect=list|client|titleColumn)' "$state")"
  shot small-screen-larger
  close_gui
  kill "$wm" 2>/dev/null || true
}
if [ -n "$small" ]; then
  small_screen
  echo "small screen passed"
  exit 0
fi

# 1. Without the engine library, and without a home folder: the failure box names the library it
#    looked for (and where) or the missing folder; nothing is created.
failure_box() {  # failure_box PROGRAM HOME EXPECTED-TEXT SHOT
  local pid box rc
  rm -f "$work/failed.txt"
  HOME=$2 VEXONGUI_TEST_STATE="$work/failed.txt" "$1" 2>>"$work/gui.err" &
  pid=$!
  wait_for 60 xdotool search --onlyvisible --name '^Quorin eBook Converter$' || fail "no failure box"
  sleep 0.5
  shot "$4"
  grep -qxF "startupError=$3" "$work/failed.txt" || fail "failure box text: $(cat "$work/failed.txt")"
  box=$(xdotool search --onlyvisible --name '^Quorin eBook Converter$' | head -1)
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key --window "$box" Return || true
  wait_for 10 sh -c "! kill -0 $pid" || { xdotool key Return; wait_for 10 sh -c "! kill -0 $pid" || fail "failure box did not end the program"; }
  rc=0; wait $pid || rc=$?
  [ "$rc" != 0 ] || fail "program that cannot start ended with 0"
}
home1="$work/home1"
mkdir -p "$home1" "$work/nolib"
cp "$gui" "$work/nolib/VexonGUI"
failure_box "$work/nolib/VexonGUI" "$home1" \
  "Load libVexon.so failed!\\n\\nLooked for $work/nolib/libVexon.so: cannot open shared object file: No such file or directory" \
  no-library
[ -z "$(ls -A "$home1")" ] || fail "folders created without the library: $(find "$home1")"
failure_box "$work/app/VexonGUI" "$work/no-home" "Cannot find the home folder $work/no-home!" no-home
[ ! -e "$work/no-home" ] || fail "the missing home folder was created"

# 2. First start in a new home: folders made, and closing without a change writes no settings.
home="$work/home"
mkdir -p "$home"
start_gui "$home"
state_has "title=$title" || fail "window title"
state_has "columns=||Title|Status" || fail "list columns"
state_has "add=Add" && state_has "addBitmap=1" && state_has "settingsBitmap=1" || fail "buttons"
state_has "convert=Convert to MOBI" || fail "Convert caption for the default type"
# On a 1280x900 screen the window opens as it always did: the list at its full size.
state_has "rect=list $(sed -n 's/^rect=list \([0-9-]* [0-9-]*\) .*/\1/p' "$state") 850 480" &&
  state_has "titleColumn=685" || fail "layout on a 1280x900 screen: $(grep -E '^(rect|client|title)' "$state")"
close_gui
[ ! -e "$home/.config/VexonGUI/settings.json" ] || fail "settings written without a change"
[ -d "$home/.config/VexonGUI" ] && [ -d "$home/Documents/Quorin_OUT" ] || fail "folders at start"
out="$home/Documents/Quorin_OUT"

# 3. Books dropped on the list and picked in the file dialog: each row shows the engine's title and
#    the DRM status, in the order they came; a .doc file in the drop is left out.
#    file|title|status
books="azw3/kf8-small.azw3|The Wrenmouth Almanac|
mobi/drm-type1.mobi|The Wrenmouth Almanac|Kindle DRM
mobi/kf7-cp1252.mobi|Café Notes from Wrenmouth|
txt/gbk.txt|海边的灯塔|
epub/epub3-svg-pictures.epub|Charts of Wrenmouth|
epub/drm-adept.epub|The Wrenmouth Almanac|Adept DRM
mobi/kf7-no-exth.mobi|The Lighthouse on Gull Point|
fb2/book-windows-1251.fb2|Маяк на мысе Чаек|"
dropped=6
mkdir -p "$work/pick"
echo "not a book" > "$work/pick/notes.doc"
drop=""
n=0
while IFS='|' read -r file _ _; do
  [ -f "$fixtures/$file" ] || fail "fixture $file is missing"
  n=$((n + 1))
  if [ $n -le $dropped ]; then
    drop+="$fixtures/$file"$'\n'
    [ $n = 2 ] && drop+="$work/pick/notes.doc"$'\n'
  else
    cp "$fixtures/$file" "$work/pick/"
  fi
done <<< "$books"
path_of_row() {  # the book a row holds
  local file
  file=$(printf '%s\n' "$books" | sed -n "$1p" | cut -d'|' -f1)
  if [ "$1" -le $dropped ]; then echo "$fixtures/$file"; else echo "$work/pick/$(basename "$file")"; fi
}
nbooks=$(printf '%s\n' "$books" | grep -c .)

start_gui "$home" "$drop" "$work/pick"
wait_for 120 sh -c "[ \$(grep -c '^row=' '$state') -ge $dropped ]" || fail "dropped books not listed: $(cat "$state")"
sleep 1
[ "$(row_count)" = $dropped ] || fail "rows after the drop: $(grep '^row=' "$state")"
shot main-window
# The file dialog runs in the program's current folder: select all it shows (the .mobi; the .doc and
# the FictionBook are outside its pattern), then name the FictionBook book in the location field.
read -r bx by < <(state_value addButton)
click "$bx" "$by"
wait_for 30 file_dialog_open || fail "file dialog did not open"
sleep 1
shot add-dialog
xdotool key ctrl+a
sleep 0.5
xdotool key Return
wait_for 60 sh -c "[ \$(grep -c '^row=' '$state') -ge $((dropped + 1)) ]" || fail "book picked in the file dialog not listed"
wait_for 20 no_file_dialog || fail "file dialog stayed open"
click "$bx" "$by"
wait_for 30 file_dialog_open || fail "file dialog did not open again"
sleep 1
xdotool key ctrl+l
sleep 0.5
xdotool type --delay 60 "$(basename "$(path_of_row $nbooks)")"
sleep 0.5
xdotool key Return
wait_for 60 sh -c "[ \$(grep -c '^row=' '$state') -ge $nbooks ]" || fail "book named in the file dialog not listed"
sleep 1
cat "$state"
[ "$(row_count)" = "$nbooks" ] || fail "rows: $(grep '^row=' "$state")"
n=0
while IFS='|' read -r file btitle bstatus; do
  n=$((n + 1))
  state_has "row=$n|$btitle|$bstatus" || fail "row $n ($file): want '$btitle|$bstatus'"
done <<< "$books"

# 4. Conversion runs: every book not marked as DRM is converted once per run by a converter started
#    in the program folder; each row then shows "Successed"; each output reads back with the book's
#    title; the work folders are gone and the output folder is opened.
#    The second run (MOBI, after EPUB) is held while its second book converts: then only the first
#    book shows "Successed", every other book it converts shows an empty status, and a book added
#    meanwhile is listed with an empty status, is left out of this run and converted by the next.
type_index() { case $1 in epub) echo 1;; mobi) echo 2;; txt) echo 3;; esac; }
# The books a run converts, in the order it converts them (the byte order of their paths).
run_order() {
  local n=0 file bstatus
  while IFS='|' read -r file _ bstatus; do
    n=$((n + 1))
    [ -n "$bstatus" ] || path_of_row $n
  done <<< "$books" | LC_ALL=C sort
}
# Every row's status while the held book converts: DRM labels kept, "Successed" on the book done.
statuses_while_held() {
  local n=0 file btitle bstatus want
  while IFS='|' read -r file btitle bstatus; do
    n=$((n + 1))
    want=$bstatus
    [ -z "$bstatus" ] && [ "$(path_of_row $n)" = "$done_book" ] && want=Successed
    state_has "row=$n|$btitle|$want" || return 1
  done <<< "$books"
}
held_started() { [ "$(runs_of "$held")" = 1 ]; }
late_file=epub/epub2-clean.epub
late="$work/pick/zz-late.epub"  # sorts after the held book, wherever the folders are
late_title=$(read_back_title "$fixtures/$late_file")
[ -n "$late_title" ] && [ "$late_title" != FAILED ] || fail "no title in $late_file"
for fmt in $FORMATS; do
  caption="Convert to $(echo "$fmt" | tr a-z A-Z)"
  pick_type "$(type_index "$fmt")" "$caption"
  rm -f "$CMD_LOG" "$XDG_OPEN_LOG" "$HOLD_BOOK" "$HOLD_BOOK.go"
  held=""
  if [ "$fmt" = mobi ]; then
    done_book=$(run_order | sed -n 1p)
    held=$(run_order | sed -n 2p)
    printf '%s' "$held" > "$HOLD_BOOK"
  fi
  read -r fx fy < <(state_value face)
  click "$fx" "$fy"
  if [ -n "$held" ]; then
    wait_for 120 held_started || fail "$fmt: the second book did not start"
    wait_for 60 statuses_while_held || fail "$fmt: statuses while $held converts: $(grep '^row=' "$state")"
    shot "during-$fmt-run"
    cp "$fixtures/$late_file" "$late"
    click "$bx" "$by"
    wait_for 30 file_dialog_open || fail "file dialog did not open during the run"
    sleep 1
    xdotool key ctrl+l
    sleep 0.5
    xdotool type --delay 60 "$(basename "$late")"
    sleep 0.5
    xdotool key Return
    wait_for 60 state_has "row=$((nbooks + 1))|$late_title|" || fail "book added during the run: $(grep '^row=' "$state")"
    wait_for 20 no_file_dialog || fail "file dialog stayed open"
    statuses_while_held || fail "$fmt: statuses changed while $held was held: $(grep '^row=' "$state")"
    shot "added-during-$fmt-run"
    touch "$HOLD_BOOK.go"
  fi
  wait_for 300 test -s "$XDG_OPEN_LOG" || fail "the $fmt run did not end"
  wait_for 20 state_has "convertEnabled=1" || fail "Convert stays disabled after the $fmt run"
  sleep 0.5
  shot "list-after-$fmt"
  [ "$(cat "$XDG_OPEN_LOG")" = "$out" ] || fail "output folder not opened after the $fmt run"
  cat "$CMD_LOG"
  n=0
  converted=0
  while IFS='|' read -r file btitle bstatus; do
    n=$((n + 1))
    book=$(path_of_row $n)
    output="$out/$(basename "$book").$fmt"
    if [ -n "$bstatus" ]; then
      state_has "row=$n|$btitle|$bstatus" || fail "$fmt: DRM row $n changed"
      [ "$(runs_of "$book")" = 0 ] || fail "$fmt: DRM book $file converted"
      [ ! -e "$output" ] || fail "$fmt: output of DRM book $file"
      continue
    fi
    converted=$((converted + 1))
    state_has "row=$n|$btitle|Successed" || fail "$fmt: row $n ($file) is not Successed: $(grep "^row=$n|" "$state")"
    [ "$(runs_of "$book")" = 1 ] || fail "$fmt: $file not converted exactly once"
    [ -s "$output" ] || fail "$fmt: no output $output"
    got=$(read_back_title "$output")
    [ "$got" != FAILED ] || fail "$fmt: VexonCmd g cannot read $output"
    if [ "$fmt" = txt ]; then
      # The plain text reader takes a title only from bracketed text; the writer's header names it.
      [ "$(head -1 "$output" | tr -d '\r')" = "Title : $btitle" ] || fail "txt: title line of $output"
      [ -z "$got" ] || [ "$got" = "$btitle" ] || fail "txt: $output reads back as '$got'"
    else
      [ "$got" = "$btitle" ] || fail "$fmt: $output reads back as '$got', not '$btitle'"
    fi
  done <<< "$books"
  [ "$(grep -c . "$CMD_LOG")" = "$converted" ] || fail "$fmt: converters started: $(cat "$CMD_LOG")"
  while IFS=$'\t' read -r cwd letter _; do
    [ "$cwd" = "$work/app" ] && [ "$letter" = c ] || fail "$fmt: converter ran in $cwd with $letter"
  done < "$CMD_LOG"
  left=$(find "$home/.cache/Quorin_convert" -mindepth 1 -maxdepth 1 ! -name zantor_log 2>/dev/null || true)
  [ -z "$left" ] || fail "$fmt: work folders left behind: $left"
  if [ -n "$held" ]; then
    state_has "row=$((nbooks + 1))|$late_title|" || fail "$fmt: the book added during the run shows a status"
    [ "$(runs_of "$late")" = 0 ] || fail "$fmt: the book added during the run was converted by it"
    books+=$'\n'"$(basename "$late")|$late_title|"
    nbooks=$((nbooks + 1))
  fi
done
rm -f "$HOLD_BOOK" "$HOLD_BOOK.go"

# 5. The list's context menu: View Source File shows the book's folder (no file manager on the bus
#    here: xdg-open of the folder), View Converted File opens the output folder, Clear This Item
#    removes the row and numbers the rows behind it again.
read -r rx ry rh < <(state_value firstRow)
context_pick() {  # context_pick ROW-Y ITEM-OFFSET
  click "$rx" "$1"
  sleep 0.3
  click "$rx" "$1" 3
  wait_for 20 state_has "menu=open" || fail "context menu did not open"
  sleep 0.5
  click $((rx + 60)) $(($1 + $2))
  wait_for 10 state_has "menu=closed" || fail "context menu stayed open"
}
rm -f "$XDG_OPEN_LOG"
context_pick "$ry" 16
wait_for 20 test -s "$XDG_OPEN_LOG" || fail "View Source File opened nothing"
[ "$(cat "$XDG_OPEN_LOG")" = "$(dirname "$(path_of_row 1)")" ] || fail "View Source File opened $(cat "$XDG_OPEN_LOG")"
rm -f "$XDG_OPEN_LOG"
context_pick "$ry" 41
wait_for 20 test -s "$XDG_OPEN_LOG" || fail "View Converted File opened nothing"
[ "$(cat "$XDG_OPEN_LOG")" = "$out" ] || fail "View Converted File opened $(cat "$XDG_OPEN_LOG")"
context_pick $((ry + rh)) 62
wait_for 20 sh -c "[ \$(grep -c '^row=' '$state') = $((nbooks - 1)) ]" || fail "Clear This Item"
shot context-cleared
second_title=$(printf '%s\n' "$books" | sed -n 3p | cut -d'|' -f2)
grep -q "^row=2|$second_title|" "$state" || fail "row 3 did not become row 2"
for ((r = 1; r < nbooks; r++)); do grep -q "^row=$r|" "$state" || fail "row $r not numbered"; done
close_gui
last=$(echo $FORMATS | awk '{print $NF}')
last_type=$(( $(type_index "$last") - 1 ))
printf '{\r\n\t"Language":"English",\r\n\t"ConvertedOutPath":"%s",\r\n\t"OutType":%d\r\n}\r\n' "$out" "$last_type" \
  > "$work/expected.json"
cmp "$home/.config/VexonGUI/settings.json" "$work/expected.json" || fail "settings.json bytes"

# The file dialog open while the desktop ends the program (SIGTERM): it still ends cleanly.
start_gui "$home"
read -r bx by < <(state_value addButton)
click "$bx" "$by"
wait_for 30 file_dialog_open || fail "file dialog did not open"
kill -TERM "$gui_pid"
rc=0; wait "$gui_pid" || rc=$?
[ "$rc" = 0 ] || fail "VexonGUI ended with $rc while its file dialog was open"

# 6. The settings sheet, from an output folder of the user's own: the pages in their order and
#    language; Default Path then Cancel changes nothing; OK without a change neither writes nor
#    restarts; the other language and OK save it, end the window and start one new instance of the
#    same program without arguments, which shows the sheet in the new language.
own="$home/My Books"
mkdir -p "$own"
printf '{"Language":"English","ConvertedOutPath":"%s","OutType":2}' "$own" > "$home/.config/VexonGUI/settings.json"
cp "$home/.config/VexonGUI/settings.json" "$work/own.json"
open_sheet() {
  rm -f "$state.sheet"
  local gx gy
  read -r gx gy < <(state_value settings)
  click "$gx" "$gy"
  wait_for 30 grep -qx 'shown=1' "$state.sheet" || fail "settings sheet did not open"
  wait_for 10 grep -q '^tab1=' "$state.sheet" || fail "no tab positions"
  wait_for 30 sheet_window || fail "settings sheet not shown"
  sleep 0.5
}
# The sheet is shown: two windows with the title.
sheet_window() { [ "$(xdotool search --onlyvisible --pid "$gui_pid" --name "^$title\$" | wc -l)" -ge 2 ]; }
# The language list's pop-up: a shown window of the program named after it, taller than a line.
popup_open() {
  local w h
  for w in $(xdotool search --onlyvisible --pid "$gui_pid" --name '' 2>/dev/null); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = VexonGUI ] || continue
    h=$(xdotool getwindowgeometry "$w" | sed -n 's/^ *Geometry: [0-9]*x\([0-9]*\).*/\1/p')
    [ "${h:-0}" -gt 20 ] && return 0
  done
  return 1
}
popup_closed() { ! popup_open; }
end_sheet() {  # end_sheet ok|cancel
  local x y
  read -r x y < <(sheet_value "$1")
  click "$x" "$y"
  wait_for 30 grep -qx 'shown=0' "$state.sheet" || fail "settings sheet did not close ($1)"
}
show_page() {  # show_page N
  local x y
  read -r x y < <(sheet_value "tab$1")
  click "$x" "$y"
  wait_for 20 sheet_has "page=$1" || fail "page $1 not shown"
}
start_gui "$home"
state_has "convert=Convert to TXT" || fail "caption of the stored type"
open_sheet
cat "$state.sheet"
sheet_has "title=$title" || fail "sheet caption"
sheet_has "tabs=Settings|About" && sheet_has "page=0" || fail "pages or their order"
sheet_has "languages=English|简体中文(Simplified Chinese)" && sheet_has "selected=0" || fail "language list"
sheet_has "languageLabel=Language" && sheet_has "group=Converted Output Path" &&
  sheet_has "defaultLabel=&Default Path" && sheet_has "okLabel=&OK" && sheet_has "cancelLabel=&Cancel" ||
  fail "Settings page texts"
sheet_has "outPath=$own" || fail "the output folder field"
shot settings-page
show_page 1
sheet_has "aboutTitle=$title" && sheet_has "aboutVersion=Vexon GUI Version" &&
  sheet_has "aboutLabel=About Vexon:" || fail "About page texts"
shot about-page
show_page 0
read -r dx dy < <(sheet_value default)
click "$dx" "$dy"
wait_for 20 sheet_has "outPath=$out" || fail "Default Path did not fill in the default folder"
end_sheet cancel
sleep 1
cmp "$home/.config/VexonGUI/settings.json" "$work/own.json" || fail "Cancel changed the settings"
open_sheet
sheet_has "outPath=$own" || fail "Cancel changed the output folder"
end_sheet ok
sleep 2
kill -0 "$gui_pid" && state_has "finished=0" || fail "OK without a change ended the window"
cmp "$home/.config/VexonGUI/settings.json" "$work/own.json" || fail "OK without a change wrote the settings"
old_pid=$gui_pid
open_sheet
# The list of names opens on a click; keys go to it only once it is shown (the next one down is the
# other language); it closes on the pick.
read -r lx ly < <(sheet_value language)
click "$lx" "$ly"
wait_for 30 popup_open || fail "the language list did not open"
sleep 0.5
xdotool key Down
xdotool key Return
wait_for 30 sheet_has "selected=1" || fail "could not pick the other language"
wait_for 30 popup_closed || fail "the language list stayed open"
end_sheet ok
t0=$SECONDS
rc=0; wait "$old_pid" || rc=$?
[ "$rc" = 0 ] || fail "the old instance ended with $rc"
# The old instance started the new one before it ended: it runs now. On a loaded machine it may take
# a while to show its window; it is waited for as long as it runs.
new_pid=""
for p in $(pgrep -x VexonGUI || true); do
  [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$work/app/VexonGUI" ] && new_pid=$p
done
[ -n "$new_pid" ] && [ "$new_pid" != "$old_pid" ] || fail "no new instance runs after the language change"
wait_alive "$new_pid" 120 grep -q "^pid=$new_pid\$" "$state" || fail "the new instance did not come up"
state_has "convert=转化成TXT" || fail "the new instance is not in Chinese"
timing "new instance up $((SECONDS - t0)) s after OK"
[ "$(tr '\0' '\n' < "/proc/$new_pid/cmdline")" = "$work/app/VexonGUI" ] || fail "new instance started with arguments"
[ "$(readlink "/proc/$new_pid/exe")" = "$work/app/VexonGUI" ] || fail "new instance runs another program"
grep -q '"Language":"简体中文(Simplified Chinese)",' "$home/.config/VexonGUI/settings.json" ||
  fail "new language not saved"
grep -q "\"ConvertedOutPath\":\"$own\"," "$home/.config/VexonGUI/settings.json" || fail "output folder lost"
wait_for 30 main_window "$new_pid" || fail "new main window not shown"
gui_pid=$new_pid
shot restarted-chinese
open_sheet
sheet_has "tabs=设置|关于" && sheet_has "page=0" && sheet_has "selected=1" || fail "Chinese pages"
sheet_has "languageLabel=语言" && sheet_has "okLabel=确定" && sheet_has "cancelLabel=取消" || fail "Chinese texts"
shot settings-page-chinese
show_page 1
sheet_has "aboutTitle=$title" && sheet_has "aboutVersion=Vexon GUI Version" &&
  sheet_has "aboutLabel=Vexon详细信息:" || fail "Chinese About page"
shot about-page-chinese
end_sheet cancel
w=$(main_window "$new_pid")
"$closer" "$w"
wait_for 30 sh -c "! kill -0 $new_pid" || fail "new instance did not end"

# 7. Closing the window while a book converts ends that converter, starts no other, and leaves no
#    output and no work folder behind.
rm -f "$CMD_LOG"
big="$fixtures/azw3/kf8-large-bigtoc.azw3"
[ -f "$big" ] || fail "fixture $big is missing"
start_gui "$home" "$big"$'\n'"$fixtures/azw3/kf8-small.azw3"
wait_for 120 sh -c "[ \$(grep -c '^row=' '$state') -ge 2 ]" || fail "books for the closing test not listed"
read -r fx fy < <(state_value face)
click "$fx" "$fy"
wait_for 60 pgrep -P "$gui_pid" || fail "no converter started"
conv=$(pgrep -P "$gui_pid" | head -1)
is_engine() { [ "$(readlink "/proc/$conv/exe")" = "$work/app/VexonCmd.real" ]; }
wait_for 30 is_engine || fail "the converter did not start"
tr '\0' '\n' < "/proc/$conv/cmdline" > "$work/conv-args.txt" || true
[ "$(sed -n 3p "$work/conv-args.txt")" = "$big" ] || fail "the first converter is not the large book's"
output=$(sed -n 4p "$work/conv-args.txt")
workdir=$(sed -n 5p "$work/conv-args.txt")
close_gui
! kill -0 "$conv" 2>/dev/null || fail "the converter outlived the window"
[ "$(grep -c . "$CMD_LOG")" = 1 ] || fail "another converter started: $(cat "$CMD_LOG")"
[ ! -e "$output" ] || fail "partial output $output left behind"
[ ! -e "$workdir" ] || fail "work folder $workdir left behind"
[ ! -e "$own/kf8-small.azw3.txt" ] || fail "the next book was converted"

xvfb-run -a -s "-screen 0 1024x600x24" bash "$0" --small-screen "$gui" "$art" "$fixtures" "$closer" ||
  fail "the window on a 1024x600 screen"

ls "$art"
echo "window tests passed"
