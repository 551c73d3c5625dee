"""Writes identities.txt from a folder of the linuxhw/EDID collection's
texts (each: the EDID in hex after "edid-decode (hex):", then edid-decode's
reading of it): per EDID its base block in hex and the identity lines of
edid-decode's reading, as they stand.

    python3 make_identities.py FOLDER > identities.txt
"""
import os
import re
import sys

KEPT = re.compile(r"^\s*(Manufacturer|Model|Serial Number|Made in|Model year|Display Product Name|"
                  r"Display Product Serial Number|Alphanumeric Data String): (.*)$")


def main(folder):
    print("# Made by make_identities.py from the linuxhw/EDID collection (CC BY 4.0); see README.md.")
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".txt"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        # The block after "edid-decode (hex):", as pairs of digits.
        start = lines.index("edid-decode (hex):") + 1
        hex_bytes = []
        for line in lines[start:]:
            if line.startswith("---"):
                break
            hex_bytes += line.split()
        print()
        print("# " + name[:-len(".txt")])
        print("edid " + "".join(hex_bytes[:128]))
        # The base block's reading: from "Block 0" to the next block.
        start = next(i for i, line in enumerate(lines) if line.startswith("Block 0,"))
        for line in lines[start + 1:]:
            if line.startswith("Block ") or line.startswith("---"):
                break
            m = KEPT.match(line)
            # edid-decode's warnings repeat some labels with a sentence.
            if m and not re.match(r"(Non-printable|One or more|Empty string|Non-space|.* is set, so)", m.group(2)):
                print(m.group(1) + ": " + m.group(2))
            # Laptop panels' text descriptors, which edid-decode reads as
            # fields of their own.
            if line.strip().startswith("SPWG Descriptor #"):
                print("SPWG descriptor: " + line.strip()[len("SPWG Descriptor #"):-1])


if __name__ == "__main__":
    main(sys.argv[1])
