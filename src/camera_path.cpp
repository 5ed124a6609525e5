// camera_path: the maths of vantor-path (matrices, cameras taken apart, the orbit fitted to
// a mesh, evenly paced paths) as pure functions, and playback files read and written as
// paths.
//
// In order: matrices as OpenGL builds them (glRotated, glOrtho, gluPerspective) and
// quaternions; playback files read strictly and written through replace_file; cameras taken
// apart into rotation x uniform scale + translation and put together again; the projection
// described (info); the orbit fitted to the bounding sphere of the finite vertices; smoothing
// (idle repeats dropped, path length measured, poses interpolated at even steps of it).
//
// Rules a change must keep:
//   - Nothing here prints or exits: a failure is a Status whose message is the whole line
//     the command prints ("Error ...", naming the file or the camera).
//   - Matrices are column-major as OpenGL keeps them: row r, column c at index 4 c + r.
//   - Smoothing keeps the first and last cameras and the projection bit for bit; the
//     orbit's orthographic projection is the viewer's own (view.h) for a 4:3 frame.
//   - A fitted orbit is checked finite before it is returned: a mesh too large or too
//     small for the view is refused, never written as infinities.

#include "camera_path.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "file_bytes.h"
#include "matrix.h"
#include "playback.h"
#include "splat.h"
#include "view.h"

namespace {

const size_t kRecordBytes = kPlaybackRecordBytes;
static_assert(sizeof(Matrix) == kPlaybackRecordBytes, "a camera is one playback record");

// Room left around the mesh's bounding sphere: its radius reaches 1 / (1 + margin) of the
// view's half-height, so the sphere spans 91% of the frame's height.
const double kFitMargin = 0.1;

// How far the upper 3 x 3 block, divided by its scale, may stray from a rotation. The
// viewer's matrices drift from exact rotations only by float rounding, far less than this.
const double kRotationTolerance = 1e-2;

// a * b, with + 0.0 on every element: a zero comes out as 0, never -0, as the files
// written so far hold it.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix p;
    multiply_matrices(a.m, b.m, p.m);
    for (double& v : p.m) v += 0.0;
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

// Rotation by `degrees` about axis `axis` (0 x, 1 y, 2 z), as glRotated builds it: the
// two other axes i and j (in that cyclic order) turn by the angle.
Matrix rotation(int axis, double degrees) {
    const double c = std::cos(degrees * kPi / 180), s = std::sin(degrees * kPi / 180);
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    Matrix a = identity();
    a.m[5 * i] = c;
    a.m[4 * i + j] = s;
    a.m[4 * j + i] = -s;
    a.m[5 * j] = c;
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

double dot(const Quaternion& a, const Quaternion& b) {
    return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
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

}  // namespace

bool is_finite(const Matrix& a) {
    for (double v : a.m)
        if (!std::isfinite(v)) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Playback files
// ---------------------------------------------------------------------------

Status read_path(const std::string& filename, Path& path) {
    PlaybackFile file;
    std::string reason;
    const ReadStatus status = read_playback_file(filename.c_str(), PLAYBACK_STRICT, file, reason);
    if (status != READ_OK) return failure(read_failure(filename, status == READ_REFUSED, reason));
    file.projection(path.projection.m);
    path.cameras.resize(file.cameras);
    if (file.cameras) memcpy(path.cameras.data(), file.camera(0), file.cameras * kRecordBytes);
    return success();
}

Status write_path(const std::string& filename, const Path& path) {
    const int error = write_playback_file(filename.c_str(), path.projection.m,
                                          reinterpret_cast<const double*>(path.cameras.data()),
                                          path.cameras.size());
    if (error == EEXIST) return failure("Error writing " + filename + ": not a regular file");
    if (error) return failure("Error writing " + filename + ": " + strerror(error));
    return success();
}

// ---------------------------------------------------------------------------
// Cameras taken apart
// ---------------------------------------------------------------------------

namespace {

// The scale s of a model-view whose 3 x 3 block is s R, R a rotation: the cube root of the
// block's determinant, found from the block divided by its largest entry, which neither
// overflows nor underflows for a scale of any size. False, with the determinant, when it
// is not positive.
bool uniform_scale(const double* m, double& scale, double& det) {
    double largest = 0;
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) largest = std::max(largest, std::fabs(m[4 * col + row]));
    double u[9] = {};
    if (largest > 0)
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row) u[3 * col + row] = m[4 * col + row] / largest;
    const double d = u[0] * (u[4] * u[8] - u[7] * u[5]) - u[3] * (u[1] * u[8] - u[7] * u[2]) +
                     u[6] * (u[1] * u[5] - u[4] * u[2]);
    det = d * largest * largest * largest;
    scale = std::cbrt(d) * largest;
    return d > 0 && scale > 0;
}

}  // namespace

Status decompose(const Matrix& a, size_t index, const std::string& where, Pose& pose) {
    const std::string name = "Error: camera " + std::to_string(index) + " of " + where;
    if (!is_finite(a)) return failure(name + " is not 16 finite numbers");
    const double* m = a.m;
    if (std::fabs(m[3]) > 1e-9 || std::fabs(m[7]) > 1e-9 || std::fabs(m[11]) > 1e-9 ||
        std::fabs(m[15] - 1) > 1e-9)
        return failure(name + " has a bottom row other than 0 0 0 1");
    double scale, det;
    if (!uniform_scale(m, scale, det))
        return failure(name + " is mirrored or singular (determinant " + std::to_string(det) + ")");
    double r[3][3];
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) r[row][col] = m[4 * col + row] / scale;
    // R^T R must be the identity, to within rounding.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double dot = r[0][i] * r[0][j] + r[1][i] * r[1][j] + r[2][i] * r[2][j];
            if (!(std::fabs(dot - (i == j)) <= kRotationTolerance))
                return failure(name + " is not a rotation with a uniform scale");
        }
    pose.q = quaternion_of(r);
    pose.log_scale = std::log(scale);
    for (int i = 0; i < 3; ++i) pose.t[i] = m[12 + i];
    return success();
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

// The angle in radians of the rotation from a to b, stable for small angles too.
double turn_between(const Quaternion& a, const Quaternion& b) {
    // Vector part of conj(a) * b.
    const double x = a.w * b.x - a.x * b.w - a.y * b.z + a.z * b.y;
    const double y = a.w * b.y + a.x * b.z - a.y * b.w - a.z * b.x;
    const double z = a.w * b.z - a.x * b.y + a.y * b.x - a.z * b.w;
    return 2 * std::atan2(std::sqrt(x * x + y * y + z * z), std::fabs(dot(a, b)));
}

// ---------------------------------------------------------------------------
// The projection, described
// ---------------------------------------------------------------------------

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
// The orbit
// ---------------------------------------------------------------------------

namespace {

// The mesh's bounding sphere: the box's centre, the farthest vertex from it. Vertices that
// are not finite (holes in a scanned grid) are drawn nowhere, so they do not count. False
// when no vertex is finite.
bool bounding_sphere(const std::vector<Point3f>& points, double centre[3], double& radius) {
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const Point3f& p : points) {
        const double v[3] = {p.x, p.y, p.z};
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) continue;
        for (int i = 0; i < 3; ++i) {
            low[i] = std::min(low[i], v[i]);
            high[i] = std::max(high[i], v[i]);
        }
    }
    if (!(low[0] <= high[0])) return false;
    for (int i = 0; i < 3; ++i) centre[i] = (low[i] + high[i]) / 2;
    radius = 0;
    for (const Point3f& p : points) {
        const double d[3] = {p.x - centre[0], p.y - centre[1], p.z - centre[2]};
        const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (std::isfinite(r)) radius = std::max(radius, r);
    }
    // A single point: frame a unit sphere around it.
    if (radius == 0) radius = 1;
    return true;
}

}  // namespace

namespace {

// The fitted sphere's radius in eye space, in half-heights of the view.
const double kEyeRadius = 1 / (1 + kFitMargin);
// Room between the sphere and the near and far planes, in eye units.
const double kDepthGap = (1 - kEyeRadius) / 2;
// The least room between the eye and the sphere: nearer, at fields of view close to 180
// degrees, the back of the sphere would have too little of the depth range.
const double kLeastEyeGap = 4e-3;
// The least share of the depth range (-1 to 1) that each half of the sphere must span,
// in single precision as OpenGL computes it: 1/1024, thousands of steps of a 24-bit
// depth buffer.
const float kLeastDepthSpan = 2.0f / 1024;
// The least height of the sphere's image, in pixels.
const double kLeastImagePixels = 1;

// The eye's distance from the sphere's centre at which its outline, of half-angle a with
// sin a = radius / distance, spans kEyeRadius of the view's half-height (half-width if
// narrower), which `tan_half` is the tangent of half the field of view across: tan a =
// kEyeRadius tan_half; no nearer than kLeastEyeGap from the sphere.
double perspective_distance(double tan_half) {
    const double a = std::atan(kEyeRadius * tan_half);
    return std::max(kEyeRadius / std::sin(a), kEyeRadius + kLeastEyeGap);
}

// The 4 x 4 determinant, by cofactors along the columns' 2 x 2 minors.
double determinant(const Matrix& a) {
    const double* m = a.m;
    const double s0 = m[0] * m[5] - m[4] * m[1], s1 = m[0] * m[9] - m[8] * m[1];
    const double s2 = m[0] * m[13] - m[12] * m[1], s3 = m[4] * m[9] - m[8] * m[5];
    const double s4 = m[4] * m[13] - m[12] * m[5], s5 = m[8] * m[13] - m[12] * m[9];
    const double c5 = m[10] * m[15] - m[14] * m[11], c4 = m[6] * m[15] - m[14] * m[7];
    const double c3 = m[6] * m[11] - m[10] * m[7], c2 = m[2] * m[15] - m[14] * m[3];
    const double c1 = m[2] * m[11] - m[10] * m[3], c0 = m[2] * m[7] - m[6] * m[3];
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

}  // namespace

const char* projection_problem(const Matrix& projection) {
    if (!is_finite(projection)) return "is not finite";
    const double det = determinant(projection);
    if (!std::isfinite(det) || det == 0 || !std::isfinite(1 / det)) return "has no inverse";
    return nullptr;
}

namespace {

// The depth, from -1 to 1, that OpenGL gives eye depth z (z < 0 in front of the eye)
// under `projection`, in single precision as it computes it.
float depth_of(const Matrix& projection, double z) {
    const float zf = static_cast<float>(z);
    const float clip_z =
        static_cast<float>(projection.m[10]) * zf + static_cast<float>(projection.m[14]);
    const float clip_w =
        static_cast<float>(projection.m[11]) * zf + static_cast<float>(projection.m[15]);
    return clip_z / clip_w;
}

// Why `projection` cannot show the fitted sphere with its centre `distance` in front of
// the eye, or nullptr when it can: its numbers are finite, it has an inverse, single
// precision holds the distance and gives each half of the sphere a share of the depth
// range, and the sphere's image is a pixel high and wide at least in frames of `width` x
// `height` pixels.
const char* unusable_view(const Matrix& projection, double distance, int width, int height) {
    if (const char* why = projection_problem(projection)) return why;
    // The eye's distance as OpenGL holds it: to within a quarter of the gap before the near
    // plane, or vertices would be clipped and depths muddled.
    const float eye = static_cast<float>(distance);
    if (std::nextafter(eye, HUGE_VALF) - eye > kDepthGap / 4)
        return "loses the mesh's distance in single precision";
    const float front = depth_of(projection, -(distance - kEyeRadius));
    const float centre = depth_of(projection, -distance);
    const float back = depth_of(projection, -(distance + kEyeRadius));
    const bool ordered = -1 < front && front < centre && centre < back && back < 1;
    if (!ordered || centre - front < kLeastDepthSpan || back - centre < kLeastDepthSpan)
        return "loses the mesh's depth in single precision";
    // The outline's half-height in the view, for the perspective view tan a scaled by
    // projection[5]; the orthographic one shows the radius as it is.
    const double outline =
        distance > 0 ? kEyeRadius / std::sqrt((distance - kEyeRadius) * (distance + kEyeRadius))
                     : kEyeRadius;
    if (std::fabs(projection.m[5]) * outline * height < kLeastImagePixels ||
        std::fabs(projection.m[0]) * outline * width < kLeastImagePixels)
        return "shows the mesh smaller than a pixel";
    return nullptr;
}

}  // namespace

const UpAxis* up_axis(const std::string& name) {
    // For y the viewer's own view from +z; for z the front view of CAD tools and Blender
    // (from -y, x to the right); for x and -x the view from +z; each negative axis the
    // mirror of its positive one.
    static const UpAxis kUpAxes[] = {{"y", 'x', 0},    {"z", 'x', -90}, {"-z", 'x', 90},
                                     {"-y", 'x', 180}, {"x", 'z', 90},  {"-x", 'z', -90}};
    for (const UpAxis& u : kUpAxes)
        if (name == u.name) return &u;
    return nullptr;
}

Status fit_orbit(const std::vector<Point3f>& points, const OrbitOptions& options,
                 const std::string& mesh, Path& path) {
    double centre[3], radius;
    if (!bounding_sphere(points, centre, radius))
        return failure("Error: " + mesh + " has no vertex to fit the view to");

    // In eye space the sphere becomes one of radius 1 / (1 + margin) about the view's axis:
    // at the origin for the orthographic view (the viewer's own projection, x from -w/h to
    // w/h, y from -1 to 1, depth -10 to 10), for the perspective one at the distance where
    // its outline spans as much of the view's height, with near and far just outside it.
    // A frame narrower than it is high fits the sphere to its width instead: smaller in
    // the orthographic view, farther away in the perspective one.
    const double aspect = static_cast<double>(options.width) / options.height;
    double scale = 1 / (radius * (1 + kFitMargin));
    double distance = 0;
    if (options.fov > 0) {
        distance = perspective_distance(std::tan(options.fov * kPi / 360) * std::min(1.0, aspect));
        const double gap = std::min(kDepthGap, (distance - kEyeRadius) / 2);
        path.projection = perspective(options.fov, aspect, distance - kEyeRadius - gap,
                                      distance + kEyeRadius + gap);
    } else {
        path.projection = ortho(-aspect, aspect, kViewBottom, kViewTop, kViewNear, kViewFar);
        if (aspect < 1) scale *= aspect;
    }
    if (const char* why = unusable_view(path.projection, distance, options.width, options.height)) {
        if (options.fov == 0) return failure(std::string("Error: the orbit's view ") + why);
        return failure("Error: --perspective " + number(options.fov) + " is too " +
                       (options.fov < 90 ? "small" : "large") + " a field of view: the view " +
                       why);
    }

    // Camera i sits at azimuth A + 360 T i / N (A the first's, 0 by default) about the up axis (counter-clockwise seen from
    // above, azimuth 0 on the front), `elevation` degrees above the equator.
    const Matrix fit = multiply(translation(0, 0, -distance), scaling(scale));
    Matrix to_centre = translation(-centre[0], -centre[1], -centre[2]);
    // The up axis stood along +y first; y itself needs no turn, and keeps its bytes.
    const UpAxis* up = up_axis(options.up);
    if (up && up->degrees != 0)
        to_centre = multiply(rotation(up->about == 'x' ? 0 : 2, up->degrees), to_centre);
    const double count = static_cast<double>(options.count);
    path.cameras.clear();
    path.cameras.reserve(options.count);
    for (size_t i = 0; i < options.count; ++i) {
        const double azimuth =
            options.azimuth + 360.0 * options.turns * static_cast<double>(i) / count;
        path.cameras.push_back(multiply(multiply(fit, rotation(0, options.elevation)),
                                        multiply(rotation(1, -azimuth), to_centre)));
    }
    for (const Matrix& camera : path.cameras)
        if (!is_finite(camera))
            return failure("Error: " + mesh + " is too large or too small to fit the view to");
    return success();
}

Status fit_orbit(const std::vector<Point3f>& points, const MeshExtras& extras,
                 const OrbitOptions& options, const std::string& mesh, Path& path) {
    const std::vector<Point3f> framed = framing_centres(points, extras.splats);
    return fit_orbit(framed.empty() ? points : framed, options, mesh, path);
}

// ---------------------------------------------------------------------------
// Smoothing
// ---------------------------------------------------------------------------

namespace {

// Path lengths are summed in long double, whose range holds the square of any step
// between finite cameras (translations near the largest doubles, a huge projection[5]):
// no step overflows, however large, and none is lost beside the others.
static_assert(std::numeric_limits<long double>::max_exponent >=
                  4 * std::numeric_limits<double>::max_exponent,
              "long double holds the squares of products of doubles");

// The path length at each key camera. A step counts
// sqrt(turn^2 + (change of ln scale)^2 + (shift * projection[5])^2): the turn in radians,
// the zoom as a ratio (x e counts like one radian), the eye-space translation in
// half-heights of the view (projection[5] is 1 / half-height for glOrtho, 1 / tan(fov / 2)
// for gluPerspective).
std::vector<long double> lengths_along(const std::vector<Pose>& poses, const Matrix& projection) {
    const long double height_unit =
        std::isfinite(projection.m[5]) && projection.m[5] != 0 ? std::fabs(projection.m[5]) : 1.0;
    std::vector<long double> length(poses.size(), 0.0L);
    for (size_t k = 1; k < poses.size(); ++k) {
        const Pose &p = poses[k - 1], &q = poses[k];
        const long double turn = turn_between(p.q, q.q), zoom = q.log_scale - p.log_scale;
        long double shift2 = 0;
        for (int i = 0; i < 3; ++i) {
            const long double d = static_cast<long double>(q.t[i]) - p.t[i];
            shift2 += d * d;
        }
        const long double shift = std::sqrt(shift2) * height_unit;
        length[k] = length[k - 1] + std::sqrt(turn * turn + zoom * zoom + shift * shift);
    }
    return length;
}

// The pose a fraction f of the way from p to q.
Pose between(const Pose& p, const Pose& q, double f) {
    Pose pose;
    pose.q = slerp(p.q, q.q, f);
    pose.log_scale = (1 - f) * p.log_scale + f * q.log_scale;
    for (int i = 0; i < 3; ++i) pose.t[i] = (1 - f) * p.t[i] + f * q.t[i];
    return pose;
}

}  // namespace

Status key_cameras(const Path& path, const std::string& where, KeyCameras& keys) {
    // Idle samples: a camera equal to the one before it adds nothing to the path.
    const auto repeated = [&](size_t k) {
        return k > 0 && memcmp(path.cameras[k].m, path.cameras[k - 1].m, kRecordBytes) == 0;
    };
    size_t distinct = 0;
    for (size_t k = 0; k < path.cameras.size(); ++k) distinct += !repeated(k);
    keys.poses.clear();
    keys.poses.reserve(distinct);
    for (size_t k = 0; k < path.cameras.size(); ++k) {
        if (repeated(k)) continue;
        keys.poses.emplace_back();
        if (Status s = decompose(path.cameras[k], k, where, keys.poses.back()); !s.ok()) return s;
    }
    keys.first = path.cameras.front();
    keys.last = path.cameras.back();
    return success();
}

Path smooth_path(const Matrix& projection, const KeyCameras& keys, size_t count) {
    const std::vector<long double> length = lengths_along(keys.poses, projection);
    const long double total = length.back();
    const size_t last = keys.poses.size() - 1;
    Path output;
    output.projection = projection;
    output.cameras.reserve(count);
    size_t k = 0;
    for (size_t j = 0; j < count; ++j) {
        // The first camera, the last, and every camera of a path that never moves are the
        // input's own.
        if (j == 0 || j == count - 1 || last == 0) {
            output.cameras.push_back(j == 0 ? keys.first : keys.last);
            continue;
        }
        const long double at = total * static_cast<long double>(j) / (count - 1);
        while (k + 1 < last && at >= length[k + 1]) ++k;
        const long double step = length[k + 1] - length[k];
        const double f =
            step > 0 ? static_cast<double>(std::min(1.0L, std::max(0.0L, (at - length[k]) / step)))
                     : 0.0;
        output.cameras.push_back(compose(between(keys.poses[k], keys.poses[k + 1], f)));
    }
    return output;
}
