#!/bin/sh
# The manual page as `man` shows it: qvf --man (what the build installs as
# qvf.1) formats without a groff warning, and tells every command, the
# options of its help and the exit statuses, at 80 columns.
#   manual.sh QVF
set -u
QVF=$1
work=$(mktemp -d /tmp/qvf-manual.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

"$QVF" --man >"$work/qvf.1" || fail "qvf --man: exit $?"
warn=$(groff -man -Tutf8 -ww -z "$work/qvf.1" 2>&1)
[ -z "$warn" ] || fail "groff warns: $warn"
MANWIDTH=80 MAN_KEEP_FORMATTING= man -l "$work/qvf.1" 2>"$work/err.txt" | col -b >"$work/page.txt"
[ -s "$work/err.txt" ] && fail "man: $(cat "$work/err.txt")"
head -n 1 "$work/page.txt" | grep -q "^QVF(1)[[:space:]]*User Commands[[:space:]]*QVF(1)" || fail "heading: $(head -n 1 "$work/page.txt")"
for s in NAME SYNOPSIS DESCRIPTION COMMANDS "EXIT STATUS" "SEE ALSO"; do
  grep -q "^$s" "$work/page.txt" || fail "no section $s"
done
for c in create info ls get put cat rm mkdir mv attrib passwd recover respond audit check; do
  grep -q "^   $c\$" "$work/page.txt" || fail "no subsection for $c"
  # Each option of the command's help is in the manual.
  "$QVF" "$c" --help 2>&1 | sed -n '/^Options:/,/^[A-Z]/p' | grep -E '^ +-' | sed -E 's/^ +//; s/ .*//' |
    tr ',' '\n' | grep -- '^--' | sort -u |
    while read -r opt; do
      grep -q -- "$opt" "$work/page.txt" || echo "$c $opt"
    done >"$work/missing.txt"
  [ -s "$work/missing.txt" ] && fail "options missing from the manual: $(tr '\n' ' ' <"$work/missing.txt")"
done
grep -q "^       5      medium locked" "$work/page.txt" || fail "exit status 5 not explained"
grep -q "^       4      wrong password" "$work/page.txt" || fail "exit status 4 not explained"
# Lines fit the width (no word wider than the page).
awk 'length > 80 { print; bad = 1 } END { exit bad }' "$work/page.txt" >"$work/long.txt" ||
  fail "lines wider than 80 columns: $(head -n 3 "$work/long.txt")"

if [ $fails = 0 ]; then
  echo "qvf manual: all checks passed"
  exit 0
fi
echo "qvf manual: $fails checks failed"
exit 1
