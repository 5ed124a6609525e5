// vantor-path: the viewer's companion that writes and reads camera paths (playback files):
// orbits fitted to a mesh, evenly paced copies of recorded paths, JSON both ways, a summary.
// It links the PLY reader alone: no OpenGL, no GLUT, no OpenCV.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "playback.h"
#include "ply.h"
#include "view.h"

namespace {

// ---------------------------------------------------------------------------
// Matrices and the playback file
// ---------------------------------------------------------------------------

// 16 doubles in OpenGL's column-major order: row r, column c at index 4c + r.
struct Matrix {
    double m[16];
};

// A playback file: the projection, then one model-view matrix per camera.
struct Path {
    Matrix projection;
    std::vector<Matrix> cameras;
};

const size_t kRecordBytes = kPlaybackRecordBytes;
static_assert(sizeof(Matrix) == kPlaybackRecordBytes, "a camera is one playback record");

// Room left around the mesh's bounding sphere: its radius reaches 1 / (1 + margin) of the
// view's half-height, so the sphere spans 91% of the frame's height.
const double kFitMargin = 0.1;
const double kPi = 3.14159265358979323846;

// Set by fail(): every command stops at the first failure with one message.
std::string g_error;

bool fail(const std::string& message) {
    g_error = message;
    return false;
}

bool is_finite(const Matrix& a) {
    for (double v : a.m)
        if (!std::isfinite(v)) return false;
    return true;
}

Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix p;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a.m[4 * k + r] * b.m[4 * c + k];
            p.m[4 * c + r] = sum;
        }
    return p;
}

Matrix identity() {
    Matrix a = {};
    a.m[0] = a.m[5] = a.m[10] = a.m[15] = 1;
    return a;
}

Matrix translation(double x, double y, double z) {
    Matrix a = identity();
    a.m[12] = x;
    a.m[13] = y;
    a.m[14] = z;
    return a;
}

Matrix scaling(double s) {
    Matrix a = identity();
    a.m[0] = a.m[5] = a.m[10] = s;
    return a;
}

// Rotation by `degrees` about the x, z or y axis, as glRotated builds it.
Matrix rotation_x(double degrees) {
    const double c = std::cos(degrees * kPi / 180), s = std::sin(degrees * kPi / 180);
    Matrix a = identity();
    a.m[5] = c;
    a.m[6] = s;
    a.m[9] = -s;
    a.m[10] = c;
    return a;
}

Matrix rotation_z(double degrees) {
    const double c = std::cos(degrees * kPi / 180), s = std::sin(degrees * kPi / 180);
    Matrix a = identity();
    a.m[0] = c;
    a.m[1] = s;
    a.m[4] = -s;
    a.m[5] = c;
    return a;
}

Matrix rotation_y(double degrees) {
    const double c = std::cos(degrees * kPi / 180), s = std::sin(degrees * kPi / 180);
    Matrix a = identity();
    a.m[0] = c;
    a.m[2] = -s;
    a.m[8] = s;
    a.m[10] = c;
    return a;
}

// glOrtho's and gluPerspective's matrices.
Matrix ortho(double left, double right, double bottom, double top, double near, double far) {
    Matrix a = {};
    a.m[0] = 2 / (right - left);
    a.m[5] = 2 / (top - bottom);
    a.m[10] = -2 / (far - near);
    // + 0.0: a symmetric volume gives 0, not -0.
    a.m[12] = -(right + left) / (right - left) + 0.0;
    a.m[13] = -(top + bottom) / (top - bottom) + 0.0;
    a.m[14] = -(far + near) / (far - near) + 0.0;
    a.m[15] = 1;
    return a;
}

Matrix perspective(double fov_degrees, double aspect, double near, double far) {
    const double f = 1 / std::tan(fov_degrees * kPi / 360);
    Matrix a = {};
    a.m[0] = f / aspect;
    a.m[5] = f;
    a.m[10] = (far + near) / (near - far);
    a.m[11] = -1;
    a.m[14] = 2 * far * near / (near - far);
    return a;
}

// Reads a whole file, bounded as the viewer bounds its input: "Error opening <path>"
// when it cannot be read, "Error reading <path>: <reason>" when memory cannot hold it.
bool read_whole_file(const std::string& filename, FileBytes& bytes) {
    std::string reason;
    switch (read_file_bytes(filename.c_str(), bytes, reason)) {
        case READ_OK:
            return true;
        case READ_OPEN_FAILED:
            return fail("Error opening " + filename);
        case READ_REFUSED:
            break;
    }
    return fail("Error reading " + filename + ": " + reason);
}

// Reads a playback file strictly: it fails unless its size is a positive multiple of 128
// bytes, since a file rewritten from it must keep every byte.
bool read_path(const std::string& filename, Path& path) {
    PlaybackFile file;
    std::string reason;
    switch (read_playback_file(filename.c_str(), PLAYBACK_STRICT, file, reason)) {
        case READ_OK:
            break;
        case READ_OPEN_FAILED:
            return fail("Error opening " + filename);
        case READ_REFUSED:
            return fail("Error reading " + filename + ": " + reason);
    }
    file.projection(path.projection.m);
    path.cameras.resize(file.cameras);
    if (file.cameras) memcpy(path.cameras.data(), file.camera(0), file.cameras * kRecordBytes);
    return true;
}

// The outcome of replacing `filename`: true, or false with its "Error writing" message.
bool written(const std::string& filename, int error) {
    if (error == EEXIST) return fail("Error writing " + filename + ": not a regular file");
    if (error) return fail("Error writing " + filename + ": " + strerror(error));
    return true;
}

bool write_path(const std::string& filename, const Path& path) {
    return written(filename,
                   write_playback_file(filename.c_str(), path.projection.m,
                                       reinterpret_cast<const double*>(path.cameras.data()),
                                       path.cameras.size()));
}

// ---------------------------------------------------------------------------
// Decomposing a camera: model-view = [s R | t], R a rotation, s > 0 a uniform scale
// ---------------------------------------------------------------------------

struct Quaternion {
    double w, x, y, z;
};

struct Pose {
    Quaternion q;
    double log_scale;
    double t[3];
};

// How far the upper 3 x 3 block, divided by its scale, may stray from a rotation. The
// viewer's matrices drift from exact rotations only by float rounding, far less than this.
const double kRotationTolerance = 1e-2;

Quaternion normalized(Quaternion q) {
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}

// Shepperd's method: the largest of the four squares chooses the stable formula.
Quaternion quaternion_of(const double r[3][3]) {
    const double trace = r[0][0] + r[1][1] + r[2][2];
    Quaternion q;
    if (trace >= r[0][0] && trace >= r[1][1] && trace >= r[2][2]) {
        const double s = 2 * std::sqrt(1 + trace);
        q = {s / 4, (r[2][1] - r[1][2]) / s, (r[0][2] - r[2][0]) / s, (r[1][0] - r[0][1]) / s};
    } else if (r[0][0] >= r[1][1] && r[0][0] >= r[2][2]) {
        const double s = 2 * std::sqrt(1 + r[0][0] - r[1][1] - r[2][2]);
        q = {(r[2][1] - r[1][2]) / s, s / 4, (r[0][1] + r[1][0]) / s, (r[0][2] + r[2][0]) / s};
    } else if (r[1][1] >= r[2][2]) {
        const double s = 2 * std::sqrt(1 + r[1][1] - r[0][0] - r[2][2]);
        q = {(r[0][2] - r[2][0]) / s, (r[0][1] + r[1][0]) / s, s / 4, (r[1][2] + r[2][1]) / s};
    } else {
        const double s = 2 * std::sqrt(1 + r[2][2] - r[0][0] - r[1][1]);
        q = {(r[1][0] - r[0][1]) / s, (r[0][2] + r[2][0]) / s, (r[1][2] + r[2][1]) / s, s / 4};
    }
    return normalized(q);
}

// Splits camera `index` of `where` into rotation, scale and translation; fails when it is
// not finite, not affine, mirrored or singular, or not a rotation with a uniform scale.
bool decompose(const Matrix& a, size_t index, const std::string& where, Pose& pose) {
    const std::string name = "Error: camera " + std::to_string(index) + " of " + where;
    if (!is_finite(a)) return fail(name + " is not 16 finite numbers");
    const double* m = a.m;
    if (std::fabs(m[3]) > 1e-9 || std::fabs(m[7]) > 1e-9 || std::fabs(m[11]) > 1e-9 ||
        std::fabs(m[15] - 1) > 1e-9)
        return fail(name + " has a bottom row other than 0 0 0 1");
    const double det = m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
                       m[8] * (m[1] * m[6] - m[5] * m[2]);
    if (!(det > 0) || !std::isfinite(std::log(det)))
        return fail(name + " is mirrored or singular (determinant " + std::to_string(det) + ")");
    const double scale = std::cbrt(det);
    double r[3][3];
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) r[row][col] = m[4 * col + row] / scale;
    // R^T R must be the identity, to within rounding.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double dot = r[0][i] * r[0][j] + r[1][i] * r[1][j] + r[2][i] * r[2][j];
            if (std::fabs(dot - (i == j)) > kRotationTolerance)
                return fail(name + " is not a rotation with a uniform scale");
        }
    pose.q = quaternion_of(r);
    pose.log_scale = std::log(scale);
    for (int i = 0; i < 3; ++i) pose.t[i] = m[12 + i];
    return true;
}

Matrix compose(const Pose& pose) {
    const Quaternion& q = pose.q;
    const double s = std::exp(pose.log_scale);
    const double r[3][3] = {
        {1 - 2 * (q.y * q.y + q.z * q.z), 2 * (q.x * q.y - q.w * q.z), 2 * (q.x * q.z + q.w * q.y)},
        {2 * (q.x * q.y + q.w * q.z), 1 - 2 * (q.x * q.x + q.z * q.z), 2 * (q.y * q.z - q.w * q.x)},
        {2 * (q.x * q.z - q.w * q.y), 2 * (q.y * q.z + q.w * q.x),
         1 - 2 * (q.x * q.x + q.y * q.y)}};
    Matrix a = identity();
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) a.m[4 * col + row] = s * r[row][col];
    for (int i = 0; i < 3; ++i) a.m[12 + i] = pose.t[i];
    return a;
}

double dot(const Quaternion& a, const Quaternion& b) {
    return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
}

// The angle in radians of the rotation from a to b, stable for small angles too.
double turn_between(const Quaternion& a, const Quaternion& b) {
    // Vector part of conj(a) * b.
    const double x = a.w * b.x - a.x * b.w - a.y * b.z + a.z * b.y;
    const double y = a.w * b.y + a.x * b.z - a.y * b.w - a.z * b.x;
    const double z = a.w * b.z - a.x * b.y + a.y * b.x - a.z * b.w;
    return 2 * std::atan2(std::sqrt(x * x + y * y + z * z), std::fabs(dot(a, b)));
}

// Spherical interpolation along the shorter arc.
Quaternion slerp(const Quaternion& a, Quaternion b, double f) {
    double cosine = dot(a, b);
    if (cosine < 0) {
        b = {-b.w, -b.x, -b.y, -b.z};
        cosine = -cosine;
    }
    double wa = 1 - f, wb = f;
    // Nearly the same rotation: the straight line between them is as good and stays finite.
    if (cosine < 0.9999) {
        const double angle = std::acos(cosine), sine = std::sin(angle);
        wa = std::sin((1 - f) * angle) / sine;
        wb = std::sin(f * angle) / sine;
    }
    return normalized(
        {wa * a.w + wb * b.w, wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z});
}

// ---------------------------------------------------------------------------
// The projection, described
// ---------------------------------------------------------------------------

std::string number(double v) {
    char text[32];
    snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// "orthographic: x -1.33333 to 1.33333, y -1 to 1, depth -10 to 10", "perspective: ...".
std::string describe_projection(const Matrix& a) {
    const double* p = a.m;
    if (p[3] == 0 && p[7] == 0 && p[11] == 0 && p[15] == 1 && p[0] != 0 && p[5] != 0 &&
        p[10] != 0 && p[1] == 0 && p[2] == 0 && p[4] == 0 && p[6] == 0 && p[8] == 0 && p[9] == 0)
        return "orthographic: x " + number((-1 - p[12]) / p[0]) + " to " +
               number((1 - p[12]) / p[0]) + ", y " + number((-1 - p[13]) / p[5]) + " to " +
               number((1 - p[13]) / p[5]) + ", depth " + number((p[14] + 1) / p[10]) + " to " +
               number((p[14] - 1) / p[10]);
    if (p[3] == 0 && p[7] == 0 && p[11] == -1 && p[15] == 0 && p[0] != 0 && p[5] != 0 &&
        p[1] == 0 && p[2] == 0 && p[4] == 0 && p[6] == 0 && p[12] == 0 && p[13] == 0) {
        const double near = p[14] / (p[10] - 1), far = p[14] / (p[10] + 1);
        std::string text = "perspective: vertical field of view " +
                           number(2 * std::atan(1 / p[5]) * 180 / kPi) + " degrees, aspect " +
                           number(p[5] / p[0]);
        if (p[8] != 0 || p[9] != 0)
            text += ", off centre (x " + number(p[8]) + ", y " + number(p[9]) + ")";
        return text + ", near " + number(near) + ", far " + number(far);
    }
    std::string text = "general matrix:";
    for (double v : a.m) text += " " + number(v);
    return text;
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

const char kUsage[] =
    "Usage: vantor-path COMMAND ...  (camera paths for vantor's playback)\n"
    "  vantor-path orbit MESH.ply -o OUT [-n N] [--elevation DEG] [--turns T] [--perspective "
    "FOV]\n"
    "                   [--up AXIS]\n"
    "      N cameras (default 120) circling the mesh about its vertical axis (+y) through its\n"
    "      bounding box's centre, DEG degrees above the equator (default 20), T turns\n"
    "      (default 1), the view fitted to the mesh's bounding sphere in a 640 x 480 window;\n"
    "      orthographic, or perspective with a vertical field of view of FOV degrees. AXIS\n"
    "      (x, y, z, -x, -y, -z; default y) is the mesh's axis that stays up.\n"
    "  vantor-path smooth IN -o OUT [-n N]\n"
    "      The same path, evenly paced: repeated cameras dropped, then N cameras (default:\n"
    "      the number of distinct ones) at even steps; the first and last are IN's own.\n"
    "  vantor-path json IN\n"
    "      The path as JSON on standard output: {\"projection\": [16 numbers], \"cameras\":\n"
    "      [[16 numbers], ...]}, column-major, every number reading back to the same double.\n"
    "  vantor-path bin IN.json -o OUT\n"
    "      The inverse of json: the playback file, byte for byte.\n"
    "  vantor-path info IN\n"
    "      The number of cameras, the projection, the total turn and the zoom range.\n"
    "  vantor-path --help\n"
    "      This text.\n"
    "A playback file holds 16 native-endian doubles (128 bytes) for the projection, then 128\n"
    "bytes for every camera. Output files appear only when complete; on any failure vantor-path\n"
    "prints one line starting with \"Error\", writes nothing and exits with status 1.\n";

// The command line after the command's name: its positional arguments and its options.
struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
};

// Splits `args` into positional arguments and options; every option in `known` takes the
// next argument as its value, even one that starts with '-' (a negative elevation).
bool parse_arguments(const std::string& command, const std::vector<std::string>& args,
                     const std::vector<std::string>& known, size_t positional_count,
                     Arguments& parsed) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() > 1 && arg[0] == '-') {
            if (std::find(known.begin(), known.end(), arg) == known.end())
                return fail("Error: unknown option " + arg + " for " + command +
                            " (vantor-path --help lists the options)");
            if (i + 1 >= args.size()) return fail("Error: option " + arg + " needs a value");
            parsed.options[arg] = args[++i];
        } else {
            parsed.positional.push_back(arg);
        }
    }
    if (parsed.positional.size() != positional_count)
        return fail("Error: " + command + " takes " +
                    (positional_count == 1 ? std::string("one file") : "no file") + ", not " +
                    std::to_string(parsed.positional.size()) + " (vantor-path --help)");
    const bool writes_file = std::find(known.begin(), known.end(), "-o") != known.end();
    if (writes_file && !parsed.options.count("-o"))
        return fail("Error: " + command + " needs -o OUT");
    return true;
}

// The value of `option` as a finite number in [low, high] (`open`: excluding the ends).
bool number_option(const Arguments& a, const std::string& option, double fallback, double low,
                   double high, bool open, double& value) {
    auto it = a.options.find(option);
    value = fallback;
    if (it == a.options.end()) return true;
    const char* text = it->second.c_str();
    char* end = nullptr;
    errno = 0;
    value = strtod(text, &end);
    const bool in_range = open ? value > low && value < high : value >= low && value <= high;
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(value) || !in_range)
        return fail("Error: " + option + " needs a number " + (open ? "between " : "from ") +
                    number(low) + (open ? " and " : " to ") + number(high) + ", not '" +
                    it->second + "'");
    return true;
}

// The value of `option` as a whole number of at least `low`.
bool count_option(const Arguments& a, const std::string& option, size_t fallback, size_t low,
                  size_t& value) {
    auto it = a.options.find(option);
    value = fallback;
    if (it == a.options.end()) return true;
    const std::string& text = it->second;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = strtoull(text.c_str(), &end, 10);
    if (text.empty() || !isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' ||
        errno == ERANGE || n < low)
        return fail("Error: " + option + " needs a whole number of at least " +
                    std::to_string(low) + ", not '" + text + "'");
    value = static_cast<size_t>(n);
    return true;
}

bool run_orbit(const std::vector<std::string>& args) {
    Arguments a;
    if (!parse_arguments("orbit", args,
                         {"-o", "-n", "--elevation", "--turns", "--perspective", "--up"}, 1, a))
        return false;
    size_t count;
    double elevation, turns, fov;
    if (!count_option(a, "-n", 120, 1, count) ||
        !number_option(a, "--elevation", 20, -90, 90, false, elevation) ||
        !number_option(a, "--turns", 1, -1e6, 1e6, false, turns) ||
        !number_option(a, "--perspective", 0, 0, 180, true, fov))
        return false;
    const bool is_perspective = a.options.count("--perspective") > 0;
    // The turn that stands the mesh's up axis along the eye's +y, its front facing the
    // camera at azimuth 0: for z the front view of CAD tools and Blender (from -y, x to
    // the right); for x and -x the view from +z; each negative axis the mirror of its
    // positive one about the x axis (or z).
    const struct {
        const char* name;
        double degrees;
        int axis;  // 0: about x, 2: about z
    } kUpAxes[] = {{"y", 0, 0},    {"z", -90, 0}, {"-z", 90, 0},
                   {"-y", 180, 0}, {"x", 90, 2},  {"-x", -90, 2}};
    const std::string up = a.options.count("--up") ? a.options.at("--up") : "y";
    const auto* axis = std::find_if(std::begin(kUpAxes), std::end(kUpAxes),
                                    [&](const auto& u) { return up == u.name; });
    if (axis == std::end(kUpAxes))
        return fail("Error: --up needs one of x, y, z, -x, -y, -z, not '" + up + "'");

    const std::string& mesh = a.positional[0];
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    MeshExtras extras;  // read as the viewer reads it, so that both keep the same offset
    std::string reason;
    switch (read_ply(mesh.c_str(), points, colors, faces, extras, reason)) {
        case PLY_OK:
            break;
        case PLY_OPEN_FAILED:
            return fail("Error opening " + mesh);
        case PLY_BAD:
            return fail("Error reading " + mesh + ": " + reason);
    }

    // Bounding sphere: the box's centre, the farthest vertex from it. Vertices that are not
    // finite (holes in a scanned grid) are drawn nowhere, so they do not count.
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const Point3f& p : points) {
        const double v[3] = {p.x, p.y, p.z};
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) continue;
        for (int i = 0; i < 3; ++i) {
            low[i] = std::min(low[i], v[i]);
            high[i] = std::max(high[i], v[i]);
        }
    }
    if (!(low[0] <= high[0])) return fail("Error: " + mesh + " has no vertex to fit the view to");
    const double centre[3] = {(low[0] + high[0]) / 2, (low[1] + high[1]) / 2,
                              (low[2] + high[2]) / 2};
    double radius = 0;
    for (const Point3f& p : points) {
        const double d[3] = {p.x - centre[0], p.y - centre[1], p.z - centre[2]};
        const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (std::isfinite(r)) radius = std::max(radius, r);
    }
    // A single point: frame a unit sphere around it.
    if (radius == 0) radius = 1;

    // In eye space the sphere becomes one of radius 1 / (1 + margin) about the view's axis:
    // at the origin for the orthographic view (the viewer's own projection, x from -w/h to
    // w/h, y from -1 to 1, depth -10 to 10), at the distance that fits it in the field of
    // view for the perspective one, with near and far just outside it.
    const double scale = 1 / (radius * (1 + kFitMargin));
    const double aspect = static_cast<double>(kWindowWidth) / kWindowHeight;
    double distance = 0;
    Path path;
    if (is_perspective) {
        distance = 1 / std::sin(fov * kPi / 360);
        const double reach = (1 + 1 / (1 + kFitMargin)) / 2;
        path.projection = perspective(fov, aspect, distance - reach, distance + reach);
    } else {
        path.projection = ortho(-aspect, aspect, kViewBottom, kViewTop, kViewNear, kViewFar);
    }

    // Camera i sits at azimuth 360 T i / N about +y (counter-clockwise seen from above,
    // azimuth 0 on +z, where the viewer starts), `elevation` degrees above the equator.
    const Matrix fit = multiply(translation(0, 0, -distance), scaling(scale));
    Matrix to_centre = translation(-centre[0], -centre[1], -centre[2]);
    if (axis->degrees != 0)
        to_centre = multiply(
            axis->axis == 0 ? rotation_x(axis->degrees) : rotation_z(axis->degrees), to_centre);
    path.cameras.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const double azimuth = 360.0 * turns * static_cast<double>(i) / static_cast<double>(count);
        path.cameras.push_back(multiply(multiply(fit, rotation_x(elevation)),
                                        multiply(rotation_y(-azimuth), to_centre)));
    }
    for (size_t i = 0; i < count; ++i)
        if (!is_finite(path.cameras[i]))
            return fail("Error: " + mesh + " is too large or too small to fit the view to");
    return write_path(a.options.at("-o"), path);
}

bool run_smooth(const std::vector<std::string>& args) {
    Arguments a;
    if (!parse_arguments("smooth", args, {"-o", "-n"}, 1, a)) return false;
    const std::string& in = a.positional[0];
    Path input;
    if (!read_path(in, input)) return false;
    if (input.cameras.empty()) return fail("Error: " + in + " holds no camera to smooth");

    // Idle samples: a camera equal to the one before it adds nothing to the path.
    std::vector<size_t> distinct;
    for (size_t k = 0; k < input.cameras.size(); ++k)
        if (distinct.empty() ||
            memcmp(input.cameras[k].m, input.cameras[distinct.back()].m, kRecordBytes) != 0)
            distinct.push_back(k);
    std::vector<Pose> poses(distinct.size());
    for (size_t k = 0; k < distinct.size(); ++k)
        if (!decompose(input.cameras[distinct[k]], distinct[k], in, poses[k])) return false;

    size_t count;
    if (!count_option(a, "-n", distinct.size(), distinct.size() > 1 ? 2 : 1, count)) return false;

    // Path length: each step between distinct cameras counts
    // sqrt(turn^2 + (change of ln scale)^2 + (shift * projection[5])^2): the turn in radians,
    // the zoom as a ratio (x e counts like one radian), the eye-space translation in
    // half-heights of the view (projection[5] is 1 / half-height for glOrtho, 1 / tan(fov / 2)
    // for gluPerspective).
    const double height_unit = std::isfinite(input.projection.m[5]) && input.projection.m[5] != 0
                                   ? std::fabs(input.projection.m[5])
                                   : 1.0;
    std::vector<double> length(distinct.size(), 0.0);
    for (size_t k = 1; k < distinct.size(); ++k) {
        const Pose &p = poses[k - 1], &q = poses[k];
        const double turn = turn_between(p.q, q.q), zoom = q.log_scale - p.log_scale;
        const double dx = q.t[0] - p.t[0], dy = q.t[1] - p.t[1], dz = q.t[2] - p.t[2];
        const double shift = std::sqrt(dx * dx + dy * dy + dz * dz) * height_unit;
        length[k] = length[k - 1] + std::sqrt(turn * turn + zoom * zoom + shift * shift);
    }
    const double total = length.back();

    Path output;
    output.projection = input.projection;
    output.cameras.reserve(count);
    size_t k = 0;
    for (size_t j = 0; j < count; ++j) {
        if (j == 0) {
            output.cameras.push_back(input.cameras[distinct.front()]);
            continue;
        }
        // The last camera, and every camera of a path that never moves.
        if (j == count - 1 || distinct.size() == 1) {
            output.cameras.push_back(input.cameras[distinct.back()]);
            continue;
        }
        const double at = total * static_cast<double>(j) / static_cast<double>(count - 1);
        while (k + 2 < distinct.size() && at >= length[k + 1]) ++k;
        const double step = length[k + 1] - length[k];
        const double f = step > 0 ? std::min(1.0, std::max(0.0, (at - length[k]) / step)) : 0.0;
        const Pose &p = poses[k], &q = poses[k + 1];
        Pose between;
        between.q = slerp(p.q, q.q, f);
        between.log_scale = (1 - f) * p.log_scale + f * q.log_scale;
        for (int i = 0; i < 3; ++i) between.t[i] = (1 - f) * p.t[i] + f * q.t[i];
        output.cameras.push_back(compose(between));
    }
    return write_path(a.options.at("-o"), output);
}

nlohmann::json matrix_json(const Matrix& a) {
    nlohmann::json row = nlohmann::json::array();
    for (double v : a.m) row.push_back(v);
    return row;
}

bool run_json(const std::vector<std::string>& args) {
    Arguments a;
    if (!parse_arguments("json", args, {}, 1, a)) return false;
    const std::string& in = a.positional[0];
    Path path;
    if (!read_path(in, path)) return false;
    if (!is_finite(path.projection))
        return fail("Error: the projection of " + in + " is not finite, which JSON cannot hold");
    for (size_t k = 0; k < path.cameras.size(); ++k)
        if (!is_finite(path.cameras[k]))
            return fail("Error: camera " + std::to_string(k) + " of " + in +
                        " is not finite, which JSON cannot hold");
    // The library prints every number in the shortest form that reads back to the same
    // double (-0.0 and 1e-300 included); one camera a line keeps the file easy to edit.
    std::string text = "{\"projection\": " + matrix_json(path.projection).dump() + ",\n";
    text += " \"cameras\": [";
    for (size_t k = 0; k < path.cameras.size(); ++k)
        text += (k ? ",\n  " : "\n  ") + matrix_json(path.cameras[k]).dump();
    text += path.cameras.empty() ? "]}\n" : "\n ]}\n";
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0)
        return fail(std::string("Error writing standard output: ") + strerror(errno));
    return true;
}

// `value` as a matrix, named `what` in the message if it is not 16 finite numbers.
bool matrix_from_json(const nlohmann::json& value, const std::string& what,
                      const std::string& where, Matrix& a) {
    const std::string name = "Error reading " + where + ": " + what;
    if (!value.is_array() || value.size() != 16)
        return fail(name + " is not an array of 16 numbers");
    for (size_t i = 0; i < 16; ++i) {
        if (!value[i].is_number()) return fail(name + " is not an array of 16 numbers");
        a.m[i] = value[i].get<double>();
        if (!std::isfinite(a.m[i]))
            return fail(name + ": number " + std::to_string(i) + " is not finite");
    }
    return true;
}

bool run_bin(const std::vector<std::string>& args) {
    Arguments a;
    if (!parse_arguments("bin", args, {"-o"}, 1, a)) return false;
    const std::string& in = a.positional[0];
    FileBytes text;
    if (!read_whole_file(in, text)) return false;

    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text.data, text.data + text.size);
    } catch (const nlohmann::json::exception& e) {
        // The library's message starts with its own tag, "[json.exception.parse_error.101] ".
        std::string what = e.what();
        const size_t tag = what.find("] ");
        return fail("Error reading " + in + ": " +
                    (tag == std::string::npos ? what : what.substr(tag + 2)));
    }
    if (!doc.is_object() || !doc.contains("projection") || !doc.contains("cameras") ||
        doc.size() != 2)
        return fail("Error reading " + in +
                    ": expected an object with \"projection\" and \"cameras\" and nothing else");
    const nlohmann::json& cameras = doc["cameras"];
    if (!cameras.is_array())
        return fail("Error reading " + in + ": \"cameras\" is not an array of matrices");
    Path path;
    if (!matrix_from_json(doc["projection"], "the projection", in, path.projection)) return false;
    path.cameras.resize(cameras.size());
    for (size_t k = 0; k < cameras.size(); ++k)
        if (!matrix_from_json(cameras[k], "camera " + std::to_string(k), in, path.cameras[k]))
            return false;
    return write_path(a.options.at("-o"), path);
}

bool run_info(const std::vector<std::string>& args) {
    Arguments a;
    if (!parse_arguments("info", args, {}, 1, a)) return false;
    const std::string& in = a.positional[0];
    Path path;
    if (!read_path(in, path)) return false;
    std::vector<Pose> poses(path.cameras.size());
    for (size_t k = 0; k < poses.size(); ++k)
        if (!decompose(path.cameras[k], k, in, poses[k])) return false;
    double turn = 0, low = HUGE_VAL, high = -HUGE_VAL;
    for (size_t k = 0; k < poses.size(); ++k) {
        if (k > 0) turn += turn_between(poses[k - 1].q, poses[k].q);
        low = std::min(low, std::exp(poses[k].log_scale));
        high = std::max(high, std::exp(poses[k].log_scale));
    }
    printf("cameras: %zu\n", path.cameras.size());
    printf("projection: %s\n", describe_projection(path.projection).c_str());
    printf("turn: %s degrees\n", number(turn * 180 / kPi).c_str());
    if (poses.empty())
        printf("zoom: none\n");
    else
        printf("zoom: %s to %s\n", number(low).c_str(), number(high).c_str());
    return true;
}

bool run(const std::string& command, const std::vector<std::string>& args) {
    if (command == "orbit") return run_orbit(args);
    if (command == "smooth") return run_smooth(args);
    if (command == "json") return run_json(args);
    if (command == "bin") return run_bin(args);
    if (command == "info") return run_info(args);
    if (command.empty()) return fail("Error: no command given (vantor-path --help lists them)");
    return fail("Error: unknown command " + command + " (vantor-path --help lists them)");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h") {
        fputs(kUsage, stdout);
        return 0;
    }
    bool ok;
    try {
        ok = run(command, std::vector<std::string>(argv + std::min(argc, 2), argv + argc));
    } catch (const std::bad_alloc&) {
        // An -n of billions, say.
        ok = fail("Error: not enough memory");
    } catch (const std::length_error&) {
        ok = fail("Error: not enough memory");
    }
    if (!ok) {
        fprintf(stderr, "%s\n", g_error.c_str());
        return 1;
    }
    return 0;
}
