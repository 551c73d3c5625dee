#!/usr/bin/env python3
"""Checks every relative link and anchor in README.md and docs/.

    check_links.py ROOT

A link's file must exist (relative to the page that links it), and a link's
#anchor must be a heading of the page it names, as GitHub makes heading
anchors. Links to other sites are not followed. Exit status 1 lists each
broken link with its page and line.
"""
import os
import re
import sys
import unicodedata

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
# [text](target "title") and <img src=...>-free Markdown only; the text may
# hold one level of brackets (a link around code such as `[x]`).
INLINE_LINK = re.compile(r"\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
EXPLICIT_ANCHOR = re.compile(r"<a\s+(?:name|id)=\"([^\"]+)\"")


def slug(heading):
    """GitHub's anchor for a heading's text: inline markup dropped, lower case,
    every character but letters, digits, spaces, hyphens and underscores
    removed, spaces made hyphens."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)   # links: their text
    text = re.sub(r"<[^>]+>", "", text)                        # HTML tags
    text = text.replace("`", "").lower()
    kept = []
    for ch in text:
        if ch in " -_" or unicodedata.category(ch)[0] in "LN":
            kept.append(ch)
    return "".join(kept).replace(" ", "-")


def lines_outside_code(text):
    """(line number, line) for each line outside fenced code blocks, with
    code spans blanked so that bracketed text in code is no link."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        m = FENCE.match(line)
        if m:
            if fence is None:
                fence = m.group(1)
            elif m.group(1) == fence:
                fence = None
            continue
        if fence is None and not line.startswith("    "):
            yield number, line


def anchors(text):
    """Every anchor of a page: one per heading, a repeated one numbered as
    GitHub numbers it (-1, -2, ...), and explicit <a name/id>."""
    found, seen = set(), {}
    for _, line in lines_outside_code(text):
        found.update(EXPLICIT_ANCHOR.findall(line))
        m = HEADING.match(line)
        if not m:
            continue
        base = slug(m.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")
    return found


def links(text):
    """(line number, target) of every link of a page."""
    for number, line in lines_outside_code(text):
        m = REFERENCE.match(line)
        if m:
            yield number, m.group(1)
            continue
        for m in INLINE_LINK.finditer(CODE_SPAN.sub(lambda s: " " * len(s.group()), line)):
            yield number, m.group(1)


def broken_links(page):
    """Messages for each link of the page at path PAGE that leads nowhere."""
    with open(page, encoding="utf-8") as f:
        text = f.read()
    problems = []
    for number, target in links(text):
        if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):   # http:, mailto:, ...
            continue
        path, _, anchor = target.partition("#")
        where = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(where):
            problems.append(f"{page}:{number}: {target}: no such file")
            continue
        if anchor and where.endswith(".md"):
            with open(where, encoding="utf-8") as f:
                if anchor not in anchors(f.read()):
                    problems.append(f"{page}:{number}: {target}: no heading '#{anchor}' in {where}")
    return problems


def pages(root):
    found = [os.path.join(root, "README.md")]
    for folder, _, files in os.walk(os.path.join(root, "docs")):
        found += [os.path.join(folder, f) for f in sorted(files) if f.endswith(".md")]
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    problems = []
    checked = 0
    for page in pages(root):
        checked += 1
        problems += broken_links(page)
    for p in problems:
        print(p)
    print(f"{checked} pages, {len(problems)} broken links")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
