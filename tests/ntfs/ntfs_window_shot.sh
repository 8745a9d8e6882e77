#!/bin/sh
# A screenshot of the window on an NTFS medium under Wine with the simulated
# bus, and a file written through the window read back with qvf.
#   ntfs_window_shot.sh NATIVE-BUILD WIN32-BUILD OUT.png
# Needs FUSE, ntfs-3g, Xvfb and ImageMagick's import. The window unlocks the
# medium; the disk's drive letter (D: in a private Wine prefix) shows a copy
# of the medium through the raw view of the native qvf and ntfs-3g, since a
# medium is held by one session at a time.
set -u
nat=$(cd "$1" && pwd) win=$(cd "$2" && pwd) out=$3
here=$(cd "$(dirname "$0")" && pwd)
case $out in /*) ;; *) out=$(pwd)/$out ;; esac
qvf=$nat/tools/qvf
work=$(mktemp -d "${TMPDIR:-/tmp}/qvf-ntfs-shot.XXXXXX") || exit 1
cleanup() {
  WINEPREFIX=$work/pfx wineserver -k 2>/dev/null
  for d in "$work/ntfs" "$work/raw" "$work/check" "$work/plain"; do
    grep -q " $d " /proc/self/mounts && fusermount3 -u -q "$d" 2>/dev/null
  done
  sleep 1
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
cd "$work" || exit 1
fail() {
  echo "FAIL: $*"
  exit 1
}
printf 'secret-Ntfs-1\n' >pw
"$qvf" create medium --size 32M --password-file pw >/dev/null || fail "qvf create"
truncate -s 33554432 ntfs.img
mkntfs -q -F -f -L QVFNTFS ntfs.img >/dev/null 2>&1 || fail mkntfs
mkdir plain && ntfs-3g ntfs.img plain || fail "ntfs-3g on the plain volume"
mkdir plain/Reports plain/Photos
printf 'Quarterly figures\n' >plain/Reports/q3.txt
head -c 300000 /dev/urandom >plain/Photos/trip.jpg
printf 'Files of this medium live on its NTFS volume.\n' >plain/readme.txt
fusermount3 -u plain || fail "unmount the plain volume"
"$nat/tests/qvf/qvf_test_decrypt" --encrypt medium ntfs.img pw || fail "wrap the volume"
rm -f ntfs.img
cp -r medium disk
mkdir raw ntfs
"$qvf" mount --raw disk raw --password-file pw || fail "qvf mount --raw"
ntfs-3g raw/volume.img ntfs || fail "ntfs-3g on the raw view"

export WINEPREFIX="$work/pfx" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
wineserver -w
ln -s "$work/ntfs" "$WINEPREFIX/dosdevices/d:"
printf 'written through the window\n' >note.txt
export QVF_NTFS_MEDIUM="$work/medium" QVF_NTFS_PASSWORD=secret-Ntfs-1
export QVF_NTFS_SHOT_FILE="Z:$(echo "$work/note.txt" | tr / '\\')"
export QVF_NTFS_SHOT_READY="Z:$(echo "$work/ready" | tr / '\\')"
export QVF_NTFS_SHOT_DONE="Z:$(echo "$work/done" | tr / '\\')"
xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
  wine "$0" --gtest_filter=NtfsFrame.WindowForTheScreenshot >run.txt 2>&1 &
  pid=$!
  i=0
  while [ ! -f ready ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done
  sleep 1
  import -window root "$1"
  touch done
  wait $pid' "$win/tests/ntfs/ntfs_road_tests.exe" "$out"
cat run.txt | grep -E "OK|FAILED|Failure|Expected|Actual" | head -20
[ -f ready ] || fail "the window did not get ready"

fusermount3 -u ntfs || fail "unmount ntfs-3g"
# ntfs-3g lets go of the raw view's image a moment after its unmount.
i=0
until fusermount3 -u -q raw 2>/dev/null; do
  i=$((i + 1))
  [ $i -gt 100 ] && fail "unmount the raw view"
  sleep 0.1
done
i=0
while [ "$(python3 "$here/../qvf/lockprobe.py" disk/DVRem.qvf)" != none ]; do
  i=$((i + 1))
  [ $i -gt 300 ] && fail "qvf mount of the disk's medium did not end"
  sleep 0.1
done
mkdir check
"$qvf" mount --read-only disk check --password-file pw || fail "qvf mount of the disk's medium"
cmp -s note.txt check/note.txt || fail "the file written through the window does not read back"
ls -l check
echo "read back through qvf: $(cat check/note.txt)"
fusermount3 -u check
echo "screenshot: $out"
