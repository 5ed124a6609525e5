// mesh_reader: the readers' side of read_mesh. A format's reader fills one MeshRead from
// a file's bytes: the arrays, what the format holds of the extras, and the polygons it
// stored as fans; read_mesh (mesh.cpp) does the rest, the same for every format. Needs
// only the C++ standard library.
#ifndef VANTOR_MESH_READER_H
#define VANTOR_MESH_READER_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "mesh.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The colour of a vertex or face that the file gives none: light grey, in every format.
const Color3ub kNoColor = {200, 200, 200};

// A polygon of more than three corners, stored as a fan of n - 2 triangles from
// faces[first]: read_mesh splits it afresh if it is not convex.
struct PolygonRun {
    size_t first, n;
};

// The box of a file's vertices with three finite coordinates, in double, as a reader
// gives them: each vertex's three coordinates in any order, one after the other.
struct FileBox {
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    double vertex[3] = {0, 0, 0};  // the coordinates of the vertex being given
    int given = 0;                 // how many of them
    void add(double d, int axis) {
        vertex[axis] = d;
        if (++given < 3) return;
        given = 0;
        if (!std::isfinite(vertex[0]) || !std::isfinite(vertex[1]) || !std::isfinite(vertex[2]))
            return;
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], vertex[k]);
            high[k] = std::max(high[k], vertex[k]);
        }
    }
};

// Where a pass of a reader keeps the positions: each stored coordinate is the file's less
// `offset`, times `scale` (a power of two, 1 but for huge meshes), in double, then made
// float. When `seen` is given, it gets every coordinate as the file gives it: the box in
// double that floats cannot give of a far point, or of coordinates past 3.4e38.
struct Placement {
    double offset[3] = {0, 0, 0};
    double scale = 1;
    FileBox* seen = nullptr;
    float place(double d, int axis) const {
        if (seen) seen->add(d, axis);
        return static_cast<float>((d - offset[axis]) * scale);
    }
};

// The box of positions in float, gathered a run of points at a time: twelve lanes, four
// points' worth, each keeping one axis, so that the loop is vectorised and no
// comparison waits for the one before. x - x is 0 for a finite x and not a number
// otherwise, and a comparison with not a number is false, so a lane keeps what it holds.
struct BoxLanes {
    static const size_t kLanes = 12;
    float low[kLanes], high[kLanes], not_finite[kLanes];
    size_t floats = 0;  // floats added so far, for the axis of the next one
    BoxLanes() {
        for (size_t j = 0; j < kLanes; ++j)
            low[j] = HUGE_VALF, high[j] = -HUGE_VALF, not_finite[j] = 0;
    }
    void add(const Point3f* points, size_t count) {
        // The lanes in locals, which the positions cannot alias, so that they stay in
        // registers.
        float l[kLanes], h[kLanes], nf[kLanes];
        std::copy(low, low + kLanes, l);
        std::copy(high, high + kLanes, h);
        std::copy(not_finite, not_finite + kLanes, nf);
        auto take = [&](float v, size_t j) {
            nf[j] += v - v;
            l[j] = v < l[j] ? v : l[j];
            h[j] = v > h[j] ? v : h[j];
        };
        if (count == 0) return;
        const float* f = &points->x;
        const size_t n = 3 * count;
        size_t i = 0;
        // Whole runs of twelve, from lane 0, once the lanes are back in step.
        for (; i < n && (floats + i) % kLanes != 0; ++i) take(f[i], (floats + i) % kLanes);
#if defined(__SSE2__)
        // Three registers of four lanes: minps and maxps keep the lane where the value is
        // not a number, as the comparisons above do.
        __m128 lo[3], hi[3], bad[3];
        for (int r = 0; r < 3; ++r) {
            lo[r] = _mm_loadu_ps(l + 4 * r);
            hi[r] = _mm_loadu_ps(h + 4 * r);
            bad[r] = _mm_loadu_ps(nf + 4 * r);
        }
        for (; i + kLanes <= n; i += kLanes)
            for (int r = 0; r < 3; ++r) {
                const __m128 v = _mm_loadu_ps(f + i + 4 * r);
                bad[r] = _mm_add_ps(bad[r], _mm_sub_ps(v, v));
                lo[r] = _mm_min_ps(v, lo[r]);
                hi[r] = _mm_max_ps(v, hi[r]);
            }
        for (int r = 0; r < 3; ++r) {
            _mm_storeu_ps(l + 4 * r, lo[r]);
            _mm_storeu_ps(h + 4 * r, hi[r]);
            _mm_storeu_ps(nf + 4 * r, bad[r]);
        }
#else
        for (; i + kLanes <= n; i += kLanes)
            for (size_t j = 0; j < kLanes; ++j) take(f[i + j], j);
#endif
        for (; i < n; ++i) take(f[i], (floats + i) % kLanes);
        floats += n;
        std::copy(l, l + kLanes, low);
        std::copy(h, h + kLanes, high);
        std::copy(nf, nf + kLanes, not_finite);
    }
    // The box, per axis; false when some coordinate is not finite (the box then holds
    // the finite ones' extremes).
    bool finish(float box_low[3], float box_high[3]) const {
        float sum = 0;
        for (int a = 0; a < 3; ++a) box_low[a] = HUGE_VALF, box_high[a] = -HUGE_VALF;
        for (size_t j = 0; j < kLanes; ++j) {
            sum += not_finite[j];
            box_low[j % 3] = std::min(box_low[j % 3], low[j]);
            box_high[j % 3] = std::max(box_high[j % 3], high[j]);
        }
        return sum == 0;
    }
};

// A BoxLanes gathered by a helper thread from positions that are complete, while the
// parse reads on (the faces, mostly, which take longer): the box then costs the load
// nothing. The thread only reads the positions, which nothing changes meanwhile.
class BoxInBackground {
   public:
    // Starts on `points`, unless they are too few to be worth a thread (wait then
    // returns null, and the caller gathers them itself).
    void start(const std::vector<Point3f>& points) {
        const size_t kWorthAThread = 1 << 16;  // points that take longer than starting one
        if (points.size() < kWorthAThread) return;
        points_ = &points;
        try {
            helper_ = std::thread([this] { lanes_.add(points_->data(), points_->size()); });
        } catch (const std::exception&) {
            lanes_.add(points_->data(), points_->size());  // no thread: here, now
        }
    }
    // The lanes once gathered, or null when start was not called.
    const BoxLanes* wait() {
        if (helper_.joinable()) helper_.join();
        return points_ ? &lanes_ : nullptr;
    }
    ~BoxInBackground() { wait(); }

   private:
    const std::vector<Point3f>* points_ = nullptr;
    BoxLanes lanes_;
    std::thread helper_;
};

// The arrays and extras a read of a mesh fills, and the error text it leaves.
struct MeshArrays {
    std::vector<Point3f>& points;
    std::vector<Color3ub>& colors;
    std::vector<Face>& faces;
    MeshExtras& extras;
    std::string& error;

    void clear() {
        points.clear();
        colors.clear();
        faces.clear();
        extras = MeshExtras();
    }
    // Empty, their memory given back.
    void release() {
        std::vector<Point3f>().swap(points);
        std::vector<Color3ub>().swap(colors);
        std::vector<Face>().swap(faces);
        extras = MeshExtras();
    }
};

// One reading of a mesh by a format's reader, for read_mesh. The reader fills the
// arrays from their start (read_mesh has emptied them), and of the extras vertex_colors,
// normals, face_colors and edges, as far as the format holds them; it returns false with
// `error` set when it refuses the bytes, and may throw std::bad_alloc.
struct MeshRead : MeshArrays {
    // Where the positions are kept, applied to each in double before it is made float;
    // null for none (each made float as the file gives it).
    const Placement* place = nullptr;
    // The file's path, for what a format finds beside it (OBJ's material files); null
    // for bytes that come from no file.
    const char* path = nullptr;
    // Every polygon of more than three corners, as the fan of triangles the reader
    // stored it as: read_mesh splits again those that are not convex.
    std::vector<PolygonRun> polygons;
    // The box of the positions, for the offset rule: a reader may start it once the
    // positions are complete (a helper thread gathers it while the rest is read);
    // otherwise read_mesh gathers it itself.
    BoxInBackground box;
};

// What a reader of a file on disk a chunk at a time made of it: CHUNKED_OK when it read it,
// CHUNKED_CHANGED (the reason in the error) when the file changed size meanwhile, and
// CHUNKED_NOT_TAKEN, the arrays then holding anything, for a file to be read whole.
enum ChunkedRead { CHUNKED_OK, CHUNKED_CHANGED, CHUNKED_NOT_TAKEN };

// A format read_mesh knows: its name, whether bytes could be (the start of) such a file,
// and its reader. read_mesh asks `sniff` of a stream's first bytes, to refuse early what
// no reader takes, and of the whole file, to choose the reader.
struct MeshFormat {
    const char* name;
    const char* extension;  // the usual one, ".ply": the choice when no sniff takes a file
    bool (*sniff)(const char* data, size_t size);
    bool (*read)(const char* data, size_t size, MeshRead& mesh);
};

#endif
