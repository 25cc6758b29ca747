#!/usr/bin/env python3
"""exr-set-window.py IN OUT NAME XMIN YMIN XMAX YMAX

Copies the OpenEXR file IN to OUT with the box2i attribute NAME of its first header
(dataWindow or displayWindow) set to the given corners, for windows no tool writes. Nothing
else changes, the offset table after the header included.
"""
import struct
import sys


def main():
    source, target, name = sys.argv[1], sys.argv[2], sys.argv[3].encode()
    corners = [int(value) for value in sys.argv[4:8]]
    data = bytearray(open(source, "rb").read())
    if data[:4] != b"\x76\x2f\x31\x01":
        sys.exit("not an OpenEXR file")
    at = 8
    while data[at] != 0:
        end = data.index(0, at)
        attribute = bytes(data[at:end])
        at = end + 1
        end = data.index(0, at)
        kind = bytes(data[at:end])
        at = end + 1
        (size,) = struct.unpack_from("<i", data, at)
        at += 4
        if attribute == name:
            if kind != b"box2i" or size != 16:
                sys.exit("not a box2i")
            struct.pack_into("<4i", data, at, *corners)
            open(target, "wb").write(data)
            return
        at += size
    sys.exit("no such attribute")


main()
