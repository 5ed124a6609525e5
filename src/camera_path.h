// camera_path: the maths of vantor-path: matrices as the viewer keeps them, cameras taken
// apart into rotation, uniform scale and translation, the orbit fitted to a mesh, the evenly
// paced copy of a path; and reading and writing playback files as paths. No OpenGL.
#ifndef VANTOR_CAMERA_PATH_H
#define VANTOR_CAMERA_PATH_H

#include <cstddef>
#include <string>
#include <vector>

#include "mesh.h"
#include "status.h"
#include "view.h"

// 16 doubles in OpenGL's column-major order: row r, column c at index 4c + r.
struct Matrix {
    double m[16];
};

// A playback file: the projection, then one model-view matrix per camera.
struct Path {
    Matrix projection;
    std::vector<Matrix> cameras;
};

bool is_finite(const Matrix& a);

// Reads the playback file `filename` strictly: "Error opening <file>", or "Error reading
// <file>: <reason>" unless its size is a positive multiple of 128 bytes, since a file
// rewritten from it must keep every byte.
Status read_path(const std::string& filename, Path& path);
// Replaces `filename` with `path`, whole or not at all: "Error writing <file>: <reason>".
Status write_path(const std::string& filename, const Path& path);

// A camera taken apart: model-view = [s R | t], R the rotation q, s = e^log_scale > 0.
struct Quaternion {
    double w, x, y, z;
};
struct Pose {
    Quaternion q;
    double log_scale;
    double t[3];
};

// Splits `camera`, camera `index` of the file `where`, into a pose; fails, naming the
// camera, when it is not finite, not affine, mirrored or singular, or not a rotation with
// a uniform scale.
Status decompose(const Matrix& camera, size_t index, const std::string& where, Pose& pose);
Matrix compose(const Pose& pose);
// The angle in radians of the rotation from a to b.
double turn_between(const Quaternion& a, const Quaternion& b);

// Why no view can use `projection`, or nullptr: "is not finite", "has no inverse".
const char* projection_problem(const Matrix& projection);

// "orthographic: x -1.33333 to 1.33333, y -1 to 1, depth -10 to 10", "perspective: ...",
// or "general matrix: " and its numbers.
std::string describe_projection(const Matrix& projection);

// ---------------------------------------------------------------------------
// The orbit: cameras circling a mesh, fitted to its bounding sphere
// ---------------------------------------------------------------------------

// The orbit's defaults and the values it takes, which vantor-path's options check and its
// help prints. A number's range includes its ends unless it is `open`.
struct OrbitNumber {
    double fallback, low, high;
    bool open;
};
constexpr size_t kOrbitCameras = 120, kOrbitLeastCameras = 1;
constexpr OrbitNumber kOrbitElevation = {20, -90, 90, false};  // degrees above the equator
constexpr OrbitNumber kOrbitTurns = {1, -1e6, 1e6, false};
// The vertical field of view in degrees; its default, 0, is the orthographic view.
constexpr OrbitNumber kOrbitFov = {0, 0, 180, true};
constexpr const char kOrbitUp[] = "y";

struct OrbitOptions {
    size_t count = kOrbitCameras;
    double elevation = kOrbitElevation.fallback;
    double turns = kOrbitTurns.fallback;
    double azimuth = 0;  // the first camera's, in degrees
    double fov = kOrbitFov.fallback;
    // The frames the path is for, in pixels: the projection has their aspect.
    int width = kWindowWidth, height = kWindowHeight;
    std::string up = kOrbitUp;  // the mesh's axis the orbit turns about (one up_axis knows)
};

// An axis a mesh may stand on: the turn, about the eye's x or z axis, that brings it
// along +y with its front towards the camera at azimuth 0.
struct UpAxis {
    const char* name;  // "x", "y", "z", "-x", "-y", "-z"
    char about;        // 'x' or 'z'
    double degrees;
};
// The axis named `name`, or null.
const UpAxis* up_axis(const std::string& name);

// The orbit of the mesh `points` (of the file `mesh`, named in the failure): the mesh has
// no finite vertex, or is too large or too small to fit the view to.
Status fit_orbit(const std::vector<Point3f>& points, const OrbitOptions& options,
                 const std::string& mesh, Path& path);
// The orbit of a mesh as read_mesh gives it: of a splat file, fitted to the Gaussians that
// matter (framing_centres of splat.h: visible ones, far floaters left out), so that a
// trained scene fills the view; of any other, to all its points, as above.
Status fit_orbit(const std::vector<Point3f>& points, const MeshExtras& extras,
                 const OrbitOptions& options, const std::string& mesh, Path& path);

// ---------------------------------------------------------------------------
// Smoothing: the same path, evenly paced
// ---------------------------------------------------------------------------

// The cameras of a path that differ from the one before them, taken apart, and its first
// and last cameras as they are.
struct KeyCameras {
    std::vector<Pose> poses;
    Matrix first, last;
};

// The key cameras of `path` (the file `where`), which has one camera at least; fails as
// decompose does.
Status key_cameras(const Path& path, const std::string& where, KeyCameras& keys);

// `count` cameras at even steps of path length along the key cameras, the first and last
// being the path's own, under `projection`.
Path smooth_path(const Matrix& projection, const KeyCameras& keys, size_t count);

#endif
