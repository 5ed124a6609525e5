// Small splat scenes and the cameras that view them, shared by the splat maths' tests and
// the viewer's: a single Gaussian of known covariance, two overlapping ones at different
// depths, view-dependent colours of degrees 1 and 3, and a random cloud.
#ifndef VANTOR_TEST_SPLAT_SCENES_H
#define VANTOR_TEST_SPLAT_SCENES_H

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "splat.h"
#include "splat_reference.h"
#include "support.h"

namespace splat_scenes {

using table_rows::operator<<;

// The scene as the viewer holds it: centres and Splats, from the stored values as floats.
inline void to_splats(const RefScene& scene, std::vector<Point3f>& centres, Splats& splats) {
    splats = Splats();
    splats.degree = scene.degree;
    centres.clear();
    for (const RefGaussian& g : scene.gaussians) {
        centres.push_back({static_cast<float>(g.position[0]), static_cast<float>(g.position[1]),
                           static_cast<float>(g.position[2])});
        SplatProperties p;
        p.opacity = static_cast<float>(g.opacity);
        for (int k = 0; k < 3; ++k) p.scale[k] = static_cast<float>(g.scale[k]);
        for (int k = 0; k < 4; ++k) p.rot[k] = static_cast<float>(g.rot[k]);
        const float dc[3] = {static_cast<float>(g.f_dc[0]), static_cast<float>(g.f_dc[1]),
                             static_cast<float>(g.f_dc[2])};
        std::vector<float> rest(g.f_rest.begin(), g.f_rest.end());
        add_splat(splats, p, dc, rest.data());
    }
}

inline const double kPi = 3.14159265358979323846;

inline void identity(double m[16]) {
    for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0;
}
inline void multiply_into(double a[16], const double b[16]) {  // a = a b
    double out[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            out[4 * c + r] = 0;
            for (int k = 0; k < 4; ++k) out[4 * c + r] += a[4 * k + r] * b[4 * c + k];
        }
    for (int i = 0; i < 16; ++i) a[i] = out[i];
}
inline void rotate_by(double m[16], double degrees, int axis) {
    double r[16];
    identity(r);
    const double c = std::cos(degrees * kPi / 180), s = std::sin(degrees * kPi / 180);
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    r[4 * i + i] = c, r[4 * j + i] = -s, r[4 * i + j] = s, r[4 * j + j] = c;
    multiply_into(m, r);
}

// The viewer's own orthographic view at start-up: x from -4/3 to 4/3, y -1 to 1, depth -10
// to 10, the model scaled by 0.25, turned by `yaw` about y then `pitch` about x.
inline RefCamera orthographic(double yaw, double pitch) {
    RefCamera camera;
    identity(camera.projection);
    const double a = 4.0 / 3;
    camera.projection[0] = 1 / a, camera.projection[5] = 1, camera.projection[10] = -0.1;
    identity(camera.model_view);
    for (int i : {0, 5, 10}) camera.model_view[i] = 0.25;
    rotate_by(camera.model_view, pitch, 0);
    rotate_by(camera.model_view, yaw, 1);
    return camera;
}

// gluPerspective(fov, 4/3, near, far) with the eye `distance` from the origin, turned.
inline RefCamera perspective(double fov, double distance, double yaw, double pitch,
                             double near = 0.5, double far = 40) {
    RefCamera camera;
    const double f = 1 / std::tan(fov * kPi / 360);
    for (double& v : camera.projection) v = 0;
    camera.projection[0] = f * 3 / 4, camera.projection[5] = f;
    camera.projection[10] = (far + near) / (near - far), camera.projection[11] = -1;
    camera.projection[14] = 2 * far * near / (near - far);
    identity(camera.model_view);
    camera.model_view[14] = -distance;
    rotate_by(camera.model_view, pitch, 0);
    rotate_by(camera.model_view, yaw, 1);
    return camera;
}

inline RefGaussian gaussian(double x, double y, double z, double sx, double sy, double sz,
                            double opacity, double r, double g, double b) {
    RefGaussian out{{x, y, z},
                    {(r - 0.5) / 0.28209479177387814, (g - 0.5) / 0.28209479177387814,
                     (b - 0.5) / 0.28209479177387814},
                    {},
                    std::log(opacity / (1 - opacity)),
                    {std::log(sx), std::log(sy), std::log(sz)},
                    {1, 0, 0, 0}};
    return out;
}

// A Gaussian turned by `degrees` about the axis (ax, ay, az), as an unnormalised quaternion.
inline void turn(RefGaussian& g, double degrees, double ax, double ay, double az,
                 double length = 1) {
    const double half = degrees * kPi / 360, n = std::sqrt(ax * ax + ay * ay + az * az);
    g.rot[0] = length * std::cos(half);
    g.rot[1] = length * std::sin(half) * ax / n;
    g.rot[2] = length * std::sin(half) * ay / n;
    g.rot[3] = length * std::sin(half) * az / n;
}

inline RefScene single() {
    RefScene scene;
    RefGaussian g = gaussian(0.3, -0.2, 0.1, 0.6, 0.25, 0.05, 0.9, 0.9, 0.5, 0.2);
    turn(g, 30, 0.2, 0.3, 1, 3.5);
    scene.gaussians = {g};
    return scene;
}

// Red in front (z = 1 towards the default eye) of blue, listed back first when `back_first`.
inline RefScene overlapping(bool back_first) {
    RefScene scene;
    const RefGaussian front = gaussian(-0.3, 0, 1, 0.8, 0.6, 0.3, 0.8, 1, 0.1, 0.1);
    const RefGaussian back = gaussian(0.3, 0.1, -1, 0.7, 0.9, 0.3, 0.95, 0.1, 0.2, 1);
    scene.gaussians =
        back_first ? std::vector<RefGaussian>{back, front} : std::vector<RefGaussian>{front, back};
    return scene;
}

// `count` Gaussians of `degree` at random, with random view-dependent terms, inside a box
// of half side `reach`; the seed fixes them.
inline RefScene cloud(int degree, int count, double reach, unsigned seed, double scale = 0.3) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(-1, 1), positive(0.05, 1);
    RefScene scene;
    scene.degree = degree;
    const int rest = 3 * ((degree + 1) * (degree + 1) - 1);
    for (int i = 0; i < count; ++i) {
        RefGaussian g =
            gaussian(reach * unit(random), reach * unit(random), reach * unit(random),
                     scale * positive(random), scale * positive(random), scale * positive(random),
                     0.1 + 0.85 * (unit(random) + 1) / 2, (unit(random) + 1) / 2,
                     (unit(random) + 1) / 2, (unit(random) + 1) / 2);
        for (double& q : g.rot) q = unit(random);
        for (int k = 0; k < rest; ++k) g.f_rest.push_back(0.6 * unit(random));
        scene.gaussians.push_back(g);
    }
    return scene;
}

struct SceneCase {
    std::string name;
    RefScene scene;
    RefCamera camera;
};

// The scenes every drawing of splats is held to, each with a camera.
inline std::vector<SceneCase> scene_cases() {
    return {
        {"single_orthographic", single(), orthographic(0, 0)},
        {"single_turned_orthographic", single(), orthographic(50, 30)},
        {"single_perspective", single(), perspective(40, 4, 20, -15)},
        {"overlapping_front_first", overlapping(false), orthographic(0, 0)},
        {"overlapping_back_first", overlapping(true), orthographic(0, 0)},
        {"overlapping_from_behind", overlapping(true), orthographic(180, 0)},
        {"overlapping_perspective", overlapping(true), perspective(50, 6, 30, 10)},
        {"degree1_front", cloud(1, 12, 1.5, 1, 0.5), orthographic(0, 0)},
        {"degree1_side", cloud(1, 12, 1.5, 1, 0.5), orthographic(90, 0)},
        {"degree3_orthographic", cloud(3, 12, 1.5, 2, 0.5), orthographic(35, -20)},
        {"degree3_perspective", cloud(3, 12, 1.5, 2, 0.5), perspective(45, 5, -60, 25)},
        {"cloud_orthographic", cloud(3, 150, 3, 3), orthographic(20, 40)},
        // The eye among the Gaussians: some behind it, some beside the near plane.
        {"cloud_eye_inside", cloud(2, 150, 3, 4), perspective(70, 1.5, 10, 5, 0.1, 40)},
    };
}

}  // namespace splat_scenes

#endif
