// PLY files built in memory for the tests, and the reader's records compared and
// printed by value. Standard library and ply.h only, so that the reader's tests,
// which link the reader alone, can use it.
#ifndef VANTOR_TEST_PLY_BUILDERS_H
#define VANTOR_TEST_PLY_BUILDERS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ply.h"

// Records compare and print by value in assertions (found by argument lookup).
inline bool operator==(const Point3f& a, const Point3f& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator==(const Color3ub& a, const Color3ub& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}
inline bool operator==(const Face& a, const Face& b) {
    return a.a == b.a && a.b == b.b && a.c == b.c;
}
inline bool operator==(const Edge& a, const Edge& b) {
    return a.a == b.a && a.b == b.b;
}
inline std::ostream& operator<<(std::ostream& o, const Edge& e) {
    return o << "(" << e.a << ", " << e.b << ")";
}
inline std::ostream& operator<<(std::ostream& o, const Point3f& p) {
    return o << "(" << p.x << ", " << p.y << ", " << p.z << ")";
}
inline std::ostream& operator<<(std::ostream& o, const Color3ub& c) {
    return o << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}
inline std::ostream& operator<<(std::ostream& o, const Face& f) {
    return o << "(" << f.a << ", " << f.b << ", " << f.c << ")";
}

inline bool host_is_big_endian() {
    const uint16_t one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    return first == 0;
}

// The bytes of `value` as the PLY scalar type named `type`, in big- or
// little-endian order. The value must fit the type.
inline std::string scalar_bytes(const std::string& type, double value, bool big) {
    unsigned char b[8];
    size_t n = 0;
    auto put = [&](auto v) {
        memcpy(b, &v, sizeof v);
        n = sizeof v;
    };
    if (type == "float")
        put(static_cast<float>(value));
    else if (type == "double")
        put(value);
    else {
        const int64_t whole = static_cast<int64_t>(value);
        if (type == "char") put(static_cast<int8_t>(whole));
        if (type == "uchar") put(static_cast<uint8_t>(whole));
        if (type == "short") put(static_cast<int16_t>(whole));
        if (type == "ushort") put(static_cast<uint16_t>(whole));
        if (type == "int") put(static_cast<int32_t>(whole));
        if (type == "uint") put(static_cast<uint32_t>(whole));
    }
    std::string s(reinterpret_cast<const char*>(b), n);
    if (big != host_is_big_endian()) std::reverse(s.begin(), s.end());
    return s;
}

// The format line of a binary file in this byte order.
inline std::string binary_format(bool big) {
    return big ? "format binary_big_endian 1.0\n" : "format binary_little_endian 1.0\n";
}

// A mesh in the viewer's own layout, binary: float x y z and uchar red green blue per
// vertex, a list uchar int of corners per face.
inline std::string binary_ply(const std::vector<Point3f>& points,
                              const std::vector<Color3ub>& colors,
                              const std::vector<Face>& faces, bool big) {
    std::string out = "ply\n" + binary_format(big) + "element vertex " +
                      std::to_string(points.size()) +
                      "\nproperty float x\nproperty float y\nproperty float z\n"
                      "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                      "element face " +
                      std::to_string(faces.size()) +
                      "\nproperty list uchar int vertex_indices\nend_header\n";
    for (size_t i = 0; i < points.size(); ++i) {
        for (float v : {points[i].x, points[i].y, points[i].z}) out += scalar_bytes("float", v, big);
        out += std::string{char(colors[i].r), char(colors[i].g), char(colors[i].b)};
    }
    for (const Face& f : faces) {
        out += '\3';
        for (uint32_t v : {f.a, f.b, f.c}) out += scalar_bytes("int", v, big);
    }
    return out;
}

// A little-endian mesh of n vertices at the origin, float x y z alone, and no faces;
// the body is the last 12 * n bytes.
inline std::string binary_points(size_t n) {
    return "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(n) +
           "\nproperty float x\nproperty float y\nproperty float z\nend_header\n" +
           std::string(12 * n, '\0');
}

// A little-endian mesh of one spiral band in the z = 0 plane, `corners` corners (out
// along its inner edge, `turns` turns, and back along its outer one) written as `copies`
// faces over the same vertices: a polygon that ear clipping finds few ears on. 20 copies
// of 4096 corners make a file of about 377 KB.
inline std::string spiral_bands_ply(size_t corners, size_t copies, double turns = 64) {
    const size_t half = corners / 2;
    std::string out = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                      std::to_string(2 * half) +
                      "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                      std::to_string(copies) +
                      "\nproperty list int int vertex_indices\nend_header\n";
    for (size_t side = 0; side < 2; ++side)
        for (size_t k = 0; k < half; ++k) {
            // The inner edge outwards, then the outer edge inwards.
            const double t = double(side == 0 ? k : half - 1 - k) / double(half - 1);
            const double a = 2 * M_PI * turns * t, r = 1 + turns * t + (side ? 0.5 : 0);
            for (double v : {r * std::cos(a), r * std::sin(a), 0.0})
                out += scalar_bytes("float", v, false);
        }
    for (size_t f = 0; f < copies; ++f) {
        out += scalar_bytes("int", static_cast<double>(2 * half), false);
        for (size_t i = 0; i < 2 * half; ++i)
            out += scalar_bytes("int", static_cast<double>(i), false);
    }
    return out;
}

#endif
