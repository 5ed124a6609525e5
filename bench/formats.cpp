// The OBJ and STL loads of the benchmark: files written from the torus's PLY, read
// back to its triangles, then timed for vantor's readers, tinyobjloader and assimp,
// each load in a fresh forked child, in a shuffled order each round.

#include "formats.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "load.h"
#include "mesh.h"
#include "ply.h"

#ifdef VANTOR_BENCH_TINYOBJLOADER
#include <tiny_obj_loader.h>
#endif
#ifdef VANTOR_BENCH_ASSIMP
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/Importer.hpp>
#endif

namespace {

// Goals: OBJ against tinyobjloader; OBJ per byte against vantor's ASCII PLY; binary
// STL per byte against vantor's binary PLY.
const double kObjOverTinyGoal = 5, kObjPerByteGoal = 1.5, kStlPerByteGoal = 1.5;

// The files, in the table's order.
enum FormatFile { PLY_ASCII_FILE, PLY_BINARY_FILE, OBJ_FILE, OBJ_VN_FILE, STL_BINARY_FILE, STL_ASCII_FILE };
// Sizes the paths array and the first dimension of the result tables, so it must equal the number
// of FormatFile enumerators.
const int kFormatFiles = 6;
// Indexed by FormatFile, so the labels must stay in the enum's order.
const char* const kFileLabels[] = {"PLY ASCII (classic)", "PLY binary (classic)", "OBJ",
                                   "OBJ with vn", "STL binary", "STL ASCII"};

// The readers that time them.
enum Loader { VANTOR_LOAD, TINYOBJ_LOAD, ASSIMP_LOAD, ASSIMP_JOINED_LOAD };
// The second dimension of the result tables. Every loader has its column even in a build that
// leaves its library out, and that column then stays 0.
const int kLoaders = 4;
const char* const kLoaderLabels[] = {"vantor", "tinyobjloader", "assimp", "assimp, joined"};

// What a child sends back.
struct Report {
    // Zero by default, so an untouched Report means a failed load. The struct crosses the pipe as
    // raw bytes, so its fields must stay plain values: a string or vector would carry pointers
    // into the child's memory.
    int ok = 0;
    double seconds = 0;
    // Taken from ru_maxrss, which Linux gives in kilobytes; the table divides by 1024 for MiB.
    long peak_kb = 0;
    size_t vertices = 0, triangles = 0;
};

// The file read as the viewer reads it (read_mesh): the mesh and its extras.
bool vantor_read(FormatFile f, const std::string& path, Report& r) {
    std::string error;
    (void)f;
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    MeshExtras extras;
    // The vectors are freed on return, before measure reads the clock again, so the time covers
    // releasing the mesh as well as reading it. The same holds for the locals of peer_read.
    const bool ok = read_mesh(path.c_str(), points, colors, faces, extras, error) == MESH_OK;
    r.vertices = points.size();
    r.triangles = faces.size();
    return ok;
}

// Fills the counts through whichever peer libraries were built in. A loader without its library
// falls through to the final false, which measure passes on as a failed load.
bool peer_read(Loader loader, const std::string& path, Report& r) {
#ifdef VANTOR_BENCH_TINYOBJLOADER
    if (loader == TINYOBJ_LOAD) {
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warn, err;
        // The last argument asks for triangulation, so each entry of num_face_vertices counted
        // below is one triangle. The nullptr gives no separate directory for material files.
        if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), nullptr, true))
            return false;
        // The positions are a flat array of x, y, z: 300 floats are 100 vertices.
        r.vertices = attrib.vertices.size() / 3;
        for (const tinyobj::shape_t& s : shapes) r.triangles += s.mesh.num_face_vertices.size();
        return true;
    }
#endif
#ifdef VANTOR_BENCH_ASSIMP
    if (loader == ASSIMP_LOAD || loader == ASSIMP_JOINED_LOAD) {
        Assimp::Importer importer;
        // With flags of 0 assimp does no post-processing. The joined variant also merges identical
        // vertices, work that vantor's STL read does too. The importer owns the scene, so the
        // counts are taken while it is alive.
        const aiScene* scene =
            importer.ReadFile(path, loader == ASSIMP_JOINED_LOAD ? unsigned(aiProcess_JoinIdenticalVertices) : 0u);
        if (!scene) return false;
        for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
            r.vertices += scene->mMeshes[i]->mNumVertices;
            r.triangles += scene->mMeshes[i]->mNumFaces;
        }
        return true;
    }
#endif
    (void)loader;
    (void)path;
    (void)r;
    return false;
}

// One load in a fresh child.
Report measure(FormatFile f, Loader loader, const std::string& path) {
    // Stays in its failed state and is what every error path returns.
    Report report;
    int fds[2];
    if (pipe(fds) != 0) return report;
    // The child gets a copy of stdout's buffer, so pending text is written out before the fork; a
    // flush in the child would otherwise print it a second time.
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return report;
    if (pid == 0) {
        close(fds[0]);
        Report r;
        const double t0 = now_s();
        r.ok = loader == VANTOR_LOAD ? vantor_read(f, path, r) : peer_read(loader, path, r);
        r.seconds = now_s() - t0;
        // The peak is a high-water mark for the whole life of the process, so loads sharing one
        // process would hide each other's memory use.
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        r.peak_kb = u.ru_maxrss;
        // _exit leaves without running the parent's exit handlers or flushing its copied stdio
        // buffers. Status 0 says that the whole report was written, not that the load succeeded;
        // that is in r.ok.
        _exit(write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    // The parent must drop its own write end before reading. If the child dies without writing,
    // read then sees end of file and returns 0; with this end still open it would wait forever.
    close(fds[1]);
    Report got;
    const bool whole = read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got);
    close(fds[0]);
    int status = 0;
    // Reaps the child, so that no zombies pile up over the rounds and its exit status can be
    // checked.
    waitpid(pid, &status, 0);
    return whole && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? got : report;
}

// ----- Writing the files -------------------------------------------------------

bool write_obj(const std::string& path, const std::vector<Point3f>& points,
               const std::vector<Face>& faces, const std::vector<Point3f>* normals) {
    // OBJ indices start at 1, so the face 0 1 2 becomes "f 1 2 3", or "f 1//1 2//2 3//3" with
    // normals, the empty middle slot being the texture coordinate. The vertex's index serves for
    // its normal too, so normals must hold one entry per point, in the same order.
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    fprintf(f, "# the benchmark's torus\n");
    // same_triangles later compares positions bit by bit, so a coordinate that six decimals cannot
    // carry back to the same float shows up as a different triangle.
    for (const Point3f& p : points) fprintf(f, "v %.6f %.6f %.6f\n", p.x, p.y, p.z);
    if (normals)
        for (const Point3f& n : *normals) fprintf(f, "vn %.6f %.6f %.6f\n", n.x, n.y, n.z);
    for (const Face& t : faces) {
        if (normals)
            fprintf(f, "f %u//%u %u//%u %u//%u\n", t.a + 1, t.a + 1, t.b + 1, t.b + 1, t.c + 1, t.c + 1);
        else
            fprintf(f, "f %u %u %u\n", t.a + 1, t.b + 1, t.c + 1);
    }
    // fclose writes out what is still buffered, so its result counts as part of the writing.
    return fclose(f) == 0;
}

// The cross product of the edges from a to b and from a to c, scaled to length 1. For a = (0,0,0),
// b = (2,0,0), c = (0,3,0) it is (0,0,6), then (0,0,1): the normal points to the side from which
// the corners run counterclockwise.
Point3f unit_normal(const Point3f& a, const Point3f& b, const Point3f& c) {
    const float u[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    Point3f n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // A triangle without area has length 0 and keeps its zero normal, rather than being divided
    // into NaNs.
    if (length > 0) n = Point3f{n.x / length, n.y / length, n.z / length};
    return n;
}

// The binary form takes 80 + 4 + 50 bytes per triangle, so two triangles make 184 bytes. Values go
// out in the host's byte order, which fits STL's little-endian layout only on a little-endian
// machine.
bool write_stl(const std::string& path, const std::vector<Point3f>& points,
               const std::vector<Face>& faces, bool binary) {
    FILE* f = fopen(path.c_str(), binary ? "wb" : "w");
    if (!f) return false;
    if (binary) {
        // The rest of the 80 bytes is zero-filled. The text must not begin with "solid", the word
        // that opens an ASCII STL.
        char header[80] = "binary STL of the benchmark's torus";
        const uint32_t n = static_cast<uint32_t>(faces.size());
        fwrite(header, 1, sizeof header, f);
        fwrite(&n, 4, 1, f);
    } else {
        fprintf(f, "solid torus\n");
    }
    for (const Face& t : faces) {
        // STL has no shared vertices, so each triangle carries copies of its three corners. Side
        // by side in an array, they go out in one fwrite of 36 bytes.
        const Point3f c[3] = {points[t.a], points[t.b], points[t.c]};
        const Point3f n = unit_normal(c[0], c[1], c[2]);
        if (binary) {
            const uint16_t attribute = 0;
            // Needs Point3f to be exactly three packed floats. The 12 + 36 + 2 bytes are written
            // piece by piece because a struct holding them would be padded beyond 50.
            fwrite(&n, 12, 1, f);
            fwrite(c, 12, 3, f);
            fwrite(&attribute, 2, 1, f);
            continue;
        }
        fprintf(f, "  facet normal %e %e %e\n    outer loop\n", n.x, n.y, n.z);
        for (const Point3f& p : c) fprintf(f, "      vertex %.6f %.6f %.6f\n", p.x, p.y, p.z);
        fprintf(f, "    endloop\n  endfacet\n");
    }
    if (!binary) fprintf(f, "endsolid torus\n");
    return fclose(f) == 0;
}

// Whether the file reads, through vantor's reader, to the PLY's triangles: the same
// positions at every corner (an STL's vertices are merged in another order).
bool same_triangles(FormatFile f, const std::string& path, const std::vector<Point3f>& points,
                    const std::vector<Face>& faces) {
    // Triangles must come back in the same order with the same first corner, but their indices may
    // differ: the PLY's face 7 8 9 may return as 0 1 2 if the positions match.
    std::vector<Point3f> read_points;
    std::vector<Color3ub> read_colors;
    std::vector<Face> read_faces;
    MeshExtras extras;
    std::string error;
    if (read_mesh(path.c_str(), read_points, read_colors, read_faces, extras, error) != MESH_OK) {
        printf("  %s: %s\n", kFileLabels[f], error.c_str());
        return false;
    }
    struct {
        const std::vector<Point3f>& points;
        const std::vector<Face>& faces;
    } m{read_points, read_faces};
    // Fewer vertices are accepted, since merging can join points that coincide; more would mean
    // that shared corners were left apart. Equal face counts also keep m.faces[i] in range in the
    // loop below.
    if (m.faces.size() != faces.size() || m.points.size() > points.size()) {
        printf("  %s: %zu vertices and %zu triangles, the PLY %zu and %zu\n", kFileLabels[f],
               m.points.size(), m.faces.size(), points.size(), faces.size());
        return false;
    }
    // Compares bits, not values, so 0.0 and -0.0 count as different.
    auto same = [](const Point3f& a, const Point3f& b) { return !memcmp(&a, &b, sizeof a); };
    for (size_t i = 0; i < faces.size(); ++i) {
        const Face &a = faces[i], &b = m.faces[i];
        if (!same(points[a.a], m.points[b.a]) || !same(points[a.b], m.points[b.b]) ||
            !same(points[a.c], m.points[b.c]))
            return false;
    }
    return true;
}

double file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
}

}  // namespace

// Returns false if the PLY cannot be read, the files cannot be written or their triangles differ.
// A missed goal or a failed timing is only printed and leaves the result alone.
bool run_format_loads(const std::string& ascii_ply, const std::string& binary_ply,
                      const std::string& dir, int runs) {
    printf("\nOBJ and STL: the torus written as OBJ (%%.6f, with and without vn) and as binary and\n"
           "ASCII STL, each read back to the PLY's triangles, then loaded in fresh children:\n");
    std::vector<Point3f> points, normals;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    std::string error;
    // This mesh is the source of all four written files and the reference for checking them.
    if (read_ply(ascii_ply.c_str(), points, colors, faces, error) != PLY_OK) {
        printf("  cannot read %s: %s\n", ascii_ply.c_str(), error.c_str());
        return false;
    }
    face_normals(points, faces, normals);
    for (Point3f& n : normals) {
        const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        if (length > 0) n = Point3f{n.x / length, n.y / length, n.z / length};
    }
    // In FormatFile's order, since the enum indexes it. The first two are the caller's own files,
    // which are only read.
    std::string paths[kFormatFiles] = {ascii_ply,          binary_ply,          dir + "/torus.obj",
                                       dir + "/torus-vn.obj", dir + "/torus.stl", dir + "/torus-ascii.stl"};
    if (!write_obj(paths[OBJ_FILE], points, faces, nullptr) ||
        !write_obj(paths[OBJ_VN_FILE], points, faces, &normals) ||
        !write_stl(paths[STL_BINARY_FILE], points, faces, true) ||
        !write_stl(paths[STL_ASCII_FILE], points, faces, false)) {
        printf("  cannot write the files in %s\n", dir.c_str());
        return false;
    }
    // A mismatch does not stop the run: the timings still follow, and the result is false at the
    // end.
    bool same = true;
    for (FormatFile f : {OBJ_FILE, OBJ_VN_FILE, STL_BINARY_FILE, STL_ASCII_FILE}) {
        const bool ok = same_triangles(f, paths[f], points, faces);
        printf("  %-12s %.1f MB: %s\n", kFileLabels[f], file_size(paths[f]) / kMB,
               ok ? "the same triangles as the PLY" : "DIFFERENT TRIANGLES");
        same = same && ok;
    }

    // Which loader times which file.
    std::vector<std::pair<FormatFile, Loader>> loads;
    for (int f = 0; f < kFormatFiles; ++f) loads.push_back({FormatFile(f), VANTOR_LOAD});
#ifdef VANTOR_BENCH_TINYOBJLOADER
    loads.push_back({OBJ_FILE, TINYOBJ_LOAD});
    loads.push_back({OBJ_VN_FILE, TINYOBJ_LOAD});
#endif
#ifdef VANTOR_BENCH_ASSIMP
    for (FormatFile f : {OBJ_FILE, OBJ_VN_FILE, STL_BINARY_FILE, STL_ASCII_FILE})
        loads.push_back({f, ASSIMP_LOAD});
    loads.push_back({STL_BINARY_FILE, ASSIMP_JOINED_LOAD});
#endif
    // times and last run parallel to loads. Only the indices in order are shuffled, so the table
    // keeps its row order.
    std::vector<std::vector<double>> times(loads.size());
    std::vector<Report> last(loads.size());
    // A fixed seed, so repeated runs with the same loads and standard library go through the same
    // orders.
    std::mt19937 shuffle(12345);
    std::vector<size_t> order(loads.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (int run = 0; run < runs; ++run) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (size_t i : order) {
            const Report r = measure(loads[i].first, loads[i].second, paths[loads[i].first]);
            // Failed loads add no time, so the statistics cover the successes alone. The memory
            // and counts shown come from the latest successful round, not from the median one.
            if (r.ok) times[i].push_back(r.seconds), last[i] = r;
        }
    }

    printf("\n| file | reader | time, median (min..max) | per byte | peak memory | vertices / triangles |\n"
           "|---|---|---|---|---|---|\n");
    // A 0 marks a pair that was never timed, which the goals test before dividing.
    double median[kFormatFiles][kLoaders] = {}, fastest[kFormatFiles][kLoaders] = {};
    for (size_t i = 0; i < loads.size(); ++i) {
        const auto [f, loader] = loads[i];
        if (times[i].empty()) {
            printf("| %s | %s | failed | | | |\n", kFileLabels[f], kLoaderLabels[loader]);
            continue;
        }
        const Stats s = stats_of(times[i]);
        median[f][loader] = s.median;
        fastest[f][loader] = s.min;
        // Seconds become nanoseconds per byte: a median of 0.05 s on 10,000,000 bytes gives 5 ns.
        printf("| %s, %.1f MB | %s | %.1f ms (%.1f..%.1f) | %.2f ns | %.1f MiB | %zu / %zu |\n",
               kFileLabels[f], file_size(paths[f]) / kMB, kLoaderLabels[loader], 1e3 * s.median,
               1e3 * s.min, 1e3 * s.max, 1e9 * s.median / file_size(paths[f]),
               last[i].peak_kb / 1024.0, last[i].vertices, last[i].triangles);
    }

    // Per byte, of the medians and of the fastest loads (which a busy machine moves less).
    auto per_byte = [&](FormatFile f) { return median[f][VANTOR_LOAD] / file_size(paths[f]); };
    auto fastest_per_byte = [&](FormatFile f) { return fastest[f][VANTOR_LOAD] / file_size(paths[f]); };
    printf("\nGoals (medians; the fastest loads' ratio in brackets):\n");
    for (FormatFile f : {OBJ_FILE, OBJ_VN_FILE}) {
        if (median[f][TINYOBJ_LOAD] > 0 && median[f][VANTOR_LOAD] > 0) {
            // Above 1 means vantor is faster: 0.5 s against 0.08 s is 6.25 x, which meets a goal
            // of 5.
            const double x = median[f][TINYOBJ_LOAD] / median[f][VANTOR_LOAD];
            printf("  %s: %.1f x faster than tinyobjloader [%.1f x] (goal %.0f x): %s\n",
                   kFileLabels[f], x, fastest[f][TINYOBJ_LOAD] / fastest[f][VANTOR_LOAD],
                   kObjOverTinyGoal, verdict(x >= kObjOverTinyGoal));
        } else {
            printf("  %s: tinyobjloader not timed (not found by the build)\n", kFileLabels[f]);
        }
        // Dividing by size first makes files of different lengths comparable. Here lower is
        // better: 4 ns against 3.2 ns per byte is 1.25 x, within a goal of 1.5.
        const double r = per_byte(f) / per_byte(PLY_ASCII_FILE);
        printf("  %s: %.2f x vantor's ASCII PLY time per byte [%.2f x] (goal at most %.1f x): %s\n",
               kFileLabels[f], r, fastest_per_byte(f) / fastest_per_byte(PLY_ASCII_FILE),
               kObjPerByteGoal, verdict(r <= kObjPerByteGoal));
    }
    const double stl = per_byte(STL_BINARY_FILE) / per_byte(PLY_BINARY_FILE);
    printf("  STL binary: %.2f x vantor's binary PLY time per byte, vertices merged [%.2f x] (goal "
           "at most %.1f x): %s\n",
           stl, fastest_per_byte(STL_BINARY_FILE) / fastest_per_byte(PLY_BINARY_FILE),
           kStlPerByteGoal, verdict(stl <= kStlPerByteGoal));
    // Removes just the four files written here; the caller's two PLYs stay.
    for (FormatFile f : {OBJ_FILE, OBJ_VN_FILE, STL_BINARY_FILE, STL_ASCII_FILE}) unlink(paths[f].c_str());
    if (!same) printf("\n!!!!! the OBJ or STL files read to OTHER TRIANGLES than the PLY !!!!!\n");
    return same;
}
