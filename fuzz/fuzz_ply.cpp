// Fuzz target for the PLY reader, alone and through read_mesh's parse_mesh: any bytes must
// give a consistent mesh, or a failure with a reason; never a crash, a sanitizer report
// or a hang. A splat file's Gaussians are also projected for a frame, as the drawing does:
// whatever their values, what is drawn is finite. The same bytes as a file (in memory, a
// memfd), read by read_ply and read_mesh a few bytes a chunk, must give exactly what they
// give in memory, errors included.

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

template <class T>
static bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The bytes as a file, named by its /proc path; closed by the destructor.
struct MemoryFile {
    int fd = memfd_create("fuzz.ply", MFD_CLOEXEC);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    MemoryFile(const uint8_t* data, size_t size) {
        for (size_t done = 0; fd >= 0 && done < size;) {
            const ssize_t n = write(fd, data + done, size - done);
            if (n <= 0) abort();
            done += static_cast<size_t>(n);
        }
    }
    ~MemoryFile() {
        if (fd >= 0) close(fd);
    }
};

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

    // The bytes as a file, read a chunk at a time: a few bytes a refill (chunks end
    // inside records and lists), the header looked for in the first few hundred.
    MemoryFile file(data, size);
    if (file.fd < 0) abort();
    set_binary_chunk_bytes(1 + size % 13, 256 + size % 7 * 64);
    {
        std::vector<Point3f> p;
        std::vector<Color3ub> c;
        std::vector<Face> f;
        std::string e;
        if (read_ply(file.path.c_str(), p, c, f, e) != status || e != error ||
            !same_bits(p, points) || !same_bits(c, colors) || !same_bits(f, faces))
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
    // As PLY only: another format's reader may look beside the file (OBJ's materials).
    if (could_start_ply(reinterpret_cast<const char*>(data), size)) {
        std::vector<Point3f> p;
        std::vector<Color3ub> c;
        std::vector<Face> f;
        MeshExtras x;
        std::string e;
        if (read_mesh(file.path.c_str(), p, c, f, x, e) != drawn ||
            (drawn != MESH_OK && e != error) ||
            !same_bits(p, points) || !same_bits(c, colors) || !same_bits(f, faces) ||
            !same_bits(x.normals, extras.normals) || !same_bits(x.face_colors, extras.face_colors) ||
            !same_bits(x.edges, extras.edges) || !same_bits(x.edge_colors, extras.edge_colors) ||
            x.notes != extras.notes || x.not_splats != extras.not_splats ||
            x.vertex_colors != extras.vertex_colors || x.scale != extras.scale ||
            memcmp(x.offset, extras.offset, sizeof x.offset) != 0)
            abort();
    }
    set_binary_chunk_bytes(0);
    return 0;
}
