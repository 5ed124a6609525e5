// Benchmark meshes: a bumpy torus grid as ASCII PLY and as binary little-endian PLY
// with the same values, in the viewer's 14-line layout or in the layout that mesh
// tools write (normals after the position, colours with alpha).

#include "mesh_gen.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The binary file is written with the host's byte order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "binary meshes need a little-endian host");

namespace {

// Torus radii in model units: the viewer's start-up scale of 0.25 shows model
// coordinates within +-4, so the whole torus fits the window.
const double kMajorRadius = 2.4, kMinorRadius = 0.9;
// Relative height and frequencies of the bumps, so coordinates take all kinds of digits.
const double kBump = 0.08;
const int kBumpU = 13, kBumpV = 7;
// Write buffer of each output stream.
const size_t kStreamBuffer = 1 << 20;

const double kPi = 3.14159265358979323846;

std::string header(const char* format, long vertices, long faces, TorusLayout layout) {
    std::string text = std::string("ply\nformat ") + format +
                       " 1.0\n"
                       "comment bumpy torus grid written by vantor_bench\n"
                       "element vertex " +
                       std::to_string(vertices) +
                       "\n"
                       "property float x\n"
                       "property float y\n"
                       "property float z\n";
    if (layout == TOOL_LAYOUT) text += "property float nx\nproperty float ny\nproperty float nz\n";
    return text +
           "property uchar red\n"
           "property uchar green\n"
           "property uchar blue\n"
           "property uchar alpha\n"
           "element face " +
           std::to_string(faces) +
           "\n"
           "property list uchar int vertex_indices\n"
           "end_header\n";
}

unsigned char channel(double unit) {
    long v = lround(127.5 + 127.5 * unit);
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

bool write_torus_mesh(const std::string& ascii_path, const std::string& binary_path, int nu, int nv,
                      TorusLayout layout, const char* real_format) {
    const long n_vertex = static_cast<long>(nu) * nv, n_face = 2 * n_vertex;
    FILE* text = fopen(ascii_path.c_str(), "w");
    if (!text) return false;
    FILE* bin = binary_path.empty() ? nullptr : fopen(binary_path.c_str(), "wb");
    if (!binary_path.empty() && !bin) {
        fclose(text);
        return false;
    }
    setvbuf(text, nullptr, _IOFBF, kStreamBuffer);
    fputs(header("ascii", n_vertex, n_face, layout).c_str(), text);
    if (bin) {
        setvbuf(bin, nullptr, _IOFBF, kStreamBuffer);
        fputs(header("binary_little_endian", n_vertex, n_face, layout).c_str(), bin);
    }

    // Vertices, row by row around the tube.
    for (int i = 0; i < nu; ++i) {
        const double u = 2 * kPi * i / nu;
        for (int j = 0; j < nv; ++j) {
            const double v = 2 * kPi * j / nv;
            const double r = kMinorRadius * (1 + kBump * sin(kBumpU * u) * sin(kBumpV * v));
            const double x = (kMajorRadius + r * cos(v)) * cos(u);
            const double y = (kMajorRadius + r * cos(v)) * sin(u);
            const double z = r * sin(v);
            const unsigned char rgb[4] = {channel(cos(u)), channel(sin(v)),
                                          channel(sin(u) * cos(v)), 255};
            // The normal of the smooth torus there.
            const double normal[3] = {cos(v) * cos(u), cos(v) * sin(u), sin(v)};
            char line[256];
            int n = 0;
            for (double value : {x, y, z}) {
                n += snprintf(line + n, sizeof line - n, real_format, value);
                line[n++] = ' ';
            }
            for (int k = 0; layout == TOOL_LAYOUT && k < 3; ++k) {
                n += snprintf(line + n, sizeof line - n, real_format, normal[k]);
                line[n++] = ' ';
            }
            n += snprintf(line + n, sizeof line - n, "%d %d %d %d\n", rgb[0], rgb[1], rgb[2],
                          rgb[3]);
            fwrite(line, 1, n, text);
            if (bin) {
                // The floats the text parses to, so both files give the same arrays.
                char* p = line;
                float values[6];
                const int n_floats = layout == TOOL_LAYOUT ? 6 : 3;
                for (int k = 0; k < n_floats; ++k) values[k] = strtof(p, &p);
                fwrite(values, sizeof(float), n_floats, bin);
                fwrite(rgb, 1, 4, bin);
            }
        }
    }

    // Two triangles per grid cell, wrapping in both directions.
    for (int i = 0; i < nu; ++i) {
        for (int j = 0; j < nv; ++j) {
            const int32_t a = i * nv + j, b = ((i + 1) % nu) * nv + j,
                          c = ((i + 1) % nu) * nv + (j + 1) % nv, d = i * nv + (j + 1) % nv;
            const int32_t tri[2][3] = {{a, b, c}, {a, c, d}};
            for (const auto& t : tri) {
                fprintf(text, "3 %d %d %d\n", t[0], t[1], t[2]);
                if (bin) {
                    const unsigned char corners = 3;
                    fwrite(&corners, 1, 1, bin);
                    fwrite(t, sizeof(int32_t), 3, bin);
                }
            }
        }
    }
    bool ok = !ferror(text);
    ok = fclose(text) == 0 && ok;
    if (bin) {
        ok = !ferror(bin) && ok;
        ok = fclose(bin) == 0 && ok;
    }
    return ok;
}
