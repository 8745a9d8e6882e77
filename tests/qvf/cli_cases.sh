#!/bin/sh
# The command line as users of cp and mtools meet it: a table of cases, each
# with its exit code and the first line of its message, and the results
# compared with mcopy/mdir on the decrypted volume where the two agree.
#   cli_cases.sh QVF DECRYPT-HELPER [native|wine]
set -u
if [ "${3:-}" = wine ] && [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" "$@"
fi
QVF=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
DEC=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
MODE=${3:-native}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/qvf-cli-cases.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work" || exit 1
fails=0
run() { if [ "$MODE" = wine ]; then "$root/scripts/wine-run" "$QVF" "$@"; else "$QVF" "$@"; fi; }
decrypt() { if [ "$MODE" = wine ]; then "$root/scripts/wine-run" "$DEC" "$@"; else "$DEC" "$@"; fi; }
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
clean() { grep -v -e '^X connection to' -e '^[0-9a-f]\{4\}:[a-z]*:' -e '^wine: ' "$1"; }
# case CODE PATTERN ARGS... : exit CODE, and the first line of stderr (or of
# stdout when stderr is empty) matches PATTERN.
case_() {
  want=$1 pat=$2
  shift 2
  run "$@" >out.txt 2>err.txt </dev/null
  rc=$?
  first=$(clean err.txt | head -n 1)
  [ -n "$first" ] || first=$(head -n 1 out.txt)
  [ "$rc" = "$want" ] || fail "$*: exit $rc instead of $want: $first"
  echo "$first" | grep -q -- "$pat" || fail "$*: first line '$first' lacks '$pat'"
}
plain() { rm -f plain.img; decrypt "$1" plain.img pw 2>/dev/null || fail "decrypt $1"; }

export TZ=UTC MTOOLS_SKIP_CHECK=1
printf 'secret-1\n' >pw
P="--password-file pw"
# Media names of two letters or more: on Windows "m:/x" is drive M.
case_ 0 "Created" create mm --size 4M --fat 12 $P
case_ 0 "Created" create m16 --size 24M --fat 16 $P
printf 'lower\n' >readme.txt
mkdir -p up && printf 'UPPER\n' >up/README.TXT
printf 'one\n' >one.txt
mkdir -p tree/sub && printf 'x\n' >tree/sub/f.txt && printf 'y\n' >tree/b.TXT
touch -d '2018-05-06 07:08:10 UTC' tree/sub/f.txt tree/b.TXT tree/sub tree
n255=$(printf 'n%.0s' $(seq 1 251)).txt
n254=$(printf 'n%.0s' $(seq 1 250)).txt

# ---- copy options, case-only names, new names, '-' ---------------------------
case_ 0 "" put readme.txt mm:/ $P
case_ 0 "note: mm:/README.TXT replaces readme.txt" put up/README.TXT mm:/ $P
case_ 0 "" put -n readme.txt mm:/ $P
run cat mm:/readme.txt $P >got.txt 2>/dev/null
[ "$(cat got.txt)" = UPPER ] || fail "-n replaced the file, or the replace before it did not: $(cat got.txt)"
case_ 2 "-i asks on the terminal" put -i readme.txt mm:/ $P
case_ 0 "" put one.txt mm:/renamed.txt $P
case_ 1 "mm:/nodir/: no such folder" put one.txt mm:/nodir/ $P
case_ 1 "mm:/no/such: no such folder" put one.txt mm:/no/such/x.txt $P
case_ 0 "" put -R tree mm:/ $P
case_ 0 "" put -R -u -v tree mm:/ $P
grep -q " -> " out.txt && fail "put -u of an unchanged tree copied again: $(cat out.txt)"
grep -q "kept mm:/tree/sub/f.txt (exists)" out.txt || fail "put -u -v does not say what it kept: $(cat out.txt)"
case_ 0 "copy .*one.txt -> mm:/tree/one.txt" put --dry-run one.txt mm:/tree $P
case_ 1 "no such file" ls mm:/tree/one.txt $P
if [ "$MODE" = native ]; then
  printf 'from stdin\n' | run put - mm:/stdin.txt $P >out.txt 2>err.txt || fail "put -: $(cat err.txt)"
  [ "$(run cat mm:/stdin.txt $P 2>/dev/null)" = "from stdin" ] || fail "put - / cat do not round-trip"
  printf 'x\n' | run put - mm:/x.txt --password-stdin >out.txt 2>err.txt
  [ $? = 2 ] && grep -q "standard input carries the data" err.txt || fail "put - with --password-stdin: $(cat err.txt)"
fi
case_ 0 "" get mm:/renamed.txt - $P
[ ! -e ./- ] || fail "get ... - made a file named -"
run get mm:/renamed.txt - $P >got.txt 2>/dev/null && cmp -s got.txt one.txt || fail "get ... - does not write the file out"

# ---- several paths, patterns, DEST rules ---------------------------------------
mkdir -p out
case_ 0 "" get 'mm:/*.TXT' out $P
[ -f out/readme.txt ] && [ -f out/renamed.txt ] || fail "get of a pattern: $(ls out)"
case_ 1 "out/nodir/: not a folder" get mm:/renamed.txt out/nodir/ $P
[ ! -e out/nodir ] || fail "a DEST with a trailing slash became a file"
case_ 1 "not a folder (several sources" get mm:/readme.txt mm:/renamed.txt out/file $P
case_ 1 "mm:/\\*.none: no match" get 'mm:/*.none' out $P
mkdir -p cwd && (cd cwd && run get ../mm:/readme.txt --password-file ../pw >/dev/null 2>&1)
[ -f cwd/readme.txt ] || fail "get without DEST does not copy into the current folder"
case_ 0 "delete mm:/renamed.txt" rm --dry-run 'mm:/ren*' $P
# (stdin.txt is there only where put - ran.)
if [ "$MODE" = native ]; then case_ 0 "" rm mm:/renamed.txt 'mm:/stdin*' $P; else case_ 0 "" rm mm:/renamed.txt $P; fi
case_ 1 "no such file" ls mm:/renamed.txt $P

# mcopy agrees on the pattern and on what is stored.
plain mm
mdir -b -i plain.img '::/*.TXT' 2>/dev/null | sed 's|^::/||' | tr 'A-Z' 'a-z' | sort >m.txt
run ls 'mm:/*.TXT' $P | awk 'NF>=5 && /^-/ {print $NF}' | tr 'A-Z' 'a-z' | sort >q.txt
cmp -s m.txt q.txt || fail "patterns: mdir lists $(cat m.txt | tr '\n' ' '), qvf $(cat q.txt | tr '\n' ' ')"
mdir -i plain.img ::/tree >mdir.txt 2>&1
grep -q "2018-05-06" mdir.txt || fail "put -R did not keep the folder time: $(grep -i sub mdir.txt)"
rm -rf back && mkdir back
case_ 0 "" get -R mm:/tree back $P
[ "$(date -u -r back/tree/sub +%Y-%m-%d)" = 2018-05-06 ] || fail "get -R did not keep the folder time"

# ---- errors in words -----------------------------------------------------------
case_ 1 "name too long for FAT (255 UTF-16 units; 254 at most)" mkdir "mm:/$n255" $P
case_ 0 "" mkdir "mm:/$n254" $P
plain mm
mdir -i plain.img "::/$n254" >/dev/null 2>&1 || fail "mtools does not find the 254-character name"
# 100 CJK characters: 300 bytes of UTF-8, 100 UTF-16 units, a valid FAT name.
cjk=$(python3 -c 'print("\u6587" * 100)')
case_ 0 "" mkdir "mm:/$cjk" $P
plain mm
mdir -i plain.img "::/$cjk" >/dev/null 2>&1 || fail "mtools does not find the 100-character CJK name"
case_ 1 "mm:/x: no such folder (use -p" mkdir mm:/x/y/z $P
case_ 0 "" mkdir -p mm:/x/y/z $P
case_ 1 "not a medium" ls one.txt $P
case_ 2 "unknown command 'lss'; did you mean 'ls'" lss mm $P
case_ 2 "unknown option '--bogus'" --bogus
case_ 0 "Create a folder" help mkdir
case_ 0 "qvf - create" help
# A full FAT16 root: qvf stops where mcopy stops, and says why.
mkdir -p many
i=0
while [ $i -lt 520 ]; do : >"many/F$i.BIN"; i=$((i + 1)); done
run put many/* m16:/ $P >out.txt 2>err.txt
rc=$?
first=$(clean err.txt | head -n 1)
[ $rc = 1 ] && echo "$first" | grep -q "the root folder is full (.* entries" || fail "full root: exit $rc: $first"
plain m16
n_q=$(mdir -b -i plain.img ::/ 2>/dev/null | grep -ci 'f[0-9]*\.bin')
# The same files by mcopy into the same root, emptied of qvf's copies first.
cp plain.img fresh.img
mdel -i fresh.img '::/f*.bin' >/dev/null 2>&1
mcopy -i fresh.img many/* ::/ >/dev/null 2>&1
n_m=$(mdir -b -i fresh.img ::/ 2>/dev/null | grep -ci 'f[0-9]*\.bin')
# qvf writes each file under a temporary long name first (up to 3 slots), so
# the last few slots of the root stay free where mcopy still fits a file.
[ "$n_q" -le "$n_m" ] && [ "$n_q" -ge $((n_m - 3)) ] || fail "full root: qvf fit $n_q files, mcopy $n_m"

# ---- ls ----------------------------------------------------------------------------
case_ 0 "" mkdir mm:/Dir $P
for n in Banana Zeta _under alpha file10 file2; do : >"$n"; done
case_ 0 "" put Banana Zeta _under alpha file10 file2 mm:/Dir $P
run ls mm:/Dir $P 2>/dev/null | awk '/^[-d]/ {print $NF}' | tr '\n' ' ' >order.txt
[ "$(cat order.txt)" = "_under alpha Banana file2 file10 Zeta " ] || fail "ls order: $(cat order.txt)"
run ls mm:/Dir -r --sort name $P 2>/dev/null | awk '/^[-d]/ {print $NF}' | head -n 1 >first.txt
[ "$(cat first.txt)" = Zeta ] || fail "ls -r: $(cat first.txt)"
run ls mm:/Dir $P 2>/dev/null | tail -n 1 | grep -q "6 files, 0 folders, 0 bytes; .* free" || fail "ls has no total line"
run ls -R mm:/x $P 2>/dev/null | grep -q "^/x/y:" || fail "ls -R headings are not /-paths"
case_ 0 "" attrib mm:/Dir/alpha +h $P
run ls mm:/Dir $P 2>/dev/null | grep -q alpha && fail "ls shows a hidden entry without -a"
run ls -a mm:/Dir $P 2>/dev/null | grep -q alpha || fail "ls -a does not show a hidden entry"
run ls mm:/DIR/BANANA $P 2>/dev/null | grep -q " Banana$" || fail "ls does not show the stored name"
run ls -h mm:/ $P 2>/dev/null | tail -n 1 | grep -q "MiB free" || fail "ls -h: $(run ls -h mm:/ $P 2>/dev/null | tail -n 1)"

# ---- host links and pipes (native: Wine has no such entries) ------------------------
if [ "$MODE" = native ]; then
  mkdir -p ln/in && printf 'z\n' >ln/in/z.txt
  ln -s .. ln/in/up
  ln -s missing ln/in/broken
  mkfifo ln/in/pipe
  case_ 6 "ln/in/broken: skipped: broken symbolic link" put -R ln mm:/ $P
  grep -q "up: skipped: symbolic link to a folder" err.txt && grep -q "pipe: skipped: not a regular file" err.txt ||
    fail "put -R does not name every entry it left out: $(cat err.txt)"
  run cat mm:/ln/in/z.txt $P >/dev/null 2>&1 || fail "put -R left out the ordinary file"
  case_ 6 "skipped: not a regular file" put ln/in/pipe mm:/ $P
fi

# ---- passwords ---------------------------------------------------------------------
# No terminal to ask on (setsid: no controlling terminal): piped text gets the
# hint to --password-stdin; with put - the data owns standard input, so the
# hint names --password-file.
if [ "$MODE" = native ]; then
  printf 'secret-1\n' | setsid -w "$QVF" ls mm >out.txt 2>err.txt
  rc=$?
  [ $rc = 4 ] && grep -q "no terminal to ask for the password; to pipe it in on standard input, add --password-stdin" err.txt ||
    fail "piped password without --password-stdin: exit $rc: $(cat err.txt)"
  printf 'data\n' | setsid -w "$QVF" put - mm:/piped.txt >out.txt 2>err.txt
  rc=$?
  [ $rc = 4 ] && grep -q "standard input carries the data; give it with --password-file" err.txt ||
    fail "put - without a password: exit $rc: $(cat err.txt)"
  # The terminal: three tries, then exit 4 with a message, as sudo does;
  # text piped in meanwhile is not read as a password, and a note says so.
  printf 'secret-1\n' >piped.txt
  QVF="$QVF" python3 - <<'PY' || fail "three tries at the terminal prompt"
import os, pty, select, sys
pid, fd = pty.fork()
if pid == 0:
    inp = os.open("piped.txt", os.O_RDONLY)
    os.dup2(inp, 0)
    os.execv(os.environ["QVF"], [os.environ["QVF"], "ls", "mm"])
out, asked = b"", 0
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
    if out.count(b"Password for mm:") > asked:
        asked += 1
        os.write(fd, b"wrong-%d\n" % asked)
_, status = os.waitpid(pid, 0)
text = out.decode(errors="replace")
ok = os.WEXITSTATUS(status) == 4 and asked == 3 and text.count("Wrong password.") == 2
ok = ok and "qvf: mm: 3 wrong passwords; giving up" in text
ok = ok and "standard input is not read for passwords (add --password-stdin" in text
if not ok:
    print("exit %d, %d prompts:\n%s" % (os.WEXITSTATUS(status), asked, text))
sys.exit(0 if ok else 1)
PY
  # put -: the data comes on standard input, the password from the terminal.
  printf 'data from a pipe\n' >data.txt
  QVF="$QVF" python3 - <<'PY' || fail "put - with the password on the terminal"
import os, pty, select, sys
pid, fd = pty.fork()
if pid == 0:
    os.dup2(os.open("data.txt", os.O_RDONLY), 0)
    os.execv(os.environ["QVF"], [os.environ["QVF"], "put", "-", "mm:/fromtty.txt"])
out, answered = b"", False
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
    if not answered and b"Password for mm:" in out:
        answered = True
        os.write(fd, b"secret-1\n")
_, status = os.waitpid(pid, 0)
text = out.decode(errors="replace")
ok = os.WEXITSTATUS(status) == 0 and answered and "standard input is not read" not in text
if not ok:
    print("exit %d:\n%s" % (os.WEXITSTATUS(status), text))
sys.exit(0 if ok else 1)
PY
  [ "$(run cat mm:/fromtty.txt $P 2>/dev/null)" = "data from a pipe" ] || fail "put - with the terminal's password stored wrong data"
fi
# Every command that asks for a password names 4 and 5 in its help.
for c in info ls get put cat rm mkdir mv attrib passwd audit check; do
  run $c --help >out.txt 2>&1
  grep -q "4 wrong or no password," out.txt && grep -q "5 medium locked" out.txt ||
    fail "$c --help does not name exits 4 and 5"
done

# ---- info, check, audit: what a user sees, JSON -----------------------------------
json_ok() { python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$1" 2>/dev/null; }
case_ 0 "Created" create fresh --size 1M $P
case_ 0 "No audit log yet: nothing has been recorded" audit fresh $P
case_ 1 "audit log does not verify (no audit log yet" audit --verify fresh $P
case_ 0 "" info fresh $P
grep -q "audit log: *none yet" out.txt || fail "info of a fresh medium: $(grep -i audit out.txt)"
grep -q "files / folders: *0 / 0" out.txt || fail "info counts on a fresh medium: $(grep files out.txt)"
case_ 0 "" put one.txt fresh:/ $P
case_ 0 "" info fresh $P
grep -q "files / folders: *1 / 0" out.txt || fail "info counts the audit log: $(grep files out.txt)"
grep -q "audit log: *present" out.txt || fail "info does not name the audit log: $(grep -i audit out.txt)"
case_ 0 "" info --json fresh $P
json_ok out.txt || fail "info --json is no JSON: $(head -c 300 out.txt)"
python3 - out.txt <<'PY' || fail "info --json fields: $(head -c 600 out.txt)"
import json, sys
j = json.load(open(sys.argv[1]))
v = j["volume"]
ok = j["medium"] == "fresh" and v["files"] == 1 and v["folders"] == 0 and v["auditLog"]["present"]
ok = ok and v["fileSystem"] == "FAT12" and j["keys"]["records"][0]["kind"] == "user password"
sys.exit(0 if ok else 1)
PY
: >empty
run info --json fresh --password-file empty >out.txt 2>err.txt
rc=$?
[ $rc = 4 ] && json_ok out.txt && grep -q '"volume": null' out.txt || fail "info --json without the password: exit $rc"
case_ 0 "" check --json fresh $P
python3 - out.txt <<'PY' || fail "check --json: $(head -c 600 out.txt)"
import json, sys
j = json.load(open(sys.argv[1]))
sys.exit(0 if j["consistent"] and j["files"] == 1 and j["auditLog"] and j["problems"] == [] else 1)
PY
case_ 0 "" audit --json fresh $P
json_ok out.txt || fail "audit --json is no JSON"

if [ $fails = 0 ]; then
  echo "all qvf command-line cases passed ($MODE)"
  exit 0
fi
echo "$fails qvf command-line cases failed ($MODE)"
exit 1
