#!/bin/sh
# Scenario tests of `qvf mount`: real programs (cp, diff, find, rsync,
# truncate, df, fsck.fat, mdir, ntfs-3g, ntfsfix) on a mounted medium, judged
# by what they see and by fsck.fat -n and `qvf audit --verify` afterwards.
#   mount_scenarios.sh QVF DECRYPT-HELPER
# Exit 77 (skipped) where FUSE is not usable.
set -u
QVF=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
DEC=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)

if [ ! -c /dev/fuse ] || ! command -v fusermount3 >/dev/null 2>&1 || ! (exec 3<>/dev/fuse) 2>/dev/null; then
  echo "SKIPPED: FUSE is not usable here (/dev/fuse or fusermount3 missing); qvf mount not tested"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qvf-mount-XXXXXX")
fails=0
cleanup() {
  for d in "$work"/mnt*; do
    [ -d "$d" ] && fusermount3 -u -q "$d" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
cd "$work" || exit 1

fail() {
  echo "FAIL: $*"
  fails=$((fails + 1))
}
ok() {
  d=$1
  shift
  "$QVF" "$@" >out.txt 2>err.txt || fail "$d: exit $?: $(cat err.txt)"
}
# code N DESCRIPTION PATTERN ARGS... : exit N and one line on stderr matching PATTERN.
code() {
  want=$1 d=$2 p=$3
  shift 3
  "$QVF" "$@" >out.txt 2>err.txt
  rc=$?
  [ "$rc" = "$want" ] || fail "$d: exit $rc instead of $want: $(cat err.txt)"
  [ "$(grep -c . err.txt)" = 1 ] || fail "$d: $(grep -c . err.txt) lines on stderr: $(cat err.txt)"
  grep -q -- "$p" err.txt || fail "$d: message '$(cat err.txt)' lacks '$p'"
}
mounted() { grep -q " $1 " /proc/self/mounts; }
# unmount DIR MEDIUM : fusermount3 -u, then wait until the qvf process has
# let go of the medium's lock (it has written the log and the volume) - at
# most 30 s.
unmount() {
  fusermount3 -u "$1" || fail "fusermount3 -u $1"
  i=0
  while [ "$(python3 "$root/tests/qvf/lockprobe.py" "$2"/DVRem.qvf)" != none ]; do
    i=$((i + 1))
    [ $i -gt 300 ] && { fail "qvf mount of $2 did not end"; return; }
    sleep 0.1
  done
}
fsck_ok() {
  rm -f plain.img
  "$DEC" "$1" plain.img "$2" 2>err.txt || { fail "decrypt $1: $(cat err.txt)"; return; }
  fsck.fat -n plain.img >fsck.txt 2>&1 || fail "fsck.fat -n on $1: $(cat fsck.txt)"
}

TZ=Asia/Kolkata
export TZ
printf 'secret-1\n' >pw
printf 'wrong-pass\n' >pww

# The tree: long, non-ASCII and 8.3-colliding names, an empty file and folder.
mkdir -p tree/sub/deeper tree/empty "tree/Ein Ordner mit Umlauten äöü"
printf 'hello\n' >tree/a.txt
: >tree/zero.bin
head -c 3000000 /dev/urandom >tree/sub/big.bin
for i in 1 2 3 4 5 6 7 8 9 10 11 12; do printf '%s\n' $i >"tree/sub/Long Report Name $i.txt"; done
printf 'x\n' >"tree/sub/deeper/$(printf 'n%.0s' $(seq 1 200)).txt"
printf 'y\n' >"tree/Grüße ✓ 日本語.txt"
touch -d '2021-03-04 05:06:08 UTC' tree/a.txt

ok "create" create med --size 64M --password-file pw
mkdir mnt
ok "mount" mount med mnt --password-file pw
mounted "$work/mnt" || fail "mount: nothing mounted"

# ---- real programs on the mount ----------------------------------------------
cp -r tree mnt/ || fail "cp -r into the mount"
diff -r tree mnt/tree >diff.txt 2>&1 || fail "cp -r in: trees differ: $(head -5 diff.txt)"
rm -rf back && cp -r mnt/tree back || fail "cp -r out of the mount"
diff -r tree back >diff.txt 2>&1 || fail "cp -r out: trees differ: $(head -5 diff.txt)"
[ "$(find mnt/tree | wc -l)" = "$(find tree | wc -l)" ] || fail "find sees $(find mnt/tree | wc -l) entries, not $(find tree | wc -l)"
find mnt -name '*.bin' -size +1000k | grep -q big.bin || fail "find -size does not find big.bin"
[ -f mnt/TREE/A.TXT ] || fail "case-insensitive lookup"
rsync -a --modify-window=1 tree/ mnt/synced/ 2>err.txt || fail "rsync 1: $(cat err.txt)"
rsync -a --modify-window=1 --stats tree/ mnt/synced/ >rsync.txt 2>err.txt || fail "rsync 2: $(cat err.txt)"
grep -q "Number of regular files transferred: 0" rsync.txt ||
  fail "the second rsync copied again: $(grep 'files transferred' rsync.txt)"
diff -r tree mnt/synced >/dev/null 2>&1 || fail "rsync: trees differ"
mkdir mnt/moved && mv mnt/tree/sub/big.bin mnt/moved/ || fail "rename across folders"
cmp -s mnt/moved/big.bin tree/sub/big.bin || fail "renamed file differs"
[ -e mnt/tree/sub/big.bin ] && fail "renamed file still in its old folder"
truncate -s 1000 mnt/moved/big.bin && [ "$(stat -c %s mnt/moved/big.bin)" = 1000 ] || fail "truncate to 1000"
head -c 1000 tree/sub/big.bin | cmp -s - mnt/moved/big.bin || fail "truncate kept the wrong bytes"
: >grown.txt
for i in $(seq 1 200); do
  echo "line $i" >>mnt/grown.txt
  echo "line $i" >>grown.txt
done
cmp -s grown.txt mnt/grown.txt || fail "a file grown by appends differs"
for bad in 'a:b' 'q?' 'x*'; do
  if err=$(touch "mnt/$bad" 2>&1); then fail "FAT name $bad accepted"; fi
  echo "$err" | grep -q "Invalid argument" || fail "FAT name $bad: $err"
done
if truncate -s 4G mnt/huge 2>err.txt; then fail "a 4 GiB file was made"; fi
grep -q "File too large" err.txt || fail "4 GiB: $(cat err.txt)"
rm -f mnt/huge
# One file under two spellings: the kernel caches each on its own, and a
# change through one must not leave the other showing the old bytes or size.
echo short >mnt/two.txt
[ "$(cat mnt/two.txt)" = short ] && [ "$(cat mnt/TWO.TXT)" = short ] || fail "two spellings: first read"
# The same size within FAT's 2-second time step: the kernel's attributes
# show no change.
echo SHORT >mnt/TWO.TXT
[ "$(cat mnt/two.txt)" = SHORT ] || fail "two spellings: stale after a write: $(cat mnt/two.txt)"
echo "a longer second version" >mnt/TWO.TXT
[ "$(cat mnt/two.txt)" = "a longer second version" ] || fail "two spellings: stale after a longer write: $(cat mnt/two.txt)"
truncate -s 3 mnt/Two.Txt
[ "$(cat mnt/two.txt)" = "a l" ] || fail "two spellings: stale after a truncate: $(cat mnt/two.txt)"
# Unlinked or renamed over while open: the open keeps the old data until it
# is closed, under the same spelling and under another one; nothing is left.
readfd() { python3 -c 'import os, sys; sys.stdout.write(os.read(int(sys.argv[1]), 100).decode())' "$1"; }
printf 'old data' >mnt/over.txt
printf 'new data' >mnt/over.new
printf 'other old' >mnt/other.txt
printf 'other new' >mnt/other.new
printf 'doomed' >mnt/doomed.txt
exec 5<mnt/over.txt 6<mnt/OTHER.TXT 7<mnt/Doomed.Txt
mv mnt/over.new mnt/over.txt || fail "rename over an open file"
mv mnt/other.new mnt/other.txt || fail "rename over a file open under another spelling"
rm mnt/doomed.txt || fail "unlink of a file open under another spelling"
[ "$(cat mnt/over.txt)" = "new data" ] && [ "$(cat mnt/other.txt)" = "other new" ] || fail "renamed-over files: not the new data"
[ -e mnt/doomed.txt ] && fail "unlinked open file still there"
[ "$(readfd 5)" = "old data" ] || fail "open file renamed over: its data lost"
[ "$(readfd 6)" = "other old" ] || fail "open file renamed over under another spelling: its data lost"
[ "$(readfd 7)" = "doomed" ] || fail "unlinked open file: its data lost"
exec 5<&- 6<&- 7<&-
sleep 0.5
[ "$(ls -A mnt | grep -c 'fuse_hidden\|qvf-unlinked')" = 0 ] || fail "left behind: $(ls -A mnt)"
rm -f mnt/two.txt mnt/over.txt mnt/other.txt
df -B1 --output=avail mnt | tail -1 >df.txt
freeNow=$(tr -d ' ' <df.txt)
[ "$freeNow" -gt 50000000 ] && [ "$freeNow" -lt 67108864 ] || fail "df shows $freeNow bytes free"
rm -r mnt/synced || fail "rm -r on the mount"
unmount "$work/mnt" med
mounted "$work/mnt" && fail "still mounted after fusermount3 -u"

# After the unmount: a sound volume, and the log holds what was done.
fsck_ok med pw
ok "check" check med --password-file pw
ok "audit --verify" audit med --verify --password-file pw
grep -q "copy-in .*mnt/tree/a.txt *-> *\\\\tree\\\\a.txt" out.txt || fail "no copy-in record for a.txt"
grep -q "copy-out *\\\\tree\\\\a.txt" out.txt || fail "no copy-out record for a.txt"
grep -q "rename *\\\\tree\\\\sub\\\\big.bin *-> *\\\\moved\\\\big.bin" out.txt || fail "no rename record"
grep -q "delete *\\\\synced" out.txt || fail "no delete record"
grep -q "create *\\\\moved" out.txt || fail "no mkdir record"
# ... and independent readers see the same files.
mdir -i plain.img ::/tree/sub >mdir.txt 2>&1 || fail "mdir on the decrypted volume"
grep -q "Long Report Name 12.txt" mdir.txt || fail "mtools does not see the long names"

# ---- foreground mount ended by Ctrl+C -------------------------------------------
"$QVF" mount -f med mnt --password-file pw >fg.out 2>fg.err &
pid=$!
i=0
until mounted "$work/mnt" || [ $i -gt 100 ]; do sleep 0.1; i=$((i + 1)); done
echo ctrl-c >mnt/ctrlc.txt || fail "write under -f"
kill -INT $pid
wait $pid || fail "mount -f after Ctrl+C: exit $?: $(cat fg.err)"
mounted "$work/mnt" && fail "still mounted after Ctrl+C"
ok "audit after Ctrl+C" audit med --verify --password-file pw
grep -q "copy-in .*ctrlc.txt" out.txt || fail "Ctrl+C lost the last record"

# ---- names no Linux folder can hold: left out, the rest readable ----------------
mkdir -p hostile
printf 'good\n' >hostile/good.txt
for n in +000001 +00003 +01 +0000005; do printf 'bad\n' >"hostile/$n"; done
ok "put hostile" put -R hostile med:/ --password-file pw
"$DEC" med plain.img pw && python3 "$root/tests/qvf/craftnames.py" plain.img '+000001=../../x' '+00003=/tmp/x' \
  '+01=a:b' '+0000005=bad\x1b[31m' && "$DEC" --encrypt med plain.img pw || fail "crafting hostile names"
ok "mount hostile" mount med mnt --password-file pw
[ "$(ls mnt/hostile)" = good.txt ] || fail "hostile names listed: $(ls mnt/hostile | od -c | head -3)"
cat mnt/hostile/good.txt >/dev/null || fail "ordinary file beside hostile names unreadable"
unmount "$work/mnt" med

# ---- passwords, lock-out, read-only ------------------------------------------------
printf 'MinPassLen = 8\nVantrix/RetryAttempts = 9\nVantrix/LockAttempts = 3\n' >policy.txt
printf 'secret-1\nread-only-1\n' >pwl
ok "create locking" create ml --size 4M --policy policy.txt --read-only-password --password-file pwl
code 4 "wrong password" "wrong password (2 attempts left" mount ml mnt --password-file pww
mounted "$work/mnt" && fail "a wrong password mounted something"
code 4 "wrong password (ls, the same line)" "wrong password (1 attempt left" ls ml --password-file pww
code 5 "the third wrong password locks" "medium locked" mount ml mnt --password-file pww
code 5 "locked" "medium locked after too many wrong passwords" mount ml mnt --password-file pw
mounted "$work/mnt" && fail "a locked medium mounted something"
cp err.txt mount-locked.txt
"$QVF" ls ml --password-file pw >/dev/null 2>err.txt
sed 's/^qvf: [^:]*: //' err.txt >a.txt
sed 's/^qvf: [^:]*: //' mount-locked.txt >b.txt
cmp -s a.txt b.txt || fail "mount and ls say different things for a locked medium: $(cat a.txt) / $(cat b.txt)"
code 1 "no such folder" "no such folder" mount med nowhere --password-file pw
printf 'read-only-1\n' >pwro
ok "create with read-only password" create mr --size 4M --read-only-password --password-file pwl
ok "put into mr" put tree/a.txt mr:/ --password-file pw
ok "mount with the read-only password" mount mr mnt --password-file pwro
grep -q "mounted read-only: opened with the read-only password" err.txt || fail "read-only mount not told: $(cat err.txt)"
cat mnt/a.txt >/dev/null || fail "read on a read-only mount"
if err=$(touch mnt/new 2>&1); then fail "write on a read-only mount"; fi
echo "$err" | grep -q "Read-only file system" || fail "read-only mount: $err"
unmount "$work/mnt" mr
ok "mount --read-only" mount --read-only med mnt --password-file pw
if err=$(rm mnt/grown.txt 2>&1); then fail "rm on --read-only"; fi
echo "$err" | grep -q "Read-only file system" || fail "--read-only: $err"
unmount "$work/mnt" med

# ---- the raw view, and repair of a damaged medium ----------------------------------
ok "mount --raw" mount --raw med mnt --password-file pw
[ "$(stat -c %s mnt/volume.img)" = 67108864 ] || fail "volume.img has $(stat -c %s mnt/volume.img) bytes"
fsck.fat -n mnt/volume.img >fsck.txt 2>&1 || fail "fsck.fat -n on volume.img: $(cat fsck.txt)"
mdir -i mnt/volume.img ::/tree >mdir.txt 2>&1 && grep -q "a       txt\|a.txt" mdir.txt || fail "mdir -i volume.img: $(head -3 mdir.txt)"
unmount "$work/mnt" med
ok "mount --raw read-only password" mount --raw mr mnt --password-file pwro
[ "$(stat -c %a mnt/volume.img)" = 400 ] || fail "read-only raw view is mode $(stat -c %a mnt/volume.img)"
if (exec 3>>mnt/volume.img) 2>/dev/null; then fail "read-only raw view opened for writing"; fi
unmount "$work/mnt" mr
# A crossed chain: two files share a cluster.
ok "create damaged" create md --size 8M --password-file pw
head -c 5000 /dev/urandom >one.bin
head -c 5000 /dev/urandom >two.bin
ok "put one" put one.bin two.bin md:/ --password-file pw
"$DEC" md plain.img pw || fail "decrypt md"
python3 - plain.img <<'EOF' || fail "crossing the chains"
import struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
bps, spc, res, nfat, rootents = struct.unpack_from("<HBHBH", d, 11)
spf = struct.unpack_from("<H", d, 22)[0]
root = (res + nfat * spf) * bps
first = {}
for off in range(root, root + rootents * 32, 32):
    name = bytes(d[off:off + 11])
    if name in (b"ONE     BIN", b"TWO     BIN"):
        first[name] = off
# TWO.BIN starts at ONE.BIN's first cluster.
c = struct.unpack_from("<H", d, first[b"ONE     BIN"] + 26)[0]
struct.pack_into("<H", d, first[b"TWO     BIN"] + 26, c)
open(sys.argv[1], "wb").write(d)
EOF
"$DEC" --encrypt md plain.img pw || fail "encrypt md"
"$QVF" check md --password-file pw >out.txt 2>err.txt && fail "check passed a crossed chain"
fsck.fat -n plain.img >/dev/null 2>&1 && fail "fixture: fsck.fat -n sees no damage"
ok "check --repair" check --repair md --password-file pw
grep -q "repaired" out.txt || fail "check --repair does not say it repaired: $(cat out.txt)"
ok "check after repair" check md --password-file pw
fsck_ok md pw
code 1 "repair needs full access" "read-only password" check --repair mr --password-file pwro
# Without fsck.fat (hidden in a private mount namespace where one can be made).
if unshare -m true 2>/dev/null; then
  unshare -m sh -c 'mount --bind /dev/null "$(command -v fsck.fat)" && exec "$@"' sh \
    "$QVF" check --repair md --password-file pw >out.txt 2>err.txt
  rc=$?
  [ "$rc" = 1 ] && grep -q "fsck.fat is not installed (package dosfstools); nothing was changed" err.txt ||
    fail "repair without fsck.fat: exit $rc: $(cat err.txt)"
else
  echo "SKIPPED: check --repair without fsck.fat (no private mount namespace here)"
fi

# ---- an NTFS medium ---------------------------------------------------------------
if command -v mkntfs >/dev/null 2>&1 && command -v ntfs-3g >/dev/null 2>&1; then
  ok "create ntfs carrier" create mn --size 32M --password-file pw
  truncate -s 33554432 ntfs.img
  mkntfs -q -F -f -L QVFNTFS ntfs.img >/dev/null 2>&1 || fail "mkntfs"
  "$DEC" --encrypt mn ntfs.img pw || fail "wrapping the NTFS volume"
  ok "mount ntfs" mount mn mnt --password-file pw
  head -c 500000 /dev/urandom >n.bin
  cp n.bin mnt/n.bin && sync && cmp -s n.bin mnt/n.bin || fail "NTFS: file written and read back differs"
  unmount "$work/mnt" mn
  sleep 1
  ok "mount ntfs again" mount --read-only mn mnt --password-file pw
  cmp -s n.bin mnt/n.bin || fail "NTFS: file lost after unmount"
  unmount "$work/mnt" mn
  ok "raw view of ntfs" mount --raw --read-only mn mnt --password-file pw
  ntfsfix -n mnt/volume.img >ntfsfix.txt 2>&1 || fail "ntfsfix -n: $(cat ntfsfix.txt)"
  unmount "$work/mnt" mn
else
  echo "SKIPPED: NTFS part (mkntfs or ntfs-3g missing)"
fi

if [ $fails = 0 ]; then
  echo "all qvf mount scenarios passed"
  exit 0
fi
echo "$fails qvf mount scenario checks failed"
exit 1
