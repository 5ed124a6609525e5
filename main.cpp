// vantor: a viewer for coloured triangle meshes stored as PLY files.
// This file owns start-up, the scene store, the PLY reader and the drawing.
//
// Controls
//   left drag              rotate
//   middle drag            zoom (left and right held together zoom too)
//   right drag             pan
//   any button press       pick the axes marker and print the hits
//   Escape                 save the camera path to playback.bin and quit

#include <GL/glut.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vantor.h"
#include "zpr.h"

// The scene store, filled once by load_ply before the event loop starts.
std::vector<Point3f> g_points;
std::vector<Color3ub> g_colors;
std::vector<Face> g_faces;

static const char kUsage[] = "./vantor model.ply [playback.bin]";

// ---------------------------------------------------------------------------
// PLY reader
// ---------------------------------------------------------------------------

namespace {

// One line of the file as a NUL-terminated copy, with its line number.
struct LineCursor {
    const char* p;
    const char* end;
    long number = 0;
    std::string text;

    // Returns false at the end of the file; a final line without newline still counts.
    bool next() {
        if (p >= end) return false;
        const char* nl = static_cast<const char*>(memchr(p, '\n', end - p));
        const char* stop = nl ? nl : end;
        text.assign(p, stop);
        p = nl ? nl + 1 : end;
        ++number;
        return true;
    }
};

std::string at_line(long n, const std::string& what) {
    return "line " + std::to_string(n) + ": " + what;
}

// The header line without its carriage return and trailing blanks, for messages.
std::string shown(const std::string& s) {
    size_t n = s.find_last_not_of(" \t\r");
    return n == std::string::npos ? std::string() : s.substr(0, n + 1);
}

bool is_integer_type(const std::string& t) {
    static const char* const kTypes[] = {"char", "uchar", "short", "ushort", "int",   "uint",
                                         "int8", "uint8", "int16", "uint16", "int32", "uint32"};
    for (const char* k : kTypes)
        if (t == k) return true;
    return false;
}

// Reads the count of an "element <name> <count>" line the way "%s %s %d" does:
// base 10, optional sign, trailing text ignored.
bool element_count(const std::string& line, long long& count) {
    char* end = nullptr;
    const char* s = line.c_str();
    // Skip the two words.
    for (int w = 0; w < 2; ++w) {
        while (*s && isspace(static_cast<unsigned char>(*s))) ++s;
        if (!*s) return false;
        while (*s && !isspace(static_cast<unsigned char>(*s))) ++s;
    }
    while (*s && isspace(static_cast<unsigned char>(*s))) ++s;
    if (!*s) return false;
    errno = 0;
    count = strtoll(s, &end, 10);
    if (end == s) return false;
    if (errno == ERANGE) count = count < 0 ? -1 : INT64_MAX;
    return true;
}

}  // namespace

PlyStatus parse_ply(const char* data, size_t size, std::vector<Point3f>& points,
                    std::vector<Color3ub>& colors, std::vector<Face>& faces, std::string& error) {
    points.clear();
    colors.clear();
    faces.clear();
    LineCursor in{data, data + size, 0, {}};
    char word[4][64];

    // Header: "ply", the format, then the vertex element with x y z red green
    // blue first, the face element with its index list, and end_header.
    if (!in.next() || shown(in.text) != "ply") {
        error = "line 1: not a PLY file, the first line is not \"ply\"";
        return PLY_BAD;
    }
    long long n_vertex = -1, n_face = -1;
    long vertex_line = 0;
    std::vector<std::string> vertex_props;
    bool face_list = false;
    bool have_format = false;
    int element = 0;  // 0 none yet, 1 vertex, 2 face
    for (;;) {
        if (!in.next()) {
            error = "header is malformed: missing end_header";
            return PLY_BAD;
        }
        int n = sscanf(in.text.c_str(), "%63s %63s %63s %63s", word[0], word[1], word[2], word[3]);
        if (n <= 0) {
            error = at_line(in.number, "empty header line");
            return PLY_BAD;
        }
        std::string key = word[0];
        if (key == "comment" || key == "obj_info") continue;
        if (key == "end_header") break;
        if (key == "format") {
            if (n >= 2 && strncmp(word[1], "binary", 6) == 0) {
                error =
                    at_line(in.number, "binary PLY (\"" + shown(in.text) +
                                           "\") is not read yet, expected \"format ascii 1.0\"");
                return PLY_BAD;
            }
            if (n < 3 || strcmp(word[1], "ascii") != 0 || strcmp(word[2], "1.0") != 0) {
                error = at_line(in.number, "unsupported format \"" + shown(in.text) +
                                               "\", expected \"format ascii 1.0\"");
                return PLY_BAD;
            }
            have_format = true;
            continue;
        }
        if (!have_format) {
            error = at_line(in.number,
                            "expected \"format ascii 1.0\", found \"" + shown(in.text) + "\"");
            return PLY_BAD;
        }
        if (key == "element") {
            std::string name = n >= 2 ? word[1] : "";
            long long count;
            if (element == 0 && name == "vertex")
                element = 1;
            else if (element == 1 && name == "face")
                element = 2;
            else {
                error = at_line(
                    in.number,
                    "unexpected element \"" + shown(in.text) + "\", expected " +
                        (element == 0 ? "\"element vertex <count>\"" : "\"element face <count>\""));
                return PLY_BAD;
            }
            if (!element_count(in.text, count)) {
                error = at_line(in.number, "missing " + name + " count");
                return PLY_BAD;
            }
            if (count < 0 || count > INT32_MAX) {
                error = at_line(in.number, "invalid " + name + " count " + std::to_string(count));
                return PLY_BAD;
            }
            (element == 1 ? n_vertex : n_face) = count;
            if (element == 1) vertex_line = in.number;
            continue;
        }
        if (key == "property" && element == 1) {
            if (n < 3) {
                error = at_line(in.number, "malformed property \"" + shown(in.text) + "\"");
                return PLY_BAD;
            }
            static const char* const kNames[] = {"x", "y", "z", "red", "green", "blue"};
            size_t i = vertex_props.size();
            if (i < 6) {
                if (strcmp(word[1], "list") == 0 || strcmp(word[2], kNames[i]) != 0) {
                    error = at_line(in.number, "vertex property " + std::to_string(i + 1) +
                                                   " is \"" + shown(in.text) +
                                                   "\", expected property " + kNames[i]);
                    return PLY_BAD;
                }
                if (i >= 3 && !is_integer_type(word[1])) {
                    error = at_line(in.number, std::string("colour ") + kNames[i] + " has type " +
                                                   word[1] + ", expected an integer type");
                    return PLY_BAD;
                }
            }
            vertex_props.push_back(word[2]);
            continue;
        }
        if (key == "property" && element == 2) {
            if (n >= 4 && strcmp(word[1], "list") == 0 && !face_list) {
                face_list = true;
                continue;
            }
            error = at_line(in.number, "unexpected face property \"" + shown(in.text) +
                                           "\", expected one vertex index list");
            return PLY_BAD;
        }
        error = at_line(in.number, "unexpected header line \"" + shown(in.text) + "\"");
        return PLY_BAD;
    }
    if (element < 2 || !face_list || vertex_props.size() < 6) {
        error = element < 1   ? "header has no vertex element"
                : element < 2 ? "header has no face element"
                : !face_list  ? "face element has no vertex index list"
                              : "vertex element needs properties x y z red green blue";
        return PLY_BAD;
    }

    // Refuse counts that the rest of the file cannot hold before allocating:
    // a vertex line takes at least 11 bytes ("0 0 0 0 0 0"), a face line 7.
    const unsigned long long left = static_cast<unsigned long long>(in.end - in.p);
    const unsigned long long least = 11ull * static_cast<unsigned long long>(n_vertex) +
                                     7ull * static_cast<unsigned long long>(n_face);
    if (least > left + 1) {
        error = "line " + std::to_string(vertex_line) + ": header declares " +
                std::to_string(n_vertex) + " vertices and " + std::to_string(n_face) +
                " faces, more than the " + std::to_string(left) +
                " bytes after the header can hold";
        return PLY_BAD;
    }

    points.resize(n_vertex, Point3f{0, 0, 0});
    colors.resize(n_vertex, Color3ub{0, 0, 0});
    faces.resize(n_face, Face{0, 0, 0});
    for (long long i = 0; i < n_vertex; ++i) {
        if (!in.next()) {
            error = at_line(in.number + 1, "file ends after " + std::to_string(i) + " of " +
                                               std::to_string(n_vertex) + " vertex lines");
            return PLY_BAD;
        }
        Point3f pt;
        int r, g, b;
        if (sscanf(in.text.c_str(), "%f %f %f %d %d %d", &pt.x, &pt.y, &pt.z, &r, &g, &b) != 6) {
            error = at_line(in.number, "vertex line \"" + shown(in.text) +
                                           "\" does not hold x y z and integer red green blue");
            return PLY_BAD;
        }
        points[i] = pt;
        colors[i] = Color3ub{static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                             static_cast<unsigned char>(b)};
    }
    for (long long i = 0; i < n_face; ++i) {
        if (!in.next()) {
            error = at_line(in.number + 1, "file ends after " + std::to_string(i) + " of " +
                                               std::to_string(n_face) + " face lines");
            return PLY_BAD;
        }
        int n, a, b, c;
        if (sscanf(in.text.c_str(), "%d %d %d %d", &n, &a, &b, &c) != 4) {
            error = at_line(in.number, "face line \"" + shown(in.text) +
                                           "\" does not hold a corner count and three indices");
            return PLY_BAD;
        }
        Face f{static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)};
        if (f.a >= n_vertex || f.b >= n_vertex || f.c >= n_vertex) {
            error = at_line(in.number, "face index out of range in \"" + shown(in.text) +
                                           "\", the mesh has " + std::to_string(n_vertex) +
                                           " vertices");
            return PLY_BAD;
        }
        faces[i] = f;
    }
    return PLY_OK;
}

PlyStatus read_ply(const char* filename, std::vector<Point3f>& points,
                   std::vector<Color3ub>& colors, std::vector<Face>& faces, std::string& error) {
    points.clear();
    colors.clear();
    faces.clear();
    FILE* f = fopen(filename, "rb");
    if (!f) return PLY_OPEN_FAILED;
    std::string data;
    char block[1 << 16];
    size_t got;
    while ((got = fread(block, 1, sizeof block, f)) > 0) data.append(block, got);
    bool failed = ferror(f);
    fclose(f);
    if (failed) return PLY_OPEN_FAILED;
    return parse_ply(data.data(), data.size(), points, colors, faces, error);
}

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

#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

// Recording rate in samples per second: a sample is due once more than
// 1000 / FPS_record = 40 ms have passed since the last one.
static const int FPS_record = 25;
static const int kSampleIntervalMs = 1000 / FPS_record;

// One matrix in the playback file: 16 doubles as they lie in memory.
static const size_t kRecordBytes = 16 * sizeof(double);
static_assert(kRecordBytes == 128, "a playback record is 128 bytes");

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

void print_sample(FILE* out, const double m[16]) {
    fputc('\n', out);
    for (int c = 0; c < 4; ++c)
        fprintf(out, "%f %f %f %f\n", m[4 * c], m[4 * c + 1], m[4 * c + 2], m[4 * c + 3]);
}

void sample_camera() {
    g_time = glutGet(GLUT_ELAPSED_TIME);
    if (!sample_due(g_time, g_timebase)) return;
    double* m = new double[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    print_sample(stdout, m);
    // Standard output may be a pipe; a reader sees every sample as it is taken.
    fflush(stdout);
    g_gl_states.push_back(m);
    g_timebase = g_time;
}

size_t parse_playback(const unsigned char* data, size_t size, double projection[16],
                      std::vector<double*>& states) {
    memcpy(projection, data, size < kRecordBytes ? size : kRecordBytes);
    size_t added = 0;
    for (size_t at = kRecordBytes; size >= kRecordBytes && size - at >= kRecordBytes;
         at += kRecordBytes) {
        double* m = new double[16];
        memcpy(m, data + at, kRecordBytes);
        states.push_back(m);
        ++added;
    }
    return added;
}

bool read_playback(const char* filename, double projection[16], std::vector<double*>& states) {
    FILE* f = fopen(filename, "rb");
    if (!f) return false;
    std::vector<unsigned char> data;
    unsigned char block[1 << 16];
    size_t got;
    while ((got = fread(block, 1, sizeof block, f)) > 0)
        data.insert(data.end(), block, block + got);
    // A file that opens but cannot be read (a directory, an I/O error) is not
    // taken as a short recording.
    const bool failed = ferror(f);
    fclose(f);
    if (failed) return false;
    parse_playback(data.data(), data.size(), projection, states);
    return true;
}

void load_playback(const char* filename, double projection_matrix[16],
                   std::vector<double*>& states) {
    if (!read_playback(filename, projection_matrix, states)) {
        fprintf(stderr, "Error opening %s\n", filename);
        exit(1);
    }
    printf("Playback images %d\n", static_cast<int>(states.size()));
    fflush(stdout);
    g_playback = true;
}

bool write_playback(const char* path, const double projection[16],
                    const std::vector<double*>& states) {
    // Write a temporary file beside the target and rename it over the target only
    // when everything reached the disk, so a failure never leaves a half-written file.
    std::string tmp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0) return false;
    // mkstemp makes the file private to its owner; give it the mode a new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        remove(tmp.c_str());
        return false;
    }
    bool ok = fwrite(projection, 1, kRecordBytes, f) == kRecordBytes;
    for (size_t i = 0; ok && i < states.size(); ++i)
        ok = fwrite(states[i], 1, kRecordBytes, f) == kRecordBytes;
    ok = fflush(f) == 0 && ok;
    ok = ok && fsync(fileno(f)) == 0;
    ok = fclose(f) == 0 && ok;
    ok = ok && rename(tmp.c_str(), path) == 0;
    if (!ok) remove(tmp.c_str());
    return ok;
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

bool write_png(const char* path, const cv::Mat& image) {
    // Encode in memory and write the bytes ourselves: a failing write or close is
    // then seen, where cv::imwrite can report success for a truncated file.
    std::vector<unsigned char> png;
    if (!cv::imencode(".png", image, png)) return false;
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
    ok = fclose(f) == 0 && ok;
    if (!ok) remove(path);
    return ok;
}

ExportStatus export_frames(const double projection[16], const std::vector<double*>& states,
                           std::string& failed) {
    const int width = glutGet(GLUT_WINDOW_WIDTH);
    const int height = glutGet(GLUT_WINDOW_HEIGHT);

    // One BGR buffer for every frame, rows padded to 4 bytes as glReadPixels packs them.
    if (width <= 0 || height <= 0) return EXPORT_NO_BUFFER;
    const size_t step = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    unsigned char* pixels = new (std::nothrow) unsigned char[step * height];
    if (!pixels) return EXPORT_NO_BUFFER;
    cv::Mat img(height, width, CV_8UC3, pixels, step);

    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(projection);
    glMatrixMode(GL_MODELVIEW);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadBuffer(GL_BACK);

    ExportStatus status = EXPORT_OK;
    for (unsigned i = 0; i < states.size(); ++i) {
        glLoadMatrixd(states[i]);
        // Read the back buffer before presenting it: after a swap its content is undefined.
        draw_scene();
        glReadPixels(0, 0, width, height, GL_BGR, GL_UNSIGNED_BYTE, pixels);
        glutSwapBuffers();
        // OpenGL gives the bottom row first.
        cv::flip(img, img, 0);
        const std::string name = frame_name(i);
        if (!write_png(name.c_str(), img)) {
            failed = name;
            status = EXPORT_WRITE_FAILED;
            break;
        }
    }
    img.release();
    delete[] pixels;
    return status;
}

void idle() {
    if (!g_playback) {
        glutPostRedisplay();
        return;
    }
    std::string failed;
    switch (export_frames(g_projection_matrix, g_gl_states, failed)) {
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

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

int main(int argc, char** argv) {
    if (argc <= 1) {
        puts(kUsage);
        return 0;
    }
    // Exactly two arguments: the second is a playback file, read before any window exists.
    if (argc == 3) load_playback(argv[2], g_projection_matrix, g_gl_states);
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(640, 480);
    glutCreateWindow("Zevra Mouse Zoom-Pan-Rotate");
    // GLUT may have taken every argument as one of its own options.
    if (argc < 2) {
        fprintf(stderr, "%s\n", kUsage);
        exit(1);
    }
    load_ply(argv[1], g_points, g_colors, g_faces);
    glScalef(0.25f, 0.25f, 0.25f);
    zprInit();
    zprSelectionFunc(draw_axes);
    glutDisplayFunc(display);
    glutKeyboardFunc(keyboard);
    glutIdleFunc(idle);
    glutMainLoop();
    return 0;
}
