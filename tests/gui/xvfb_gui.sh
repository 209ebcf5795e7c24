#!/usr/bin/env bash
# Window tests of VexonGUI under a virtual X server.
#   xvfb_gui.sh <VexonGUI> <artefact folder> <fixtures folder>
# Uses the real libVexon.so and VexonCmd when they are built beside VexonGUI, otherwise a fake engine
# library and a fake converter. Screenshots are kept in the artefact folder.
set -euo pipefail
gui=$1
art=$2
fixtures=$3
bindir=$(cd "$(dirname "$gui")" && pwd)
if [ -z "${VEXON_IN_XVFB:-}" ]; then
  export VEXON_IN_XVFB=1
  exec timeout -k 10 240 xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi

rm -rf "$art"
mkdir -p "$art"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; p=$(sed -n "s/^pid=//p" "$work/state.txt" 2>/dev/null); if [ -n "$p" ]; then kill $p 2>/dev/null || true; fi; rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
unset DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME XDG_CACHE_HOME
fail() { echo "FAIL: $*" >&2; exit 1; }

# wait_for SECONDS COMMAND...: polls until the command succeeds.
wait_for() {
  local limit=$(( $1 * 10 )); shift
  for ((i = 0; i < limit; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}
state_has() { grep -qxF -- "$1" "$state"; }
shot() { import -window root "$art/$1.png" || true; }

# A fake xdg-open records what it was asked to open.
mkdir -p "$work/path"
cat > "$work/path/xdg-open" <<'SH'
#!/bin/sh
printf '%s\n' "$@" >> "$XDG_OPEN_LOG"
SH
chmod +x "$work/path/xdg-open"
export PATH="$work/path:$PATH" XDG_OPEN_LOG="$work/opened.txt"

# Fixture books the real engine lists (its metadata call answers anything but "Not Support!").
real=0
real_books=""
if [ -f "$bindir/libVexon.so" ] && [ -x "$bindir/VexonCmd" ] && [ -x "$bindir/vexon_getmeta_probe" ] &&
   [ -d "$fixtures" ]; then
  mkdir -p "$work/probe"
  for b in $(find "$fixtures" -maxdepth 2 -type f \( -name '*.epub' -o -name '*.txt' -o -name '*.mobi' \
               -o -name '*.azw3' -o -name '*.html' \) ! -name '*.calibre*' ! -name '*.meta.txt' ! -path '*/hostile/*' | sort); do
    r=$("$bindir/vexon_getmeta_probe" "$bindir/libVexon.so" "$b" "$work/probe" 2>/dev/null |
        sed -n 's/^result //p' || true)
    if [ -n "$r" ] && [ "$r" != 16777216 ]; then real_books+="$b"$'\n'; fi
    [ "$(printf '%s' "$real_books" | grep -c .)" -lt 6 ] || break
  done
fi
mkdir -p "$work/app"
cp "$gui" "$work/app/VexonGUI"
if [ -n "$real_books" ]; then
  real=1
  cp "$bindir/libVexon.so" "$work/app/"
  cp "$bindir/VexonCmd" "$work/app/VexonCmd.real"
else
  cp "$bindir/libvexon_fake_engine.so" "$work/app/libVexon.so"
  cat > "$work/app/VexonCmd.real" <<'SH'
#!/bin/sh
# Fake converter: writes the output and its work folder, fails for names holding "fail".
mkdir -p "$4"
case "$2" in *fail*) exit 1;; esac
echo converted > "$3"
exit 0
SH
  chmod +x "$work/app/VexonCmd.real"
fi
# The converter the window starts records where and how it ran and how it ended.
cat > "$work/app/VexonCmd" <<'SH'
#!/bin/sh
here=$(dirname "$0")
rc=0
"$here/VexonCmd.real" "$@" || rc=$?
printf '%s|%s|%s\n' "$(pwd)" "$*" "$rc" >> "$FAKE_CMD_LOG"
exit $rc
SH
chmod +x "$work/app/VexonCmd"
export FAKE_CMD_LOG="$work/cmd.txt"
echo "engine: $([ $real = 1 ] && echo real || echo fake)"

start_gui() {  # start_gui HOME [drop list]
  export HOME=$1
  state="$work/state.txt"
  rm -f "$state"
  VEXONGUI_TEST_STATE=$state VEXONGUI_TEST_DROP=${2:-} "$work/app/VexonGUI" 2>>"$work/gui.err" &
  gui_pid=$!
  wait_for 30 test -s "$state" || fail "main window did not come up"
}
stop_gui() {
  kill -TERM "$gui_pid"
  local rc=0
  wait "$gui_pid" || rc=$?
  [ "$rc" = 0 ] || fail "VexonGUI ended with $rc"
  grep -qx 'asserts=0' "$state" || fail "wx assertions: $(cat "$work/gui.err")"
}

# 1. Without the engine library: the failure box, nothing created.
home1="$work/home1"
mkdir -p "$home1"
mkdir -p "$work/nolib"
cp "$gui" "$work/nolib/VexonGUI"
HOME=$home1 "$work/nolib/VexonGUI" 2>>"$work/gui.err" &
pid=$!
wait_for 30 xdotool search --name '^Quorin eBook Converter$' || fail "no failure box"
sleep 0.5
shot no-library
box=$(xdotool search --name '^Quorin eBook Converter$' | head -1)
xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box" || true
xdotool key --window "$box" Return || true
wait_for 10 sh -c "! kill -0 $pid" || { xdotool key Return; wait_for 10 sh -c "! kill -0 $pid" || fail "failure box did not end the program"; }
rc=0; wait $pid || rc=$?
[ "$rc" != 0 ] || fail "program without its library ended with 0"
[ -z "$(ls -A "$home1")" ] || fail "folders created without the library: $(find "$home1")"

# 2. The main window with dropped books.
home2="$work/home2"
mkdir -p "$home2" "$work/books"
if [ $real = 1 ]; then
  books=$(printf '%s' "$real_books")
else
  for n in alpha.epub beta_drm.mobi bad.azw3 notes.doc Upper.EPUB zfail.txt; do
    echo x > "$work/books/$n"
  done
  books=$(LC_ALL=C ls -d "$work"/books/*)
fi
start_gui "$home2" "$books"
expected_rows=$(printf '%s\n' "$books" | grep -vc '\.doc$' || true)
wait_for 30 sh -c "[ \$(grep -c '^row=' '$state') -ge 1 ]" || fail "no rows listed"
sleep 1
shot main-window
state_has "title=Quorin eBook Converter v1.0.1.4" || fail "window title"
state_has "columns=||Title|Status" || fail "list columns"
state_has "add=Add" && state_has "addBitmap=1" && state_has "settingsBitmap=1" || fail "buttons"
state_has "convert=Convert to MOBI" || fail "Convert caption for the default type"
cat "$state"
if [ $real = 0 ]; then
  state_has "row=1|Fake Upper.EPUB|" || fail "row 1 keeps its spelling"
  state_has "row=2|Fake alpha.epub|" || fail "row 2"
  state_has "row=3|bad.azw3|Damaged" || fail "row 3"
  state_has "row=4|Fake beta_drm.mobi|Adept DRM" || fail "row 4"
  state_has "row=5|Fake zfail.txt|" || fail "row 5"
fi
# Clear This Item from the context menu of row 2: the rows behind it are numbered again.
wait_for 10 grep -q '^firstRow=' "$state" || fail "no row position"
read -r rx ry rh < <(sed -n 's/^firstRow=//p' "$state")
n_before=$(grep -c '^row=' "$state")
xdotool mousemove "$rx" $((ry + rh)) click 3
sleep 0.8
shot context-menu
xdotool mousemove $((rx + 60)) $((ry + rh + 62)) click 1
wait_for 10 sh -c "[ \$(grep -c '^row=' '$state') = $((n_before - 1)) ]" || fail "Clear This Item"
for ((r = 1; r < n_before; r++)); do state_has_prefix() { grep -q "^row=$r|" "$state"; }; state_has_prefix || fail "row $r not numbered"; done
if [ $real = 0 ]; then
  state_has "row=2|bad.azw3|Damaged" && state_has "row=3|Fake beta_drm.mobi|Adept DRM" || fail "rows after clearing"
fi
# View Source File shows the book's folder (no file manager on the bus here: xdg-open of the folder);
# View Converted File opens the output folder.
rm -f "$XDG_OPEN_LOG"
xdotool mousemove "$rx" "$ry" click 1 sleep 0.3 click 3
sleep 0.8
xdotool mousemove $((rx + 60)) $((ry + 16)) click 1
wait_for 10 test -s "$XDG_OPEN_LOG" || fail "View Source File opened nothing"
[ "$(cat "$XDG_OPEN_LOG")" = "$(dirname "$(printf '%s\n' "$books" | grep -v '\.doc$' | head -1)")" ] ||
  fail "View Source File opened $(cat "$XDG_OPEN_LOG")"
rm -f "$XDG_OPEN_LOG"
xdotool mousemove "$rx" "$ry" click 3
sleep 0.8
xdotool mousemove $((rx + 60)) $((ry + 41)) click 1
wait_for 10 test -s "$XDG_OPEN_LOG" || fail "View Converted File opened nothing"
[ "$(cat "$XDG_OPEN_LOG")" = "$home2/Documents/Quorin_OUT" ] || fail "View Converted File"
stop_gui
[ ! -e "$home2/.config/VexonGUI/settings.json" ] || fail "settings written without a change"
[ -d "$home2/.config/VexonGUI" ] && [ -d "$home2/Documents/Quorin_OUT" ] || fail "folders at start"

# The file dialog of Add opens; ending the program while it is open still ends it cleanly.
start_gui "$home2" ""
read -r bx by < <(sed -n 's/^addButton=//p' "$state")
xdotool mousemove "$bx" "$by" click 1
sleep 1.5
shot add-dialog
stop_gui

# 3. Picking TXT in the Convert menu changes the caption and is saved on closing.
start_gui "$home2" ""
read -r ax ay < <(sed -n 's/^arrow=//p' "$state")
xdotool mousemove "$ax" "$ay" click 1
sleep 0.7
shot convert-menu
xdotool key Down Down Down Return
wait_for 10 state_has "convert=Convert to TXT" || fail "menu pick did not change the caption"
[ -z "$(cat "$FAKE_CMD_LOG" 2>/dev/null)" ] || fail "a menu pick started a conversion"
stop_gui
printf '{\r\n\t"Language":"English",\r\n\t"ConvertedOutPath":"%s",\r\n\t"OutType":2\r\n}\r\n' \
  "$home2/Documents/Quorin_OUT" > "$work/expected.json"
cmp "$home2/.config/VexonGUI/settings.json" "$work/expected.json" || fail "settings.json bytes"

# 4. A conversion run (TXT, as picked above): one converter per book not marked as DRM, each row
#    showing the converter's outcome, work folders gone, the output folder opened.
rm -f "$FAKE_CMD_LOG" "$XDG_OPEN_LOG"
start_gui "$home2" "$books"
wait_for 30 sh -c "[ \$(grep -c '^row=' '$state') -ge 1 ]" || fail "no rows listed"
sleep 1
state_has "convert=Convert to TXT" || fail "Convert caption of the stored output type"
rows_before=$(grep -c '^row=' "$state")
read -r fx fy < <(sed -n 's/^face=//p' "$state")
xdotool mousemove "$fx" "$fy" click 1
wait_for 5 test -s "$FAKE_CMD_LOG" || true
wait_for 120 test -s "$XDG_OPEN_LOG" || fail "the run did not end"
wait_for 10 state_has "convertEnabled=1" || fail "Convert stays disabled"
sleep 0.5
shot after-run
cat "$state"; cat "$FAKE_CMD_LOG"
[ "$(cat "$XDG_OPEN_LOG")" = "$home2/Documents/Quorin_OUT" ] || fail "output folder not opened"
ok_runs=$(grep -c '|0$' "$FAKE_CMD_LOG" || true)
bad_runs=$(grep -vc '|0$' "$FAKE_CMD_LOG" || true)
drm_rows=$(grep -c '^row=.*DRM$' "$state" || true)
[ "$(grep -c '|Successed$' "$state" || true)" = "$ok_runs" ] || fail "Successed rows do not match exit statuses"
[ "$(grep -c '|Failed$' "$state" || true)" = "$bad_runs" ] || fail "Failed rows do not match exit statuses"
[ $((ok_runs + bad_runs + drm_rows)) = "$rows_before" ] || fail "not every listed book was converted once"
while IFS='|' read -r cwd args rc; do
  [ "$cwd" = "$work/app" ] || fail "converter ran in $cwd"
  case "$args" in "c "*) ;; *) fail "arguments: $args";; esac
done < "$FAKE_CMD_LOG"
if [ $real = 0 ]; then
  state_has "row=5|Fake zfail.txt|Failed" && state_has "row=2|Fake alpha.epub|Successed" || fail "row statuses"
  state_has "row=4|Fake beta_drm.mobi|Adept DRM" || fail "DRM row"
  [ -f "$home2/Documents/Quorin_OUT/alpha.epub.txt" ] || fail "output path"
fi
left=$(find "$home2/.cache/Quorin_convert" -mindepth 1 -maxdepth 1 ! -name zantor_log 2>/dev/null || true)
[ -z "$left" ] || fail "work folders left behind: $left"
stop_gui

# 5. The settings sheet: Cancel after Default Path changes nothing; picking the other language and
#    OK saves it, closes the window and starts one new instance in that language.
start_gui "$home2" ""
old_pid=$gui_pid
read -r gx gy < <(sed -n 's/^settings=//p' "$state")
xdotool mousemove "$gx" "$gy" click 1
wait_for 10 test -s "$state.sheet" || fail "settings sheet did not open"
sleep 0.5
shot settings-sheet
read -r dx dy < <(sed -n 's/^default=//p' "$state.sheet")
read -r cx cy < <(sed -n 's/^cancel=//p' "$state.sheet")
xdotool mousemove "$dx" "$dy" click 1 sleep 0.3 mousemove "$cx" "$cy" click 1
sleep 0.5
cmp "$home2/.config/VexonGUI/settings.json" "$work/expected.json" || fail "Cancel changed the settings"
rm -f "$state.sheet"
xdotool mousemove "$gx" "$gy" click 1
wait_for 10 test -s "$state.sheet" || fail "settings sheet did not open again"
sleep 0.5
read -r lx ly < <(sed -n 's/^language=//p' "$state.sheet")
read -r ox oy < <(sed -n 's/^ok=//p' "$state.sheet")
xdotool mousemove "$lx" "$ly" click 1
sleep 0.8
xdotool mousemove "$lx" $((ly + 30)) click 1   # the second name in the list
sleep 0.5
xdotool mousemove "$ox" "$oy" click 1
rc=0; wait "$old_pid" || rc=$?
[ "$rc" = 0 ] || fail "the old instance ended with $rc"
wait_for 30 grep -qx 'convert=转化成TXT' "$state" || fail "no new instance in Chinese"
shot restarted-chinese
new_pid=$(sed -n 's/^pid=//p' "$state")
[ -n "$new_pid" ] && [ "$new_pid" != "$old_pid" ] || fail "no new instance"
grep -q '"Language":"简体中文(Simplified Chinese)",' "$home2/.config/VexonGUI/settings.json" ||
  fail "new language not saved"
kill -TERM "$new_pid"
wait_for 20 sh -c "! kill -0 $new_pid" || fail "new instance did not end"

echo "window tests passed"
