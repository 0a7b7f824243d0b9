#!/usr/bin/env python3
"""Draws the launcher's small pictures (verdict icons, pad and memory-card pictures) as 32-bit TGA
files into the folder given as the only argument. Plain shapes of this project's own, drawn from
signed distances with a soft one-pixel edge."""
import math
import os
import struct
import sys


def tga(path, w, h, shade):
    rows = []
    for y in range(h - 1, -1, -1):  # bottom-up, the TGA default
        row = bytearray()
        for x in range(w):
            r, g, b, a = shade(x + 0.5, y + 0.5)
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 32, 8)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(header)
        f.write(b"".join(rows))
    os.replace(tmp, path)


def cover(d):
    """Coverage of a pixel whose centre is d pixels outside a shape (negative: inside)."""
    return max(0.0, min(1.0, 0.5 - d))


def over(dst, src, alpha):
    r, g, b, a = dst
    sr, sg, sb = src
    out_a = alpha + a / 255.0 * (1.0 - alpha)
    if out_a <= 0.0:
        return (0, 0, 0, 0)
    mix = lambda s, d: int(round((s * alpha + d * (a / 255.0) * (1.0 - alpha)) / out_a))
    return (mix(sr, r), mix(sg, g), mix(sb, b), int(round(out_a * 255)))


def seg(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - ax - t * vx, py - ay - t * vy)


def box(px, py, cx, cy, hw, hh, r):
    qx, qy = abs(px - cx) - hw + r, abs(py - cy) - hh + r
    return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r


WHITE = (255, 255, 255)


def verdict(colour, mark):
    s = 48

    def shade(x, y):
        p = over((0, 0, 0, 0), colour, cover(math.hypot(x - 24, y - 24) - 22))
        return over(p, WHITE, cover(mark(x, y)))

    return s, s, shade


def tick(x, y):
    return min(seg(x, y, 13, 25, 21, 33), seg(x, y, 21, 33, 35, 16)) - 3.0


def cross(x, y):
    return min(seg(x, y, 15, 15, 33, 33), seg(x, y, 33, 15, 15, 33)) - 3.0


def bang(x, y):
    return min(seg(x, y, 24, 12, 24, 27) - 3.0, math.hypot(x - 24, y - 35) - 3.2)


def ring(x, y):
    return abs(math.hypot(x - 24, y - 24) - 10) - 2.5


def memcard():
    w, h = 74, 82  # width 0.902439 of the height

    def shade(x, y):
        body = box(x, y, 37, 41, 34, 38, 6)
        # The cut corner of a card: the top right bevelled away.
        body = max(body, (x - 52) + (6 - y) * -1.0 - 22)
        p = over((0, 0, 0, 0), (86, 92, 112), cover(body))
        p = over(p, (200, 204, 214), cover(box(x, y, 37, 34, 24, 18, 3)))
        for i in range(7):
            p = over(p, (214, 180, 74), cover(box(x, y, 13 + i * 8, 72, 2.5, 5, 1)))
        return p

    return w, h, shade


def pad(analog, digital):
    w, h = 120, 78

    def shade(x, y):
        body = min(box(x, y, 60, 30, 40, 16, 14), math.hypot(x - 26, y - 44) - 20, math.hypot(x - 94, y - 44) - 20)
        p = over((0, 0, 0, 0), (178, 182, 194), cover(body))
        cross_d = min(box(x, y, 28, 30, 9, 3, 1), box(x, y, 28, 30, 3, 9, 1))
        p = over(p, (60, 64, 76), cover(cross_d))
        for cx, cy in ((92, 21), (101, 30), (92, 39), (83, 30)):
            p = over(p, (60, 64, 76), cover(math.hypot(x - cx, y - cy) - 4))
        if analog:
            for cx in (46, 74):
                p = over(p, (46, 50, 60), cover(math.hypot(x - cx, y - 50) - 8))
        if digital:
            p = over(p, (60, 64, 76), cover(box(x, y, 60, 26, 7, 2.5, 1)))
        return p

    return w, h, shade


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pictures = {
        "verdict_ok.tga": verdict((46, 160, 92), tick),
        "verdict_warn.tga": verdict((214, 150, 40), bang),
        "verdict_bad.tga": verdict((210, 64, 64), cross),
        "verdict_none.tga": verdict((112, 118, 132), ring),
        "memcard.tga": memcard(),
        "pad.tga": pad(False, False),
        "pad_analog.tga": pad(True, False),
        "pad_digital.tga": pad(False, True),
    }
    for name, (w, h, shade) in pictures.items():
        tga(os.path.join(out, name), w, h, shade)


if __name__ == "__main__":
    main()
