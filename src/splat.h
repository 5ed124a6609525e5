// splat: 3D Gaussian splats as Gaussian Splatting trainers store them in PLY files, and the
// maths of drawing them: parameters made usable, view-dependent colour, the projection to
// screen ellipses and the depth order. Pure functions over plain arrays, no OpenGL, so that
// helper threads may run them.
#ifndef VANTOR_SPLAT_H
#define VANTOR_SPLAT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh.h"

// The highest spherical-harmonic degree the trainers store (16 coefficients a channel).
constexpr int kMostShDegree = 3;
// Degree-0 spherical harmonic: colour = 0.5 + kShC0 * f_dc.
constexpr double kShC0 = 0.28209479177387814;
// A Gaussian's weight in a pixel: below kLeastAlpha it is skipped, above kMostAlpha cut.
constexpr float kLeastAlpha = 1.0f / 255.0f;
constexpr float kMostAlpha = 0.99f;
// Added to the diagonal of every screen covariance, in pixels squared: no splat is drawn
// smaller than about a pixel, so that none falls between pixel centres.
constexpr double kBlurPixels2 = 0.3;
// A splat reaches this many standard deviations from its centre, and no further.
constexpr double kExtentSigmas = 3.0;

// Coefficients a colour channel has at `degree`: (degree + 1)^2.
constexpr int sh_count(int degree) {
    return (degree + 1) * (degree + 1);
}
// The degree whose f_rest_* count is `rest` (3 (sh_count - 1)), or -1 if none has it.
int sh_degree_of_rest(size_t rest);

// One Gaussian's properties as the file stores them.
struct SplatProperties {
    double opacity;   // before the sigmoid
    double scale[3];  // logarithms of the standard deviations along the axes
    double rot[4];    // quaternion w, x, y, z, not normalised
};

// The opacity in [0, 1] of a stored one (sigmoid; ±inf give 1 and 0, NaN stays NaN).
float splat_opacity(double stored);
// R S S^T R^T of exp(scale) and the normalised quaternion. A quaternion of length 0 is no
// rotation, as the trainers normalise it; non-finite input gives non-finite entries.
Sym3 splat_covariance(const double scale[3], const double rot[4]);

// Appends one Gaussian to `splats`: its opacity and covariance from `p`, its coefficients
// from f_dc (3) and f_rest (3 (sh_count(degree) - 1), in the file's order).
void add_splat(Splats& splats, const SplatProperties& p, const float f_dc[3], const float* f_rest);
// The same into Gaussian i of splats whose arrays resize_splats has sized for n.
void resize_splats(Splats& splats, size_t n);
void set_splat(Splats& splats, size_t i, const SplatProperties& p, const float f_dc[3],
               const float* f_rest);

// The colour of coefficients `sh` (laid out as in Splats) of `degree` seen along the unit
// direction `dir` from the camera: 0.5 + the real spherical harmonics of the trainers
// (their basis, signs and order), clamped below at 0 (not above).
void sh_color(const float* sh, int degree, const double dir[3], float rgb[3]);

// A camera as OpenGL holds it, with the pixels its viewport covers.
struct SplatCamera {
    double model_view[16], projection[16];  // column-major
    int width, height;
};

// What the projection of a frame needs from its camera, worked out once a frame.
struct SplatView {
    double model_view[16], projection[16];
    double width, height;
    // Where the camera is in model coordinates (eye_finite), or else the direction it
    // looks along there (an orthographic camera): the colours' view directions.
    bool eye_finite;
    double eye[3];
};
SplatView splat_view(const SplatCamera& camera);

// One Gaussian on the screen, in pixels of the viewport (origin at its lower left corner,
// pixel centres at half-integers): its centre, the inverse of its 2D covariance
// (conic: a, b, c of a dx^2 + 2 b dx dy + c dy^2), the half sides of the upright box its
// pixels lie in (those within kExtentSigmas whose alpha reaches kLeastAlpha), its colour
// and opacity.
struct ScreenSplat {
    float x, y;
    float conic[3];
    float half[2];
    float rgb[3];
    float opacity;
};

// Projects Gaussian `i` of `splats` centred at `centre`. False when it is skipped: opacity
// below kLeastAlpha or not finite, a covariance that is not finite, its centre behind the
// camera or outside the depth range, its ellipse off the viewport. `depth` is its distance
// in front of the eye along the view (minus eye z), the order of compositing.
bool project_splat(const SplatView& view, const Point3f& centre, const Splats& splats, size_t i,
                   ScreenSplat& out, float& depth);

// A pixel takes no more splats once less than this much of it shows through: what the
// rest could add is below a ten-thousandth of their colour.
constexpr float kLeastThrough = 1e-4f;
// The side in pixels of the square tiles that the compositing bins splats into.
constexpr int kTileSide = 16;

// A frame of splats: the visible ones in compositing order, front to back, and the picture
// they make. prepare_splat_frame projects and sorts them; composite_splats composites them.
struct SplatFrame {
    int width = 0, height = 0;
    std::vector<ScreenSplat> splats;  // front to back
    // width x height premultiplied colours and coverage (r, g, b, 1 - T), row 0 at the
    // bottom: what shows of the background is (1 - coverage) of it.
    std::vector<float> rgba;
    // Scratch kept between frames: every Gaussian's projection, (depth key, slot) pairs to
    // sort, and each tile's splats in order (tile t's from tile_start[t]).
    std::vector<ScreenSplat> projected;
    std::vector<uint64_t> pairs, scratch;
    std::vector<size_t> tile_start;
    std::vector<uint32_t> tile_splats;
    // Time of the last frame's steps, in seconds, for the benchmark.
    double project_s = 0, sort_s = 0, composite_s = 0;
};

// The helper threads the splats' work takes by default: the cores this process may run on
// (its affinity), at most 8.
unsigned splat_cores();

// Projects the Gaussians for `camera`, keeps those drawn and sorts them front to back, on up
// to `threads` helper threads (0: splat_cores()), none of
// which touches OpenGL. Returns the number drawn, frame.splats.size().
size_t prepare_splat_frame(const SplatCamera& camera, const std::vector<Point3f>& centres,
                           const Splats& splats, SplatFrame& frame, unsigned threads = 0);

// Composites frame.splats into frame.rgba pixel by pixel as the model says, each pixel's
// splats front to back until kLeastThrough; tiles of kTileSide pixels on up to `threads`
// helper threads (0 as above), none of which touches OpenGL.
void composite_splats(SplatFrame& frame, unsigned threads = 0);

// Sorts `pairs` by their high 32 bits, ascending, equal keys in the order they came: a
// radix sort through `scratch`.
void sort_by_key(std::vector<uint64_t>& pairs, std::vector<uint64_t>& scratch);
// A float's bits as an unsigned number of the same order.
uint32_t depth_key(float depth);

// The centres a view of the splats is framed by: those whose opacity is above kLeastAlpha,
// less the far floaters (farther from their median point than kFloaterRatio times the
// distance within which kFramedShare of them lie). Empty when none is left.
constexpr double kFramedShare = 0.95;
constexpr double kFloaterRatio = 2.0;
std::vector<Point3f> framing_centres(const std::vector<Point3f>& centres, const Splats& splats);

#endif
