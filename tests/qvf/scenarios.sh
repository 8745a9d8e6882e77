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
  # (Wine's and the X server's own notes are not the program's output.)
  grep -v -e '^X connection to' -e '^[0-9a-f]\{4\}:[a-z]*:' -e '^wine: ' err.txt >err2.txt
  mv err2.txt err.txt
  n=$(grep -c . err.txt)
  [ "$n" = 1 ] || fail "$d: $n lines on stderr: $(cat err.txt)"
  grep -q -- "$p" err.txt || fail "$d: message '$(cat err.txt)' lacks '$p'"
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
for spec in "12 single 4M" "12 multi 4M" "16 single 24M" "16 multi 24M" "32 single 40M" "32 multi 40M"; do
  set -- $spec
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
  python3 -c 'import json,sys; d=json.load(open("out.txt")); sys.exit(0 if any(e["path"]=="\\tree\\sub\\big.bin" and e["size"]==200000 for e in d) else 1)' ||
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
bad "get folder without -R" "use -R" get $m:/tree x --password-file pw
bad "missing path" "no such file" ls $m:/nothing/here --password-file pw
if [ "$MODE" = native ]; then
  # (A Windows host cannot hold such a name either.)
  printf 'q\n' >'bad?name.txt'
  bad "name FAT cannot hold" "not valid on FAT" put 'bad?name.txt' $m:/ --password-file pw
fi
bad "folder name FAT cannot hold" "not valid on FAT" mkdir "$m:/a*b" --password-file pw
ok "audit $m" audit $m --verify --password-file pw
grep -q "copy-in" out.txt && grep -q "rename" out.txt && grep -q "delete" out.txt && grep -q "copy-out" out.txt ||
  fail "audit $m lacks records: $(cat out.txt)"
ok "audit --json $m" audit $m --json --password-file pw
python3 -c 'import json; json.load(open("out.txt"))' || fail "audit --json is not JSON"

# ---- passwords, policy, lock-out and recovery ----------------------------------
cat >policy.txt <<'POL'
# at least 8 characters; the medium locks after 3 wrong passwords
MinPassLen = 8
Vantrix/LockAttempts = 3
Vantrix/PasswordNote = At least 8 characters.
POL
printf 'Passw0rd-1\nReadOnly-1\n' >pw2
ok "create with policy" create mp --size 2M --read-only-password --policy policy.txt --recovery-file rec.txt --password-file pw2
printf 'Passw0rd-1\n' >pwa
ok "put with password" put tree/a.txt mp:/ --password-file pwa
printf 'Passw0rd-1\nshort\n' >pwc
bad "new password breaks the policy" "policy" passwd mp --password-file pwc
printf 'Passw0rd-1\nPassw0rd-2\n' >pwc
ok "passwd" passwd mp --password-file pwc
bad "old password is wrong" "wrong password (2 attempts left" ls mp --password-file pwa
printf 'Passw0rd-2\nReadOnly-2\n' >pwr
ok "passwd --read-only" passwd mp --read-only --password-file pwr
printf 'ReadOnly-2\n' >pwro
ok "read-only password lists" ls mp --password-file pwro
bad "read-only password cannot change" "read-only password" mkdir mp:/x --password-file pwro
printf 'Passw0rd-2\n' >pwb
ok "new password opens (clears the count)" mkdir mp:/made --password-file pwb
printf 'wrong-pass\n' >pww
bad "wrong 1" "2 attempts left" ls mp --password-file pww
bad "wrong 2" "1 attempt left" ls mp --password-file pww
bad "wrong 3 locks" "locked" ls mp --password-file pww
bad "locked for the right password too" "locked" ls mp --password-file pwb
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
cp -r med12single broken
dd if=/dev/zero of=broken/DVRem.qvf bs=512 seek=1 count=1 conv=notrunc 2>/dev/null
if run check broken --password-file pw >out.txt 2>err.txt; then
  fail "check passed a damaged volume"
else
  tail -n 1 err.txt | grep -q "volume damaged" || fail "check on a damaged volume: $(tail -n 1 err.txt)"
fi
bad "usage" "" create 2>/dev/null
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

# ---- Ctrl+C (native only: signals do not cross into Wine reliably) ----------
if [ "$MODE" = native ]; then
  ok "create large" create mbig --size 200M --password-file pw
  head -c 150000000 /dev/zero >huge.bin
  run put huge.bin mbig:/ --password-file pw >out.txt 2>err.txt &
  pid=$!
  sleep 0.4
  kill -INT $pid 2>/dev/null
  wait $pid
  rc=$?
  if [ $rc = 130 ]; then
    grep -q "interrupted" err.txt || fail "Ctrl+C: $(cat err.txt)"
    bad "partial file removed" "no such file" ls mbig:/huge.bin --password-file pw
  elif [ $rc != 0 ]; then
    fail "Ctrl+C: exit $rc: $(cat err.txt)"
  fi
  ok "check after Ctrl+C" check mbig --password-file pw
  rm -rf huge.bin mbig
fi

if [ $fails = 0 ]; then
  echo "all qvf scenarios passed ($MODE)"
  cd .. && rm -rf "$work"
  exit 0
fi
echo "$fails qvf scenario checks failed ($MODE)"
exit 1
