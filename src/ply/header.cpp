// header: the PLY header read into element and property records (parse_header), and
// the roles of those properties in the mesh (find_layout), with the counts checked
// against the bytes after it (check_ascii_counts). The map is in ply_internal.h.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "numbers.h"
#include "ply_internal.h"

namespace ply_internal {
namespace {

// ----- Header ---------------------------------------------------------------

// The most words of a header line that are looked at: a list property has five,
// and a sixth tells that a line has more than it should.
const size_t kMostWords = 6;

// Splits a header line into words separated by white space, the first kMostWords
// of them, so that a line of many words costs no more than a few.
std::vector<std::string> words_of(const char* p, const char* end) {
    std::vector<std::string> words;
    while (p < end && words.size() < kMostWords) {
        while (p < end && isspace(static_cast<unsigned char>(*p))) ++p;
        const char* start = p;
        while (p < end && !isspace(static_cast<unsigned char>(*p))) ++p;
        if (p > start) words.emplace_back(start, p);
    }
    return words;
}

bool type_named(const std::string& name, PlyType& type) {
    for (const auto& t : kPlyTypes)
        if (name == t.name || name == t.sized_name) {
            type = t.type;
            return true;
        }
    return false;
}

// Refuses a header line: the reason, prefixed with the line's number.
struct LineRefusal {
    long number;
    std::string& error;
    bool operator()(const std::string& what) const { return fail(error, at_line(number, what)); }
};

// "format <ascii|binary_little_endian|binary_big_endian> 1.0", once.
bool read_format_line(const std::vector<std::string>& w, const LineRefusal& bad, PlyHeader& h,
                      bool& have_format) {
    if (have_format) return bad("second format line");
    if (w.size() != 3 || w[2] != "1.0")
        return bad("unsupported format " + quoted(joined(w)) +
                   ", expected ascii, binary_little_endian or binary_big_endian 1.0");
    if (w[1] == "ascii")
        h.format = PLY_ASCII;
    else if (w[1] == "binary_little_endian")
        h.format = PLY_BINARY_LE;
    else if (w[1] == "binary_big_endian")
        h.format = PLY_BINARY_BE;
    else
        return bad("unsupported format " + quoted(w[1]) +
                   ", expected ascii, binary_little_endian or binary_big_endian");
    have_format = true;
    return true;
}

// "element <name> <count>": a new element of a name not seen before; `names` holds
// the names so far, so that many elements are checked in linear time.
bool read_element_line(const std::vector<std::string>& w, const LineRefusal& bad, PlyHeader& h,
                       std::unordered_set<std::string>& names) {
    if (w.size() < 2) return bad("element without a name");
    if (!names.insert(w[1]).second) return bad("second element named " + quoted(w[1]));
    // The count is read as "%d" reads it: base 10, anything after it ignored.
    long count;
    std::string rest = w.size() > 2 ? w[2] : "";
    const char* after = scan_long(rest.c_str(), count);
    const std::string name = shown(w[1]);
    if (!after) return bad("missing " + name + " count, expected \"element " + name + " <count>\"");
    if (count < 0) return bad("negative " + name + " count " + std::to_string(count));
    if (count > INT32_MAX) return bad(name + " count " + shown(rest) + " is too large");
    h.elements.push_back(PlyElement{w[1], count, bad.number, {}});
    return true;
}

// "property <type> <name>" or "property list <count type> <item type> <name>",
// added to the last element.
bool read_property_line(const std::vector<std::string>& w, const LineRefusal& bad, PlyHeader& h) {
    if (h.elements.empty()) return bad("property before any element");
    PlyProperty prop{};
    size_t name_at = 2;
    if (w.size() >= 2 && w[1] == "list") {
        if (w.size() < 5)
            return bad("malformed list property " + quoted(joined(w)) +
                       ", expected \"property list <count type> <item type> <name>\"");
        if (!type_named(w[2], prop.count_type)) return bad("unknown type " + quoted(w[2]));
        if (is_float_type(prop.count_type))
            return bad("list count type " + w[2] + " is not an integer type");
        if (!type_named(w[3], prop.type)) return bad("unknown type " + quoted(w[3]));
        prop.is_list = true;
        name_at = 4;
    } else {
        if (w.size() < 3)
            return bad("malformed property " + quoted(joined(w)) +
                       ", expected \"property <type> <name>\"");
        if (!type_named(w[1], prop.type)) return bad("unknown type " + quoted(w[1]));
    }
    prop.name = w[name_at];
    h.elements.back().props.push_back(prop);
    return true;
}

// A header line after the first that skipped_unread kept and that is not the end of
// the header: a format, element or property line; false when it is refused.
bool read_keyword_line(const std::string& key, const std::vector<std::string>& w,
                       const LineRefusal& bad, PlyHeader& h, bool& have_format,
                       std::unordered_set<std::string>& element_names) {
    if (key == "format") return read_format_line(w, bad, h, have_format);
    if (!have_format)
        return bad("expected \"format ascii 1.0\" or a binary format, found " + quoted(joined(w)));
    if (key == "element") return read_element_line(w, bad, h, element_names);
    return read_property_line(w, bad, h);  // once the format is known, no other line is kept
}

// The first word of the line from p to stop.
std::string_view first_word_of(const char* p, const char* stop) {
    while (p < stop && isspace(static_cast<unsigned char>(*p))) ++p;
    const char* word_end = p;
    while (word_end < stop && !isspace(static_cast<unsigned char>(*word_end))) ++word_end;
    return std::string_view(p, static_cast<size_t>(word_end - p));
}

// Whether a header line after the first is skipped unread, by its first word alone:
// a comment, or, once the format is known, a line that is no PLY keyword. Such lines
// are never split into words, so a long one costs no more than a look at its start.
bool skipped_unread(std::string_view first, bool have_format) {
    if (first == "comment" || first == "obj_info") return true;
    const bool keyword =
        first == "format" || first == "element" || first == "property" || first == "end_header";
    return have_format && !keyword;
}

// The first line of the header, from p to stop: "ply" alone.
bool read_ply_line(const char* p, const char* stop, std::string& error) {
    const std::vector<std::string> w = words_of(p, stop);
    if (w.size() != 1 || w[0] != "ply")
        return fail(error, at_line(1, "not a PLY file, the first line is not \"ply\""));
    return true;
}

}  // namespace

// Reads the header up to and including its end_header line.
bool parse_header(const char* data, size_t size, PlyHeader& h, std::string& error) {
    const char* p = data;
    const char* end = data + size;
    bool have_format = false;
    std::unordered_set<std::string> names;  // of the elements so far
    for (long number = 1;; ++number) {
        if (p >= end) {
            if (number == 1) return fail(error, "line 1: not a PLY file, it is empty");
            return fail(error, "header is malformed: missing end_header");
        }
        const char* nl = static_cast<const char*>(memchr(p, '\n', end - p));
        const char* const stop = nl ? nl : end;
        const char* const line = p;
        p = nl ? nl + 1 : end;
        if (number == 1) {
            if (!read_ply_line(line, stop, error)) return false;
            continue;
        }
        if (skipped_unread(first_word_of(line, stop), have_format)) continue;
        const std::vector<std::string> w = words_of(line, stop);
        const std::string key = w.empty() ? "" : w[0];
        if (key == "end_header" && have_format) {
            h.body = static_cast<size_t>(p - data);
            h.body_line = number + 1;
            break;
        }
        if (!read_keyword_line(key, w, LineRefusal{number, error}, h, have_format, names))
            return false;
    }
    return true;
}

namespace {

// ----- Roles ----------------------------------------------------------------

// The colour property names writers use, in the order they are looked for.
const char* const kColorNames[][3] = {
    {"red", "green", "blue"}, {"r", "g", "b"}, {"diffuse_red", "diffuse_green", "diffuse_blue"}};

// The x, y and z properties of the vertex element v: present, and numbers.
bool find_coordinates(const PlyElement& v, MeshLayout& m, std::string& error) {
    const char* const kCoords[] = {"x", "y", "z"};
    for (int axis = 0; axis < 3; ++axis) {
        int at = v.find(kCoords[axis]);
        if (at < 0)
            return fail(error, at_line(v.line, std::string("vertex element has no property ") +
                                                   kCoords[axis] + ", expected x y z"));
        if (v.props[at].is_list)
            return fail(error, at_line(v.line, std::string("vertex property ") + kCoords[axis] +
                                                   " is a list, expected a number"));
        m.vertex_roles[at] = static_cast<Role>(COORD_X + axis);
        m.vertex_needed = std::max(m.vertex_needed, at + 1);
    }
    return true;
}

// The first set of colour properties of the vertex element v that are all there
// and all numbers; none leaves the vertices without colour.
bool find_color_roles(const PlyElement& e, std::vector<Role>& roles, int& needed);
void find_colors(const PlyElement& v, MeshLayout& m) {
    m.has_color = find_color_roles(v, m.vertex_roles, m.vertex_needed);
}

// Gives the first set of colour properties of element e that are all there and
// all numbers their roles; whether there was one.
bool find_color_roles(const PlyElement& e, std::vector<Role>& roles, int& needed) {
    for (const auto& names : kColorNames) {
        int at[3] = {e.find(names[0]), e.find(names[1]), e.find(names[2])};
        if (at[0] < 0 || at[1] < 0 || at[2] < 0) continue;
        if (e.props[at[0]].is_list || e.props[at[1]].is_list || e.props[at[2]].is_list) continue;
        for (int c = 0; c < 3; ++c) {
            roles[at[c]] = static_cast<Role>(COLOR_R + c);
            needed = std::max(needed, at[c] + 1);
        }
        return true;
    }
    return false;
}

// The nx ny nz properties of the vertex element v, when all three are numbers.
void find_normals(const PlyElement& v, MeshLayout& m) {
    const int at[3] = {v.find("nx"), v.find("ny"), v.find("nz")};
    for (int axis = 0; axis < 3; ++axis)
        if (at[axis] < 0 || v.props[at[axis]].is_list || m.vertex_roles[at[axis]] != SKIP) return;
    for (int axis = 0; axis < 3; ++axis) {
        m.vertex_roles[at[axis]] = static_cast<Role>(NORMAL_X + axis);
        m.vertex_needed = std::max(m.vertex_needed, at[axis] + 1);
    }
    m.has_normals = true;
}

// The vertex1 and vertex2 integers of the edge element e; an edge element without
// them is skipped.
void find_edge_ends(const PlyElement& e, MeshLayout& m) {
    const int at[2] = {e.find("vertex1"), e.find("vertex2")};
    for (int end : at)
        if (end < 0 || e.props[end].is_list || is_float_type(e.props[end].type)) {
            m.edge = -1;
            return;
        }
    m.edge_roles.assign(e.props.size(), SKIP);
    m.edge_roles[at[0]] = VERTEX1;
    m.edge_roles[at[1]] = VERTEX2;
    m.edge_needed = std::max(at[0], at[1]) + 1;
    m.has_edge_color = find_color_roles(e, m.edge_roles, m.edge_needed);
}

// The corner list of the face element f: an integer list named vertex_indices or
// vertex_index.
bool find_face_indices(const PlyElement& f, MeshLayout& m, std::string& error) {
    m.face_roles.assign(f.props.size(), SKIP);
    int at = f.find("vertex_indices");
    if (at < 0) at = f.find("vertex_index");
    if (at < 0 && !f.props.empty())
        return fail(error, at_line(f.line, "face element has no vertex_indices list"));
    if (at >= 0) {
        if (!f.props[at].is_list)
            return fail(error, at_line(f.line, "face property " + shown(f.props[at].name) +
                                                   " is not a list"));
        if (is_float_type(f.props[at].type))
            return fail(error, at_line(f.line,
                                       "face indices of a floating-point type, "
                                       "expected an integer type"));
        m.face_roles[at] = INDICES;
        m.face_needed = at + 1;
    } else {
        m.face = -1;  // a face element without properties holds no faces
    }
    return true;
}

}  // namespace

// Finds the vertex and face elements and the roles of their properties; with
// `extras`, also the edge element, and the normals and face colours of a mesh
// whose vertices have no colours.
bool find_layout(const PlyHeader& h, MeshLayout& m, std::string& error, bool extras) {
    for (size_t i = 0; i < h.elements.size(); ++i) {
        if (h.elements[i].name == "vertex") m.vertex = static_cast<int>(i);
        if (h.elements[i].name == "face") m.face = static_cast<int>(i);
        if (extras && h.elements[i].name == "edge") m.edge = static_cast<int>(i);
    }
    if (m.vertex < 0) return fail(error, "header has no vertex element");
    const PlyElement& v = h.elements[m.vertex];
    m.vertex_roles.assign(v.props.size(), SKIP);
    if (!find_coordinates(v, m, error)) return false;
    find_colors(v, m);
    // A splat file's normals (zero, as the trainers write them) are not read.
    if (extras && !m.has_color && v.find("f_dc_0") < 0) find_normals(v, m);
    if (m.edge >= 0) find_edge_ends(h.elements[m.edge], m);
    if (m.face < 0) return true;
    const PlyElement& f = h.elements[m.face];
    if (!find_face_indices(f, m, error)) return false;
    if (m.face >= 0 && extras && !m.has_color)
        m.has_face_color = find_color_roles(f, m.face_roles, m.face_needed);
    return true;
}

namespace {}  // namespace

// Refuses ASCII counts that the lines after the header cannot hold, before
// anything is allocated: every value used takes at least one character and one
// separator. (Binary bodies are sized from the bytes they hold instead, so that
// a short one is reported with its number of complete records.)
bool check_ascii_counts(const PlyHeader& h, const MeshLayout& m, size_t size, std::string& error) {
    const unsigned long long left = size - h.body;
    unsigned long long need = 0;
    for (size_t i = 0; i < h.elements.size(); ++i) {
        const PlyElement& e = h.elements[i];
        unsigned long long line;
        if (static_cast<int>(i) == m.vertex)
            line = 2ull * m.vertex_needed;
        else if (static_cast<int>(i) == m.face)
            line = 2ull * m.face_needed;
        else if (static_cast<int>(i) == m.edge)
            line = 2ull * m.edge_needed;
        else
            line = e.props.empty() ? 0 : 1;  // a skipped line takes at least its newline
        need += line * static_cast<unsigned long long>(e.count);
        // One byte of slack: the last line may lack its newline.
        if (need > left + 1)
            return fail(error, at_line(e.line, "header declares " + std::to_string(e.count) + " " +
                                                   shown(e.name) + " records, more than the " +
                                                   std::to_string(left) +
                                                   " bytes after the header can hold"));
    }
    return true;
}

}  // namespace ply_internal
