# SPDX-License-Identifier: MIT
# bash completion for krm5830ctl. The candidates come from the program itself
# (`krm5830ctl __complete WORDS...`), so new features complete without edits here.
_krm5830ctl() {
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words
    read -r -a words <<<"$line"
    [[ $line == *[[:space:]] ]] && words+=("")
    local cur=${words[${#words[@]}-1]}

    local candidates
    candidates=$("${words[0]}" __complete "${words[@]:1}" 2>/dev/null) || return 0
    if [[ $candidates == "__files__" ]]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return 0
    fi
    mapfile -t COMPREPLY < <(compgen -W "$candidates" -- "$cur")

    # Readline replaces only the text after the last '=' when '=' breaks words.
    if [[ $cur == *=* && $COMP_WORDBREAKS == *=* ]]; then
        local prefix=${cur%=*}=
        COMPREPLY=("${COMPREPLY[@]#"$prefix"}")
    fi
    # FIELD= asks for a value next: no space after it.
    if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *= ]]; then
        compopt -o nospace 2>/dev/null
    fi
    return 0
}
complete -F _krm5830ctl krm5830ctl
