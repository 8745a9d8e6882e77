#!/bin/bash
# The exit wipe, Properties, About and the sweep of a dead run's leftovers,
# with the real QVFExplorer.exe under Wine and Xvfb:
#   e2e_wipe.sh QVFExplorer.exe ui_probe.exe qvf-tool workdir [shots-dir]
# 1. Extract a file, Exit, answer Yes with "remember" ticked: the host copy
#    is gone. 2. The next run extracts again and asks nothing at Exit; the
#    copy is gone too. 3. Properties of a file: tick Hidden, OK; `qvf ls -l`
#    shows the file hidden. 4. About shows the program's file version.
# 5. Open a file in place, end the process hard, start again: the leftover
#    temporary folder is gone and the log says so.
# Screenshots of dialogs 1102, 1103 and 100 go to the shots folder. Exit 77
# (skipped) without the tools.
set -u
exe=$1 probe=$2 qvf=$3 work=$4 shots=${5:-$4}
for t in "$exe" "$probe" "$qvf"; do [ -e "$t" ] || { echo "missing $t"; exit 77; }; done
command -v xdotool >/dev/null && command -v Xvfb >/dev/null && command -v import >/dev/null || exit 77

mkdir -p "$work" "$shots"
work=$(cd "$work" && pwd)
export WINEPREFIX="${QVF_UI_WINEPREFIX:-$work/wineprefix}" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
password='Demo-Pass1'
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if [ ! -f "$WINEPREFIX/.qvf-ready" ]; then
  wineboot -i >/dev/null 2>&1; wineserver -w; touch "$WINEPREFIX/.qvf-ready"
fi
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
cleanup() { wineserver -k >/dev/null 2>&1; kill "$xvfb" 2>/dev/null; rm -f "$WINEPREFIX/dosdevices/q:"; }
trap cleanup EXIT

probe() { wine "$probe" "$@" 2>/dev/null | tr -d '\r'; }
value() { sed -n "s/^$1=//p"; }
wait_for() {  # wait_for <seconds> <probe args...>: until the probe reports dialog=1 / frame=1 / update=1
  local n=$(($1 * 4)); shift
  for _ in $(seq $n); do
    probe "$@" | grep -q '^\(dialog\|frame\|password\)=1' && return 0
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
click_control() {  # click_control <dialog's control> <control to click>
  local s; s=$(probe dialog "$1")
  local x y; x=$(echo "$s" | value "c$2_x"); y=$(echo "$s" | value "c$2_y")
  [ -n "$x" ] || return 1
  click "$x" "$y"
}
program_pid() { pgrep -f 'q:.QVFExplorer.exe' | head -1; }
open_explorer() {
  (cd "$work" && wine 'q:\QVFExplorer.exe' >/dev/null 2>&1 &)
  wait_for 60 password || { fail "no password dialog"; return 1; }
  type_password "$password"
  wait_for 30 frame || { fail "no explorer window"; return 1; }
  sleep 2
}
wait_gone() {
  for _ in $(seq 80); do
    [ -z "$(program_pid)" ] && return 0
    sleep 0.25
  done
  return 1
}
select_row() {  # select_row <n>: click the n-th row (0 = first) of the list
  local s x y
  s=$(probe list); x=$(echo "$s" | value x); y=$(echo "$s" | value y)
  [ -n "$x" ] || return 1
  click "$x" $((y + 17 * $1))
}
extract_selection() {  # to the folder browser's first choice, the Desktop (a folder of this prefix)
  probe command 32777 >/dev/null
  local id= s
  for _ in $(seq 40); do
    id=$(xdotool search --onlyvisible --name "Browse for Folder" 2>/dev/null | head -1)
    [ -n "$id" ] && break
    sleep 0.25
  done
  [ -n "$id" ] || { fail "no folder browser for the extract"; return 1; }
  sleep 0.5
  import -window root "$work/browse.png"
  s=$(probe button OK)
  [ -n "$(echo "$s" | value x)" ] || { fail "no OK in the folder browser"; return 1; }
  click "$(echo "$s" | value x)" "$(echo "$s" | value y)"
  sleep 3
}
host_copies() { find "$WINEPREFIX/drive_c" -name 'wipe-probe-*' 2>/dev/null; }

# The medium: a file to extract, one for Properties, one to open in place.
medium="$work/medium"
rm -rf "$medium" "$work/demo"; mkdir -p "$medium" "$work/demo"
echo "quarterly figures" >"$work/demo/wipe-probe-q3.xls"
echo "notes" >"$work/demo/zz-props.txt"
echo "no program opens this" >"$work/demo/zzz-open.qvfnone"
printf '%s\n' "$password" | "$qvf" create "$medium" --size 16M --password-stdin >"$work/create.log" 2>&1 ||
  { cat "$work/create.log"; fail "qvf create"; exit 1; }
printf '%s\n' "$password" | "$qvf" put --password-stdin "$work/demo/wipe-probe-q3.xls" "$work/demo/zz-props.txt" \
  "$work/demo/zzz-open.qvfnone" "$medium:/" >>"$work/create.log" 2>&1 || { cat "$work/create.log"; fail "qvf put"; }
cp "$exe" "$medium/QVFExplorer.exe"
ln -sfn "$medium" "$WINEPREFIX/dosdevices/q:"
# The Desktop, where the extract goes, is a folder of this prefix (Wine
# links it to the home folder otherwise).
desktop="$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/Desktop"
[ -L "$desktop" ] && rm -f "$desktop"
mkdir -p "$desktop"
rm -f "$desktop"/wipe-probe-*

# 1. Extract, Exit, Yes with remember ticked.
open_explorer
select_row 0
extract_selection
copies=$(host_copies)
[ -n "$copies" ] || fail "the extract made no host copy"
echo "host copies after the extract: $copies"
probe command 57665 >/dev/null   # Exit
if wait_for 20 dialog 1005; then
  state=$(probe dialog 1010)
  echo "$state" >"$work/confirm-wipe.txt"
  echo "$state" | value c1010_text | grep -q "Any changes you made" || fail "no warning in the wipe question: $state"
  import -window root "$shots/dialog-1102-confirm-wipe.png"
  click_control 1010 1005
  sleep 0.3
  click_control 1010 6   # Yes
else
  fail "no wipe question at Exit"
fi
wait_gone || fail "the explorer did not close after the wipe"
wineserver -w
[ -z "$(host_copies)" ] || fail "host copies left after Yes: $(host_copies)"

# 2. Remembered: the next run asks nothing and wipes.
open_explorer
select_row 0
extract_selection
[ -n "$(host_copies)" ] || fail "the second extract made no host copy"
probe command 57665 >/dev/null
asked=
for _ in $(seq 12); do
  probe dialog 1005 | grep -q '^dialog=1' && { asked=1; break; }
  sleep 0.25
done
[ -z "$asked" ] || fail "the wipe question came with the choice remembered"
wait_gone || fail "the explorer did not close (remembered choice)"
wineserver -w
[ -z "$(host_copies)" ] || fail "host copies left with the choice remembered: $(host_copies)"

# 3. Properties: tick Hidden.
open_explorer
select_row 1
probe command 32785 >/dev/null
if wait_for 20 dialog 1016; then
  state=$(probe dialog 1016); echo "$state" >"$work/properties.txt"
  [ "$(echo "$state" | value c1012_text)" = "zz-props.txt" ] || fail "Properties names: $state"
  [ "$(echo "$state" | value c1014_text)" = "Root Folder" ] || fail "Properties location: $state"
  [ "$(echo "$state" | value c1007_enabled)" = 1 ] || fail "no System box for a file: $state"
  click_control 1016 1006
  sleep 0.3
  import -window root "$shots/dialog-1103-properties.png"
  click_control 1016 1   # OK
  sleep 1
else
  fail "no Properties dialog"
fi
# 4. About.
probe command 57664 >/dev/null
if wait_for 20 dialog 1003; then
  state=$(probe dialog 1003); echo "$state" >"$work/about.txt"
  echo "$state" | value c1003_text | grep -q "version 8\.0\.1" || fail "About does not show the file version: $state"
  import -window root "$shots/dialog-100-about.png"
  click_control 1003 1
  sleep 0.5
else
  fail "no About dialog"
fi
probe close >/dev/null
wait_gone || fail "the explorer did not close (properties run)"
wineserver -w
# Hidden entries need -a where the tool hides them by default.
printf '%s\n' "$password" | "$qvf" ls --password-stdin -a "$medium" >"$work/ls.txt" 2>&1 ||
  printf '%s\n' "$password" | "$qvf" ls --password-stdin "$medium" >"$work/ls.txt" 2>&1
grep 'zz-props.txt' "$work/ls.txt" | grep -q '^[-d][-r]h' || fail "zz-props.txt is not hidden in qvf ls: $(cat "$work/ls.txt")"

# 5. Open in place, end the process hard, start again.
temp="$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Local/Temp"
[ -d "$temp" ] || temp=$(dirname "$(find "$WINEPREFIX/drive_c/users" -maxdepth 4 -type d -name Temp | head -1)/x")
open_explorer
select_row 2
probe command 57601 >/dev/null   # Open
sleep 4
leftover=$(find "$temp" -maxdepth 1 -type d -name 'QVF*' 2>/dev/null | head -1)
[ -n "$leftover" ] && [ -f "$leftover/QVFRun.marker" ] || fail "no temporary folder with a run marker after the open"
[ -n "$(find "$leftover" -name 'zzz-open.qvfnone')" ] || fail "no temporary copy after the open"
pid=$(program_pid)
[ -n "$pid" ] && kill -9 "$pid"
wait_gone
sleep 1
[ -d "$leftover" ] || fail "the killed run left no folder (nothing to sweep)"
log="$WINEPREFIX/drive_c/ProgramData/Tarnwell/Logs/OfflineUtil.log"
open_explorer
[ -d "$leftover" ] && fail "the leftover folder is still there: $leftover"
grep -a "Wiped leftover temporary folder" "$log" | grep -aq "$(basename "$leftover")" ||
  fail "the log does not name the wiped leftover: $(grep -a SweepTempLeftovers "$log" | tail -3)"
probe close >/dev/null
wait_gone

# 6. The add dialog of the exit wipe (after a drag out), on its own: a path
# given twice (once with "..") is listed once. (Its refusals are tested
# natively.)
gallery="$(dirname "$probe")/ui_dialog_gallery.exe"
if [ -e "$gallery" ]; then
  (cd "$work" && wine "$gallery" addwipe 'C:\windows\..\users\Public\Documents' 'C:\users\Public\Documents' \
    >/dev/null 2>&1 &)
  if wait_for 30 dialog 1105; then
    sleep 1
    state=$(probe dialog 1105); echo "$state" >"$work/add-wipe.txt"
    [ "$(echo "$state" | value c1105_rows)" = 1 ] || fail "the add dialog does not list the folder once: $state"
    import -window root "$shots/dialog-1110-add-wipe.png"
    click_control 1105 2   # Cancel
  else
    fail "no add dialog: $(probe messages)"
    import -window root "$work/no-add-dialog.png"
  fi
fi

[ "$failures" = 0 ] && echo "wipe run passed" || echo "$failures failure(s)"
[ "$failures" = 0 ]
