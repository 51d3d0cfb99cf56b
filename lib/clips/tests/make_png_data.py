#!/usr/bin/python3
"""Writes the small PNGs that the picture tests decode and the PNG fuzzer starts from.

Made by pypng (python3-png), so the decoder is checked against another implementation's
files. Run it again after changing a picture; it writes data/*.png beside it and the same
files into ../fuzz/png_corpus/. The expected pixels are written out in image_test.cpp.
"""
import io
import pathlib
import struct
import zlib

import png

HERE = pathlib.Path(__file__).resolve().parent
OUT = [HERE / "data", HERE.parent / "fuzz" / "png_corpus"]


def encode(rows, **info):
    buffer = io.BytesIO()
    png.Writer(**info).write(buffer, rows)
    return buffer.getvalue()


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def lying_header():
    # 100000 x 100000 RGBA claimed, one byte of pixel data given.
    ihdr = struct.pack(">IIBBBBB", 100000, 100000, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(b"\0")) + chunk(b"IEND", b""))


def short_data():
    # 64 x 64 RGBA claimed, the data of one row given.
    ihdr = struct.pack(">IIBBBBB", 64, 64, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(1 + 64 * 4))) + chunk(b"IEND", b""))


def interlaced_rows():
    # 8 x 8 RGBA, pixel (x, y) = (32x, 32y, x + y, 255 - x): every Adam7 pass has pixels.
    return [[v for x in range(8) for v in (32 * x, 32 * y, x + y, 255 - x)] for y in range(8)]


PICTURES = {
    "grey8.png": encode([[0, 64], [128, 255]], width=2, height=2, greyscale=True, bitdepth=8),
    "grey2.png": encode([[0, 1, 2, 3]], width=4, height=1, greyscale=True, bitdepth=2),
    "grey_alpha8.png": encode([[10, 20, 200, 255]], width=2, height=1, greyscale=True,
                              alpha=True, bitdepth=8),
    "grey_alpha16.png": encode([[0x8000, 0x40ff]], width=1, height=1, greyscale=True,
                               alpha=True, bitdepth=16),
    "palette_trns.png": encode([[0, 1, 2]], width=3, height=1, bitdepth=2,
                               palette=[(255, 0, 0, 128), (0, 255, 0, 0), (0, 0, 255)]),
    "rgb_trns.png": encode([[1, 2, 3, 4, 5, 6]], width=2, height=1, greyscale=False,
                           bitdepth=8, transparent=(4, 5, 6)),
    "rgb16.png": encode([[0x1234, 0xabcd, 0xffff, 0x0000, 0x00ff, 0x8001]], width=2, height=1,
                        greyscale=False, bitdepth=16),
    "rgba8.png": encode([[1, 2, 3, 4, 250, 251, 252, 253]], width=2, height=1,
                        greyscale=False, alpha=True, bitdepth=8),
    "interlaced.png": encode(interlaced_rows(), width=8, height=8, greyscale=False, alpha=True,
                             bitdepth=8, interlace=True),
    "lying_header.png": lying_header(),
    "short_data.png": short_data(),
}

for folder in OUT:
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in PICTURES.items():
        (folder / name).write_bytes(data)
