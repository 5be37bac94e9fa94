#!/usr/bin/env python3
# Draws ui/img/firma_print.png, the signature line of the printed manual: a pen stroke in dark
# ink on a transparent background, made from a few curves (no font, no outside image). Run again
# after changing a curve; the PNG is written with zlib only.
import math
import struct
import sys
import zlib

W, H = 260, 70
INK = (26, 42, 68)
RADIUS = 1.6  # half the pen's width, in pixels


def stroke():
    pts = []
    # The written part: loops that drift right, their height easing off towards the end.
    for i in range(900):
        t = i / 899
        x = 18 + 170 * t + 9 * math.sin(2 * math.pi * 7 * t)
        y = 34 - (16 - 6 * t) * math.sin(2 * math.pi * 7 * t + 0.6) * (0.6 + 0.4 * math.cos(2 * math.pi * 1.5 * t))
        pts.append((x, y))
    # The flourish underneath, back from right to left.
    for i in range(500):
        t = i / 499
        pts.append((205 - 180 * t + 30 * math.sin(math.pi * t), 52 + 6 * math.sin(math.pi * t * 1.2) - 10 * t * (1 - t)))
    return pts


def render(pts):
    alpha = [[0.0] * W for _ in range(H)]
    for (x, y) in pts:
        for py in range(max(0, int(y - 3)), min(H, int(y + 4))):
            for px in range(max(0, int(x - 3)), min(W, int(x + 4))):
                d = math.hypot(px + 0.5 - x, py + 0.5 - y)
                a = max(0.0, min(1.0, RADIUS + 0.5 - d))
                if a > alpha[py][px]:
                    alpha[py][px] = a
    return alpha


def png(alpha):
    raw = b''.join(b'\x00' + b''.join(bytes((*INK, int(a * 255))) for a in row) for row in alpha)
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


if __name__ == '__main__':
    out = sys.argv[1] if len(sys.argv) > 1 else 'ui/img/firma_print.png'
    with open(out, 'wb') as f:
        f.write(png(render(stroke())))
