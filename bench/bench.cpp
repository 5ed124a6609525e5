// vantor_bench: how fast the viewer loads and draws a big mesh. Generates its meshes,
// times vantor's reader against the reference line reader and a plain byte read, then
// times display() and the frame export steps on a real GLUT window. Prints tables.

#include <GL/freeglut.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>
#include <vector>

#include "mesh_gen.h"
#include "reference_ply.h"
#include "vantor.h"

namespace {

// Grid sizes of the generated tori: 1,000,000 vertices / 2,000,000 faces, and 100,000 / 200,000.
const int kBigU = 1000, kBigV = 1000, kMidU = 400, kMidV = 250;
// Measured loads of each file and reader, and measured frames of each drawing.
const int kDefaultRuns = 7, kDefaultFrames = 7;
const double kMB = 1e6, kMiB = 1024.0 * 1024.0;
// Memory a load may use beyond its final arrays and the file's size.
const double kMemorySlack = 16 * kMiB;
// Goals: ASCII speed-up over the reference, binary speed-up over the reference on the
// ASCII file, binary time over the byte read, display over the vertex-array floor,
// and the export's per-frame cost over the sum of its steps.
const double kAsciiGoal = 6, kBinaryGoal = 15, kBinaryBytesGoal = 3, kDisplayGoal = 1.7,
             kExportGoal = 1.2;
// The viewer's window and its start-up view: 640 x 480, ortho x in +-w/h, scale 0.25.
const int kWidth = 640, kHeight = 480;
const double kModelScale = 0.25;
// How long to wait for the window to be exposed.
const double kWindowWaitS = 30;

double now_s() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

struct Stats {
    double median = 0, min = 0, max = 0;
};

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

// ---------------------------------------------------------------------------
// Loads, each in a fresh forked child
// ---------------------------------------------------------------------------

// The floors: (c) reads the file from the page cache in blocks into one reused
// buffer, the least a reader that sees every byte pays; (d) copies the arrays'
// size of bytes into fresh memory, the least that filling new arrays pays (page
// faults included, as a program's ordinary allocation takes them).
enum Reader { kVantor, kReference, kReadLoop, kFreshCopy };
const int kReaders = 4;
const char* const kReaderNames[] = {"(a) vantor read_ply", "(b) reference", "(c) read loop",
                                    "(d) fresh copy"};
// The read loop's block: small enough to stay in the cache between reads.
const size_t kReadBlock = 64 * 1024;
// Load goals: the tool layout's ASCII time per byte over the classic layout's,
// and a binary load's median over its fastest.
const double kToolLayoutGoal = 1.25, kBinarySteadyGoal = 1.3;

// What a child reports back through its pipe.
struct ChildReport {
    double seconds = 0;
    long baseline_kb = 0;  // ru_maxrss just before the load
    double array_bytes = 0;
    int ok = 0;
    char note[512] = "";
};

struct LoadSample {
    bool ok = false;
    double seconds = 0, peak_bytes = 0, array_bytes = 0;
    std::string note;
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
            if (reader == kReadLoop) {
                block.reset(new char[kReadBlock]);
                memset(block.get(), 1, kReadBlock);
            }
            if (reader == kFreshCopy) {
                source.reset(new char[array_bytes]);
                memset(source.get(), 1, array_bytes);
            }
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            r.baseline_kb = before.ru_maxrss;
            double t0 = now_s();
            switch (reader) {
                case kVantor:
                    r.ok = read_ply(path.c_str(), points, colors, faces, error) == PLY_OK;
                    break;
                case kReference:
                    r.ok = reference_read_ply(path.c_str(), points, colors, faces);
                    break;
                case kReadLoop:
                    r.ok = read_loop(path.c_str(), block.get()) > 0;
                    break;
                case kFreshCopy: {
                    std::unique_ptr<char[]> fresh(new char[array_bytes]);
                    memcpy(fresh.get(), source.get(), array_bytes);
                    // Keeps the copy from being optimised away.
                    r.ok = fresh[array_bytes / 2] == 1;
                    break;
                }
            }
            r.seconds = now_s() - t0;
            r.array_bytes = bytes_of(points, colors, faces);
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
    s.peak_bytes = (usage.ru_maxrss - report.baseline_kb) * 1024.0;
    s.array_bytes = report.array_bytes;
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

enum Agreement { kSame, kDiffer, kRejected };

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
                r.ok = kRejected;
                snprintf(r.note, sizeof r.note, "%s", error.c_str());
                return;
            }
            if (!reference_read_ply(reference_path.c_str(), pb, cb, fb)) {
                r.ok = kDiffer;
                snprintf(r.note, sizeof r.note, "the reference reader failed");
                return;
            }
            std::string diff = compare_meshes(pa, ca, fa, pb, cb, fb);
            r.ok = diff.empty() ? kSame : kDiffer;
            snprintf(r.note, sizeof r.note, "%s", diff.c_str());
        },
        report, usage);
    Agreement result = done ? static_cast<Agreement>(report.ok) : kDiffer;
    if (result == kSame)
        printf("  %-48s identical arrays\n", label.c_str());
    else if (result == kRejected)
        printf("  %-48s not compared, read_ply rejects it: %s\n", label.c_str(), report.note);
    else
        printf("  %-48s !!!!! MISMATCH !!!!! %s\n", label.c_str(),
               done ? report.note : "the child process failed");
    return result;
}

struct MeshFile {
    std::string label, path;
    double size = 0;
    std::vector<Reader> readers;
    int reference_file;      // index of the file whose (b) time the ratios use
    size_t array_bytes = 0;  // the arrays read_ply fills from it
    std::vector<LoadSample> samples[kReaders];
};

struct ReaderFigures {
    bool ok = false;
    Stats time;
    double peak = 0, arrays = 0;
    std::string note;
};

ReaderFigures figures_of(const std::vector<LoadSample>& samples) {
    ReaderFigures f;
    std::vector<double> times;
    for (const LoadSample& s : samples) {
        if (!s.ok) {
            f.note = s.note;
            return f;
        }
        times.push_back(s.seconds);
        f.peak = std::max(f.peak, s.peak_bytes);
        f.arrays = s.array_bytes;
    }
    f.ok = !times.empty();
    f.time = stats_of(times);
    return f;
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
    printf("before the load; goal = final arrays + file size + 16 MiB.\n\n");
    printf("%-28s %-20s %9s %15s %6s %7s %6s %6s %7s %9s %9s\n", "file", "reader", "median ms",
           "min..max ms", "ns/B", "(b)/t", "t/(c)", "t/(d)", "med/min", "peak MiB", "goal MiB");
    for (MeshFile& f : files) {
        ReaderFigures ref = figures_of(files[f.reference_file].samples[kReference]);
        ReaderFigures floor_read = figures_of(f.samples[kReadLoop]);
        ReaderFigures floor_copy = figures_of(f.samples[kFreshCopy]);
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
            if (r <= kReference)
                snprintf(goal, sizeof goal, "%.1f", (g.arrays + f.size + kMemorySlack) / kMiB);
            // A ratio of two medians, "-" where a reader is not timed on this file.
            auto ratio = [](const ReaderFigures& a, const ReaderFigures& b, int width) {
                char text[16] = "-";
                if (a.ok && b.ok)
                    snprintf(text, sizeof text, "%.2f", a.time.median / b.time.median);
                return std::string(width - std::min<int>(width, strlen(text)), ' ') + text;
            };
            printf("%-28s %-20s %9.1f %15s %6.3f %s %s %s %7.2f %9.1f %9s\n", f.label.c_str(),
                   kReaderNames[r], g.time.median * 1e3, range, g.time.median * 1e9 / f.size,
                   ratio(ref, g, 7).c_str(), ratio(g, floor_read, 6).c_str(),
                   ratio(g, floor_copy, 6).c_str(), g.time.median / g.time.min, g.peak / kMiB,
                   goal);
        }
    }
}

// The files of the load table, in this order.
enum LoadFile { kClassicAscii, kClassicBinary, kToolAscii, kToolBinary, kMidAscii };

void print_load_goals(std::vector<MeshFile>& files) {
    ReaderFigures a = figures_of(files[kClassicAscii].samples[kVantor]),
                  b = figures_of(files[kClassicAscii].samples[kReference]);
    printf("\nLoad goals:\n");
    if (a.ok && b.ok) {
        double x = b.time.median / a.time.median;
        printf("  classic ASCII: %.2fx faster than the reference (goal >= %.0fx): %s\n", x,
               kAsciiGoal, verdict(x >= kAsciiGoal));
    }
    ReaderFigures tool = figures_of(files[kToolAscii].samples[kVantor]);
    if (a.ok && tool.ok) {
        double x = (tool.time.median / files[kToolAscii].size) /
                   (a.time.median / files[kClassicAscii].size);
        printf(
            "  tool layout ASCII: %.2fx the classic layout's time per byte (goal <= %.2fx): %s\n",
            x, kToolLayoutGoal, verdict(x <= kToolLayoutGoal));
    }
    for (LoadFile i : {kClassicBinary, kToolBinary}) {
        const MeshFile& f = files[i];
        ReaderFigures g = figures_of(f.samples[kVantor]), c = figures_of(f.samples[kReadLoop]);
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
        ReaderFigures g = figures_of(f.samples[kVantor]);
        if (!g.ok) continue;
        double goal = g.arrays + f.size + kMemorySlack;
        printf("  peak memory of read_ply, %s: %.1f MiB (goal <= %.1f MiB): %s\n", f.label.c_str(),
               g.peak / kMiB, goal / kMiB, verdict(g.peak <= goal));
    }
}

// ---------------------------------------------------------------------------
// Drawing and frame export on a real window
// ---------------------------------------------------------------------------

bool g_window_shown = false;
void note_shown() {
    g_window_shown = true;
}

bool open_window(int& argc, char** argv) {
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(kWidth, kHeight);
    glutCreateWindow("Zevra Mouse Zoom-Pan-Rotate");
    glutDisplayFunc(note_shown);
    double deadline = now_s() + kWindowWaitS;
    while (!g_window_shown && now_s() < deadline) {
        glutMainLoopEvent();
        usleep(1000);
    }
    return g_window_shown;
}

// The viewer's start-up view: its orthographic projection and the 0.25 scale.
void set_viewer_matrices(int width, int height) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    double aspect = static_cast<double>(width) / height;
    glOrtho(-aspect, aspect, -1, 1, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glScalef(kModelScale, kModelScale, kModelScale);
}

// The floor: the same arrays with client-side vertex arrays and one glDrawElements.
void draw_arrays_frame() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(Point3f), g_points.data());
    glColorPointer(3, GL_UNSIGNED_BYTE, sizeof(Color3ub), g_colors.data());
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(3 * g_faces.size()), GL_UNSIGNED_INT,
                   g_faces.data());
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glutSwapBuffers();
}

// A plain immediate-mode loop, written here, to compare display() with.
void draw_loop_frame() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glBegin(GL_TRIANGLES);
    const Point3f* p = g_points.data();
    const Color3ub* c = g_colors.data();
    for (const Face& f : g_faces) {
        glColor3ub(c[f.a].r, c[f.a].g, c[f.a].b);
        glVertex3f(p[f.a].x, p[f.a].y, p[f.a].z);
        glColor3ub(c[f.b].r, c[f.b].g, c[f.b].b);
        glVertex3f(p[f.b].x, p[f.b].y, p[f.b].z);
        glColor3ub(c[f.c].r, c[f.c].g, c[f.c].b);
        glVertex3f(p[f.c].x, p[f.c].y, p[f.c].z);
    }
    glEnd();
    glutSwapBuffers();
}

template <class Draw>
double timed_frame(Draw draw) {
    double t0 = now_s();
    draw();
    glFinish();
    return now_s() - t0;
}

// The window's pixels after a frame, to check that the drawings agree.
std::vector<unsigned char> frame_pixels(int width, int height) {
    std::vector<unsigned char> px(static_cast<size_t>(width) * height * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

size_t differing_pixels(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    size_t n = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4)
        if (memcmp(&a[i], &b[i], 3) != 0) ++n;
    return n;
}

size_t lit_pixels(const std::vector<unsigned char>& a) {
    size_t n = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4)
        if (a[i] | a[i + 1] | a[i + 2]) ++n;
    return n;
}

void print_row(const char* name, const std::vector<double>& times, double floor) {
    Stats s = stats_of(times);
    char range[32];
    snprintf(range, sizeof range, "%.1f..%.1f", s.min * 1e3, s.max * 1e3);
    if (floor > 0)
        printf("  %-44s %9.1f %17s %7.2f\n", name, s.median * 1e3, range, s.median / floor);
    else
        printf("  %-44s %9.1f %17s\n", name, s.median * 1e3, range);
}

void run_drawing(int frames) {
    const int width = glutGet(GLUT_WINDOW_WIDTH), height = glutGet(GLUT_WINDOW_HEIGHT);
    set_viewer_matrices(width, height);

    // Warm-up frames, and a check that the three drawings give the same picture.
    timed_frame(display);
    std::vector<unsigned char> shown = frame_pixels(width, height);
    timed_frame(draw_arrays_frame);
    std::vector<unsigned char> floor_px = frame_pixels(width, height);
    timed_frame(draw_loop_frame);
    std::vector<unsigned char> loop_px = frame_pixels(width, height);

    std::vector<double> t_display, t_arrays, t_loop;
    for (int i = 0; i < frames; ++i) {
        t_display.push_back(timed_frame(display));
        t_arrays.push_back(timed_frame(draw_arrays_frame));
        t_loop.push_back(timed_frame(draw_loop_frame));
    }
    double floor = stats_of(t_arrays).median;
    printf("\nDrawing %zu faces in a %dx%d window: median of %d frames, interleaved;\n",
           g_faces.size(), width, height, frames);
    printf("each frame ends with the buffer swap and glFinish.\n\n");
    printf("  %-44s %9s %17s %7s\n", "drawing", "median ms", "min..max ms", "/floor");
    print_row("display() (immediate mode)", t_display, floor);
    print_row("floor: vertex arrays + one glDrawElements", t_arrays, floor);
    print_row("plain glColor3ub/glVertex3f loop", t_loop, floor);
    printf(
        "  pixels lit by display(): %zu of %d; differing from the floor: %zu, from the loop: "
        "%zu\n",
        lit_pixels(shown), width * height, differing_pixels(shown, floor_px),
        differing_pixels(shown, loop_px));
    // The fastest frames show the cost with the least interference from other processes.
    double x = stats_of(t_display).median / floor;
    printf("  goal: display() within %.1fx the floor: %.2fx (fastest frames: %.2fx): %s\n",
           kDisplayGoal, x, stats_of(t_display).min / stats_of(t_arrays).min,
           verdict(x <= kDisplayGoal));
}

// The export's image buffer: 8-bit BGR, rows padded to 4 bytes like OpenGL's pack alignment.
struct ExportBuffer {
    int width, height;
    size_t step;
    std::vector<unsigned char> bytes;
    cv::Mat img;
    ExportBuffer(int w, int h)
        : width(w),
          height(h),
          step((static_cast<size_t>(w) * 3 + 3) & ~size_t(3)),
          bytes(step * h),
          img(h, w, CV_8UC3, bytes.data(), step) {}
};

void read_back(ExportBuffer& b) {
    glReadPixels(0, 0, b.width, b.height, GL_BGR, GL_UNSIGNED_BYTE, b.bytes.data());
}

void flip(ExportBuffer& b) {
    cv::flip(b.img, b.img, 0);
}

void encode_and_write(ExportBuffer& b, const std::string& path) {
    std::vector<unsigned char> png;
    cv::imencode(".png", b.img, png);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(png.data(), 1, png.size(), f);
    fclose(f);
}

void run_export(int frames, const std::string& dir) {
    const int width = glutGet(GLUT_WINDOW_WIDTH), height = glutGet(GLUT_WINDOW_HEIGHT);
    ExportBuffer buffer(width, height);
    const std::string path = dir + "/frame-000000.png";
    auto draw = [] {
        display();
        glFinish();
    };
    std::vector<double> t_draw, t_read, t_flip, t_png, t_all, t_viewer;
    double projection[16], modelview[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    char cwd_text[4096];
    if (!getcwd(cwd_text, sizeof cwd_text)) return;
    const std::string cwd = cwd_text;
    for (int i = -1; i < frames; ++i) {  // frame -1 warms up
        double t0 = now_s();
        draw();
        double t1 = now_s();
        read_back(buffer);
        double t2 = now_s();
        flip(buffer);
        double t3 = now_s();
        encode_and_write(buffer, path);
        double t4 = now_s();

        double t5 = now_s();
        draw();
        read_back(buffer);
        flip(buffer);
        encode_and_write(buffer, path);
        double t6 = now_s();

        // The viewer's own export, one camera per call, writing into `dir`.
        std::vector<double*> camera(1, modelview);
        std::string failed;
        if (chdir(dir.c_str()) != 0) return;
        double t7 = now_s();
        ExportStatus status = export_frames(projection, camera, failed);
        double t8 = now_s();
        if (chdir(cwd.c_str()) != 0) return;
        if (status != EXPORT_OK) {
            printf("\nexport_frames failed (status %d, frame \"%s\"): export skipped\n", status,
                   failed.c_str());
            return;
        }
        if (i < 0) continue;
        t_viewer.push_back(t8 - t7);
        t_draw.push_back(t1 - t0);
        t_read.push_back(t2 - t1);
        t_flip.push_back(t3 - t2);
        t_png.push_back(t4 - t3);
        t_all.push_back(t6 - t5);
    }
    double sum = stats_of(t_draw).median + stats_of(t_read).median + stats_of(t_flip).median +
                 stats_of(t_png).median;
    printf(
        "\nFrame export, %dx%d: median of %d frames; each step timed alone, then the steps in\n"
        "one, then the viewer's export_frames for one camera; interleaved.\n\n",
        width, height, frames);
    printf("  %-44s %9s %17s %7s\n", "step", "median ms", "min..max ms", "/sum");
    print_row("draw: display() + glFinish", t_draw, 0);
    print_row("read back: glReadPixels GL_BGR", t_read, 0);
    print_row("flip: cv::flip in place", t_flip, 0);
    print_row("write: cv::imencode .png + fwrite/fclose", t_png, 0);
    printf("  %-44s %9.1f\n", "sum of the steps", sum * 1e3);
    print_row("per frame: the steps composed here", t_all, sum);
    print_row("per frame: the viewer's export_frames", t_viewer, sum);
    double x = stats_of(t_viewer).median / sum;
    double fastest =
        stats_of(t_draw).min + stats_of(t_read).min + stats_of(t_flip).min + stats_of(t_png).min;
    printf(
        "  goal: export_frames within %.1fx the sum of its steps: %.2fx (fastest frames: "
        "%.2fx): %s\n",
        kExportGoal, x, stats_of(t_viewer).min / fastest, verdict(x <= kExportGoal));
}

}  // namespace

int main(int argc, char** argv) {
    int runs = kDefaultRuns, frames = kDefaultFrames;
    bool gl = true;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--no-gl"))
            gl = false;
        else {
            printf("usage: %s [--runs N] [--frames N] [--no-gl]\n", argv[0]);
            return argc == 2 && !strcmp(argv[1], "--help") ? 0 : 2;
        }
    }

    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantor-bench-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    // In the order of LoadFile; the tool layout's and the binary files' ratios use the
    // reference on the classic ASCII file, whose layout is the only one it reads.
    const std::vector<Reader> kAll = {kVantor, kReference, kReadLoop, kFreshCopy},
                              kFloors = {kVantor, kReadLoop, kFreshCopy};
    std::vector<MeshFile> files(5);
    files[kClassicAscii] = {
        "classic ASCII", dir + "/classic-ascii.ply", 0, kAll, kClassicAscii, 0, {}};
    files[kClassicBinary] = {
        "classic binary", dir + "/classic-binary.ply", 0, kFloors, kClassicAscii, 0, {}};
    files[kToolAscii] = {
        "tool layout ASCII", dir + "/tool-ascii.ply", 0, kFloors, kClassicAscii, 0, {}};
    files[kToolBinary] = {
        "tool layout binary", dir + "/tool-binary.ply", 0, kFloors, kClassicAscii, 0, {}};
    files[kMidAscii] = {
        "mid ASCII", dir + "/mid-ascii.ply", 0, {kVantor, kReference, kReadLoop}, kMidAscii, 0, {}};
    // The arrays of a torus: a point and a colour per vertex, two triangles per vertex.
    for (MeshFile& f : files) {
        const size_t n = &f == &files[kMidAscii] ? kMidU * kMidV : kBigU * kBigV;
        f.array_bytes = n * (sizeof(Point3f) + sizeof(Color3ub) + 2 * sizeof(Face));
    }

    printf("vantor_bench: %ld online cores; meshes in %s\n", sysconf(_SC_NPROCESSORS_ONLN),
           dir.c_str());
    double t0 = now_s();
    bool written = write_torus_mesh(files[kClassicAscii].path, files[kClassicBinary].path, kBigU,
                                    kBigV, kClassicLayout) &&
                   write_torus_mesh(files[kToolAscii].path, files[kToolBinary].path, kBigU, kBigV,
                                    kToolLayout) &&
                   write_torus_mesh(files[kMidAscii].path, "", kMidU, kMidV);
    if (!written) {
        fprintf(stderr, "cannot write the meshes in %s\n", dir.c_str());
        return 1;
    }
    for (MeshFile& f : files) {
        struct stat st;
        stat(f.path.c_str(), &st);
        f.size = st.st_size;
        char label[64];
        snprintf(label, sizeof label, "%s %.1f MB", f.label.c_str(), f.size / kMB);
        f.label = label;
    }
    printf(
        "generated in %.1f s: %d x %d torus (%d vertices, %d faces) in the classic layout (x y z\n"
        "red green blue alpha) and the tool layout (x y z nx ny nz red green blue alpha), each as\n"
        "ASCII and binary; %d x %d torus as classic ASCII\n",
        now_s() - t0, kBigU, kBigV, kBigU * kBigV, 2 * kBigU * kBigV, kMidU, kMidV);

    printf("\nSame arrays from read_ply and the reference reader (on the classic ASCII file):\n");
    bool same = true;
    for (LoadFile i : {kClassicAscii, kMidAscii, kClassicBinary, kToolAscii, kToolBinary}) {
        const MeshFile& f = files[i];
        const MeshFile& ref = files[f.reference_file];
        const std::string label = f.label + (&ref == &f ? "" : " (against classic ASCII)");
        same = check_same(label, f.path, ref.path) != kDiffer && same;
    }

    run_loads(files, runs);
    print_load_goals(files);

    if (gl) {
        if (!getenv("DISPLAY")) {
            printf("\nNo DISPLAY: drawing and export skipped (run through scripts/bench).\n");
        } else if (!open_window(argc, argv)) {
            printf("\nThe window was not exposed within %.0f s: drawing and export skipped.\n",
                   kWindowWaitS);
        } else {
            std::string error;
            if (read_ply(files[0].path.c_str(), g_points, g_colors, g_faces, error) != PLY_OK) {
                printf("\nread_ply failed on %s: %s\n", files[0].path.c_str(), error.c_str());
            } else {
                printf("\nOpenGL: %s, %s\n", glGetString(GL_RENDERER), glGetString(GL_VERSION));
                // As in playback: display() takes no camera samples, so prints nothing.
                g_playback = true;
                run_drawing(frames);
                run_export(frames, dir);
            }
        }
    }

    for (const MeshFile& f : files) unlink(f.path.c_str());
    unlink((dir + "/frame-000000.png").c_str());
    rmdir(dir.c_str());
    if (!same) printf("\n!!!!! read_ply and the reference reader DISAGREE (see above) !!!!!\n");
    return same ? 0 : 1;
}
