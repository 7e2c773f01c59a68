# bash completion for zov, voz and zovtool. Installed once for each of the
# three names, so that bash-completion finds it by the command's name.
#
# Every name is offered whole, spaces and all: compgen's answers are read
# one a line (mapfile), never split by the shell or taken as patterns, and
# -o filenames makes readline quote what it inserts.

# The word being completed as the shell will read it: without an opening
# quote, and without the backslashes that escape characters (alice\ in).
_zov_dequote() {
    local word=$1 out= i
    case $word in
        \'* | \"*) out=${word:1} ;;
        *)
            for ((i = 0; i < ${#word}; i++)); do
                [[ ${word:i:1} == \\ ]] && ((i++))
                out+=${word:i:1}
            done
            ;;
    esac
    printf '%s' "$out"
}

# Adds compgen's answers for ARGS to COMPREPLY, one name a line (a name
# with a line feed in it is the one that comes apart).
_zov_add() {
    mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen "$@")
}

# Files that zov compresses (any but a .ZOV one) and the directories that
# may hold them.
_zov_plain_files() {
    local cur
    cur=$(_zov_dequote "$1")
    compopt -o filenames 2>/dev/null
    _zov_add -f -X '*.[Zz][Oo][Vv]' -- "$cur"
}

# The files whose names end in .ZOV (any letter case) and the directories
# that may hold them.
_zov_compressed_files() {
    local cur
    cur=$(_zov_dequote "$1")
    compopt -o filenames 2>/dev/null
    _zov_add -f -X '!*.[Zz][Oo][Vv]' -- "$cur"
    _zov_add -d -- "$cur"
}

# zov FILE: one file, any but a compressed one.
_zov() {
    COMPREPLY=()
    [[ $COMP_CWORD -eq 1 ]] || return 0
    _zov_plain_files "${COMP_WORDS[COMP_CWORD]}"
}

# voz FILE.ZOV
_voz() {
    COMPREPLY=()
    [[ $COMP_CWORD -eq 1 ]] || return 0
    _zov_compressed_files "${COMP_WORDS[COMP_CWORD]}"
}

_zovtool() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
        -o | --output | --name)
            compopt -o filenames 2>/dev/null
            _zov_add -f -- "$(_zov_dequote "$cur")"
            return 0
            ;;
        -C | --directory)
            compopt -o filenames 2>/dev/null
            _zov_add -d -- "$(_zov_dequote "$cur")"
            return 0
            ;;
    esac
    if [[ $cur == -* ]]; then
        _zov_add -W '-d --decompress --uncompress -l --list -t --test -c --stdout --to-stdout
            -o --output -C --directory -f --force -k --keep --rm --name -q --quiet -v --verbose
            -h --help -V --version' -- "$cur"
        return 0
    fi
    # Restoring, listing or testing takes ZOV files; compressing takes the rest.
    local word
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        case $word in
            --decompress | --uncompress | --list | --test | -[!-]*[dlt]* | -[dlt]*)
                _zov_compressed_files "$cur"
                return 0
                ;;
        esac
    done
    _zov_plain_files "$cur"
}

complete -F _zov zov
complete -F _voz voz
complete -F _zovtool zovtool
