# bash completion for qvf: commands, their options and option values, host
# files and folders, and paths on a medium (MEDIUM:/folder/name).
#
# Paths on a medium are completed by running `qvf ls` on it, which needs the
# medium's password: only when the command line already names a
# --password-file, or for a medium that opens without one. Nothing is ever
# asked on the terminal while completing, and no wrong password is tried.
#
# Installed as share/bash-completion/completions/qvf; or source this file.

_qvf_commands="create info ls get put cat rm mkdir mv attrib passwd recover respond audit check mount help"

# Options of each command, as `qvf COMMAND --help` lists them.
_qvf_options() {
  local pw="--password-file --password-stdin"
  local copy="-n --no-clobber -u --update -i --interactive --dry-run -v --verbose -q --quiet"
  case $1 in
    create) echo "--size --fat --cluster --files --sector-size --iv-base --label --open --read-only-password" \
                 "--ro-user-password-change --policy --recovery-file $pw" ;;
    info) echo "--json $pw" ;;
    ls) echo "-R --recursive -l --long -h --human-readable -a --all --sort -r --reverse --json $pw" ;;
    get|put) echo "-R --recursive --in-place $copy $pw" ;;
    cat) echo "$pw" ;;
    rm) echo "-R -r --recursive --dry-run -v --verbose $pw" ;;
    mkdir) echo "-p --parents -v --verbose $pw" ;;
    mv) echo "--dry-run $pw" ;;
    attrib) echo "$pw" ;;
    passwd) echo "--read-only $pw" ;;
    recover) echo "$pw" ;;
    respond) echo "--recovery-file" ;;
    audit) echo "--verify --json $pw" ;;
    check) echo "--json --repair $pw" ;;
    mount) echo "--read-only -f --foreground --raw $pw" ;;
  esac
}

# The words of a medium path's folder, from `qvf ls`: "MEDIUM:/dir/name" and
# "MEDIUM:/dir/sub/" for each entry whose name starts with the typed part
# (without regard to case, as FAT names).
_qvf_medium_paths() {
  local cur=$1 pwfile=$2 medium path dir part line name lcpart
  medium=${cur%:*}
  path=${cur##*:}
  [ -e "$medium" ] || return 0
  case $path in
    /*) ;;
    *) path=/$path ;;
  esac
  dir=${path%/*}/
  part=${path##*/}
  lcpart=${part,,}
  [ -n "$pwfile" ] || pwfile=/dev/null
  local qvf=${_qvf_program:-qvf}
  while IFS= read -r line; do
    case $line in
      [-d][-r][-h][-s][-a]" "*) ;;
      *) continue ;;
    esac
    # Attributes, size (12), time (16): the name starts at column 39.
    name=${line:38}
    [ -n "$name" ] || continue
    local lcname=${name,,}
    [[ $lcname == "$lcpart"* ]] || continue
    printf '%s\n' "$medium:$dir$name"
  done < <(timeout 5 "$qvf" ls "$medium:$dir" --password-file "$pwfile" </dev/null 2>/dev/null)
}

_qvf() {
  local cur prev cmd word i pwfile=""
  # The word under the cursor as typed, colons included (bash splits words
  # at ':' for its own purposes).
  local line=${COMP_LINE:0:COMP_POINT}
  cur=${line##*[[:space:]]}
  # An escaped space belongs to the word.
  while [[ $line == *"\\ $cur" ]]; do
    line=${line%"\\ $cur"}
    cur="${line##*[[:space:]]}\\ $cur"
  done
  local shown=${cur//\\ / }
  prev=""
  for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do
    word=${COMP_WORDS[i]}
    if [ -z "${cmd:-}" ] && [[ $word != -* ]] && [ $i -lt $COMP_CWORD ]; then cmd=$word; fi
    if [ "$word" = --password-file ] && [ $((i + 1)) -lt ${#COMP_WORDS[@]} ]; then
      pwfile=${COMP_WORDS[i + 1]}
      pwfile=${pwfile/#\~/$HOME}
    fi
  done
  # The word before the current one (at ':' splits, the one before the path).
  local before=${line%"$cur"}
  before=${before%"${before##*[![:space:]]}"}
  prev=${before##*[[:space:]]}

  COMPREPLY=()
  if [ -z "${cmd:-}" ]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$_qvf_commands" -- "$cur"))
    fi
    return 0
  fi
  if [ "$cmd" = help ]; then
    COMPREPLY=($(compgen -W "$_qvf_commands" -- "$cur"))
    return 0
  fi

  case $prev in
    --fat) COMPREPLY=($(compgen -W "12 16 32" -- "$cur")); return 0 ;;
    --sector-size) COMPREPLY=($(compgen -W "512 2048" -- "$cur")); return 0 ;;
    --sort) COMPREPLY=($(compgen -W "name size time" -- "$cur")); return 0 ;;
    --size|--cluster|--files|--iv-base|--label) return 0 ;;
    --password-file|--policy|--recovery-file)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return 0 ;;
  esac

  if [[ $cur == -* ]]; then
    local help="-h --help"
    [ "$cmd" = ls ] && help=--help  # ls -h: human-readable sizes
    COMPREPLY=($(compgen -W "$(_qvf_options "$cmd") $help" -- "$cur"))
    return 0
  fi

  # MEDIUM:PATH words.
  case $cmd in
    ls|get|put|cat|rm|mkdir|mv|attrib)
      if [[ $shown == *:* ]] && [ -e "${shown%:*}" ]; then
        local c
        while IFS= read -r c; do
          [ -n "$c" ] || continue
          # bash takes the part after the last ':' as the word when ':' breaks words.
          if [[ $COMP_WORDBREAKS == *:* ]]; then c=${c##*:}; fi
          COMPREPLY+=("$(printf '%q' "$c")")
        done < <(_qvf_medium_paths "$shown" "$pwfile")
        if [ ${#COMPREPLY[@]} = 1 ] && [[ ${COMPREPLY[0]} == */ ]]; then compopt -o nospace 2>/dev/null; fi
        return 0
      fi ;;
  esac

  # Host files and folders (a medium is a container file or a folder).
  case $cmd in
    create) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- "$cur")) ;;
    *) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")) ;;
  esac
  return 0
}

complete -F _qvf qvf
