#!/usr/bin/python3
"""Answers for the transform tests from implementations written apart from ours: ICU's case
mappings, urllib's quoting, Python's base64 and json. Reads a JSON list of texts on standard
input and writes a JSON list of the answers, null where the oracle refuses the text.

usage: transform_oracle.py MODE    (upper, lower, title, quote, unquote, b64encode, b64decode,
                                    json_format, json_compact)
"""
import base64
import binascii
import json
import sys
import urllib.parse

import icu

ROOT = icu.Locale.getRoot()
NUMBERS = {icu.UCharCategory.DECIMAL_DIGIT_NUMBER, icu.UCharCategory.LETTER_NUMBER,
           icu.UCharCategory.OTHER_NUMBER}


def upper(s):
    return str(icu.UnicodeString(s).toUpper(ROOT))


def lower(s):
    return str(icu.UnicodeString(s).toLower(ROOT))


def is_letter_or_digit(c):
    return (icu.Char.hasBinaryProperty(c, icu.UProperty.ALPHABETIC)
            or icu.Char.charType(c) in NUMBERS)


def title(s):
    # Character by character: ICU maps each character alone, so there is no word context.
    out, start = [], True
    for c in s:
        if is_letter_or_digit(c):
            out.append(upper(c) if start else lower(c))
            start = False
        else:
            out.append(c)
            start = icu.Char.hasBinaryProperty(c, icu.UProperty.WHITE_SPACE) or c == "-"
    return "".join(out)


def b64decode(s):
    s = "".join(s.split())
    s += "=" * (-len(s) % 4)
    try:
        if "-" in s or "_" in s:
            data = base64.urlsafe_b64decode(s)
        else:
            data = base64.b64decode(s, validate=True)
        return data.decode("utf-8")
    except (binascii.Error, UnicodeDecodeError):
        return None


def unquote(s):
    try:
        return urllib.parse.unquote_plus(s, errors="strict")
    except UnicodeDecodeError:
        return None


def json_format(s):
    return json.dumps(json.loads(s), indent=2, ensure_ascii=False)


def json_compact(s):
    return json.dumps(json.loads(s), separators=(",", ":"), ensure_ascii=False)


MODES = {
    "upper": upper,
    "lower": lower,
    "title": title,
    "quote": lambda s: urllib.parse.quote(s, safe="-._~"),
    "unquote": unquote,
    "b64encode": lambda s: base64.b64encode(s.encode("utf-8")).decode("ascii"),
    "b64decode": b64decode,
    "json_format": json_format,
    "json_compact": json_compact,
}

if __name__ == "__main__":
    answer = MODES[sys.argv[1]]
    texts = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    sys.stdout.write(json.dumps([answer(t) for t in texts]))
