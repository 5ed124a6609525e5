// The normals benchmark: crease_normals against face_normals on one mesh, each computation
// on fresh copies into fresh memory, the kinds taken in turn so that none always runs
// first, in wall and CPU time.

#include "normals.h"

#include <malloc.h>
#include <time.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "load.h"
#include "mesh.h"

namespace {

// Indexed by NormalsKind, so the order must follow the enum. The same words are parsed from the
// command line, printed, and passed to the runs under cachegrind.
const char* const kKindNames[] = {"none", "area", "crease", "smooth"};

// CPU seconds of the whole process, summed over its threads, so with several threads busy it can
// exceed the wall time.
double cpu_s() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Copying a Mesh duplicates all three arrays, which gives each computation input that no earlier
// one has changed.
struct Mesh {
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
};

// Prints the reader's message to stderr on failure, so callers just return false. The extras are
// dropped, as no computation here takes them.
bool read(const std::string& path, Mesh& m) {
    MeshExtras extras;
    std::string error;
    if (read_mesh(path.c_str(), m.points, m.colors, m.faces, extras, error) != MESH_OK) {
        fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

// One computation on the copy `m` into `normals`.
void compute(NormalsKind kind, Mesh& m, std::vector<Point3f>& normals) {
    // NORMALS_NONE matches none of these tests and leaves `normals` empty, which makes it the
    // baseline.
    if (kind == NORMALS_AREA) face_normals(m.points, m.faces, normals);
    if (kind == NORMALS_CREASE) crease_normals(m.points, m.colors, m.faces, kCreaseDegrees, normals);
    if (kind == NORMALS_SMOOTH) crease_normals(m.points, m.colors, m.faces, 180, normals);
}

// Every allocation of a megabyte or more mapped afresh and given back when freed, whatever
// ran before: so each computation pays the page faults of the arrays it makes, as a load
// in a fresh viewer does, rather than reusing pages an earlier one left in the heap.
void fresh_pages_for_big_arrays() {
    // Setting this explicitly also turns off glibc's dynamic threshold, which would otherwise rise
    // when a big mapped block is freed and send later arrays of that size to the heap.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

}  // namespace

// Leaves `kind` untouched when the name is unknown.
bool normals_kind(const char* name, NormalsKind& kind) {
    for (int k = 0; k < 4; ++k)
        if (!strcmp(name, kKindNames[k])) {
            kind = static_cast<NormalsKind>(k);
            return true;
        }
    return false;
}

bool run_normals_once(const std::string& path, NormalsKind kind) {
    fresh_pages_for_big_arrays();
    Mesh mesh;
    if (!read(path, mesh)) return false;
    // Made for NORMALS_NONE too, so that subtracting its count cancels the copy as well as the
    // read.
    Mesh copy = mesh;
    std::vector<Point3f> normals;
    compute(kind, copy, normals);
    printf("%s: %zu normals, %zu vertices copied\n", kKindNames[kind], normals.size(),
           copy.points.size() - mesh.points.size());
    return true;
}

bool count_normals_instructions(const std::string& path) {
    char self[4096];
    // readlink adds no terminator, hence the byte held back for the one written below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = 0;
    if (system("valgrind --version >/dev/null 2>&1") != 0) {
        printf("\n  (valgrind is not installed: no instruction counts)\n");
        return true;
    }
    double counts[4];
    for (int k = 0; k < 4; ++k) {
        // Cachegrind counts every thread's instructions; its own lines go to stderr.
        const std::string command =
            std::string("valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null '") +
            self + "' --normals-of '" + path + "' --once " + kKindNames[k] + " 2>&1 >/dev/null";
        // The command's redirections work in order: stderr goes to this pipe first, then stdout
        // alone to /dev/null.
        FILE* out = popen(command.c_str(), "r");
        if (!out) return false;
        char line[512];
        // Stays negative if no matching line turns up, which counts as a failure below.
        counts[k] = -1;
        while (fgets(line, sizeof line, out)) {
            const char* refs = strstr(line, "I   refs:");
            if (!refs) continue;
            std::string digits;
            // Skips the 9 characters of the label, then drops spaces and thousands separators: "
            // 1,234,567" gives 1234567.
            for (const char* c = refs + 9; *c; ++c)
                if (*c >= '0' && *c <= '9') digits += *c;
            counts[k] = atof(digits.c_str());
        }
        if (pclose(out) != 0 || counts[k] < 0) {
            printf("\n  (cachegrind failed on %s)\n", kKindNames[k]);
            return false;
        }
    }
    printf("\n  instructions (cachegrind, every thread's; the mesh's read and copies taken away):\n");
    const char* labels[] = {"", "area-weighted (face_normals)", "crease normals, default angle",
                            "crease normals at 180 (= face_normals)"};
    // With counts of 500 M for none, 700 M for area and 760 M for crease, area's own is 200 M and
    // crease's 260 M, printed as 1.30x.
    const double area = counts[NORMALS_AREA] - counts[NORMALS_NONE];
    for (int k = 1; k < 4; ++k) {
        const double own = counts[k] - counts[NORMALS_NONE];
        printf("  %-38s %10.1f M  %.2fx\n", labels[k], own / 1e6, own / area);
    }
    return true;
}

bool run_normals(const std::string& path, int rounds) {
    fresh_pages_for_big_arrays();
    Mesh mesh;
    if (!read(path, mesh)) return false;
    const NormalsKind kinds[] = {NORMALS_AREA, NORMALS_CREASE, NORMALS_SMOOTH};
    // Indexed by position in `kinds`, not by NormalsKind: 0 is area, 1 crease, 2 smooth.
    std::vector<double> wall[3], cpu[3];
    size_t copies = 0;
    for (int round = 0; round < rounds + 1; ++round)
        for (int i = 0; i < 3; ++i) {
            // Rounds start at 0, 1, 2 and then 0 again, so round 1 runs 1, 2, 0.
            const int k = (round + i) % 3;
            // Copied before the clocks start, so only the computation is timed. crease_normals may
            // lengthen the points, which is why `mesh` itself is never passed.
            Mesh m = mesh;
            std::vector<Point3f> normals;
            // The CPU readings sit inside the wall readings at both ends.
            const double w0 = now_s(), c0 = cpu_s();
            compute(kinds[k], m, normals);
            const double c1 = cpu_s(), w1 = now_s();
            if (kinds[k] == NORMALS_CREASE) copies = m.points.size() - mesh.points.size();
            if (round == 0) continue;  // the first round warms up
            wall[k].push_back(w1 - w0);
            cpu[k].push_back(c1 - c0);
        }
    const Stats area_wall = stats_of(wall[0]), area_cpu = stats_of(cpu[0]);
    printf(
        "\nNormals of %zu faces, %zu vertices (%d rounds, each kind on fresh copies into fresh\n"
        "memory, in turn; CPU is every thread's; ratios to the area-weighted normals):\n\n",
        mesh.faces.size(), mesh.points.size(), rounds);
    printf("  %-38s %17s %17s %13s %13s\n", "", "wall ms min/med", "CPU ms min/med",
           "wall x min/med", "CPU x min/med");
    const char* labels[] = {"area-weighted (face_normals)", "crease normals, default angle",
                            "crease normals at 180 (= face_normals)"};
    for (int k = 0; k < 3; ++k) {
        const Stats w = stats_of(wall[k]), c = stats_of(cpu[k]);
        printf("  %-38s %8.1f %8.1f %8.1f %8.1f %6.2f %6.2f %6.2f %6.2f\n", labels[k], w.min * 1e3,
               w.median * 1e3, c.min * 1e3, c.median * 1e3, w.min / area_wall.min,
               w.median / area_wall.median, c.min / area_cpu.min, c.median / area_cpu.median);
    }
    // wall[1] is the default crease: a median of 30 ms against 20 ms gives 1.50x, which still
    // meets the goal. A missed goal is only printed and does not change the return value.
    const double x = stats_of(wall[1]).median / area_wall.median;
    printf("  %zu vertices copied at the default angle; goal: crease normals within 1.5x the\n"
           "  area-weighted ones (median wall): %.2fx, %s\n",
           copies, x, verdict(x <= 1.5));
    return true;
}
