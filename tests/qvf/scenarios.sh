#!/bin/sh
# Scenario tests of the qvf tool: drive the built binary end to end and judge
# the results with real tools (diff, mtools, fsck.fat -n on the decrypted
# volume).
#   scenarios.sh QVF DECRYPT-HELPER [native|wine]
# With "wine" both programs are Windows builds started through scripts/wine-run.
set -u
# Wine needs a display; one virtual display for the whole run instead of one
# per program start.
if [ "${3:-}" = wine ] && [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" "$@"
fi
QVF=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
DEC=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
MODE=${3:-native}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(pwd)/qvf-scenarios-$MODE
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
fails=0

run() {
  if [ "$MODE" = wine ]; then "$root/scripts/wine-run" "$QVF" "$@"; else "$QVF" "$@"; fi
}
decrypt() {
  if [ "$MODE" = wine ]; then "$root/scripts/wine-run" "$DEC" "$@"; else "$DEC" "$@"; fi
}
fail() {
  echo "FAIL: $*"
  fails=$((fails + 1))
}
# ok DESCRIPTION ARGS... : the command succeeds.
ok() {
  d=$1
  shift
  run "$@" >out.txt 2>err.txt || fail "$d: exit $?: $(cat err.txt)"
}
# oneline DESCRIPTION PATTERN : err.txt holds one line that matches PATTERN.
oneline() {
  # (Wine's and the X server's own notes are not the program's output.)
  grep -v -e '^X connection to' -e '^[0-9a-f]\{4\}:[a-z]*:' -e '^wine: ' err.txt >err2.txt
  mv err2.txt err.txt
  n=$(grep -c . err.txt)
  [ "$n" = 1 ] || fail "$1: $n lines on stderr: $(cat err.txt)"
  grep -q -- "$2" err.txt || fail "$1: message '$(cat err.txt)' lacks '$2'"
}
# bad DESCRIPTION PATTERN ARGS... : the command fails with one line on
# stderr that matches PATTERN.
bad() {
  d=$1
  p=$2
  shift 2
  if run "$@" >out.txt 2>err.txt; then
    fail "$d: succeeded"
    return
  fi
  oneline "$d" "$p"
}
# code N DESCRIPTION PATTERN ARGS... : the command exits with status N
# (docs/qvf-exit-codes.md) and one line on stderr that matches PATTERN.
code() {
  want=$1
  d=$2
  p=$3
  shift 3
  run "$@" >out.txt 2>err.txt
  rc=$?
  [ "$rc" = "$want" ] || fail "$d: exit $rc instead of $want: $(cat err.txt)"
  oneline "$d" "$p"
}
# fsck_ok MEDIUM PWFILE : the decrypted volume passes fsck.fat -n.
fsck_ok() {
  rm -f plain.img
  decrypt "$1" plain.img "$2" 2>err.txt || { fail "decrypt $1: $(cat err.txt)"; return; }
  fsck.fat -n plain.img >fsck.txt 2>&1 || fail "fsck.fat -n on $1: $(cat fsck.txt)"
}

# The tree that goes onto every medium.
mkdir -p tree/sub/deeper tree/empty
printf 'hello\n' >tree/a.txt
: >tree/zero.bin
head -c 200000 /dev/urandom >tree/sub/big.bin
head -c 4096 /dev/urandom >tree/sub/cluster.bin
printf 'x\n' >"tree/sub/deeper/a long name é.txt"
touch -d '2021-03-04 05:06:08 UTC' tree/a.txt
# Not UTC, so that the medium's local times and the host's UTC times differ.
TZ=Asia/Kolkata
export TZ
printf 'secret-1\n' >pw

# ---- every FAT type in both layouts ----------------------------------------
for medium in "12 single 4M" "12 multi 4M" "16 single 24M" "16 multi 24M" "32 single 40M" "32 multi 40M"; do
  set -- $medium
  fat=$1 layout=$2 size=$3
  m=med$fat$layout
  opts="--size $size --fat $fat"
  [ "$fat" = 32 ] && opts="$opts --cluster 512"
  [ "$layout" = multi ] && opts="$opts --files 3"
  [ "$fat$layout" = 16multi ] && opts="$opts --sector-size 2048"
  [ "$fat$layout" = 32single ] && opts="$opts --iv-base 12345 --label DEMO"
  ok "create $m" create $m $opts --password-file pw || continue
  if [ "$layout" = multi ]; then
    [ -f $m/dvrem000.qvf ] && [ -f $m/DVREM001.QVF ] && [ -f $m/DVREM002.QVF ] || fail "$m: series files missing"
  else
    [ -f $m/DVRem.qvf ] || fail "$m: DVRem.qvf missing"
  fi
  ok "info $m" info $m --password-file pw
  grep -q "FAT$fat" out.txt || fail "info $m does not say FAT$fat"
  ok "put tree $m" put tree $m:/ -R --password-file pw
  ok "ls $m" ls $m:/tree -R --password-file pw
  grep -q "a long name é.txt" out.txt || fail "ls $m: long name missing"
  ok "ls --json $m" ls $m:/ -R --json --password-file pw
  python3 -c 'import json,sys; d=json.load(open("out.txt")); sys.exit(0 if any(e["path"]=="/tree/sub/big.bin" and e["size"]==200000 for e in d) else 1)' ||
    fail "ls --json $m: big.bin missing or wrong"
  rm -rf back
  ok "get $m" get $m:/tree back -R --password-file pw
  diff -r tree back >/dev/null || fail "get $m: tree differs"
  [ "$(stat -c %Y back/a.txt)" -ge $(($(stat -c %Y tree/a.txt) - 2)) ] && [ "$(stat -c %Y back/a.txt)" -le "$(stat -c %Y tree/a.txt)" ] ||
    fail "get $m: modification time not kept"
  ok "mv $m" mv $m:/tree/a.txt $m:/tree/renamed.txt --password-file pw
  ok "rm $m" rm $m:/tree/sub/deeper -R --password-file pw
  ok "check $m" check $m --password-file pw
  fsck_ok $m pw
  # An independent reader sees the same data.
  mcopy -n -i plain.img ::/tree/sub/big.bin mbig.bin 2>/dev/null && cmp -s mbig.bin tree/sub/big.bin ||
    fail "$m: mtools reads big.bin differently"
  mdir -i plain.img ::/tree/renamed.txt >mdir.txt 2>&1 || fail "$m: renamed file not visible to mtools"
  grep -q "2021-03-04 *10:36" mdir.txt || fail "$m: FAT time is not the local time: $(grep -i renamed mdir.txt)"
  if mdir -i plain.img ::/tree/sub/deeper >/dev/null 2>&1; then fail "$m: deleted folder still there"; fi
  rm -f mbig.bin
done

# ---- copy rules like cp -r ------------------------------------------------------
m=med12single
rm -rf into && mkdir into
ok "get into existing folder" get $m:/tree into -R --password-file pw
[ -f into/tree/renamed.txt ] || fail "get into an existing folder does not make DEST/tree"
rm -rf rootcopy
ok "get root" get $m:/ rootcopy -R --password-file pw
[ -f rootcopy/tree/renamed.txt ] && [ ! -e rootcopy/qxsectormap.hidden ] || fail "get of the root is wrong"
code 1 "get folder without -R" "use -R" get $m:/tree x --password-file pw
bad "missing path" "no such file" ls $m:/nothing/here --password-file pw
if [ "$MODE" = native ]; then
  # (A Windows host cannot hold such a name either.)
  printf 'q\n' >'bad?name.txt'
  bad "name FAT cannot hold" "not valid on FAT" put 'bad?name.txt' $m:/ --password-file pw
fi
bad "folder name FAT cannot hold" "not valid on FAT" mkdir "$m:/a*b" --password-file pw
ok "audit $m" audit $m --verify --password-file pw
grep -q "copy-in .*tree[/\\]sub[/\\]cluster.bin  ->  .tree.sub.cluster.bin" out.txt || fail "audit $m: host path of a copy-in: $(grep cluster out.txt)"
if [ "$MODE" = native ]; then
  grep -q "copy-in  *$PWD/tree/sub/cluster.bin" out.txt || fail "audit $m: the host path is not the host's: $(grep cluster out.txt)"
fi
grep -q "copy-in" out.txt && grep -q "rename" out.txt && grep -q "delete" out.txt && grep -q "copy-out" out.txt ||
  fail "audit $m lacks records: $(cat out.txt)"
ok "audit --json $m" audit $m --json --password-file pw
python3 -c 'import json; json.load(open("out.txt"))' || fail "audit --json is not JSON"

# ---- plaintext on the host: a new file for its owner only, never written through ----
if [ "$MODE" = native ]; then
  saved_umask=$(umask); umask 022
  rm -f priv.txt theirs.txt dest.txt victim.txt link.txt
  ok "get makes a new file" get $m:/tree/renamed.txt priv.txt --password-file pw
  [ "$(stat -c %a priv.txt)" = 600 ] || fail "get made a file of mode $(stat -c %a priv.txt) instead of 600"
  # Another user's world-writable file at DEST (seen through a second link
  # to it) and a symbolic link at DEST are replaced, not written through.
  printf 'theirs\n' >theirs.txt; chmod 666 theirs.txt; ln theirs.txt dest.txt
  printf 'victim\n' >victim.txt; ln -s victim.txt link.txt
  ok "get over a world-writable file" get $m:/tree/renamed.txt dest.txt --password-file pw
  ok "get over a symbolic link" get $m:/tree/renamed.txt link.txt --password-file pw
  [ "$(cat theirs.txt)" = theirs ] || fail "get wrote through the existing file at DEST"
  [ "$(cat victim.txt)" = victim ] && [ ! -L link.txt ] || fail "get wrote through the symbolic link at DEST"
  [ "$(stat -c %a dest.txt)" = 600 ] && [ "$(stat -c %a link.txt)" = 600 ] || fail "a replaced DEST is not mode 600"
  cmp -s dest.txt priv.txt && cmp -s link.txt priv.txt || fail "a replaced DEST does not hold the file"
  umask "$saved_umask"
fi

# ---- put -R onto what is there merges; the old files stay until replaced ----
ok "put -R onto the same tree merges" put tree $m:/ -R --password-file pw
rm -rf back
ok "get merged tree" get $m:/tree back -R --password-file pw
[ -f back/renamed.txt ] || fail "merge lost a file that was only on the medium"
rm -f back/renamed.txt
diff -r tree back >/dev/null || fail "merge: the tree on the medium differs from the host's"
ok "check after merge" check $m --password-file pw
ok "audit after merge" audit $m --verify --password-file pw

# ---- passwords, policy, lock-out and recovery ----------------------------------
cat >policy.txt <<'POL'
# at least 8 characters; the medium locks after 3 wrong passwords
MinPassLen = 8
Vantrix/LockAttempts = 3
Vantrix/PasswordNote = At least 8 characters.
POL
printf 'Passw0rd-1\nReadOnly-1\n' >pw2
ok "create with policy" create mp --size 2M --read-only-password --policy policy.txt --recovery-file rec.txt --password-file pw2
if [ "$MODE" = native ]; then
  [ "$(stat -c %a rec.txt)" = 600 ] || fail "the recovery file is mode $(stat -c %a rec.txt), not 600"
  # The response key opens the medium: an existing file (someone else may
  # hold it open) or a symbolic link at its name is refused, and left alone.
  printf 'theirs\n' >rec-taken.txt; chmod 666 rec-taken.txt
  ln -sf rec-elsewhere.txt rec-link.txt; rm -f rec-elsewhere.txt
  for r in rec-taken.txt rec-link.txt; do
    rm -rf mrec
    bad "recovery file over $r" "never overwritten" create mrec --size 1M --recovery-file $r --password-file pw
    [ ! -e mrec/DVRem.qvf ] || fail "a medium was kept although its recovery file $r could not be written"
  done
  [ "$(cat rec-taken.txt)" = theirs ] || fail "the recovery data went into an existing file"
  [ ! -e rec-elsewhere.txt ] || fail "the recovery data followed a symbolic link"
fi
printf 'Passw0rd-1\n' >pwa
ok "put with password" put tree/a.txt mp:/ --password-file pwa
printf 'Passw0rd-1\nshort\n' >pwc
bad "new password breaks the policy" "policy" passwd mp --password-file pwc
printf 'Passw0rd-1\nPassw0rd-2\n' >pwc
ok "passwd" passwd mp --password-file pwc
code 4 "old password is wrong" "wrong password (2 attempts left" ls mp --password-file pwa
printf 'Passw0rd-2\nReadOnly-2\n' >pwr
ok "passwd --read-only" passwd mp --read-only --password-file pwr
printf 'ReadOnly-2\n' >pwro
ok "read-only password lists" ls mp --password-file pwro
code 1 "read-only password cannot change" "read-only password" mkdir mp:/x --password-file pwro
printf 'Passw0rd-2\n' >pwb
ok "new password opens (clears the count)" mkdir mp:/made --password-file pwb
printf 'wrong-pass\n' >pww
code 4 "wrong 1" "2 attempts left" ls mp --password-file pww
code 4 "wrong 2" "1 attempt left" ls mp --password-file pww
code 5 "wrong 3 locks" "qvf recover. opens it" ls mp --password-file pww
code 5 "locked for the right password too" "locked" ls mp --password-file pwb
ok "info shows the lock" info mp --password-file pwro
grep -q "lock state: *locked" out.txt || fail "info does not show the lock: $(grep lock out.txt)"
: >empty
run recover mp --password-file empty >chal.txt 2>err.txt && fail "recover without response succeeded"
grep -q "no response given" err.txt || fail "recover without response: $(cat err.txt)"
sed -n '2,$p' chal.txt >challenge.txt
if run respond --recovery-file rec.txt <challenge.txt >response.txt 2>err.txt; then
  { cat response.txt; echo; echo 'Recovered-3'; } >recover-input.txt
  if run recover mp --password-stdin <recover-input.txt >out.txt 2>err.txt; then
    printf 'Recovered-3\n' >pwn
    ok "recovered password opens" ls mp --password-file pwn
    ok "info after recovery" info mp --password-file pwn
    grep -q "lock state: *not locked" out.txt || fail "still locked after recovery"
  else
    fail "recover: $(cat err.txt)"
  fi
else
  fail "respond: $(cat err.txt)"
fi
printf 'FFFF\n' | run respond --recovery-file rec.txt >/dev/null 2>err.txt && fail "respond accepted a foreign challenge"
ok "audit mp" audit mp --verify --password-file pwn
grep -q "create" out.txt || fail "audit mp lacks the new folder"
ok "check mp" check mp --password-file pwn
fsck_ok mp pwn

# ---- open medium, damage ---------------------------------------------------------
ok "create --open" create mo --size 1M --open --password-file empty
ok "open medium without password" put tree/a.txt mo:/ --password-file empty
head -c 1500000 /dev/urandom >toobig.bin
bad "too big for the medium" "no space left" put toobig.bin mo:/ --password-file empty
bad "nothing left behind" "no such file" ls mo:/toobig.bin --password-file empty
bad "not a medium" "no medium found" ls tree --password-file pw
truncate -s 4294967296 big4g.bin
code 1 "larger than FAT holds" "4 GiB limit" put big4g.bin mo:/ --password-file empty
rm -f big4g.bin
printf 'x\n' >qxsectormap.hidden
code 1 "the audit log's name" "name reserved" put qxsectormap.hidden mo:/ --password-file empty
# An overwrite without room beside the old file: refused with the figures,
# the old file unchanged; --in-place overwrites in place.
mkdir -p ow1 ow2
head -c 600000 /dev/urandom >ow1/f.bin
head -c 600000 /dev/urandom >ow2/f.bin
ok "put the file to replace" put ow1/f.bin mo:/ --password-file empty
code 1 "overwrite without room" "needed, .* free.*--in-place" put ow2/f.bin mo:/ --password-file empty
rm -f got.bin
ok "get the kept file" get mo:/f.bin got.bin --password-file empty
cmp -s got.bin ow1/f.bin || fail "a refused overwrite changed the old file"
ok "overwrite in place" put ow2/f.bin mo:/ --in-place --password-file empty
rm -f got.bin
ok "get the replaced file" get mo:/f.bin got.bin --password-file empty
cmp -s got.bin ow2/f.bin || fail "--in-place did not replace the file"
ok "check after in-place" check mo --password-file empty
fsck_ok mo empty
cp -r med12single broken
dd if=/dev/zero of=broken/DVRem.qvf bs=512 seek=1 count=1 conv=notrunc 2>/dev/null
if run check broken --password-file pw >out.txt 2>err.txt; then
  fail "check passed a damaged volume"
else
  tail -n 1 err.txt | grep -q "volume damaged" || fail "check on a damaged volume: $(tail -n 1 err.txt)"
fi
code 2 "usage" "" create
code 2 "not a MEDIUM:PATH" "expected MEDIUM:PATH" rm med12single --password-file pw
code 2 "unknown attribute" "unknown attribute" attrib med12single:/tree +x --password-file pw
code 4 "no password" "no password given" ls mp --password-file empty
for c in create info ls get put rm mkdir mv attrib passwd recover respond audit check; do
  run $c --help >out.txt 2>&1 || fail "$c --help"
  grep -q "Usage" out.txt || fail "$c --help shows no usage"
done

# ---- the no-echo prompt on a terminal (native: a pseudo-terminal) ----------
if [ "$MODE" = native ]; then
  QVF="$QVF" python3 - <<'PY' || fail "terminal prompt"
import os, pty, select, sys
pid, fd = pty.fork()
if pid == 0:
    os.execv(os.environ["QVF"], [os.environ["QVF"], "ls", "med12single"])
out, answers = b"", [b"not-the-one\n", b"secret-1\n"]
while True:
    r, _, _ = select.select([fd], [], [], 20)
    if not r:
        break
    try:
        data = os.read(fd, 4096)
    except OSError:
        break
    if not data:
        break
    out += data
    if answers and out.rstrip().endswith(b":") and out.count(b"Password for") > 2 - len(answers):
        os.write(fd, answers.pop(0))
_, status = os.waitpid(pid, 0)
text = out.decode(errors="replace")
ok = os.WEXITSTATUS(status) == 0 and "Wrong password." in text and "tree/" in text
ok = ok and "not-the-one" not in text and "secret-1" not in text
if not ok:
    print(text)
sys.exit(0 if ok else 1)
PY
fi

# ---- leftovers of cut-off copies: check lists them and changes nothing -------
m=med16single
mkdir -p lo
printf 'half\n' >lo/renamed.txt.qvf-partial
printf 'only copy\n' >lo/gone.txt.qvf-partial
ok "place leftovers" put lo/renamed.txt.qvf-partial lo/gone.txt.qvf-partial $m:/tree --password-file pw
sum_before=$(cat $m/DVRem.qvf | md5sum)
ok "check lists leftovers" check $m --password-file pw
grep -q 'leftover of a cut-off copy: .tree.renamed.txt.qvf-partial (its original is intact' out.txt &&
  grep -q 'leftover of a cut-off copy: .tree.gone.txt.qvf-partial (kept' out.txt ||
  fail "check does not list the leftovers: $(cat out.txt)"
[ "$(cat $m/DVRem.qvf | md5sum)" = "$sum_before" ] || fail "check changed the medium"
ok "a change frees the leftover" mkdir $m:/after-sweep --password-file pw
code 1 "freed leftover" "no such file" ls $m:/tree/renamed.txt.qvf-partial --password-file pw
ok "orphan leftover kept" ls $m:/tree/gone.txt.qvf-partial --password-file pw
ok "orphan leftover removed by hand" rm $m:/tree/gone.txt.qvf-partial --password-file pw

# ---- the medium lock: one writer at a time, readers side by side -----------
# (The first program holds its session while it waits for its password or
# for room in a full pipe; lockprobe.py reads the lock from outside.)
f=$m/DVRem.qvf
# wait_lock KIND : until the medium's lock is of that kind (at most 60 s).
wait_lock() {
  i=0
  until [ "$(python3 "$root/tests/qvf/lockprobe.py" "$f")" = "$1" ]; do
    i=$((i + 1))
    [ $i -gt 600 ] && { fail "the lock never became $1"; return 1; }
    sleep 0.1
  done
}
rm -f pwpipe lsout
mkfifo pwpipe lsout
run put tree/sub/big.bin $m:/ --password-stdin <pwpipe >lockA.out 2>lockA.err &
a=$!
exec 3>pwpipe
wait_lock exclusive
code 3 "second writer" "$m: medium in use by another program" put tree/a.txt $m:/ --password-file pw
code 3 "mkdir beside a writer" "$m: medium in use by another program" mkdir $m:/other --password-file pw
code 3 "info beside a writer" "$m: medium in use by another program" info $m --password-file pw
printf 'secret-1\n' >&3
exec 3>&-
wait $a || fail "first writer: exit $?: $(cat lockA.err)"
ok "check after the writers" check $m --password-file pw
grep -q "volume is consistent" out.txt && ! grep -q leftover out.txt || fail "check after the writers: $(cat out.txt)"
ok "audit after the writers" audit $m --verify --password-file pw --json
python3 -c 'import json,sys; r=[x for x in json.load(open("out.txt"))["records"] if x.get("action")==8]; sys.exit(0 if r and r[-1]["secondName"]=="\\big.bin" else 1)' ||
  fail "the first writer's copy is not the last copy-in record"
code 1 "the refused mkdir left nothing" "no such file" ls $m:/other --password-file pw

mkdir -p many
i=0
while [ $i -lt 250 ]; do
  : >"many/$(printf 'entry-%03d-%0150d' $i 0)"
  i=$((i + 1))
done
ok "put many entries" put many $m:/ -R --password-file pw
run ls $m:/ -R --json --password-file pw >lsout 2>lsA.err &
a=$!
exec 4<lsout
wait_lock shared
# Every password is counted on the medium before it is tried, which needs
# the medium alone: a second reader is refused before it asks.
code 3 "second reader beside a reader" "$m: medium in use by another program" ls $m:/many --password-file pw
code 3 "writer beside a reader" "$m: medium in use by another program" mkdir $m:/other --password-file pw
cat <&4 >lsA.out
exec 4<&-
wait $a || fail "first reader: exit $?: $(cat lsA.err)"
grep -q "entry-249" lsA.out || fail "first reader's listing is incomplete"
rm -f pwpipe lsout

# ---- Ctrl+C (native only: signals do not cross into Wine reliably) ----------
# The stop comes while a large file is being copied over an older version of
# itself: the files completed before it stay (and are in the audit log), the
# old version stays byte for byte, and no temporary file is left.
if [ "$MODE" = native ]; then
  # until_busy PID CONDITION... : until the condition holds, or the process ended.
  until_busy() {
    p=$1
    shift
    i=0
    while kill -0 "$p" 2>/dev/null && ! "$@"; do
      i=$((i + 1))
      [ $i -gt 1200 ] && return 1
      sleep 0.05
    done
  }
  read_over() { [ "$(awk '/^rchar/ {print $2}' /proc/$1/io 2>/dev/null || echo 0)" -gt "$2" ]; }
  partial_in() { [ -n "$(find "$1" -name '*.qvf-partial*' 2>/dev/null)" ]; }
  copies() { # copies ACTION FOLDER: copy records into or out of FOLDER on the medium
    python3 -c 'import json,sys; r=json.load(open("out.txt"))["records"]; a=int(sys.argv[1]); k=1 if a==8 else 0
print(len([x for x in r if x.get("action")==a and x[["firstName","secondName"][k]].startswith(sys.argv[2])]))' "$@"
  }
  ok "create large" create mstop --size 160M --password-file pw
  mkdir -p stop old
  head -c 60000000 /dev/zero | tr '\0' '\1' >old/huge.bin
  ok "mkdir stop" mkdir mstop:/stop --password-file pw
  ok "put the old version" put old/huge.bin mstop:/stop --password-file pw
  for n in 1 2 3 5 6; do printf 'small %s\n' $n >stop/s$n.txt; done
  head -c 60000000 /dev/zero >stop/huge.bin
  "$QVF" put stop mstop:/ -R --password-file pw >out.txt 2>err.txt &
  pid=$!
  until_busy $pid read_over $pid 10000000
  # Held in the middle of its copy, the writer keeps the medium to itself.
  kill -STOP $pid 2>/dev/null
  "$QVF" mkdir mstop:/beside --password-file pw >out2.txt 2>err2.txt
  rc=$?
  [ $rc = 3 ] && grep -q "mstop: medium in use by another program" err2.txt ||
    fail "mkdir beside a copy in progress: exit $rc: $(cat err2.txt)"
  kill -INT $pid 2>/dev/null
  kill -CONT $pid 2>/dev/null
  wait $pid
  rc=$?
  if [ $rc = 130 ]; then
    kept=$(sed -n 's/.*interrupted; \([0-9]*\) files\{0,1\} copied before the stop .* kept.*/\1/p' err.txt)
    [ -n "$kept" ] || fail "Ctrl+C put: $(cat err.txt)"
    rm -f huge.back
    ok "get the old version" get mstop:/stop/huge.bin huge.back --password-file pw
    cmp -s huge.back old/huge.bin || fail "Ctrl+C put changed the file it was overwriting"
    ok "ls after Ctrl+C" ls mstop:/stop --password-file pw
    grep -q "qvf-partial" out.txt && fail "Ctrl+C put left a temporary file"
    there=$(grep -c 's[0-9].txt' out.txt)
    [ "$there" = "$kept" ] || fail "Ctrl+C put: $kept files reported kept, $there on the medium"
    ok "audit after Ctrl+C put" audit mstop --verify --json --password-file pw
    [ "$(copies 8 '\stop\s')" = "$kept" ] || fail "Ctrl+C put: the audit log does not list exactly the kept files"
  else
    fail "Ctrl+C put: exit $rc: $(cat err.txt)"
  fi
  ok "check after Ctrl+C put" check mstop --password-file pw
  # get -R: the stop comes while the large file's temporary copy grows on the host.
  ok "complete the tree" put stop mstop:/ -R --password-file pw
  rm -rf gback
  mkdir -p gback/stop
  cp old/huge.bin gback/stop/huge.bin
  "$QVF" get mstop:/stop gback -R --password-file pw >out.txt 2>err.txt &
  pid=$!
  until_busy $pid partial_in gback
  kill -INT $pid 2>/dev/null
  wait $pid
  rc=$?
  if [ $rc = 130 ]; then
    kept=$(sed -n 's/.*interrupted; \([0-9]*\) files\{0,1\} copied before the stop .* kept.*/\1/p' err.txt)
    [ -n "$kept" ] || fail "Ctrl+C get: $(cat err.txt)"
    cmp -s gback/stop/huge.bin old/huge.bin || fail "Ctrl+C get changed the host file it was overwriting"
    partial_in gback && fail "Ctrl+C get left a temporary file"
    there=$(ls gback/stop | grep -c 's[0-9].txt')
    [ "$there" = "$kept" ] || fail "Ctrl+C get: $kept files reported kept, $there on the host"
    for g in gback/stop/s*.txt; do [ -e "$g" ] && { cmp -s "$g" "stop/${g##*/}" || fail "Ctrl+C get: $g differs"; }; done
    ok "audit after Ctrl+C get" audit mstop --verify --json --password-file pw
    [ "$(copies 7 '\stop\s')" = "$kept" ] || fail "Ctrl+C get: the audit log does not list exactly the kept files"
  else
    fail "Ctrl+C get: exit $rc: $(cat err.txt)"
  fi
  ok "check after Ctrl+C get" check mstop --password-file pw
  # A writer killed outright: the medium says it was not closed cleanly and
  # shows the leftover; the next change clears both.
  ok "info of a cleanly closed medium" info mstop --password-file pw
  grep -q "closed cleanly: *yes" out.txt || fail "info after clean sessions: $(grep -i 'closed' out.txt)"
  "$QVF" put stop/huge.bin mstop:/stop --password-file pw >out.txt 2>err.txt &
  pid=$!
  until_busy $pid read_over $pid 10000000
  kill -KILL $pid 2>/dev/null
  wait $pid
  ok "info after a killed writer" info mstop --password-file pw
  grep -q "closed cleanly: *no" out.txt || fail "info after a killed writer: $(grep -i 'closed' out.txt)"
  # Its temporary file was named on the medium after its first block: the
  # checker tells the cut-off session and the leftover (whose chain may run
  # past the size last flushed with it). Clusters taken since the last flush
  # may belong to no file: lost, never cross-linked, as a cut may leave them.
  run check mstop --password-file pw >out.txt 2>err.txt
  rc=$?
  grep -q "huge.bin.qvf-partial" out.txt err.txt || fail "check after a killed writer: exit $rc, no leftover: $(cat out.txt err.txt)"
  grep -q "not closed cleanly" out.txt err.txt || fail "check does not tell the cut-off session"
  grep -q "cross-linked\|also in" out.txt err.txt && fail "check after a killed writer: $(cat err.txt)"
  ok "a change after the killed writer" mkdir mstop:/after --password-file pw
  # The change swept the leftover (its original is there): nothing is lost.
  # What may remain are lost clusters, which check --repair frees.
  run check mstop --password-file pw >out.txt 2>err.txt
  rc=$?
  grep -q "qvf-partial" out.txt err.txt && fail "the change left the leftover: $(cat out.txt err.txt)"
  if [ $rc != 0 ]; then
    others=$(grep -v "belong to no file or folder\|volume damaged" err.txt)
    [ -z "$others" ] || fail "check after the change: exit $rc: $(cat err.txt)"
    run check mstop --repair --password-file pw >out.txt 2>err.txt
    if grep -q "is not installed\|FUSE is not usable" out.txt err.txt; then
      echo "note: lost clusters after the killed writer left as they are (no repair here)"
    else
      ok "check after the repair" check mstop --password-file pw
    fi
  fi
  ok "info after the change" info mstop --password-file pw
  grep -q "closed cleanly: *yes" out.txt || fail "the change left the medium marked as cut off"
  rm -rf stop old gback huge.back mstop
fi

# ---- keys: empty password, lock-out with and without recovery, read-only flags --
printf 'Passw0rd-1\nReadOnly-1\n' >pwk
ok "create with read-only password and its change right" create mk --size 1M --read-only-password --ro-user-password-change --recovery-file reck.txt --password-file pwk
ok "info shows the read-only flags" info mk --password-file pwk
grep -q "ROPassword: *1 " out.txt || fail "info lacks ROPassword 1: $(grep -i ropass out.txt)"
grep -q "ROUserPwdChange: *1 " out.txt || fail "info lacks ROUserPwdChange 1: $(grep -i rouser out.txt)"
grep -q "help-desk recovery: *enabled" out.txt || fail "info: recovery not shown enabled"
printf 'Passw0rd-2\nReadOnly-2\n' >pwk2
ok "create with read-only password only" create mk2 --size 1M --read-only-password --password-file pwk2
ok "info mk2" info mk2 --password-file pwk2
grep -q "ROPassword: *1 " out.txt || fail "create --read-only-password wrote no ROPassword"
grep -q "ROUserPwdChange: *not set" out.txt || fail "ROUserPwdChange set without the option"
code 2 "change right needs a read-only password" "needs --read-only-password" create mk3 --size 1M --ro-user-password-change --password-file pwk2
[ -e mk3 ] && fail "a refused create left its folder"
# An empty password is no wrong password: nothing counted, no decryption error.
printf '\n' >pwempty
code 4 "empty password" "no password" ls mk --password-file pwempty
ok "info after an empty password" info mk --password-file pwk
grep -q "wrong passwords: *0" out.txt || fail "an empty password was counted: $(grep 'wrong passwords' out.txt)"
# Locked for good: recovery set up -> 'qvf recover' opens it; without -> it cannot.
cat >policyk.txt <<'POL'
Vantrix/LockAttempts = 2
POL
printf 'Passw0rd-3\n' >pwk3
printf 'wrong-pass\n' >pwkw
ok "create locking medium with recovery" create mkr --size 1M --policy policyk.txt --recovery-file reckr.txt --password-file pwk3
ok "create locking medium without recovery" create mkn --size 1M --policy policyk.txt --password-file pwk3
for m in mkr mkn; do
  code 4 "$m wrong 1" "1 attempt left before the medium locks" ls $m --password-file pwkw
done
code 5 "locked with recovery" "locked.*'qvf recover' opens it" ls mkr --password-file pwkw
code 5 "locked without recovery" "locked.*'qvf recover' cannot open it" ls mkn --password-file pwkw
# Retry 3, lock 5: the attempts named are the attempts before the first lock.
cat >policy35.txt <<'POL'
Vantrix/RetryAttempts = 3
Vantrix/BlockSec = 300
Vantrix/LockAttempts = 5
POL
ok "create 3/5 medium" create m35 --size 1M --policy policy35.txt --password-file pwk3
code 4 "3/5 wrong 1" "2 attempts left before a temporary lock" ls m35 --password-file pwkw
code 4 "3/5 wrong 2" "1 attempt left before a temporary lock" ls m35 --password-file pwkw
code 5 "3/5 wrong 3 locks for a while" "temporarily locked" ls m35 --password-file pwkw
# After a recovery, info and recover agree that no recovery is left.
run recover mkr --password-file empty >chal.txt 2>err.txt
sed -n '2,$p' chal.txt >challenge.txt
if run respond --recovery-file reckr.txt <challenge.txt >response.txt 2>err.txt; then
  { cat response.txt; echo; echo 'Recovered-9'; } >recover-input.txt
  ok "recover mkr" recover mkr --password-stdin <recover-input.txt
  printf 'Recovered-9\n' >pwk9
  ok "info after recovery" info mkr --password-file pwk9
  grep -q "help-desk recovery: *enabled" out.txt && fail "info says recovery enabled after it was used"
  bad "recover after recovery" "not enabled" recover mkr --password-file pwk9
else
  fail "respond mkr: $(cat err.txt)"
fi

# ---- create: no room, and nothing left behind -----------------------------------
bad "create larger than the host's free space" "not enough room" create nested/huge --size 1900G --fat 32 --password-file pw
[ -e nested ] && fail "a failed create left its folder behind"
printf '' >pwnone
bad "create without a password" "no new password given" create nested2/m --size 1M --password-file pwnone
[ -e nested2 ] && fail "a create without a password left its folder behind"

# ---- an incomplete series: read-only at most, the missing part named --------------
ok "create series" create mgap --size 4M --files 3 --password-file pw
ok "put before the loss" put tree/a.txt mgap:/ --password-file pw
mv mgap/DVREM001.QVF lost.qvf 2>/dev/null || mv mgap/dvrem001.qvf lost.qvf
ok "info of an incomplete series" info mgap --password-file pw
grep -q "incomplete: .*DVREM001.QVF" out.txt || fail "info does not name the missing part: $(grep -i -e layout -e incomplete out.txt)"
code 1 "put to an incomplete series" "incomplete.*DVREM001.QVF" put tree/zero.bin mgap:/ --password-file pw
code 1 "mkdir on an incomplete series" "incomplete" mkdir mgap:/new --password-file pw
ok "ls of an incomplete series" ls mgap --password-file pw
mv lost.qvf mgap/DVREM001.QVF
ok "whole again" put tree/zero.bin mgap:/ --password-file pw

# ---- names from the medium that no host folder may take --------------------------
# Long names rewritten in the decrypted volume (same length as the names put
# there, so only the characters change), then written back encrypted.
ok "create hostile" create mh --size 2M --password-file pw
mkdir -p hostile/dir
printf 'good\n' >hostile/good.txt
printf 'deep\n' >hostile/dir/deep.txt
for n in +000001 +000002 +00003 +01 +02 +03 +000004 +0000005; do printf 'bad\n' >"hostile/$n"; done
ok "put hostile tree" put -R hostile mh:/ --password-file pw
rm -f plain.img
decrypt mh plain.img pw 2>err.txt || fail "decrypt mh: $(cat err.txt)"
python3 "$root/tests/qvf/craftnames.py" plain.img '+000001=../../x' '+000002=..\\..\\x' '+00003=/tmp/x' \
  '+01=a/b' '+02=a:b' '+03=CON' '+000004=nul.txt' '+0000005=bad\x1b[31m' || fail "crafting names"
decrypt --encrypt mh plain.img pw 2>err.txt || fail "encrypt mh: $(cat err.txt)"
run ls -R mh --password-file pw >out.txt 2>err.txt || fail "ls hostile: $(cat err.txt)"
esc=$(printf '\033')
grep -q "$esc" out.txt && fail "ls passed a control character to the terminal"
grep -q 'bad\\x1b\[31m' out.txt || fail "ls does not show the escaped name: $(cat out.txt)"
run check mh --password-file pw >out.txt 2>err.txt
rc=$?
# Sound FAT that no host folder can hold: told as notes, not as damage
# (fsck.fat -n passes such names too).
[ "$rc" = 0 ] || fail "check of hostile names: exit $rc instead of 0"
grep -q 'note: name not usable on a host: .*a:b' out.txt || fail "check does not report the names: $(cat out.txt)"
grep -q "$esc" out.txt err.txt && fail "check passed a control character to the terminal"
mkdir -p gx/in
run get -R mh:/hostile gx/in --password-file pw >out.txt 2>err.txt
rc=$?
[ "$rc" = 6 ] || fail "get of hostile names: exit $rc instead of 6: $(cat err.txt)"
grep -q "skipped: name holds a path separator" err.txt || fail "get does not name the skipped entries: $(cat err.txt)"
[ "$(ls gx)" = in ] || fail "get wrote outside its destination: $(ls gx)"
[ -e x ] || [ -e ../x ] && fail "get wrote x outside its destination"
cmp -s gx/in/hostile/good.txt hostile/good.txt || fail "get: the ordinary file did not arrive"
cmp -s gx/in/hostile/dir/deep.txt hostile/dir/deep.txt || fail "get: the ordinary subfolder did not arrive"
if [ "$MODE" = wine ]; then
  [ -e gx/in/hostile/CON ] || [ -e gx/in/hostile/nul.txt ] && fail "get wrote a Windows device name"
  grep -q "Windows device name" err.txt || fail "get does not name the device names"
else
  [ -e gx/in/hostile/CON ] || fail "get: CON is an ordinary name here and should arrive"
fi
rm -rf gx

if [ $fails = 0 ]; then
  echo "all qvf scenarios passed ($MODE)"
  cd .. && rm -rf "$work"
  exit 0
fi
echo "$fails qvf scenario checks failed ($MODE)"
exit 1
