#!/usr/bin/env bash
# Window tests of VexonGUI under a virtual X server, with the engine built beside it (libVexon.so and
# VexonCmd) and sample books from the fixtures folder.
#   xvfb_gui.sh <VexonGUI> <artefact folder> <fixtures folder> <gui_close_window>
# Screenshots of the list after each conversion run and of both pages of the settings sheet are kept
# in the artefact folder.
set -euo pipefail
gui=$1
art=$2
fixtures=$3
closer=$4
bindir=$(cd "$(dirname "$gui")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in xvfb-run xdotool import python3 pgrep; do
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
  exec timeout -k 10 1400 xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi

# Output types the engine writes, in the order the window converts to them.
FORMATS="epub mobi txt"

rm -rf "$art"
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

# wait_for SECONDS COMMAND...: polls until the command succeeds.
wait_for() {
  local limit=$(( $1 * 10 )); shift
  local i
  for ((i = 0; i < limit; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}
state_has() { grep -qxF -- "$1" "$state"; }
sheet_has() { grep -qxF -- "$1" "$state.sheet"; }
state_value() { sed -n "s/^$1=//p" "$state" | head -1; }
sheet_value() { sed -n "s/^$1=//p" "$state.sheet" | head -1; }
row_count() { grep -c '^row=' "$state" || true; }
shot() { sleep 0.5; import -window root "$art/$1.png" || fail "screenshot $1"; }
# click X Y: moves first, so the control sees the pointer arrive before the button goes down.
click() { xdotool mousemove "$1" "$2"; sleep 0.3; xdotool click "${3:-1}"; }
main_window() { xdotool search --onlyvisible --pid "$1" --name "^$title\$" 2>/dev/null | head -1; }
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

# The program folder: the window, the engine library and the converter. The converter's name leads
# to a small script that notes where and with what it was started and then becomes the real one.
mkdir -p "$work/app"
cp "$gui" "$bindir/libVexon.so" "$work/app/"
cp "$bindir/VexonCmd" "$work/app/VexonCmd.real"
cat > "$work/app/VexonCmd" <<'SH'
#!/bin/sh
{ printf '%s' "$(pwd)"; printf '\t%s' "$@"; printf '\n'; } >> "$CMD_LOG"
exec "$(dirname "$0")/VexonCmd.real" "$@"
SH
chmod +x "$work/app/VexonCmd"
export CMD_LOG="$work/cmd.txt"

start_gui() {  # start_gui HOME [drop list] [current folder]
  export HOME=$1
  state="$work/state.txt"
  rm -f "$state" "$state.sheet"
  (cd "${3:-$work}" && VEXONGUI_TEST_STATE=$state VEXONGUI_TEST_DROP=${2:-} exec "$work/app/VexonGUI") \
    2>>"$work/gui.err" &
  gui_pid=$!
  wait_for 60 test -s "$state" || fail "main window did not come up"
  wait_for 30 main_window "$gui_pid" || fail "main window not shown"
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

# 1. Without the engine library: the failure box, nothing created.
home1="$work/home1"
mkdir -p "$home1" "$work/nolib"
cp "$gui" "$work/nolib/VexonGUI"
HOME=$home1 "$work/nolib/VexonGUI" 2>>"$work/gui.err" &
pid=$!
wait_for 60 xdotool search --onlyvisible --name '^Quorin eBook Converter$' || fail "no failure box"
sleep 0.5
shot no-library
box=$(xdotool search --onlyvisible --name '^Quorin eBook Converter$' | head -1)
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key --window "$box" Return || true
wait_for 10 sh -c "! kill -0 $pid" || { xdotool key Return; wait_for 10 sh -c "! kill -0 $pid" || fail "failure box did not end the program"; }
rc=0; wait $pid || rc=$?
[ "$rc" != 0 ] || fail "program without its library ended with 0"
[ -z "$(ls -A "$home1")" ] || fail "folders created without the library: $(find "$home1")"

# 2. First start in a new home: folders made, and closing without a change writes no settings.
home="$work/home"
mkdir -p "$home"
start_gui "$home"
state_has "title=$title" || fail "window title"
state_has "columns=||Title|Status" || fail "list columns"
state_has "add=Add" && state_has "addBitmap=1" && state_has "settingsBitmap=1" || fail "buttons"
state_has "convert=Convert to MOBI" || fail "Convert caption for the default type"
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
type_index() { case $1 in epub) echo 1;; mobi) echo 2;; txt) echo 3;; esac; }
for fmt in $FORMATS; do
  caption="Convert to $(echo "$fmt" | tr a-z A-Z)"
  pick_type "$(type_index "$fmt")" "$caption"
  rm -f "$CMD_LOG" "$XDG_OPEN_LOG"
  read -r fx fy < <(state_value face)
  click "$fx" "$fy"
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
done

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
  sleep 0.5
}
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
read -r lx ly < <(sheet_value language)
for attempt in 1 2 3; do
  click "$lx" "$ly"   # opens the list of names; the next one down is the other language
  sleep 1
  xdotool key Down
  sleep 0.3
  xdotool key Return
  wait_for 10 sheet_has "selected=1" && break
  xdotool key Escape
done
sheet_has "selected=1" || fail "could not pick the other language"
end_sheet ok
rc=0; wait "$old_pid" || rc=$?
[ "$rc" = 0 ] || fail "the old instance ended with $rc"
wait_for 60 grep -qx 'convert=转化成TXT' "$state" || fail "no new instance in Chinese"
new_pid=$(state_value pid)
[ -n "$new_pid" ] && [ "$new_pid" != "$old_pid" ] || fail "no new instance"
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

ls "$art"
echo "window tests passed"
