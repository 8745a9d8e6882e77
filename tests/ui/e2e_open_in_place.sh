#!/bin/bash
# Open in place end to end, with the real QVFExplorer.exe under Wine and Xvfb:
#   e2e_open_in_place.sh QVFExplorer.exe ui_probe.exe qvf_test_editor.exe qvf-tool workdir
# A test "editor" is registered for the extension .qvfedit in the run's own
# Wine prefix. The user double-clicks \Docs\letter.qvfedit on a medium made
# by `qvf`; the editor appends a line; the update dialog is answered Yes and
# the medium holds the edit, with audit events 9 then 8. Then "No" is
# remembered in the dialog: the next edit shows no dialog and leaves the
# medium as it was. Last, on a full medium the write-back fails: the medium
# keeps its version, and the close offers Retry or discarding the change,
# naming the file. Exit 77 (skipped) without the tools.
set -u
exe=$1 probe=$2 editor=$3 qvf=$4 work=$5
for t in "$exe" "$probe" "$editor" "$qvf"; do [ -e "$t" ] || { echo "missing $t"; exit 77; }; done
command -v xdotool >/dev/null && command -v Xvfb >/dev/null && command -v import >/dev/null || exit 77
command -v python3 >/dev/null || exit 77

mkdir -p "$work"
work=$(cd "$work" && pwd)
export WINEPREFIX="${QVF_UI_WINEPREFIX:-$work/wineprefix}" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
password='Demo-Pass1'
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if [ ! -f "$WINEPREFIX/.qvf-ready" ]; then
  wineboot -i >/dev/null 2>&1; wineserver -w; touch "$WINEPREFIX/.qvf-ready"
fi
# The temporary folders an earlier, interrupted run of this test left in its
# own prefix would meet this run as leftovers to ask about.
rm -rf "$WINEPREFIX"/drive_c/users/*/Temp/QVF* "$WINEPREFIX"/drive_c/users/*/AppData/Local/Temp/QVF*

exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
classes='HKCR'
unregister() {
  wine reg delete "$classes\\.qvfedit" /f >/dev/null 2>&1
  wine reg delete "$classes\\QvfTestEdit" /f >/dev/null 2>&1
}
cleanup() { unregister; wineserver -k >/dev/null 2>&1; kill "$xvfb" 2>/dev/null; rm -f "$WINEPREFIX/dosdevices/q:"; }
trap cleanup EXIT

probe() { wine "$probe" "$@" 2>/dev/null | tr -d '\r'; }
value() { sed -n "s/^$1=//p"; }
wait_for() {  # wait_for <probe mode> <key> <value> <seconds>
  for _ in $(seq $(($4 * 4))); do
    [ "$(probe "$1" | value "$2")" = "$3" ] && return 0
    sleep 0.25
  done
  return 1
}
type_password() {
  local id
  id=$(xdotool search --onlyvisible --class "QVFExplorer" 2>/dev/null | tail -1)
  [ -n "$id" ] && xdotool windowfocus "$id" 2>/dev/null
  xdotool type --delay 30 "$1"; xdotool key Return
}
click() { xdotool mousemove "$1" "$2" click 1; }
double_click_first_row() {
  local s x y
  s=$(probe list); x=$(echo "$s" | value x); y=$(echo "$s" | value y)
  [ -n "$x" ] || return 1
  xdotool mousemove "$x" "$y" click --repeat 2 --delay 60 1
}
open_explorer() {
  (cd "$work" && wine 'q:\QVFExplorer.exe' >/dev/null 2>&1 &)
  wait_for password dialog 1 60 || { fail "no password dialog"; return 1; }
  type_password "$password"
  wait_for frame frame 1 30 || { fail "no explorer window"; return 1; }
  sleep 2
}
close_explorer() {  # through the window's own close, so that the audit log is written
  probe close >/dev/null
  for _ in $(seq 80); do
    pgrep -f 'q:.QVFExplorer.exe' >/dev/null || break
    sleep 0.25
  done
  pgrep -f 'q:.QVFExplorer.exe' >/dev/null && fail "the explorer did not close"
  wineserver -k >/dev/null 2>&1; wineserver -w
}
open_letter() {  # \Docs, then letter.qvfedit, by double clicks
  double_click_first_row || { fail "no list"; return 1; }
  sleep 1.5
  double_click_first_row
}
medium_letter() {
  rm -f "$work/got.qvfedit"
  printf '%s\n' "$password" | "$qvf" get --password-stdin "$medium:/Docs/letter.qvfedit" "$work/got.qvfedit" \
    >/dev/null 2>&1
  cat "$work/got.qvfedit" 2>/dev/null
}
audit_actions() {
  printf '%s\n' "$password" | "$qvf" audit --json --password-stdin "$medium" 2>/dev/null |
    python3 -c 'import json,sys; print(" ".join(str(r["action"]) for r in json.load(sys.stdin)["records"]))'
}

# The medium and the program; the editor beside it.
medium="$work/medium"
rm -rf "$medium" "$work/demo"; mkdir -p "$medium" "$work/demo/Docs"
printf 'first line\n' >"$work/demo/Docs/letter.qvfedit"
printf '%s\n' "$password" | "$qvf" create "$medium" --size 16M --password-stdin >"$work/create.log" 2>&1 ||
  { cat "$work/create.log"; fail "qvf create"; exit 1; }
printf '%s\n' "$password" | "$qvf" put -R --password-stdin "$work/demo/Docs" "$medium:/" >>"$work/create.log" 2>&1 ||
  { cat "$work/create.log"; fail "qvf put"; }
cp "$exe" "$medium/QVFExplorer.exe"
cp "$editor" "$medium/qvf_test_editor.exe"
ln -sfn "$medium" "$WINEPREFIX/dosdevices/q:"
before=$(audit_actions)

# The association, for this run only.
wine reg add "$classes\\.qvfedit" /ve /d QvfTestEdit /f >/dev/null 2>&1
wine reg add "$classes\\QvfTestEdit\\shell\\open\\command" /ve /d '"Q:\qvf_test_editor.exe" "%1"' /f >/dev/null 2>&1
wineserver -w

# 1. Double-click, edit, answer Yes.
open_explorer
open_letter
if wait_for update update 1 30; then
  import -window root "$work/update-dialog.png"
  state=$(probe update); echo "$state" >"$work/update.txt"
  [ "$(echo "$state" | value name)" = 'Q:\Docs\letter.qvfedit' ] || fail "update dialog names: $state"
  click "$(echo "$state" | value yes_x)" "$(echo "$state" | value yes_y)"
  sleep 3
  probe update >/dev/null && [ "$(probe update | value update)" = 1 ] && fail "update dialog still open"
else
  fail "no update dialog after the edit"
  probe messages
  import -window root "$work/no-update-dialog.png"
fi
close_explorer
# The log first: reading the file with qvf records a copy out of its own.
after=$(audit_actions)
new=${after#"$before"}
[ "$(echo $new)" = "9 8" ] || fail "audit events after the write-back: '$new' (expected 9 8)"
[ "$(medium_letter)" = $'first line\nedited in place' ] || fail "medium does not hold the edit: '$(medium_letter)'"
after=$(audit_actions)

# 2. "No", remembered: the medium keeps its version, and the next edit asks
# nothing.
open_explorer
open_letter
if wait_for update update 1 30; then
  state=$(probe update)
  click "$(echo "$state" | value remember_x)" "$(echo "$state" | value remember_y)"
  sleep 0.5
  import -window root "$work/update-dialog-remember.png"
  click "$(echo "$state" | value no_x)" "$(echo "$state" | value no_y)"
  sleep 2
else
  fail "no update dialog in the second run"
fi
# Open again: the editor appends once more.
double_click_first_row
asked=
for _ in $(seq 24); do
  [ "$(probe update | value update)" = 1 ] && { asked=1; break; }
  sleep 0.25
done
[ -z "$asked" ] || fail "the update dialog appeared with No remembered"
close_explorer
after2=$(audit_actions)
new2=${after2#"$after"}
[ "$(echo $new2)" = "9 9" ] || fail "audit events with No remembered: '$new2' (expected 9 9)"
[ "$(medium_letter)" = $'first line\nedited in place' ] || fail "medium changed with No remembered: '$(medium_letter)'"

# 3. A full medium: the write-back cannot complete.
press_button() {  # press_button <text> <seconds>
  local s
  for _ in $(seq $(($2 * 4))); do
    s=$(probe button "$1")
    if [ -n "$(echo "$s" | value x)" ]; then
      click "$(echo "$s" | value x)" "$(echo "$s" | value y)"
      return 0
    fi
    sleep 0.25
  done
  return 1
}
answer_update_yes() {
  wait_for update update 1 30 || return 1
  local state
  state=$(probe update)
  click "$(echo "$state" | value yes_x)" "$(echo "$state" | value yes_y)"
}
free_clusters() {
  printf '%s\n' "$password" | "$qvf" info --password-stdin "$medium" 2>/dev/null |
    sed -n 's/.*free space:.*(\([0-9]*\) clusters).*/\1/p'
}
rm -f "$WINEPREFIX/dosdevices/q:"
medium="$work/medium-full"
rm -rf "$medium"; mkdir -p "$medium"
head -c 9000 /dev/zero | tr '\0' 'x' >"$work/demo/Docs/letter.qvfedit"
printf '%s\n' "$password" | "$qvf" create "$medium" --size 4M --password-stdin >>"$work/create.log" 2>&1
printf '%s\n' "$password" | "$qvf" put -R --password-stdin "$work/demo/Docs" "$medium:/" >>"$work/create.log" 2>&1
cp "$exe" "$medium/QVFExplorer.exe"
cp "$editor" "$medium/qvf_test_editor.exe"
# Leave two clusters: less than the edited copy needs beside the original.
cluster=$(printf '%s\n' "$password" | "$qvf" info --password-stdin "$medium" 2>/dev/null |
  sed -n 's/.*cluster size: *\([0-9]*\) bytes.*/\1/p')
head -c $((($(free_clusters) - 2) * cluster)) /dev/zero >"$work/filler.bin"
printf '%s\n' "$password" | "$qvf" put --password-stdin "$work/filler.bin" "$medium:/" >>"$work/create.log" 2>&1
echo "free clusters on the full medium: $(free_clusters)" >>"$work/create.log"
original=$(medium_letter)
ln -sfn "$medium" "$WINEPREFIX/dosdevices/q:"
open_explorer
open_letter
answer_update_yes || fail "no update dialog on the full medium"
# The copy error; OK keeps the change queued.
found=
for _ in $(seq 60); do
  probe messages | grep -q "Unable to copy\|not enough\|could not" && { found=1; break; }
  sleep 0.25
done
[ -n "$found" ] || fail "no copy error for the failed write-back"
import -window root "$work/writeback-failed.png"
press_button OK 10 || fail "no OK in the copy error"
sleep 2
# Close: the held change is tried again, fails again, and the close asks.
probe close >/dev/null
answer_update_yes || fail "no update dialog at close"
press_button OK 20 || fail "no copy error at close"
found=
for _ in $(seq 60); do
  probe messages | grep -q "letter.qvfedit' could not be written back" && { found=1; break; }
  sleep 0.25
done
[ -n "$found" ] || fail "no Retry/Discard question naming the file at close"
import -window root "$work/writeback-close.png"
press_button Cancel 10 || fail "no Cancel in the Retry/Discard question"
for _ in $(seq 80); do
  pgrep -f 'q:.QVFExplorer.exe' >/dev/null || break
  sleep 0.25
done
pgrep -f 'q:.QVFExplorer.exe' >/dev/null && fail "the explorer did not close after discarding"
wineserver -k >/dev/null 2>&1; wineserver -w
[ "$(medium_letter)" = "$original" ] || fail "the full medium lost its version of the letter"
printf '%s\n' "$password" | "$qvf" check --password-stdin "$medium" >"$work/check-full.txt" 2>&1 ||
  fail "qvf check after the failed write-back: $(cat "$work/check-full.txt")"

[ "$failures" = 0 ] && echo "open-in-place run passed" || echo "$failures failure(s)"
[ "$failures" = 0 ]
