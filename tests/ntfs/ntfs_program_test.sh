#!/bin/sh
# The program's uninstall switch under Wine with the stand-ins embedded (the
# test build of QVFExplorer.exe): "-u" removes the driver services and ends
# with 0 after its success box; a failing driver installer, or a process
# without administrator rights, ends with the installer's result code after
# "Uninstall FAILED"; a program planted in the extraction folder never runs.
# Usage: ntfs_program_test.sh <QVFExplorer.exe> <source dir> <Planted.exe>
set -u
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
src=$2
planted=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
standin=$(dirname "$planted")/ObDrInst.exe
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" sh "$0" "$@"
fi
export QVF_WINEPREFIX="${QVF_NTFS_PROGRAM_PREFIX:-$PWD/ntfs-program-prefix}"
export WINEPREFIX="$QVF_WINEPREFIX" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
run() { "$src/scripts/wine-run" "$@"; }
log="$WINEPREFIX/drive_c/ProgramData/Tarnwell/Logs/OfflineUtil.log"
calls="$WINEPREFIX/drive_c/ProgramData/QvfStandIns/calls.log"
folder="$WINEPREFIX/drive_c/Program Files/Tarnwell/Tarnwell{C4FDC4C8-6DAE-4396-A8AB-680E7E0B0FE2}"
fail=0
check() {  # check <description> <command...>
  what=$1; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; fail=1; fi
}
stop_all() { wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1; }
service_exists() { run sc query "$1" 2>/dev/null | grep -q "SERVICE_NAME"; }

# Runs "QVFExplorer.exe -u", waits for its message box, notes whether one
# appeared, dismisses it and leaves the exit code in $code.
uninstall() {
  rm -f "$log"
  run "$exe" -u >/dev/null 2>&1 &
  pid=$!
  boxes=0
  i=0
  while kill -0 $pid 2>/dev/null && [ $i -lt 300 ]; do
    w=$(xdotool search --onlyvisible --name 'QVF Explorer' 2>/dev/null | head -1)
    if [ -n "$w" ]; then
      boxes=$((boxes + 1))
      sleep 0.5
      xdotool key --window "$w" Return 2>/dev/null
    fi
    sleep 0.2; i=$((i + 1))
  done
  if kill -0 $pid 2>/dev/null; then stop_all; code=timeout; else wait $pid; code=$?; fi
}

run cmd /c exit >/dev/null 2>&1  # creates the prefix on first use
stop_all

echo "# -u removes the installed services"
run "$standin" -i >/dev/null 2>&1
check "the services are there before" service_exists obdlpflt
mkdir -p "$folder"
cp "$planted" "$folder/ObDrInst.exe"
rm -f "$calls"
uninstall
check "-u ends with exit code 0 ($code)" [ "$code" = 0 ]
check "a message box was shown" [ "$boxes" -ge 1 ]
check "the uninstall completed" grep -q "InstallerManager::Uninstall\] completed, mode 5" "$log"
check "no failure line" sh -c "! grep -q '\[Uninstall\] FAILED' '$log'"
check "the carried installer ran -u" grep -q "ObDrInst -u image=C:\\\\Program Files\\\\Tarnwell" "$calls"
check "the planted program did not run" sh -c "! grep -q PLANTED '$calls'"
run sc query obdlpflt >/dev/null 2>&1; check "sc no longer knows obdlpflt" [ $? -ne 0 ]
run sc query obvdbus >/dev/null 2>&1; check "sc no longer knows obvdbus" [ $? -ne 0 ]
check "the extraction folder is gone" [ ! -e "$folder" ]
stop_all

echo "# a failing driver installer"
QVF_STANDIN_OBDRINST_EXIT=3 uninstall
check "-u ends with OBDRINST_UNINSTALL_FAILED, 4 ($code)" [ "$code" = 4 ]
check "the failure is logged by name" grep -q "\[Uninstall\] FAILED to uninstall, error = OBDRINST_UNINSTALL_FAILED" "$log"
check "the failure box was shown" [ "$boxes" -ge 1 ]
stop_all

echo "# without administrator rights"
QVF_TEST_ELEVATED=0 uninstall
check "-u ends with NON_SATISIFIED_PRIVILAGE, 36 ($code)" [ "$code" = 36 ]
check "the failure is logged by name" grep -q "\[Uninstall\] FAILED to uninstall, error = NON_SATISIFIED_PRIVILAGE" "$log"
stop_all
exit $fail
