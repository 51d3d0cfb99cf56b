#!/usr/bin/python3
"""The Markdown export as a user gets it, checked by other programs: find lists the files,
markdown-it finds every link and each one resolves to a file, PyYAML reads the tags back, and a
file-size limit stops the export at the file that hit it.

Runs tovarn-notes-export-tree (TOVARN_EXPORT_TREE) on JSON stores of the seeding tool's form."""
import json
import os
import pathlib
import subprocess
import tempfile
import unittest
import urllib.parse

import yaml
from markdown_it import MarkdownIt

TOOL = os.environ["TOVARN_EXPORT_TREE"]
CJK = "東京の計画" * 20  # 100 characters, 300 bytes

STORE = {
    "folders": [
        {"key": "work", "name": "Work"},
        {"key": "ideas", "name": "Ideas (big)", "parent": "work"},
        {"key": "home", "name": "Home: 100% #1"},
    ],
    "notes": [
        {"key": "plan", "folder": "work", "tags": ["work", "-x", 'say "hi"', "back\\slash"],
         "text": "# Plan\nSee [the list](note:{id:list}) and [idea](note:{id:idea}).\n"},
        {"key": "plan2", "folder": "work", "tags": ["true", "2024", "2024-01-01", "1_000"],
         "text": "plan\nBack to [Plan](note:{id:plan}), [out](note:{id:cjk}).\n"},
        {"key": "idea", "folder": "ideas", "tags": ["a\u0001b", "a\u0085b", "a\u2028b", "yes", "0x1f"],
         "text": "Idea <one>\n[up](note:{id:plan}) [home](note:{id:list}) [web](https://example.com/a b)\n"},
        {"key": "list", "folder": "home", "text": "List (final)\n[\\[Plan\\]](note:{id:plan})\n"},
        {"key": "odd", "text": "a/b:c?\n[cjk](note:{id:cjk})\n"},
        {"key": "cjk", "text": CJK + "\n[odd](note:{id:odd})\n"},
        {"key": "empty", "text": "\n  \n"},
    ],
}


def run(store, folder, *args):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(store, f)
    try:
        return subprocess.run([TOOL, f.name, str(folder), *args], capture_output=True, text=True)
    finally:
        os.unlink(f.name)


def links(path):
    """Every link target markdown-it finds in a file, %-decoded."""
    out = []
    stack = list(MarkdownIt("commonmark").parse(path.read_text(encoding="utf-8")))
    while stack:
        token = stack.pop(0)
        if token.children:
            stack[0:0] = token.children
        if token.type == "link_open":
            out.append(urllib.parse.unquote(token.attrs["href"]))
    return out


def front_matter_tags(path):
    text = path.read_text(encoding="utf-8")
    if not text.startswith("---\n"):
        return []
    return yaml.safe_load(text.split("---\n")[1])["tags"]


class TreeExport(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = pathlib.Path(self.dir.name)

    def tearDown(self):
        self.dir.cleanup()

    def test_all_notes_into_the_next_free_folder(self):
        (self.out / "tovarn notes").mkdir()
        (self.out / "tovarn notes (2)").mkdir()
        done = run(STORE, self.out)
        made = self.out / "tovarn notes (3)"
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(done.stdout, "Exported 7 notes to %s\n" % made)

        found = subprocess.run(["find", ".", "-type", "f"], cwd=made, capture_output=True,
                               text=True, check=True).stdout.split("\n")
        self.assertEqual(sorted(f for f in found if f), sorted([
            "./Work/Plan.md", "./Work/plan (2).md", "./Work/Ideas (big)/Idea -one-.md",
            "./Home- 100% #1/List (final).md", "./a-b-c-.md", "./Empty note.md",
            "./%s.md" % CJK[:66]]))  # 198 bytes: a name within Linux's 255

        # Every link to a note resolves from its file's folder; only the web link goes elsewhere.
        checked = 0
        for path in made.rglob("*.md"):
            for target in links(path):
                if target.startswith("https:"):
                    continue
                self.assertFalse(target.startswith("note:"), (path, target))
                self.assertTrue((path.parent / target).is_file(), (path, target))
                checked += 1
        self.assertEqual(checked, 9)

        # The tags come back as the very strings stored.
        stored = {n["key"]: n.get("tags", []) for n in STORE["notes"]}
        self.assertEqual(front_matter_tags(made / "Work/Plan.md"), stored["plan"])
        self.assertEqual(front_matter_tags(made / "Work/plan (2).md"), stored["plan2"])
        self.assertEqual(front_matter_tags(made / "Work/Ideas (big)/Idea -one-.md"),
                         stored["idea"])

    def test_a_folder_alone_writes_links_out_of_it_as_their_labels(self):
        done = run(STORE, self.out, "--root", "work", "--name", "Work")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        made = self.out / "Work"
        self.assertEqual((made / "plan (2).md").read_text(encoding="utf-8").split("---\n\n")[1],
                         "plan\nBack to [Plan](Plan.md), out.\n")
        idea = (made / "Ideas (big)/Idea -one-.md").read_text(encoding="utf-8")
        self.assertIn("[up](../Plan.md) home [web](https://example.com/a b)", idea)
        self.assertNotIn("note:", idea)
        self.assertFalse((made / "a-b-c-.md").exists())

    def test_a_full_disk_stops_at_the_file_it_hit(self):
        store = {"notes": [{"text": "n%d\n" % i + ("x" * (20000 if i == 4 else 100))}
                           for i in range(1, 11)]}
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(store, f)
        try:
            # 16 blocks of 512 bytes; SIGXFSZ ignored, so the write fails with EFBIG instead.
            done = subprocess.run(["sh", "-c", "trap '' XFSZ; ulimit -f 16; exec \"$@\"", "sh",
                                   TOOL, f.name, str(self.out)], capture_output=True, text=True)
        finally:
            os.unlink(f.name)
        made = self.out / "tovarn notes"
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stdout,
                         "Could not export: writing %s: File too large\n" % (made / "n4.md"))
        for i in (1, 2, 3):
            self.assertEqual((made / ("n%d.md" % i)).stat().st_size, 103)
        self.assertFalse((made / "n5.md").exists())

    def test_a_path_under_a_file(self):
        (self.out / "file").write_text("x")
        done = run(STORE, self.out / "file")
        self.assertEqual(done.stdout, "Could not export: creating %s: Not a directory\n"
                         % (self.out / "file"))


if __name__ == "__main__":
    unittest.main()
