// The tests' reference renderer of Gaussian splats, from the model's formulas alone.

#include "splat_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Draws a scene on the CPU in double precision, favouring plain formulas over speed, and writes
// the same scene as a PLY file for the program under test. render_reference combines the camera's
// matrices, lets prepare turn each Gaussian into a screen ellipse with colour, opacity and depth,
// sorts the results and blends them front to back at every pixel; psnr then scores a frame against
// the image. Matrices are column-major, quaternions have w first, and f_rest holds one channel
// after another. Nothing is kept between calls.
const double kPi = 3.14159265358979323846;

// 0 and 1 both give 1. Degree 3 needs at most (3 + 3)! = 720, which a double holds exactly.
double factorial(int n) {
    double f = 1;
    for (int i = 2; i <= n; ++i) f *= i;
    return f;
}

// The associated Legendre function P_l^m(x), m >= 0, with the Condon-Shortley phase.
double legendre(int l, int m, double x) {
    // Starts from P_m^m, the product of -(2i - 1) * sqrt(1 - x^2) for i up to m, then climbs in l.
    // For m = 2 at x = 0 that is (-1) * (-3) = 3.
    double pmm = 1;
    // Rounding can take a unit vector's z slightly past 1; without the clamp the root would be
    // NaN.
    const double root = std::sqrt(std::max(0.0, 1 - x * x));
    for (int i = 1; i <= m; ++i) pmm *= -(2 * i - 1) * root;
    if (l == m) return pmm;
    double pm1 = x * (2 * m + 1) * pmm;
    if (l == m + 1) return pm1;
    double pl = 0;
    for (int n = m + 2; n <= l; ++n) {
        // Each degree follows from the two before it: for l = 2, m = 0 the values 1 and x give
        // (3x^2 - 1) / 2.
        pl = ((2 * n - 1) * x * pm1 - (n + m - 1) * pmm) / (n - m);
        pmm = pm1;
        pm1 = pl;
    }
    return pl;
}

// Hamilton product of quaternions (w, x, y, z).
void quaternion_product(const double a[4], const double b[4], double out[4]) {
    // out is written while a and b are still being read, so it must be a different array from
    // both.
    out[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    out[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    out[2] = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    out[3] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
}

// v rotated by the unit quaternion q: q v q*.
void rotate(const double q[4], const double v[3], double out[3]) {
    // The conjugate is the inverse for a unit quaternion only; any other length would scale the
    // result by its square. The product's w part is zero up to rounding and is dropped.
    const double p[4] = {0, v[0], v[1], v[2]}, conjugate[4] = {q[0], -q[1], -q[2], -q[3]};
    double t[4], r[4];
    quaternion_product(q, p, t);
    quaternion_product(t, conjugate, r);
    out[0] = r[1], out[1] = r[2], out[2] = r[3];
}

// 4x4 column-major helpers.
void transform(const double m[16], const double v[4], double out[4]) {
    // Row r, column c is m[4 * c + r]. out must not be v, which is read again for every row.
    for (int r = 0; r < 4; ++r) {
        out[r] = 0;
        for (int c = 0; c < 4; ++c) out[r] += m[4 * c + r] * v[c];
    }
}
void multiply(const double a[16], const double b[16], double out[16]) {
    // out = a * b, so b acts first on a point; out must be neither input.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            out[4 * c + r] = 0;
            for (int k = 0; k < 4; ++k) out[4 * c + r] += a[4 * k + r] * b[4 * c + k];
        }
}
// Inverse by Gauss-Jordan elimination with partial pivoting; false if singular.
bool invert(const double m[16], double out[16]) {
    // The left half starts as m and the right half as the identity. Row steps that turn the left
    // into the identity turn the right into the inverse.
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) a[r][c] = m[4 * c + r], a[r][c + 4] = r == c;
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        // The pivot is the largest entry left in the column, so zero here means the whole rest of
        // the column is zero and no inverse exists.
        if (a[pivot][c] == 0) return false;
        std::swap(a[c], a[pivot]);
        // Copied first, because the loop below divides the pivot itself too; f is copied for the
        // same reason.
        const double d = a[c][c];
        for (double& v : a[c]) v /= d;
        for (int r = 0; r < 4; ++r)
            if (r != c) {
                const double f = a[r][c];
                for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
            }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[4 * c + r] = a[r][c + 4];
    return true;
}

// A Gaussian made ready for the pixels.
struct Prepared {
    // In window coordinates, with y growing upwards from the bottom edge.
    double pixel[2];
    double inverse[3];  // of the screen covariance: xx, xy, yy
    double rgb[3];
    double opacity;
    // Larger is farther from the viewer.
    double depth;
    size_t index;
};

// Where model point x lands, in pixels (window coordinates), and its clip coordinates.
void to_pixels(const double pm[16], const RefCamera& camera, const double x[3], double pixel[2],
               double clip[4]) {
    const double v[4] = {x[0], x[1], x[2], 1};
    transform(pm, v, clip);
    // -1..1 becomes 0..width, so 0 lands at 320 in a 640 pixel frame. A w of zero gives no usable
    // pixel here; prepare rejects such a centre by its clip coordinates.
    pixel[0] = (clip[0] / clip[3] + 1) / 2 * camera.width;
    pixel[1] = (clip[1] / clip[3] + 1) / 2 * camera.height;
}

bool prepare(const RefGaussian& g, int degree, const RefCamera& camera, const double pm[16],
             const double pm_inverse[16], Prepared& out) {
    double clip[4];
    to_pixels(pm, camera, g.position, out.pixel, clip);
    // Behind the camera, or beyond the near and far planes.
    if (!(clip[3] > 0) || !(std::fabs(clip[2] / clip[3]) <= 1)) return false;

    // The 3D covariance: the rotated axes, each with its variance.
    double q[4] = {g.rot[0], g.rot[1], g.rot[2], g.rot[3]};
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A zero quaternion has no direction to normalise and counts as no rotation.
    if (length == 0)
        q[0] = 1;
    else
        for (double& v : q) v /= length;
    double sigma[3][3] = {};
    for (int k = 0; k < 3; ++k) {
        double axis[3] = {0, 0, 0}, r[3];
        axis[k] = 1;
        rotate(q, axis, r);
        // Scales are stored as logarithms of standard deviations: ln 0.5 = -0.693 gives
        // exp(-1.386) = 0.25, the square of 0.5.
        const double variance = std::exp(2 * g.scale[k]);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) sigma[i][j] += variance * r[i] * r[j];
    }

    // The Jacobian of the pixel position by central differences in model space.
    double J[2][3];
    for (int k = 0; k < 3; ++k) {
        // The step grows with the coordinate, so that it is not lost in rounding far from the
        // origin: 1e-5 near it, 0.01 at 1000.
        const double h = 1e-5 * std::max(1.0, std::fabs(g.position[k]));
        double a[3] = {g.position[0], g.position[1], g.position[2]}, b[3] = {a[0], a[1], a[2]};
        a[k] += h, b[k] -= h;
        double pa[2], pb[2], unused[4];
        to_pixels(pm, camera, a, pa, unused);
        to_pixels(pm, camera, b, pb, unused);
        // Pixels moved per model unit along axis k, with the perspective division included because
        // both samples went through to_pixels.
        for (int r = 0; r < 2; ++r) J[r][k] = (pa[r] - pb[r]) / (2 * h);
    }
    double cov[2][2];
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            cov[r][c] = 0;
            // J * sigma * J^T: the 3D covariance carried to the screen by the linear approximation
            // at the centre.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) cov[r][c] += J[r][i] * sigma[i][j] * J[c][j];
        }
    // Widens every splat a little, so that a vanishingly small one still has a determinant of 0.09
    // and reaches 3 * sqrt(0.3), about 1.6 pixels.
    cov[0][0] += 0.3, cov[1][1] += 0.3;
    const double det = cov[0][0] * cov[1][1] - cov[0][1] * cov[1][0];
    // Written as a negation so that NaN is rejected too; an overflowing covariance ends here
    // instead of spoiling the image.
    if (!(det > 0) || !std::isfinite(det)) return false;
    out.inverse[0] = cov[1][1] / det;
    out.inverse[1] = -cov[0][1] / det;
    out.inverse[2] = cov[0][0] / det;

    // The view direction: along the ray through the centre's pixel, near plane to far.
    const double ndc[2] = {clip[0] / clip[3], clip[1] / clip[3]};
    double ends[2][4];
    // Unprojecting two depths at the same screen position needs no eye point, so it serves
    // orthographic cameras as well as perspective ones.
    for (int e = 0; e < 2; ++e) {
        const double v[4] = {ndc[0], ndc[1], e ? 1.0 : -1.0, 1};
        transform(pm_inverse, v, ends[e]);
    }
    double dir[3], norm = 0;
    for (int i = 0; i < 3; ++i) {
        // Each end is divided by its own w before subtracting. The result is in model space, where
        // the harmonics are defined.
        dir[i] = ends[1][i] / ends[1][3] - ends[0][i] / ends[0][3];
        norm += dir[i] * dir[i];
    }
    for (double& v : dir) v /= std::sqrt(norm);
    reference_color(g, degree, dir, out.rgb);

    // The logistic function: 0 gives 0.5 and ln 3 = 1.0986 gives 0.75. Huge values of either sign
    // settle at 1 or 0.
    out.opacity = 1 / (1 + std::exp(-g.opacity));
    // Depth along the view: minus eye z.
    const double* mv = camera.model_view;
    // The third row of the model-view. The eye looks down -z, so the minus makes points in front
    // positive.
    out.depth = -(mv[2] * g.position[0] + mv[6] * g.position[1] + mv[10] * g.position[2] + mv[14]);
    return std::isfinite(out.pixel[0]) && std::isfinite(out.pixel[1]) && !std::isnan(out.opacity);
}

}  // namespace

double reference_sh(int k, double x, double y, double z) {
    // Finds l and m from k = l(l + 1) + m. For k = 5 the loop stops at l = 2, since 9 > 5, and m =
    // 5 - 6 = -1.
    int l = 0;
    while ((l + 1) * (l + 1) <= k) ++l;
    const int m = k - l * (l + 1), am = std::abs(m);
    const double norm = std::sqrt((2 * l + 1) / (4 * kPi) * factorial(l - am) / factorial(l + am));
    // (x, y, z) must be a unit vector. At the poles the angle has no meaning, but legendre is 0
    // there for every m above 0.
    const double phi = std::atan2(y, x), p = legendre(l, am, z);
    if (m == 0) return norm * p;
    // Positive m takes the cosine, negative the sine. The sign from legendre is kept, so k = 1, 2,
    // 3 give about -0.4886 y, 0.4886 z and -0.4886 x.
    return std::sqrt(2.0) * norm * p * (m > 0 ? std::cos(m * phi) : std::sin(am * phi));
}

void reference_color(const RefGaussian& g, int degree, const double dir[3], double rgb[3]) {
    // Coefficients per channel, the base one included, while f_rest leaves it out. In degree 1,
    // channel 2's k = 3 is f_rest[2 * 3 + 3 - 1] = f_rest[8].
    const int count = (degree + 1) * (degree + 1);
    for (int c = 0; c < 3; ++c) {
        double sum = 0.5 + reference_sh(0, dir[0], dir[1], dir[2]) * g.f_dc[c];
        for (int k = 1; k < count; ++k)
            sum += reference_sh(k, dir[0], dir[1], dir[2]) * g.f_rest[c * (count - 1) + k - 1];
        // Not capped above, since blending may still dim it. With 0.0 as the first argument a NaN
        // sum also becomes 0.
        rgb[c] = std::max(0.0, sum);
    }
}

std::vector<unsigned char> render_reference(const RefScene& scene, const RefCamera& camera) {
    double pm[16], pm_inverse[16];
    multiply(camera.projection, camera.model_view, pm);
    std::vector<Prepared> gaussians;
    // A singular camera matrix leaves the list empty, and the image is plain background.
    if (invert(pm, pm_inverse))
        for (size_t i = 0; i < scene.gaussians.size(); ++i) {
            Prepared p;
            p.index = i;
            if (prepare(scene.gaussians[i], scene.degree, camera, pm, pm_inverse, p))
                gaussians.push_back(p);
        }
    // Nearest first, as the blending below requires; the stable sort keeps equal depths in scene
    // order.
    std::stable_sort(gaussians.begin(), gaussians.end(),
                     [](const Prepared& a, const Prepared& b) { return a.depth < b.depth; });

    std::vector<unsigned char> image(static_cast<size_t>(camera.width) * camera.height * 3);
    for (int j = 0; j < camera.height; ++j)
        for (int i = 0; i < camera.width; ++i) {
            double colour[3] = {0, 0, 0}, through = 1;
            for (const Prepared& g : gaussians) {
                // Pixels are sampled at their centres, hence the half.
                const double dx = i + 0.5 - g.pixel[0], dy = j + 0.5 - g.pixel[1];
                const double m =
                    g.inverse[0] * dx * dx + 2 * g.inverse[1] * dx * dy + g.inverse[2] * dy * dy;
                if (!(m <= 9)) continue;  // beyond 3 standard deviations
                // At one standard deviation an opacity of 0.75 gives 0.75 * 0.607 = 0.455. The cap
                // keeps any single splat from hiding what lies behind it completely.
                const double alpha = std::min(0.99, g.opacity * std::exp(-0.5 * m));
                if (alpha < 1.0 / 255) continue;
                // Must come before through is reduced. Two splats of alpha 0.5 weigh 0.5 and 0.25,
                // which leaves 0.25 for the background.
                for (int c = 0; c < 3; ++c) colour[c] += g.rgb[c] * alpha * through;
                through *= 1 - alpha;
            }
            // Row j counts from the bottom but the image starts at the top, so j = 0 goes to the
            // last row.
            unsigned char* out =
                &image[(static_cast<size_t>(camera.height - 1 - j) * camera.width + i) * 3];
            for (int c = 0; c < 3; ++c) {
                const double v =
                    std::min(1.0, std::max(0.0, colour[c] + through * camera.background[c]));
                out[c] = static_cast<unsigned char>(std::lround(v * 255));
            }
        }
    return image;
}

double psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    // -1 lies below any sensible threshold, so a frame that could not be read, or has the wrong
    // size, fails the comparison.
    if (a.size() != b.size() || a.empty()) return -1;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    if (sum == 0) return std::numeric_limits<double>::infinity();
    // A difference of one level everywhere gives about 48 dB; 35 dB is a root mean square error of
    // about 4.5 levels.
    return 10 * std::log10(255.0 * 255.0 / (sum / a.size()));
}

std::string splat_ply(const RefScene& scene, const SplatPlyLayout& layout) {
    const int rest = 3 * ((scene.degree + 1) * (scene.degree + 1) - 1);
    std::vector<std::string> names = {"x",  "y",      "z",      "nx",    "ny",
                                      "nz", "f_dc_0", "f_dc_1", "f_dc_2"};
    for (int k = 0; k < rest; ++k) names.push_back("f_rest_" + std::to_string(k));
    for (const char* name :
         {"opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"})
        names.push_back(name);
    // Each record's values in the trainers' order.
    std::vector<std::vector<double>> records;
    for (const RefGaussian& g : scene.gaussians) {
        std::vector<double> r(g.position, g.position + 3);
        r.insert(r.end(), {0, 0, 0});
        r.insert(r.end(), g.f_dc, g.f_dc + 3);
        // f_rest must hold at least rest values, and any beyond them are not written. The pushes
        // here have to follow the order of names.
        r.insert(r.end(), g.f_rest.begin(), g.f_rest.begin() + rest);
        r.push_back(g.opacity);
        r.insert(r.end(), g.scale, g.scale + 3);
        r.insert(r.end(), g.rot, g.rot + 4);
        records.push_back(r);
    }
    std::vector<int> order;
    for (size_t k = 0; k < names.size(); ++k) order.push_back(static_cast<int>(k));
    // The shuffle is a plain reversal, so the file is the same on every run.
    if (layout.shuffled) std::reverse(order.begin(), order.end());
    // Shuffled files get an extra one-byte property halfway, which shifts all later values off
    // their usual offsets. In the unshuffled order the index is past the end and is never reached.
    const size_t unused_at = layout.shuffled ? order.size() / 2 : order.size();

    const bool ascii = layout.format == "ascii", big = layout.format == "binary_big_endian";
    const bool is_double = layout.type == "double";
    std::string text = "ply\nformat " + layout.format + " 1.0\n";
    if (layout.before) {
        text += "element camera " + std::to_string(layout.before) + "\n";
        text += "property float fx\nproperty float fy\n";
    }
    text += "element vertex " + std::to_string(records.size()) + "\n";
    for (size_t k = 0; k < order.size(); ++k) {
        if (k == unused_at) text += "property uchar flags\n";
        text += "property " + layout.type + " " + names[order[k]] + "\n";
    }
    text += "end_header\n";
    auto put = [&](double v) {
        if (ascii) {
            char number[40];
            // Nine digits bring a float back exactly and 17 a double. The float type narrows
            // first, so text and binary files hold the same number.
            snprintf(number, sizeof number, is_double ? "%.17g " : "%.9g ",
                     is_double ? v : static_cast<double>(static_cast<float>(v)));
            text += number;
            return;
        }
        char bytes[8];
        const float f = static_cast<float>(v);
        const size_t n = is_double ? 8 : 4;
        memcpy(bytes, is_double ? static_cast<const void*>(&v) : &f, n);  // little-endian host
        if (big) std::reverse(bytes, bytes + n);
        text.append(bytes, n);
    };
    auto end_record = [&] {
        // Overwrites the space left by the last value, so each vertex line ends cleanly in its
        // newline.
        if (ascii) text.back() = '\n';
    };
    for (int c = 0; c < layout.before; ++c) {
        // These stay 4-byte floats whatever layout.type says, as the camera element's header
        // declares them.
        const float f[2] = {500, 500};
        if (ascii) {
            text += "500 500\n";
        } else {
            char bytes[8];
            memcpy(bytes, f, 8);
            // Each float is reversed by itself; reversing all 8 bytes would also swap the two.
            if (big) std::reverse(bytes, bytes + 4), std::reverse(bytes + 4, bytes + 8);
            text.append(bytes, 8);
        }
    }
    for (const std::vector<double>& r : records) {
        for (size_t k = 0; k < order.size(); ++k) {
            // Has to match the place where the header declares flags, or every later value of the
            // record would be misread.
            if (k == unused_at) {
                if (ascii)
                    text += "7 ";
                else
                    text += '\7';
            }
            put(r[order[k]]);
        }
        end_record();
    }
    return text;
}
