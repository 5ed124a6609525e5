// mesh: read_mesh, the seam between the mesh files and the viewer: the formats' table,
// and what every format's mesh goes through once read, whichever reader read it.
//
// Order of the work (read_mesh, parse_mesh):
//   0. A binary PLY or STL file on disk is read a chunk at a time instead (read_in_chunks), when
//      one pass with its positions where the file has them reads it (not far, within
//      what floats hold); then on to step 3's polygons. Anything else, errors included,
//      goes the whole way below.
//   1. read_file_bytes reads the file whole, refusing early a stream whose first bytes
//      no format's sniff takes; the first format in kFormats whose sniff takes the whole
//      file reads it (none: the one the file's extension names, else the first, whose
//      error then says what the file lacks).
//   2. A pass (read_pass): the reader fills the arrays and the extras it holds, listing
//      its polygons as fans; the box of the positions is taken (from the reader's helper
//      thread when it started one).
//   3. The far offset: a mesh that may be far is read again relative to the offset its
//      float box suggests, and a third time when the box in double asks for another
//      (a file with coordinates past what a float holds is first read once more to see
//      its box in double; a mesh past 2^64 is stored scaled down as well).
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

#include <sched.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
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

// The bounding box of the vertices with three finite coordinates, in the file's units, in
// double; `infinite` when some stored coordinate is infinite, which a file's value past
// what a float holds also gives.
struct Bounds {
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    bool infinite = false;
    bool empty() const { return !(low[0] <= high[0]); }
};

// The box of `points` kept where `place` says, from `box` when the parse gathered it.
Bounds bounds_of(const std::vector<Point3f>& points, const Placement& place,
                 const BoxLanes* box = nullptr) {
    float low[3], high[3];
    BoxLanes lanes;
    if (!box) {
        lanes.add(points.data(), points.size());
        box = &lanes;
    }
    Bounds b;
    if (!box->finish(low, high)) {
        // Some vertex is not finite: only those with three finite coordinates count.
        for (int a = 0; a < 3; ++a) low[a] = HUGE_VALF, high[a] = -HUGE_VALF;
        for (const Point3f& p : points) {
            if ((p.x - p.x) + (p.y - p.y) + (p.z - p.z) != 0) {
                b.infinite |= std::isinf(p.x) || std::isinf(p.y) || std::isinf(p.z);
                continue;
            }
            low[0] = std::min(low[0], p.x), high[0] = std::max(high[0], p.x);
            low[1] = std::min(low[1], p.y), high[1] = std::max(high[1], p.y);
            low[2] = std::min(low[2], p.z), high[2] = std::max(high[2], p.z);
        }
    }
    if (!(low[0] <= high[0])) return b;
    for (int k = 0; k < 3; ++k) {
        b.low[k] = place.offset[k] + low[k] / place.scale;
        b.high[k] = place.offset[k] + high[k] / place.scale;
    }
    return b;
}

// The box a pass saw in double.
Bounds bounds_of(const FileBox& seen) {
    Bounds b;
    if (!(seen.low[0] <= seen.high[0])) return b;
    std::copy(seen.low, seen.low + 3, b.low);
    std::copy(seen.high, seen.high + 3, b.high);
    return b;
}

// Stored coordinates stay within this: the views fitted to a mesh then scale it by
// normal floats, which drivers do not flush to zero, and the float products of
// coordinates stay finite.
const double kMostStored = 0x1p60;

// Where the rule keeps a box's positions. The offset: the box's centre rounded, where its
// largest coordinate is more than kFarRatio times its longest side, a box of no size (a
// single point) counting as one of size 1, the sphere an orbit frames about it; (0, 0, 0)
// otherwise. The scale: the largest power of two no greater than 1 that brings every
// coordinate relative to the offset within kMostStored.
Placement placement_for(const Bounds& b) {
    double extent = 0, largest = 0;
    for (int k = 0; k < 3; ++k) {
        extent = std::max(extent, b.high[k] - b.low[k]);
        largest = std::max({largest, std::fabs(b.low[k]), std::fabs(b.high[k])});
    }
    const bool far = largest > kFarRatio * (extent > 0 ? extent : 1);
    Placement p;
    double reach = 0;
    for (int k = 0; k < 3; ++k) {
        // + 0.0: a centre rounded to -0 is the offset 0. Halved before the sum, which
        // would overflow for a box from -1e308 to 1e308.
        p.offset[k] = far ? std::round(b.low[k] / 2 + b.high[k] / 2) + 0.0 : 0;
        reach = std::max({reach, std::fabs(b.low[k] - p.offset[k]), std::fabs(b.high[k] - p.offset[k])});
    }
    int exponent;
    std::frexp(reach, &exponent);  // reach < 2^exponent
    if (reach > kMostStored) p.scale = std::ldexp(1.0, std::ilogb(kMostStored) - exponent);
    return p;
}

bool same_place(const Placement& a, const Placement& b) {
    return std::equal(a.offset, a.offset + 3, b.offset) && a.scale == b.scale;
}

// One pass of `format` over the bytes, the positions kept where `where` says: the
// arrays filled, `polygons` the polygons stored as fans, and `box` the box of the
// positions in the file's units, in double from the file's own numbers when the pass
// places them or `see` asks for it, else from the floats.
bool read_pass(const MeshFormat& format, const char* data, size_t size, const char* path,
               const Placement& where, bool see, MeshArrays& a, Bounds& box,
               std::vector<PolygonRun>& polygons) {
    a.clear();
    MeshRead mesh{a, nullptr, path, {}, {}};
    FileBox seen;
    Placement place = where;
    if (see || !same_place(place, Placement())) {
        std::copy(place.offset, place.offset + 3, a.extras.offset);
        a.extras.scale = place.scale;
        place.seen = &seen;
        mesh.place = &place;
    }
    // On an exception the box's helper, which reads the positions, is joined by mesh's
    // destructor before the caller frees them.
    const bool ok = format.read(data, size, mesh);
    const BoxLanes* lanes = mesh.box.wait();
    if (!ok) return false;
    polygons.swap(mesh.polygons);
    box = mesh.place ? bounds_of(seen) : bounds_of(a.points, place, lanes);
    return true;
}

// Whether a mesh whose box, read where its file stores it, is `plain` is to be read
// again, where `guess` then says: it may be far.
bool needs_placing(const Bounds& plain, Placement& guess) {
    const Placement none;
    guess = placement_for(plain);
    if (!same_place(guess, none)) return true;
    // A box of no size away from the origin may hide one of some size, which only
    // doubles show.
    bool flat = true;
    for (int k = 0; k < 3; ++k) flat &= plain.low[k] == plain.high[k];
    for (int k = 0; k < 3; ++k) guess.offset[k] = std::round(plain.low[k]) + 0.0;
    return flat && !same_place(guess, none);
}

// The mesh with its extras. Floats can hide a far mesh's extent, so one that may be far
// (its float box far by the rule, or of no size at all) is read again where its float
// box suggests, which gives the true box in double; then the rule's placement is taken
// from that box, reading a third time if it differs. A file with coordinates past what
// a float holds (infinite when read as floats) is read once more first, to see its box
// in double. `polygons` are the last pass's.
bool read_offset(const MeshFormat& format, const char* data, size_t size, const char* path,
                 MeshArrays& a, std::vector<PolygonRun>& polygons) {
    const Placement none;
    Bounds plain;
    if (!read_pass(format, data, size, path, none, false, a, plain, polygons)) return false;
    if (plain.infinite && !read_pass(format, data, size, path, none, true, a, plain, polygons))
        return false;
    if (plain.empty()) {
        a.error = "no vertex has finite coordinates, nothing can be drawn";
        return false;
    }
    Placement guess;
    if (!needs_placing(plain, guess)) return true;
    Bounds near;
    if (!read_pass(format, data, size, path, guess, false, a, near, polygons)) return false;
    const Placement place = placement_for(near);
    if (same_place(place, guess)) return true;
    return read_pass(format, data, size, path, place, false, a, near, polygons);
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

// A binary PLY file read a chunk at a time (read_ply_mesh_file), or else a binary STL
// file (read_stl_mesh_file), without a copy of the whole file in memory, when one pass
// without an offset reads it: true, the outcome in
// `status`. False (the arrays emptied) when it is to be read whole: a file of another
// kind, one with an error, which the whole read reports, one that memory cannot hold so,
// and a mesh to be placed (far, or past what floats hold), whose passes then all read
// the same bytes.
bool read_in_chunks(const char* path, MeshArrays& a, const SurfaceOptions& options,
                    MeshStatus& status) {
    std::vector<PolygonRun> polygons;
    try {
        MeshRead mesh{a, nullptr, path, {}, {}};
        ChunkedRead read = read_ply_mesh_file(path, mesh);
        const BoxLanes* lanes = mesh.box.wait();
        if (read == CHUNKED_NOT_TAKEN) {
            // A binary STL, which no sniff before STL's takes, read so too.
            a.clear();
            a.error.clear();
            mesh.polygons.clear();
            read = read_stl_mesh_file(path, mesh, kFormats[0].sniff);
            lanes = nullptr;
        }
        if (read == CHUNKED_CHANGED) {
            a.release();
            status = MESH_BAD;
            return true;
        }
        Placement guess;
        const Bounds plain = read == CHUNKED_OK ? bounds_of(a.points, Placement(), lanes) : Bounds();
        if (plain.empty() || plain.infinite || needs_placing(plain, guess)) {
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
    std::vector<size_t, FillLater<size_t>> corners;  // filled by the threads
};

// The fewest faces whose normals are made on helper threads, and the most threads: below,
// starting threads costs more than it saves.
const size_t kThreadedNormalFaces = 200000;
const unsigned kNormalThreads = 8;

// The faces are taken in blocks of this many, each knowing the lowest and the highest
// vertex its corners name: the sums of one range of the vertices need only the blocks
// that reach into it, few in a mesh whose faces come in the order of their vertices, as
// meshes written by tools do.
const size_t kBlockFaces = 1024;

// The threads the normals of a big mesh are made on: one a core this process may run on,
// at most kNormalThreads.
size_t normal_threads() {
    cpu_set_t cpus;
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    return std::min<size_t>(kNormalThreads, std::max(1, cores));
}

// Runs work(0) .. work(n - 1), all but the first on helper threads, which must touch no
// GL; one whose thread cannot start runs on this thread after the first.
template <class Work>
void side_by_side(size_t n, const Work& work) {
    std::vector<std::thread> helpers;
    std::vector<size_t> here;
    helpers.reserve(n);
    here.reserve(n);
    for (size_t i = 1; i < n; ++i) {
        try {
            helpers.emplace_back(work, i);
        } catch (const std::system_error&) {
            here.push_back(i);
        }
    }
    work(0);
    for (size_t i : here) work(i);
    for (std::thread& t : helpers) t.join();
}

// Part `i` of `n` of [0, size), as even as can be.
inline size_t part_start(size_t size, size_t i, size_t n) {
    return size * i / n;
}

// What group_corners reuses from one vertex to the next.
struct SplitScratch {
    std::vector<Point3f> area;
    std::vector<double> length;
};

// Marks a corner of a face of no area, which shows nothing and keeps its vertex.
const uint32_t kNoGroup = UINT32_MAX;

// The corners of one sharp vertex grouped by the sum of the faces within the crease of each
// one's own face: `sum[i]` corner i's sum, `group[i]` the first of its corners with the same
// sum, bit for bit (i itself for the first), kNoGroup for a face of no area. Returns the
// number of groups. The area vectors are made again from the positions.
size_t group_corners(const std::vector<Point3f>& points, const Face* faces, const size_t* corners,
                     size_t n, double cos_limit, Point3f* sum, uint32_t* group, SplitScratch& s) {
    s.area.resize(n);
    s.length.resize(n);
    for (size_t i = 0; i < n; ++i) {
        s.area[i] = area_vector(points, faces[corners[i] / 3]);
        s.length[i] = std::sqrt(dot(s.area[i], s.area[i]));
    }
    size_t groups = 0;
    for (size_t i = 0; i < n; ++i) {
        group[i] = kNoGroup;
        if (s.length[i] == 0) continue;
        const Point3f& ai = s.area[i];
        Point3f total{0, 0, 0};
        for (size_t j = 0; j < n; ++j) {
            const Point3f& aj = s.area[j];
            if (j != i && !(dot(ai, aj) >= cos_limit * s.length[i] * s.length[j])) continue;
            total.x += aj.x, total.y += aj.y, total.z += aj.z;
        }
        sum[i] = total;
        size_t k = 0;
        while (k < i && (group[k] == kNoGroup || std::memcmp(&sum[k], &total, sizeof total) != 0)) ++k;
        group[i] = static_cast<uint32_t>(k < i ? group[k] : i);
        groups += k == i;
    }
    return groups;
}

// Gives one sharp vertex's groups their vertices: the vertex itself to the first, copies
// numbered from `next` to the others (position, colour and the group's sum as normal),
// and renumbers each corner to its group's vertex. Where 32-bit indices run out, a group
// keeps the vertex, whose normal is then the last such group's sum. `vertex`: room for
// one index a corner.
void give_groups(uint32_t v, const size_t* corners, size_t n, const Point3f* sum,
                 const uint32_t* group, size_t next, Point3f* points, Color3ub* colors,
                 Point3f* normals, uint32_t* indices, uint32_t* vertex) {
    bool own_given = false;
    for (size_t i = 0; i < n; ++i) {
        if (group[i] == kNoGroup) continue;
        if (group[i] != i) {
            vertex[i] = vertex[group[i]];
        } else if (!own_given || next >= UINT32_MAX) {
            own_given = true;
            normals[v] = sum[i];
            vertex[i] = v;
        } else {
            vertex[i] = static_cast<uint32_t>(next);
            points[next] = points[v];
            colors[next] = colors[v];
            normals[next] = sum[i];
            ++next;
        }
        indices[corners[i]] = vertex[i];
    }
}

// What the passes of crease_normals share. The vertices' smooth sums of the faces' area
// vectors go into `normals`, and beside them each sum's length inverted, for a quick look
// at a face's angle to it in float. The area vectors are not kept: making one again costs
// less than a page fault of an array of them.
struct CreaseWork {
    const std::vector<Point3f>& points;
    const std::vector<Face>& faces;
    std::vector<Point3f>& normals;
    size_t threads = 1;
    size_t ranges = 1;  // the vertices' ranges the sums were made by, one a thread
    // Filled by the threads, each touching its own part's pages first.
    std::vector<uint32_t> low, high;                // one a block: its lowest and highest vertex
    std::vector<float, FillLater<float>> inverse_length;  // one a vertex: 1 / its sum's length
    std::vector<char> ran_short;      // one a thread: memory ran short on it

    CreaseWork(const std::vector<Point3f>& p, const std::vector<Face>& f, std::vector<Point3f>& n)
        : points(p), faces(f), normals(n) {}
    size_t blocks() const { return (faces.size() + kBlockFaces - 1) / kBlockFaces; }
    size_t block_end(size_t b) const { return std::min(faces.size(), (b + 1) * kBlockFaces); }
};

// The vertex bounds of blocks [first, last).
void block_bounds(CreaseWork& w, size_t first, size_t last) {
    for (size_t b = first; b < last; ++b) {
        uint32_t low = UINT32_MAX, high = 0;
        for (size_t f = b * kBlockFaces; f < w.block_end(b); ++f) {
            const Face& face = w.faces[f];
            low = std::min(low, std::min(face.a, std::min(face.b, face.c)));
            high = std::max(high, std::max(face.a, std::max(face.b, face.c)));
        }
        w.low[b] = low;
        w.high[b] = high;
    }
}

inline void add_to(Point3f& sum, const Point3f& n) {
    sum.x += n.x;
    sum.y += n.y;
    sum.z += n.z;
}

// The smooth sums of the vertices in [from, to): every face's area vector added at each of
// its corners there, in the faces' order, so that a sum is the same float, bit for bit,
// however the vertices are shared out.
void sum_range(CreaseWork& w, size_t from, size_t to) {
    Point3f* normals = w.normals.data();
    const size_t span = to - from;
    for (size_t b = 0; b < w.low.size(); ++b) {
        if (w.high[b] < from || w.low[b] >= to) continue;
        const size_t end = w.block_end(b);
        if (w.low[b] >= from && w.high[b] < to) {
            for (size_t f = b * kBlockFaces; f < end; ++f) {
                const Face& face = w.faces[f];
                const Point3f n = area_vector(w.points, face);
                add_to(normals[face.a], n);
                add_to(normals[face.b], n);
                add_to(normals[face.c], n);
            }
            continue;
        }
        for (size_t f = b * kBlockFaces; f < end; ++f) {
            const Face& face = w.faces[f];
            const bool in_a = face.a - from < span, in_b = face.b - from < span,
                       in_c = face.c - from < span;
            if (!(in_a || in_b || in_c)) continue;
            const Point3f n = area_vector(w.points, face);
            if (in_a) add_to(normals[face.a], n);
            if (in_b) add_to(normals[face.b], n);
            if (in_c) add_to(normals[face.c], n);
        }
    }
}

// The sums' lengths of vertices [from, to) inverted; NaN for a sum shorter than 1e-15 or
// longer than 1e15, whose products in float could leave float's range.
void inverse_lengths(CreaseWork& w, size_t from, size_t to) {
    const float nan = std::nanf("");
    for (size_t v = from; v < to; ++v) {
        const Point3f& s = w.normals[v];
        const float length2 = s.x * s.x + s.y * s.y + s.z * s.z;
        w.inverse_length[v] = length2 >= 1e-30f && length2 <= 1e30f ? 1 / std::sqrt(length2) : nan;
    }
}

// Whether the vertices can be shared out in `ranges` ranges, each thread summing its own:
// when the blocks reach into so many ranges that the threads would together look at more
// than half as many faces again as the mesh has, one thread sums them all.
bool ranges_pay(const CreaseWork& w, size_t ranges) {
    const size_t nv = w.points.size();
    size_t looked = 0;
    for (size_t b = 0; b < w.low.size(); ++b)
        for (size_t t = 0; t < ranges; ++t)
            looked += w.high[b] >= part_start(nv, t, ranges) && w.low[b] < part_start(nv, t + 1, ranges);
    return looked <= w.low.size() + w.low.size() / 2 + ranges;
}

// Every vertex's smooth sum of its faces' area vectors into `normals`, and the sums'
// inverse lengths, on `threads` threads.
void smooth_sums(CreaseWork& w) {
    const size_t nv = w.points.size(), nb = w.blocks();
    w.low.resize(nb);
    w.high.resize(nb);
    w.normals.assign(nv, Point3f{0, 0, 0});
    w.inverse_length.resize(nv);
    side_by_side(w.threads, [&](size_t t) {
        block_bounds(w, part_start(nb, t, w.threads), part_start(nb, t + 1, w.threads));
    });
    const size_t ranges = w.ranges = w.threads > 1 && ranges_pay(w, w.threads) ? w.threads : 1;
    side_by_side(ranges, [&](size_t t) {
        const size_t from = part_start(nv, t, ranges), to = part_start(nv, t + 1, ranges);
        sum_range(w, from, to);
        if (ranges > 1) inverse_lengths(w, from, to);
    });
    if (ranges == 1)
        side_by_side(w.threads, [&](size_t t) {
            inverse_lengths(w, part_start(nv, t, w.threads), part_start(nv, t + 1, w.threads));
        });
}

// The vertices of face `face`, of area vector `n`, farther than half the crease from it,
// into `found`, by the exact test: in double, through squares, without roots (cos2: the
// square of the cosine of half the crease). A face of no area is passed over.
void add_sharp_corners(const CreaseWork& w, const Face& face, const Point3f& n, double cos2,
                       std::vector<uint32_t>& found) {
    const double nn = dot(n, n);
    if (nn == 0) return;
    for (uint32_t v : {face.a, face.b, face.c}) {
        const Point3f& sum = w.normals[v];
        const double d = dot(n, sum);
        if (d < 0 || d * d < cos2 * nn * dot(sum, sum)) found.push_back(v);
    }
}

// The vertices of faces [first, last) farther than half the crease from one of their faces,
// into `found`, once for each such corner. A vertex whose every face lies within half the
// crease of its sum has any two within the whole crease: its smooth sum is every corner's
// normal. The angle is looked at first in float, as the cosine of the face's area vector
// and the sum over their lengths, with a margin far above float's error (`quick`: the
// cosine of half the crease and the margin); only a face with an angle near half the
// crease, or a vector of a length float could not take, is judged by the exact test.
void find_sharp(const CreaseWork& w, size_t first, size_t last, double cos2, float quick,
                std::vector<uint32_t>& found) {
    const Face* faces = w.faces.data();
    const Point3f* sums = w.normals.data();
    const float* inverse_length = w.inverse_length.data();
    for (size_t f = first; f < last; ++f) {
        const Face& face = faces[f];
        const Point3f n = area_vector(w.points, face);
        const float nn = n.x * n.x + n.y * n.y + n.z * n.z;
        if (nn >= 1e-30f && nn <= 1e30f) {
            const float k = 1 / std::sqrt(nn);
            auto near = [&](uint32_t v) {
                const Point3f& s = sums[v];
                return (n.x * s.x + n.y * s.y + n.z * s.z) * k * inverse_length[v] >= quick;
            };
            if (near(face.a) && near(face.b) && near(face.c)) continue;
        }
        add_sharp_corners(w, face, n, cos2, found);
    }
}

// The sharp vertices marked 1 in `count`, one a vertex; false, with `count` left empty,
// when there is none. Looked for by slices of the faces side by side, each listing the
// sharp vertices it meets (they read the arrays and write only their own lists).
bool mark_sharp_vertices(CreaseWork& w, double cos2, float quick,
                         std::vector<unsigned char>& count) {
    const size_t nf = w.faces.size();
    std::vector<std::vector<uint32_t>> found(w.threads);
    w.ran_short.assign(w.threads, 0);
    side_by_side(w.threads, [&](size_t t) {
        try {
            find_sharp(w, part_start(nf, t, w.threads), part_start(nf, t + 1, w.threads), cos2,
                       quick, found[t]);
        } catch (const std::bad_alloc&) {
            w.ran_short[t] = 1;
        }
    });
    if (std::find(w.ran_short.begin(), w.ran_short.end(), 1) != w.ran_short.end())
        throw std::bad_alloc();
    bool any = false;
    for (const std::vector<uint32_t>& list : found) any |= !list.empty();
    if (!any) return false;
    count.assign(w.points.size(), 0);
    for (const std::vector<uint32_t>& list : found)
        for (uint32_t v : list) count[v] = 1;
    return true;
}

// The corners of the vertices marked in `count`, gathered vertex by vertex into `sharp`,
// in the faces' order; the marks are released once read. Gathered by the ranges of the
// vertices the sums were made by, side by side, each looking only at the blocks that
// reach a sharp vertex of its own: first each sharp vertex's corners counted, then, once
// their places are known, written.
void gather_sharp_corners(const CreaseWork& w, std::vector<unsigned char>& count,
                          SharpCorners& sharp) {
    const size_t nv = count.size();
    const uint32_t kNotSharp = UINT32_MAX;
    std::vector<uint32_t> slot(nv, kNotSharp);  // each sharp vertex's place in vertex_of
    for (size_t v = 0; v < nv; ++v)
        if (count[v]) {
            slot[v] = static_cast<uint32_t>(sharp.vertex_of.size());
            sharp.vertex_of.push_back(static_cast<uint32_t>(v));
        }
    std::vector<unsigned char>().swap(count);
    const size_t ns = sharp.vertex_of.size();
    if (ns == 0) return;
    const uint32_t* indices = reinterpret_cast<const uint32_t*>(w.faces.data());
    const std::vector<uint32_t>& sharp_vertices = sharp.vertex_of;
    auto each_sharp_corner = [&](size_t t, auto&& take) {
        const size_t from = part_start(nv, t, w.ranges), to = part_start(nv, t + 1, w.ranges);
        for (size_t b = 0; b < w.low.size(); ++b) {
            const size_t low = std::max<size_t>(w.low[b], from), high = std::min<size_t>(w.high[b], to - 1);
            if (low > high) continue;
            auto at = std::lower_bound(sharp_vertices.begin(), sharp_vertices.end(), low);
            if (at == sharp_vertices.end() || *at > high) continue;
            for (size_t c = 3 * b * kBlockFaces; c < 3 * w.block_end(b); ++c)
                if (indices[c] - from < to - from && slot[indices[c]] != kNotSharp)
                    take(slot[indices[c]], c);
        }
    };
    sharp.first.assign(ns + 1, 0);
    side_by_side(w.ranges, [&](size_t t) {
        each_sharp_corner(t, [&](size_t i, size_t) { ++sharp.first[i + 1]; });
    });
    for (size_t i = 0; i < ns; ++i) sharp.first[i + 1] += sharp.first[i];
    sharp.corners.resize(sharp.first.back());
    std::vector<size_t> next(sharp.first.begin(), sharp.first.end() - 1);
    side_by_side(w.ranges, [&](size_t t) {
        each_sharp_corner(t, [&](size_t i, size_t c) { sharp.corners[next[i]++] = c; });
    });
}

// Each sharp vertex's corners grouped by their sums, and a vertex for each group: first,
// side by side, the groups of slices of the sharp vertices, then the copies' numbers, in
// the order of the sharp vertices and of their groups, and last, side by side again, the
// copies and the corners renumbered.
void split_sharp_vertices(CreaseWork& w, const SharpCorners& sharp, double cos_limit,
                          std::vector<Point3f>& points, std::vector<Color3ub>& colors,
                          std::vector<Face>& faces) {
    const size_t ns = sharp.vertex_of.size(), nv = points.size();
    std::vector<Point3f, FillLater<Point3f>> sum(sharp.corners.size());
    std::vector<uint32_t, FillLater<uint32_t>> group(sharp.corners.size());
    std::vector<size_t> next(ns + 1, 0);  // the first copy of each sharp vertex's
    w.ran_short.assign(w.threads, 0);
    auto slice = [&](size_t t, size_t& from, size_t& to) {
        from = part_start(ns, t, w.threads), to = part_start(ns, t + 1, w.threads);
    };
    side_by_side(w.threads, [&](size_t t) {
        try {
            SplitScratch scratch;
            size_t from, to;
            slice(t, from, to);
            for (size_t i = from; i < to; ++i) {
                const size_t at = sharp.first[i], n = sharp.first[i + 1] - at;
                const size_t groups = group_corners(points, faces.data(), &sharp.corners[at], n,
                                                    cos_limit, &sum[at], &group[at], scratch);
                next[i + 1] = groups > 1 ? groups - 1 : 0;
            }
        } catch (const std::bad_alloc&) {
            w.ran_short[t] = 1;
        }
    });
    if (std::find(w.ran_short.begin(), w.ran_short.end(), 1) != w.ran_short.end())
        throw std::bad_alloc();
    next[0] = nv;
    for (size_t i = 0; i < ns; ++i) next[i + 1] += next[i];
    const size_t made = std::min<size_t>(next[ns], std::max<size_t>(nv, UINT32_MAX));
    points.resize(made);
    colors.resize(made);
    w.normals.resize(made);
    uint32_t* indices = reinterpret_cast<uint32_t*>(faces.data());
    side_by_side(w.threads, [&](size_t t) {
        try {
            std::vector<uint32_t> vertex;
            size_t from, to;
            slice(t, from, to);
            for (size_t i = from; i < to; ++i) {
                const size_t at = sharp.first[i], n = sharp.first[i + 1] - at;
                vertex.resize(n);
                give_groups(sharp.vertex_of[i], &sharp.corners[at], n, &sum[at], &group[at],
                            next[i], points.data(), colors.data(), w.normals.data(), indices,
                            vertex.data());
            }
        } catch (const std::bad_alloc&) {
            w.ran_short[t] = 1;
        }
    });
    if (std::find(w.ran_short.begin(), w.ran_short.end(), 1) != w.ran_short.end())
        throw std::bad_alloc();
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
    CreaseWork w(points, faces, normals);
    if (faces.size() >= kThreadedNormalFaces) w.threads = normal_threads();
    smooth_sums(w);
    // The quick look's margin, 1e-5, is some ten times float's error in that cosine (below
    // 1e-6 for lengths from 1e-15 to 1e15): an angle it passes, the exact test passes too.
    const double cos_half = std::cos(radians / 2), cos2 = cos_half * cos_half;
    const float quick = static_cast<float>(cos_half + 1e-5);
    std::vector<unsigned char> count;
    const bool any = mark_sharp_vertices(w, cos2, quick, count);
    decltype(w.inverse_length)().swap(w.inverse_length);
    if (!any) return;
    // The sharp vertices' corners, gathered vertex by vertex.
    SharpCorners sharp;
    gather_sharp_corners(w, count, sharp);
    if (sharp.vertex_of.empty()) return;

    split_sharp_vertices(w, sharp, std::cos(radians), points, colors, faces);
}
