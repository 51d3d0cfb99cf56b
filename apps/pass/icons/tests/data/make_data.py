#!/usr/bin/python3
"""Makes the icon test pictures (and the signature fuzz corpus) with Pillow and by hand.

usage: /usr/bin/python3 make_data.py   (from this folder; rerun only to change the pictures)
"""
import io
import pathlib
import struct

from PIL import Image

here = pathlib.Path(__file__).parent
corpus = here.parent.parent / "pages" / "fuzz" / "signature_corpus"


def pattern(w, h, alpha=True):
    img = Image.new("RGBA" if alpha else "RGB", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            r, g, b = (x * 7 + y * 3) % 256, (x * y) % 256, (255 - x * 5) % 256
            px[x, y] = (r, g, b, (x * 16 + 40) % 256) if alpha else (r, g, b)
    return img


def png(img):
    out = io.BytesIO()
    img.save(out, "PNG")
    return out.getvalue()


def dib(img):
    """A 32-bit BMP information header and rows for an ICO entry: height doubled for the mask,
    rows bottom-up, then an all-zero AND mask."""
    w, h = img.size
    rows = []
    for y in reversed(range(h)):
        for x in range(w):
            r, g, b, a = img.getpixel((x, y))
            rows.append(bytes((b, g, r, a)))
    mask_row = ((w + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + bytes(mask_row * h)


def ico(pictures):
    """pictures: (width, height, bytes)."""
    head = struct.pack("<HHH", 0, 1, len(pictures))
    offset = 6 + 16 * len(pictures)
    entries, data = b"", b""
    for w, h, body in pictures:
        entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(body), offset)
        offset += len(body)
        data += body
    return head + entries + data


files = {
    "fav16.png": png(pattern(16, 16)),
    "opaque128x64.png": png(pattern(128, 64, alpha=False)),
    "wide1025x10.png": png(pattern(1025, 10, alpha=False)),
    "single16.ico": ico([(16, 16, dib(pattern(16, 16)))]),
    "multi.ico": ico([(16, 16, dib(pattern(16, 16))), (32, 32, png(pattern(32, 32))),
                      (48, 48, dib(pattern(48, 48)))]),
}
bmp = io.BytesIO()
pattern(20, 10, alpha=False).save(bmp, "BMP")
files["plain20x10.bmp"] = bmp.getvalue()
gif = io.BytesIO()
pattern(8, 8, alpha=False).save(gif, "GIF")
files["icon.gif"] = gif.getvalue()
jpg = io.BytesIO()
pattern(8, 8, alpha=False).save(jpg, "JPEG")
files["icon.jpg"] = jpg.getvalue()
files["icon.svg"] = b'<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"/>\n'

for name, body in files.items():
    (here / name).write_bytes(body)
    if name != "wide1025x10.png":
        (corpus / name).write_bytes(body)
