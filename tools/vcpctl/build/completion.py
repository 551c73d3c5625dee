#!/usr/bin/env python3
"""vcpctl's shell completion for bash, zsh and fish, made from the same
command table as the manual page (the built vcpctl's --help, read by
man_page.py) and its feature list.

    completion.py --vcpctl PATH --output-dir DIR

writes DIR/vcpctl.bash, DIR/_vcpctl (zsh) and DIR/vcpctl.fish. Each completes
commands, subcommands, options, feature and support query names, files
where a file is asked for, and for -d the displays of this PC at the moment
of completing (`vcpctl __complete displays`).
"""
import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import man_page  # noqa: E402

# What a positional or an option's value is, by the name the help gives it.
KINDS = {"FEATURE": "features", "SUPPORT": "supports", "FILE": "files", "DEVICE": "displays", "SELECTOR": "displays"}


def table(vcpctl):
    """The commands: {"get": {"options": [...], "valued": {...}, "positionals": [...], "subcommands": [...]}}."""
    tree = man_page.commands(vcpctl)
    out = {}
    for path, page in tree:
        options, valued = [], {}
        for name, _ in page["sections"].get("Options", []):
            words = name.split(" ")
            flags = words[0].split(",")
            options += flags
            if len(words) > 1:
                for f in flags:
                    valued[f] = KINDS.get(words[1], "none")
        positionals = [KINDS.get(name.split(" ")[0], "none") for name, _ in page["sections"].get("Positionals", [])]
        subcommands = [name for name, _ in page["sections"].get("Subcommands", [])]
        out[" ".join(path)] = {"options": options, "valued": valued, "positionals": positionals,
                               "subcommands": subcommands}
    return out


def names(vcpctl):
    env = dict(os.environ, VCPB_PLATFORM="simulated")
    r = subprocess.run([vcpctl, "--json", "features"], capture_output=True, text=True, env=env, timeout=60)
    if r.returncode != 0:
        sys.exit(f"{vcpctl} --json features: exit status {r.returncode}\n{r.stderr}")
    listing = json.loads(r.stdout)
    features = []
    for f in listing["features"]:
        features += [f["feature"]] + f["aliases"]
    return features, [q["support"] for q in listing["support_queries"]]


def all_options(commands, path):
    """A command's options and the program's, each once."""
    seen = []
    for flag in commands[path]["options"] + commands[""]["options"]:
        if flag not in seen:
            seen.append(flag)
    return seen


def valued_options(commands):
    """Every option that takes a value, with its kind, whichever command has it."""
    valued = {}
    for c in commands.values():
        valued.update(c["valued"])
    return valued


def bash(commands, features, supports):
    q = lambda words: " ".join(words)  # noqa: E731
    lines = ["# bash completion for vcpctl; made from vcpctl --help by completion.py", "",
             "_vcpctl_options() {", '    case "$1" in']
    top = commands[""]["options"]
    for path, c in commands.items():
        lines.append(f'        "{path}") echo "{q(all_options(commands, path))}" ;;')
    lines += ["    esac", "}", "", "_vcpctl_subcommands() {", '    case "$1" in']
    for path, c in commands.items():
        lines.append(f'        "{path}") echo "{q(c["subcommands"])}" ;;')
    lines += ["    esac", "}", "", "# The kind of the Nth positional (from 0) of a command.", "_vcpctl_positional() {",
              '    case "$1" in']
    for path, c in commands.items():
        if path:
            lines.append(f'        "{path}") local kinds=({q(c["positionals"])}); echo "${{kinds[$2]}}" ;;')
    lines += ["    esac", "}", "", "_vcpctl_valued() {", '    case "$1" in']
    for option, kind in sorted(valued_options(commands).items()):
        lines.append(f'        {option}) echo {kind} ;;')
    lines += ['        *) echo "" ;;', "    esac", "}", "",
              "_vcpctl_candidates() {",
              '    case "$1" in',
              f'        features) echo "{q(features)}" ;;',
              f'        supports) echo "{q(supports)}" ;;',
              '        displays) "${_vcpctl_command:-vcpctl}" __complete displays 2>/dev/null ;;',
              "    esac",
              "}",
              "",
              "_vcpctl() {",
              '    local cur="${COMP_WORDS[COMP_CWORD]}" path="" count=0 i kind word',
              '    _vcpctl_command="${COMP_WORDS[0]}"',
              "    COMPREPLY=()",
              "    for ((i = 1; i < COMP_CWORD; i++)); do",
              '        word="${COMP_WORDS[i]}"',
              '        if [[ $word == -?* && ! $word =~ ^[-+][0-9] ]]; then',
              '            [[ -n $(_vcpctl_valued "$word") && $word != *=* ]] && ((i++))',
              "            continue",
              "        fi",
              '        if [[ " $(_vcpctl_subcommands "$path") " == *" $word "* ]]; then',
              '            path="${path:+$path }$word"',
              "            count=0",
              "        else",
              "            ((count++))",
              "        fi",
              "    done",
              '    kind=$(_vcpctl_valued "${COMP_WORDS[COMP_CWORD-1]}")',
              '    if ((COMP_CWORD > 1)) && [[ -n $kind ]]; then',
              "        :",
              '    elif [[ $cur == -* ]]; then',
              '        COMPREPLY=($(compgen -W "$(_vcpctl_options "$path")" -- "$cur"))',
              "        return",
              '    elif [[ -n $(_vcpctl_subcommands "$path") ]] && ((count == 0)); then',
              '        COMPREPLY=($(compgen -W "$(_vcpctl_subcommands "$path")" -- "$cur"))',
              "        return",
              "    else",
              '        kind=$(_vcpctl_positional "$path" "$count")',
              "    fi",
              '    case "$kind" in',
              '        files) COMPREPLY=($(compgen -f -- "$cur")) ;;',
              '        none | "") ;;',
              '        *) COMPREPLY=($(compgen -W "$(_vcpctl_candidates "$kind")" -- "$cur")) ;;',
              "    esac",
              "}",
              "complete -F _vcpctl vcpctl", ""]
    return "\n".join(lines)


def zsh(commands, features, supports):
    q = lambda words: " ".join(words)  # noqa: E731
    lines = ["#compdef vcpctl", "# zsh completion for vcpctl; made from vcpctl --help by completion.py", "",
             "# Prefixed: path and options are zsh's own (PATH and the shell options).",
             "local -A vc_options vc_subcommands vc_positionals vc_valued"]
    for path, c in commands.items():
        key = path or "-"
        lines.append(f"vc_options+=('{key}' '{q(all_options(commands, path))}')")
        lines.append(f"vc_subcommands+=('{key}' '{q(c['subcommands'])}')")
        lines.append(f"vc_positionals+=('{key}' '{q(c['positionals'])}')")
    for option, kind in sorted(valued_options(commands).items()):
        lines.append(f"vc_valued+=('{option}' {kind})")
    lines += [f"local -a features=({q(features)}) supports=({q(supports)})",
              "local vc_path=- word kind",
              "integer count=0 i",
              "for ((i = 2; i < CURRENT; i++)); do",
              "    word=${words[i]}",
              "    if [[ $word == -?* && $word != [-+][0-9]* ]]; then",
              "        [[ -n ${vc_valued[$word]} && $word != *=* ]] && ((i++))",
              "        continue",
              "    fi",
              "    if [[ -n $word && \" ${vc_subcommands[$vc_path]} \" == *\" $word \"* ]]; then",
              "        [[ $vc_path == - ]] && vc_path=$word || vc_path=\"$vc_path $word\"",
              "        count=0",
              "    else",
              "        ((count++))",
              "    fi",
              "done",
              "kind=${vc_valued[${words[CURRENT-1]}]}",
              "if ((CURRENT > 2)) && [[ -n $kind ]]; then",
              "    :",
              "elif [[ ${words[CURRENT]} == -* ]]; then",
              "    compadd -- ${=vc_options[$vc_path]}",
              "    return",
              "elif [[ -n ${vc_subcommands[$vc_path]} ]] && ((count == 0)); then",
              "    compadd -- ${=vc_subcommands[$vc_path]}",
              "    return",
              "else",
              "    local -a kinds=(${=vc_positionals[$vc_path]})",
              "    kind=${kinds[count+1]}",
              "fi",
              "case $kind in",
              "    files) _files ;;",
              "    features) compadd -- $features ;;",
              "    supports) compadd -- $supports ;;",
              "    displays) compadd -- ${(f)\"$(${words[1]} __complete displays 2>/dev/null)\"} ;;",
              "esac", ""]
    return "\n".join(lines)


def fish(commands, features, supports):
    lines = ["# fish completion for vcpctl; made from vcpctl --help by completion.py", "",
             "complete -c vcpctl -f"]
    top = commands[""]
    paths = [p for p in commands if p]
    tops = [p for p in paths if " " not in p]
    valued = valued_options(commands)

    def option_args(flag):
        if flag.startswith("--"):
            return f"-l {flag[2:]}"
        return f"-s {flag[1:]}"

    def arguments(kind):
        if kind == "files":
            return " -r -F"
        if kind == "features":
            return f" -x -a '{' '.join(features)}'"
        if kind == "supports":
            return f" -x -a '{' '.join(supports)}'"
        if kind == "displays":
            return " -x -a '(__fish_vcpctl_displays)'"
        return " -x"

    lines += ["function __fish_vcpctl_displays",
              "    set -l command (commandline -opc)[1]",
              "    $command __complete displays 2>/dev/null",
              "end", "",
              "# The words typed so far, less options and their values.",
              "function __fish_vcpctl_words",
              "    set -l words (commandline -opc)[2..-1]",
              "    set -l skip 0",
              "    for w in $words",
              "        if test $skip = 1",
              "            set skip 0",
              "            continue",
              "        end",
              "        switch $w",
              f"            case {' '.join(sorted(valued))}",
              "                set skip 1",
              "            case '-*'",
              "                if not string match -qr '^-[0-9]' -- $w",
              "                    continue",
              "                end",
              "                echo $w",
              "            case '*'",
              "                echo $w",
              "        end",
              "    end",
              "end", "",
              "# True when the command path typed is exactly $argv and $positional",
              "# (from 0) words follow it.",
              "function __fish_vcpctl_at",
              "    set -l want",
              "    test -n \"$argv[1]\"; and set want (string split ' ' -- $argv[1])",
              "    set -l index $argv[2]",
              "    set -l words (__fish_vcpctl_words)",
              "    set -l n (count $want)",
              "    test (count $words) -eq (math $n + $index); or return 1",
              "    for i in (seq $n)",
              "        test \"$words[$i]\" = \"$want[$i]\"; or return 1",
              "    end",
              "end", ""]
    lines.append(f"complete -c vcpctl -n '__fish_vcpctl_at \"\" 0' -a '{' '.join(tops)}'")
    for flag in top["options"]:
        lines.append(f"complete -c vcpctl {option_args(flag)}" + (arguments(valued[flag]) if flag in valued else ""))
    for path in paths:
        c = commands[path]
        if c["subcommands"]:
            lines.append(f"complete -c vcpctl -n '__fish_vcpctl_at \"{path}\" 0' -a '{' '.join(c['subcommands'])}'")
        for index, kind in enumerate(c["positionals"]):
            if kind != "none":
                lines.append(f"complete -c vcpctl -n '__fish_vcpctl_at \"{path}\" {index}'" + arguments(kind))
        condition = f"__fish_seen_subcommand_from {path.split(' ')[-1]}"
        for flag in c["options"]:
            if flag in top["options"]:
                continue
            lines.append(f"complete -c vcpctl -n '{condition}' {option_args(flag)}" +
                         (arguments(valued[flag]) if flag in valued else ""))
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--vcpctl", required=True)
    ap.add_argument("--output-dir", required=True)
    a = ap.parse_args()
    commands = table(a.vcpctl)
    features, supports = names(a.vcpctl)
    os.makedirs(a.output_dir, exist_ok=True)
    for name, text in (("vcpctl.bash", bash(commands, features, supports)),
                       ("_vcpctl", zsh(commands, features, supports)),
                       ("vcpctl.fish", fish(commands, features, supports))):
        with open(os.path.join(a.output_dir, name), "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
