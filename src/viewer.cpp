// viewer: the viewer's own work: the scene store, loading the mesh, drawing, recording
// the camera path with the playback file, and frame export. main.cpp starts it up.
//
// The order of the work, as this file runs it:
//   1. load_ply fills the scene store (g_points, g_colors, g_faces) once, before the
//      event loop; load_playback reads a playback file before any window opens.
//   2. Interactive: display draws the mesh (draw_scene), takes a camera sample when one
//      is due (sample_camera: more than 40 ms since the last, FPS_record) and swaps;
//      idle asks for the next redisplay; Escape (keyboard) writes playback.bin and exits.
//   3. Playback: idle (without an X display, play_back_offscreen in an EGL context) runs
//      export_frames once through play_back: each camera drawn into the window's back
//      buffer, or into a framebuffer object for another size or antialiasing
//      (open_frame_target), read back and handed to a writer thread that scales it down
//      if it was drawn larger, flips, encodes and writes its PNG; then it exits.
//   draw_axes is the picking marker: zpr draws it in selection mode only, never on screen.
//
// Rules a change must keep:
//   - Every OpenGL and GLUT call stays on the main thread; the frame writer thread touches
//     only the pixels it is handed and the file system, the output writer only standard
//     output and error.
//   - Colours the file gives are drawn unlit, as they are: a mesh's vertex colours carry
//     its shape. Only a surface or cloud without colours is lit (a headlight at the eye).
//   - draw_scene draws from arrays, and every frame is byte for byte the one its
//     immediate-mode loop (draw_scene_immediate) draws: colours reach OpenGL as
//     c / 255.0f floats, never as bytes, which it converts another way.
//   - Every OpenGL state the drawing needs is set by draw_scene (or what it calls), never
//     at start-up: playback without a display has no window start-up, and its frames must
//     stay the window's byte for byte. No GLUT call outside the window's paths.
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
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

#include "draw_arrays.h"
#include "file_bytes.h"
#include "offscreen.h"
#include "progress.h"
#include "replace_file.h"
#include "standard_streams.h"
#include "view.h"

// The scene store, filled once by load_ply before the event loop starts.
std::vector<Point3f> g_points;
std::vector<Color3ub> g_colors;
std::vector<Face> g_faces;
bool g_vertex_colors = true;
std::vector<Point3f> g_normals;
std::vector<Color3ub> g_face_colors;
std::vector<Edge> g_edges;
double g_offset[3] = {0, 0, 0};

void load_ply(const char* filename, std::vector<Point3f>& points, std::vector<Color3ub>& colors,
              std::vector<Face>& faces) {
    std::string error;
    MeshExtras extras;
    const PlyStatus status = read_ply(filename, points, colors, faces, extras, error);
    if (status != PLY_OK) {
        fprintf(stderr, "%s\n", read_failure(filename, status == PLY_BAD, error).c_str());
        exit(1);
    }
    g_vertex_colors = extras.vertex_colors;
    g_normals.swap(extras.normals);
    g_face_colors.swap(extras.face_colors);
    g_edges.swap(extras.edges);
    std::copy(extras.offset, extras.offset + 3, g_offset);
    // A surface drawn lit without normals of its own gets them from its faces.
    if (!g_vertex_colors && g_face_colors.empty() && g_normals.empty() && !faces.empty()) {
        try {
            face_normals(points, faces, g_normals);
        } catch (const std::bad_alloc&) {
            fprintf(stderr, "Error reading %s: not enough memory for its normals%s\n", filename,
                    memory_limits_in_force().c_str());
            exit(1);
        }
    }
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

// The looks of draw_scene, one function each. Every one leaves the rendering state as
// it found it (only the depth test on), and draws along one of two paths, side by side:
//   DRAW_ARRAYS     the store's arrays in one draw call (colours from the float copy of
//                   draw_arrays.h; face colours a chunk of expanded faces at a time):
//                   what the window shows and the export writes.
//   DRAW_IMMEDIATE  one glColor3ub/glNormal3f/glVertex3f call per corner: the reference
//                   (draw_scene_immediate), which the arrays match pixel for pixel; also
//                   the fallback of a look whose copies memory cannot hold.
enum DrawPath { DRAW_ARRAYS, DRAW_IMMEDIATE };

// OpenGL copies the arrays a draw reads into memory of its own for every frame, some
// megabytes a million vertices, and frees them again. By default the C library would hand
// that memory back to the system at once and the next frame would fault it in again, a
// third of a big mesh's frame; this keeps freed memory for reuse instead (never more than
// the peak the process has already reached) and serves blocks under 32 MiB from it.
static void keep_freed_memory() {
    static bool kept = false;
    if (kept) return;
    kept = true;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

// The float colours that the arrays draw with, made on the first frame.
static DrawArrays g_draw_arrays;

// The store's vertices as client arrays: positions, float colours and, with `normals`,
// normals. False, with nothing enabled, when memory cannot hold the float colours.
static bool begin_vertex_arrays(bool normals) {
    if (!update_draw_arrays(g_draw_arrays, g_colors)) return false;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(Point3f), g_points.data());
    glColorPointer(3, GL_FLOAT, 0, g_draw_arrays.colors.data());
    if (normals) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, sizeof(Point3f), g_normals.data());
    }
    return true;
}

static void end_vertex_arrays() {
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Draws `count` primitives of `per` vertex indices each (faces, edges) from the vertex
// arrays: one call, or more where the indices outnumber what a call counts (a GLsizei).
static void draw_indexed(GLenum mode, const uint32_t* indices, size_t count, size_t per) {
    // The index range is known (the reader checks every index), which spares OpenGL a
    // pass over the indices to find it.
    const GLuint last = static_cast<GLuint>(g_points.size() - 1);
    const size_t most = INT_MAX / per;
    for (size_t first = 0; first < count; first += most) {
        const size_t n = std::min(most, count - first);
        glDrawRangeElements(mode, 0, last, static_cast<GLsizei>(n * per), GL_UNSIGNED_INT,
                            indices + first * per);
    }
}
static_assert(sizeof(Face) == 3 * sizeof(uint32_t) && sizeof(Edge) == 2 * sizeof(uint32_t),
              "faces and edges are arrays of indices");

// Along DRAW_ARRAYS, draws `count` primitives of `per` indices each from the vertex
// arrays (with normals when `normals`). False, with nothing drawn, where the immediate-mode
// loop draws them instead.
static bool draw_from_arrays(DrawPath path, GLenum mode, const uint32_t* indices, size_t count,
                             size_t per, bool normals) {
    if (path != DRAW_ARRAYS || !begin_vertex_arrays(normals)) return false;
    draw_indexed(mode, indices, count, per);
    end_vertex_arrays();
    return true;
}

// Triangles in their vertices' colours, smooth and unlit: the look of a coloured mesh.
static void draw_vertex_colored_faces(DrawPath path) {
    if (draw_from_arrays(path, GL_TRIANGLES, reinterpret_cast<const uint32_t*>(g_faces.data()),
                         g_faces.size(), 3, false))
        return;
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

// A corner of a face-coloured triangle as the arrays draw it: its face's colour (c / 255.0f,
// as glColor3ub takes it) and its position, interleaved.
struct ColoredCorner {
    float r, g, b, x, y, z;
};
// Faces expanded and drawn at a time: arrays hold colours per vertex, not per face, so
// each corner takes its face's colour in a buffer of this many faces (2.25 MiB).
static const size_t kFacesPerChunk = 16384;

// Triangles each in its face's colour, flat and unlit.
static void draw_face_colored_faces(DrawPath path) {
    static std::vector<ColoredCorner> chunk;
    if (path == DRAW_ARRAYS && chunk.empty()) {
        try {
            chunk.resize(3 * kFacesPerChunk);
        } catch (const std::bad_alloc&) {
        }
    }
    if (path == DRAW_ARRAYS && !chunk.empty()) {
        glInterleavedArrays(GL_C3F_V3F, 0, chunk.data());
        for (size_t first = 0; first < g_faces.size(); first += kFacesPerChunk) {
            const size_t n = std::min(kFacesPerChunk, g_faces.size() - first);
            ColoredCorner* to = chunk.data();
            for (size_t i = first; i < first + n; ++i) {
                const Color3ub c = g_face_colors[i];
                const float r = c.r / 255.0f, g = c.g / 255.0f, b = c.b / 255.0f;
                for (uint32_t v : {g_faces[i].a, g_faces[i].b, g_faces[i].c})
                    *to++ = {r, g, b, g_points[v].x, g_points[v].y, g_points[v].z};
            }
            glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(3 * n));
        }
        end_vertex_arrays();
        return;
    }
    glBegin(GL_TRIANGLES);
    for (size_t i = 0; i < g_faces.size(); ++i) {
        const Face& f = g_faces[i];
        glColor3ub(g_face_colors[i].r, g_face_colors[i].g, g_face_colors[i].b);
        for (uint32_t v : {f.a, f.b, f.c}) glVertex3f(g_points[v].x, g_points[v].y, g_points[v].z);
    }
    glEnd();
}

// The light of a surface without colours: a headlight, so that what faces the viewer
// is brightest whichever way the camera turns. A surface facing it shows
// kLitAmbient + kLitDiffuse of its grey, one seen edge-on kLitAmbient, so that the
// far side of every surface stays readable. Both sides of a face are lit alike, and so
// is a point or face whose normal points away from the eye (normals pointing inwards,
// or a point cloud's, which has no back side to light): a second light of the same
// strength shines the other way, so that every normal takes |N.L|.
static const float kLitAmbient = 0.3f, kLitDiffuse = 0.7f;

// Lighting on for lit_grey vertices with normals, the light at the eye.
static void begin_headlight() {
    glPushAttrib(GL_LIGHTING_BIT | GL_ENABLE_BIT);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // Directional, along the eye's view: in eye space the eye looks down -z.
    const GLfloat toward_eye[4] = {0, 0, 1, 0};
    const GLfloat diffuse[4] = {kLitDiffuse, kLitDiffuse, kLitDiffuse, 1};
    const GLfloat none[4] = {0, 0, 0, 1};
    const GLfloat ambient[4] = {kLitAmbient, kLitAmbient, kLitAmbient, 1};
    const GLfloat away_from_eye[4] = {0, 0, -1, 0};
    for (GLenum light : {GL_LIGHT0, GL_LIGHT1}) {
        glLightfv(light, GL_POSITION, light == GL_LIGHT0 ? toward_eye : away_from_eye);
        glLightfv(light, GL_DIFFUSE, diffuse);
        glLightfv(light, GL_SPECULAR, none);
        glLightfv(light, GL_AMBIENT, none);
        glEnable(light);
    }
    glPopMatrix();
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHTING);
    // The normals are not of unit length, and the model-view matrix scales them.
    glEnable(GL_NORMALIZE);
}

static void end_headlight() {
    glPopAttrib();
}

// The grey of every vertex of a mesh without colours: the reader's fill colour.
static void set_grey(uint32_t v) {
    glColor3ub(g_colors[v].r, g_colors[v].g, g_colors[v].b);
}

// Triangles in the mesh's grey, lit at the eye from the vertex normals, smooth.
static void draw_lit_faces(DrawPath path) {
    begin_headlight();
    if (!draw_from_arrays(path, GL_TRIANGLES, reinterpret_cast<const uint32_t*>(g_faces.data()),
                          g_faces.size(), 3, true)) {
        glBegin(GL_TRIANGLES);
        for (const Face& f : g_faces)
            for (uint32_t v : {f.a, f.b, f.c}) {
                set_grey(v);
                glNormal3f(g_normals[v].x, g_normals[v].y, g_normals[v].z);
                glVertex3f(g_points[v].x, g_points[v].y, g_points[v].z);
            }
        glEnd();
    }
    end_headlight();
}

// Edges as lines, in their vertices' colours (the grey fill without colours), unlit.
static void draw_edges(DrawPath path) {
    if (draw_from_arrays(path, GL_LINES, reinterpret_cast<const uint32_t*>(g_edges.data()),
                         g_edges.size(), 2, false))
        return;
    glBegin(GL_LINES);
    for (const Edge& e : g_edges)
        for (uint32_t v : {e.a, e.b}) {
            glColor3ub(g_colors[v].r, g_colors[v].g, g_colors[v].b);
            glVertex3f(g_points[v].x, g_points[v].y, g_points[v].z);
        }
    glEnd();
}

// Point size, in pixels, for a cloud of n points whose bounding box covers `area`
// pixels of the window. A closed surface seen from one side shows about half its
// points over some 3/4 of its box; squares of side sqrt(6 area / n) then leave few
// gaps even where the points lie at random (98% covered; 1 - e^(-12/pi)), and an open
// one (terrain) or an even grid of points is covered the more.
static const float kMostPointSize = 48;  // a few points drawn as tiles of at most this size
float point_size(double area, size_t n) {
    if (n == 0) return 1;
    const double side = std::ceil(std::sqrt(6 * area / static_cast<double>(n)));
    return static_cast<float>(std::min<double>(kMostPointSize, std::max(1.0, side)));
}

// The pixels of the window that the points' bounding box covers under the current
// matrices (its projection's bounding rectangle, clipped to the window).
static double projected_area() {
    float low[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF},
          high[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    for (const Point3f& p : g_points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
        low[0] = std::min(low[0], p.x), high[0] = std::max(high[0], p.x);
        low[1] = std::min(low[1], p.y), high[1] = std::max(high[1], p.y);
        low[2] = std::min(low[2], p.z), high[2] = std::max(high[2], p.z);
    }
    if (!(low[0] <= high[0])) return 0;
    GLdouble model[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    for (int corner = 0; corner < 8; ++corner) {
        GLdouble wx, wy, wz;
        if (gluProject(corner & 1 ? high[0] : low[0], corner & 2 ? high[1] : low[1],
                       corner & 4 ? high[2] : low[2], model, projection, viewport, &wx, &wy,
                       &wz) != GL_TRUE)
            continue;
        x0 = std::min(x0, wx), x1 = std::max(x1, wx);
        y0 = std::min(y0, wy), y1 = std::max(y1, wy);
    }
    x0 = std::max<double>(x0, viewport[0]), x1 = std::min<double>(x1, viewport[0] + viewport[2]);
    y0 = std::max<double>(y0, viewport[1]), y1 = std::min<double>(y1, viewport[1] + viewport[3]);
    return x1 > x0 && y1 > y0 ? (x1 - x0) * (y1 - y0) : 0;
}

// Every vertex as a point: in its colour, or lit grey from its normal where it has
// normals and no colour, or plain grey; sized by point_size.
static void draw_points(DrawPath path) {
    glPushAttrib(GL_POINT_BIT);
    glPointSize(point_size(projected_area(), g_points.size()));
    const bool lit = !g_vertex_colors && g_normals.size() == g_points.size();
    if (lit) begin_headlight();
    if (path == DRAW_ARRAYS && begin_vertex_arrays(lit)) {
        // In pieces whose counts fit a GLsizei.
        for (size_t first = 0; first < g_points.size(); first += INT_MAX)
            glDrawArrays(GL_POINTS, static_cast<GLint>(first),
                         static_cast<GLsizei>(std::min<size_t>(INT_MAX, g_points.size() - first)));
        end_vertex_arrays();
    } else {
        glBegin(GL_POINTS);
        for (size_t v = 0; v < g_points.size(); ++v) {
            glColor3ub(g_colors[v].r, g_colors[v].g, g_colors[v].b);
            if (lit) glNormal3f(g_normals[v].x, g_normals[v].y, g_normals[v].z);
            glVertex3f(g_points[v].x, g_points[v].y, g_points[v].z);
        }
        glEnd();
    }
    if (lit) end_headlight();
    glPopAttrib();
}

// The frame of the scene store: its looks drawn along `path`.
static void draw_looks(DrawPath path) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    // Colours the file gives are drawn as they are; a surface without them is lit.
    if (g_vertex_colors)
        draw_vertex_colored_faces(path);
    else if (g_face_colors.size() == g_faces.size() && !g_faces.empty())
        draw_face_colored_faces(path);
    else if (g_normals.size() == g_points.size() && !g_faces.empty())
        draw_lit_faces(path);
    else
        draw_vertex_colored_faces(path);
    if (!g_edges.empty()) draw_edges(path);
    // Vertices that make no face and no edge would show nothing: a cloud of points.
    if (g_faces.empty() && g_edges.empty()) draw_points(path);
}

void draw_scene() {
    keep_freed_memory();
    draw_looks(DRAW_ARRAYS);
}

void draw_scene_immediate() {
    draw_looks(DRAW_IMMEDIATE);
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
        fprintf(stderr, "%s\n", read_failure(filename, !error.empty(), error).c_str());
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
    int supersample = 1;             // frames are drawn this many times larger...
    cv::Mat scaled;                  // ...and scaled down into this buffer
};

// Scales `drawn` down by `factor` in each direction into `frame`: every pixel of the frame
// is the rounded mean of the factor x factor pixels it covers (an area filter), in each of
// its 3 (BGR) or 4 (BGRA) channels.
static void scale_down(const cv::Mat& drawn, cv::Mat& frame, int factor) {
    const int n = factor * factor;
    const int channels = frame.channels();
    for (int y = 0; y < frame.rows; ++y) {
        unsigned char* out = frame.ptr(y);
        for (int x = 0; x < frame.cols; ++x)
            for (int c = 0; c < channels; ++c) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    const unsigned char* in =
                        drawn.ptr(y * factor + dy) + channels * x * factor + c;
                    for (int dx = 0; dx < factor; ++dx) sum += in[channels * dx];
                }
                out[channels * x + c] = static_cast<unsigned char>((sum + n / 2) / n);
            }
    }
}

// Turns a frame read back from OpenGL (bottom row first) upright and writes it; a frame
// drawn larger is scaled down into h.scaled first.
static bool write_frame(FrameHandOff& h, cv::Mat& frame, unsigned index) {
    cv::Mat& image = h.supersample > 1 ? h.scaled : frame;
    if (h.supersample > 1) scale_down(frame, image, h.supersample);
    cv::flip(image, image, 0);
    return write_png(frame_name(index).c_str(), image, h.png, h.mode);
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

// Bytes of a BGR (3 channels) or BGRA (4) image's row, padded to 4 as glReadPixels packs
// them.
static size_t row_bytes(int width, int channels) {
    return (static_cast<size_t>(width) * channels + 3) & ~static_cast<size_t>(3);
}

ExportStatus export_frames(const double projection[16], const std::vector<double*>& states,
                           std::string& failed, FILE* progress, const FrameTarget* target) {
    const FrameTarget window;
    const FrameTarget& t = target ? *target : window;
    const int width = t.framebuffer ? t.width : glutGet(GLUT_WINDOW_WIDTH);
    const int height = t.framebuffer ? t.height : glutGet(GLUT_WINDOW_HEIGHT);
    const int factor = t.framebuffer ? t.supersample : 1;
    const int drawn_width = width * factor, drawn_height = height * factor;

    // Two BGR buffers of the drawn size (BGRA for a transparent background), rows padded
    // to 4 bytes as glReadPixels packs them: the main thread reads a frame into one while
    // the writer encodes the frame before from the other. Frames drawn larger have a
    // third, of the frame's size.
    if (width <= 0 || height <= 0) return EXPORT_NO_BUFFER;
    const bool alpha = t.framebuffer && t.background.transparent;
    const int channels = alpha ? 4 : 3;
    const int type = alpha ? CV_8UC4 : CV_8UC3;
    const size_t step = row_bytes(drawn_width, channels);
    const size_t bytes = step * static_cast<size_t>(drawn_height);
    const size_t scaled_bytes =
        factor > 1 ? row_bytes(width, channels) * static_cast<size_t>(height) : 0;
    unsigned char* pixels = new (std::nothrow) unsigned char[2 * bytes + scaled_bytes];
    if (!pixels) return EXPORT_NO_BUFFER;
    cv::Mat images[2] = {cv::Mat(drawn_height, drawn_width, type, pixels, step),
                         cv::Mat(drawn_height, drawn_width, type, pixels + bytes, step)};

    FrameHandOff h;
    h.mode = new_file_mode();
    h.supersample = factor;
    if (factor > 1)
        h.scaled = cv::Mat(height, width, type, pixels + 2 * bytes, row_bytes(width, channels));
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
    // The background: black and opaque unless asked for (OpenGL's own clear colour).
    glClearColor(t.background.r / 255.0f, t.background.g / 255.0f, t.background.b / 255.0f,
                 alpha ? 0.0f : 1.0f);
    // A framebuffer object is drawn whole, as the window is by its reshape; its colour
    // attachment is what open_frame_target left to read.
    if (t.framebuffer)
        glViewport(0, 0, drawn_width, drawn_height);
    else
        glReadBuffer(GL_BACK);

    ExportStatus status = EXPORT_OK;
    for (unsigned i = 0; i < states.size(); ++i) {
        cv::Mat& image = images[i % 2];
        glLoadMatrixd(states[i]);
        // Read the back buffer before presenting it: after a swap its content is undefined.
        draw_scene();
        if (t.framebuffer) frame_buffer_resolve();
        glReadPixels(0, 0, drawn_width, drawn_height, alpha ? GL_BGRA : GL_BGR, GL_UNSIGNED_BYTE,
                     image.data);
        if (!t.framebuffer) glutSwapBuffers();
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
    h.scaled.release();
    delete[] pixels;
    return status;
}

FrameTarget g_frame_target;

bool open_frame_target(const FrameOptions& options, FrameTarget& target, std::string& error) {
    target = FrameTarget();
    target.framebuffer = true;
    target.background = options.background;
    target.width = options.width ? options.width : kWindowWidth;
    target.height = options.height ? options.height : kWindowHeight;
    if (options.antialias == ANTIALIAS_MULTISAMPLE) {
        if (frame_buffer_max_samples() >= kMultisamples)
            target.samples = kMultisamples;
        else
            target.supersample = 2;
    } else if (options.antialias == ANTIALIAS_SUPERSAMPLE) {
        target.supersample = options.supersample;
    }

    // The size drawn, in the context's limits.
    const long largest = frame_buffer_max_size();
    const long drawn_width = static_cast<long>(target.width) * target.supersample;
    const long drawn_height = static_cast<long>(target.height) * target.supersample;
    if (drawn_width > largest || drawn_height > largest) {
        const std::string size = std::to_string(target.width) + "x" + std::to_string(target.height);
        error = std::string("Error: ") + kFrameSizeVariable + " " + size;
        if (target.supersample > 1)
            error += " drawn at " + std::to_string(target.supersample) + " times the size (" +
                     std::to_string(drawn_width) + "x" + std::to_string(drawn_height) + ")";
        error += " is larger than this OpenGL's largest frame, " + std::to_string(largest) + "x" +
                 std::to_string(largest);
        return false;
    }
    std::string why;
    if (!frame_buffer_open(static_cast<int>(drawn_width), static_cast<int>(drawn_height),
                           target.samples, why)) {
        error = "Error: " + why;
        return false;
    }
    return true;
}

void play_back(const FrameTarget& target) {
    // Progress only for a person watching: scripts and logs see what they always saw.
    FILE* progress = isatty(STDERR_FILENO) ? stderr : nullptr;
    std::string failed;
    switch (export_frames(g_projection_matrix, g_gl_states, failed, progress, &target)) {
        case EXPORT_OK:
            exit(0);
        case EXPORT_NO_BUFFER:
            fprintf(stderr, "Can't create image buffer\n");
            exit(1);
        case EXPORT_WRITE_FAILED:
            fprintf(stderr, "Error writing %s\n", failed.c_str());
            exit(1);
    }
    exit(1);
}

void play_back_offscreen(const char* mesh, const FrameOptions& options) {
    std::string error;
    if (!offscreen_context(error)) {
        fprintf(stderr, "Error: no X display, and no OpenGL without one (%s)\n", error.c_str());
        exit(1);
    }
    FrameTarget target;
    if (!open_frame_target(options, target, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        exit(1);
    }
    load_ply(mesh, g_points, g_colors, g_faces);
    play_back(target);
}

void idle() {
    if (!g_playback) {
        glutPostRedisplay();
        return;
    }
    play_back(g_frame_target);
}
