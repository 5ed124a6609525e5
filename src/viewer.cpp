// viewer: the viewer's own work: the scene store, loading the mesh, drawing, recording
// the camera path with the playback file, and frame export. main.cpp starts it up.
//
// The order of the work, as this file runs it:
//   1. load_ply fills the scene store (g_points, g_colors, g_faces) once, before the
//      event loop; load_playback reads a playback file before any window opens.
//   2. Interactive: display draws the mesh (draw_scene), takes a camera sample when one
//      is due (sample_camera: more than 40 ms since the last, FPS_record) and swaps;
//      idle asks for the next redisplay; Escape (keyboard) writes playback.bin and exits.
//   3. Playback: idle runs export_frames once: each camera drawn, read back and handed
//      to a writer thread that flips, encodes and writes its PNG; then exits.
//   draw_axes is the picking marker: zpr draws it in selection mode only, never on screen.
//
// Rules a change must keep:
//   - Every OpenGL and GLUT call stays on the main thread; the frame writer thread touches
//     only the pixels it is handed and the file system, the output writer only standard
//     output and error.
//   - The mesh is drawn unlit, one colour per vertex: the colours carry the shape.
//   - The back buffer is read before the swap (its content is undefined after it), and a
//     frame is handed over only once the one before is on disk: frames appear in camera
//     order, and none after a failed one.
//   - Every file goes through replace_file: written beside its name, renamed when whole.
//   - Standard output is a report: samples and pick reports go through a writer thread
//     (print_output), so that a reader that falls behind never stalls the event loop, and
//     a reader that goes away does not stop the viewer (main ignores SIGPIPE).
//   - Failures print one line on standard error and exit 1 here; the readers only report.

#include "viewer.h"

#include <GL/glut.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "progress.h"
#include "replace_file.h"
#include "standard_streams.h"

// The scene store, filled once by load_ply before the event loop starts.
std::vector<Point3f> g_points;
std::vector<Color3ub> g_colors;
std::vector<Face> g_faces;

void load_ply(const char* filename, std::vector<Point3f>& points, std::vector<Color3ub>& colors,
              std::vector<Face>& faces) {
    std::string error;
    switch (read_ply(filename, points, colors, faces, error)) {
        case PLY_OK:
            return;
        case PLY_OPEN_FAILED:
            fprintf(stderr, "Error opening %s\n", filename);
            exit(1);
        case PLY_BAD:
            fprintf(stderr, "Error reading %s: %s\n", filename, error.c_str());
            exit(1);
    }
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void draw_scene() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glBegin(GL_TRIANGLES);
    for (const Face& f : g_faces) {
        const int corners[3] = {static_cast<int>(f.a), static_cast<int>(f.b),
                                static_cast<int>(f.c)};
        for (int v : corners) {
            glColor3ub(g_colors[v].r, g_colors[v].g, g_colors[v].b);
            glVertex3f(g_points[v].x, g_points[v].y, g_points[v].z);
        }
    }
    glEnd();
}

void display() {
    draw_scene();
    if (!g_playback) sample_camera();
    glutSwapBuffers();
}

// The marker's cones: base radius and height in model units, and tessellation.
static const double kConeBase = 0.6, kConeHeight = 4.0;
static const int kSlices = 20, kStacks = 20;

void draw_axes() {
    glPushMatrix();
    glColor3f(0.3f, 0.3f, 0.3f);
    glutSolidSphere(0.7, kSlices, kStacks);

    // Red cone along +x, name 1.
    glPushMatrix();
    glPushName(1);
    glColor3f(1, 0, 0);
    glRotatef(90, 0, 1, 0);
    glutSolidCone(kConeBase, kConeHeight, kSlices, kStacks);
    glPopName();
    glPopMatrix();

    // Green cone along +y, name 2.
    glPushMatrix();
    glPushName(2);
    glColor3f(0, 1, 0);
    glRotatef(-90, 1, 0, 0);
    glutSolidCone(kConeBase, kConeHeight, kSlices, kStacks);
    glPopName();
    glPopMatrix();

    // Blue cone along +z, name 3.
    glColor3f(0, 0, 1);
    glPushName(3);
    glutSolidCone(kConeBase, kConeHeight, kSlices, kStacks);
    glPopName();

    glPopMatrix();
}

// ---------------------------------------------------------------------------
// Camera path, playback file and frame export
// ---------------------------------------------------------------------------

// Recording rate in samples per second: a sample is due once more than
// 1000 / FPS_record = 40 ms have passed since the last one.
static const int FPS_record = 25;
static const int kSampleIntervalMs = 1000 / FPS_record;

// The key that saves the recording and quits.
static const unsigned char kEscape = 27;

std::vector<double*> g_gl_states;
double g_projection_matrix[16];
bool g_playback = false;
int g_time = 0;
int g_timebase = 0;

bool sample_due(int now, int timebase) {
    // The difference of two 32-bit times, wrapping instead of overflowing.
    const int elapsed =
        static_cast<int>(static_cast<unsigned>(now) - static_cast<unsigned>(timebase));
    return elapsed > kSampleIntervalMs;
}

// A sample as it is printed: an empty line, then the four columns.
static std::string sample_text(const double m[16]) {
    std::string text = "\n";
    for (int c = 0; c < 4; ++c) {
        char column[4 * 320 + 8];  // "%f" of a double takes at most 317 bytes
        snprintf(column, sizeof column, "%f %f %f %f\n", m[4 * c], m[4 * c + 1], m[4 * c + 2],
                 m[4 * c + 3]);
        text += column;
    }
    return text;
}

void print_sample(FILE* out, const double m[16]) {
    fputs(sample_text(m).c_str(), out);
}

// Bytes of samples and pick reports held for a reader of standard output that falls
// behind: some minutes of samples, before lines are dropped.
static const size_t kOutputQueueBytes = 1 << 20;
// How long, at exit, the writer may go without writing anything before what it still
// holds is given up, in milliseconds.
static const int kOutputPatienceMs = 1000;

// The writer of standard output, once started; never destroyed, since its thread may
// be waiting on a reader for good when the process ends.
static LineWriter* g_output_writer = nullptr;

static void finish_output() {
    g_output_writer->finish(kOutputPatienceMs);
}

void start_output_writer() {
    if (g_output_writer) return;
    fflush(stdout);
    g_output_writer = new LineWriter(STDOUT_FILENO, STDERR_FILENO, kOutputQueueBytes);
    atexit(finish_output);
}

void print_output(const char* text) {
    if (g_output_writer) {
        g_output_writer->write(text);
        return;
    }
    fputs(text, stdout);
    // Standard output may be a pipe; a reader sees every report as it is made.
    fflush(stdout);
}

// Camera-path matrices are carved out of blocks of this many: a block is large enough
// to be mapped on its own, so a long recording costs its 128 bytes a sample and does not
// fragment the heap that each frame's short-lived allocations use.
static const size_t kMatricesPerBlock = 2048;

// A new 16-double matrix that lives until the process ends.
static double* new_camera_matrix() {
    // Never destroyed, so every block stays reachable through it even after exit's
    // destructors have run.
    static std::vector<double*>& blocks = *new std::vector<double*>;
    static size_t used = kMatricesPerBlock;
    if (used == kMatricesPerBlock) {
        blocks.push_back(new double[16 * kMatricesPerBlock]);
        used = 0;
    }
    return blocks.back() + 16 * used++;
}

void sample_camera() {
    g_time = glutGet(GLUT_ELAPSED_TIME);
    if (!sample_due(g_time, g_timebase)) return;
    double* m = new_camera_matrix();
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    print_output(sample_text(m).c_str());
    g_gl_states.push_back(m);
    g_timebase = g_time;
}

void load_playback(const char* filename, double projection_matrix[16],
                   std::vector<double*>& states) {
    std::string error;
    if (!read_playback(filename, projection_matrix, states, &error)) {
        if (error.empty())
            fprintf(stderr, "Error opening %s\n", filename);
        else
            fprintf(stderr, "Error reading %s: %s\n", filename, error.c_str());
        exit(1);
    }
    printf("Playback images %d\n", static_cast<int>(states.size()));
    fflush(stdout);
    g_playback = true;
}

bool write_playback(const char* path, const double projection[16],
                    const std::vector<double*>& states) {
    return write_playback_file(path, projection, states.data(), states.size()) == 0;
}

void keyboard(unsigned char key, int, int) {
    if (key != kEscape) return;
    double projection[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    if (!write_playback("playback.bin", projection, g_gl_states)) {
        fprintf(stderr, "Error writing playback file\n");
        exit(1);
    }
    exit(0);
}

std::string frame_name(unsigned index) {
    char name[512];
    snprintf(name, sizeof name, "frame-%06d.png", static_cast<int>(index));
    return name;
}

static bool write_png(const char* path, const cv::Mat& image, std::vector<unsigned char>& png,
                      mode_t mode) {
    // Encode in memory and write the bytes ourselves: a failing write or close is
    // then seen, where cv::imwrite can report success for a truncated file. Through a
    // file beside the frame: a link or file at its name is replaced, never written
    // through, and an earlier frame of the same name stays whole until then.
    if (!cv::imencode(".png", image, png)) return false;
    return replace_file(path, {{png.data(), png.size()}}, false, mode) == 0;
}

// The hand-off between the export's main thread, which draws and reads back the frames,
// and its writer thread, which flips, encodes and writes them. One frame is in the
// writer's hands at a time.
struct FrameHandOff {
    std::mutex lock;
    std::condition_variable changed;
    cv::Mat* frame = nullptr;        // the frame handed over; null again once it is written
    unsigned index = 0;              // its camera index
    bool failed = false;             // the frame at `index` could not be written
    bool finished = false;           // no further frame comes
    mode_t mode = 0;                 // the mode of the frame files
    std::vector<unsigned char> png;  // the encoder's output, reused for every frame
};

// Turns a frame read back from OpenGL (bottom row first) upright and writes it.
static bool write_frame(FrameHandOff& h, cv::Mat& frame, unsigned index) {
    cv::flip(frame, frame, 0);
    return write_png(frame_name(index).c_str(), frame, h.png, h.mode);
}

static void frame_writer(FrameHandOff* h) {
    std::unique_lock<std::mutex> lock(h->lock);
    for (;;) {
        h->changed.wait(lock, [h] { return h->frame || h->finished; });
        if (!h->frame) return;
        cv::Mat* frame = h->frame;
        const unsigned index = h->index;
        lock.unlock();
        const bool ok = write_frame(*h, *frame, index);
        lock.lock();
        h->failed = !ok;
        h->frame = nullptr;
        h->changed.notify_all();
    }
}

// Waits until the writer has finished the frame it holds; false if that frame failed.
static bool wait_for_writer(FrameHandOff& h) {
    std::unique_lock<std::mutex> lock(h.lock);
    h.changed.wait(lock, [&h] { return !h.frame; });
    return !h.failed;
}

ExportStatus export_frames(const double projection[16], const std::vector<double*>& states,
                           std::string& failed, FILE* progress) {
    const int width = glutGet(GLUT_WINDOW_WIDTH);
    const int height = glutGet(GLUT_WINDOW_HEIGHT);

    // Two BGR buffers, rows padded to 4 bytes as glReadPixels packs them: the main thread
    // reads a frame into one while the writer encodes the frame before from the other.
    if (width <= 0 || height <= 0) return EXPORT_NO_BUFFER;
    const size_t step = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    const size_t bytes = step * static_cast<size_t>(height);
    unsigned char* pixels = new (std::nothrow) unsigned char[2 * bytes];
    if (!pixels) return EXPORT_NO_BUFFER;
    cv::Mat images[2] = {cv::Mat(height, width, CV_8UC3, pixels, step),
                         cv::Mat(height, width, CV_8UC3, pixels + bytes, step)};

    FrameHandOff h;
    h.mode = new_file_mode();
    // Without a thread the frames are written in turn on this one.
    std::thread writer;
    try {
        writer = std::thread(frame_writer, &h);
    } catch (const std::system_error&) {
    }
    ProgressLine shown(progress);

    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(projection);
    glMatrixMode(GL_MODELVIEW);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadBuffer(GL_BACK);

    ExportStatus status = EXPORT_OK;
    for (unsigned i = 0; i < states.size(); ++i) {
        cv::Mat& image = images[i % 2];
        glLoadMatrixd(states[i]);
        // Read the back buffer before presenting it: after a swap its content is undefined.
        draw_scene();
        glReadPixels(0, 0, width, height, GL_BGR, GL_UNSIGNED_BYTE, image.data);
        glutSwapBuffers();
        // The frame before must be on disk before this one is handed over, so that
        // files appear in camera order and none follows a failed one.
        if (!wait_for_writer(h)) break;
        shown.show(i, static_cast<unsigned>(states.size()), false);
        if (writer.joinable()) {
            std::lock_guard<std::mutex> lock(h.lock);
            h.frame = &image;
            h.index = i;
            h.changed.notify_all();
        } else if (!write_frame(h, image, i)) {
            h.failed = true;
            h.index = i;
            break;
        }
    }
    wait_for_writer(h);
    if (writer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(h.lock);
            h.finished = true;
            h.changed.notify_all();
        }
        writer.join();
    }
    if (h.failed) {
        failed = frame_name(h.index);
        status = EXPORT_WRITE_FAILED;
    }
    const unsigned done = h.failed ? h.index : static_cast<unsigned>(states.size());
    shown.show(done, static_cast<unsigned>(states.size()), true);
    images[0].release();
    images[1].release();
    delete[] pixels;
    return status;
}

void idle() {
    if (!g_playback) {
        glutPostRedisplay();
        return;
    }
    // Progress only for a person watching: scripts and logs see what they always saw.
    FILE* progress = isatty(STDERR_FILENO) ? stderr : nullptr;
    std::string failed;
    switch (export_frames(g_projection_matrix, g_gl_states, failed, progress)) {
        case EXPORT_OK:
            exit(0);
        case EXPORT_NO_BUFFER:
            fprintf(stderr, "Can't create image buffer\n");
            exit(1);
        case EXPORT_WRITE_FAILED:
            fprintf(stderr, "Error writing %s\n", failed.c_str());
            exit(1);
    }
}
