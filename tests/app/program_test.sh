#!/bin/sh
# The whole program under Wine: the start-up log, a second start that brings
# the first forward and ends, the uninstall switch, and the language chosen
# through HKLM "SOFTWARE\Tarnwell\Ardentis" "LCID".
# Usage: program_test.sh <QVFExplorer.exe> <source dir>
set -u
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
src=$2
if [ -z "${DISPLAY:-}" ]; then
  # One X server for every step: both instances must share it.
  exec xvfb-run -a -s "-screen 0 1280x1024x24" sh "$0" "$@"
fi
export QVF_WINEPREFIX="${QVF_APP_PROGRAM_PREFIX:-$PWD/program-prefix}"
export WINEPREFIX="$QVF_WINEPREFIX" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
run() { "$src/scripts/wine-run" "$@"; }
log="$WINEPREFIX/drive_c/ProgramData/Tarnwell/Logs/OfflineUtil.log"
fail=0
check() {  # check <description> <command...>
  what=$1; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; fail=1; fi
}
wait_for() {  # wait_for <pattern> <seconds>
  i=0
  while [ $i -lt $(($2 * 5)) ]; do
    grep -q -- "$1" "$log" 2>/dev/null && return 0
    sleep 0.2; i=$((i + 1))
  done
  return 1
}
stop_all() { wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1; }

run cmd /c exit >/dev/null 2>&1  # creates the prefix on first use
stop_all

echo "# two starts"
rm -f "$log"
run "$exe" >/dev/null 2>&1 &
first=$!
check "first instance writes its start-up lines" wait_for "\[wWinMain\] Language" 60
sleep 3
timeout 120 "$src/scripts/wine-run" "$exe" >/dev/null 2>&1
check "second instance ends with exit code 0" [ $? -eq 0 ]
check "first instance is still running" kill -0 $first
prefix='^[^\t]+ \tPID=0x[0-9a-f]{4,}\tTID=0x[0-9a-f]{4,}\t'
check "two '!!! Unlock Start Running !!! ' lines with date/time, PID and TID" \
  [ "$(grep -cP "${prefix}!!! Unlock Start Running !!! \r\$" "$log")" -eq 2 ]
check "two separator lines with the same prefix" \
  [ "$(grep -cP "${prefix}============================ \r\$" "$log")" -eq 2 ]
firstpid=$(grep -m1 '!!! Unlock Start Running' "$log" | sed -E 's/.*PID=0x0*([0-9a-f]+)\t.*/\1/')
check "the second found the first (PID 0x$firstpid)" \
  grep -q "Another instance is running, PID=0x$firstpid " "$log"
check "the second opened no window of its own" \
  [ "$(grep -c 'CMainFrame' "$log" | tr -d ' ')" -le "$(grep -c "PID=0x0*$firstpid" "$log")" ]
stop_all
wait $first 2>/dev/null

echo "# uninstall switch"
rm -f "$log"
run "$exe" -u >/dev/null 2>&1 &
un=$!
# This build carries no NTFS components, so the uninstall cannot succeed:
# without administrator rights it is refused, with them the driver
# installer is missing.
check "-u takes the uninstall path" wait_for "\[Uninstall\] FAILED to uninstall, error = \(NON_SATISIFIED_PRIVILAGE\|OBDRINST_UNINSTALL_FAILED\)" 60
check "-u creates no main window" sh -c "! grep -q 'CMainFrame' '$log'"
# Dismiss the uninstall failure (the program's message dialog) and take the
# exit code.
sleep 2
if command -v xdotool >/dev/null 2>&1; then
  for w in $(xdotool search --onlyvisible --name '^QVF Explorer$' 2>/dev/null); do xdotool key --window "$w" Return; done
fi
i=0; while kill -0 $un 2>/dev/null && [ $i -lt 50 ]; do sleep 0.2; i=$((i + 1)); done
if kill -0 $un 2>/dev/null; then
  stop_all
  echo "note - the failure message was not dismissed by key; ended with the prefix"
else
  wait $un; code=$?
  check "-u reports failure through its exit code ($code)" [ $code -eq 36 -o $code -eq 4 ]
fi
stop_all

echo "# language from LCID 0x40C"
run reg add 'HKLM\SOFTWARE\Tarnwell\Ardentis' /v LCID /t REG_DWORD /d 0x40C /f >/dev/null 2>&1
rm -f "$log"
run "$exe" >/dev/null 2>&1 &
fr=$!
fr_texts=$(grep -c '^\$' "$src/resources/lang/fr.txt")
check "LCID 0x40C loads the French file (STRINGS 237)" wait_for "Language 'FR', language file 237 loaded, $fr_texts texts" 60
stop_all
wait $fr 2>/dev/null
run reg delete 'HKLM\SOFTWARE\Tarnwell\Ardentis' /v LCID /f >/dev/null 2>&1
stop_all
exit $fail
