#!/bin/bash
# The bash completion of qvf as a shell user meets it: the script registers
# itself (complete -p), and a scripted COMP_WORDS run offers the commands,
# every option that `qvf COMMAND --help` lists, option values, and the
# entries of a folder on a medium. The zsh script at least parses.
#   completion.sh QVF COMPLETION-FOLDER
set -u
QVF=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
DIR=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/qvf-completion.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work" || exit 1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# shellcheck source=/dev/null
source "$DIR/qvf.bash"
_qvf_program=$QVF
complete -p qvf | grep -q -- "-F _qvf qvf" || fail "complete -p qvf: $(complete -p qvf 2>&1)"

# comp LINE : runs the completion with the cursor at the end of LINE, the
# words split as bash splits them (':' breaks words by default); the
# offers land in reply.txt, one a line.
comp() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  local IFS=$' \t\n'
  local words=() w rest=$1
  # bash's split: blanks separate; ':' is a word of its own.
  while [ -n "$rest" ]; do
    rest=${rest#"${rest%%[! ]*}"}
    [ -n "$rest" ] || break
    w=${rest%%[ ]*}
    rest=${rest#"$w"}
    local part=$w
    while [[ $part == *:* ]]; do
      [ -n "${part%%:*}" ] && words+=("${part%%:*}")
      words+=(":")
      part=${part#*:}
    done
    [ -n "$part" ] && words+=("$part")
  done
  [[ $1 == *" " ]] && words+=("")
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _qvf qvf "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
  printf '%s\n' "${COMPREPLY[@]}" >reply.txt
}
offers() { grep -qx -- "$1" reply.txt; }

# Commands, options, values.
comp "qvf "
for c in create info ls get put cat rm mkdir mv attrib passwd recover respond audit check mount help; do
  offers "$c" || fail "qvf <TAB> does not offer $c: $(tr '\n' ' ' <reply.txt)"
done
comp "qvf l"
[ "$(cat reply.txt)" = ls ] || fail "qvf l<TAB>: $(tr '\n' ' ' <reply.txt)"
comp "qvf help mk"
[ "$(cat reply.txt)" = mkdir ] || fail "qvf help mk<TAB>: $(tr '\n' ' ' <reply.txt)"
comp "qvf ls --so"
[ "$(cat reply.txt)" = --sort ] || fail "qvf ls --so<TAB>: $(tr '\n' ' ' <reply.txt)"
comp "qvf ls m --sort "
[ "$(tr '\n' ' ' <reply.txt)" = "name size time " ] || fail "--sort values: $(tr '\n' ' ' <reply.txt)"
comp "qvf create d --fat 1"
[ "$(tr '\n' ' ' <reply.txt)" = "12 16 " ] || fail "--fat values: $(tr '\n' ' ' <reply.txt)"

# Every option the help lists is offered, and nothing the help lacks.
for c in create info ls get put cat rm mkdir mv attrib passwd recover respond audit check mount; do
  "$QVF" "$c" --help >help.txt 2>&1
  comp "qvf $c -"
  # The option column of the help: "  -R,--recursive   ..." or "  --sort TEXT ...".
  sed -n '/^Options:/,/^[A-Z]/p' help.txt | grep -E '^ +-' | sed -E 's/^ +//; s/ .*//' | tr ',' '\n' | sort -u >want.txt
  sort -u reply.txt >have.txt
  if ! cmp -s want.txt have.txt; then
    fail "qvf $c -<TAB> differs from its --help: $(diff want.txt have.txt | grep '^[<>]' | tr '\n' ' ')"
  fi
done

# Host files, and entries of a medium's folder (the password file named on
# the line; names match without regard to case, as on FAT).
printf 'secret-1\n' >pw
"$QVF" create med --size 1M --password-file pw >/dev/null 2>&1 || fail "create"
printf 'x\n' >readme.txt
mkdir -p "tree/Sub Dir"
: >"tree/Sub Dir/a.txt"
"$QVF" put -R readme.txt tree med:/ --password-file pw >/dev/null 2>&1 || fail "put"
comp "qvf put read"
[ "$(cat reply.txt)" = readme.txt ] || fail "host file: $(tr '\n' ' ' <reply.txt)"
comp "qvf get --password-file pw med:/RE"
[ "$(cat reply.txt)" = "/readme.txt" ] || fail "medium path: $(tr '\n' ' ' <reply.txt)"
comp "qvf ls --password-file pw med:/tree/s"
[ "$(cat reply.txt)" = '/tree/Sub\ Dir/' ] || fail "medium folder: $(tr '\n' ' ' <reply.txt)"
comp "qvf ls --password-file pw med:/tree/Sub\\ Dir/"
[ "$(cat reply.txt)" = '/tree/Sub\ Dir/a.txt' ] || fail "medium folder with a space: $(tr '\n' ' ' <reply.txt)"
# Without a password on the line nothing is offered, nothing is asked, and
# no wrong password is counted on the medium.
comp "qvf get med:/RE"
[ ! -s reply.txt ] || [ "$(cat reply.txt)" = "" ] || fail "medium path without a password: $(tr '\n' ' ' <reply.txt)"
"$QVF" info med --password-file pw >info.txt 2>&1
grep -q "wrong passwords: *0" info.txt || fail "completion counted a wrong password: $(grep wrong info.txt)"

# zsh: the same line typed into an interactive zsh on a pseudo-terminal,
# TAB pressed; the screen then shows the completed word.
if command -v zsh >/dev/null 2>&1; then
  zsh -n "$DIR/_qvf" || fail "_qvf does not parse in zsh"
  cat >zcomp.zsh <<'ZSH'
zmodload zsh/zpty
zpty z "zsh -f -i"
zpty -w z "PS1='%% '; fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D; _qvf_program=$2; setopt nobeep"
zpty -n -w z "$3"$'\t'
sleep 3
out=""
while zpty -r -t z chunk; do out+=$chunk; done
zpty -d z
print -r -- "${out##*$'\r'}"
ZSH
  zcomp() {
    timeout 30 zsh -f zcomp.zsh "$DIR" "$QVF" "$1" | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' | tr -d '\r\b' | tail -n 1
  }
  zcomp "qvf mkd" | grep -q "mkdir $" || fail "zsh: qvf mkd<TAB>: $(zcomp "qvf mkd")"
  zcomp "qvf ls m --so" | grep -q -- "--sort $" || fail "zsh: qvf ls --so<TAB>"
  zcomp "qvf get --password-file pw med:/RE" | grep -q "readme.txt $" || fail "zsh: medium path"
  zcomp "qvf ls --password-file pw med:/tree/s" | grep -q 'Sub\\ Dir/$' || fail "zsh: medium folder"
fi

if [ $fails = 0 ]; then
  echo "qvf completion: all cases passed"
  exit 0
fi
echo "qvf completion: $fails cases failed"
exit 1
