// The tests' reference renderer of Gaussian splats: the forward model of Gaussian
// Splatting, pixel by pixel in double precision, written from its formulas (the real
// spherical harmonics from their definition, rotations by quaternion products, the
// projection's Jacobian by differences) and sharing no code with the viewer's drawing.
#ifndef VANTOR_TEST_SPLAT_REFERENCE_H
#define VANTOR_TEST_SPLAT_REFERENCE_H

#include <string>
#include <vector>

// A Gaussian as a splat file stores it.
struct RefGaussian {
    double position[3];
    double f_dc[3];
    std::vector<double> f_rest;  // 3 ((degree + 1)^2 - 1), channel 0's coefficients first
    double opacity;              // before the sigmoid
    double scale[3];             // logarithms
    double rot[4];               // w, x, y, z, not normalised
};

struct RefScene {
    int degree = 0;
    std::vector<RefGaussian> gaussians;
};

// A camera as a playback file holds it, and the frame it makes.
struct RefCamera {
    double model_view[16], projection[16];  // column-major
    int width = 640, height = 480;
    double background[3] = {0, 0, 0};
};

// The real spherical harmonic of index k = l (l + 1) + m, from its definition with the
// Condon-Shortley phase, at the unit direction (x, y, z).
double reference_sh(int k, double x, double y, double z);

// The colour of Gaussian `g` (of a scene of `degree`) seen along the unit direction `dir`.
void reference_color(const RefGaussian& g, int degree, const double dir[3], double rgb[3]);

// The frame: RGB bytes, top row first, as a PNG holds it.
std::vector<unsigned char> render_reference(const RefScene& scene, const RefCamera& camera);

// Peak signal-to-noise ratio in dB of two images of the same size (infinity if equal).
double psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b);

// How splat_ply lays a file out: its format ("ascii", "binary_little_endian",
// "binary_big_endian"), the type of every value ("float" or "double"), the properties in
// the trainers' order (x y z, nx ny nz, f_dc_*, f_rest_*, opacity, scale_*, rot_*) or
// another (`shuffled`: reversed, with an unused uchar among them).
struct SplatPlyLayout {
    std::string format = "binary_little_endian";
    std::string type = "float";
    bool shuffled = false;
    int before = 0;  // records of a fixed-size element "camera" before the vertices
};

// The scene as a splat PLY file; the values are written as the type holds them.
std::string splat_ply(const RefScene& scene, const SplatPlyLayout& layout = SplatPlyLayout());

#endif
