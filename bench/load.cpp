// The benchmark's loads: each reader times each generated file in a fresh forked
// child, so that every load starts from the same heap; the table and the goals.

#include "load.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <utility>

#include "draw_arrays.h"
#include "mesh.h"
#include "ply.h"
#include "reference_ply.h"

double now_s() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Seconds of CPU this process has used, every thread's, user and system.
static double cpu_s() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

Stats stats_of(std::vector<double> v) {
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.min = v.front();
    s.max = v.back();
    return s;
}

const char* verdict(bool met) {
    return met ? "met" : "NOT MET";
}

namespace {

// Memory a load may use beyond its final arrays and the file's size.
const double kMemorySlack = 16 * kMiB;
// Goals: ASCII speed-up over the reference, binary speed-up over the reference on the
// classic ASCII file, binary time over the read loop.
const double kAsciiGoal = 6, kBinaryGoal = 15, kBinaryBytesGoal = 3;

const char* const kReaderNames[] = {"(a) vantor read_ply", "(b) reference", "(c) read loop",
                                    "(d) fresh copy", "(e) for drawing"};
// The read loop's block: small enough to stay in the cache between reads.
const size_t kReadBlock = 64 * 1024;
// Load goals: the tool layout's and the %g file's ASCII time per byte over the
// classic layout's, and a binary load's median over its fastest.
const double kToolLayoutGoal = 1.25, kGFormatGoal = 1.15, kBinarySteadyGoal = 1.3;
// Reading for drawing over the plain read, on meshes that need nothing of it: the box
// the offset rule looks at is one pass over the positions.
const double kForDrawingGoal = 1.05;
// A binary load's CPU (helper threads included) over its wall time.
const double kLoadCpuGoal = 1.3;

// What a child reports back through its pipe.
struct ChildReport {
    double seconds = 0;
    double cpu_seconds = 0;  // the process's CPU over the same time, helper threads included
    long baseline_kb = 0;  // ru_maxrss just before the load
    double array_bytes = 0;
    double draw_copy_bytes = 0;  // the copies drawing makes beside the arrays
    int ok = 0;
    char note[512] = "";
};

// Reads the whole file in kReadBlock blocks into `block`; returns the bytes read.
size_t read_loop(const char* path, char* block) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) return 0;
    size_t got = 0;
    for (ssize_t n; (n = read(fd, block, kReadBlock)) > 0;) got += n;
    close(fd);
    return got;
}

double bytes_of(const std::vector<Point3f>& p, const std::vector<Color3ub>& c,
                const std::vector<Face>& f) {
    return p.size() * sizeof(Point3f) + c.size() * sizeof(Color3ub) + f.size() * sizeof(Face);
}

// Runs `body(report)` in a forked child and returns the report and the child's usage.
template <class Body>
bool in_child(Body body, ChildReport& report, rusage& usage) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        ChildReport r;
        body(r);
        ssize_t n = write(fds[1], &r, sizeof r);
        _exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    size_t got = 0;
    char* out = reinterpret_cast<char*>(&report);
    while (got < sizeof report) {
        ssize_t n = read(fds[0], out + got, sizeof report - got);
        if (n <= 0) break;
        got += n;
    }
    close(fds[0]);
    int status = 0;
    wait4(pid, &status, 0, &usage);
    return got == sizeof report && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One load of `path` by `reader` in a fresh child; `array_bytes` sizes the fresh copy.
LoadSample measure_load(Reader reader, const std::string& path, size_t array_bytes) {
    ChildReport report;
    rusage usage{};
    bool done = in_child(
        [&](ChildReport& r) {
            std::vector<Point3f> points;
            std::vector<Color3ub> colors;
            std::vector<Face> faces;
            std::string error;
            // The floors' memory that is not theirs to pay for, touched beforehand.
            std::unique_ptr<char[]> block, source;
            if (reader == READ_LOOP) {
                block.reset(new char[kReadBlock]);
                memset(block.get(), 1, kReadBlock);
            }
            if (reader == FRESH_COPY) {
                source.reset(new char[array_bytes]);
                memset(source.get(), 1, array_bytes);
            }
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            r.baseline_kb = before.ru_maxrss;
            const double c0 = cpu_s();
            double t0 = now_s();
            switch (reader) {
                case VANTOR:
                    r.ok = read_ply(path.c_str(), points, colors, faces, error) == PLY_OK;
                    break;
                case REFERENCE:
                    r.ok = reference_read_ply(path.c_str(), points, colors, faces);
                    break;
                case FOR_DRAWING: {
                    MeshExtras extras;
                    r.ok = read_mesh(path.c_str(), points, colors, faces, extras, error) == MESH_OK;
                    break;
                }
                case READ_LOOP:
                    r.ok = read_loop(path.c_str(), block.get()) > 0;
                    break;
                case FRESH_COPY: {
                    std::unique_ptr<char[]> fresh(new char[array_bytes]);
                    memcpy(fresh.get(), source.get(), array_bytes);
                    // Keeps the copy from being optimised away.
                    r.ok = fresh[array_bytes / 2] == 1;
                    break;
                }
            }
            r.seconds = now_s() - t0;
            r.cpu_seconds = cpu_s() - c0;
            r.array_bytes = bytes_of(points, colors, faces);
            // The viewer's first frame makes its copies of the arrays: the peak counts them.
            if (reader == VANTOR && r.ok) {
                DrawArrays draw;
                make_draw_arrays(draw, colors);
                r.draw_copy_bytes = draw_array_bytes(draw);
            }
            snprintf(r.note, sizeof r.note, "%s", error.c_str());
        },
        report, usage);
    LoadSample s;
    if (!done) {
        s.note = "the child process failed";
        return s;
    }
    s.ok = report.ok;
    s.seconds = report.seconds;
    s.cpu_seconds = report.cpu_seconds;
    s.peak_bytes = (usage.ru_maxrss - report.baseline_kb) * 1024.0;
    s.array_bytes = report.array_bytes;
    s.draw_copy_bytes = report.draw_copy_bytes;
    s.note = report.note;
    return s;
}

// Empty when the two meshes are the same bit for bit, else where they first differ.
std::string compare_meshes(const std::vector<Point3f>& pa, const std::vector<Color3ub>& ca,
                           const std::vector<Face>& fa, const std::vector<Point3f>& pb,
                           const std::vector<Color3ub>& cb, const std::vector<Face>& fb) {
    char text[400];
    if (pa.size() != pb.size() || ca.size() != cb.size() || fa.size() != fb.size()) {
        snprintf(text, sizeof text,
                 "sizes differ: %zu/%zu/%zu vertices/colours/faces against %zu/%zu/%zu", pa.size(),
                 ca.size(), fa.size(), pb.size(), cb.size(), fb.size());
        return text;
    }
    for (size_t i = 0; i < pa.size(); ++i)
        if (memcmp(&pa[i], &pb[i], sizeof(Point3f)) != 0) {
            snprintf(text, sizeof text, "point %zu: (%.9g %.9g %.9g) against (%.9g %.9g %.9g)", i,
                     pa[i].x, pa[i].y, pa[i].z, pb[i].x, pb[i].y, pb[i].z);
            return text;
        }
    for (size_t i = 0; i < ca.size(); ++i)
        if (memcmp(&ca[i], &cb[i], sizeof(Color3ub)) != 0) {
            snprintf(text, sizeof text, "colour %zu: (%d %d %d) against (%d %d %d)", i, ca[i].r,
                     ca[i].g, ca[i].b, cb[i].r, cb[i].g, cb[i].b);
            return text;
        }
    for (size_t i = 0; i < fa.size(); ++i)
        if (memcmp(&fa[i], &fb[i], sizeof(Face)) != 0) {
            snprintf(text, sizeof text, "face %zu: (%u %u %u) against (%u %u %u)", i, fa[i].a,
                     fa[i].b, fa[i].c, fb[i].a, fb[i].b, fb[i].c);
            return text;
        }
    return "";
}

struct ReaderFigures {
    bool ok = false;
    Stats time, cpu;
    double peak = 0, arrays = 0, draw_copies = 0;
    std::string note;
};

ReaderFigures figures_of(const std::vector<LoadSample>& samples) {
    ReaderFigures f;
    std::vector<double> times, cpu;
    for (const LoadSample& s : samples) {
        if (!s.ok) {
            f.note = s.note;
            return f;
        }
        times.push_back(s.seconds);
        cpu.push_back(s.cpu_seconds);
        f.peak = std::max(f.peak, s.peak_bytes);
        f.arrays = s.array_bytes;
        f.draw_copies = s.draw_copy_bytes;
    }
    f.ok = !times.empty();
    f.time = stats_of(times);
    f.cpu = stats_of(cpu);
    return f;
}

}  // namespace

// Loads `vantor_path` with read_ply and `reference_path` with the reference reader, in a
// child, and prints whether the arrays are identical, or that read_ply rejects the file.
Agreement check_same(const std::string& label, const std::string& vantor_path,
                     const std::string& reference_path) {
    ChildReport report;
    rusage usage{};
    bool done = in_child(
        [&](ChildReport& r) {
            std::vector<Point3f> pa, pb;
            std::vector<Color3ub> ca, cb;
            std::vector<Face> fa, fb;
            std::string error;
            if (read_ply(vantor_path.c_str(), pa, ca, fa, error) != PLY_OK) {
                r.ok = REJECTED;
                snprintf(r.note, sizeof r.note, "%s", error.c_str());
                return;
            }
            if (!reference_read_ply(reference_path.c_str(), pb, cb, fb)) {
                r.ok = DIFFER;
                snprintf(r.note, sizeof r.note, "the reference reader failed");
                return;
            }
            std::string diff = compare_meshes(pa, ca, fa, pb, cb, fb);
            r.ok = diff.empty() ? SAME : DIFFER;
            snprintf(r.note, sizeof r.note, "%s", diff.c_str());
        },
        report, usage);
    Agreement result = done ? static_cast<Agreement>(report.ok) : DIFFER;
    if (result == SAME)
        printf("  %-48s identical arrays\n", label.c_str());
    else if (result == REJECTED)
        printf("  %-48s not compared, read_ply rejects it: %s\n", label.c_str(), report.note);
    else
        printf("  %-48s !!!!! MISMATCH !!!!! %s\n", label.c_str(),
               done ? report.note : "the child process failed");
    return result;
}

// Times every reader of every file, `runs` rounds, each round in a shuffled order,
// and prints the table.
void run_loads(std::vector<MeshFile>& files, int runs) {
    // Warm the page cache, so every reader sees the files in memory.
    std::unique_ptr<char[]> block(new char[kReadBlock]);
    for (const MeshFile& f : files) read_loop(f.path.c_str(), block.get());

    std::vector<std::pair<size_t, Reader>> loads;
    for (size_t i = 0; i < files.size(); ++i)
        for (Reader r : files[i].readers) loads.emplace_back(i, r);
    std::mt19937 shuffle_order(20261222);
    for (int run = 0; run < runs; ++run) {
        std::shuffle(loads.begin(), loads.end(), shuffle_order);
        for (const auto& [i, r] : loads)
            files[i].samples[r].push_back(measure_load(r, files[i].path, files[i].array_bytes));
        fprintf(stderr, "  load run %d of %d done\n", run + 1, runs);
    }

    printf(
        "\nLoads: median of %d runs each, every round in a shuffled order; spread is "
        "min..max.\n",
        runs);
    printf("Ratios: \"(b)/t\" is how many times faster than the reference reader (for other\n");
    printf("layouts and binary files: the reference on the classic ASCII file); \"t/(c)\" and\n");
    printf(
        "\"t/(d)\" are the time over the floors; \"ns/B\" is the median per byte of the file;\n");
    printf("\"med/min\" is the median over the fastest run.\n");
    printf("Peak: highest resident memory during the load in a fresh child, minus its size\n");
    printf("before the load; for (a) the load is followed by the copies of the arrays that\n");
    printf("drawing makes (float colours), which the peak counts; goal = final arrays + file\n");
    printf("size + 16 MiB. CPU: the median CPU of the load (every thread's, user and system).\n\n");
    printf("%-28s %-20s %9s %15s %6s %7s %6s %6s %7s %9s %9s %7s\n", "file", "reader",
           "median ms", "min..max ms", "ns/B", "(b)/t", "t/(c)", "t/(d)", "med/min", "peak MiB",
           "goal MiB", "CPU ms");
    for (MeshFile& f : files) {
        ReaderFigures ref = figures_of(files[f.reference_file].samples[REFERENCE]);
        ReaderFigures floor_read = figures_of(f.samples[READ_LOOP]);
        ReaderFigures floor_copy = figures_of(f.samples[FRESH_COPY]);
        for (Reader r : f.readers) {
            ReaderFigures g = figures_of(f.samples[r]);
            if (!g.ok) {
                printf("%-28s %-20s rejected: %s\n", f.label.c_str(), kReaderNames[r],
                       g.note.c_str());
                continue;
            }
            char range[32];
            snprintf(range, sizeof range, "%.1f..%.1f", g.time.min * 1e3, g.time.max * 1e3);
            // The memory goal is the readers'; the floors hold no arrays.
            char goal[16] = "-";
            if (r <= REFERENCE || r == FOR_DRAWING)
                snprintf(goal, sizeof goal, "%.1f", (g.arrays + f.size + kMemorySlack) / kMiB);
            // A ratio of two medians, "-" where a reader is not timed on this file.
            auto ratio = [](const ReaderFigures& a, const ReaderFigures& b, int width) {
                char text[16] = "-";
                if (a.ok && b.ok)
                    snprintf(text, sizeof text, "%.2f", a.time.median / b.time.median);
                return std::string(width - std::min<int>(width, strlen(text)), ' ') + text;
            };
            printf("%-28s %-20s %9.1f %15s %6.3f %s %s %s %7.2f %9.1f %9s %7.1f\n",
                   f.label.c_str(), kReaderNames[r], g.time.median * 1e3, range,
                   g.time.median * 1e9 / f.size, ratio(ref, g, 7).c_str(),
                   ratio(g, floor_read, 6).c_str(), ratio(g, floor_copy, 6).c_str(),
                   g.time.median / g.time.min, g.peak / kMiB, goal, g.cpu.median * 1e3);
        }
    }
}

void print_load_goals(std::vector<MeshFile>& files) {
    ReaderFigures a = figures_of(files[CLASSIC_ASCII].samples[VANTOR]),
                  b = figures_of(files[CLASSIC_ASCII].samples[REFERENCE]);
    printf("\nLoad goals:\n");
    for (LoadFile i : {CLASSIC_BINARY, TOOL_BINARY}) {
        const ReaderFigures g = figures_of(files[i].samples[VANTOR]);
        if (!g.ok) continue;
        const double x = g.cpu.median / g.time.median;
        printf("  %s: the load's CPU %.1f ms, %.2fx its wall time (goal <= %.1fx): %s\n",
               files[i].label.c_str(), g.cpu.median * 1e3, x, kLoadCpuGoal,
               verdict(x <= kLoadCpuGoal));
    }
    if (a.ok && b.ok) {
        double x = b.time.median / a.time.median;
        printf("  classic ASCII: %.2fx faster than the reference (goal >= %.0fx): %s\n", x,
               kAsciiGoal, verdict(x >= kAsciiGoal));
    }
    // Reading for drawing, on meshes that need nothing of it, against the plain read.
    for (MeshFile& f : files) {
        ReaderFigures plain = figures_of(f.samples[VANTOR]),
                      drawing = figures_of(f.samples[FOR_DRAWING]);
        if (!plain.ok || !drawing.ok) continue;
        const double x = drawing.time.median / plain.time.median;
        printf(
            "  %s: reading for drawing takes %.2fx the plain read's median (goal <= %.2fx): %s\n",
            f.label.c_str(), x, kForDrawingGoal, verdict(x <= kForDrawingGoal));
    }
    // Time per byte against the classic ASCII file's.
    for (auto [i, goal] :
         {std::pair{TOOL_ASCII, kToolLayoutGoal}, std::pair{G_ASCII, kGFormatGoal}}) {
        ReaderFigures g = figures_of(files[i].samples[VANTOR]);
        if (!a.ok || !g.ok) continue;
        double x = (g.time.median / files[i].size) / (a.time.median / files[CLASSIC_ASCII].size);
        printf("  %s: %.2fx the classic ASCII file's time per byte (goal <= %.2fx): %s\n",
               i == TOOL_ASCII ? "tool layout ASCII" : "%g ASCII", x, goal, verdict(x <= goal));
    }
    for (LoadFile i : {CLASSIC_BINARY, TOOL_BINARY}) {
        const MeshFile& f = files[i];
        ReaderFigures g = figures_of(f.samples[VANTOR]), c = figures_of(f.samples[READ_LOOP]);
        if (!g.ok) {
            printf("  %s: read_ply does not load it: NOT MET\n", f.label.c_str());
            continue;
        }
        if (b.ok) {
            double x = b.time.median / g.time.median;
            printf("  %s: %.2fx faster than the reference on ASCII (goal >= %.0fx): %s\n",
                   f.label.c_str(), x, kBinaryGoal, verdict(x >= kBinaryGoal));
        }
        double steady = g.time.median / g.time.min;
        printf("  %s: median %.2fx the fastest run (goal <= %.1fx): %s\n", f.label.c_str(), steady,
               kBinarySteadyGoal, verdict(steady <= kBinarySteadyGoal));
        if (c.ok) {
            double y = g.time.median / c.time.median;
            printf("  %s: %.2fx the read loop (goal <= %.0fx): %s\n", f.label.c_str(), y,
                   kBinaryBytesGoal, verdict(y <= kBinaryBytesGoal));
        }
    }
    for (const MeshFile& f : files) {
        ReaderFigures g = figures_of(f.samples[VANTOR]);
        if (!g.ok) continue;
        double goal = g.arrays + f.size + kMemorySlack;
        printf(
            "  peak memory of read_ply and the drawing's copies (%.1f MiB), %s: %.1f MiB (goal <= "
            "%.1f MiB): %s\n",
            g.draw_copies / kMiB, f.label.c_str(), g.peak / kMiB, goal / kMiB,
            verdict(g.peak <= goal));
    }
}
