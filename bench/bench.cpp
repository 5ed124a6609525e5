// vantor_bench: how fast the viewer loads, draws and exports, in printed tables: the reader
// against the reference reader and the floors (load.cpp); display() against the arrays' floor
// and the immediate-mode loop; the export's steps and the knot's export; the binary's
// turntable and playback, with and without X, at 640 x 480 and 1920 x 1080, antialiased or not.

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
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "draw_arrays.h"
#include "formats.h"
#include "load.h"
#include "mesh_gen.h"
#include "normals.h"
#include "playback.h"
#include "png_writer.h"
#include "viewer.h"

namespace {

// Grid sizes of the generated tori: 1,000,000 vertices / 2,000,000 faces, and 100,000 / 200,000.
const int kBigU = 1000, kBigV = 1000, kMidU = 400, kMidV = 250;
// Measured loads of each file and reader, and measured frames of each drawing.
const int kDefaultRuns = 7, kDefaultFrames = 7;
// Goals: display over the vertex-array floor, and the export's per-frame cost over the
// sum of its steps.
const double kDisplayGoal = 1.1, kExportGoal = 1.2;
// Goal for a frame of the big closed mesh at 640 x 480, culled, in ms; and of the pixels
// drawn, at most one in this many may differ from both sides' drawing.
const double kCulledFrameGoalMs = 125;
const size_t kMostSilhouettePixels = 10000;
// Cameras of the big mesh at which display() is checked against the reference, pixel for
// pixel: a turntable of this many steps under the start-up view, tilted this many degrees
// towards the viewer.
const int kCheckedViews = 8;
const double kTurntableTilt = 20;
// The vantor binary's turntable of the big mesh (vantor-path orbit): frames, runs timed,
// and the goal for the whole run (load, drawing, export) in seconds.
const int kTurntableFrames = 48, kTurntableRuns = 3;
const double kTurntableGoalS = 10;
// Goal for the knot's export, whose writer thread encodes while the next frame is drawn:
// its time over the sequential reference's. Rounds of the bundled orbit measured.
const double kKnotExportGoal = 0.62;
const int kKnotRounds = 7;
// The viewer's window and its start-up view: 640 x 480, ortho x in +-w/h, scale 0.25.
const int kWidth = 640, kHeight = 480;
const double kModelScale = 0.25;
// How long to wait for the window to be exposed.
const double kWindowWaitS = 30;

// ---------------------------------------------------------------------------
// Drawing and frame export on a real window
// ---------------------------------------------------------------------------

// The mesh at `path` made the scene as the viewer makes it (read_mesh, then set_scene);
// false, with the reason in `error`, when it cannot be read.
bool show_mesh(const std::string& path, std::string& error) {
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    MeshExtras extras;
    if (read_mesh(path.c_str(), points, colors, faces, extras, error) != MESH_OK) return false;
    set_scene(points, colors, faces, extras);
    return true;
}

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

// The reference: the old immediate-mode loop, one glColor3ub/glVertex3f pair per corner,
// which display() must match pixel for pixel.
void draw_reference_frame() {
    draw_scene_immediate();
    glutSwapBuffers();
}

// The model-view matrices of a turntable under the current one: `steps` even turns about
// the model's y axis, tilted towards the viewer.
std::vector<std::vector<double>> turntable(int steps) {
    std::vector<std::vector<double>> cameras;
    for (int i = 0; i < steps; ++i) {
        glPushMatrix();
        glRotated(kTurntableTilt, 1, 0, 0);
        glRotated(360.0 * i / steps, 0, 1, 0);
        std::vector<double> m(16);
        glGetDoublev(GL_MODELVIEW_MATRIX, m.data());
        glPopMatrix();
        cameras.push_back(m);
    }
    return cameras;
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

    // The three drawings' pictures along a turntable (which also warms them up).
    size_t lit = 0, from_floor = 0, from_reference = 0;
    for (const std::vector<double>& camera : turntable(kCheckedViews)) {
        glPushMatrix();
        glLoadMatrixd(camera.data());
        timed_frame(display);
        std::vector<unsigned char> shown = frame_pixels(width, height);
        timed_frame(draw_arrays_frame);
        std::vector<unsigned char> floor_px = frame_pixels(width, height);
        timed_frame(draw_reference_frame);
        std::vector<unsigned char> reference_px = frame_pixels(width, height);
        glPopMatrix();
        lit += lit_pixels(shown);
        from_floor += differing_pixels(shown, floor_px);
        from_reference += differing_pixels(shown, reference_px);
    }

    std::vector<double> t_display, t_both, t_arrays, t_loop;
    for (int i = 0; i < frames; ++i) {
        t_display.push_back(timed_frame(display));
        set_cull_least_faces(SIZE_MAX);
        t_both.push_back(timed_frame(display));
        set_cull_least_faces(kCullLeastFaces);
        t_arrays.push_back(timed_frame(draw_arrays_frame));
        t_loop.push_back(timed_frame(draw_reference_frame));
    }
    display();
    const FaceCull cull = last_face_cull();
    double floor = stats_of(t_arrays).median;
    printf("\nDrawing %zu faces in a %dx%d window: median of %d frames, interleaved;\n",
           g_faces.size(), width, height, frames);
    printf("each frame ends with the buffer swap and glFinish.\n\n");
    printf("  %-44s %9s %17s %7s\n", "drawing", "median ms", "min..max ms", "/floor");
    print_row(cull == CULL_NONE ? "display(): vertex arrays, float colours"
                                : "display(): the same, faces turned away culled",
              t_display, floor);
    print_row("display() with both sides drawn (no culling)", t_both, floor);
    print_row("floor: vertex arrays + one glDrawElements", t_arrays, floor);
    print_row("reference: old immediate-mode loop", t_loop, floor);
    DrawArrays copies;
    make_draw_arrays(copies, g_colors);
    printf("  copies display() keeps beside the arrays (float colours): %.1f MiB\n",
           draw_array_bytes(copies) / kMiB);
    printf(
        "  pixels over a %d-step turntable: %zu lit by display(); differing from the "
        "reference: %zu\n  (at the silhouette, where faces turned away are culled), from the "
        "floor (colours as bytes): %zu\n",
        kCheckedViews, lit, from_reference, from_floor);
    // The fastest frames show the cost with the least interference from other processes.
    double x = stats_of(t_display).median / floor;
    const size_t most_differing = cull == CULL_NONE ? 0 : lit / kMostSilhouettePixels;
    printf(
        "  goal: display() within %.1fx the floor, at most %.0f ms a frame at 640x480, and the\n"
        "  reference's pixels but for at most 1 in %zu drawn: %.2fx, %.1f ms (fastest frames: "
        "%.2fx), %zu pixels differ: %s\n",
        kDisplayGoal, kCulledFrameGoalMs, kMostSilhouettePixels, x,
        stats_of(t_display).median * 1e3, stats_of(t_display).min / stats_of(t_arrays).min,
        from_reference,
        verdict(x <= kDisplayGoal && stats_of(t_display).median * 1e3 <= kCulledFrameGoalMs &&
                from_reference <= most_differing));
}

// The lit looks' cost on the big mesh: a vertex-coloured mesh drawn lit against the lit
// grey look (crease normals' own cost: run_normals, in a process of its own).
// Figures only; the goal is printed beside them.
void run_looks(int frames) {
    std::vector<Point3f> points = g_points;
    std::vector<Color3ub> colors = g_colors;
    std::vector<Face> faces = g_faces;
    MeshExtras extras = g_extras;
    printf("\nThe lit looks on %zu faces:\n", faces.size());

    // The same surface drawn three ways, frames interleaved.
    MeshExtras lit_grey = extras, lit_colours = extras;
    std::vector<Point3f> p = points;
    std::vector<Color3ub> c = colors, grey(colors.size(), Color3ub{200, 200, 200});
    std::vector<Face> f = faces;
    crease_normals(p, c, f, kCreaseDegrees, lit_grey.normals);
    grey.resize(p.size(), Color3ub{200, 200, 200});
    lit_grey.vertex_colors = false;
    lit_colours.normals = lit_grey.normals;
    lit_colours.shade_colors = true;
    struct Look {
        const char* name;
        std::vector<Color3ub>* colours;
        MeshExtras* extras;
        std::vector<double> times;
    };
    Look looks[] = {{"vertex colours, unlit (the default)", &c, &extras, {}},
                    {"lit grey, crease normals", &grey, &lit_grey, {}},
                    {"lit vertex colours (--shade-colours)", &c, &lit_colours, {}}};
    for (int i = 0; i < frames + 1; ++i)
        for (Look& look : looks) {
            std::vector<Point3f> sp = p;
            std::vector<Color3ub> sc = *look.colours;
            std::vector<Face> sf = f;
            MeshExtras se = *look.extras;
            set_scene(sp, sc, sf, se);
            timed_frame(display);  // the copies made again after the change
            if (i > 0) look.times.push_back(timed_frame(display));
        }
    const double grey_ms = stats_of(looks[1].times).median;
    printf("\n  %-44s %9s\n", "drawing, 640x480", "median ms");
    for (const Look& look : looks)
        printf("  %-44s %9.1f  %.2fx the lit grey look (goal for lit colours: 1.1x)\n", look.name,
               stats_of(look.times).median * 1e3, stats_of(look.times).median / grey_ms);
    set_scene(points, colors, faces, extras);
}

// The big mesh's vertices drawn as point clouds, without its faces: in their colours, lit
// grey from their normals, and grey without normals; and a frame at a closer zoom. The
// first frame after the change also measures the cloud once (its spacing); it is shown
// apart. Figures only.
void run_points(int frames) {
    std::vector<Point3f> points = g_points;
    std::vector<Color3ub> colors = g_colors;
    std::vector<Face> faces = g_faces;
    MeshExtras extras = g_extras;
    MeshExtras coloured = extras, lit = extras, grey = extras;
    std::vector<Point3f> normals;
    face_normals(points, faces, normals);
    coloured.normals.clear();
    lit.vertex_colors = grey.vertex_colors = false;
    lit.normals = normals;
    grey.normals.clear();
    const std::vector<Color3ub> grey_fill(colors.size(), Color3ub{200, 200, 200});
    struct Cloud {
        const char* name;
        const std::vector<Color3ub>* colours;
        MeshExtras* extras;
        std::vector<double> first, times, zoomed;
    };
    Cloud clouds[] = {{"vertex colours", &colors, &coloured, {}, {}, {}},
                      {"lit grey, the file's normals", &grey_fill, &lit, {}, {}, {}},
                      {"grey without normals", &grey_fill, &grey, {}, {}, {}}};
    for (int i = 0; i < frames + 1; ++i)
        for (Cloud& cloud : clouds) {
            std::vector<Point3f> sp = points;
            std::vector<Color3ub> sc = *cloud.colours;
            std::vector<Face> none;
            MeshExtras se = *cloud.extras;
            set_scene(sp, sc, none, se);
            const double first = timed_frame(display);
            if (i == 0) continue;
            cloud.first.push_back(first);
            cloud.times.push_back(timed_frame(display));
            glPushMatrix();
            glScaled(4, 4, 4);
            cloud.zoomed.push_back(timed_frame(display));
            glPopMatrix();
        }
    printf("\nThe big mesh's %zu vertices as a point cloud, 640x480, median of %d frames:\n\n",
           points.size(), frames);
    printf("  %-36s %12s %12s %12s\n", "cloud", "frame ms", "zoomed 4x ms", "first ms");
    for (const Cloud& cloud : clouds)
        printf("  %-36s %12.1f %12.1f %12.1f\n", cloud.name, stats_of(cloud.times).median * 1e3,
               stats_of(cloud.zoomed).median * 1e3, stats_of(cloud.first).median * 1e3);
    set_scene(points, colors, faces, extras);
}

// The export's image buffer: 8-bit RGB, rows padded to 4 bytes like OpenGL's pack
// alignment, the bottom row first as glReadPixels reads it; and the encoder's work space.
struct ExportBuffer {
    int width, height;
    size_t step;
    std::vector<unsigned char> bytes;
    PngScratch scratch;
    std::vector<unsigned char> png;
    ExportBuffer(int w, int h)
        : width(w), height(h), step((static_cast<size_t>(w) * 3 + 3) & ~size_t(3)), bytes(step * h) {}
    PngImage image() const {
        return PngImage{bytes.data(), width, height, 3, step, true};
    }
};

void read_back(ExportBuffer& b) {
    glReadPixels(0, 0, b.width, b.height, GL_RGB, GL_UNSIGNED_BYTE, b.bytes.data());
}

bool write_bytes(const std::vector<unsigned char>& png, const std::string& path) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
    return fclose(f) == 0 && ok;
}

void encode_and_write(ExportBuffer& b, const std::string& path) {
    encode_png(b.image(), b.png, b.scratch);
    write_bytes(b.png, path);
}

// The buffer as OpenCV holds an image: upright, BGR.
cv::Mat upright_bgr(const ExportBuffer& b) {
    cv::Mat upright(b.height, b.width, CV_8UC3);
    for (int y = 0; y < b.height; ++y) {
        const unsigned char* from = b.bytes.data() + (b.height - 1 - y) * b.step;
        unsigned char* to = upright.ptr(y);
        for (int x = 0; x < 3 * b.width; x += 3)
            to[x] = from[x + 2], to[x + 1] = from[x + 1], to[x + 2] = from[x];
    }
    return upright;
}

// OpenCV's encoder, which frames went through before: the upright BGR copy, then imencode.
void opencv_encode_and_write(const ExportBuffer& b, const std::string& path) {
    std::vector<unsigned char> png;
    cv::imencode(".png", upright_bgr(b), png);
    write_bytes(png, path);
}

void run_export(int frames, const std::string& dir) {
    const int width = glutGet(GLUT_WINDOW_WIDTH), height = glutGet(GLUT_WINDOW_HEIGHT);
    ExportBuffer buffer(width, height);
    const std::string path = dir + "/frame-000000.png";
    auto draw = [] {
        display();
        glFinish();
    };
    std::vector<double> t_draw, t_read, t_opencv, t_png, t_all, t_viewer;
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
        opencv_encode_and_write(buffer, path);
        double t3 = now_s();
        encode_and_write(buffer, path);
        double t4 = now_s();

        double t5 = now_s();
        draw();
        read_back(buffer);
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
        t_opencv.push_back(t3 - t2);
        t_png.push_back(t4 - t3);
        t_all.push_back(t6 - t5);
    }
    double sum = stats_of(t_draw).median + stats_of(t_read).median + stats_of(t_png).median;
    printf(
        "\nFrame export, %dx%d: median of %d frames; each step timed alone, then the steps in\n"
        "one, then the viewer's export_frames for one camera; interleaved.\n\n",
        width, height, frames);
    printf("  %-44s %9s %17s %7s\n", "step", "median ms", "min..max ms", "/sum");
    print_row("draw: display() + glFinish", t_draw, 0);
    print_row("read back: glReadPixels GL_RGB", t_read, 0);
    print_row("write: encode_png + fwrite/fclose", t_png, 0);
    print_row("(not summed) flip + cv::imencode + fwrite", t_opencv, 0);
    printf("  %-44s %9.1f\n", "sum of the steps", sum * 1e3);
    print_row("per frame: the steps composed here", t_all, sum);
    print_row("per frame: the viewer's export_frames", t_viewer, sum);
    double x = stats_of(t_viewer).median / sum;
    double fastest = stats_of(t_draw).min + stats_of(t_read).min + stats_of(t_png).min;
    printf(
        "  goal: export_frames within %.1fx the sum of its steps: %.2fx (fastest frames: "
        "%.2fx): %s\n",
        kExportGoal, x, stats_of(t_viewer).min / fastest, verdict(x <= kExportGoal));
}

// The sequential reference for the knot's export: every step of a frame one after
// another on this thread (draw, read back, flip, encode, write beside the name and
// rename), the same work the viewer's export does with its writer thread.
bool sequential_export(const double projection[16], const std::vector<double*>& cameras,
                       const std::string& dir, void (*draw)() = draw_scene) {
    const int width = glutGet(GLUT_WINDOW_WIDTH), height = glutGet(GLUT_WINDOW_HEIGHT);
    ExportBuffer buffer(width, height);
    std::vector<unsigned char> png;
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(projection);
    glMatrixMode(GL_MODELVIEW);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadBuffer(GL_BACK);
    for (unsigned i = 0; i < cameras.size(); ++i) {
        glLoadMatrixd(cameras[i]);
        draw();
        read_back(buffer);
        glutSwapBuffers();
        if (!encode_png(buffer.image(), png, buffer.scratch)) return false;
        const std::string path = dir + "/" + frame_name(i);
        std::string tmp = path + ".XXXXXX";
        int fd = mkstemp(&tmp[0]);
        if (fd < 0) return false;
        bool ok = write(fd, png.data(), png.size()) == static_cast<ssize_t>(png.size());
        ok = close(fd) == 0 && ok;
        if (!ok || rename(tmp.c_str(), path.c_str()) != 0) return false;
    }
    return true;
}

// The whole content of the file at `path`; empty if it cannot be read.
std::string file_contents(const std::string& path) {
    std::string data;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return data;
    char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, f)) > 0) data.append(block, got);
    fclose(f);
    return data;
}

// Removes the frame files of `count` cameras from `dir`, then `dir`.
void remove_frames(const std::string& dir, size_t count) {
    for (unsigned i = 0; i < count; ++i) unlink((dir + "/" + frame_name(i)).c_str());
    rmdir(dir.c_str());
}

// Runs the vantor binary on `mesh` and the playback file `path` in `cwd`, its output
// discarded; the seconds it took, or a negative number if it failed.
double run_vantor(const std::string& mesh, const std::string& path, const std::string& cwd) {
    fflush(stdout);
    double t0 = now_s();
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(VANTOR_BIN, VANTOR_BIN, mesh.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    double t = now_s() - t0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

// The big mesh (`mesh`, already in the scene store) along vantor-path's orbit, played back
// by the vantor binary: load, drawing and export in one process, as a user runs it. Its
// frames are then checked against the immediate-mode drawing of the same cameras.
void run_turntable(const std::string& mesh, const std::string& label, const std::string& dir) {
    const int width = glutGet(GLUT_WINDOW_WIDTH), height = glutGet(GLUT_WINDOW_HEIGHT);
    // The turntable as a user makes it: vantor-path's orbit fitted to the mesh.
    const std::string path = dir + "/turntable.bin", frames_dir = dir + "/turntable";
    const std::string command = std::string("'") + VANTOR_PATH_BIN + "' orbit '" + mesh + "' -n " +
                                std::to_string(kTurntableFrames) + " -o '" + path +
                                "' >/dev/null 2>&1";
    double projection[16];
    std::vector<double*> cameras;
    if (system(command.c_str()) != 0 || !read_playback(path.c_str(), projection, cameras) ||
        cameras.size() != kTurntableFrames) {
        printf("\nvantor-path orbit failed: turntable skipped\n");
        return;
    }
    mkdir(frames_dir.c_str(), 0777);
    std::vector<double> times;
    for (int run = 0; run < kTurntableRuns; ++run) {
        const double t = run_vantor(mesh, path, frames_dir);
        if (t < 0) break;
        times.push_back(t);
    }

    // The frames as the reference draws them, read back and turned upright as the export does:
    // the same but at silhouette pixels where the faces turned away are culled.
    size_t identical = 0;
    ExportBuffer buffer(width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(projection);
    glMatrixMode(GL_MODELVIEW);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadBuffer(GL_BACK);
    for (unsigned i = 0; times.size() == kTurntableRuns && i < cameras.size(); ++i) {
        glLoadMatrixd(cameras[i]);
        draw_scene_immediate();
        read_back(buffer);
        glutSwapBuffers();
        const cv::Mat drawn = upright_bgr(buffer);
        cv::Mat written = cv::imread(frames_dir + "/" + frame_name(i), cv::IMREAD_COLOR);
        if (written.size() != drawn.size() || written.type() != drawn.type()) continue;
        cv::Mat differ, lit;
        cv::compare(written.reshape(1, written.rows * written.cols), drawn.reshape(1, drawn.rows * drawn.cols), differ, cv::CMP_NE);
        cv::compare(drawn.reshape(1, drawn.rows * drawn.cols), 0, lit, cv::CMP_NE);
        cv::Mat any_differ, any_lit;
        cv::reduce(differ, any_differ, 1, cv::REDUCE_MAX);
        cv::reduce(lit, any_lit, 1, cv::REDUCE_MAX);
        identical += static_cast<size_t>(cv::countNonZero(any_differ)) <=
                     static_cast<size_t>(cv::countNonZero(any_lit)) / kMostSilhouettePixels;
    }
    remove_frames(frames_dir, cameras.size());
    unlink(path.c_str());
    for (double* m : cameras) delete[] m;
    if (times.size() != kTurntableRuns) {
        printf("\nvantor failed on the turntable: skipped\n");
        return;
    }

    const Stats t = stats_of(times);
    printf(
        "\nTurntable of the big mesh (%zu faces, %s): the vantor binary plays the %d cameras\n"
        "of vantor-path orbit into PNG frames, load included; %d runs.\n\n",
        g_faces.size(), label.c_str(), kTurntableFrames, kTurntableRuns);
    printf("  %-44s %9.2f s (min..max %.2f..%.2f s), %.0f ms a frame\n",
           "vantor model.ply turntable.bin", t.median, t.min, t.max,
           t.median * 1e3 / kTurntableFrames);
    printf("  frames with the immediate-mode drawing's pixels (but for 1 in %zu, at silhouettes): %zu of %d\n", kMostSilhouettePixels, identical,
           kTurntableFrames);
    printf("  goal: the turntable in at most %.0f s, every frame identical: %.2f s: %s\n",
           kTurntableGoalS, t.median,
           verdict(t.median <= kTurntableGoalS && identical == cameras.size()));
}

// The bundled knot along the bundled orbit: the viewer's export, whose writer thread
// encodes while the next frame is drawn, against the sequential reference.
void run_knot_export(const std::string& dir) {
    const std::string mesh = SAMPLES_DIR "/knot.ply", path = SAMPLES_DIR "/orbit.bin";
    std::string error;
    double projection[16];
    std::vector<double*> cameras;
    if (!show_mesh(mesh, error) || !read_playback(path.c_str(), projection, cameras) ||
        cameras.empty()) {
        printf("\ncannot read %s or %s: knot export skipped\n", mesh.c_str(), path.c_str());
        return;
    }
    const std::string ref_dir = dir + "/knot-reference", viewer_dir = dir + "/knot-viewer",
                      immediate_dir = dir + "/knot-immediate";
    for (const std::string& d : {ref_dir, viewer_dir, immediate_dir}) mkdir(d.c_str(), 0777);
    char cwd_text[4096];
    if (!getcwd(cwd_text, sizeof cwd_text)) return;
    const std::string cwd = cwd_text;

    std::vector<double> t_ref, t_viewer;
    bool ok = true;
    for (int round = -1; ok && round < kKnotRounds; ++round) {  // round -1 warms up
        double t0 = now_s();
        ok = sequential_export(projection, cameras, ref_dir);
        double t1 = now_s();
        std::string failed;
        ok = ok && chdir(viewer_dir.c_str()) == 0;
        double t2 = now_s();
        ok = ok && export_frames(projection, cameras, failed) == EXPORT_OK;
        double t3 = now_s();
        ok = chdir(cwd.c_str()) == 0 && ok;
        if (round < 0) continue;
        t_ref.push_back((t1 - t0) / cameras.size());
        t_viewer.push_back((t3 - t2) / cameras.size());
    }
    // The frames the old immediate-mode drawing gives, for the viewer's to match.
    ok = ok && sequential_export(projection, cameras, immediate_dir, draw_scene_immediate);
    size_t differing = 0, from_immediate = 0;
    for (unsigned i = 0; ok && i < cameras.size(); ++i) {
        const std::string a = file_contents(viewer_dir + "/" + frame_name(i));
        if (a.empty() || a != file_contents(ref_dir + "/" + frame_name(i))) ++differing;
        if (a.empty() || a != file_contents(immediate_dir + "/" + frame_name(i))) ++from_immediate;
    }
    for (const std::string& d : {ref_dir, viewer_dir, immediate_dir})
        remove_frames(d, cameras.size());
    if (!ok) {
        printf("\nknot export failed: skipped\n");
        return;
    }

    const Stats ref = stats_of(t_ref), viewer = stats_of(t_viewer);
    printf(
        "\nFrame export of the bundled knot (%zu faces) along the bundled orbit, %d cameras,\n"
        "%dx%d: per frame, median of %d rounds, interleaved.\n\n",
        g_faces.size(), static_cast<int>(cameras.size()), glutGet(GLUT_WINDOW_WIDTH),
        glutGet(GLUT_WINDOW_HEIGHT), kKnotRounds);
    printf("  %-44s %9s %17s %7s %9s\n", "export", "median ms", "min..max ms", "/ref", "frames/s");
    auto row = [&](const char* name, const Stats& t) {
        char range[32];
        snprintf(range, sizeof range, "%.2f..%.2f", t.min * 1e3, t.max * 1e3);
        printf("  %-44s %9.2f %17s %7.2f %9.1f\n", name, t.median * 1e3, range,
               t.median / ref.median, 1 / t.median);
    };
    row("reference: draw, read, flip, encode, write", ref);
    row("export_frames: writer thread", viewer);
    printf(
        "  frames identical byte for byte to the reference's: %zu of %zu; to the immediate-mode "
        "drawing's: %zu of %zu\n",
        cameras.size() - differing, cameras.size(), cameras.size() - from_immediate,
        cameras.size());
    double x = viewer.median / ref.median;
    printf(
        "  goal: export_frames at most %.2fx the reference's time: %.2fx (fastest rounds: "
        "%.2fx): %s\n",
        kKnotExportGoal, x, viewer.min / ref.min,
        verdict(x <= kKnotExportGoal && !differing && !from_immediate));
}

// ---------------------------------------------------------------------------
// A viewer's start-up: exec to its first frame, and to its main loop with a big mesh
// ---------------------------------------------------------------------------

// Goals: a viewer's CPU from exec to the end of a one-triangle frame; exec to the main loop
// for the big binary mesh over the in-process read of it.
const double kStartCpuGoalMs = 60, kExecLoadGoal = 1.2;
const int kStartRuns = 15, kExecLoadRounds = 11;

bool copy_records(const std::string& from, const std::string& to, size_t count);

// Runs `command` (through the shell, output discarded) `runs` times: the median wall and
// CPU (user and system, the children's) seconds.
void time_command(const std::string& command, int runs, double& wall, double& cpu) {
    std::vector<double> walls, cpus;
    for (int i = 0; i < runs; ++i) {
        rusage before{}, after{};
        getrusage(RUSAGE_CHILDREN, &before);
        const double t0 = now_s();
        if (system(command.c_str()) != 0) return;
        walls.push_back(now_s() - t0);
        getrusage(RUSAGE_CHILDREN, &after);
        auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
        cpus.push_back(seconds(after.ru_utime) - seconds(before.ru_utime) +
                       seconds(after.ru_stime) - seconds(before.ru_stime));
    }
    wall = stats_of(walls).median;
    cpu = stats_of(cpus).median;
}

// This program's option that reads a mesh in a fresh process: read_mesh of the path, its
// wall and CPU seconds printed.
const char* const kTimeReadOption = "--time-read-mesh";

// Prints the wall and CPU seconds of read_mesh of `path` in this process; 1 on failure.
int time_read_mesh(const char* path) {
    std::vector<Point3f> p;
    std::vector<Color3ub> c;
    std::vector<Face> f;
    MeshExtras extras;
    std::string error;
    timespec c0, c1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    const double t0 = now_s();
    const MeshStatus status = read_mesh(path, p, c, f, extras, error);
    const double t1 = now_s();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    if (status != MESH_OK) return 1;
    printf("%.9f %.9f\n", t1 - t0, (c1.tv_sec - c0.tv_sec) + (c1.tv_nsec - c0.tv_nsec) * 1e-9);
    return 0;
}

// read_mesh of `path` in a fresh run of this program: its wall and CPU seconds.
bool read_in_fresh_process(const std::string& path, double& wall, double& cpu) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = '\0';
    const std::string command =
        std::string("'") + self + "' " + kTimeReadOption + " '" + path + "' 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (!out) return false;
    const bool read = fscanf(out, "%lf %lf", &wall, &cpu) == 2;
    return pclose(out) == 0 && read;
}

void run_startup(const std::string& dir, const std::string& big_binary) {
    const std::string tri = dir + "/triangle.ply", one = dir + "/one.bin", none = dir + "/none.bin";
    FILE* f = fopen(tri.c_str(), "w");
    if (!f) return;
    fputs("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
          "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
          "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0 255 0 0\n"
          "1 0 0 0 255 0\n0 1 0 0 0 255\n3 0 1 2\n",
          f);
    fclose(f);
    const std::string orbit = std::string("'") + VANTOR_PATH_BIN + "' orbit '" + tri + "' -n 1 -o '" +
                              one + "' >/dev/null";
    if (system(orbit.c_str()) != 0 || !copy_records(one, none, 1)) return;
    // Playback without X: no window, an EGL context, one frame; with no camera, the mesh
    // loaded and the main loop reached, then the end.
    const std::string viewer = std::string("cd '") + dir + "' && env -u DISPLAY '" + VANTOR_BIN + "' ";
    double wall = 0, cpu = 0;
    time_command(viewer + "'" + tri + "' '" + one + "' >/dev/null 2>&1", kStartRuns, wall, cpu);
    // The big mesh's run against the same mesh read as the viewer reads it (read_mesh), in
    // turn, round after round, so that the machine's load weighs on all alike: in a fresh
    // process (this program run again, reading the mesh first thing), which starts from an
    // untouched heap as the viewer does, and in this process, where from the third read on
    // the arrays land in heap pages the reads before touched (glibc's mmap threshold grows
    // as they are freed), which flatters it. A child forked from this process by now, with
    // its window, scene and heap, would pay copies of the pages it shares with it.
    std::vector<double> big_walls, big_cpus, tri_walls, tri_cpus, fresh_walls, fresh_cpus, reads;
    for (int round = 0; round < kExecLoadRounds; ++round) {
        double w = 0, c = 0;
        time_command(viewer + "'" + big_binary + "' '" + none + "' >/dev/null 2>&1", 1, w, c);
        big_walls.push_back(w);
        big_cpus.push_back(c);
        // The triangle without a camera too: the difference is then the big mesh's load
        // (and its freeing at the end) alone, where against the one-frame run it is less
        // that frame and its PNG.
        time_command(viewer + "'" + tri + "' '" + none + "' >/dev/null 2>&1", 1, w, c);
        tri_walls.push_back(w);
        tri_cpus.push_back(c);
        double fresh_wall, fresh_cpu;
        if (read_in_fresh_process(big_binary, fresh_wall, fresh_cpu)) {
            fresh_walls.push_back(fresh_wall);
            fresh_cpus.push_back(fresh_cpu);
        }
        std::vector<Point3f> p;
        std::vector<Color3ub> col;
        std::vector<Face> fc;
        MeshExtras extras;
        std::string error;
        const double t0 = now_s();
        read_mesh(big_binary.c_str(), p, col, fc, extras, error);
        reads.push_back(now_s() - t0);
    }
    const double big_wall = stats_of(big_walls).median, big_cpu = stats_of(big_cpus).median;
    const double read = stats_of(fresh_walls).median, read_cpu = stats_of(fresh_cpus).median;
    const double reused = stats_of(reads).median;
    const double tri_none = stats_of(tri_walls).median, tri_none_cpu = stats_of(tri_cpus).median;
    const double over = big_wall - tri_none;
    // On a VM whose host takes freed memory back, a load now and then pays the host's
    // faults too (4-5 times the CPU, in the viewer and the fresh read alike): the fastest
    // runs, which that spares, are compared as well.
    const double fastest_over = stats_of(big_walls).min - stats_of(tri_walls).min,
                 fastest_read = stats_of(fresh_walls).min;
    const std::string triangle_frame = frame_name(0);
    unlink((dir + "/" + triangle_frame).c_str());
    unlink(tri.c_str());
    unlink(one.c_str());
    unlink(none.c_str());
    printf(
        "\nStart-up of the vantor binary without X (EGL), medians of %d and %d runs: wall and CPU\n"
        "(user and system, every thread) from exec to exit; the big mesh's runs, the reads of it\n"
        "and the one-triangle runs without a camera in turn, round after round.\n\n",
        kStartRuns, kExecLoadRounds);
    printf("  %-58s %9s %9s\n", "run", "wall ms", "CPU ms");
    printf("  %-58s %9.1f %9.1f\n", "one-triangle mesh, one frame at 640x480", wall * 1e3,
           cpu * 1e3);
    printf("  %-58s %9.1f %9.1f\n", "2,000,000-face binary mesh, no camera (to the main loop)",
           big_wall * 1e3, big_cpu * 1e3);
    printf("  %-58s %9.1f %9.1f\n", "  the same mesh read (read_mesh) in a fresh process",
           read * 1e3, read_cpu * 1e3);
    printf("  %-58s %9.1f\n", "  ... and again and again in this process (flattered)",
           reused * 1e3);
    printf("  %-58s %9.1f %9.1f\n", "one-triangle mesh, no camera", tri_none * 1e3,
           tri_none_cpu * 1e3);
    printf("  goal: one-triangle start-up CPU at most %.0f ms: %.1f ms: %s\n", kStartCpuGoalMs,
           cpu * 1e3, verdict(cpu * 1e3 <= kStartCpuGoalMs));
    printf(
        "  goal: the big mesh's exec to main loop, less the one-triangle run's without a camera,\n"
        "  within %.1fx the read in a fresh process: %.1f ms, %.2fx: %s\n"
        "  (%.2fx the read repeated in this process; less the one-frame run's: %.1f ms, %.2fx;\n"
        "  the fastest runs: %.1f ms against %.1f ms, %.2fx; by CPU: %.1f ms against %.1f ms, "
        "%.2fx)\n",
        kExecLoadGoal, over * 1e3, over / read, verdict(over <= kExecLoadGoal * read),
        over / reused, (big_wall - wall) * 1e3, (big_wall - wall) / read, fastest_over * 1e3,
        fastest_read * 1e3, fastest_over / fastest_read, (big_cpu - tri_none_cpu) * 1e3,
        read_cpu * 1e3, (big_cpu - tri_none_cpu) / read_cpu);
}

// ---------------------------------------------------------------------------
// PNG encoding: the frames' encoder against OpenCV's
// ---------------------------------------------------------------------------

// Goals for the encoder against OpenCV's on the knot's frames: at least this many times
// faster, files at most this much bigger, and at most this long a frame at 1920 x 1080.
const double kPngSpeedGoal = 2, kPngSizeGoal = 1.1, kPngHdGoalMs = 11;
const int kPngFrames = 8, kPngRounds = 3;

// The knot's frames at `size` ("WxH"), played by the vantor binary without X, encoded by
// encode_png and by cv::imencode in turn, each frame `kPngRounds` times: time and size, and
// whether both decode to the same pixels.
void run_png_encode(const std::string& dir, const char* size) {
    const std::string frames = dir + "/png-" + size, path = frames + "/orbit.bin";
    mkdir(frames.c_str(), 0777);
    const std::string make = std::string("'") + VANTOR_PATH_BIN + "' orbit '" + SAMPLES_DIR +
                             "/knot.ply' -o '" + path + "' -n " + std::to_string(kPngFrames) +
                             " --size " + size + " >/dev/null && cd '" + frames +
                             "' && env -u DISPLAY VANTOR_FRAME_SIZE=" + size + " '" + VANTOR_BIN +
                             "' '" + SAMPLES_DIR + "/knot.ply' orbit.bin >/dev/null";
    if (system(make.c_str()) != 0) {
        printf("  %s: the frames could not be made: skipped\n", size);
        return;
    }
    std::vector<double> ours, theirs;
    double our_bytes = 0, their_bytes = 0;
    size_t same = 0;
    PngScratch scratch;
    std::vector<unsigned char> a, b;
    for (int i = 0; i < kPngFrames; ++i) {
        const cv::Mat bgr = cv::imread(frames + "/" + frame_name(i), cv::IMREAD_COLOR);
        if (bgr.empty()) continue;
        // As the export holds it: RGB, the bottom row first.
        std::vector<unsigned char> rgb(bgr.total() * 3);
        for (int y = 0; y < bgr.rows; ++y)
            for (int x = 0; x < 3 * bgr.cols; x += 3)
                for (int c = 0; c < 3; ++c)
                    rgb[(bgr.rows - 1 - y) * 3 * bgr.cols + x + c] = bgr.ptr(y)[x + 2 - c];
        const PngImage image{rgb.data(), bgr.cols, bgr.rows, 3, static_cast<size_t>(3 * bgr.cols),
                             true};
        for (int round = 0; round < kPngRounds; ++round) {
            double t0 = now_s();
            encode_png(image, a, scratch);
            double t1 = now_s();
            cv::imencode(".png", bgr, b);
            double t2 = now_s();
            ours.push_back(t1 - t0);
            theirs.push_back(t2 - t1);
        }
        our_bytes += a.size(), their_bytes += b.size();
        same += cv::norm(cv::imdecode(a, cv::IMREAD_COLOR), cv::imdecode(b, cv::IMREAD_COLOR),
                         cv::NORM_INF) == 0;
        unlink((frames + "/" + frame_name(i)).c_str());
    }
    unlink(path.c_str());
    rmdir(frames.c_str());
    const Stats o = stats_of(ours), t = stats_of(theirs);
    const double speed = t.median / o.median, bytes = our_bytes / their_bytes;
    const bool hd = strcmp(size, "1920x1080") == 0;
    printf("  %-10s %8.2f (%.2f..%.2f) %8.2f (%.2f..%.2f) %7.2fx %9.0f %9.0f %6.3f  %zu of %d\n",
           size, o.median * 1e3, o.min * 1e3, o.max * 1e3, t.median * 1e3, t.min * 1e3,
           t.max * 1e3, speed, our_bytes / kPngFrames, their_bytes / kPngFrames, bytes, same,
           kPngFrames);
    printf("  goal: at least %.0fx faster, files at most %.2fx%s: %s\n", kPngSpeedGoal,
           kPngSizeGoal, hd ? ", at most 11 ms a frame" : "",
           verdict(speed >= kPngSpeedGoal && bytes <= kPngSizeGoal &&
                   (!hd || o.median * 1e3 <= kPngHdGoalMs) && same == kPngFrames));
}

void run_png_encodes(const std::string& dir) {
    printf(
        "\nPNG encoding of the knot's frames (%d cameras, %d rounds, interleaved): encode_png\n"
        "(%d strips at most, side by side) against OpenCV's cv::imencode, which wrote them before;\n"
        "ms a frame, median (min..max), mean bytes, and frames decoding to the same pixels.\n\n",
        kPngFrames, kPngRounds, kMostPngStrips);
    printf("  %-10s %22s %22s %8s %9s %9s %6s  %s\n", "size", "encode_png ms", "OpenCV ms",
           "faster", "bytes", "OpenCV", "/size", "same");
    run_png_encode(dir, "640x480");
    run_png_encode(dir, "1920x1080");
}

// ---------------------------------------------------------------------------
// Playback through the vantor binary: with a window and without X
// ---------------------------------------------------------------------------

// One way of running playback: the variables set for it ("env" arguments), and whether it
// keeps this benchmark's X display.
struct PlaybackRun {
    const char* name;
    const char* variables;  // "NAME=value ...", or ""
    bool with_x;
    const char* orbit_size;     // the frames' size, for the orbit's --size
    std::vector<double> times;  // per frame, one a round
};

// Runs the vantor binary on `mesh` and `path` in `cwd` as `run` says; its exit status.
int run_vantor(const PlaybackRun& run, const std::string& mesh, const std::string& path,
               const std::string& cwd) {
    const std::string command = "cd '" + cwd + "' && env " + (run.with_x ? "" : "-u DISPLAY ") +
                                run.variables + " '" + VANTOR_BIN + "' '" + mesh + "' '" + path +
                                "' >/dev/null 2>&1";
    return system(command.c_str());
}

// The first `count` records of the playback file at `from`, written to `to`.
bool copy_records(const std::string& from, const std::string& to, size_t count) {
    const std::string data = file_contents(from);
    if (data.size() < 128 * count) return false;
    FILE* f = fopen(to.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(data.data(), 1, 128 * count, f) == 128 * count;
    return fclose(f) == 0 && ok;
}

// Frames of `a` and `b` (`count` cameras) that are not the same bytes.
size_t differing_frames(const std::string& a, const std::string& b, size_t count) {
    size_t n = 0;
    for (unsigned i = 0; i < count; ++i) {
        const std::string x = file_contents(a + "/" + frame_name(i));
        if (x.empty() || x != file_contents(b + "/" + frame_name(i))) ++n;
    }
    return n;
}

// Playback of `mesh` along an orbit of `frames` cameras, the vantor binary run as a user
// runs it: the window and no X at 640 x 480, then no X at 1920 x 1080 without and with
// antialiasing. The time per frame is that of the whole orbit less that of its first camera
// alone, over the cameras between: start-up and the mesh load cancel out.
void run_playback(const std::string& mesh, const std::string& label, const std::string& dir,
                  size_t cameras, int rounds) {
    std::vector<PlaybackRun> runs = {
        {"640x480, window (X)", "", true, "640x480", {}},
        {"640x480, no X (EGL)", "", false, "640x480", {}},
        {"1920x1080, window's context (X)", "VANTOR_FRAME_SIZE=1920x1080", true, "1920x1080", {}},
        {"1920x1080, no X", "VANTOR_FRAME_SIZE=1920x1080", false, "1920x1080", {}},
        {"1920x1080, no X, 4x multisampling",
         "VANTOR_FRAME_SIZE=1920x1080 VANTOR_ANTIALIAS=4",
         false,
         "1920x1080",
         {}},
        {"1920x1080, no X, 2x supersampling",
         "VANTOR_FRAME_SIZE=1920x1080 VANTOR_ANTIALIAS=ss2",
         false,
         "1920x1080",
         {}},
    };
    for (const char* size : {"640x480", "1920x1080"}) {
        const std::string orbit = dir + "/orbit-" + size + ".bin";
        const std::string command = std::string("'") + VANTOR_PATH_BIN + "' orbit '" + mesh +
                                    "' -n " + std::to_string(cameras) + " --size " + size +
                                    " -o '" + orbit + "' >/dev/null 2>&1";
        if (system(command.c_str()) != 0 ||
            !copy_records(orbit, dir + "/first-" + size + ".bin", 2)) {
            printf("\nvantor-path orbit failed: playback skipped\n");
            return;
        }
    }
    std::vector<std::string> out_dirs;
    for (size_t r = 0; r < runs.size(); ++r) {
        out_dirs.push_back(dir + "/playback-" + std::to_string(r));
        mkdir(out_dirs.back().c_str(), 0777);
    }
    for (int round = 0; round < rounds; ++round)
        for (size_t r = 0; r < runs.size(); ++r) {
            PlaybackRun& run = runs[r];
            const std::string size = run.orbit_size;
            double t0 = now_s();
            const int first = run_vantor(run, mesh, dir + "/first-" + size + ".bin", out_dirs[r]);
            double t1 = now_s();
            const int all = run_vantor(run, mesh, dir + "/orbit-" + size + ".bin", out_dirs[r]);
            double t2 = now_s();
            if (first != 0 || all != 0) {
                printf("\nvantor failed (%s): playback skipped\n", run.name);
                return;
            }
            run.times.push_back(((t2 - t1) - (t1 - t0)) / static_cast<double>(cameras - 1));
        }

    printf(
        "\nPlayback of %s through the vantor binary,\n"
        "an orbit of %zu cameras (made with --size): per frame, the whole orbit's time less\n"
        "its first camera's alone, median of %d rounds, interleaved.\n\n",
        label.c_str(), cameras, rounds);
    printf("  %-44s %9s %17s %7s\n", "playback", "median ms", "min..max ms", "/window");
    const double window = stats_of(runs[0].times).median;
    for (const PlaybackRun& run : runs) print_row(run.name, run.times, window);
    printf("  frames identical byte for byte, 640x480 window and no X: %zu of %zu\n",
           cameras - differing_frames(out_dirs[0], out_dirs[1], cameras), cameras);
    printf("  frames identical byte for byte, 1920x1080 window's context and no X: %zu of %zu\n",
           cameras - differing_frames(out_dirs[2], out_dirs[3], cameras), cameras);
    for (const std::string& d : out_dirs) remove_frames(d, cameras);
    for (const char* size : {"640x480", "1920x1080"}) {
        unlink((dir + "/orbit-" + size + ".bin").c_str());
        unlink((dir + "/first-" + size + ".bin").c_str());
    }
}

// The load averages, for judging the wall-clock figures beside them.
void print_load_average() {
    double load[3];
    if (getloadavg(load, 3) == 3)
        printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

// The normals benchmark on the mesh at `path`, in a fresh process of this program, whose
// memory holds nothing from the loads before it; false when it fails.
bool time_normals_apart(const std::string& path, int runs) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = 0;
    fflush(stdout);
    const std::string command = std::string("'") + self + "' --normals-of '" + path +
                                "' --runs " + std::to_string(runs);
    return system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && !strcmp(argv[1], kTimeReadOption)) return time_read_mesh(argv[2]);
    int runs = kDefaultRuns, frames = kDefaultFrames;
    bool gl = true, formats_only = false, normals_only = false, once = false, points_only = false;
    const char* normals_of = nullptr;
    NormalsKind once_kind = NORMALS_NONE;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--normals"))
            normals_only = true;
        else if (!strcmp(argv[i], "--normals-of") && i + 1 < argc)
            normals_of = argv[++i];
        else if (!strcmp(argv[i], "--once") && i + 1 < argc && normals_kind(argv[i + 1], once_kind))
            once = true, ++i;
        else if (!strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--no-gl"))
            gl = false;
        else if (!strcmp(argv[i], "--formats"))
            formats_only = true;
        else if (!strcmp(argv[i], "--points"))
            points_only = true;
        else {
            printf(
                "usage: %s [--runs N] [--frames N] [--no-gl] [--formats | --normals | --points]\n"
                "       %s --normals-of MESH [--runs N | --once none|area|crease|smooth]\n",
                argv[0], argv[0]);
            return argc == 2 && !strcmp(argv[1], "--help") ? 0 : 2;
        }
    }
    if (normals_of) {
        if (once) return run_normals_once(normals_of, once_kind) ? 0 : 1;
        print_load_average();
        bool read = run_normals(normals_of, 2 * runs + 1);
        print_load_average();
        read = read && count_normals_instructions(normals_of);
        return read ? 0 : 1;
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
    const std::vector<Reader> kAll = {VANTOR, FOR_DRAWING, REFERENCE, READ_LOOP, FRESH_COPY},
                              kFloors = {VANTOR, FOR_DRAWING, READ_LOOP, FRESH_COPY};
    std::vector<MeshFile> files(6);
    files[CLASSIC_ASCII] = {
        "classic ASCII", dir + "/classic-ascii.ply", 0, kAll, CLASSIC_ASCII, 0, {}};
    files[CLASSIC_BINARY] = {
        "classic binary", dir + "/classic-binary.ply", 0, kFloors, CLASSIC_ASCII, 0, {}};
    files[TOOL_ASCII] = {
        "tool layout ASCII", dir + "/tool-ascii.ply", 0, kFloors, CLASSIC_ASCII, 0, {}};
    files[TOOL_BINARY] = {
        "tool layout binary", dir + "/tool-binary.ply", 0, kFloors, CLASSIC_ASCII, 0, {}};
    files[MID_ASCII] = {
        "mid ASCII", dir + "/mid-ascii.ply", 0, {VANTOR, REFERENCE, READ_LOOP}, MID_ASCII, 0, {}};
    files[G_ASCII] = {"%g ASCII", dir + "/g-ascii.ply", 0, kAll, G_ASCII, 0, {}};
    // Checked against the reference reader, not timed: more digits, as "%.9g" and
    // "%.17g" write them.
    const std::string kMoreDigits[][2] = {{"%.9g", dir + "/mid-9g-ascii.ply"},
                                          {"%.17g", dir + "/mid-17g-ascii.ply"}};
    // The arrays of a torus: a point and a colour per vertex, two triangles per vertex.
    for (MeshFile& f : files) {
        const size_t n = &f == &files[MID_ASCII] ? kMidU * kMidV : kBigU * kBigV;
        f.array_bytes = n * (sizeof(Point3f) + sizeof(Color3ub) + 2 * sizeof(Face));
    }

    // The point clouds' frames alone: the big torus's vertices, through a window.
    if (points_only) {
        const MeshFile& f = files[CLASSIC_ASCII];
        bool shown = false;
        std::string error;
        if (!write_torus_mesh(f.path, "", kBigU, kBigV)) {
            fprintf(stderr, "cannot write %s\n", f.path.c_str());
        } else if (!getenv("DISPLAY") || !open_window(argc, argv)) {
            printf("No window (run through scripts/bench): the point clouds are not drawn.\n");
        } else if (!show_mesh(f.path, error)) {
            printf("read_mesh failed on %s: %s\n", f.path.c_str(), error.c_str());
        } else {
            printf("OpenGL: %s, %s\n", glGetString(GL_RENDERER), glGetString(GL_VERSION));
            g_playback = true;
            set_viewer_matrices(glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT));
            run_points(frames);
            shown = true;
        }
        unlink(f.path.c_str());
        rmdir(dir.c_str());
        return shown ? 0 : 1;
    }
    printf("vantor_bench: %ld online cores; meshes in %s\n", sysconf(_SC_NPROCESSORS_ONLN),
           dir.c_str());
    double t0 = now_s();
    bool written = write_torus_mesh(files[CLASSIC_ASCII].path, files[CLASSIC_BINARY].path, kBigU,
                                    kBigV, CLASSIC_LAYOUT) &&
                   write_torus_mesh(files[TOOL_ASCII].path, files[TOOL_BINARY].path, kBigU, kBigV,
                                    TOOL_LAYOUT) &&
                   write_torus_mesh(files[MID_ASCII].path, "", kMidU, kMidV) &&
                   write_torus_mesh(files[G_ASCII].path, "", kBigU, kBigV, CLASSIC_LAYOUT, "%g");
    for (const auto& [format, path] : kMoreDigits)
        written =
            written && write_torus_mesh(path, "", kMidU, kMidV, CLASSIC_LAYOUT, format.c_str());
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
        "ASCII and binary, and in the classic layout with %%g; %d x %d torus as classic ASCII\n"
        "(with %%.6f, %%.9g and %%.17g)\n",
        now_s() - t0, kBigU, kBigV, kBigU * kBigV, 2 * kBigU * kBigV, kMidU, kMidV);

    bool same = true;
    if (normals_only) {
        same = time_normals_apart(files[CLASSIC_BINARY].path, runs);
        for (const MeshFile& f : files) unlink(f.path.c_str());
        for (const auto& [format, path] : kMoreDigits) unlink(path.c_str());
        rmdir(dir.c_str());
        return same ? 0 : 1;
    }
    if (formats_only) {
        same = run_format_loads(files[CLASSIC_ASCII].path, files[CLASSIC_BINARY].path, dir, runs);
        for (const MeshFile& f : files) unlink(f.path.c_str());
        for (const auto& [format, path] : kMoreDigits) unlink(path.c_str());
        rmdir(dir.c_str());
        return same ? 0 : 1;
    }
    printf("\nSame arrays from read_ply and the reference reader (on the classic ASCII file):\n");
    for (LoadFile i :
         {CLASSIC_ASCII, MID_ASCII, G_ASCII, CLASSIC_BINARY, TOOL_ASCII, TOOL_BINARY}) {
        const MeshFile& f = files[i];
        const MeshFile& ref = files[f.reference_file];
        const std::string label = f.label + (&ref == &f ? "" : " (against classic ASCII)");
        same = check_same(label, f.path, ref.path) != DIFFER && same;
    }
    for (const auto& [format, path] : kMoreDigits) {
        same = check_same("mid " + format + " ASCII", path, path) != DIFFER && same;
        unlink(path.c_str());
    }

    run_loads(files, runs);
    print_load_goals(files);
    same = time_normals_apart(files[CLASSIC_BINARY].path, runs) && same;
    same = run_format_loads(files[CLASSIC_ASCII].path, files[CLASSIC_BINARY].path, dir, runs) && same;

    if (gl) {
        if (!getenv("DISPLAY")) {
            printf("\nNo DISPLAY: drawing and export skipped (run through scripts/bench).\n");
        } else if (!open_window(argc, argv)) {
            printf("\nThe window was not exposed within %.0f s: drawing and export skipped.\n",
                   kWindowWaitS);
        } else {
            std::string error;
            if (!show_mesh(files[0].path, error)) {
                printf("\nread_mesh failed on %s: %s\n", files[0].path.c_str(), error.c_str());
            } else {
                printf("\nOpenGL: %s, %s\n", glGetString(GL_RENDERER), glGetString(GL_VERSION));
                // As in playback: display() takes no camera samples, so prints nothing.
                g_playback = true;
                run_drawing(frames);
                run_looks(frames);
                run_points(frames);
                run_export(frames, dir);
                run_turntable(files[0].path, files[0].label, dir);
                run_knot_export(dir);
                run_png_encodes(dir);
                run_startup(dir, files[CLASSIC_BINARY].path);
                // The knot's frames cost little to draw: encoding and the fill show.
                run_playback(SAMPLES_DIR "/knot.ply", "the bundled knot (11,520 faces)", dir, 48,
                             std::min(runs, 3));
                run_playback(files[CLASSIC_BINARY].path, "the 2,000,000-face torus", dir,
                             static_cast<size_t>(std::max(2, frames + 1)), std::min(runs, 3));
            }
        }
    }

    for (const MeshFile& f : files) unlink(f.path.c_str());
    unlink((dir + "/frame-000000.png").c_str());
    rmdir(dir.c_str());
    if (!same) printf("\n!!!!! read_ply and the reference reader DISAGREE (see above) !!!!!\n");
    return same ? 0 : 1;
}
