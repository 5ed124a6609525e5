#!/usr/bin/env python3
"""Writes the meshes of the README's pictures of vantor's looks into a directory.

stone.ply      an uncoloured scan: a bumpy stone, binary, no normals (lit from its faces)
cloud.ply      a point cloud: a patch of terrain with the normals a scanner writes
cube.ply       face colours: a puzzle cube, 60 quads coloured per face (54 stickers, 6 for its body)
house.ply      a Z-up mesh, as CAD tools write them: a house, its roof along +z
bracket.ply    a CAD part: an angle bracket with holes, corners shared, no normals
spring.ply     a mesh painted one colour: a coil spring, every vertex copper, no normals
wireframe.ply  a line set: a geodesic sphere's edges, each in its own colour
terrain.ply    a vertex-coloured mesh: terrain coloured by height
rock.ply       a point cloud without normals: 3,000 points scanned off a pebble (shaded by depth)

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


def soup_writer(path, triangles, colour=None):
    """Writes triangles given by their corners' positions as a binary PLY whose corners
    are shared: equal positions (to a millionth) become one vertex, as an indexed CAD
    export stores them. With `colour`, every vertex has that colour."""
    index, points, faces = {}, [], []
    for tri in triangles:
        corners = []
        for p in tri:
            key = tuple(round(c, 6) for c in p)
            if key not in index:
                index[key] = len(points)
                points.append(key)
            corners.append(index[key])
        faces.append(corners)
    header = ("ply\nformat binary_little_endian 1.0\ncomment made by make_looks.py\n"
              "element vertex %d\nproperty float x\nproperty float y\nproperty float z\n"
              % len(points))
    if colour:
        header += "property uchar red\nproperty uchar green\nproperty uchar blue\n"
    header += "element face %d\nproperty list uchar int vertex_indices\nend_header\n" % len(faces)
    with open(path, "wb") as f:
        f.write(header.encode())
        for p in points:
            f.write(struct.pack("<3f", *p))
            if colour:
                f.write(struct.pack("<3B", *colour))
        for t in faces:
            f.write(struct.pack("<B3i", 3, *t))


def facing(a, b, c, outward):
    """The triangle a b c wound so that its normal points along `outward`."""
    u = [b[i] - a[i] for i in range(3)]
    v = [c[i] - a[i] for i in range(3)]
    n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
    return (a, b, c) if sum(n[i] * outward[i] for i in range(3)) >= 0 else (a, c, b)


# Where the 32 points round a cell's edge lie along each of its sides: the square's
# points in the directions of a circle's 32 points from its centre.
EDGE_STATIONS = [0.5 + 0.5 * math.tan(math.radians(-45 + 11.25 * k)) for k in range(9)]


def cell_boundary():
    """The 32 points round a unit cell, anticlockwise from its corner (1, 0)."""
    e = EDGE_STATIONS
    return ([(1.0, e[k]) for k in range(8)] + [(e[8 - k], 1.0) for k in range(8)] +
            [(0.0, e[8 - k]) for k in range(8)] + [(e[k], 0.0) for k in range(8)])


def plate(origin, u, v, n, cells_u, cells_v, thickness, holes, open_sides=()):
    """The triangles of a plate of cells_u x cells_v unit cells spanned by u and v, as
    thick as `thickness` along n, with a round hole through each cell of `holes`; each
    cell's faces meet its neighbours' at the same 8 points a side, so corners are shared.
    The sides named in open_sides ('u0', 'u1', 'v0', 'v1') are left open."""
    def at(a, b, w):
        return tuple(origin[i] + u[i] * a + v[i] * b + n[i] * w for i in range(3))
    ring = cell_boundary()
    radius = 0.27
    circle = [(0.5 + radius * math.cos(math.radians(-45 + 11.25 * j)),
               0.5 + radius * math.sin(math.radians(-45 + 11.25 * j))) for j in range(32)]
    out = []
    for i in range(cells_u):
        for j in range(cells_v):
            for w, side in ((thickness, n), (0.0, tuple(-c for c in n))):
                for k in range(32):
                    q0, q1 = ring[k], ring[(k + 1) % 32]
                    p0 = at(i + q0[0], j + q0[1], w)
                    p1 = at(i + q1[0], j + q1[1], w)
                    if (i, j) in holes:
                        c0, c1 = circle[k], circle[(k + 1) % 32]
                        r0 = at(i + c0[0], j + c0[1], w)
                        r1 = at(i + c1[0], j + c1[1], w)
                        out.append(facing(p0, p1, r1, side))
                        out.append(facing(p0, r1, r0, side))
                    else:
                        out.append(facing(at(i + 0.5, j + 0.5, w), p0, p1, side))
            if (i, j) in holes:
                axis = at(i + 0.5, j + 0.5, 0.0)
                for k in range(32):
                    c0, c1 = circle[k], circle[(k + 1) % 32]
                    a, b = at(i + c0[0], j + c0[1], 0.0), at(i + c1[0], j + c1[1], 0.0)
                    a2, b2 = at(i + c0[0], j + c0[1], thickness), at(i + c1[0], j + c1[1], thickness)
                    inward = tuple(axis[m] - (a[m] + b[m]) / 2 for m in range(3))
                    out.append(facing(a, b, b2, inward))
                    out.append(facing(a, b2, a2, inward))
    e = EDGE_STATIONS
    sides = {"v0": [(i + e[k], 0.0) for i in range(cells_u) for k in range(8)] + [(cells_u, 0.0)],
             "v1": [(i + e[k], cells_v) for i in range(cells_u) for k in range(8)] + [(cells_u, cells_v)],
             "u0": [(0.0, j + e[k]) for j in range(cells_v) for k in range(8)] + [(0.0, cells_v)],
             "u1": [(cells_u, j + e[k]) for j in range(cells_v) for k in range(8)] + [(cells_u, cells_v)]}
    outwards = {"v0": tuple(-c for c in v), "v1": v, "u0": tuple(-c for c in u), "u1": u}
    for name, line in sides.items():
        if name in open_sides:
            continue
        for (a0, b0), (a1, b1) in zip(line, line[1:]):
            p, q = at(a0, b0, 0.0), at(a1, b1, 0.0)
            p2, q2 = at(a0, b0, thickness), at(a1, b1, thickness)
            out.append(facing(p, q, q2, outwards[name]))
            out.append(facing(p, q2, p2, outwards[name]))
    return out


def bracket(path):
    """An angle bracket as a CAD tool exports it: two plates with round holes, corners
    shared between faces and no normals, so its edges are sharp only through creases."""
    t = 0.25
    base = plate((0, 0, 0), (1, 0, 0), (0, 0, 1), (0, 1, 0), 3, 2, t, {(1, 0), (2, 1)})
    upright = plate((0, t, 0), (0, 1, 0), (0, 0, 1), (1, 0, 0), 2, 2, t, {(1, 0), (1, 1)},
                    open_sides=("u0",))
    soup_writer(path, base + upright)


def spring(path):
    """A coil spring painted one colour, as a tool's "paint uniform colour" writes it:
    every vertex the same copper, no normals; its ends capped flat."""
    turns, rows, around = 4, 480, 24
    coil, tube, rise = 1.6, 0.32, 0.9

    def centre(s):
        a = 2 * math.pi * turns * s
        return (coil * math.cos(a), rise * turns * (s - 0.5), coil * math.sin(a)), a

    rings = []
    for r in range(rows + 1):
        (cx, cy, cz), a = centre(r / rows)
        # The tube's circle about the coil's direction: outward radial and the axis.
        radial = (math.cos(a), 0.0, math.sin(a))
        tangent = (-coil * math.sin(a) * 2 * math.pi * turns, rise * turns, coil * math.cos(a) * 2 * math.pi * turns)
        m = math.sqrt(sum(c * c for c in tangent))
        tangent = tuple(c / m for c in tangent)
        up = (radial[1] * tangent[2] - radial[2] * tangent[1],
              radial[2] * tangent[0] - radial[0] * tangent[2],
              radial[0] * tangent[1] - radial[1] * tangent[0])
        ring = []
        for k in range(around):
            b = 2 * math.pi * k / around
            ring.append(tuple((cx, cy, cz)[i] + tube * (math.cos(b) * radial[i] + math.sin(b) * up[i])
                              for i in range(3)))
        rings.append(((cx, cy, cz), tangent, ring))
    triangles = []
    for r in range(rows):
        c, _, ring = rings[r]
        c1, _, ring1 = rings[r + 1]
        for k in range(around):
            a, b = ring[k], ring[(k + 1) % around]
            a1, b1 = ring1[k], ring1[(k + 1) % around]
            mid = tuple((c[i] + c1[i]) / 2 for i in range(3))
            out = tuple((a[i] + b1[i]) / 2 - mid[i] for i in range(3))
            triangles.append(facing(a, b, b1, out))
            triangles.append(facing(a, b1, a1, out))
    for (c, tangent, ring), sign in ((rings[0], -1), (rings[-1], 1)):
        for k in range(around):
            triangles.append(facing(c, ring[k], ring[(k + 1) % around], tuple(sign * x for x in tangent)))
    soup_writer(path, triangles, colour=(196, 110, 60))


def wireframe(path):
    """A geodesic sphere's edges as a line set, each edge in a colour of its own (a
    rainbow by height), as an edge element's red green blue."""
    t = (1 + math.sqrt(5)) / 2
    points = [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t),
              (0, -1, -t), (0, 1, -t), (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4),
             (11, 10, 2), (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8),
             (3, 8, 9), (4, 9, 5), (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    points = [tuple(c / math.sqrt(sum(x * x for x in p)) for c in p) for p in points]
    for _ in range(2):
        middle, split = {}, []
        for a, b, c in faces:
            ends = []
            for p, q in ((a, b), (b, c), (c, a)):
                key = (min(p, q), max(p, q))
                if key not in middle:
                    m = tuple((points[p][i] + points[q][i]) / 2 for i in range(3))
                    s = math.sqrt(sum(x * x for x in m))
                    middle[key] = len(points)
                    points.append(tuple(x / s for x in m))
                ends.append(middle[key])
            ab, bc, ca = ends
            split += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        faces = split
    edges = sorted({(min(p, q), max(p, q)) for a, b, c in faces for p, q in ((a, b), (b, c), (c, a))})

    def rainbow(h):
        # Hue from red at the bottom through yellow, green and blue to violet at the top.
        hue = 0.8 * (h + 1) / 2 * 6
        i, f = int(hue) % 6, hue - int(hue)
        r, g, b = [(1, f, 0), (1 - f, 1, 0), (0, 1, f), (0, 1 - f, 1), (f, 0, 1), (1, 0, 1 - f)][i]
        return tuple(int(round(255 * x)) for x in (r, g, b))

    with open(path, "w") as f:
        f.write("ply\nformat ascii 1.0\ncomment made by make_looks.py\nelement vertex %d\n"
                "property float x\nproperty float y\nproperty float z\nelement edge %d\n"
                "property int vertex1\nproperty int vertex2\nproperty uchar red\n"
                "property uchar green\nproperty uchar blue\nend_header\n" % (len(points), len(edges)))
        for p in points:
            f.write("%.6f %.6f %.6f\n" % tuple(2.5 * c for c in p))
        for p, q in edges:
            f.write("%d %d %d %d %d\n" % ((p, q) + rainbow((points[p][1] + points[q][1]) / 2)))


def terrain(path):
    """A height map coloured by height, as GIS tools write a coloured terrain: grass,
    rock and snow in its vertices' colours, which carry no light of their own."""
    n = 160
    stops = [(-1.0, (40, 110, 50)), (0.0, (120, 150, 60)), (0.5, (140, 110, 80)), (0.9, (240, 240, 245))]

    def colour(h):
        for (h0, c0), (h1, c1) in zip(stops, stops[1:]):
            if h <= h1:
                f = max(0.0, (h - h0) / (h1 - h0))
                return tuple(int(round(a + f * (b - a))) for a, b in zip(c0, c1))
        return stops[-1][1]

    vertices = []
    for i in range(n + 1):
        for j in range(n + 1):
            x, z = 6.0 * i / n - 3, 6.0 * j / n - 3
            h = (0.7 * math.sin(1.1 * x + 0.4) * math.cos(0.8 * z) + 0.3 * math.sin(2.7 * x + 1.9 * z)
                 + 0.12 * math.sin(6.1 * x - 4.3 * z) + 0.5 * math.exp(-((x - 0.8) ** 2 + (z + 0.6) ** 2)))
            vertices.append((x, 1.1 * h, z, colour(h)))
    with open(path, "wb") as f:
        f.write(("ply\nformat binary_little_endian 1.0\ncomment made by make_looks.py\n"
                 "element vertex %d\nproperty float x\nproperty float y\nproperty float z\n"
                 "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                 "element face %d\nproperty list uchar int vertex_indices\nend_header\n"
                 % (len(vertices), 2 * n * n)).encode())
        for x, y, z, c in vertices:
            f.write(struct.pack("<3f3B", x, y, z, *c))
        for i in range(n):
            for j in range(n):
                a, b = i * (n + 1) + j, (i + 1) * (n + 1) + j
                f.write(struct.pack("<B3i", 3, a, a + 1, b + 1))
                f.write(struct.pack("<B3i", 3, a, b + 1, b))


def rock(path):
    """Points at random over a bumpy pebble, as a scanner leaves them, without normals."""
    random.seed(17)
    bumps = [(random.gauss(0, 1), random.gauss(0, 1), random.gauss(0, 1), random.uniform(-0.35, 0.45))
             for _ in range(24)]
    bumps = [(x / math.sqrt(x * x + y * y + z * z), y / math.sqrt(x * x + y * y + z * z),
              z / math.sqrt(x * x + y * y + z * z), h) for x, y, z, h in bumps]
    n = 3000
    with open(path, "wb") as f:
        f.write(("ply\nformat binary_little_endian 1.0\ncomment made by make_looks.py\n"
                 "element vertex %d\nproperty float x\nproperty float y\nproperty float z\n"
                 "end_header\n" % n).encode())
        for _ in range(n):
            d = (random.gauss(0, 1), random.gauss(0, 1), random.gauss(0, 1))
            m = math.sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])
            d = (d[0] / m, d[1] / m, d[2] / m)
            r = 2
            for bx, by, bz, h in bumps:
                r += h * math.exp(-(1 - (d[0] * bx + d[1] * by + d[2] * bz)) * 10)
            f.write(struct.pack("<3f", 1.4 * r * d[0], 0.7 * r * d[1], r * d[2]))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    stone(os.path.join(out, "stone.ply"))
    cloud(os.path.join(out, "cloud.ply"))
    cube(os.path.join(out, "cube.ply"))
    house(os.path.join(out, "house.ply"))
    bracket(os.path.join(out, "bracket.ply"))
    spring(os.path.join(out, "spring.ply"))
    wireframe(os.path.join(out, "wireframe.ply"))
    terrain(os.path.join(out, "terrain.ply"))
    rock(os.path.join(out, "rock.ply"))


if __name__ == "__main__":
    main()
