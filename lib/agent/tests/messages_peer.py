#!/usr/bin/python3
"""An independent reader and writer for the socket's messages: Python's json module.

messages_peer.py IN OUT

IN holds frames (a native u32 length, then the JSON) as our writer wrote them. Each must parse,
have no member twice, start with `type`, and be exactly what Python writes for the same object in
the compact form (so the member order, the escaping and the omissions agree). OUT gets the same
messages as Python writes them in another style: members in reverse order (so `type` comes
last), indented with tabs, line ends and spaces around, and every non-ASCII character as a
\\u escape, for our reader to read back.
"""

import json
import struct
import sys


def frames(data):
    at = 0
    while at < len(data):
        (length,) = struct.unpack_from("=I", data, at)
        at += 4
        yield data[at : at + length]
        at += length


def unique_members(pairs):
    names = [name for name, _ in pairs]
    if len(names) != len(set(names)):
        raise ValueError(f"a member twice in {names}")
    return dict(pairs)


def reversed_members(value):
    if isinstance(value, dict):
        return {k: reversed_members(v) for k, v in reversed(list(value.items()))}
    if isinstance(value, list):
        return [reversed_members(v) for v in value]
    return value


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, "rb") as f:
        data = f.read()
    out = bytearray()
    problems = []
    for number, payload in enumerate(frames(data)):
        text = payload.decode("utf-8")
        message = json.loads(text, object_pairs_hook=unique_members)
        if next(iter(message), None) != "type":
            problems.append(f"{number}: `type` is not first in {text}")
        compact = json.dumps(message, separators=(",", ":"), ensure_ascii=False)
        if compact != text:
            problems.append(f"{number}: ours {text!r}\n   python {compact!r}")
        styled = " \r\n" + json.dumps(reversed_members(message), indent="\t") + "\n\t "
        styled = styled.encode("ascii")
        out += struct.pack("=I", len(styled)) + styled
    with open(target, "wb") as f:
        f.write(out)
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
