#!/usr/bin/env python3
"""Writes samples/knot.ply: a trefoil-knot tube whose vertex colours carry its shape.

The viewer has no lighting, so the colours bake in a soft light from the upper left
and a hue that runs along the knot. Usage: samples/make_knot.py [output.ply]
"""
import colorsys
import math
import sys

SEGMENTS = 240   # steps along the knot
SIDES = 24       # steps around the tube
TUBE = 0.42      # tube radius, model units
SCALE = 1.05     # the knot spans about +-3.4 units, inside the +-4 the window shows
LIGHT = (-0.45, 0.55, 0.70)


def knot(t):
    return (SCALE * (math.sin(t) + 2 * math.sin(2 * t)),
            SCALE * (math.cos(t) - 2 * math.cos(2 * t)),
            SCALE * -math.sin(3 * t))


def sub(a, b): return tuple(x - y for x, y in zip(a, b))
def dot(a, b): return sum(x * y for x, y in zip(a, b))
def cross(a, b): return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])
def unit(a):
    n = math.sqrt(dot(a, a))
    return tuple(x / n for x in a)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "samples/knot.ply"
    light = unit(LIGHT)
    centres = [knot(2 * math.pi * i / SEGMENTS) for i in range(SEGMENTS)]
    # A frame carried along the curve by parallel transport, so the tube does not twist.
    tangents = [unit(sub(centres[(i + 1) % SEGMENTS], centres[i - 1])) for i in range(SEGMENTS)]
    normal = unit(cross(tangents[0], (0.0, 0.0, 1.0)))
    frames = []
    for t in tangents:
        normal = unit(sub(normal, tuple(dot(normal, t) * x for x in t)))
        frames.append((normal, cross(t, normal)))

    points, colors = [], []
    for i, (c, (n, b)) in enumerate(zip(centres, frames)):
        hue = i / SEGMENTS
        for j in range(SIDES):
            a = 2 * math.pi * j / SIDES
            d = tuple(math.cos(a) * x + math.sin(a) * y for x, y in zip(n, b))
            points.append(tuple(p + TUBE * q for p, q in zip(c, d)))
            diffuse = max(0.0, dot(d, light))
            rim = 0.25 * (1 - abs(d[2]))
            shade = min(1.0, 0.28 + 0.62 * diffuse + rim * 0.4)
            r, g, bl = colorsys.hsv_to_rgb(hue, 0.75, shade)
            colors.append((round(r * 255), round(g * 255), round(bl * 255)))

    faces = []
    for i in range(SEGMENTS):
        for j in range(SIDES):
            v00 = i * SIDES + j
            v01 = i * SIDES + (j + 1) % SIDES
            v10 = ((i + 1) % SEGMENTS) * SIDES + j
            v11 = ((i + 1) % SEGMENTS) * SIDES + (j + 1) % SIDES
            faces.append((v00, v10, v11))
            faces.append((v00, v11, v01))

    with open(out, "w", newline="\n") as f:
        f.write("ply\nformat ascii 1.0\ncomment trefoil knot, made by samples/make_knot.py\n")
        f.write(f"element vertex {len(points)}\n")
        f.write("property float x\nproperty float y\nproperty float z\n")
        f.write("property uchar red\nproperty uchar green\nproperty uchar blue\n")
        f.write("property uchar alpha\n")
        f.write(f"element face {len(faces)}\n")
        f.write("property list uchar int vertex_indices\nend_header\n")
        for (x, y, z), (r, g, b) in zip(points, colors):
            f.write(f"{x:.5f} {y:.5f} {z:.5f} {r} {g} {b} 255\n")
        for a, b, c in faces:
            f.write(f"3 {a} {b} {c}\n")


if __name__ == "__main__":
    main()
