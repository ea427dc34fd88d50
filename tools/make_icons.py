#!/usr/bin/env python3
"""Draws the Quillmar icon and writes every file made from it.

The artwork is a white quill on a rounded square with a diagonal blue-to-teal
gradient. It is drawn from geometry, not from a bitmap, so each size is rendered
on its own pixel grid (supersampled for anti-aliasing) instead of being scaled down
from a large master; small sizes drop the details that would only turn into blur.

Outputs (all relative to the repository root, all byte-for-byte reproducible):

  icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 x 256)
  icons/icon.ico     16, 32, 48, 64, 128 px as 32-bit bitmaps with mask, 256 px as PNG
  src/settings/default_window_icon.cpp
                     the 16 px image of icon.ico as top-down RGBA, compiled in

The 256 px PNG inside icon.ico is padded to a fixed byte count (PNG_256_BYTES) with a
private ancillary chunk, so the executable's icon group keeps a stable size whatever
zlib version compressed the pixels.

Usage: python3 tools/make_icons.py [repository root]   (default: this script's parent)
"""

import math
import os
import struct
import sys
import zlib

BMP_SIZES = (16, 32, 48, 64, 128)
PNG_SIZE = 256
PNG_256_BYTES = 12692

# Colours (sRGB, 0-255).
GRADIENT_START = (58, 86, 212)    # top-left: ink blue
GRADIENT_END = (17, 170, 160)     # bottom-right: sea teal
VANE_LIGHT = (255, 255, 255)      # the vane facing the light
VANE_SHADE = (214, 226, 250)      # the vane turned away from it
SHAFT_IN_VANE = (150, 170, 226)   # the rachis, seen through the vane
CALAMUS = (255, 255, 255)         # the bare quill below the vane

SQRT_HALF = math.sqrt(0.5)


# --------------------------------------------------------------------------- artwork

class Quill:
    """The icon's geometry in unit coordinates (0..1, y down), for one output size.

    The feather lies on the diagonal from the bottom-left (nib) to the top-right (tip).
    Along that diagonal u runs from the centre towards the tip; v is the distance
    across it, positive towards the bottom-right.
    """

    def __init__(self, size):
        self.size = size
        # The square fills the grid up to a whole-pixel margin so its straight edges stay crisp.
        margin = math.floor(size / 32) / size
        self.half = 0.5 - margin
        self.radius = 0.22 * (1 - 2 * margin)
        # Below 32 px the rachis and the notches are narrower than a pixel: leave them out.
        self.draw_shaft = size >= 32
        self.draw_notches = size >= 48
        # Keep the bare quill at least ~0.7 px wide so it survives at 16 px.
        self.calamus_half_width = max(0.018, 0.5 / size)

        self.nib = -0.40        # u of the nib's point
        self.vane_start = -0.17  # u where the vane begins
        self.tip = 0.43          # u of the feather's tip
        self.left_width = 0.165  # widest extent of the vane above the shaft (towards top-left)
        self.right_width = 0.105
        # Barb lines of the notches: (side, u where the notch meets the shaft line).
        self.notches = ((-1, -0.06), (-1, 0.12), (1, 0.02))

    def inside_square(self, x, y):
        inner = self.half - self.radius
        qx = max(abs(x - 0.5) - inner, 0.0)
        qy = max(abs(y - 0.5) - inner, 0.0)
        return qx * qx + qy * qy <= self.radius * self.radius

    @staticmethod
    def shaft_v(u):
        # A gentle bow towards the top-left, the way a real quill curves.
        return 0.20 * u * u - 0.032

    def vane_profile(self, u):
        t = (u - self.vane_start) / (self.tip - self.vane_start)
        if t <= 0.0 or t >= 1.0:
            return 0.0
        # Widest a little above the middle, blunt-rounded at the tip, tapering into the quill.
        return math.sin(math.pi * t ** 1.35) ** 0.7

    def feather_colour(self, x, y):
        """The feather's colour at (x, y), or None where the background shows."""
        dx, dy = x - 0.5, y - 0.5
        u = (dx - dy) * SQRT_HALF
        v = (dx + dy) * SQRT_HALF
        if u < self.nib or u > self.tip:
            return None
        off = v - self.shaft_v(u)  # across the shaft; negative is the top-left vane

        if u < self.vane_start:
            # The bare quill: a tapered point ending at the nib.
            taper = (u - self.nib) / (self.vane_start - self.nib)
            return CALAMUS if abs(off) <= self.calamus_half_width * taper ** 0.8 else None

        prof = self.vane_profile(u)
        side = -1 if off < 0 else 1
        width = (self.left_width if side < 0 else self.right_width) * prof
        depth = abs(off)
        if depth > width:
            # Where the vane starts thinner than the quill, let the quill run on into it.
            if u < 0.0 and depth <= self.calamus_half_width * max(0.0, 1 - prof * 4):
                return CALAMUS
            return None

        if self.draw_notches and width > 0:
            reach = depth / width  # 0 at the shaft, 1 at the vane's edge
            for notch_side, u0 in self.notches:
                if notch_side != side or reach < 0.4:
                    continue
                # The notch follows a barb, which climbs towards the tip as it leaves the shaft,
                # and opens into a wedge at the edge.
                barb_u = u0 + 0.9 * depth
                open_half = 0.02 * (reach - 0.4) / 0.6
                if abs(u - barb_u) < open_half:
                    return None

        if self.draw_shaft:
            rachis_half = 0.011 * (1 - max(0.0, (u - 0.25) / (self.tip - 0.25)))
            if depth <= rachis_half:
                return SHAFT_IN_VANE
        return VANE_LIGHT if side < 0 else VANE_SHADE

    @staticmethod
    def gradient(x, y):
        # Depends on x + y only, so every row is the previous one shifted by a pixel,
        # which deflate stores as long back-references.
        t = min(1.0, max(0.0, (x + y) / 2))
        return tuple(a + (b - a) * t for a, b in zip(GRADIENT_START, GRADIENT_END))


def samples_per_axis(size):
    if size <= 32:
        return 8
    if size <= 64:
        return 6
    return 4


def render(size):
    """Returns size*size RGBA pixels (top-down rows, straight alpha) as a bytes object."""
    art = Quill(size)
    n = samples_per_axis(size)
    offsets = [(i + 0.5) / n for i in range(n)]
    out = bytearray()
    for py in range(size):
        for px in range(size):
            background = Quill.gradient((px + 0.5) / size, (py + 0.5) / size)
            covered = 0
            acc = [0.0, 0.0, 0.0]
            for oy in offsets:
                y = (py + oy) / size
                for ox in offsets:
                    x = (px + ox) / size
                    if not art.inside_square(x, y):
                        continue
                    covered += 1
                    colour = art.feather_colour(x, y) or background
                    acc[0] += colour[0]
                    acc[1] += colour[1]
                    acc[2] += colour[2]
            if covered == 0:
                out += b"\0\0\0\0"
                continue
            alpha = int(255 * covered / (n * n) + 0.5)
            out += bytes(int(c / covered + 0.5) for c in acc) + bytes((alpha,))
    return bytes(out)


# --------------------------------------------------------------------------- PNG

def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, prev, bpp=4):
    out = bytearray(len(row))
    for i, value in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        if kind == 0:
            pred = 0
        elif kind == 1:
            pred = a
        elif kind == 2:
            pred = b
        elif kind == 3:
            pred = (a + b) // 2
        else:
            pred = paeth(a, b, c)
        out[i] = (value - pred) & 0xFF
    return bytes(out)


def filtered_scanlines(rgba, size, choose):
    stride = size * 4
    prev = bytes(stride)
    out = bytearray()
    for y in range(size):
        row = rgba[y * stride:(y + 1) * stride]
        kind = choose(row, prev)
        out.append(kind)
        out += filter_row(kind, row, prev)
        prev = row
    return bytes(out)


def adaptive_choice(row, prev):
    # The usual heuristic: the filter whose output has the smallest sum of signed magnitudes.
    def cost(kind):
        return sum(v if v < 128 else 256 - v for v in filter_row(kind, row, prev))
    return min(range(5), key=cost)


def png_idat(rgba, size):
    """The smallest zlib stream among a few filter strategies (all deterministic)."""
    best = None
    strategies = [lambda r, p, k=k: k for k in range(5)] + [adaptive_choice]
    for choose in strategies:
        data = zlib.compress(filtered_scanlines(rgba, size, choose), 9)
        if best is None or len(data) < len(best):
            best = data
    return best


def encode_png(rgba, size, exact_bytes=None):
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    head = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", png_idat(rgba, size))
    tail = png_chunk(b"IEND", b"")
    if exact_bytes is None:
        return head + tail
    # "paDd": ancillary, private, safe to copy. Decoders skip it; it only fixes the file size.
    pad = exact_bytes - len(head) - len(tail) - 12
    if pad < 0:
        raise SystemExit(f"the {size} px PNG needs {len(head) + len(tail) + 12} bytes, "
                         f"more than its budget of {exact_bytes}; simplify the artwork")
    png = head + png_chunk(b"paDd", bytes(pad)) + tail
    assert len(png) == exact_bytes
    return png


# --------------------------------------------------------------------------- ICO

def encode_ico_bitmap(rgba, size):
    """BITMAPINFOHEADER + bottom-up BGRA rows + 1 bpp AND mask (rows padded to 32 bits)."""
    mask_stride = (size + 31) // 32 * 4
    xor = bytearray()
    mask = bytearray()
    for y in reversed(range(size)):
        row = rgba[y * size * 4:(y + 1) * size * 4]
        mask_row = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = row[x * 4:x * 4 + 4]
            xor += bytes((b, g, r, a))
            if a == 0:
                # Shells that ignore the alpha channel still see the corners as transparent.
                mask_row[x // 8] |= 0x80 >> (x % 8)
        mask += mask_row
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + bytes(xor) + bytes(mask)


def encode_ico(images):
    """images: list of (size, encoded image bytes) in directory order."""
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return bytes(out)


def bmp_to_top_down_rgba(bmp, size):
    """Reads back the pixels of an ICO bitmap, the way the compiled-in icon is defined."""
    (header_size,) = struct.unpack_from("<I", bmp, 0)
    pixels = bmp[header_size:header_size + size * size * 4]
    out = bytearray()
    for y in reversed(range(size)):
        row = pixels[y * size * 4:(y + 1) * size * 4]
        for x in range(size):
            b, g, r, a = row[x * 4:x * 4 + 4]
            out += bytes((r, g, b, a))
    return bytes(out)


# --------------------------------------------------------------------------- C++

def window_icon_source(rgba):
    lines = [
        "// Generated by tools/make_icons.py from the 16 x 16 image of icons/icon.ico; do not edit.",
        "// Rerun the tool after changing the artwork: the unit tests compare these bytes with the",
        "// icon file.",
        '#include "settings/default_window_icon.h"',
        "",
        "namespace quillmar::settings {",
        "",
        "// Top-down rows of 16 pixels, 4 bytes each: red, green, blue, straight alpha.",
        "const std::array<std::uint8_t, DEFAULT_WINDOW_ICON_BYTES> DEFAULT_WINDOW_ICON_RGBA = {{",
    ]
    row_bytes = 16 * 4
    for y in range(16):
        lines.append(f"    // row {y}")
        row = rgba[y * row_bytes:(y + 1) * row_bytes]
        for quarter in range(0, row_bytes, 16):  # four pixels a line
            lines.append("    " + " ".join(f"0x{v:02x}," for v in row[quarter:quarter + 16]))
    lines += ["}};", "", "}  // namespace quillmar::settings", ""]
    return "\n".join(lines)


# --------------------------------------------------------------------------- main

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "w" if isinstance(data, str) else "wb"
    with open(path, mode, **({"newline": "\n"} if mode == "w" else {})) as f:
        f.write(data)
    print(f"wrote {path} ({len(data)} bytes)")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    pixels = {size: render(size) for size in BMP_SIZES + (PNG_SIZE,)}

    entries = [(size, encode_ico_bitmap(pixels[size], size)) for size in BMP_SIZES]
    entries.append((PNG_SIZE, encode_png(pixels[PNG_SIZE], PNG_SIZE, PNG_256_BYTES)))
    write(os.path.join(root, "icons", "icon.ico"), encode_ico(entries))

    write(os.path.join(root, "icons", "32x32.png"), encode_png(pixels[32], 32))
    write(os.path.join(root, "icons", "128x128.png"), encode_png(pixels[128], 128))
    write(os.path.join(root, "icons", "128x128@2x.png"), encode_png(pixels[256], 256))

    # Derived from the bitmap as stored in icon.ico, not from the renderer, so the two
    # cannot drift apart.
    window_icon = bmp_to_top_down_rgba(entries[0][1], 16)
    assert len(window_icon) == 1024
    write(os.path.join(root, "src", "settings", "default_window_icon.cpp"), window_icon_source(window_icon))


if __name__ == "__main__":
    main()
