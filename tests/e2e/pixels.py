#!/usr/bin/env python3
"""Counts pixels of given colours inside a rectangle of a binary PPM (P6) image.

    pixels.py IMAGE.ppm X Y W H TOLERANCE COLOUR [COLOUR ...] [-- X Y W H TOLERANCE COLOUR ...]
    pixels.py --rule IMAGE.ppm X Y W H TOLERANCE COLOUR
    pixels.py --left IMAGE.ppm X Y W H TOLERANCE COLOUR

A pixel matches a colour (#rrggbb) when it is that colour laid over the page
background (#0e0e0e) with a coverage of at least one half, as the edges of
anti-aliased text are, give or take TOLERANCE (0-255) in each channel. The first form prints two numbers: the matching pixels
and the number of distinct image rows holding at least one of them, one line
for each rectangle given (the image is read once). With
--rule it prints the y of the first image row in the rectangle whose pixels
are that exact colour (give or take TOLERANCE) across at least 90% of the
width (a horizontal rule), or -1 when none does. With --left it prints the x of
the leftmost image column in the rectangle holding a pixel of that colour (the
edge of a control drawn in it), or -1 when none does.
Standard library only.
"""
import sys


def read_ppm(path):
    with open(path, 'rb') as f:
        data = f.read()
    fields = []
    pos = 0
    # Header: magic, width, height, maxval, separated by white space and comments.
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos) + 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1  # the single white-space byte before the raster
    if fields[0] != b'P6' or int(fields[3]) != 255:
        raise SystemExit(f'{path}: not an 8-bit P6 image')
    width, height = int(fields[1]), int(fields[2])
    raster = data[pos:pos + width * height * 3]
    if len(raster) != width * height * 3:
        raise SystemExit(f'{path}: short raster')
    return width, height, raster


def parse_colour(text):
    text = text.lstrip('#')
    if len(text) != 6:
        raise SystemExit(f'bad colour {text!r}')
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


BG = (0x0e, 0x0e, 0x0e)
MIN_COVERAGE = 0.5
DARK = 24  # below the half-coverage brightness of every colour looked for


def matches(blend, r, g, b, tol):
    """Whether the offset (r, g, b) from the background is coverage * d, within tol."""
    d, dd, _ = blend
    a = (r * d[0] + g * d[1] + b * d[2]) / dd
    if a < MIN_COVERAGE or a > 1.15:
        return False
    return (abs(r - a * d[0]) <= tol and abs(g - a * d[1]) <= tol
            and abs(b - a * d[2]) <= tol)


def count(width, height, raster, rect, rule):
    """Counts one rectangle: rect is X Y W H TOLERANCE COLOUR..."""
    if len(rect) < 6:
        raise SystemExit(__doc__)
    x, y, w, h, tol = (int(v) for v in rect[0:5])
    colours = [parse_colour(c) for c in rect[5:]]
    blends = []
    for c in colours:
        d = tuple(c[k] - BG[k] for k in range(3))
        blends.append((d, sum(v * v for v in d), c))
    x0, y0 = max(0, x), max(0, y)
    x1, y1 = min(width, x + w), min(height, y + h)
    hits_total = 0
    rows = 0
    for row in range(y0, y1):
        base = row * width * 3
        line = raster[base + x0 * 3:base + x1 * 3]
        hits = 0
        for i in range(0, len(line), 3):
            r, g, b = line[i], line[i + 1], line[i + 2]
            if r < DARK and g < DARK and b < DARK:
                continue  # background: no colour reaches half coverage this dark
            for colour in blends:
                if rule:
                    # a rule is drawn in its own colour, not blended
                    c = colour[2]
                    if abs(r - c[0]) <= tol and abs(g - c[1]) <= tol and abs(b - c[2]) <= tol:
                        hits += 1
                        break
                elif matches(colour, r - BG[0], g - BG[1], b - BG[2], tol):
                    hits += 1
                    break
        if rule and hits * 10 >= (x1 - x0) * 9:
            return str(row)
        hits_total += hits
        if hits:
            rows += 1
    return '-1' if rule else f'{hits_total} {rows}'


def leftmost(width, height, raster, rect):
    """The smallest x in rect (X Y W H TOLERANCE COLOUR) with a matching pixel, or -1."""
    if len(rect) != 6:
        raise SystemExit(__doc__)
    x, y, w, h = (int(v) for v in rect[0:4])
    x0, y0 = max(0, x), max(0, y)
    x1, y1 = min(width, x + w), min(height, y + h)
    best = -1
    for row in range(y0, y1):
        end = x1 if best < 0 else best
        for col in range(x0, end):
            one = raster[(row * width + col) * 3:(row * width + col) * 3 + 3]
            if count(1, 1, one, [0, 0, 1, 1] + rect[4:], False) != '0 0':
                best = col
                break
    return str(best)


def main(argv):
    if len(argv) > 1 and argv[1] == '--left':
        if len(argv) != 9:
            raise SystemExit(__doc__)
        width, height, raster = read_ppm(argv[2])
        print(leftmost(width, height, raster, argv[3:]))
        return
    rule = len(argv) > 1 and argv[1] == '--rule'
    if rule:
        argv = argv[1:]
    if len(argv) < 8:
        raise SystemExit(__doc__)
    width, height, raster = read_ppm(argv[1])
    rects = [[]]
    for arg in argv[2:]:
        if arg == '--' and not rule:
            rects.append([])
        else:
            rects[-1].append(arg)
    for rect in rects:
        print(count(width, height, raster, rect, rule))


if __name__ == '__main__':
    main(sys.argv)
