#!/usr/bin/python3
"""Fails when a file includes what its component may not see.

Every C++ file belongs to the component whose folder holds it. A component sees its own files and
the public headers (`include/`) of the components it stands on, directly or through others;
ARCHITECTURE.md's layering is the table below. Other rules:
- Qt is included only by the Qt backend (ui/qt), the desktop services (ui/desktop), the gallery
  and the windowed programs' sources, never by a public header, lib/ or the command line.
- A quoted include never reaches into another component's folder.
- A file in a folder the table does not name fails the check, so a new component is added here
  with its rules before it lands.

Usage: check-layering.py [ROOT]
"""
import os
import pathlib
import re
import sys

LIB = ["base", "text", "wire", "proto", "client", "sync", "vault",
       "clips", "notes", "passkey", "import", "agent"]
UI = ["core", "kit", "qt", "desktop", "testing", "gallery"]
APPS = ["cli", "pass", "hub", "notes"]

# What each component stands on directly; what those stand on is visible too.
DEPENDS = {
    "lib/base": [],
    "lib/text": ["lib/base"],
    "lib/wire": ["lib/base", "lib/text"],
    "lib/proto": ["lib/wire"],
    "lib/client": ["lib/proto"],
    "lib/sync": ["lib/client"],
    "lib/vault": ["lib/sync"],
    "lib/clips": ["lib/vault"],
    "lib/notes": ["lib/vault"],
    "lib/passkey": ["lib/vault"],
    "lib/import": ["lib/vault", "lib/passkey"],
    "lib/agent": ["lib/vault"],
    # The widget layer stands on base (and the Unicode helpers) only.
    "ui/core": ["lib/base", "lib/text"],
    "ui/kit": ["ui/core"],
    "ui/qt": ["ui/core"],
    "ui/desktop": ["ui/core", "ui/qt"],
    "ui/testing": ["ui/core", "ui/kit", "ui/desktop"],
    "ui/gallery": ["ui/core", "ui/kit", "ui/qt"],
    "apps/cli": [f"lib/{c}" for c in LIB],
    "apps/pass": [f"lib/{c}" for c in LIB] + ["ui/kit", "ui/desktop"],
    "apps/notes": [f"lib/{c}" for c in LIB] + ["ui/kit", "ui/desktop"],
    # The hub embeds the vault window library that apps/pass offers in its public headers.
    "apps/hub": [f"lib/{c}" for c in LIB] + ["ui/kit", "ui/desktop", "apps/pass"],
    "tests/support": ["lib/client"],
    "bench": [f"lib/{c}" for c in LIB] + ["ui/kit", "ui/qt", "tests/support"],
}
# What a component's tests may use beside the component itself.
TEST_EXTRAS = ["tests/support", "ui/testing"]
QT_ALLOWED = ["bench", "ui/qt/src", "ui/qt/tests", "ui/desktop/src", "ui/desktop/tests", "ui/gallery",
              "apps/pass/src", "apps/pass/tests", "apps/hub/src", "apps/hub/tests",
              "apps/notes/src", "apps/notes/tests"]
ROOTS = ["lib", "ui", "apps"]
SOURCE = {".hpp", ".cpp", ".h"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
QT = re.compile(r"^(Q[A-Za-z]+|Qt[A-Za-z]*/)")


def visible(component):
    """The component and everything it stands on."""
    seen, todo = set(), [component]
    while todo:
        c = todo.pop()
        if c in seen:
            continue
        seen.add(c)
        todo.extend(DEPENDS.get(c, []))
    return seen


def component_of(rel):
    """The component folder holding a path relative to the root, or None."""
    parts = rel.parts
    if parts[0] == "bench":
        return "bench"
    if len(parts) >= 2 and "/".join(parts[:2]) == "tests/support":
        return "tests/support"
    if len(parts) >= 3 and "/".join(parts[:2]) in DEPENDS:
        return "/".join(parts[:2])
    return None


def main(root):
    root = pathlib.Path(root).resolve()
    problems = []
    files = []
    for top in ROOTS + ["tests/support", "bench"]:
        base = root / top
        if base.is_dir():
            files += [p for p in sorted(base.rglob("*")) if p.suffix in SOURCE and p.is_file()]

    # A public header belongs to the component whose include/ holds it.
    providers = {}
    for comp in list(DEPENDS):
        inc = root / comp / "include"
        if inc.is_dir():
            for h in inc.rglob("*"):
                if h.is_file():
                    providers.setdefault(h.relative_to(inc).as_posix(), comp)

    unknown = set()
    for path in files:
        rel = path.relative_to(root)
        own = component_of(rel)
        if own is None:
            unknown.add("/".join(rel.parts[:2]))
            continue
        in_tests = "tests" in rel.parts[len(own.split("/")):-1] or own == "bench"
        public = rel.parts[len(own.split("/"))] == "include" if own != "bench" else False
        allowed = visible(own)
        if in_tests:
            for extra in TEST_EXTRAS:
                allowed |= visible(extra)
        qt_ok = any(rel.as_posix().startswith(prefix + "/") for prefix in QT_ALLOWED)
        for m in INCLUDE.finditer(path.read_text(errors="replace")):
            quote, header = m.group(1), m.group(2)
            if QT.match(header):
                if public or not qt_ok:
                    where = "a public header" if public else own
                    problems.append(f"{rel}: {where} may not include the Qt header <{header}>")
                continue
            if quote == '"' and not header.startswith("tovarn/"):
                # Where the name points lexically, whether or not the file is there.
                target = pathlib.Path(os.path.normpath(path.parent / header))
                try:
                    other = component_of(target.relative_to(root))
                except ValueError:
                    other = None
                if other is not None and other != own:
                    problems.append(f"{rel}: reaches into {other}'s files with \"{header}\"")
                continue
            if not header.startswith("tovarn/"):
                continue
            other = providers.get(header)
            if other is None:
                problems.append(f"{rel}: no component offers <{header}>")
            elif other not in allowed:
                problems.append(f"{rel}: {own} may not include <{header}> (from {other})")

    for comp in sorted(unknown):
        problems.append(
            f"{comp}: not a component this check knows; add it to DEPENDS in "
            f"scripts/check-layering.py with what it stands on")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layering violation(s)")
        return 1
    print("layering ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
