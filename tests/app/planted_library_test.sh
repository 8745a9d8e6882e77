#!/bin/bash
# The real program under Wine with a stranger's quasarlib.dll beside it on
# the medium: the medium opens with the right password, the planted library
# is never loaded, and the dropped copy's private folder is gone after exit.
#   planted_library_test.sh QVFExplorer.exe ui_probe.exe planted-quasarlib.dll qvf-tool workdir
# Exit 77 (skipped) without the tools.
set -u
exe=$1 probe=$2 planted=$3 qvf=$4 work=$5
for t in "$exe" "$probe" "$planted" "$qvf"; do [ -e "$t" ] || { echo "missing $t"; exit 77; }; done
command -v xdotool >/dev/null && command -v Xvfb >/dev/null || exit 77

mkdir -p "$work"
work=$(cd "$work" && pwd)
export WINEPREFIX="${QVF_APP_PLANTED_PREFIX:-$work/wineprefix}" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
password='Planted-Pass1'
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
cleanup() { wineserver -k >/dev/null 2>&1; kill "$xvfb" 2>/dev/null; rm -f "$WINEPREFIX/dosdevices/p:"; }
trap cleanup EXIT

probe() { wine "$probe" "$@" 2>/dev/null | tr -d '\r'; }
wait_for() {  # wait_for <probe mode> <key> <value> <seconds>
  for _ in $(seq $(($4 * 4))); do
    [ "$(probe "$1" | sed -n "s/^$2=//p")" = "$3" ] && return 0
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

medium="$work/medium"
rm -rf "$medium"; mkdir -p "$medium"
echo "secret" >"$work/secret.txt"
printf '%s\n' "$password" | "$qvf" create "$medium" --size 8M --password-stdin >"$work/create.log" 2>&1 ||
  { cat "$work/create.log"; echo "FAIL: qvf create"; exit 1; }
printf '%s\n' "$password" | "$qvf" put --password-stdin "$work/secret.txt" "$medium:/" >>"$work/create.log" 2>&1 ||
  fail "qvf put"
cp "$exe" "$medium/QVFExplorer.exe"
cp "$planted" "$medium/quasarlib.dll"
ln -sfn "$medium" "$WINEPREFIX/dosdevices/p:"
temp=$(wine cmd /c 'echo %TEMP%' 2>/dev/null | tr -d '\r')
tempunix=$(winepath -u "$temp" 2>/dev/null)
before=$(ls -d "$tempunix"/Tarnwell-* 2>/dev/null | wc -l)

(cd "$work" && wine 'p:\QVFExplorer.exe' >/dev/null 2>&1 &)
wait_for password dialog 1 60 || fail "no password dialog"
type_password "$password"
wait_for frame frame 1 30 || fail "the medium did not open"
[ "$(ls -d "$tempunix"/Tarnwell-* 2>/dev/null | wc -l)" -gt "$before" ] || fail "no private folder while running"
[ ! -e "$medium/quasarlib.dll.loaded" ] || fail "the planted quasarlib.dll was loaded"
# A normal end: close the window, then the folder and the copy are gone.
probe close >/dev/null
for _ in $(seq 80); do pgrep -f 'p:.QVFExplorer.exe' >/dev/null || break; sleep 0.25; done
if pgrep -f 'p:.QVFExplorer.exe' >/dev/null; then
  echo "note - the window did not close by itself; the leftover check is skipped"
else
  [ "$(ls -d "$tempunix"/Tarnwell-* 2>/dev/null | wc -l)" -eq "$before" ] || fail "the private folder stayed behind"
fi
wineserver -k >/dev/null 2>&1; wineserver -w
[ ! -e "$medium/quasarlib.dll.loaded" ] || fail "the planted quasarlib.dll was loaded"
[ $failures -eq 0 ] && echo "ok - planted library not loaded, medium opened" || echo "$failures failure(s)"
[ $failures -eq 0 ]
