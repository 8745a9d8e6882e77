#!/bin/bash
# Copy and Paste with the real QVFExplorer.exe under Wine and Xvfb:
#   e2e_clipboard.sh QVFExplorer.exe ui_probe.exe qvf-tool workdir
# 1. Ctrl+A, Ctrl+C on a folder and two files: the probe reads CF_HDROP from
#    the clipboard as any program does, and the files there are those
#    `qvf get` gives. 2. Host files put on the clipboard by the probe, Paste
#    with the list's focus on a folder row: they land in that folder. 3. On
#    a write-protected medium Paste does nothing and says nothing (enabled, it
#    would refuse with a message). At Exit
#    the clipboard's extraction folder is wiped. Exit 77 (skipped) without
#    the tools.
set -u
exe=$1 probe=$2 qvf=$3 work=$4
for t in "$exe" "$probe" "$qvf"; do [ -e "$t" ] || { echo "missing $t"; exit 77; }; done
command -v xdotool >/dev/null && command -v Xvfb >/dev/null || exit 77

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
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
cleanup() {
  wine reg delete 'HKLM\SYSTEM\CurrentControlSet\Control\StorageDevicePolicies' /v WriteProtect /f >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1; kill "$xvfb" 2>/dev/null; rm -f "$WINEPREFIX/dosdevices/q:"
  rm -rf "$work/medium" "$work/got" "$work/host" "$work/offered" "$work/src"
}
trap cleanup EXIT

probe() { wine "$probe" "$@" 2>/dev/null | tr -d '\r'; }
value() { sed -n "s/^$1=//p"; }
wait_for() {  # wait_for <seconds> <probe args...>: until the probe reports dialog=1 / frame=1 / password=1
  local n=$(($1 * 4)); shift
  for _ in $(seq $n); do
    probe "$@" | grep -q '^\(dialog\|frame\|password\)=1' && return 0
    sleep 0.25
  done
  return 1
}
focus_explorer() {
  local id
  id=$(xdotool search --onlyvisible --class "QVFExplorer" 2>/dev/null | tail -1)
  [ -n "$id" ] && xdotool windowfocus "$id" 2>/dev/null
}
program_pid() { pgrep -f 'q:.QVFExplorer.exe' | head -1; }
open_explorer() {
  (cd "$work" && wine 'q:\QVFExplorer.exe' >/dev/null 2>&1 &)
  wait_for 60 password || { fail "no password dialog"; return 1; }
  focus_explorer
  xdotool type --delay 30 "$password"; xdotool key Return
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
click_first_row() {
  local s; s=$(probe list)
  xdotool mousemove "$(echo "$s" | value x)" "$(echo "$s" | value y)" click 1
  sleep 0.5
}
exit_without_wipe_of_copies() {  # Exit; the wipe question is answered No
  probe command 57665 >/dev/null
  if wait_for 20 dialog 1005; then
    local s; s=$(probe dialog 1005)
    xdotool mousemove "$(echo "$s" | value c7_x)" "$(echo "$s" | value c7_y)" click 1
  fi
  wait_gone || fail "the explorer did not close"
  wineserver -w
}
tree_of() { printf '%s\n' "$password" | "$qvf" ls -R --password-stdin "$medium:/" 2>&1 | grep -v ' bytes free$'; }

# The medium: a folder with a sub-folder and two files beside it.
medium="$work/medium"
rm -rf "$medium" "$work/got" "$work/host" "$work/offered" "$work/src"; mkdir -p "$medium" "$work/src/Docs/Inner" "$work/got" "$work/host/PF"
head -c 150000 /dev/urandom >"$work/src/b.bin"
echo "alpha" >"$work/src/a.txt"
echo "inner" >"$work/src/Docs/Inner/i.txt"
head -c 70000 /dev/urandom >"$work/src/Docs/d1.dat"
printf '%s\n' "$password" | "$qvf" create "$medium" --size 16M --password-stdin >"$work/create.log" 2>&1 || {
  cat "$work/create.log"; fail "qvf create"; exit 1; }
printf '%s\n' "$password" | "$qvf" put -R --password-stdin "$work/src/Docs" "$work/src/a.txt" "$work/src/b.bin" \
  "$medium:/" >>"$work/create.log" 2>&1 || { cat "$work/create.log"; fail "qvf put"; }
cp "$exe" "$medium/QVFExplorer.exe"
ln -sfn "$medium" "$WINEPREFIX/dosdevices/q:"

# 1. Copy: every row (Docs, a.txt, b.bin), Ctrl+C.
open_explorer
click_first_row
focus_explorer
xdotool key ctrl+a
sleep 0.3
xdotool key ctrl+c
sleep 4
clip=$(probe clipboard)
echo "$clip" >"$work/clipboard.txt"
[ "$(echo "$clip" | value count)" = 3 ] || fail "the clipboard does not offer three files: $clip"
[ "$(echo "$clip" | value path | head -1 | sed 's/.*\\//')" = Docs ] || fail "the folder is not first: $clip"
# What the clipboard offers is kept aside: the medium is the window's until
# it closes, and its close wipes the extraction folder.
extraction=
mkdir -p "$work/offered"
while IFS= read -r p; do
  [ -n "$p" ] || continue
  unix=$(winepath -u "$p" 2>/dev/null)
  extraction=$(dirname "$unix")
  cp -r "$unix" "$work/offered/" || fail "clipboard file $p is not there"
done < <(echo "$clip" | value path)
[ -n "$extraction" ] && [ -d "$extraction" ] || fail "no extraction folder: $extraction"
case "$(basename "$extraction")" in QVF*) ;; *) fail "the extraction folder is not a QVF folder: $extraction" ;; esac

# 2. Paste host files with the list's focus on the Docs row (the first). The command
# is posted by the probe (a Ctrl+V typed with xdotool after the probe set the
# clipboard was not seen by the window in this setup).
echo "pasted" >"$work/host/p1.txt"
echo "in a pasted folder" >"$work/host/PF/q.txt"
probe setclip "$(winepath -w "$work/host/p1.txt")" "$(winepath -w "$work/host/PF")" >/dev/null ||
  fail "the probe could not set the clipboard"
probe clipboard >"$work/clipboard-set.txt"
click_first_row
focus_explorer
probe command 57637 >/dev/null   # Paste
sleep 4
[ -z "$(probe messages)" ] || fail "a message after Paste: $(probe messages)"
exit_without_wipe_of_copies
[ -d "$extraction" ] && fail "the clipboard's extraction folder is still there after Exit: $extraction"
printf '%s\n' "$password" | "$qvf" get -R --password-stdin "$medium:/Docs" "$medium:/a.txt" "$medium:/b.bin" \
  "$work/got" >>"$work/create.log" 2>&1 || fail "qvf get"
for name in Docs a.txt b.bin; do
  [ -e "$work/offered/$name" ] || { fail "$name was not offered"; continue; }
  # Docs on the medium now also holds what was pasted into it.
  if [ "$name" = Docs ]; then
    diff -r "$work/offered/Docs" "$work/got/Docs" | grep -v '^Only in .*got/Docs: \(p1.txt\|PF\)$' | grep -q . &&
      fail "the clipboard's Docs differs from qvf get's"
  else
    cmp -s "$work/offered/$name" "$work/got/$name" || fail "the clipboard's $name differs from qvf get's"
  fi
done
tree_of >"$work/tree-after-paste.txt"
grep -q '^/Docs/PF:' "$work/tree-after-paste.txt" || fail "PF is not in Docs: $(cat "$work/tree-after-paste.txt")"
sed -n '/^\/Docs:$/,/^\/Docs\/.*:$/p' "$work/tree-after-paste.txt" | grep -q '  p1\.txt$' ||
  fail "p1.txt is not in Docs: $(cat "$work/tree-after-paste.txt")"
rm -rf "$work/got2"; mkdir -p "$work/got2"
printf '%s\n' "$password" | "$qvf" get -R --password-stdin "$medium:/Docs/PF" "$medium:/Docs/p1.txt" "$work/got2" \
  >>"$work/create.log" 2>&1 || fail "qvf get of the pasted files"
diff -r "$work/host/PF" "$work/got2/PF" >/dev/null && cmp -s "$work/host/p1.txt" "$work/got2/p1.txt" ||
  fail "the pasted files differ on the medium"
printf '%s\n' "$password" | "$qvf" audit --password-stdin "$medium" >"$work/audit.txt" 2>&1
grep -q 'p1.txt' "$work/audit.txt" && grep -q 'q.txt' "$work/audit.txt" || fail "no audit records of the paste"
rm -rf "$work/got2"

# 3. Write-protected: Paste does nothing and says nothing.
wine reg add 'HKLM\SYSTEM\CurrentControlSet\Control\StorageDevicePolicies' /v WriteProtect /t REG_DWORD /d 1 /f \
  >/dev/null 2>&1
echo "not for a read-only medium" >"$work/host/ro.txt"
probe setclip "$(winepath -w "$work/host/ro.txt")" >/dev/null
open_explorer
click_first_row
focus_explorer
probe command 57637 >/dev/null   # Paste (refused in silence only when disabled)
sleep 3
[ -z "$(probe messages)" ] || fail "a message after Paste on a read-only medium: $(probe messages)"
probe close >/dev/null
wait_gone || fail "the explorer did not close (read-only run)"
wineserver -w
wine reg delete 'HKLM\SYSTEM\CurrentControlSet\Control\StorageDevicePolicies' /v WriteProtect /f >/dev/null 2>&1
tree_of | diff - "$work/tree-after-paste.txt" >/dev/null || fail "the read-only medium changed: $(tree_of)"

[ "$failures" = 0 ] && echo "clipboard run passed" || echo "$failures failure(s)"
[ "$failures" = 0 ]
