// splats: the Gaussians of a splat file, for read_ply_mesh (the map is in
// ply_internal.h).
//
// A vertex element with f_dc_0..2, opacity, scale_0..2 and rot_0..3 (f_rest_0.. too for
// spherical harmonics of degree 1 to 3) holds the Gaussians of a splat file. After the
// body's parse, read_splats reads those properties of every vertex once more, in any
// order, type and format, into extras.splats; a file with some but not all of them stays
// a point cloud, with the reason in extras.not_splats.

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "numbers.h"
#include "ply_internal.h"
#include "splat.h"

namespace ply_internal {
namespace {

// The properties every Gaussian has, in the order of a SplatValues record.
const char* const kSplatNames[] = {"f_dc_0",  "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1",
                                   "scale_2", "rot_0",  "rot_1",  "rot_2",   "rot_3"};
const int kSplatFixed = 11;
// The most values a Gaussian has: the fixed ones and 45 f_rest.
const int kMostSplatValues = kSplatFixed + 3 * (sh_count(kMostShDegree) - 1);

// Where a vertex element's splat values sit: per property, its place in a Gaussian's
// values (-1: not one of them).
struct SplatLayout {
    std::vector<int> slot;
    int degree = 0;
    int values = 0;
};

bool is_rest_name(const std::string& name) {
    return name.compare(0, 7, "f_rest_") == 0;
}

// The splat layout of vertex element v; false when it is none, with the reason for the
// user in `why` when v has some of the properties (empty when it has none).
bool find_splat_layout(const PlyElement& v, SplatLayout& s, std::string& why) {
    s.slot.assign(v.props.size(), -1);
    std::vector<std::string> missing;
    size_t found = 0, rest = 0;
    for (int k = 0; k < kSplatFixed; ++k) {
        const int at = v.find(kSplatNames[k]);
        if (at < 0) {
            missing.push_back(kSplatNames[k]);
            continue;
        }
        ++found;
        s.slot[at] = k;
    }
    for (const PlyProperty& prop : v.props) rest += is_rest_name(prop.name);
    if (found == 0 && rest == 0) return false;
    if (!missing.empty()) {
        why = "it has no " + joined(missing);
        return false;
    }
    s.degree = sh_degree_of_rest(rest);
    if (s.degree < 0) {
        why = "it has " + std::to_string(rest) + " f_rest properties, expected 0, 9, 24 or 45";
        return false;
    }
    for (size_t k = 0; k < rest; ++k) {
        const int at = v.find(("f_rest_" + std::to_string(k)).c_str());
        if (at < 0) {
            why = "it has no f_rest_" + std::to_string(k) + " among its " + std::to_string(rest) +
                  " f_rest properties";
            return false;
        }
        s.slot[at] = kSplatFixed + static_cast<int>(k);
    }
    for (size_t j = 0; j < v.props.size(); ++j)
        if (s.slot[j] >= 0 && v.props[j].is_list) {
            why = "its property " + shown(v.props[j].name) + " is a list";
            return false;
        }
    s.values = kSplatFixed + static_cast<int>(rest);
    return true;
}

// The logarithm of the scale positions are stored at (mesh_reader.h's Placement), which
// the Gaussians' sizes take too; 0 for positions as the file gives them.
double log_scale(const PlyTarget& out) {
    return out.place ? std::log(out.place->scale) : 0;
}

// Gaussian i from its values (in kSplatNames' order, then f_rest) into `splats`, sized for
// it, `log_scale` added to its sizes' logarithms; its point takes the colour of its f_dc
// term.
void set_splat_values(const float* v, double log_scale, Splats& splats, size_t i, Color3ub& color) {
    SplatProperties p;
    p.opacity = v[3];
    for (int k = 0; k < 3; ++k) p.scale[k] = v[4 + k] + log_scale;
    for (int k = 0; k < 4; ++k) p.rot[k] = v[7 + k];
    set_splat(splats, i, p, v, v + kSplatFixed);
    color = Color3ub{unit_to_byte(0.5 + kShC0 * v[0]), unit_to_byte(0.5 + kShC0 * v[1]),
                     unit_to_byte(0.5 + kShC0 * v[2])};
}

// The splat values of the vertex records of a binary body, each of `record` bytes from p,
// on helper threads for many (each converts a run of records into its own entries).
void read_binary_splats(const unsigned char* p, size_t record, const PlyElement& e,
                        const SplatLayout& s, bool swap, PlyTarget& out, Splats& splats) {
    std::vector<size_t> at(s.values);  // offset of each value in a record, in slot order
    std::vector<PlyType> type(s.values);
    bool plain = !swap;  // floats in the machine's order, copied as they are
    for (size_t j = 0, offset = 0; j < e.props.size(); offset += type_size(e.props[j].type), ++j)
        if (s.slot[j] >= 0) {
            at[s.slot[j]] = offset, type[s.slot[j]] = e.props[j].type;
            plain = plain && e.props[j].type == T_FLOAT32;
        }
    const size_t n = out.points.size();
    const double sizes = log_scale(out);
    auto convert = [&](size_t first, size_t last) {
        float v[kMostSplatValues];
        const unsigned char* q = p + first * record;
        for (size_t i = first; i < last; ++i, q += record) {
            for (int k = 0; k < s.values; ++k)
                if (plain)
                    memcpy(&v[k], q + at[k], 4);
                else
                    v[k] = static_cast<float>(load_scalar(q + at[k], type[k], swap));
            set_splat_values(v, sizes, splats, i, out.colors[i]);
        }
    };
    // Runs of at least this many records a thread: fewer are not worth starting one.
    const size_t kLeastRun = 1 << 16;
    const size_t threads = std::max<size_t>(1, std::min<size_t>(splat_cores(), n / kLeastRun));
    std::vector<std::thread> helpers;
    try {
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back(convert, n * t / threads, n * (t + 1) / threads);
    } catch (const std::exception&) {
        // No more threads: this one converts what none has taken.
        for (std::thread& h : helpers) h.join();
        convert(0, n);
        return;
    }
    convert(0, n / threads);
    for (std::thread& h : helpers) h.join();
}

// The splat values of the vertex lines of an ASCII body from p; false with the line's
// number and the value missing in out.error.
bool read_ascii_splats(const char* p, const char* end, long line, const PlyElement& e,
                       const SplatLayout& s, PlyTarget& out, Splats& splats) {
    std::string scratch, last;
    float v[kMostSplatValues];
    const double sizes = log_scale(out);
    for (size_t i = 0; i < out.points.size(); ++i, ++line) {
        // The scans stop at a newline: a last line without one is read from a copy.
        const char* newline = static_cast<const char*>(memchr(p, '\n', end - p));
        const char* q = p;
        if (!newline) {
            last.assign(p, end);
            last += '\n';
            q = last.c_str();
        }
        for (size_t j = 0; j < e.props.size(); ++j) {
            const PlyProperty& prop = e.props[j];
            const char* next = s.slot[j] >= 0
                                   ? scan_float_value(q, prop.type, v[s.slot[j]], scratch, nullptr)
                                   : skip_value(q, prop, nullptr);
            if (!next)
                return fail(out.error, at_line(line, "vertex line: expected " + what_for(prop) +
                                                         ", found " + shown_from(skip_blanks(q))));
            q = next;
        }
        set_splat_values(v, sizes, splats, i, out.colors[i]);
        p = newline ? newline + 1 : end;
    }
    return true;
}

}  // namespace

// Reads the Gaussians of a splat file into extras.splats after the body's parse, or
// notes why a file with some of their properties is not one. False with out.error set
// when a value is missing from an ASCII line.
bool holds_splat_properties(const PlyElement& v) {
    for (const PlyProperty& prop : v.props)
        if (is_rest_name(prop.name) ||
            std::find(std::begin(kSplatNames), std::end(kSplatNames), prop.name) !=
                std::end(kSplatNames))
            return true;
    return false;
}

bool read_splats(const char* data, size_t size, const PlyHeader& h, const MeshLayout& m,
                 PlyTarget& out, MeshExtras& extras) {
    const PlyElement& v = h.elements[m.vertex];
    SplatLayout s;
    std::string& why = extras.not_splats;
    if (!find_splat_layout(v, s, why)) return true;
    // Where the vertex records start: past the records of the elements before them.
    size_t start = h.body;
    long line = h.body_line;
    const char* p = data + h.body;
    const char* const end = data + size;
    for (int ei = 0; ei < m.vertex; ++ei) {
        const PlyElement& before = h.elements[ei];
        if (h.format == PLY_ASCII) {
            for (long r = 0; r < before.count && !before.props.empty(); ++r, ++line) {
                const char* newline = static_cast<const char*>(memchr(p, '\n', end - p));
                p = newline ? newline + 1 : end;
            }
            continue;
        }
        for (const PlyProperty& prop : before.props)
            if (prop.is_list) {
                why = "its vertex element follows an element of lists";
                return true;
            }
        start += before.min_binary_size() * static_cast<size_t>(before.count);
    }
    if (h.format != PLY_ASCII)
        for (const PlyProperty& prop : v.props)
            if (prop.is_list) {
                why = "its vertex element has a list property, " + shown(prop.name);
                return true;
            }
    Splats& splats = extras.splats;
    splats = Splats();
    splats.degree = s.degree;
    resize_splats(splats, out.points.size());
    if (h.format == PLY_ASCII) return read_ascii_splats(p, end, line, v, s, out, splats);
    read_binary_splats(reinterpret_cast<const unsigned char*>(data) + start, v.min_binary_size(), v,
                       s, (h.format == PLY_BINARY_BE) != host_is_big_endian(), out, splats);
    return true;
}

}  // namespace ply_internal
