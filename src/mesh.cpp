// mesh: read_mesh, the seam between the mesh files and the viewer: the formats' table,
// and what every format's mesh goes through once read, whichever reader read it.
//
// Order of the work (read_mesh, parse_mesh):
//   0. A binary PLY file on disk is read a chunk at a time instead (read_in_chunks), when
//      one pass without an offset reads it; then on to step 3's polygons. Anything else,
//      errors included, goes the whole way below.
//   1. read_file_bytes reads the file whole, refusing early a stream whose first bytes
//      no format's sniff takes; the first format in kFormats whose sniff takes the whole
//      file reads it (none: the one the file's extension names, else the first, whose
//      error then says what the file lacks).
//   2. A pass (read_pass): the reader fills the arrays and the extras it holds, listing
//      its polygons as fans; the box of the positions is taken (from the reader's helper
//      thread when it started one).
//   3. The far offset: a mesh that may be far is read again relative to the offset its
//      float box suggests, and a third time when the box in double asks for another.
//      Then, once, triangulate_polygons splits the polygons that are not convex, within
//      a budget of steps for the whole file.
//   4. A surface drawn lit without normals of its own (no colours, one colour, or vertex
//      colours shaded by the options) gets crease-aware normals, its vertices copied
//      where a sharp edge gives one vertex two normals;
//      a file's normals that are zero or not finite are replaced by the faces'; every
//      normal is made of unit length in double.
//
// Rules a change must keep:
//   - A format's reader does only its format's job; all of the above is done here, the
//     same for every format, so that every format draws and offsets alike.
//   - Nothing prints: a status and a reason go back to the caller.
//   - Memory that runs short is MESH_BAD with a reason, the arrays given back.

#include "mesh.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "file_bytes.h"
#include "matrix.h"
#include "mesh_reader.h"
#include "obj.h"
#include "ply.h"
#include "stl.h"

namespace {

// The formats read_mesh knows, in the order their sniffs are asked: an STL's size rule
// before an OBJ's statements, since a binary STL's header is free text.
const MeshFormat kFormats[] = {
    {"PLY", ".ply", could_start_ply, read_ply_mesh},
    {"STL", ".stl", could_start_stl, read_stl_mesh},
    {"OBJ", ".obj", could_start_obj, read_obj_mesh},
};

// The refusal of a file whose first bytes begin none of the formats.
const char* const kNoFormat = "line 1: not a PLY file, nor an OBJ or STL file";

// Whether the first bytes of a stream could begin a file of any format.
bool could_start_mesh(const char* data, size_t size) {
    for (const MeshFormat& f : kFormats)
        if (f.sniff(data, size)) return true;
    return false;
}

// Whether the path ends in the extension, in any case.
bool has_extension(const char* path, const char* extension) {
    const size_t n = strlen(path), k = strlen(extension);
    return n >= k && strcasecmp(path + n - k, extension) == 0;
}

// The format whose sniff takes the whole file; when none does, the one the path's
// extension names, whose reader then says what the file lacks (a binary STL whose
// count is too small for its size); else the first.
const MeshFormat& format_of(const char* data, size_t size, const char* path) {
    for (const MeshFormat& f : kFormats)
        if (f.sniff(data, size)) return f;
    for (const MeshFormat& f : kFormats)
        if (path && has_extension(path, f.extension)) return f;
    return kFormats[0];
}

// ----- Polygons ---------------------------------------------------------------
//
// A polygon of more than three corners is stored as a fan first, since its corners
// may come before the vertices they name. Once all is read, each one that is not
// convex in its plane is split by ear clipping into the same number of triangles,
// in the polygon's own winding; one that cannot be split keeps its fan.

// Polygons of more corners than this keep their fan: ear clipping takes time that
// grows with the square of the corners.
const size_t kMostClippedCorners = 4096;

// The steps (a corner tested against another, an edge against another) that splitting
// all of a file's polygons may take, about a second: past them the polygons left keep
// their fans, so that no file can keep the viewer loading for minutes. A polygon of
// 4096 corners takes some 25 to 60 million.
const size_t kSplitSteps = 400000000;

// The polygon's corners in the plane its (Newell) normal is closest to, as x, y pairs,
// and `turn`, +1 when they run counter-clockwise there and -1 when clockwise. False
// when the polygon has no area or a corner that is not finite.
bool polygon_in_plane(const std::vector<Point3f>& points, const uint32_t* corners, size_t n,
                      std::vector<double>& xy, double& turn) {
    double normal[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        const Point3f& a = points[corners[i]];
        const Point3f& b = points[corners[(i + 1) % n]];
        normal[0] += (double(a.y) - b.y) * (double(a.z) + b.z);
        normal[1] += (double(a.z) - b.z) * (double(a.x) + b.x);
        normal[2] += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    int drop = 0;
    for (int k = 1; k < 3; ++k)
        if (std::fabs(normal[k]) > std::fabs(normal[drop])) drop = k;
    if (!(std::fabs(normal[drop]) > 0) || !std::isfinite(normal[drop])) return false;
    turn = normal[drop] > 0 ? 1 : -1;
    // The two axes that follow the dropped one keep the plane's orientation.
    const int u = (drop + 1) % 3, v = (drop + 2) % 3;
    xy.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const Point3f& p = points[corners[i]];
        const double c[3] = {p.x, p.y, p.z};
        xy[2 * i] = c[u];
        xy[2 * i + 1] = c[v];
    }
    return true;
}

// (b - a) x (c - a) of points given as x, y pairs.
inline double cross2(const double* a, const double* b, const double* c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// Whether the polygon is convex: it turns one way only (or runs straight), and its
// edges' directions go round once, so that it cannot be a star that winds twice.
// The flips of direction along one axis of a polygon's edges, taken in turn: edges
// that do not move along it are passed over.
struct AxisFlips {
    int flips = 0;
    double first = 0, last = 0;  // the first and the last edge's move, 0 before one
    void add(double d) {
        if (d == 0) return;
        if (last != 0 && (d > 0) != (last > 0)) ++flips;
        if (first == 0) first = d;
        last = d;
    }
    // The flips, with the one from the last edge round to the first.
    int round() const { return flips + (first != 0 && (first > 0) != (last > 0)); }
};

bool is_convex(const std::vector<double>& xy, size_t n, double turn) {
    AxisFlips x_flips, y_flips;
    for (size_t i = 0; i < n; ++i) {
        const double* a = &xy[2 * i];
        const double* b = &xy[2 * ((i + 1) % n)];
        const double* c = &xy[2 * ((i + 2) % n)];
        if (turn * cross2(a, b, c) < 0) return false;
        x_flips.add(b[0] - a[0]);
        y_flips.add(b[1] - a[1]);
    }
    return x_flips.round() <= 2 && y_flips.round() <= 2;
}

// Whether two edges of the polygon cross each other properly (each one's ends on
// either side of the other), as no two edges of a polygon with an inside do. Edges
// that only touch or run along each other (the seam of a ring written as one
// polygon) do not count. Each pair of edges is a step taken from `steps`; with too few
// left it answers nothing and leaves `steps` 0.
bool crosses_itself(const std::vector<double>& xy, size_t n, size_t& steps) {
    auto at = [&](size_t i) { return &xy[2 * (i % n)]; };
    auto side = [](double v) { return (v > 0) - (v < 0); };
    for (size_t i = 0; i < n; ++i) {
        if (steps < n) {
            steps = 0;
            return false;
        }
        steps -= n;
        for (size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;  // neighbours round the end
            const double *a = at(i), *b = at(i + 1), *c = at(j), *d = at(j + 1);
            if (side(cross2(a, b, c)) * side(cross2(a, b, d)) < 0 &&
                side(cross2(c, d, a)) * side(cross2(c, d, b)) < 0)
                return true;
        }
    }
    return false;
}

// What clip_ears made of a polygon.
enum ClipResult { CLIP_DONE, CLIP_NO_EAR, CLIP_OUT_OF_STEPS };

// Whether corner i, between corners a and c of those still linked by `next`, is an ear:
// its triangle turns the polygon's way and holds no other corner (see clip_ears), or has
// no area.
bool is_ear(const std::vector<double>& xy, const std::vector<size_t>& next, size_t a, size_t i,
            size_t c, double turn) {
    auto at = [&](size_t v) { return &xy[2 * v]; };
    auto same = [&](size_t u, size_t v) { return at(u)[0] == at(v)[0] && at(u)[1] == at(v)[1]; };
    const double area = turn * cross2(at(a), at(i), at(c));
    bool ear = area >= 0;
    for (size_t k = next[c]; ear && area > 0 && k != a; k = next[k]) {
        if (same(k, a) || same(k, i) || same(k, c)) continue;
        const double* p = at(k);
        ear = !(turn * cross2(at(a), at(i), p) >= 0 &&
                turn * cross2(at(i), at(c), p) >= 0 && turn * cross2(at(c), at(a), p) >= 0);
    }
    return ear;
}

// Splits the polygon into n - 2 triangles written to `out`, by cutting off ears: a
// corner that turns the polygon's way whose triangle with its neighbours holds no
// other corner (corners at the same place as one of its three apart, which is how a
// ring written as one polygon joins its two circles). A corner on a straight line
// with its neighbours is cut off at once: its triangle has no area. CLIP_NO_EAR when
// no ear is left to cut (a polygon that crosses itself).
//
// A corner found to be no ear stays so until a cut changes its neighbours: the corners
// that lie in its triangle are still there, as only ears are cut. So each cut tests its
// two neighbours again rather than every corner, and the whole split takes some n^2
// steps; only when a round finds no ear are all tested afresh, once, before giving up.
// Each corner tested against another is a step taken from `steps`; CLIP_OUT_OF_STEPS
// when they run out.
ClipResult clip_ears(const std::vector<double>& xy, const uint32_t* corners, size_t n, double turn,
                     Face* out, size_t& steps) {
    std::vector<size_t> next(n), prev(n);
    std::vector<char> no_ear(n, 0);
    for (size_t i = 0; i < n; ++i) {
        next[i] = (i + 1) % n;
        prev[i] = (i + n - 1) % n;
    }
    size_t left = n, i = 0, tried = 0;
    bool known = false;  // some corner is taken for no ear from a test before the last cut
    while (left > 3) {
        const size_t a = prev[i], c = next[i];
        bool ear = !no_ear[i];
        if (ear) {
            if (steps < left) return CLIP_OUT_OF_STEPS;
            steps -= left;
            ear = is_ear(xy, next, a, i, c, turn);
            no_ear[i] = !ear;
        }
        if (!ear) {
            if (++tried > left) {
                if (!known) return CLIP_NO_EAR;
                std::fill(no_ear.begin(), no_ear.end(), 0);
                known = false;
                tried = 0;
            }
            i = c;
            continue;
        }
        *out++ = Face{corners[a], corners[i], corners[c]};
        next[a] = c;
        prev[c] = a;
        no_ear[a] = no_ear[c] = 0;
        known = true;
        --left;
        tried = 0;
        i = c;
    }
    *out = Face{corners[prev[i]], corners[i], corners[next[i]]};
    return CLIP_DONE;
}

// Splits afresh every polygon of `polygons` that is not convex, in place, within
// kSplitSteps; a note says how many kept their fans because the steps ran out.
void triangulate_polygons(const std::vector<Point3f>& points, std::vector<Face>& faces,
                          const std::vector<PolygonRun>& polygons,
                          std::vector<std::string>& notes) {
    std::vector<uint32_t> corners;
    std::vector<double> xy;
    std::vector<Face> split;
    size_t steps = kSplitSteps, unsplit = 0;
    for (const PolygonRun& run : polygons) {
        if (run.n > kMostClippedCorners) continue;
        // The corners, back from the fan (c0, ci, ci+1).
        const Face* fan = &faces[run.first];
        corners.resize(run.n);
        corners[0] = fan[0].a;
        corners[1] = fan[0].b;
        for (size_t k = 0; k + 2 < run.n; ++k) corners[k + 2] = fan[k].c;
        double turn;
        if (!polygon_in_plane(points, corners.data(), run.n, xy, turn) ||
            is_convex(xy, run.n, turn))
            continue;
        const bool crosses = crosses_itself(xy, run.n, steps);
        if (steps == 0) {
            ++unsplit;
            continue;
        }
        if (crosses) continue;
        split.resize(run.n - 2);
        const ClipResult clipped = clip_ears(xy, corners.data(), run.n, turn, split.data(), steps);
        if (clipped == CLIP_DONE)
            std::copy(split.begin(), split.end(), faces.begin() + run.first);
        else if (clipped == CLIP_OUT_OF_STEPS)
            ++unsplit, steps = 0;
    }
    if (unsplit == 0) return;
    notes.push_back(
        std::to_string(unsplit) +
        (unsplit == 1 ? " polygon that is not convex is" : " polygons that are not convex are") +
        " drawn as fans, not split: splitting them would take too long");
}

// The bounding box of the vertices with three finite coordinates, stored positions
// plus `offset`, in double.
struct Bounds {
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    bool empty() const { return !(low[0] <= high[0]); }
};

// The box of `points` (plus `offset`), from `box` when the parse gathered it.
Bounds bounds_of(const std::vector<Point3f>& points, const double offset[3],
                 const BoxLanes* box = nullptr) {
    float low[3], high[3];
    BoxLanes lanes;
    if (!box) {
        lanes.add(points.data(), points.size());
        box = &lanes;
    }
    if (!box->finish(low, high)) {
        // Some vertex is not finite: only those with three finite coordinates count.
        for (int a = 0; a < 3; ++a) low[a] = HUGE_VALF, high[a] = -HUGE_VALF;
        for (const Point3f& p : points) {
            if ((p.x - p.x) + (p.y - p.y) + (p.z - p.z) != 0) continue;
            low[0] = std::min(low[0], p.x), high[0] = std::max(high[0], p.x);
            low[1] = std::min(low[1], p.y), high[1] = std::max(high[1], p.y);
            low[2] = std::min(low[2], p.z), high[2] = std::max(high[2], p.z);
        }
    }
    Bounds b;
    if (!(low[0] <= high[0])) return b;
    for (int k = 0; k < 3; ++k) {
        b.low[k] = offset[k] + low[k];
        b.high[k] = offset[k] + high[k];
    }
    return b;
}

// The offset the rule takes for a box: its centre rounded, where its largest coordinate
// is more than kFarRatio times its longest side; (0, 0, 0) otherwise.
void offset_for(const Bounds& b, double offset[3]) {
    double extent = 0, largest = 0;
    for (int k = 0; k < 3; ++k) {
        extent = std::max(extent, b.high[k] - b.low[k]);
        largest = std::max({largest, std::fabs(b.low[k]), std::fabs(b.high[k])});
    }
    const bool far = extent > 0 && largest > kFarRatio * extent;
    // + 0.0: a centre rounded to -0 is the offset 0.
    for (int k = 0; k < 3; ++k) offset[k] = far ? std::round((b.low[k] + b.high[k]) / 2) + 0.0 : 0;
}

bool is_zero(const double v[3]) {
    return v[0] == 0 && v[1] == 0 && v[2] == 0;
}

// One pass of `format` over the bytes, the positions kept relative to `offset`: the
// arrays filled, `polygons` the polygons stored as fans, and `box` the box of the
// positions (plus the offset).
bool read_pass(const MeshFormat& format, const char* data, size_t size, const char* path,
               const double offset[3], MeshArrays& a, Bounds& box,
               std::vector<PolygonRun>& polygons) {
    a.clear();
    MeshRead mesh{a, nullptr, path, {}, {}};
    if (!is_zero(offset)) {
        std::copy(offset, offset + 3, a.extras.offset);
        mesh.offset = a.extras.offset;
    }
    // On an exception the box's helper, which reads the positions, is joined by mesh's
    // destructor before the caller frees them.
    const bool ok = format.read(data, size, mesh);
    const BoxLanes* lanes = mesh.box.wait();
    if (!ok) return false;
    polygons.swap(mesh.polygons);
    box = bounds_of(a.points, offset, lanes);
    return true;
}

// Whether a mesh whose box, read without an offset, is `plain` may be far and is to be
// read again, relative to `guess`, the offset its float box suggests.
bool needs_offset_pass(const Bounds& plain, double guess[3]) {
    offset_for(plain, guess);
    if (!is_zero(guess)) return true;
    // A box of no size away from the origin may hide one of some size, which only
    // doubles show.
    bool flat = true;
    for (int k = 0; k < 3; ++k) flat &= plain.low[k] == plain.high[k];
    for (int k = 0; k < 3; ++k) guess[k] = std::round(plain.low[k]);
    return flat && !is_zero(guess);
}

// The mesh with its extras. Floats can hide a far mesh's extent, so one that may be
// far (its float box far by the rule, or of no size at all) is read again relative to
// the offset its float box suggests, which gives the true box in double; then the
// rule's offset is taken from that box, reading a third time if it differs. `polygons`
// are the last pass's.
bool read_offset(const MeshFormat& format, const char* data, size_t size, const char* path,
                 MeshArrays& a, std::vector<PolygonRun>& polygons) {
    const double none[3] = {0, 0, 0};
    Bounds plain;
    if (!read_pass(format, data, size, path, none, a, plain, polygons)) return false;
    if (plain.empty()) {
        a.error = "no vertex has coordinates that float positions hold (finite and within ±3.4e38), nothing can be drawn";
        return false;
    }
    double guess[3];
    if (!needs_offset_pass(plain, guess)) return true;
    Bounds near;
    if (!read_pass(format, data, size, path, guess, a, near, polygons)) return false;
    double offset[3];
    offset_for(near, offset);
    if (std::equal(offset, offset + 3, guess)) return true;
    return read_pass(format, data, size, path, offset, a, near, polygons);
}

// ----- Normals ------------------------------------------------------------------
//
// OpenGL normalises a normal in float after the view has scaled it, which overflows for
// a mesh of the size of the Earth in metres and underflows for one of a micrometre
// (either is then drawn in the ambient light alone): so every normal reaches it of unit
// length already, found in double.

// Whether a normal has a direction: finite and not zero.
bool has_direction(const Point3f& n) {
    const double length2 = double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z;
    return length2 > 0 && std::isfinite(length2);
}

// Every normal of unit length; one without a direction becomes zero.
void to_unit_length(std::vector<Point3f>& normals) {
    for (Point3f& n : normals) {
        const double x = n.x, y = n.y, z = n.z, length = std::sqrt(x * x + y * y + z * z);
        if (length > 0 && std::isfinite(length))
            n = {static_cast<float>(x / length), static_cast<float>(y / length),
                 static_cast<float>(z / length)};
        else
            n = {0, 0, 0};
    }
}

// A file's normals without a direction (exporters write 0 0 0) replaced by the faces'
// normals at their vertices, and a note that says how many; a point cloud whose normals
// all lack one is drawn without normals (unlit) instead.
void mend_file_normals(const std::vector<Point3f>& points, const std::vector<Face>& faces,
                       MeshExtras& e) {
    const size_t bad = static_cast<size_t>(std::count_if(
        e.normals.begin(), e.normals.end(), [](const Point3f& n) { return !has_direction(n); }));
    if (bad == 0) return;
    const char* drawn;
    if (!faces.empty()) {
        std::vector<Point3f> computed;
        face_normals(points, faces, computed);
        for (size_t i = 0; i < e.normals.size(); ++i)
            if (!has_direction(e.normals[i])) e.normals[i] = computed[i];
        drawn = "the faces' normals are drawn in their place";
    } else if (bad == e.normals.size()) {
        e.normals.clear();
        drawn = "the points are drawn unlit";
    } else {
        drawn = "those points are drawn in the ambient light alone";
    }
    e.notes.push_back(std::to_string(bad) + (bad == 1 ? " normal" : " normals") +
                      " of the file are zero or not finite: " + drawn);
}

// What every mesh goes through once its passes are read: its polygons split, normals
// for a surface drawn lit that has none of its own, and every normal of unit length.
MeshStatus finish_mesh(MeshArrays& a, const std::vector<PolygonRun>& polygons,
                       const SurfaceOptions& options) {
    try {
        triangulate_polygons(a.points, a.faces, polygons, a.extras.notes);
    } catch (const std::bad_alloc&) {
        a.release();
        a.error = "not enough memory for the mesh" + memory_limits_in_force();
        return MESH_BAD;
    }
    MeshExtras& e = a.extras;
    e.uniform_color = e.vertex_colors && one_colour(a.colors);
    e.shade_colors = options.shade_colors;
    const bool lit =
        e.vertex_colors ? e.uniform_color || options.shade_colors : e.face_colors.empty();
    try {
        if (!e.normals.empty())
            mend_file_normals(a.points, a.faces, e);
        else if (lit && !a.faces.empty())
            crease_normals(a.points, a.colors, a.faces, options.crease_degrees, e.normals);
    } catch (const std::bad_alloc&) {
        a.release();
        a.error = "not enough memory for its normals" + memory_limits_in_force();
        return MESH_BAD;
    }
    to_unit_length(e.normals);
    return MESH_OK;
}

// The whole read of bytes in memory: the passes, then finish_mesh.
MeshStatus read_bytes(const char* data, size_t size, const char* path, MeshArrays& a,
                      const SurfaceOptions& options) {
    const MeshFormat& format = format_of(data, size, path);
    std::vector<PolygonRun> polygons;
    try {
        if (!read_offset(format, data, size, path, a, polygons)) return MESH_BAD;
    } catch (const std::bad_alloc&) {
        a.release();
        a.error = "not enough memory for the mesh" + memory_limits_in_force();
        return MESH_BAD;
    }
    return finish_mesh(a, polygons, options);
}

// A binary PLY file read a chunk at a time (read_ply_mesh_file), without a copy of the
// whole file in memory, when one pass without an offset reads it: true, the outcome in
// `status`. False (the arrays emptied) when it is to be read whole: a file of another
// kind, one with an error, which the whole read reports, one that memory cannot hold so,
// and a mesh that may be far, whose passes then all read the same bytes.
bool read_in_chunks(const char* path, MeshArrays& a, const SurfaceOptions& options,
                       MeshStatus& status) {
    std::vector<PolygonRun> polygons;
    try {
        MeshRead mesh{a, nullptr, path, {}, {}};
        const ChunkedRead read = read_ply_mesh_file(path, mesh);
        const BoxLanes* lanes = mesh.box.wait();
        if (read == CHUNKED_CHANGED) {
            a.release();
            status = MESH_BAD;
            return true;
        }
        const double none[3] = {0, 0, 0};
        double guess[3];
        const Bounds plain =
            read == CHUNKED_OK ? bounds_of(a.points, none, lanes) : Bounds();
        if (plain.empty() || needs_offset_pass(plain, guess)) {
            a.clear();
            a.error.clear();
            return false;
        }
        polygons.swap(mesh.polygons);
    } catch (const std::bad_alloc&) {
        a.release();
        a.error.clear();
        return false;
    }
    status = finish_mesh(a, polygons, options);
    return true;
}

}  // namespace

MeshStatus parse_mesh(const char* data, size_t size, std::vector<Point3f>& points,
                      std::vector<Color3ub>& colors, std::vector<Face>& faces, MeshExtras& extras,
                      std::string& error, const SurfaceOptions& options) {
    MeshArrays a{points, colors, faces, extras, error};
    a.clear();
    return read_bytes(data, size, nullptr, a, options);
}

MeshStatus read_mesh(const char* path, std::vector<Point3f>& points, std::vector<Color3ub>& colors,
                     std::vector<Face>& faces, MeshExtras& extras, std::string& error,
                     const SurfaceOptions& options) {
    MeshArrays a{points, colors, faces, extras, error};
    a.clear();
    MeshStatus status;
    if (read_in_chunks(path, a, options, status)) return status;
    FileBytes bytes;
    const ReadStatus read = read_file_bytes(path, bytes, error, could_start_mesh, 1, kNoFormat);
    if (read != READ_OK) return read == READ_OPEN_FAILED ? MESH_OPEN_FAILED : MESH_BAD;
    return read_bytes(bytes.data, bytes.size, path, a, options);
}

void face_normals(const std::vector<Point3f>& points, const std::vector<Face>& faces,
                  std::vector<Point3f>& normals) {
    normals.assign(points.size(), Point3f{0, 0, 0});
    for (const Face& f : faces) {
        const Point3f &a = points[f.a], &b = points[f.b], &c = points[f.c];
        const float u[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
        const float v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
        // Twice the triangle's area long, so that big faces weigh more.
        const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                            u[0] * v[1] - u[1] * v[0]};
        if (!std::isfinite(n[0] + n[1] + n[2])) continue;
        for (uint32_t corner : {f.a, f.b, f.c}) {
            normals[corner].x += n[0];
            normals[corner].y += n[1];
            normals[corner].z += n[2];
        }
    }
}

bool one_colour(const std::vector<Color3ub>& colors) {
    if (colors.empty()) return false;
    const Color3ub first = colors[0];
    auto near = [](unsigned char a, unsigned char b) { return a + 1 >= b && b + 1 >= a; };
    for (const Color3ub& c : colors)
        if (!near(c.r, first.r) || !near(c.g, first.g) || !near(c.b, first.b)) return false;
    return true;
}

namespace {

// The area vector of a triangle (twice its area long, along its normal), zero where a
// corner is not finite.
inline Point3f area_vector(const std::vector<Point3f>& points, const Face& f) {
    const Point3f &a = points[f.a], &b = points[f.b], &c = points[f.c];
    const float u[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const float v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    const Point3f n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    if (!std::isfinite(n.x + n.y + n.z)) return Point3f{0, 0, 0};
    return n;
}

inline double dot(const Point3f& a, const Point3f& b) {
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

// The corners of the vertices that need a look, grouped by vertex: corner k of face f is
// 3 f + k.
struct SharpCorners {
    std::vector<uint32_t> vertex_of;  // the sharp vertices, in order
    std::vector<size_t> first;        // their corners start here in `corners` (one more)
    std::vector<size_t> corners;
};

// The fewest faces whose sharp vertices are looked for on helper threads, and the most
// threads: below, starting threads costs more than it saves.
const size_t kThreadedNormalFaces = 200000;
const unsigned kNormalThreads = 8;

// What split_vertex reuses from one vertex to the next.
struct SplitScratch {
    std::vector<Point3f> sums;
    std::vector<double> length;
    std::vector<uint32_t> vertex;
};

// Gives each corner of one sharp vertex the sum of the faces within the crease of its
// own, and a vertex for each distinct sum: the vertex itself for the first, a copy for
// the others. A corner of a face of no area shows nothing and keeps the vertex.
void split_vertex(uint32_t v, const size_t* corners, size_t n, const std::vector<Point3f>& area,
                  double cos_limit, std::vector<Point3f>& points, std::vector<Color3ub>& colors,
                  uint32_t* indices, std::vector<Point3f>& normals, SplitScratch& s) {
    s.sums.assign(n, Point3f{0, 0, 0});
    s.length.resize(n);
    s.vertex.assign(n, v);
    for (size_t i = 0; i < n; ++i) s.length[i] = std::sqrt(dot(area[corners[i] / 3], area[corners[i] / 3]));
    bool own_given = false;
    for (size_t i = 0; i < n; ++i) {
        if (s.length[i] == 0) continue;
        const Point3f& ai = area[corners[i] / 3];
        Point3f sum{0, 0, 0};
        for (size_t j = 0; j < n; ++j) {
            const Point3f& aj = area[corners[j] / 3];
            if (j != i && !(dot(ai, aj) >= cos_limit * s.length[i] * s.length[j])) continue;
            sum.x += aj.x, sum.y += aj.y, sum.z += aj.z;
        }
        s.sums[i] = sum;
        // The same faces give the same sum, bit for bit: the vertex given to it before.
        size_t k = 0;
        while (k < i && (s.length[k] == 0 || std::memcmp(&s.sums[k], &sum, sizeof sum) != 0)) ++k;
        if (k < i) {
            s.vertex[i] = s.vertex[k];
        } else if (!own_given || points.size() >= UINT32_MAX) {
            own_given = true;
            normals[v] = sum;
        } else {
            s.vertex[i] = static_cast<uint32_t>(points.size());
            const Point3f p = points[v];
            const Color3ub c = colors[v];
            points.push_back(p);
            colors.push_back(c);
            normals.push_back(sum);
        }
        indices[corners[i]] = s.vertex[i];
    }
}

// Each face's area vector into `area` (one a face), and every vertex's smooth sum of
// them into `normals`.
void smooth_sums(const std::vector<Point3f>& points, const std::vector<Face>& faces,
                 std::vector<Point3f>& area, std::vector<Point3f>& normals) {
    const size_t nv = points.size();
    normals.assign(nv, Point3f{0, 0, 0});
    for (size_t f = 0; f < faces.size(); ++f) {
        const Point3f n = area[f] = area_vector(points, faces[f]);
        for (uint32_t corner : {faces[f].a, faces[f].b, faces[f].c}) {
            normals[corner].x += n.x;
            normals[corner].y += n.y;
            normals[corner].z += n.z;
        }
    }
}

// A vertex whose every face lies within half the crease of the faces' sum has any two
// within the whole crease: its smooth sum is every corner's normal. The others are
// sharp and are looked at corner by corner.
// Found by slices of the faces side by side, on helper threads for a big mesh (they
// read the arrays and write only their own lists), each listing the sharp vertices it
// meets; the angle compared through squares, without roots (cos2: the square of the
// cosine of half the crease). The sharp vertices marked 1 in `count`, one a vertex of
// `nv`; false, with `count` left empty, when there is none.
bool mark_sharp_vertices(const std::vector<Face>& faces, const std::vector<Point3f>& area,
                         const std::vector<Point3f>& normals, size_t nv, double cos2,
                         std::vector<unsigned char>& count) {
    const size_t slices =
        faces.size() >= kThreadedNormalFaces
            ? std::min<size_t>(kNormalThreads, std::max(1u, std::thread::hardware_concurrency()))
            : 1;
    std::vector<std::vector<uint32_t>> found(slices);
    std::vector<char> ran_short(slices, 0);
    auto find_sharp = [&](size_t slice) {
        try {
            const size_t first = faces.size() * slice / slices;
            const size_t last = faces.size() * (slice + 1) / slices;
            for (size_t f = first; f < last; ++f) {
                const Point3f& n = area[f];
                const double nn = dot(n, n);
                if (nn == 0) continue;
                for (uint32_t v : {faces[f].a, faces[f].b, faces[f].c}) {
                    const Point3f& sum = normals[v];
                    const double d = dot(n, sum);
                    if (d < 0 || d * d < cos2 * nn * dot(sum, sum)) found[slice].push_back(v);
                }
            }
        } catch (const std::bad_alloc&) {
            ran_short[slice] = 1;
        }
    };
    {
        std::vector<std::thread> helpers;
        for (size_t slice = 1; slice < slices; ++slice) helpers.emplace_back(find_sharp, slice);
        find_sharp(0);
        for (std::thread& t : helpers) t.join();
    }
    if (std::find(ran_short.begin(), ran_short.end(), 1) != ran_short.end()) throw std::bad_alloc();
    bool any = false;
    for (const std::vector<uint32_t>& list : found) any |= !list.empty();
    if (!any) return false;
    count.assign(nv, 0);
    for (const std::vector<uint32_t>& list : found)
        for (uint32_t v : list) count[v] = 1;
    std::vector<std::vector<uint32_t>>().swap(found);
    return true;
}

// The corners of the vertices marked in `count`, gathered vertex by vertex into `sharp`;
// the marks are released once read.
void gather_sharp_corners(const std::vector<Face>& faces, std::vector<unsigned char>& count,
                          SharpCorners& sharp) {
    const size_t nv = count.size();
    std::vector<size_t> slot(nv, SIZE_MAX);
    for (size_t v = 0; v < nv; ++v)
        if (count[v]) {
            slot[v] = sharp.vertex_of.size();
            sharp.vertex_of.push_back(static_cast<uint32_t>(v));
        }
    if (sharp.vertex_of.empty()) return;
    sharp.first.assign(sharp.vertex_of.size() + 1, 0);
    const uint32_t* indices = reinterpret_cast<const uint32_t*>(faces.data());
    for (size_t c = 0; c < 3 * faces.size(); ++c)
        if (slot[indices[c]] != SIZE_MAX) ++sharp.first[slot[indices[c]] + 1];
    for (size_t i = 0; i < sharp.vertex_of.size(); ++i) sharp.first[i + 1] += sharp.first[i];
    sharp.corners.resize(sharp.first.back());
    std::vector<size_t> next(sharp.first.begin(), sharp.first.end() - 1);
    for (size_t c = 0; c < 3 * faces.size(); ++c)
        if (slot[indices[c]] != SIZE_MAX) sharp.corners[next[slot[indices[c]]]++] = c;
    std::vector<unsigned char>().swap(count);
    std::vector<size_t>().swap(slot);
    std::vector<size_t>().swap(next);
}

}  // namespace

void crease_normals(std::vector<Point3f>& points, std::vector<Color3ub>& colors,
                    std::vector<Face>& faces, double crease_degrees,
                    std::vector<Point3f>& normals) {
    if (!(crease_degrees < 180)) {
        face_normals(points, faces, normals);
        return;
    }
    const double radians = std::max(0.0, crease_degrees) * kPi / 180;
    std::vector<Point3f> area(faces.size());
    smooth_sums(points, faces, area, normals);
    const double cos_half = std::cos(radians / 2), cos2 = cos_half * cos_half;
    std::vector<unsigned char> count;
    if (!mark_sharp_vertices(faces, area, normals, points.size(), cos2, count)) return;
    // The sharp vertices' corners, gathered vertex by vertex.
    SharpCorners sharp;
    gather_sharp_corners(faces, count, sharp);
    if (sharp.vertex_of.empty()) return;

    // Each sharp vertex's corners grouped by their sums.
    const double cos_limit = std::cos(radians);
    uint32_t* writable = reinterpret_cast<uint32_t*>(faces.data());
    SplitScratch scratch;
    for (size_t i = 0; i < sharp.vertex_of.size(); ++i)
        split_vertex(sharp.vertex_of[i], &sharp.corners[sharp.first[i]],
                     sharp.first[i + 1] - sharp.first[i], area, cos_limit, points, colors,
                     writable, normals, scratch);
}
