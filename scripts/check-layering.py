#!/usr/bin/python3
"""Fails when a file includes what its component may not see.

Every C++ file belongs to the component whose folder holds it. A component sees its own files and
the public headers (`include/`) of the components it stands on, directly or through others;
ARCHITECTURE.md's layering is the table below. Other rules:
- Qt is included only by the Qt backend (ui/qt), the real desktop services (ui/desktop/qt), the gallery
  and the windowed programs' sources, never by a public header, lib/ or the command line.
- A quoted include never reaches into another component's folder.
- A file in a folder the table does not name fails the check, so a new component is added here
  with its rules before it lands.
- A component may keep libraries in sub-folders that the table does not name (apps/pass/window):
  their include/ folders are the component's public headers too.
- A program's folder with neither include/ nor src/ keeps its headers beside its sources; they are
  included by their path under apps/ ("cli/cli.hpp") and are all its public headers.

Usage: check-layering.py [ROOT]
"""
import os
import pathlib
import re
import sys

LIB = ["base", "text", "wire", "proto", "client", "sync", "vault",
       "clips", "notes", "passkey", "import", "agent"]
ALL_LIB = [f"lib/{c}" for c in LIB]
# The windowed programs stand on every library, the composite widgets and the real desktop
# (which brings the Qt backend and the widget kernel).
WINDOWED = ALL_LIB + ["ui/kit", "ui/desktop/qt"]

# What each component stands on directly; what those stand on is visible too. A component is a
# folder; the longest folder that holds a file is its component.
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
    # The socket path and frames stand alone, so the bridge links neither the vault nor lib/text.
    "lib/agent/socket": ["lib/base"],
    "lib/agent": ["lib/vault", "lib/agent/socket"],
    # The widget layer stands on base (and the Unicode helpers) only.
    "ui/core": ["lib/base", "lib/text"],
    "ui/kit": ["ui/core"],
    "ui/qt": ["ui/core"],
    "ui/testing": ["ui/core"],
    "ui/gallery": ["ui/kit", "ui/qt"],
    # The desktop's interfaces and fakes know no Qt; its real services do.
    "ui/desktop": ["ui/core"],
    "ui/desktop/fakes": ["ui/desktop"],
    "ui/desktop/qt": ["ui/desktop", "ui/qt"],
    "apps/cli": ALL_LIB,
    # Site icons: the page and file reading alone (fuzzed), then fetching, decoding and the cache.
    "apps/pass/icons/pages": ["lib/base", "lib/text"],
    "apps/pass/icons": ALL_LIB + ["ui/core", "apps/pass/icons/pages"],
    "apps/pass": WINDOWED + ["apps/pass/setup", "apps/pass/icons"],
    "apps/pass/bridge": ["lib/agent/socket"],
    # The browser set-up and start at login, and the launcher on them: no vault, no Qt.
    "apps/pass/setup": ["lib/base", "lib/text"],
    "apps/pass/launcher": ["apps/pass/setup", "lib/client"],
    # tovarn-notes' background (the hub's answers, the hub link, the sync worker): no Qt, no ui.
    "apps/notes/src/background": ALL_LIB,
    # Its note texts and sealing (pure), and its state and storage over them: no Qt.
    "apps/notes/src/note": ALL_LIB,
    # The Markdown export (file names, the files, writing them): no Qt, no ui.
    "apps/notes/src/export": ALL_LIB + ["apps/notes/src/note"],
    # A note as PDF, drawn by the Qt backend (which it calls; it includes no Qt itself).
    "apps/notes/src/export/pdf": ALL_LIB + ["ui/core", "ui/qt", "apps/notes/src/note"],
    "apps/notes/src/app": ALL_LIB + ["ui/core", "ui/kit", "ui/desktop", "apps/notes/src/note",
                           "apps/notes/src/background", "apps/notes/src/export"],
    # tovarn-notes' start and process entry: its state and hooks with the Qt application.
    "apps/notes/src/main": WINDOWED + ["apps/notes/src/app", "apps/notes/src/export/pdf"],
    "apps/notes": WINDOWED + ["apps/notes/src/background", "apps/notes/src/note",
                              "apps/notes/src/export", "apps/notes/src/export/pdf",
                              "apps/notes/src/app", "apps/notes/src/main"],
    # The hub's clip history and Server page are libraries of their own inside its src/; the Server
    # page stands on the hub's Qt-free core (its connection worker).
    "apps/hub/src/host/history": ALL_LIB + ["ui/core", "ui/desktop"],
    "apps/hub/src/app": WINDOWED + ["apps/hub"],
    # The clip picker's window and its actions: on the clip history and the hub's core (the
    # one-shot notes sync), below the shell that routes its window.
    "apps/hub/src/clips": ALL_LIB + ["ui/core", "ui/kit", "ui/desktop", "apps/hub",
                                     "apps/hub/src/host/history"],
    # The hub embeds the vault window library that apps/pass offers in its public headers.
    # The hub shell: the state around the vault window's, routing, desktop events, tick, quick note.
    "apps/hub/src/shell": WINDOWED + ["apps/pass", "apps/hub", "apps/hub/src/host/history",
                                      "apps/hub/src/app", "apps/hub/src/clips"],
    # tovarn-hub's start and process entry: the hub shell with the Qt application.
    "apps/hub/src/main": WINDOWED + ["apps/pass", "apps/hub", "apps/hub/src/shell"],
    "apps/hub": WINDOWED + ["apps/pass", "apps/hub/src/host/history", "apps/hub/src/app",
                            "apps/hub/src/clips", "apps/hub/src/shell"],
    "tests/support": ["lib/client"],
    # The Qt-free libraries of the programs (apps/pass's browser socket and unlocked view, the notes
    # program's reader of the hub's answers, the hub's clip history and its shell's tick) are
    # measured where they live.
    "bench": ALL_LIB + ["ui/kit", "ui/qt", "tests/support", "apps/pass",
              "apps/notes/src/background", "apps/notes/src/note", "apps/notes/src/export",
              "apps/notes/src/export/pdf", "apps/notes/src/app", "apps/hub/src/host/history", "apps/hub/src/clips",
              "apps/hub/src/shell"],
}
# What tests may use beside their component: the test server, the headless loop and the desktop
# fakes; the widget layer's tests may also reach up within ui/ (a backend test draws the gallery).
TEST_EXTRAS = ["tests/support", "ui/testing", "ui/desktop/fakes"]
UI_TEST_EXTRAS = [c for c in DEPENDS if c.startswith("ui/")]
# Tests of a Qt-free library that drive the real desktop (the clip history against a real
# clipboard) see the real services too.
OWN_TEST_EXTRAS = {"apps/hub/src/host/history": ["ui/desktop/qt"]}
QT_ALLOWED = ["bench", "ui/qt/src", "ui/qt/tests", "ui/desktop/qt/src", "ui/desktop/qt/tests",
              "ui/gallery", "apps/pass/src", "apps/pass/tests", "apps/pass/icons/src",
              "apps/pass/icons/tests", "apps/hub/src", "apps/hub/tests",
              "apps/notes/src", "apps/notes/tests"]
ROOTS = ["lib", "ui", "apps"]
# The folders of apps/, whose headers are included by their path under apps/.
PROGRAMS = {"cli", "hub", "notes", "pass"}
SOURCE = {".hpp", ".cpp", ".h"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
QT = re.compile(r"^(Q[A-Za-z]+|Qt[A-Za-z]*/)")


def visible(component):
    """The component and everything it stands on."""
    seen, unvisited = set(), [component]
    while unvisited:
        c = unvisited.pop()
        if c in seen:
            continue
        seen.add(c)
        unvisited.extend(DEPENDS.get(c, []))
    return seen


def component_of(rel):
    """The component folder holding a path relative to the root, or None."""
    parts = rel.parts
    for n in range(len(parts) - 1, 0, -1):
        folder = "/".join(parts[:n])
        if folder in DEPENDS:
            return folder
    return None


def flat(root, comp):
    """A program's folder that keeps its headers beside its sources."""
    base = root / comp
    return (comp.startswith("apps/") and base.is_dir() and not (base / "include").is_dir()
            and not (base / "src").is_dir())


def public_folders(root, comp):
    """A component's include/ folders: its own and those of its sub-folders that are no component
    of their own."""
    base = root / comp
    folders = [base / "include"]
    if base.is_dir():
        folders += [d / "include" for d in sorted(base.iterdir())
                    if d.is_dir() and f"{comp}/{d.name}" not in DEPENDS]
    return [f for f in folders if f.is_dir()]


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
        for inc in public_folders(root, comp):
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
        public = own != "bench" and (
            any(path.is_relative_to(inc) for inc in public_folders(root, own))
            or (flat(root, own) and not in_tests and path.suffix == ".hpp"))
        allowed = visible(own)
        if in_tests:
            for extra in (TEST_EXTRAS + (UI_TEST_EXTRAS if own.startswith("ui/") else [])
                          + OWN_TEST_EXTRAS.get(own, [])):
                allowed |= visible(extra)
        qt_ok = any(rel.as_posix().startswith(prefix + "/") for prefix in QT_ALLOWED)
        for m in INCLUDE.finditer(path.read_text(errors="replace")):
            quote, header = m.group(1), m.group(2)
            if QT.match(header):
                if public or not qt_ok:
                    where = "a public header" if public else own
                    problems.append(f"{rel}: {where} may not include the Qt header <{header}>")
                continue
            if quote == '"' and header.split("/")[0] in PROGRAMS and "/" in header:
                # A program's folder's header, named by its path under apps/.
                other = component_of(pathlib.Path("apps") / header)
                if other is None or not (root / "apps" / header).is_file():
                    problems.append(f"{rel}: no component offers \"{header}\"")
                elif other not in allowed:
                    problems.append(f"{rel}: {own} may not include \"{header}\" (from {other})")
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
