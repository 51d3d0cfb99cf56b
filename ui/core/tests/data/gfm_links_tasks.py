#!/usr/bin/python3
"""Reads the HTML that `cmark-gfm -e table -e tasklist` made of a Markdown file on standard input
and prints what the Markdown view's model must find in the same file: one line per link,
"link " and its href percent-decoded (as hex, so any byte survives), then one line per task box,
"task 0" or "task 1" for a checked one, each in document order."""
import sys
import urllib.parse
from html.parser import HTMLParser


class Finder(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "a" and "href" in a:
            href = urllib.parse.unquote_to_bytes(a["href"] or "")
            self.out.append("link " + href.hex())
        elif tag == "input" and a.get("type") == "checkbox":
            self.out.append("task " + ("1" if "checked" in a else "0"))

    handle_startendtag = handle_starttag


finder = Finder()
finder.feed(sys.stdin.read())
finder.close()
# Links first, then boxes: the two lists are compared apart.
print("\n".join([l for l in finder.out if l.startswith("link")] +
                [l for l in finder.out if l.startswith("task")]))
