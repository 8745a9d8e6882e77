#!/bin/bash
# End-to-end run of the real QVFExplorer.exe under Wine and Xvfb:
#   e2e_explorer.sh QVFExplorer.exe ui_probe.exe qvf-tool workdir
# A Wine drive letter is mapped to a folder with a medium made by `qvf create`
# and the executable; the password is typed with xdotool; the window's state
# is read with ui_probe.exe and screenshots are saved in workdir.
# Cases: wrong then right password, the write-protection policy, a drive
# without a container (browse dialog). Exit 77 (skipped) without the tools.
set -u
exe=$1 probe=$2 qvf=$3 work=$4
for t in "$exe" "$probe" "$qvf"; do [ -e "$t" ] || { echo "missing $t"; exit 77; }; done
command -v xdotool >/dev/null && command -v Xvfb >/dev/null && command -v import >/dev/null || exit 77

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

# Our own display.
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
cleanup() { wineserver -k >/dev/null 2>&1; kill "$xvfb" 2>/dev/null; rm -f "$WINEPREFIX/dosdevices/q:"; }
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
press_in() {  # press_in <window name> <key>: focus that window (no window manager here) and press
  local id
  id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
  [ -n "$id" ] && xdotool windowfocus "$id" 2>/dev/null
  xdotool key "$2"
}
type_password() {
  local id
  id=$(xdotool search --onlyvisible --class "QVFExplorer" 2>/dev/null | tail -1)
  [ -n "$id" ] && xdotool windowfocus "$id" 2>/dev/null
  xdotool type --delay 30 "$1"; xdotool key Return
}
set_write_protect() {
  if [ "$1" = 1 ]; then
    wine reg add 'HKLM\SYSTEM\CurrentControlSet\Control\StorageDevicePolicies' /v WriteProtect /t REG_DWORD /d 1 /f >/dev/null 2>&1
  else
    wine reg delete 'HKLM\SYSTEM\CurrentControlSet\Control\StorageDevicePolicies' /v WriteProtect /f >/dev/null 2>&1
  fi
  wineserver -w
}
start_explorer() { (cd "$work" && wine 'q:\QVFExplorer.exe' >/dev/null 2>&1 &); }
stop_explorer() { wineserver -k >/dev/null 2>&1; wineserver -w; }

# The medium: a container with a few folders and files, and the program.
medium="$work/medium"
rm -rf "$medium" "$work/demo"; mkdir -p "$medium" "$work/demo/Reports/2024" "$work/demo/Photos"
echo "quarterly figures" >"$work/demo/Reports/q3.xls"
echo "notes" >"$work/demo/Reports/2024/notes.txt"
head -c 300000 /dev/urandom >"$work/demo/Photos/beach.jpg"
echo "read me" >"$work/demo/readme.txt"
printf '%s\n' "$password" | "$qvf" create "$medium" --size 16M --password-stdin >"$work/create.log" 2>&1 ||
  { cat "$work/create.log"; fail "qvf create"; exit 1; }
printf '%s\n' "$password" | "$qvf" put -R --password-stdin "$work/demo/Reports" "$work/demo/Photos" \
  "$work/demo/readme.txt" "$medium:/" >>"$work/create.log" 2>&1 || { cat "$work/create.log"; fail "qvf put"; }
cp "$exe" "$medium/QVFExplorer.exe"
ln -sfn "$medium" "$WINEPREFIX/dosdevices/q:"

# 1. Wrong password, then the right one.
set_write_protect 0
start_explorer
wait_for password dialog 1 60 || fail "no password dialog"
type_password "not-the-password"
sleep 1
wait_for password incorrect 1 20 || fail "no 'Incorrect Password!' after a wrong password"
import -window root "$work/wrong-password.png"
type_password "$password"
wait_for frame frame 1 30 || fail "no explorer window"
sleep 2
state=$(probe frame); echo "$state" >"$work/frame.txt"
[ "$(echo "$state" | value tree_items)" -ge 3 ] || fail "tree has no folders: $state"
[ "$(echo "$state" | value list_rows)" -ge 3 ] || fail "list has no rows: $state"
[ "$(echo "$state" | value add_files)" = enabled ] || fail "add files not enabled: $state"
[ "$(echo "$state" | value access_pane_length)" != 9 ] || fail "full-access medium shows Read Only"
import -window root "$work/explorer.png"
stop_explorer

# 2. Write-protected by policy: read-only frame.
set_write_protect 1
start_explorer
wait_for password dialog 1 60 || fail "no password dialog (read-only)"
type_password "$password"
wait_for frame frame 1 30 || fail "no explorer window (read-only)"
sleep 2
state=$(probe frame); echo "$state" >"$work/frame-readonly.txt"
[ "$(echo "$state" | value access_pane_length)" = 9 ] || fail "access pane is not 'Read Only': $state"
for c in add_files add_folder change_password; do
  [ "$(echo "$state" | value $c)" != enabled ] || fail "$c enabled on a read-only medium"
done
[ "$(echo "$state" | value extract)" = enabled ] || fail "extract not enabled on a read-only medium"
import -window root "$work/explorer-readonly.png"
stop_explorer
set_write_protect 0

# 3. No container on the drive: the browse dialog.
mv "$medium/DVRem.qvf" "$work/DVRem.qvf.aside"
start_explorer
wait_for browse browse 1 60 || fail "no browse dialog without a container"
import -window root "$work/browse.png"
# Cancelling it reports a damaged or missing container and ends the program.
press_in "Browse for QVF file" Escape
found=
for _ in $(seq 40); do
  probe messages | grep -q "encrypted media file appears to be damaged" && { found=1; break; }
  sleep 0.25
done
[ -n "$found" ] || fail "no damaged-container message after cancelling the browse dialog"
import -window root "$work/browse-cancelled.png"
press_in "QVF Explorer" Return
ended=
for _ in $(seq 40); do
  pgrep -f 'q:.QVFExplorer.exe' >/dev/null || { ended=1; break; }
  sleep 0.25
done
[ -n "$ended" ] || fail "the program did not end after the message"
stop_explorer
mv "$work/DVRem.qvf.aside" "$medium/DVRem.qvf"

[ "$failures" = 0 ] && echo "end-to-end run passed" || echo "$failures failure(s)"
[ "$failures" = 0 ]
