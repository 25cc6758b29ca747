#!/usr/bin/env python3
# Writes the animated PNG files of tests/fixtures/animation whose frame controls apngasm does
# not write (dispose and blend operations of every kind, an image data chunk shown by no
# frame): chunks of zlib-deflated 8-bit RGBA rows, each with its CRC.
#   python3 make-apng.py OUTPUT_FOLDER
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def image_data(width, height, pixel):
    rows = b"".join(
        b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    return zlib.compress(rows, 9)


def frame_control(sequence, width, height, left, top, numerator, denominator, dispose, blend):
    return chunk(b"fcTL", struct.pack(">IIIIIHHBB", sequence, width, height, left, top,
                                      numerator, denominator, dispose, blend))


def write(path, width, height, plays, frames, default_in_animation=True, default=None):
    """frames: (width, height, left, top, numerator, denominator, dispose, blend, pixel)."""
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0,
                                                            0, 0))
    out += chunk(b"acTL", struct.pack(">II", len(frames), plays))
    sequence = 0
    rest = frames
    if default_in_animation:
        first = frames[0]
        out += frame_control(0, *first[:8])
        sequence = 1
        out += chunk(b"IDAT", image_data(first[0], first[1], first[8]))
        rest = frames[1:]
    else:
        out += chunk(b"IDAT", image_data(width, height, default))
    for f in rest:
        out += frame_control(sequence, *f[:8])
        sequence += 1
        out += chunk(b"fdAT", struct.pack(">I", sequence) + image_data(f[0], f[1], f[8]))
        sequence += 1
    out += chunk(b"IEND", b"")
    with open(path, "wb") as file:
        file.write(out)


folder = sys.argv[1]
NONE, BACKGROUND, PREVIOUS = 0, 1, 2
SOURCE, OVER = 0, 1

# Every dispose and blend operation, on an 8 x 6 canvas; the default image is frame 0.
write(folder + "/apng-ops.png", 8, 6, 0, [
    (8, 6, 0, 0, 0, 0, NONE, SOURCE, lambda x, y: (30 * x, 40 * y, 200, 255)),
    (4, 3, 1, 1, 5, 100, PREVIOUS, OVER, lambda x, y: (255, 0, 0, 128)),
    (3, 3, 4, 2, 1, 0, BACKGROUND, SOURCE, lambda x, y: (0, 0, 255, 128)),
    (2, 2, 0, 4, 3, 10, NONE, OVER, lambda x, y: (0, 255, 0, 64 + 64 * x)),
    (8, 6, 0, 0, 1, 10, NONE, OVER, lambda x, y: (255, 255, 255, 0 if (x + y) % 2 else 192)),
])

# The default image is shown by no frame; the frames play three times.
write(path=folder + "/apng-hidden-default.png", width=6, height=4, plays=3, frames=[
    (6, 4, 0, 0, 1, 20, BACKGROUND, SOURCE, lambda x, y: (0, 128, 255, 255)),
    (2, 2, 2, 1, 1, 20, NONE, OVER, lambda x, y: (255, 128, 0, 200)),
], default_in_animation=False, default=lambda x, y: (255, 0, 255, 255))
