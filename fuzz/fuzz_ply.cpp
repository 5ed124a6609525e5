// Fuzz target for the PLY reader, alone and through read_mesh's parse_mesh: any bytes must
// give a consistent mesh, or a failure with a reason; never a crash, a sanitizer report
// or a hang. A splat file's Gaussians are also projected for a frame, as the drawing does:
// whatever their values, what is drawn is finite.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mesh.h"
#include "ply.h"
#include "splat.h"

// The Gaussians of a splat file: one per point, each array whole, and every splat a frame
// draws finite, with an opacity in [kLeastAlpha, 1].
static void check_splats(const std::vector<Point3f>& points, const MeshExtras& extras) {
    const Splats& s = extras.splats;
    if (s.size() == 0) return;
    if (s.size() != points.size() || s.covariance.size() != s.size() ||
        s.sh.size() != s.size() * 3 * sh_count(s.degree) || s.degree < 0 || s.degree > kMostShDegree)
        abort();
    const SplatCamera camera = {
        {0.25, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 1},
        {0.75, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.1, 0, 0, 0, 0, 1},
        64,
        48};
    SplatFrame frame;
    prepare_splat_frame(camera, points, s, frame, 1);
    for (const ScreenSplat& d : frame.splats) {
        const float values[] = {d.x,      d.y,      d.conic[0], d.conic[1], d.conic[2], d.half[0],
                                d.half[1], d.rgb[0], d.rgb[1],   d.rgb[2]};
        for (float v : values)
            if (!std::isfinite(v)) abort();
        if (!(d.opacity >= kLeastAlpha && d.opacity <= 1)) abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    std::string error;
    PlyStatus status =
        parse_ply(reinterpret_cast<const char*>(data), size, points, colors, faces, error);

    // What drawing relies on: one colour per vertex, every index names a vertex.
    if (status == PLY_OK) {
        if (colors.size() != points.size()) abort();
        for (const Face& f : faces)
            if (f.a >= points.size() || f.b >= points.size() || f.c >= points.size()) abort();
    } else if (status != PLY_BAD || error.empty()) {
        abort();
    }

    // The same bytes read for drawing: every extra array sized and indexed as the
    // drawing reads it.
    MeshExtras extras;
    const MeshStatus drawn =
        parse_mesh(reinterpret_cast<const char*>(data), size, points, colors, faces, extras, error);
    if (drawn == MESH_OK) {
        if (colors.size() != points.size()) abort();
        if (!extras.normals.empty() && extras.normals.size() != points.size()) abort();
        if (!extras.face_colors.empty() && extras.face_colors.size() != faces.size()) abort();
        for (const Face& f : faces)
            if (f.a >= points.size() || f.b >= points.size() || f.c >= points.size()) abort();
        for (const Edge& e : extras.edges)
            if (e.a >= points.size() || e.b >= points.size()) abort();
        check_splats(points, extras);
    } else if (drawn != MESH_BAD || error.empty()) {
        abort();
    }
    return 0;
}
