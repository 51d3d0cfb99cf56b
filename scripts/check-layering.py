#!/usr/bin/python3
"""Fails when a library includes Qt or a component above it.

The components form one line, lowest first; a file may include its own component's headers and
those of components below it. Nothing under lib/ may include a Qt header.
"""
import pathlib
import re
import sys

ORDER = ["base", "text", "wire", "proto", "client", "sync", "vault"]
# These sit side by side above vault and do not include each other.
PEERS = ["clips", "notes", "import", "passkey", "agent"]

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
QT = re.compile(r"^(Q[A-Za-z]+|Qt[A-Za-z]*/)")


def rank(component):
    if component in ORDER:
        return ORDER.index(component)
    if component in PEERS:
        return len(ORDER)
    if component == "ui":
        return len(ORDER) + 1
    return None


def main(root):
    root = pathlib.Path(root)
    problems = []
    for path in sorted((root / "lib").rglob("*")):
        if path.suffix not in {".hpp", ".cpp", ".h"}:
            continue
        own = path.relative_to(root / "lib").parts[0]
        own_rank = rank(own)
        for m in INCLUDE.finditer(path.read_text(errors="replace")):
            header = m.group(1)
            if QT.match(header):
                problems.append(f"{path.relative_to(root)}: includes Qt header <{header}>")
                continue
            parts = header.split("/")
            if len(parts) >= 2 and parts[0] == "tovarn":
                other = parts[1]
                other_rank = rank(other)
                if other_rank is None or other == own:
                    continue
                if other_rank > own_rank or (other_rank == own_rank and other != own):
                    problems.append(
                        f"{path.relative_to(root)}: {own} may not include <{header}>")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layering violation(s)")
        return 1
    print("layering ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
