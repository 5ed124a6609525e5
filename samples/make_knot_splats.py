#!/usr/bin/env python3
"""Writes samples/knot-splats.ply: the trefoil knot of make_knot.py as Gaussian splats.

One flat Gaussian per patch of the tube's surface, in the patch's colour (the knot's baked
light and hue), in the layout Gaussian Splatting trainers write: binary little-endian
floats x y z, nx ny nz (zero), f_dc_0..2, opacity, scale_0..2, rot_0..3 (spherical
harmonics of degree 0: no f_rest). Usage: samples/make_knot_splats.py [output.ply]
"""
import colorsys
import math
import struct
import sys

from make_knot import LIGHT, TUBE, cross, dot, knot, sub, unit

SEGMENTS = 200   # patches along the knot
SIDES = 20       # patches around the tube
SPREAD = 0.6     # a patch's standard deviations, in steps between patch centres
THICKNESS = 0.002  # standard deviation across the surface, model units
OPACITY = 0.99
INSET = 0.02     # centres this far inside the tube, so that the splats' edge is the mesh's
C0 = 0.28209479177387814


def quaternion(columns):
    """(w, x, y, z) of the rotation whose matrix has these columns."""
    (m00, m10, m20), (m01, m11, m21), (m02, m12, m22) = columns
    trace = m00 + m11 + m22
    if trace > 0:
        s = 2 * math.sqrt(trace + 1)
        return (s / 4, (m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s)
    if m00 > m11 and m00 > m22:
        s = 2 * math.sqrt(1 + m00 - m11 - m22)
        return ((m21 - m12) / s, s / 4, (m01 + m10) / s, (m02 + m20) / s)
    if m11 > m22:
        s = 2 * math.sqrt(1 + m11 - m00 - m22)
        return ((m02 - m20) / s, (m01 + m10) / s, s / 4, (m12 + m21) / s)
    s = 2 * math.sqrt(1 + m22 - m00 - m11)
    return ((m10 - m01) / s, (m02 + m20) / s, (m12 + m21) / s, s / 4)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "samples/knot-splats.ply"
    light = unit(LIGHT)
    # The tube's centre line and a frame carried along it, as make_knot.py builds them.
    centres = [knot(2 * math.pi * i / SEGMENTS) for i in range(SEGMENTS)]
    tangents = [unit(sub(centres[(i + 1) % SEGMENTS], centres[i - 1])) for i in range(SEGMENTS)]
    normal = unit(cross(tangents[0], (0.0, 0.0, 1.0)))
    frames = []
    for t in tangents:
        normal = unit(sub(normal, tuple(dot(normal, t) * x for x in t)))
        frames.append((normal, cross(t, normal)))

    records = []
    for i, (c, t, (n, b)) in enumerate(zip(centres, tangents, frames)):
        along = math.dist(centres[(i + 1) % SEGMENTS], centres[i - 1]) / 2
        around = 2 * math.pi * TUBE / SIDES
        hue = i / SEGMENTS
        for j in range(SIDES):
            a = 2 * math.pi * (j + 0.5) / SIDES
            d = tuple(math.cos(a) * x + math.sin(a) * y for x, y in zip(n, b))
            e = tuple(-math.sin(a) * x + math.cos(a) * y for x, y in zip(n, b))
            position = tuple(p + (TUBE - INSET) * q for p, q in zip(c, d))
            # The patch's colour: make_knot.py's light at the patch's centre.
            diffuse = max(0.0, dot(d, light))
            rim = 0.25 * (1 - abs(d[2]))
            shade = min(1.0, 0.28 + 0.62 * diffuse + rim * 0.4)
            rgb = colorsys.hsv_to_rgb(hue, 0.75, shade)
            # Axes: along the knot, around the tube, across the surface (t, e, -d: right-handed).
            rot = quaternion((t, e, tuple(-x for x in d)))
            scales = (SPREAD * along, SPREAD * around, THICKNESS)
            records.append(position + (0.0, 0.0, 0.0) + tuple((v - 0.5) / C0 for v in rgb) +
                           (math.log(OPACITY / (1 - OPACITY)),) +
                           tuple(math.log(s) for s in scales) + rot)

    names = ["x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2", "opacity",
             "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"]
    with open(out, "wb") as f:
        header = "ply\nformat binary_little_endian 1.0\n"
        header += "comment trefoil knot as Gaussian splats, made by samples/make_knot_splats.py\n"
        header += f"element vertex {len(records)}\n"
        header += "".join(f"property float {name}\n" for name in names)
        header += "end_header\n"
        f.write(header.encode("ascii"))
        for r in records:
            f.write(struct.pack("<17f", *r))


if __name__ == "__main__":
    main()
