#!/usr/bin/env python3
"""Writes samples/orbit.bin: a playback file whose cameras circle samples/knot.ply.

The first record is the projection the viewer sets for its 640 x 480 window,
glOrtho(-4/3, 4/3, -1, 1, -10, 10). Then come CAMERAS model-view matrices that turn
the viewer's starting camera diag(0.25, 0.25, 0.25, 1) once about the y axis, with a
tilt about the x axis that swings up and down. Usage: samples/make_orbit.py [out.bin]
"""
import math
import struct
import sys

CAMERAS = 48        # frames in one full turn
SCALE = 0.25        # the viewer's starting zoom: model units 4 reach the window edge
TILT_DEGREES = 20   # largest tilt of the turning axis towards the viewer


def ortho(left, right, bottom, top, near, far):
    # Column-major, as glOrtho builds it.
    m = [0.0] * 16
    m[0] = 2.0 / (right - left)
    m[5] = 2.0 / (top - bottom)
    m[10] = -2.0 / (far - near)
    m[12] = -(right + left) / (right - left)
    m[13] = -(top + bottom) / (top - bottom)
    m[14] = -(far + near) / (far - near)
    m[15] = 1.0
    return m


def mul(a, b):
    # Column-major product a * b.
    return [sum(a[4 * k + r] * b[4 * c + k] for k in range(4)) for c in range(4) for r in range(4)]


def rot_x(deg):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    return [1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1]


def rot_y(deg):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    return [c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "samples/orbit.bin"
    start = [SCALE, 0, 0, 0, 0, SCALE, 0, 0, 0, 0, SCALE, 0, 0, 0, 0, 1]
    records = [ortho(-640 / 480, 640 / 480, -1, 1, -10, 10)]
    for k in range(CAMERAS):
        turn = 360.0 * k / CAMERAS
        tilt = TILT_DEGREES * math.sin(math.radians(turn))
        # The first camera is exactly the starting one.
        records.append(start if k == 0 else mul(rot_x(tilt), mul(rot_y(turn), start)))
    # Playback files hold native doubles; the machines we ship for are little-endian.
    # Values are rounded to single precision, as OpenGL keeps its matrices, so the file
    # is what the viewer itself would record; + 0.0 turns -0.0 into 0.0.
    with open(out, "wb") as f:
        for m in records:
            f.write(struct.pack("<16d", *[struct.unpack("f", struct.pack("f", v))[0] + 0.0
                                         for v in m]))


if __name__ == "__main__":
    main()
