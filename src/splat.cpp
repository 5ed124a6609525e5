// splat: the maths of Gaussian splats: stored parameters made usable, colours from the
// spherical harmonics, the projection of each Gaussian to an ellipse on the screen, the
// depth order, and the Gaussians a view is framed by. No OpenGL.
//
// The model a frame follows (the standard forward model of Gaussian Splatting):
//   opacity sigmoid(o); covariance R S S^T R^T, S = diag(exp(scale)), R the normalised
//   quaternion (w, x, y, z); colour 0.5 + sum of SH terms along the camera's direction to
//   the centre, clamped at 0; screen covariance J W Sigma W^T J^T + kBlurPixels2, J the
//   projection's Jacobian at the centre, W the model-view's linear part; a pixel at offset
//   d inside kExtentSigmas takes alpha = min(kMostAlpha, opacity exp(-d^T Sigma'^-1 d / 2)),
//   skipped below kLeastAlpha, composited front to back by eye depth (composite_splats,
//   which stops a pixel once less than kLeastThrough of it shows through).
// Rules a change must keep:
//   - Pure functions of their arguments; prepare_splat_frame's helper threads write only
//     their own slice of its arrays.
//   - The maths runs in double and stores floats: the drawing reads floats.

#include "splat.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

int sh_degree_of_rest(size_t rest) {
    for (int degree = 0; degree <= kMostShDegree; ++degree)
        if (rest == static_cast<size_t>(3 * (sh_count(degree) - 1))) return degree;
    return -1;
}

float splat_opacity(double stored) {
    return static_cast<float>(1.0 / (1.0 + std::exp(-stored)));
}

Sym3 splat_covariance(const double scale[3], const double rot[4]) {
    // The quaternion scaled by its largest part first, so that no square overflows.
    double most = 0;
    for (int i = 0; i < 4; ++i) most = std::max(most, std::fabs(rot[i]));
    double q[4] = {1, 0, 0, 0};
    if (!std::isfinite(most) || std::isnan(rot[0] + rot[1] + rot[2] + rot[3])) {
        std::fill(q, q + 4, NAN);
    } else if (most > 0) {
        double n = 0;
        for (int i = 0; i < 4; ++i) q[i] = rot[i] / most, n += q[i] * q[i];
        n = std::sqrt(n);
        for (double& v : q) v /= n;
    }
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double r[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
        {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
        {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
    };
    double s2[3];
    for (int k = 0; k < 3; ++k) {
        const double s = std::exp(scale[k]);
        s2[k] = s * s;
    }
    static const int kRow[6] = {0, 0, 0, 1, 1, 2}, kColumn[6] = {0, 1, 2, 1, 2, 2};
    Sym3 out;
    for (int e = 0; e < 6; ++e) {
        double sum = 0;
        for (int k = 0; k < 3; ++k) sum += r[kRow[e]][k] * r[kColumn[e]][k] * s2[k];
        out.m[e] = static_cast<float>(sum);
    }
    return out;
}

void resize_splats(Splats& splats, size_t n) {
    splats.opacity.resize(n);
    splats.covariance.resize(n);
    splats.sh.resize(n * 3 * sh_count(splats.degree));
}

void set_splat(Splats& splats, size_t i, const SplatProperties& p, const float f_dc[3],
               const float* f_rest) {
    splats.opacity[i] = splat_opacity(p.opacity);
    splats.covariance[i] = splat_covariance(p.scale, p.rot);
    const int count = sh_count(splats.degree);
    float* sh = &splats.sh[i * 3 * count];
    for (int c = 0; c < 3; ++c) sh[c] = f_dc[c];
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < count; ++k) sh[k * 3 + c] = f_rest[c * (count - 1) + (k - 1)];
}

void add_splat(Splats& splats, const SplatProperties& p, const float f_dc[3], const float* f_rest) {
    const size_t i = splats.size();
    resize_splats(splats, i + 1);
    set_splat(splats, i, p, f_dc, f_rest);
}

// ---------------------------------------------------------------------------
// Colour
// ---------------------------------------------------------------------------

// The trainers' real spherical harmonics up to degree 3, at a unit direction.
static const double kShC1 = 0.4886025119029199;
static const double kShC2[5] = {1.0925484305920792, -1.0925484305920792, 0.31539156525252005,
                                -1.0925484305920792, 0.5462742152960396};
static const double kShC3[7] = {-0.5900435899266435, 2.890611442640554,   -0.4570457994644658,
                                0.3731763325901154,  -0.4570457994644658, 1.445305721320277,
                                -0.5900435899266435};

// The brightest colour kept. A colour this bright already fills every pixel it reaches (its
// least share there, kLeastAlpha x kLeastThrough of it, is above 1), so the cap changes no
// picture, and it keeps the colour of a wild coefficient finite.
static const double kMostColor = 1e7;

void sh_color(const float* sh, int degree, const double dir[3], float rgb[3]) {
    const double x = dir[0], y = dir[1], z = dir[2];
    double basis[16];
    basis[0] = kShC0;
    if (degree >= 1) {
        basis[1] = -kShC1 * y;
        basis[2] = kShC1 * z;
        basis[3] = -kShC1 * x;
    }
    const double xx = x * x, yy = y * y, zz = z * z, xy = x * y, yz = y * z, xz = x * z;
    if (degree >= 2) {
        basis[4] = kShC2[0] * xy;
        basis[5] = kShC2[1] * yz;
        basis[6] = kShC2[2] * (2 * zz - xx - yy);
        basis[7] = kShC2[3] * xz;
        basis[8] = kShC2[4] * (xx - yy);
    }
    if (degree >= 3) {
        basis[9] = kShC3[0] * y * (3 * xx - yy);
        basis[10] = kShC3[1] * xy * z;
        basis[11] = kShC3[2] * y * (4 * zz - xx - yy);
        basis[12] = kShC3[3] * z * (2 * zz - 3 * xx - 3 * yy);
        basis[13] = kShC3[4] * x * (4 * zz - xx - yy);
        basis[14] = kShC3[5] * z * (xx - yy);
        basis[15] = kShC3[6] * x * (xx - 3 * yy);
    }
    const int count = sh_count(degree);
    for (int c = 0; c < 3; ++c) {
        double sum = 0.5;
        for (int k = 0; k < count; ++k) sum += basis[k] * sh[k * 3 + c];
        rgb[c] = static_cast<float>(std::min(std::max(0.0, sum), kMostColor));
    }
}

// ---------------------------------------------------------------------------
// Projection
// ---------------------------------------------------------------------------

// Element (row r, column c) of a column-major 4x4 matrix.
static double at(const double m[16], int r, int c) {
    return m[4 * c + r];
}

static double det3(const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// The camera's centre in model coordinates, homogeneous: the point that projection times
// model-view sends to clip x = y = w = 0, the null vector of those three rows (by cofactors).
static void camera_centre(const double projection[16], const double model_view[16],
                          double centre[4]) {
    double rows[3][4];
    const int kRows[3] = {0, 1, 3};
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 4; ++c) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += at(projection, kRows[i], k) * at(model_view, k, c);
            rows[i][c] = sum;
        }
    for (int skip = 0; skip < 4; ++skip) {
        double minor[3][3];
        for (int i = 0; i < 3; ++i)
            for (int c = 0, j = 0; c < 4; ++c)
                if (c != skip) minor[i][j++] = rows[i][c];
        centre[skip] = (skip % 2 ? -1 : 1) * det3(minor);
    }
}

SplatView splat_view(const SplatCamera& camera) {
    SplatView view;
    std::copy(camera.model_view, camera.model_view + 16, view.model_view);
    std::copy(camera.projection, camera.projection + 16, view.projection);
    view.width = camera.width;
    view.height = camera.height;
    double centre[4];
    camera_centre(camera.projection, camera.model_view, centre);
    const double size = std::max(
        {std::fabs(centre[0]), std::fabs(centre[1]), std::fabs(centre[2]), std::fabs(centre[3])});
    view.eye_finite = std::fabs(centre[3]) > 1e-12 * size;
    if (view.eye_finite) {
        for (int i = 0; i < 3; ++i) view.eye[i] = centre[i] / centre[3];
        return view;
    }
    // A camera at infinity looks along the centre's direction, the way clip z grows.
    double grows = 0;
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 4; ++c)
            grows += at(camera.projection, 2, c) * at(camera.model_view, c, k) * centre[k];
    for (int i = 0; i < 3; ++i) view.eye[i] = grows < 0 ? -centre[i] : centre[i];
    return view;
}

bool project_splat(const SplatView& view, const Point3f& centre, const Splats& splats, size_t i,
                   ScreenSplat& out, float& depth) {
    const float opacity = splats.opacity[i];
    if (!(opacity >= kLeastAlpha)) return false;
    const double* mv = view.model_view;
    const double* p = view.projection;
    const double x[3] = {centre.x, centre.y, centre.z};
    double e[3];
    for (int r = 0; r < 3; ++r)
        e[r] = at(mv, r, 0) * x[0] + at(mv, r, 1) * x[1] + at(mv, r, 2) * x[2] + at(mv, r, 3);
    double clip[4];
    for (int r = 0; r < 4; ++r)
        clip[r] = at(p, r, 0) * e[0] + at(p, r, 1) * e[1] + at(p, r, 2) * e[2] + at(p, r, 3);
    const double w = clip[3];
    if (!(w > 0) || !(std::fabs(clip[2] / w) <= 1)) return false;
    const double size[2] = {view.width, view.height};
    double pixel[2], jacobian[2][3];
    for (int r = 0; r < 2; ++r) {
        pixel[r] = (clip[r] / w + 1) * 0.5 * size[r];
        // d pixel / d eye: the quotient rule on clip[r] / w.
        for (int k = 0; k < 3; ++k)
            jacobian[r][k] = 0.5 * size[r] * (at(p, r, k) * w - clip[r] * at(p, 3, k)) / (w * w);
    }
    // to_pixels = J W: model offsets to pixels; the screen covariance is J W Sigma W^T J^T.
    double to_pixels[2][3];
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k)
            to_pixels[r][k] = jacobian[r][0] * at(mv, 0, k) + jacobian[r][1] * at(mv, 1, k) +
                              jacobian[r][2] * at(mv, 2, k);
    const float* s = splats.covariance[i].m;
    const double sigma[3][3] = {{s[0], s[1], s[2]}, {s[1], s[3], s[4]}, {s[2], s[4], s[5]}};
    double spread[2][3];
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k)
            spread[r][k] = to_pixels[r][0] * sigma[0][k] + to_pixels[r][1] * sigma[1][k] +
                           to_pixels[r][2] * sigma[2][k];
    const double a = spread[0][0] * to_pixels[0][0] + spread[0][1] * to_pixels[0][1] +
                     spread[0][2] * to_pixels[0][2] + kBlurPixels2;
    const double b = spread[0][0] * to_pixels[1][0] + spread[0][1] * to_pixels[1][1] +
                     spread[0][2] * to_pixels[1][2];
    const double c = spread[1][0] * to_pixels[1][0] + spread[1][1] * to_pixels[1][1] +
                     spread[1][2] * to_pixels[1][2] + kBlurPixels2;
    const double det = a * c - b * b;
    if (!(det > 0) || !std::isfinite(det) || !std::isfinite(pixel[0]) || !std::isfinite(pixel[1]))
        return false;
    // Its pixels lie where m = d^T conic d is at most reach^2: within kExtentSigmas, and
    // where opacity e^(-m / 2) reaches kLeastAlpha.
    const double reach = std::sqrt(
        std::min(kExtentSigmas * kExtentSigmas,
                 std::max(0.0, 2 * std::log(static_cast<double>(opacity) / kLeastAlpha))));
    const double half[2] = {reach * std::sqrt(a), reach * std::sqrt(c)};
    for (int r = 0; r < 2; ++r)
        if (pixel[r] + half[r] < 0 || pixel[r] - half[r] > size[r]) return false;

    double dir[3];
    double length = 0;
    for (int k = 0; k < 3; ++k) {
        dir[k] = view.eye_finite ? x[k] - view.eye[k] : view.eye[k];
        length += dir[k] * dir[k];
    }
    length = std::sqrt(length);
    if (length > 0)
        for (double& v : dir) v /= length;
    sh_color(&splats.sh[i * 3 * sh_count(splats.degree)], splats.degree, dir, out.rgb);

    out.x = static_cast<float>(pixel[0]);
    out.y = static_cast<float>(pixel[1]);
    out.conic[0] = static_cast<float>(c / det);
    out.conic[1] = static_cast<float>(-b / det);
    out.conic[2] = static_cast<float>(a / det);
    out.half[0] = static_cast<float>(half[0]);
    out.half[1] = static_cast<float>(half[1]);
    out.opacity = opacity;
    depth = static_cast<float>(-e[2]);
    return true;
}

// ---------------------------------------------------------------------------
// Depth order
// ---------------------------------------------------------------------------

uint32_t depth_key(float depth) {
    uint32_t bits;
    static_assert(sizeof bits == sizeof depth, "floats are 32 bits");
    std::copy(reinterpret_cast<const char*>(&depth), reinterpret_cast<const char*>(&depth) + 4,
              reinterpret_cast<char*>(&bits));
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

void sort_by_key(std::vector<uint64_t>& pairs, std::vector<uint64_t>& scratch) {
    scratch.resize(pairs.size());
    // Least significant digit first over the key's four bytes (the high half of each
    // pair); each pass keeps the order of equal digits, so equal keys stay in index order.
    for (int shift = 32; shift < 64; shift += 8) {
        size_t count[257] = {0};
        for (uint64_t v : pairs) ++count[((v >> shift) & 0xff) + 1];
        if (count[((pairs.empty() ? 0 : pairs[0] >> shift) & 0xff) + 1] == pairs.size()) continue;
        for (int d = 0; d < 256; ++d) count[d + 1] += count[d];
        for (uint64_t v : pairs) scratch[count[(v >> shift) & 0xff]++] = v;
        pairs.swap(scratch);
    }
}

unsigned splat_cores() {
    cpu_set_t cpus;
    const int allowed = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    return static_cast<unsigned>(std::min(8, std::max(1, allowed)));
}

// The threads to use for `pieces` pieces of work when `asked` are asked for (0:
// splat_cores()): one at least, no more than the pieces.
static unsigned helper_count(unsigned asked, size_t pieces) {
    if (asked == 0) asked = splat_cores();
    return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(asked, pieces)));
}

size_t prepare_splat_frame(const SplatCamera& camera, const std::vector<Point3f>& centres,
                           const Splats& splats, SplatFrame& frame, unsigned threads) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const SplatView view = splat_view(camera);
    frame.width = camera.width;
    frame.height = camera.height;
    const size_t n = std::min(centres.size(), splats.size());
    frame.projected.resize(n);
    frame.pairs.resize(n);
    // Slices of at least this many Gaussians a thread: fewer are not worth one.
    const size_t kLeastSlice = 16384;
    threads = helper_count(threads, n / kLeastSlice);
    // Each thread projects a slice and keeps what it draws at the slice's start, as
    // (depth key, slot) pairs in index order.
    std::vector<size_t> kept(threads, 0);
    auto work = [&](unsigned t) {
        const size_t first = n * t / threads, last = n * (t + 1) / threads;
        size_t slot = first;
        for (size_t i = first; i < last; ++i) {
            float depth;
            if (!project_splat(view, centres[i], splats, i, frame.projected[slot], depth)) continue;
            frame.pairs[slot] = static_cast<uint64_t>(depth_key(depth)) << 32 | slot;
            ++slot;
        }
        kept[t] = slot - first;
    };
    // Slices no thread could be started for are projected here.
    std::vector<std::thread> helpers;
    unsigned started = 1;
    try {
        for (; started < threads; ++started) helpers.emplace_back(work, started);
    } catch (const std::system_error&) {
    }
    for (unsigned t = started; t < threads; ++t) work(t);
    work(0);
    for (std::thread& helper : helpers) helper.join();
    // The slices' pairs brought together, still in index order.
    size_t drawn = 0;
    for (unsigned t = 0; t < threads; ++t) {
        const size_t first = n * t / threads;
        std::copy(frame.pairs.begin() + first, frame.pairs.begin() + first + kept[t],
                  frame.pairs.begin() + drawn);
        drawn += kept[t];
    }
    frame.pairs.resize(drawn);
    const auto projected = Clock::now();
    sort_by_key(frame.pairs, frame.scratch);
    frame.splats.resize(drawn);
    for (size_t k = 0; k < drawn; ++k)
        frame.splats[k] = frame.projected[frame.pairs[k] & 0xffffffffu];
    frame.project_s = std::chrono::duration<double>(projected - start).count();
    frame.sort_s = std::chrono::duration<double>(Clock::now() - projected).count();
    return drawn;
}

// ---------------------------------------------------------------------------
// Compositing
// ---------------------------------------------------------------------------

namespace {

// The pixels a splat touches, clipped to the frame: columns i0..i1, rows j0..j1 (empty
// when i0 > i1 or j0 > j1). Pixel i's centre is i + 0.5.
struct PixelRange {
    int i0, i1, j0, j1;
};
PixelRange pixels_of(const ScreenSplat& s, int width, int height) {
    auto low = [](double v, int most) {
        return static_cast<int>(std::max(0.0, std::min<double>(most, std::ceil(v - 0.5))));
    };
    auto high = [](double v, int most) {
        return static_cast<int>(std::max(-1.0, std::min<double>(most - 1, std::floor(v - 0.5))));
    };
    return {low(s.x - s.half[0], width), high(s.x + s.half[0], width), low(s.y - s.half[1], height),
            high(s.y + s.half[1], height)};
}

// Each tile's splats, in frame order: tile_start and tile_splats of `frame`.
// Calls take(t) for each tile t that splat s touches.
template <class Take>
void for_each_tile(const ScreenSplat& s, const SplatFrame& frame, int tiles_x, Take take) {
    const PixelRange r = pixels_of(s, frame.width, frame.height);
    if (r.i0 > r.i1 || r.j0 > r.j1) return;
    for (int ty = r.j0 / kTileSide; ty <= r.j1 / kTileSide; ++ty)
        for (int tx = r.i0 / kTileSide; tx <= r.i1 / kTileSide; ++tx)
            take(static_cast<size_t>(ty) * tiles_x + tx);
}

void bin_splats(SplatFrame& frame) {
    const int tiles_x = (frame.width + kTileSide - 1) / kTileSide;
    const int tiles_y = (frame.height + kTileSide - 1) / kTileSide;
    std::vector<size_t>& start = frame.tile_start;
    start.assign(static_cast<size_t>(tiles_x) * tiles_y + 1, 0);
    // Counted first, then placed, each tile's in order.
    for (const ScreenSplat& s : frame.splats)
        for_each_tile(s, frame, tiles_x, [&](size_t t) { ++start[t + 1]; });
    for (size_t t = 1; t < start.size(); ++t) start[t] += start[t - 1];
    frame.tile_splats.resize(start.back());
    for (size_t k = 0; k < frame.splats.size(); ++k)
        for_each_tile(frame.splats[k], frame, tiles_x,
                      [&](size_t t) { frame.tile_splats[start[t]++] = static_cast<uint32_t>(k); });
    // Placing moved each start to the next tile's: back by one tile.
    for (size_t t = start.size() - 1; t > 0; --t) start[t] = start[t - 1];
    start[0] = 0;
}

// The pixels of one tile as their splats are composited into them, front to back.
struct TilePixels {
    int x0, y0, w, h;  // the tile's first column and row, its width and height
    float colour[kTileSide * kTileSide][3] = {};
    float through[kTileSide * kTileSide];
    int finished = 0;  // pixels that take no more splats

    TilePixels(int x, int y, int width, int height) : x0(x), y0(y), w(width), h(height) {
        std::fill(through, through + kTileSide * kTileSide, 1.0f);
    }
    bool done() const { return finished == w * h; }

    // Splat s, touching the pixels r of the frame, composited under what the tile holds.
    void take(const ScreenSplat& s, PixelRange r) {
        r.i0 = std::max(r.i0, x0), r.i1 = std::min(r.i1, x0 + w - 1);
        r.j0 = std::max(r.j0, y0), r.j1 = std::min(r.j1, y0 + h - 1);
        for (int j = r.j0; j <= r.j1; ++j) {
            const float dy = j + 0.5f - s.y;
            for (int i = r.i0; i <= r.i1; ++i) {
                const int p = (j - y0) * kTileSide + (i - x0);
                if (through[p] < kLeastThrough) continue;
                const float dx = i + 0.5f - s.x;
                const float m =
                    s.conic[0] * dx * dx + 2 * s.conic[1] * dx * dy + s.conic[2] * dy * dy;
                if (!(m <= kExtentSigmas * kExtentSigmas)) continue;
                const float alpha = std::min(kMostAlpha, s.opacity * std::exp(-0.5f * m));
                if (alpha < kLeastAlpha) continue;
                const float weight = alpha * through[p];
                for (int c = 0; c < 3; ++c) colour[p][c] += s.rgb[c] * weight;
                through[p] *= 1 - alpha;
                finished += through[p] < kLeastThrough;
            }
        }
    }
};

// Tile t of the frame composited into frame.rgba.
void composite_tile(SplatFrame& frame, size_t t) {
    const int tiles_x = (frame.width + kTileSide - 1) / kTileSide;
    const int x0 = static_cast<int>(t % tiles_x) * kTileSide,
              y0 = static_cast<int>(t / tiles_x) * kTileSide;
    TilePixels tile(x0, y0, std::min(kTileSide, frame.width - x0),
                    std::min(kTileSide, frame.height - y0));
    for (size_t at = frame.tile_start[t]; at < frame.tile_start[t + 1] && !tile.done(); ++at) {
        const ScreenSplat& s = frame.splats[frame.tile_splats[at]];
        tile.take(s, pixels_of(s, frame.width, frame.height));
    }
    for (int j = 0; j < tile.h; ++j)
        for (int i = 0; i < tile.w; ++i) {
            const int p = j * kTileSide + i;
            float* out = &frame.rgba[(static_cast<size_t>(y0 + j) * frame.width + x0 + i) * 4];
            out[0] = tile.colour[p][0], out[1] = tile.colour[p][1], out[2] = tile.colour[p][2];
            out[3] = 1 - tile.through[p];
        }
}

}  // namespace

void composite_splats(SplatFrame& frame, unsigned threads) {
    const auto start = std::chrono::steady_clock::now();
    frame.rgba.resize(static_cast<size_t>(frame.width) * frame.height * 4);
    bin_splats(frame);
    const size_t tiles = frame.tile_start.size() - 1;
    // Tiles are handed out one at a time, since their work differs widely.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t t; (t = next++) < tiles;) composite_tile(frame, t);
    };
    threads = helper_count(threads, tiles / 4);
    std::vector<std::thread> helpers;
    try {
        for (unsigned k = 1; k < threads; ++k) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads: the tiles are shared among those there are.
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    frame.composite_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---------------------------------------------------------------------------
// Framing
// ---------------------------------------------------------------------------

std::vector<Point3f> framing_centres(const std::vector<Point3f>& centres, const Splats& splats) {
    std::vector<Point3f> kept;
    const size_t n = std::min(centres.size(), splats.size());
    for (size_t i = 0; i < n; ++i) {
        const Point3f& p = centres[i];
        if (splats.opacity[i] > kLeastAlpha && std::isfinite(p.x) && std::isfinite(p.y) &&
            std::isfinite(p.z))
            kept.push_back(p);
    }
    if (kept.empty()) return kept;
    // The median point, one axis at a time.
    double median[3];
    std::vector<double> values(kept.size());
    for (int axis = 0; axis < 3; ++axis) {
        for (size_t i = 0; i < kept.size(); ++i) values[i] = (&kept[i].x)[axis];
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        median[axis] = values[values.size() / 2];
    }
    for (size_t i = 0; i < kept.size(); ++i) {
        const double dx = kept[i].x - median[0], dy = kept[i].y - median[1],
                     dz = kept[i].z - median[2];
        values[i] = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    std::vector<double> distances = values;
    const size_t share = static_cast<size_t>(kFramedShare * static_cast<double>(kept.size() - 1));
    std::nth_element(distances.begin(), distances.begin() + share, distances.end());
    const double reach = kFloaterRatio * distances[share];
    size_t to = 0;
    for (size_t i = 0; i < kept.size(); ++i)
        if (values[i] <= reach) kept[to++] = kept[i];
    kept.resize(to);
    return kept;
}
