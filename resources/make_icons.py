#!/usr/bin/env python3
"""Draws the program's icon (a blue book with a download arrow) and writes

  resources/icon.ico       one 48 x 48, 32-bit image stored as a bitmap with its AND mask
  resources/icon.png       223 x 223 RGBA
  src/gui/icon_images.cpp    both files as one line of standard Base64 each
  resources/icons/NxN/venquil-downloader.png   the desktop menu's icon, 48 and 256 pixels

Standard library only. Run it from anywhere: python3 resources/make_icons.py
"""

import base64
import pathlib
import struct
import zlib

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent

PNG_SIZE = 10202  # the decoded size the program's PNG has; a comment chunk pads to it

# Colours (r, g, b, a).
BACK_COVER = (22, 74, 150, 255)
PAGES = (244, 246, 250, 255)
PAGE_LINE = (200, 208, 220, 255)
COVER_TOP = (78, 152, 240, 255)
COVER_BOTTOM = (38, 110, 212, 255)
SPINE = (30, 92, 182, 255)
ARROW = (255, 255, 255, 255)


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def vertical_gradient(top, bottom, y0, y1):
    def colour(_x, y):
        t = min(max((y - y0) / (y1 - y0), 0.0), 1.0)
        return tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
    return colour


def solid(rgba):
    return lambda _x, _y: rgba


# The artwork in unit coordinates, painted back to front: (shape, colour).
cover = (0.16, 0.07, 0.84, 0.77)
LAYERS = [
    (rounded_rect(0.16, 0.10, 0.84, 0.94, 0.07), solid(BACK_COVER)),
    (rounded_rect(0.21, 0.70, 0.80, 0.885, 0.03), solid(PAGES)),
    (rounded_rect(0.21, 0.805, 0.80, 0.825, 0.0), solid(PAGE_LINE)),
    (rounded_rect(*cover, 0.07), vertical_gradient(COVER_TOP, COVER_BOTTOM, cover[1], cover[3])),
    (rounded_rect(0.16, 0.07, 0.28, 0.77, 0.0), solid(SPINE)),
    (rounded_rect(0.16, 0.07, 0.30, 0.77, 0.07), solid(SPINE)),
    # The download arrow: shaft, head and the tray it points into.
    (rounded_rect(0.508, 0.17, 0.632, 0.45, 0.03), solid(ARROW)),
    (polygon([(0.385, 0.41), (0.755, 0.41), (0.570, 0.60)]), solid(ARROW)),
    (rounded_rect(0.40, 0.635, 0.74, 0.695, 0.03), solid(ARROW)),
]


def render(size, samples):
    """Rows of (r, g, b, a) pixels, each the average of samples x samples points."""
    rows = []
    n = samples * samples
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
            for sy in range(samples):
                y = (py + (sy + 0.5) / samples) / size
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    colour = None
                    for inside, paint in reversed(LAYERS):
                        if inside(x, y):
                            colour = paint(x, y)
                            break
                    if colour is not None:
                        a = colour[3] / 255.0
                        acc[0] += colour[0] * a
                        acc[1] += colour[1] * a
                        acc[2] += colour[2] * a
                        acc[3] += a
            alpha = acc[3] / n
            if alpha <= 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(c / acc[3]) for c in acc[:3]) + (round(alpha * 255),))
        rows.append(row)
    return rows


def make_ico(rows):
    size = len(rows)
    xor = bytearray()
    for row in reversed(rows):  # bitmaps are stored bottom-up
        for r, g, b, a in row:
            xor += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (_r, _g, _b, a) in enumerate(row):
            if a == 0:  # 1 = transparent
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def make_png(rows, total_size=None):
    size = len(rows)
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for pixel in row:
            raw += bytes(pixel)
    head = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    body = png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    tail = png_chunk(b"IEND", b"")
    if total_size is None:
        return head + body + tail
    keyword = b"Comment\0"
    text = b"Venquil resource downloader"
    padding = total_size - len(head) - len(body) - len(tail) - 12 - len(keyword) - len(text)
    if padding < 0:
        raise SystemExit(f"the PNG is {-padding} bytes over {total_size}; simplify the artwork")
    comment = png_chunk(b"tEXt", keyword + text + b" " * padding)
    return head + comment + body + tail


def main():
    ico = make_ico(render(48, 8))
    png = make_png(render(223, 4), PNG_SIZE)
    (HERE / "icon.ico").write_bytes(ico)
    (HERE / "icon.png").write_bytes(png)
    source = (
        "// Written by resources/make_icons.py from resources/icon.ico and resources/icon.png; do not edit.\n"
        '#include "gui/icon_images.h"\n'
        "\n"
        "namespace venquil::gui {\n"
        "namespace {\n"
        "\n"
        f'constexpr char kWindowIcon[] = "{base64.b64encode(ico).decode()}";\n'
        f'constexpr char kIconPhoto[] = "{base64.b64encode(png).decode()}";\n'
        "\n"
        "}  // namespace\n"
        "\n"
        "std::string_view window_icon_base64()\n"
        "{\n"
        "    return kWindowIcon;\n"
        "}\n"
        "\n"
        "std::string_view icon_photo_base64()\n"
        "{\n"
        "    return kIconPhoto;\n"
        "}\n"
        "\n"
        "}  // namespace venquil::gui\n"
    )
    (ROOT / "src" / "gui" / "icon_images.cpp").write_text(source)
    for size in (48, 256):
        folder = HERE / "icons" / f"{size}x{size}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "venquil-downloader.png").write_bytes(make_png(render(size, 4)))
    print(f"icon.ico {len(ico)} bytes, icon.png {len(png)} bytes")


if __name__ == "__main__":
    main()
