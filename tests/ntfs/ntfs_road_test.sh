#!/bin/sh
# Makes an NTFS medium (the qvf tool makes the container, mkntfs the volume,
# the test helper wraps the plain image in the container) and runs the NTFS
# road's tests over it. Usage:
#   ntfs_road_test.sh RUNNER QVF DECRYPT-HELPER TEST-PROGRAM
# RUNNER is "-" natively, or the Wine wrapper for Windows programs.
set -u
runner=$1 qvf=$2 helper=$3 test=$4
run() {
  if [ "$runner" = - ]; then "$@"; else "$runner" "$@"; fi
}
if ! command -v mkntfs >/dev/null 2>&1; then
  echo "SKIPPED: mkntfs is missing (package ntfs-3g)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qvf-ntfs-road.XXXXXX") || exit 1
cleanup() {
  [ -d "$work/pfx" ] && WINEPREFIX=$work/pfx wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
cd "$work" || exit 1
if [ "$runner" != - ]; then
  # A private Wine prefix whose drive D: shows a host folder: the drive the
  # simulated bus gives the virtual disk, where the window's files and the
  # medium's audit log land.
  export QVF_WINEPREFIX="$work/pfx"
  WINEPREFIX=$QVF_WINEPREFIX WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    wineboot -i >/dev/null 2>&1
  WINEPREFIX=$QVF_WINEPREFIX wineserver -w
  touch "$QVF_WINEPREFIX/.qvf-ready"
  mkdir disk
  ln -s "$work/disk" "$QVF_WINEPREFIX/dosdevices/d:"
  export QVF_NTFS_DISK_SHOWN=1
fi
printf 'secret-Ntfs-1\nreadonly-Ntfs-2\n' >pw
run "$qvf" create medium --size 32M --password-file pw --read-only-password >create.txt 2>&1 || { cat create.txt; exit 1; }
truncate -s 33554432 ntfs.img
mkntfs -q -F -f -L QVFNTFS ntfs.img >mkntfs.txt 2>&1 || { cat mkntfs.txt; exit 1; }
run "$helper" --encrypt medium ntfs.img pw >wrap.txt 2>&1 || { cat wrap.txt; exit 1; }
rm -f ntfs.img
QVF_NTFS_MEDIUM=$work/medium QVF_NTFS_PASSWORD=secret-Ntfs-1 QVF_NTFS_RO_PASSWORD=readonly-Ntfs-2 run "$test"
