#!/usr/bin/env python3
"""vcpctl's manual page, made from the built vcpctl's own dump of its command
table, and the check that a manual page says everything the dump does.

    man_page.py write --vcpctl PATH --output vcpctl.1
    man_page.py check --vcpctl PATH vcpctl.1

`write` asks `vcpctl __commands` for the program's options and notes, every
command and subcommand with its arguments, options and notes, and the exit
statuses, and writes a man(7) page, so the page follows the commands as they
change. `check` renders a page with man (groff) and fails unless it has every
command, argument, option, note and exit status of the dump.
"""
import argparse
import json
import re
import subprocess
import sys


def table(vcpctl):
    r = subprocess.run([vcpctl, "__commands"], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        sys.exit(f"{vcpctl} __commands: exit status {r.returncode}\n{r.stderr}")
    return json.loads(r.stdout)


def commands(node):
    """Every command and subcommand below `node`, depth first."""
    for c in node["commands"]:
        yield c
        yield from commands(c)


# ---- Writing -----------------------------------------------------------------

def roff(text):
    """Text as troff reads it literally."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in ".'" else text


def option_term(option):
    """-d, --display SELECTOR: bold names, an italic value."""
    term = ", ".join(f"\\fB{roff(n)}\\fR" for n in option["names"])
    if option["value"]:
        term += f" \\fI{roff(option['value'])}\\fR"
    return term + (" (required)" if option["required"] else "")


def argument_term(argument):
    return f"\\fI{roff(argument['name'])}\\fR" + (" (required)" if argument["required"] else "")


def write(vcpctl, output):
    t = table(vcpctl)
    out = [f'.TH VCPCTL 1 "" "{roff(t["version"])}" "User Commands"',
           # Unhyphenated and ragged right, so that the check below reads whole words.
           ".nh", ".ad l",
           ".SH NAME",
           "vcpctl \\- " + roff(t["description"][:1].lower() + t["description"][1:].rstrip(".")),
           ".SH SYNOPSIS", ".B vcpctl", "[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]",
           ".SH DESCRIPTION", roff(t["description"])]
    for note in t["notes"]:
        if not note.startswith("Environment:"):  # its own section below
            out += [".PP", roff(note)]
    out += [".PP", "The options below may also follow the command.", ".SH OPTIONS"]
    for option in t["options"]:
        out += [".TP", option_term(option), roff(option["description"])]
    out.append(".SH COMMANDS")
    for c in commands(t):
        out += [f'.SS "{roff(c["usage"])}"', roff(c["summary"])]
        for argument in c["arguments"]:
            out += [".TP", argument_term(argument), roff(argument["description"])]
        for option in c["options"]:
            if "--help" in option["names"]:
                continue
            out += [".TP", option_term(option), roff(option["description"])]
        for sub in c["commands"]:
            out += [".TP", f"\\fB{roff(sub['name'])}\\fR",
                    roff(sub["summary"]) + f" (below: \\fBvcpctl {roff(sub['path'])}\\fR)"]
        for note in c["notes"]:
            out += [".PP", roff(note)]
    if t.get("environment"):
        out.append(".SH ENVIRONMENT")
        for v in t["environment"]:
            out += [".TP", f"\\fB{roff(v['setting'])}\\fR", roff(v["meaning"][:1].upper() + v["meaning"][1:] + ".")]
    out.append(".SH EXIT STATUS")
    for s in t["exit_statuses"]:
        out += [".TP", f"\\fB{s['status']}\\fR", roff(s["meaning"])]
    out += [".PP", roff(t["exit_status_note"])]
    out += [".SH SEE ALSO",
            "\\fBvcpctl \\-\\-help\\fR and \\fBvcpctl\\fR \\fICOMMAND\\fR \\fB\\-\\-help\\fR, which say the same."]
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


def words(text):
    return re.sub(r"\s+", " ", text).strip()


def check(vcpctl, page):
    text = rendered(page)
    t = table(vcpctl)
    problems = []
    if t["version"] not in text:
        problems.append(f"no version {t['version']!r}")
    if not t["exit_statuses"]:
        problems.append("vcpctl __commands states no exit status")
    for s in t["exit_statuses"]:
        if f"{s['status']} {words(s['meaning'])}" not in text:
            problems.append(f"exit status {s['status']} ({s['meaning']}) missing")
    sections = text.split(" COMMANDS ", 1)
    if len(sections) != 2:
        problems.append("no COMMANDS section")
        sections.append("")
    options_part, commands_part = sections[0], " " + sections[1]
    for note in t["notes"]:
        if not note.startswith("Environment:") and words(note) not in options_part:
            problems.append(f"the note {note[:40]!r}... missing")
    if t.get("environment") and " ENVIRONMENT " not in text:
        problems.append("no ENVIRONMENT section")
    for v in t.get("environment", []):
        if f"{v['setting']} {words(v['meaning'][:1].upper() + v['meaning'][1:])}" not in text:
            problems.append(f"the environment variable {v['setting']} missing")
    for option in t["options"]:
        for name in option["names"]:
            if name not in options_part:
                problems.append(f"option {name} missing")
        if words(option["description"]) not in options_part:
            problems.append(f"the description of {option['names'][-1]} missing")
    # Each command's part of the page: from its usage line to the next one's.
    every = list(commands(t))
    starts = {c["path"]: commands_part.find(" " + c["usage"] + " ") for c in every}
    for c in every:
        start = starts[c["path"]]
        if start < 0:
            problems.append(f"command {c['path']} missing (usage {c['usage']!r})")
            continue
        end = min([s for s in starts.values() if s > start] + [len(commands_part)])
        part = commands_part[start:end]
        if words(c["summary"]) not in part:
            problems.append(f"{c['path']}: its summary missing")
        for entry in c["arguments"] + [o for o in c["options"] if "--help" not in o["names"]]:
            for name in entry.get("names", [entry.get("name")]):
                if name not in part:
                    problems.append(f"{c['path']}: {name} missing")
            if entry["description"] and words(entry["description"]) not in part:
                problems.append(f"{c['path']}: the description of {entry.get('name') or entry['names'][-1]} missing")
        for sub in c["commands"]:
            if f"vcpctl {sub['path']}" not in part:
                problems.append(f"{c['path']}: its command {sub['name']} missing")
        for note in c["notes"]:
            if words(note) not in part:
                problems.append(f"{c['path']}: the note {note[:40]!r}... missing")
    if problems:
        print(f"FAIL: {page} against {vcpctl} __commands")
        for p in problems:
            print("  " + p)
        return 1
    print(f"ok: {page}: {len(every)} commands, {len(t['exit_statuses'])} exit statuses, as {vcpctl} __commands says")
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
