# bash completion for vcpctl. The candidates come from vcpctl itself
# (vcpctl __complete WORDS...: the candidates, then ":words" or ":files").
_vcpctl() {
    local IFS=$'\n' directive
    local -a lines
    lines=($("${COMP_WORDS[0]}" __complete "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null))
    COMPREPLY=()
    ((${#lines[@]})) || return 0
    directive=${lines[-1]}
    unset 'lines[-1]'
    case $directive in
        :files)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "${COMP_WORDS[COMP_CWORD]}"))
            ;;
        :words) COMPREPLY=("${lines[@]}") ;;
    esac
}
complete -F _vcpctl vcpctl
