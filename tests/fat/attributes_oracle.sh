#!/bin/sh
# Attributes the FAT engine gives at create, judged by mtools on a real
# medium: the audit log of a new medium is hidden (with the archive bit, as
# Windows makes a new file), and a file copied in or made empty gets the
# archive bit only.
#   attributes_oracle.sh QVF DECRYPT-HELPER
set -u
QVF=$1
DEC=$2
command -v mattrib >/dev/null 2>&1 || { echo "mtools missing"; exit 77; }
work=$(mktemp -d /tmp/qvf_fat_attr_XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work" || exit 1
fails=0
fail() {
  echo "FAIL: $*"
  fails=$((fails + 1))
}
printf 'Attr-Pass1\n' >pw
printf 'hello\n' >note.txt
: >empty.txt
"$QVF" create m --size 2M --password-file pw >out.txt 2>&1 || { cat out.txt; exit 1; }
# A copy in writes the first audit record, which makes the log.
"$QVF" put note.txt empty.txt m:/ --password-file pw >out.txt 2>&1 || fail "put: $(cat out.txt)"
"$DEC" m plain.img pw >out.txt 2>&1 || { cat out.txt; exit 1; }
export MTOOLS_SKIP_CHECK=1
# attr PATH : the attribute letters mattrib shows for PATH.
attr() {
  mattrib -i plain.img "$1" 2>&1 | sed -n 's|^\([ ARSHA]*\)  *::*/.*|\1|p' | tr -d ' '
}
got=$(attr ::/qxsectormap.hidden)
[ "$got" = AH ] || fail "audit log: '$got' instead of 'AH' ($(mattrib -i plain.img ::/qxsectormap.hidden 2>&1))"
for f in note.txt empty.txt; do
  got=$(attr ::/$f)
  [ "$got" = A ] || fail "$f: '$got' instead of 'A' ($(mattrib -i plain.img ::/$f 2>&1))"
done
fsck.fat -n plain.img >out.txt 2>&1 || fail "fsck.fat: $(cat out.txt)"
[ "$fails" = 0 ] || exit 1
echo "attributes at create: ok"
