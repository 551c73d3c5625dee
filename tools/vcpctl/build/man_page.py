#!/usr/bin/env python3
"""vcpctl's manual page, made from the built vcpctl's own --help, and the check
that a manual page says everything --help does.

    man_page.py write --vcpctl PATH --output vcpctl.1
    man_page.py check --vcpctl PATH vcpctl.1

`write` asks `vcpctl --help`, `vcpctl --version` and `vcpctl COMMAND ... --help`
for every command and subcommand the help lists, and writes a man(7) page:
the options, every command with its arguments and options, the notes of the
help's footer, the environment variables and the exit statuses, so the page
follows the commands as they change. `check` renders a page with man (groff) and fails unless it has
every command, argument, option and exit status that the built vcpctl's help
has: a guard against a help layout the reader here does not understand.
"""
import argparse
import re
import subprocess
import sys

COLUMN = 30  # where CLI11 starts a description


def ask(vcpctl, *args):
    r = subprocess.run([vcpctl, *args], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        sys.exit(f"{vcpctl} {' '.join(args)}: exit status {r.returncode}\n{r.stderr}")
    return r.stdout


def parse_help(text):
    """CLI11's help: a description, a usage line, titled sections of entries
    (a name, and a description from column 30, continued on lines indented
    that far), and a footer."""
    lines = text.rstrip("\n").split("\n")
    page = {"description": "", "usage": "", "sections": {}, "footer": []}
    i = 0
    if lines and not lines[0].startswith("Usage:"):
        page["description"] = lines[0].strip()
        i = 1
    while i < len(lines) and not lines[i].startswith("Usage:"):
        i += 1
    if i == len(lines):
        sys.exit("no usage line in:\n" + text)
    page["usage"] = lines[i][len("Usage:"):].strip()
    i += 1
    section = None
    for line in lines[i:]:
        if not line.strip():
            section = None
            continue
        if re.fullmatch(r"\S[^:]*:", line) and section is None:
            section = line[:-1]
            page["sections"][section] = []
            continue
        if section is None:
            page["footer"].append(line.strip())
            continue
        entries = page["sections"][section]
        if line.startswith(" " * COLUMN) and entries:
            entries[-1][1] = (entries[-1][1] + " " + line.strip()).strip()
        elif len(line) > COLUMN and line[COLUMN - 2:COLUMN] == "  " and line[COLUMN] != " ":
            # A short name, padded to the column (a long one has its
            # description on the next line).
            entries.append([line[:COLUMN].strip(), line[COLUMN:].strip()])
        else:
            entries.append([line.strip(), ""])
    return page


def commands(vcpctl, path=()):
    """(path, help) of the program and every command and subcommand below it."""
    page = parse_help(ask(vcpctl, *path, "--help"))
    found = [(path, page)]
    for name, _ in page["sections"].get("Subcommands", []):
        found += commands(vcpctl, path + (name,))
    return found


# ---- Writing -----------------------------------------------------------------

def roff(text):
    """Text as troff reads it literally."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in ".'" else text


def option_term(name):
    """'-d,--display DEVICE' as bold option names and an italic argument."""
    words = name.split(" ")
    flags = ", ".join(f"\\fB{roff(f)}\\fR" for f in words[0].split(","))
    rest = " ".join(f"\\fI{roff(w)}\\fR" if w not in ("REQUIRED",) else "(required)" for w in words[1:])
    return flags + (" " + rest if rest else "")


def argument_term(name):
    """'FEATURE TEXT REQUIRED' as the argument's name and whether it is required."""
    words = name.split(" ")
    return f"\\fI{roff(words[0])}\\fR" + (" (required)" if "REQUIRED" in words[1:] else "")


def exit_statuses(footer):
    """The footer's 'Exit status: 0 success; 1 ...' as (status, meaning)."""
    for line in footer:
        if line.startswith("Exit status:"):
            return [tuple(part.strip().rstrip(".").split(" ", 1)) for part in line[len("Exit status:"):].split(";")
                    if part.strip()], line
    return [], None


def environment(footer):
    """The footer's 'Environment: NAME=VALUE what; ...' as (NAME=VALUE, what)."""
    for line in footer:
        if line.startswith("Environment:"):
            return [tuple(part.strip().rstrip(".").split(" ", 1)) for part in line[len("Environment:"):].split("; ")
                    if part.strip()], line
    return [], None


def own_notes(page, top):
    """The lines of a command's footer that the program's footer does not have."""
    return [line for line in page["footer"] if line not in top["footer"]]


def write(vcpctl, output):
    version = ask(vcpctl, "--version").strip()
    tree = commands(vcpctl)
    top = tree[0][1]
    statuses, status_line = exit_statuses(top["footer"])
    variables, environment_line = environment(top["footer"])
    notes = [line for line in top["footer"] if line not in (status_line, environment_line)]

    out = []
    out.append(f'.TH VCPCTL 1 "" "{roff(version)}" "User Commands"')
    # Unhyphenated and ragged right, so that the check below reads whole words.
    out.append(".nh")
    out.append(".ad l")
    out.append(".SH NAME")
    out.append("vcpctl \\- " + roff(top["description"][:1].lower() + top["description"][1:].rstrip(".")))
    out.append(".SH SYNOPSIS")
    out.append(".B vcpctl")
    out.append("[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]")
    out.append(".SH DESCRIPTION")
    out.append(roff(top["description"]))
    for note in notes:
        out.append(".PP")
        out.append(roff(note))
    out.append(".PP")
    out.append("The options below may also follow the command.")
    out.append(".SH OPTIONS")
    for name, description in top["sections"].get("Options", []):
        out.append(".TP")
        out.append(option_term(name))
        out.append(roff(description))
    out.append(".SH COMMANDS")
    for path, page in tree[1:]:
        out.append(f'.SS "{roff(page["usage"])}"')
        out.append(roff(page["description"]))
        for title, entries in page["sections"].items():
            for name, description in entries:
                if title == "Options" and name == "-h,--help":
                    continue
                out.append(".TP")
                if title == "Positionals":
                    out.append(argument_term(name))
                    out.append(roff(description))
                elif title == "Subcommands":
                    out.append(f"\\fB{roff(name)}\\fR")
                    out.append(roff(description) + f" (below: \\fBvcpctl {roff(' '.join(path + (name,)))}\\fR)")
                else:
                    out.append(option_term(name))
                    out.append(roff(description))
        for note in own_notes(page, top):
            out.append(".PP")
            out.append(roff(note))
    if variables:
        out.append(".SH ENVIRONMENT")
        for setting, meaning in variables:
            out.append(".TP")
            out.append(f"\\fB{roff(setting)}\\fR")
            out.append(roff(meaning))
    out.append(".SH EXIT STATUS")
    for status, meaning in statuses:
        out.append(".TP")
        out.append(f"\\fB{roff(status)}\\fR")
        out.append(roff(meaning))
    out.append(".SH SEE ALSO")
    out.append("\\fBvcpctl \\-\\-help\\fR and \\fBvcpctl\\fR \\fICOMMAND\\fR \\fB\\-\\-help\\fR, from which this page is made.")
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


# ---- Checking ----------------------------------------------------------------

def rendered(page):
    r = subprocess.run(["man", "-l", "-Tutf8", page], capture_output=True, text=True,
                       env={"MANWIDTH": "200", "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}, timeout=60)
    if r.returncode != 0 or r.stderr.strip():
        sys.exit(f"man -l {page}: exit status {r.returncode}\n{r.stderr}")
    # Plain text: no overstrikes, no hyphenation breaks, one space between words.
    text = re.sub(r".\x08", "", r.stdout)
    text = re.sub(r"[\u2010\u2212]", "-", text)
    text = re.sub(r"[\u2018\u2019]", "'", text)
    return re.sub(r"\s+", " ", text)


def check(vcpctl, page):
    text = rendered(page)
    problems = []
    tree = commands(vcpctl)
    version = ask(vcpctl, "--version").strip()
    if version not in text:
        problems.append(f"no version {version!r}")
    statuses, _ = exit_statuses(tree[0][1]["footer"])
    if not statuses:
        problems.append("vcpctl --help states no exit status")
    for status, meaning in statuses:
        if f"{status} {meaning}" not in text:
            problems.append(f"exit status {status} ({meaning}) missing")
    variables, line = environment(tree[0][1]["footer"])
    if line and " ENVIRONMENT " not in text:
        problems.append("no ENVIRONMENT section")
    for setting, meaning in variables:
        if f"{setting} {meaning}" not in text:
            problems.append(f"environment {setting} missing")
    sections = text.split(" COMMANDS ", 1)
    if len(sections) != 2:
        problems.append("no COMMANDS section")
        sections.append("")
    options_part, commands_part = sections[0], " " + sections[1]
    for name, description in tree[0][1]["sections"].get("Options", []):
        for flag in name.split(" ")[0].split(","):
            if flag not in options_part:
                problems.append(f"option {flag} missing")
    # Each command's part of the page: from its usage line to the next one's.
    starts = {path: commands_part.find(" " + p["usage"] + " ") for path, p in tree[1:]}
    for path, help_page in tree[1:]:
        start = starts[path]
        if start < 0:
            problems.append(f"command {' '.join(path)} missing (usage {help_page['usage']!r})")
            continue
        end = min([s for s in starts.values() if s > start] + [len(commands_part)])
        part = commands_part[start:end]
        if help_page["description"] not in part:
            problems.append(f"{' '.join(path)}: description missing")
        for title, entries in help_page["sections"].items():
            for name, description in entries:
                if title == "Options" and name == "-h,--help":
                    continue
                words = [name.split(" ")[0]] if title != "Options" else name.split(" ")[0].split(",")
                for word in words:
                    if word not in part:
                        problems.append(f"{' '.join(path)}: {title.lower()[:-1]} {word} missing")
                if description and description not in part:
                    problems.append(f"{' '.join(path)}: the description of {name} missing")
        for note in own_notes(help_page, tree[0][1]):
            if note not in part:
                problems.append(f"{' '.join(path)}: the note {note[:40]!r}... missing")
    if problems:
        print(f"FAIL: {page} against {vcpctl} --help")
        for p in problems:
            print("  " + p)
        return 1
    print(f"ok: {page}: {len(tree) - 1} commands, {len(statuses)} exit statuses, as {vcpctl} --help says")
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = ap.add_subparsers(dest="action", required=True)
    w = sub.add_parser("write")
    w.add_argument("--vcpctl", required=True)
    w.add_argument("--output", required=True)
    c = sub.add_parser("check")
    c.add_argument("--vcpctl", required=True)
    c.add_argument("page")
    a = ap.parse_args()
    if a.action == "write":
        write(a.vcpctl, a.output)
        return 0
    return check(a.vcpctl, a.page)


if __name__ == "__main__":
    sys.exit(main())
