#!/usr/bin/env python3
# Writes mixed-types-square.{ascii,binary-le,binary-be}.ply: one square in many
# property types, lists and extra elements, the same values in each encoding.
import struct

HEADER = """ply
format {fmt} 1.0
comment one square in mixed types, made by make_mixed_square.py
element vertex 4
property double x
property float y
property int z
property list uchar float uv
property float nx
property ushort red
property uchar green
property float blue
element edge 1
property int vertex1
property int vertex2
element face 2
property uchar flags
property list int uint vertex_indices
property list uchar float texcoord
end_header
"""
# x y z uv nx red green blue: red 511 and 256 keep their low 8 bits (255, 0).
VERTICES = [
    (0.0, 0.0, 0, [0.25, 0.5], 1.0, 511, 0, 0.0),
    (1.0, 0.0, 0, [], 1.0, 256, 255, 0.0),
    (1.0, 1.0, 0, [0.5], 1.0, 0, 0, 1.0),
    (0.0, 1.0, 0, [1.0, 1.0], 1.0, 255, 255, 1.0),
]
EDGES = [(0, 1)]
# flags, indices, texcoord: a quad, then a line segment that gives no triangle.
FACES = [(7, [0, 1, 2, 3], [0.0, 1.0]), (8, [0, 2], [])]


def ascii_body():
    lines = []
    for x, y, z, uv, nx, r, g, b in VERTICES:
        items = [repr(x), repr(y), str(z), str(len(uv))] + [repr(u) for u in uv]
        lines.append(" ".join(items + [repr(nx), str(r), str(g), repr(b)]))
    lines += ["%d %d" % e for e in EDGES]
    for flags, idx, tc in FACES:
        lines.append(" ".join([str(flags), str(len(idx))] + [str(i) for i in idx] +
                              [str(len(tc))] + [repr(t) for t in tc]))
    return ("\n".join(lines) + "\n").encode()


def binary_body(order):
    out = b""
    for x, y, z, uv, nx, r, g, b in VERTICES:
        out += struct.pack(order + "dfiB", x, y, z, len(uv))
        out += struct.pack(order + "%df" % len(uv), *uv)
        out += struct.pack(order + "fHBf", nx, r, g, b)
    for e in EDGES:
        out += struct.pack(order + "ii", *e)
    for flags, idx, tc in FACES:
        out += struct.pack(order + "Bi%dI" % len(idx), flags, len(idx), *idx)
        out += struct.pack(order + "B%df" % len(tc), len(tc), *tc)
    return out


for name, fmt, body in [("ascii", "ascii", ascii_body()),
                        ("binary-le", "binary_little_endian", binary_body("<")),
                        ("binary-be", "binary_big_endian", binary_body(">"))]:
    with open("mixed-types-square.%s.ply" % name, "wb") as f:
        f.write(HEADER.format(fmt=fmt).encode() + body)
