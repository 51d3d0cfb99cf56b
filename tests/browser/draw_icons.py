#!/usr/bin/python3
"""Draws the extension's icon (a white key on a blue rounded square) at 16, 32, 48 and 128 px.

    draw_icons.py FOLDER          writes icon-N.png into FOLDER
    draw_icons.py --check FOLDER  fails unless FOLDER's icons are exactly what this draws
"""
import io
import sys

import png

SIZES = (16, 32, 48, 128)
BLUE = (0x2B, 0x6F, 0xD6)
WHITE = (0xFF, 0xFF, 0xFF)
SAMPLES = 8  # per pixel and axis, for smooth edges


def inside_rounded_square(x, y):
    r = 0.22
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def on_key(x, y):
    # A ring for the bow, a shaft to the right and two teeth hanging from it.
    d2 = (x - 0.34) ** 2 + (y - 0.5) ** 2
    if 0.07 ** 2 <= d2 <= 0.17 ** 2:
        return True
    if 0.48 <= x <= 0.82 and 0.455 <= y <= 0.545:
        return True
    if 0.64 <= x <= 0.70 and 0.5 <= y <= 0.66:
        return True
    return 0.74 <= x <= 0.82 and 0.5 <= y <= 0.70


def draw(size):
    rows = []
    n = SAMPLES * SAMPLES
    for py in range(size):
        row = []
        for px in range(size):
            cover = key = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if inside_rounded_square(x, y):
                        cover += 1
                        key += on_key(x, y)
            # The key's share of the covered samples mixes white into the blue.
            mix = key / cover if cover else 0.0
            colour = [round(b + (w - b) * mix) for b, w in zip(BLUE, WHITE)]
            row.extend(colour + [round(255 * cover / n)])
        rows.append(row)
    out = io.BytesIO()
    png.Writer(size, size, greyscale=False, alpha=True, bitdepth=8).write(out, rows)
    return out.getvalue()


def main(argv):
    check = argv[1:2] == ["--check"]
    folder = argv[2] if check else argv[1]
    failed = False
    for size in SIZES:
        path = f"{folder}/icon-{size}.png"
        data = draw(size)
        if check:
            with open(path, "rb") as f:
                if f.read() != data:
                    print(f"{path} differs from what draw_icons.py draws", file=sys.stderr)
                    failed = True
        else:
            with open(path, "wb") as f:
                f.write(data)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
