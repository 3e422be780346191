#!/usr/bin/env python3
"""Draws the page's pixel art: the logo lockups and the background picture.

Everything is drawn on a small grid and scaled up with whole pixels, so the
result stays crisp pixel art. Only the standard library is used for drawing
and PNG writing; the background is turned into JPEG by ImageMagick's
`convert`, because the standard library has no JPEG encoder.

Usage: python3 ui/tools/make_images.py [OUTPUT_DIR]   (default: ui/img)
"""

import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib


def hex_rgb(h):
    h = h.lstrip('#')
    return tuple(int(h[i:i + 2], 16) for i in (0, 2, 4))


SHARDS = [hex_rgb(c) for c in (
    '#e8e8f0', '#e5484d', '#f08a24', '#f5c518', '#3fbf4a',
    '#22b8a8', '#3c7cf0', '#6a4cf0', '#b24cf0')]
EMBER = hex_rgb('#fa8c0f')
SILVER = hex_rgb('#d6dadf')
FOG = hex_rgb('#4d6b6f')
SLATE = hex_rgb('#304c58')
DEEP = hex_rgb('#131c26')
NIGHT = hex_rgb('#07060b')
RUST = hex_rgb('#471d15')


class Canvas:
    def __init__(self, w, h, fill=None):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def get(self, x, y):
        if 0 <= x < self.w and 0 <= y < self.h:
            return self.px[y][x]
        return None

    def rect(self, x0, y0, w, h, c):
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                self.set(x, y, c)

    def scaled(self, k):
        out = Canvas(self.w * k, self.h * k)
        for y in range(out.h):
            row = self.px[y // k]
            out.px[y] = [row[x // k] for x in range(out.w)]
        return out

    def cropped(self, w, h):
        out = Canvas(w, h)
        out.px = [row[:w] for row in self.px[:h]]
        return out


def write_png(path, canvas, alpha):
    raw = bytearray()
    for row in canvas.px:
        raw.append(0)
        for c in row:
            if alpha:
                raw.extend((0, 0, 0, 0) if c is None else (c[0], c[1], c[2], 255))
            else:
                c = c or NIGHT
                raw.extend(c)

    def chunk(tag, data):
        body = tag + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)

    color_type = 6 if alpha else 2
    ihdr = struct.pack('>IIBBBBB', canvas.w, canvas.h, 8, color_type, 0, 0, 0)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', ihdr))
        f.write(chunk(b'IDAT', zlib.compress(bytes(raw), 9)))
        f.write(chunk(b'IEND', b''))


# A 5x7 pixel font with just the letters the logo needs.
GLYPHS = {
    'O': ['01110', '10001', '10001', '10001', '10001', '10001', '01110'],
    'R': ['11110', '10001', '10001', '11110', '10100', '10010', '10001'],
    'V': ['10001', '10001', '10001', '10001', '01010', '01010', '00100'],
    'A': ['01110', '10001', '10001', '11111', '10001', '10001', '10001'],
    'N': ['10001', '11001', '10101', '10101', '10011', '10001', '10001'],
    'D': ['11110', '10001', '10001', '10001', '10001', '10001', '11110'],
    'L': ['10000', '10000', '10000', '10000', '10000', '10000', '11111'],
    'E': ['11111', '10000', '10000', '11110', '10000', '10000', '11111'],
    'I': ['11111', '00100', '00100', '00100', '00100', '00100', '11111'],
}


def text_width(text, gap):
    return len(text) * 5 + (len(text) - 1) * gap


def draw_text(cv, text, x, y, gap, color, shadow):
    for i, ch in enumerate(text):
        glyph = GLYPHS[ch]
        gx = x + i * (5 + gap)
        for r, bits in enumerate(glyph):
            for c, bit in enumerate(bits):
                if bit == '1':
                    if shadow:
                        cv.set(gx + c + 1, y + r + 1, shadow)
                    cv.set(gx + c, y + r, color)


def diamond(cv, cx, cy, rx, ry, color, light=None):
    for y in range(-ry, ry + 1):
        span = int(round(rx * (1 - abs(y) / (ry + 0.5))))
        for x in range(-span, span + 1):
            c = color
            if light and (x < 0 and y < 0):
                c = light
            cv.set(cx + x, cy + y, c)


def lighter(c, k=0.45):
    return tuple(int(v + (255 - v) * k) for v in c)


def darker(c, k=0.5):
    return tuple(int(v * k) for v in c)


def draw_logo(shards, core, title_color, sub_color):
    cv = Canvas(81, 70)
    cx, cy = 40, 23
    # Ring of stone behind the gems.
    for y in range(cv.h):
        for x in range(cv.w):
            d = math.hypot(x - cx, y - cy)
            if 14.5 <= d <= 17.5:
                cv.set(x, y, SLATE if d < 16.5 else FOG)
            elif d < 14.5 and d > 12.5:
                cv.set(x, y, DEEP)
    # Nine shards around the ring, the first at the top.
    for i, color in enumerate(shards):
        a = -math.pi / 2 + i * 2 * math.pi / 9
        gx = int(round(cx + 16 * math.cos(a)))
        gy = int(round(cy + 16 * math.sin(a)))
        diamond(cv, gx, gy, 2, 3, color, lighter(color))
    # The central cinder: a tall ember crystal with a darker rim.
    diamond(cv, cx, cy, 6, 10, darker(core, 0.55))
    diamond(cv, cx, cy, 5, 9, core, lighter(core, 0.5))
    cv.set(cx - 1, cy - 5, (255, 240, 200))
    cv.set(cx - 2, cy - 4, (255, 240, 200))
    # Lettering.
    title = 'ORVANDALE'
    tw = text_width(title, 1)
    draw_text(cv, title, (81 - tw) // 2, 45, 1, title_color, darker(core, 0.45))
    sub = 'ONLINE'
    sw = text_width(sub, 3)
    draw_text(cv, sub, (81 - sw) // 2 + 1, 57, 3, sub_color, NIGHT)
    # Small rules either side of ONLINE.
    left = (81 - sw) // 2 + 1
    cv.rect(left - 12, 60, 8, 1, sub_color)
    cv.rect(left + sw + 4, 60, 8, 1, sub_color)
    return cv.scaled(3).cropped(241, 209)


def lerp(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def draw_background():
    w, h = 275, 170
    cv = Canvas(w, h)
    rnd = random.Random(1729)
    top, horizon = hex_rgb('#0a0912'), hex_rgb('#1b2f3c')
    for y in range(h):
        c = lerp(top, horizon, min(1.0, y / 110) ** 1.6)
        for x in range(w):
            cv.set(x, y, c)
    # Dithered stars, sparser towards the horizon.
    for _ in range(160):
        x, y = rnd.randrange(w), rnd.randrange(90)
        if rnd.random() < 1 - y / 95:
            cv.set(x, y, lerp(FOG, SILVER, rnd.random()))
    # A pale moon with a crater or two.
    mx, my = 204, 30
    for y in range(-9, 10):
        for x in range(-9, 10):
            if x * x + y * y <= 81:
                cv.set(mx + x, my + y, hex_rgb('#cfd6d8') if x + y < 6 else hex_rgb('#9fb0b4'))
    cv.set(mx - 3, my - 2, hex_rgb('#9fb0b4'))
    cv.set(mx + 2, my + 3, hex_rgb('#9fb0b4'))

    def ridge(base, amp, freq, seed, color):
        r = random.Random(seed)
        phase = [r.random() * 6.28 for _ in range(3)]
        for x in range(w):
            y0 = base - amp * (0.6 * math.sin(x * freq + phase[0]) +
                               0.3 * math.sin(x * freq * 2.3 + phase[1]) +
                               0.1 * math.sin(x * freq * 5.1 + phase[2]))
            for y in range(int(y0), h):
                cv.set(x, y, color)

    ridge(100, 22, 0.03, 3, hex_rgb('#15232e'))
    ridge(118, 14, 0.05, 5, hex_rgb('#101820'))
    # A keep on the middle ridge, with ember-lit windows.
    kx, ky = 70, 84
    keep = hex_rgb('#0c1118')
    # Walls run down into the ridge so the keep never floats above a dip.
    cv.rect(kx, ky, 16, h - ky, keep)
    cv.rect(kx - 6, ky + 10, 6, h - ky - 10, keep)
    cv.rect(kx + 16, ky + 8, 7, h - ky - 8, keep)
    for i in range(4):
        cv.rect(kx + i * 4, ky - 2, 2, 2, keep)
    cv.rect(kx + 18, ky + 4, 3, 4, keep)
    cv.rect(kx + 19, ky + 1, 1, 3, keep)
    for wx, wy in ((kx + 4, ky + 8), (kx + 10, ky + 8), (kx + 7, ky + 16), (kx + 19, ky + 14)):
        cv.rect(wx, wy, 1, 2, EMBER)
    ridge(142, 8, 0.08, 11, hex_rgb('#0b0c12'))
    # Embers rising from the valley floor.
    for _ in range(40):
        x, y = rnd.randrange(w), rnd.randrange(120, h)
        cv.set(x, y, EMBER if rnd.random() < 0.4 else RUST)
    # Warm glow along the bottom edge.
    for y in range(150, h):
        t = (y - 150) / 20
        for x in range(w):
            c = cv.get(x, y)
            cv.set(x, y, lerp(c, RUST, 0.5 * t))
    return cv.scaled(4)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'img')
    os.makedirs(out, exist_ok=True)

    write_png(os.path.join(out, 'logo_lockup.png'),
              draw_logo(SHARDS, EMBER, SILVER, EMBER), alpha=True)
    cinder = [hex_rgb(c) for c in ('#fa8c0f', '#e5484d', '#f08a24', '#f5c518', '#fa8c0f',
                                   '#e5484d', '#f08a24', '#f5c518', '#fa8c0f')]
    write_png(os.path.join(out, 'logo_lockup_cindermark.png'),
              draw_logo(cinder, hex_rgb('#e5484d'), EMBER, SILVER), alpha=True)

    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, 'bg.png')
        write_png(png, draw_background(), alpha=False)
        subprocess.run(['convert', png, '-strip', '-sampling-factor', '4:4:4', '-quality', '88',
                        os.path.join(out, 'bg.jpg')], check=True)


if __name__ == '__main__':
    main()
