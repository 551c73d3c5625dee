# fish completion for vcpctl. The candidates come from vcpctl itself
# (vcpctl __complete WORDS...: the candidates, then ":words" or ":files").
function __fish_vcpctl_complete
    set -l typed (commandline -opc)
    set -l current (commandline -ct)
    test -n "$current"; or set current ''
    set -l lines ($typed[1] __complete $typed[2..-1] $current 2>/dev/null)
    test (count $lines) -gt 0; or return
    set -l directive $lines[-1]
    set -e lines[-1]
    switch $directive
        case :files
            __fish_complete_path $current
        case :words
            printf '%s\n' $lines
    end
end
complete -c vcpctl -f -a '(__fish_vcpctl_complete)'
