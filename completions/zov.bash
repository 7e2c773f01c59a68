# bash completion for zov, voz and zovtool. Installed once for each of the
# three names, so that bash-completion finds it by the command's name.

# zov FILE: one file, any but a compressed one.
_zov() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    [[ $COMP_CWORD -eq 1 ]] || return 0
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -X '*.[Zz][Oo][Vv]' -- "$cur"))
}

# The .ZOV files (any letter case) and the directories that may hold them.
_zov_compressed_files() {
    local cur=$1
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -X '!*.[Zz][Oo][Vv]' -- "$cur") $(compgen -d -- "$cur"))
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
            COMPREPLY=($(compgen -f -- "$cur"))
            return 0
            ;;
        -C | --directory)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$cur"))
            return 0
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-d --decompress --uncompress -l --list -t --test -c --stdout --to-stdout
            -o --output -C --directory -f --force -k --keep --rm --name -q --quiet -v --verbose
            -h --help -V --version' -- "$cur"))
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
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -X '*.[Zz][Oo][Vv]' -- "$cur"))
}

complete -F _zov zov
complete -F _voz voz
complete -F _zovtool zovtool
