#!/usr/bin/env python3
"""The link checker itself: GitHub's anchors, and broken links found in a
small tree of pages (a checker that finds nothing would pass any tree)."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_links  # noqa: E402


class Anchors(unittest.TestCase):
    def test_heading_text_to_anchor(self):
        cases = [
            ("Platforms and VCPB_PLATFORM", "platforms-and-vcpb_platform"),
            ("DDC/CI and its timing", "ddcci-and-its-timing"),
            ("The Windows DLLs' tests", "the-windows-dlls-tests"),
            ("`vcpctl doctor`: what it checks", "vcpctl-doctor-what-it-checks"),
            ("Replugs, docks, sleep and wake", "replugs-docks-sleep-and-wake"),
            ("[Links](x.md) keep their text", "links-keep-their-text"),
            ("Größe — und Ärger", "größe--und-ärger"),
            ("0x60 Input Select", "0x60-input-select"),
        ]
        for heading, anchor in cases:
            with self.subTest(heading=heading):
                self.assertEqual(check_links.slug(heading), anchor)

    def test_repeated_headings_are_numbered_and_code_is_no_heading(self):
        text = "# Tests\n## Tests\n```\n# not a heading\n```\n### Tests ##\n"
        self.assertEqual(check_links.anchors(text), {"tests", "tests-1", "tests-2"})


class BrokenLinks(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        os.makedirs(os.path.join(self.root, "docs"))
        self.write("docs/guide.md", "# Guide\n## Selecting a monitor\n")

    def write(self, name, text):
        with open(os.path.join(self.root, name), "w", encoding="utf-8") as f:
            f.write(text)

    def problems(self, readme):
        self.write("README.md", readme)
        return [p.split(": ", 1)[1] for p in check_links.broken_links(os.path.join(self.root, "README.md"))]

    def test_what_is_found(self):
        cases = [
            ("[g](docs/guide.md#selecting-a-monitor) and [ext](https://example.org/x#y)", []),
            ("[self](#top)\n# Top\n", []),
            ("[ref]: docs/guide.md#guide\n", []),
            ("see `[not](a link)` and\n```\n[nor](this.md)\n```\n", []),
            ("[g](docs/gide.md)", ["docs/gide.md: no such file"]),
            ("text\n[g](docs/guide.md#selecting)", ["docs/guide.md#selecting: no heading"]),
            ("[self](#nowhere)", ["#nowhere: no heading"]),
            ("[ref]: docs/none.md\n", ["docs/none.md: no such file"]),
        ]
        for readme, wanted in cases:
            with self.subTest(readme=readme):
                found = self.problems(readme)
                self.assertEqual(len(found), len(wanted), found)
                for got, want in zip(found, wanted):
                    self.assertTrue(got.startswith(want), got)

    def test_the_line_of_the_link_is_named(self):
        self.write("README.md", "one\ntwo [x](missing.md)\n")
        (problem,) = check_links.broken_links(os.path.join(self.root, "README.md"))
        self.assertIn("README.md:2:", problem)


if __name__ == "__main__":
    unittest.main()
