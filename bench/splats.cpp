// vantor_splat_bench: Gaussian splats' figures: generated splat files of 100k, 1M and 3M
// Gaussians with spherical harmonics of degree 0 and 3, their load (against a binary
// mesh's, per byte), each frame's projection, sort and draw at 640 x 480 and 1920 x 1080 on
// this machine's OpenGL, and the memory a Gaussian takes. Run by scripts/bench on Xvfb.
// Usage: vantor_splat_bench [--counts N,N,...] [--frames N]

#define GL_GLEXT_PROTOTYPES
#include <GL/freeglut.h>
#include <GL/glext.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "load.h"
#include "mesh.h"
#include "mesh_gen.h"
#include "offscreen.h"
#include "splat.h"
#include "splat_draw.h"

namespace {

// Writes `count` Gaussians of `degree` in the trainers' binary layout: a ball of radius 1
// filled as a trained object is, the Gaussians smaller where there are more of them.
bool write_splats(const std::string& path, size_t count, int degree) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    // The DC term's three coefficients have their own properties, so f_rest holds what is left.
    // Degree 0 has one coefficient a channel and leaves none; degree 3 has 16, which leaves 3 * 15
    // = 45.
    const int rest = 3 * (sh_count(degree) - 1);
    std::string header =
        "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(count) + "\n";
    for (const char* name : {"x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2"})
        header += std::string("property float ") + name + "\n";
    for (int k = 0; k < rest; ++k) header += "property float f_rest_" + std::to_string(k) + "\n";
    for (const char* name :
         {"opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"})
        header += std::string("property float ") + name + "\n";
    header += "end_header\n";
    fwrite(header.data(), 1, header.size(), f);
    // The fixed seed makes repeated runs write the same Gaussians for a given count and degree, so
    // their figures can be compared.
    std::mt19937 random(1);
    std::normal_distribution<float> normal(0, 1);
    std::uniform_real_distribution<float> unit(-1, 1);
    // Scales are stored as logarithms. The cube root keeps count times size cubed constant, so the
    // ball is about equally full at any count: 0.02 at 100k, about 0.0093 at 1M and 0.0064 at 3M.
    const float log_size = std::log(0.02f * std::cbrt(1e5f / static_cast<float>(count)));
    // 17 is position 3, normal 3, f_dc 3, opacity 1, scale 3 and rotation 4. The offsets below
    // must follow the header's property order; with rest = 45 a record is 62 floats, or 248 bytes.
    const size_t values = 17 + rest;
    std::vector<float> record(values);
    for (size_t i = 0; i < count; ++i) {
        float x, y, z;
        // Draws from the enclosing cube until a point falls inside the ball, which spreads the
        // centres evenly through its volume. About 52% of the tries are kept.
        do x = unit(random), y = unit(random), z = unit(random);
        while (x * x + y * y + z * z > 1);
        float* r = record.data();
        r[0] = x, r[1] = y, r[2] = z, r[3] = r[4] = r[5] = 0;
        for (int c = 0; c < 3; ++c) r[6 + c] = normal(random);
        for (int k = 0; k < rest; ++k) r[9 + k] = 0.1f * normal(random);
        // This layout stores opacity before the sigmoid, so values of -2 and 2 stand for opacities
        // of about 0.12 and 0.88.
        r[9 + rest] = 2 * normal(random);
        for (int k = 0; k < 3; ++k) r[10 + rest + k] = log_size + 0.5f * normal(random);
        // Four independent normals point in no favoured direction, so the rotations are uniform
        // once the quaternion is normalised; it is not of unit length here.
        for (int k = 0; k < 4; ++k) r[13 + rest + k] = normal(random);
        fwrite(r, sizeof(float), values, f);
    }
    return fclose(f) == 0;
}

size_t file_size(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return 0;
    fseek(f, 0, SEEK_END);
    const long n = ftell(f);
    fclose(f);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// What read_mesh fills for one file. A splat file's centres are in points and the rest of its
// Gaussians in extras.splats, so drawing needs both.
struct Loaded {
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    MeshExtras extras;
};

// The fastest of `runs` loads by read_mesh, in seconds; the last load kept in `out`.
double time_load(const std::string& path, int runs, Loaded& out) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        // Drops the previous load's arrays before the clock starts, so each run pays for its own
        // allocations and none pays for freeing the last.
        out = Loaded();
        std::string error;
        const double start = now_s();
        if (read_mesh(path.c_str(), out.points, out.colors, out.faces, out.extras, error) !=
            MESH_OK) {
            fprintf(stderr, "vantor_splat_bench: %s: %s\n", path.c_str(), error.c_str());
            exit(1);
        }
        // The minimum is kept because other work on the machine can only lengthen a load.
        best = std::min(best, now_s() - start);
    }
    return best;
}

// A perspective view of the ball from azimuth `degrees`, filling the frame's height.
void set_camera(int width, int height, double degrees) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // At distance 2.6 a ball of radius 1 spans about 22.6 degrees either side of the axis, inside
    // the 25 given here, and depths 1.6 to 3.6, inside 0.5 to 10.
    gluPerspective(50, static_cast<double>(width) / height, 0.5, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // OpenGL applies the last call first: the ball turns about its own y axis, is tilted by 20
    // degrees, then moved away from the eye.
    glTranslated(0, 0, -2.6);
    glRotated(20, 1, 0, 0);
    glRotated(degrees, 0, 1, 0);
}

// Seconds of processor time the whole process (OpenGL's threads too) has taken.
double cpu_s() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // User and system time are summed over threads, so this can outrun the clock: four threads
    // busy for 100 ms add 400 ms.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Times are in seconds and become milliseconds when printed; scratch is in bytes.
struct FrameFigures {
    double project = 0, sort = 0, composite = 0, draw = 0, total = 0, cpu = 0;
    size_t drawn = 0, scratch = 0;
};

// The median figures of `frames` frames around the ball into the framebuffer bound now.
FrameFigures time_frames(const Loaded& scene, int width, int height, int frames) {
    std::vector<double> project, sort, composite, draw, total, cpu;
    FrameFigures f;
    // One extra frame is drawn and left out of the figures. With 5 frames the views are 60 degrees
    // apart, and those at 60 to 300 are measured.
    for (int i = 0; i < frames + 1; ++i) {
        set_camera(width, height, 360.0 * i / (frames + 1));
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        std::string why;
        const double start = now_s(), cpu_start = cpu_s();
        if (!draw_splats(scene.points, scene.extras.splats, why)) {
            fprintf(stderr, "vantor_splat_bench: %s\n", why.c_str());
            exit(1);
        }
        const double end = now_s(), cpu_end = cpu_s();
        if (i == 0) continue;  // the first frame sizes the buffers
        const SplatTimes t = last_splat_times();
        project.push_back(t.project), sort.push_back(t.sort), draw.push_back(t.draw);
        composite.push_back(t.composite);
        total.push_back(end - start);
        cpu.push_back(cpu_end - cpu_start);
        // Overwritten each time, so the count printed is the last view's, while the times are
        // medians over the views.
        f.drawn = t.drawn;
    }
    // Each median is taken on its own and may come from a different frame, so the stages need not
    // add up to the total.
    f.project = stats_of(project).median, f.sort = stats_of(sort).median;
    f.composite = stats_of(composite).median;
    f.draw = stats_of(draw).median, f.total = stats_of(total).median;
    f.cpu = stats_of(cpu).median;
    f.scratch = splat_draw_bytes();
    return f;
}

double peak_rss_mib() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB. It is the highest value since the process started and does not
    // fall when memory is freed.
    return usage.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> counts = {100000, 1000000, 3000000};
    int frames = 5;
    // Options are read as name and value pairs; an unknown pair is skipped, and so is a last
    // argument without a value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--frames")) frames = std::max(1, atoi(argv[i + 1]));
        if (!strcmp(argv[i], "--counts")) {
            counts.clear();
            for (char* p = argv[i + 1]; *p;) {
                counts.push_back(strtoul(p, &p, 10));
                if (*p == ',') ++p;
            }
        }
    }
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(640, 480);
    glutCreateWindow("vantor splat benchmark");
    // freeglut needs a display callback for a window it handles; this one is empty because
    // time_frames does the drawing.
    glutDisplayFunc([] {});
    for (int i = 0; i < 20; ++i) glutMainLoopEvent();
    std::string error;
    if (!frame_buffer_open(1920, 1080, 0, error)) {
        fprintf(stderr, "vantor_splat_bench: %s\n", error.c_str());
        return 1;
    }
    // Remembers the framebuffer just opened, so that the loop below can switch between it and the
    // window, which is only 640 x 480.
    GLint large = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &large);
    time_splat_draws(true);

    char dir_template[] = "/tmp/vantor-splat-bench-XXXXXX";
    const std::string dir = mkdtemp(dir_template);

    // The binary mesh's load per byte, the splat files' yardstick.
    const std::string mesh_ascii = dir + "/torus.ply", mesh_binary = dir + "/torus.bin.ply";
    // The 1000 x 1000 grid gives the 1M vertices and 2M faces that the printf below states as
    // fixed text; change them together.
    write_torus_mesh(mesh_ascii, mesh_binary, 1000, 1000, TOOL_LAYOUT);
    Loaded mesh;
    const double mesh_load = time_load(mesh_binary, 5, mesh);
    const double mesh_per_byte = mesh_load / file_size(mesh_binary) * 1e9;
    printf(
        "Binary mesh (tool layout, 1M vertices, 2M faces, %.1f MB): load %.1f ms, %.2f ns a "
        "byte\n\n",
        file_size(mesh_binary) / kMB, mesh_load * 1e3, mesh_per_byte);
    // Frees the mesh before any splats are loaded, so the peak memory printed at the end does not
    // count both at once.
    mesh = Loaded();
    unlink(mesh_ascii.c_str());
    unlink(mesh_binary.c_str());

    printf(
        "Gaussians | degree | file MB | load ms (ns/byte, x mesh) | bytes/Gaussian kept | "
        "frame size | drawn | project ms | sort ms | composite ms | draw ms | frame ms | "
        "processor ms | frame bytes/Gaussian\n");
    printf("---|---|---|---|---|---|---|---|---|---|---|---|---|---\n");
    // Stays negative unless the 1M, degree 3, 640 x 480 case runs, as when --counts leaves it out;
    // the goal line is then not printed.
    double goal_frame = -1;
    for (size_t count : counts)
        for (int degree : {0, 3}) {
            const std::string path = dir + "/splats.ply";
            if (!write_splats(path, count, degree)) {
                fprintf(stderr, "vantor_splat_bench: cannot write %s\n", path.c_str());
                return 1;
            }
            const size_t bytes = file_size(path);
            Loaded scene;
            // Above 1M the figure is a single load, not the best of three, so it is more open to
            // noise.
            const double load = time_load(path, count > 1000000 ? 1 : 3, scene);
            // The scene is in memory by now. Removing the file here keeps one splat file on disk
            // at a time and leaves the directory empty for rmdir.
            unlink(path.c_str());
            const Splats& s = scene.extras.splats;
            // Capacity, not size, counts what the vectors really hold, spare room included. At
            // degree 3 the harmonics alone take at least 48 * 4 = 192 bytes a Gaussian.
            const double kept =
                (scene.points.capacity() * sizeof(Point3f) +
                 scene.colors.capacity() * sizeof(Color3ub) + s.opacity.capacity() * 4 +
                 s.covariance.capacity() * sizeof(Sym3) + s.sh.capacity() * 4) /
                static_cast<double>(count);
            for (int large_frame = 0; large_frame < 2; ++large_frame) {
                const int width = large_frame ? 1920 : 640, height = large_frame ? 1080 : 480;
                // Framebuffer 0 is the window's own, used for the small frame; time_frames draws
                // into whichever is bound here.
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, large_frame ? large : 0);
                const FrameFigures f = time_frames(scene, width, height, frames);
                printf(
                    "%zu | %d | %.1f | %.0f (%.2f, %.2f x) | %.0f | %dx%d | %zu | %.1f | %.1f | "
                    "%.1f | %.1f | %.1f | %.0f | %.0f\n",
                    count, degree, bytes / kMB, load * 1e3, load / bytes * 1e9,
                    load / bytes * 1e9 / mesh_per_byte, kept, width, height, f.drawn,
                    f.project * 1e3, f.sort * 1e3, f.composite * 1e3, f.draw * 1e3, f.total * 1e3,
                    f.cpu * 1e3, static_cast<double>(f.scratch) / count);
                // Shows each row as soon as it is measured, even when the output goes to a pipe or
                // a file.
                fflush(stdout);
                if (count == 1000000 && degree == 3 && !large_frame) goal_frame = f.total;
            }
        }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    rmdir(dir.c_str());
    printf("\nPeak memory: %.0f MiB\n", peak_rss_mib());
    if (goal_frame >= 0)
        printf("Goal: 1M Gaussians, degree 3, 640x480 at most 500 ms a frame: %.0f ms, %s\n",
               goal_frame * 1e3, verdict(goal_frame <= 0.5));
    return 0;
}
