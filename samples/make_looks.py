#!/usr/bin/env python3
"""Writes the meshes of the README's pictures of vantor's looks into a directory.

stone.ply  an uncoloured scan: a bumpy stone, binary, no normals (lit from its faces)
cloud.ply  a point cloud: a patch of terrain with the normals a scanner writes
cube.ply   face colours: a puzzle cube, 60 quads coloured per face (54 stickers, 6 for its body)
house.ply  a Z-up mesh, as CAD tools write them: a house, its roof along +z

Usage: samples/make_looks.py OUTDIR
"""
import math
import os
import random
import struct
import sys


def stone(path):
    """A sphere pushed in and out by a few smooth bumps, as a scanner would mesh it."""
    random.seed(7)
    bumps = [(random.gauss(0, 1), random.gauss(0, 1), random.gauss(0, 1), random.uniform(-0.2, 0.25))
             for _ in range(40)]
    bumps = [(x / math.sqrt(x * x + y * y + z * z), y / math.sqrt(x * x + y * y + z * z),
              z / math.sqrt(x * x + y * y + z * z), h) for x, y, z, h in bumps]
    rows, cols = 120, 240
    vertices, faces = [], []
    for i in range(rows + 1):
        t = math.pi * i / rows
        for j in range(cols):
            p = 2 * math.pi * j / cols
            d = (math.sin(t) * math.cos(p), math.cos(t), math.sin(t) * math.sin(p))
            r = 2.6
            for bx, by, bz, h in bumps:
                c = d[0] * bx + d[1] * by + d[2] * bz
                r += h * math.exp(-(1 - c) * 9)
            r += 0.015 * math.sin(37 * d[0]) * math.sin(41 * d[1]) * math.sin(43 * d[2])
            vertices.append((r * d[0], 0.8 * r * d[1], r * d[2]))
    for i in range(rows):
        for j in range(cols):
            a, b = i * cols + j, i * cols + (j + 1) % cols
            faces.append((a, b + cols, b))
            faces.append((a, a + cols, b + cols))
    with open(path, "wb") as f:
        f.write(("ply\nformat binary_little_endian 1.0\ncomment made by make_looks.py\n"
                 "element vertex %d\nproperty float x\nproperty float y\nproperty float z\n"
                 "element face %d\nproperty list uchar int vertex_indices\nend_header\n"
                 % (len(vertices), len(faces))).encode())
        for v in vertices:
            f.write(struct.pack("<3f", *v))
        for t in faces:
            f.write(struct.pack("<B3i", 3, *t))


def cloud(path):
    """Points on rolling terrain, jittered as a scan's are, with their normals."""
    random.seed(11)
    n = 160000
    with open(path, "wb") as f:
        f.write(("ply\nformat binary_little_endian 1.0\nelement vertex %d\n"
                 "property float x\nproperty float y\nproperty float z\n"
                 "property float nx\nproperty float ny\nproperty float nz\nend_header\n" % n).encode())
        for _ in range(n):
            x, z = random.uniform(-3, 3), random.uniform(-3, 3)
            h = 0.6 * math.sin(1.3 * x) * math.cos(0.9 * z) + 0.25 * math.sin(3.1 * x + 2.3 * z)
            dx = 0.6 * 1.3 * math.cos(1.3 * x) * math.cos(0.9 * z) + 0.25 * 3.1 * math.cos(3.1 * x + 2.3 * z)
            dz = -0.6 * 0.9 * math.sin(1.3 * x) * math.sin(0.9 * z) + 0.25 * 2.3 * math.cos(3.1 * x + 2.3 * z)
            nx, ny, nz = -dx, 1.0, -dz
            m = math.sqrt(nx * nx + ny * ny + nz * nz)
            f.write(struct.pack("<6f", x, h + random.gauss(0, 0.01), z, nx / m, ny / m, nz / m))


def cube(path):
    """Nine stickers on each face of a cube, each a quad in its face's colour."""
    colours = [(200, 20, 30), (255, 120, 0), (250, 250, 250), (250, 210, 0), (0, 150, 70), (0, 70, 200)]
    vertices, faces, face_colours = [], [], []
    # Each face: its normal axis and sign, and the two axes along it.
    for k, (axis, sign) in enumerate([(0, 1), (0, -1), (1, 1), (1, -1), (2, 1), (2, -1)]):
        u, v = (axis + 1) % 3, (axis + 2) % 3
        for a in range(3):
            for b in range(3):
                corners = []
                for du, dv in ((0.06, 0.06), (0.94, 0.06), (0.94, 0.94), (0.06, 0.94)):
                    p = [0.0, 0.0, 0.0]
                    p[axis] = 1.5 * sign
                    p[u] = a + du - 1.5
                    p[v] = b + dv - 1.5
                    corners.append(len(vertices))
                    vertices.append(p)
                faces.append(corners if sign > 0 else corners[::-1])
                face_colours.append(colours[k])
    # The cube's body, dark, just inside the stickers.
    for k, (axis, sign) in enumerate([(0, 1), (0, -1), (1, 1), (1, -1), (2, 1), (2, -1)]):
        u, v = (axis + 1) % 3, (axis + 2) % 3
        corners = []
        for cu, cv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            p = [0.0, 0.0, 0.0]
            p[axis] = 1.49 * sign
            p[u], p[v] = 1.5 * cu, 1.5 * cv
            corners.append(len(vertices))
            vertices.append(p)
        faces.append(corners if sign > 0 else corners[::-1])
        face_colours.append((25, 25, 25))
    with open(path, "w") as f:
        f.write("ply\nformat ascii 1.0\nelement vertex %d\nproperty float x\nproperty float y\n"
                "property float z\nelement face %d\nproperty list uchar int vertex_indices\n"
                "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n"
                % (len(vertices), len(faces)))
        for p in vertices:
            f.write("%g %g %g\n" % tuple(p))
        for corners, c in zip(faces, face_colours):
            f.write("4 %s %d %d %d\n" % (" ".join(map(str, corners)), *c))


def house(path):
    """A house standing on the x y plane, its roof's ridge along x, up being +z; the
    front wall (-y) has a door and the gable ends are five-cornered walls."""
    v = [(-2, -1.5, 0), (2, -1.5, 0), (2, 1.5, 0), (-2, 1.5, 0),
         (-2, -1.5, 2), (2, -1.5, 2), (2, 1.5, 2), (-2, 1.5, 2),
         (-2, 0, 3.3), (2, 0, 3.3),
         # the door, in the front wall
         (-0.4, -1.5, 0), (0.4, -1.5, 0), (0.4, -1.5, 1.3), (-0.4, -1.5, 1.3),
         # the chimney
         (0.9, 0.3, 2.9), (1.4, 0.3, 2.9), (1.4, 0.8, 2.9), (0.9, 0.8, 2.9),
         (0.9, 0.3, 3.9), (1.4, 0.3, 3.9), (1.4, 0.8, 3.9), (0.9, 0.8, 3.9)]
    f = [
        # the front wall round its door: one concave polygon
        [0, 10, 13, 12, 11, 1, 5, 4],
        [2, 3, 7, 6],                  # back wall
        [1, 2, 6, 9, 5], [3, 0, 4, 8, 7],  # gable walls
        [4, 5, 9, 8], [6, 7, 8, 9],    # roof
        [3, 2, 1, 0],                  # floor
        [14, 15, 19, 18], [15, 16, 20, 19], [16, 17, 21, 20], [17, 14, 18, 21], [18, 19, 20, 21],
    ]
    # Each face with corners of its own, as CAD exporters write them: flat faces, sharp edges.
    corners_of = []
    points = []
    for corners in f:
        corners_of.append(list(range(len(points), len(points) + len(corners))))
        points += [v[c] for c in corners]
    with open(path, "w") as out:
        out.write("ply\nformat ascii 1.0\nelement vertex %d\nproperty float x\nproperty float y\n"
                  "property float z\nelement face %d\nproperty list uchar int vertex_indices\n"
                  "end_header\n" % (len(points), len(f)))
        for p in points:
            out.write("%g %g %g\n" % p)
        for corners in corners_of:
            out.write("%d %s\n" % (len(corners), " ".join(map(str, corners))))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    stone(os.path.join(out, "stone.ply"))
    cloud(os.path.join(out, "cloud.ply"))
    cube(os.path.join(out, "cube.ply"))
    house(os.path.join(out, "house.ply"))


if __name__ == "__main__":
    main()
