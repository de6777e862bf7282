#!/usr/bin/env python3
"""Draws the application icon and writes every size the program carries.

Run by hand after changing the artwork; the outputs are committed:
  public/favicon.png            64 x 64, the page icon
  icons/32x32.png, 128x128.png, 128x128@2x.png, icon.ico, icon.icns
  window_icon.inc               32 x 32 raw RGBA bytes for the window icon
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
WEB = os.path.dirname(HERE)


def coverage(size, x, y):
    """RGBA of pixel (x, y): a blue rounded square with a white ring and dot."""
    sub = 4
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(sub):
        for sx in range(sub):
            u = (x + (sx + 0.5) / sub) / size  # 0..1
            v = (y + (sy + 0.5) / sub) / size
            # rounded square with a small margin
            m, r = 0.06, 0.2
            cx = min(max(u, m + r), 1 - m - r)
            cy = min(max(v, m + r), 1 - m - r)
            if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
                continue
            d = ((u - 0.5) ** 2 + (v - 0.5) ** 2) ** 0.5
            if d < 0.13 or 0.24 < d < 0.32:
                rgb = (255, 255, 255)
            else:
                t = v  # top-to-bottom gradient
                rgb = (int(0x3d + (0x23 - 0x3d) * t), int(0x7d + (0x58 - 0x7d) * t),
                       int(0xff + (0xe0 - 0xff) * t))
            acc[0] += rgb[0]
            acc[1] += rgb[1]
            acc[2] += rgb[2]
            acc[3] += 255
    n = sub * sub
    a = acc[3] / n
    if a == 0:
        return (0, 0, 0, 0)
    return (round(acc[0] / (acc[3] / 255)), round(acc[1] / (acc[3] / 255)),
            round(acc[2] / (acc[3] / 255)), round(a))


def rgba(size):
    return bytes(c for y in range(size) for x in range(size) for c in coverage(size, x, y))


def png(size):
    raw = rgba(size)
    rows = b"".join(b"\0" + raw[y * size * 4:(y + 1) * size * 4] for y in range(size))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    write(os.path.join(WEB, "public", "favicon.png"), png(64))
    p32, p128, p256 = png(32), png(128), png(256)
    write(os.path.join(HERE, "32x32.png"), p32)
    write(os.path.join(HERE, "128x128.png"), p128)
    write(os.path.join(HERE, "128x128@2x.png"), p256)
    # .ico holding one PNG image
    write(os.path.join(HERE, "icon.ico"),
          struct.pack("<HHH", 0, 1, 1) +
          struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(p256), 22) + p256)
    # .icns holding the 128 and 256 PNG images
    body = b"ic07" + struct.pack(">I", len(p128) + 8) + p128
    body += b"ic08" + struct.pack(">I", len(p256) + 8) + p256
    write(os.path.join(HERE, "icon.icns"), b"icns" + struct.pack(">I", len(body) + 8) + body)
    pixels = rgba(32)
    lines = [",".join(str(b) for b in pixels[i:i + 32]) + "," for i in range(0, len(pixels), 32)]
    write(os.path.join(WEB, "window_icon.inc"),
          ("// 32 x 32 RGBA pixels of the window icon, written by icons/make-icons.py.\n" +
           "\n".join(lines) + "\n").encode())


if __name__ == "__main__":
    main()
