// stl: the STL reader. Reads binary and ASCII STL into vertex positions (merged where
// the same position recurs, so that faces share their vertices as in any other mesh),
// triangles and, from binary files' attribute words, face colours; reports what went
// wrong without printing. Needs only the C++ standard library and file_bytes' helpers of
// big arrays.

#include "stl.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "file_bytes.h"
#include "text_values.h"

// ----- Map of the reader -------------------------------------------------------
//
// parse_stl chooses by stl_kind: a binary file is exactly 84 + 50 * count bytes,
// which decides before its header's first word does (many binary writers begin the
// header with "solid"). read_binary takes the triangles' corners a batch at a time:
// it hashes the batch's positions and prefetches their slots of the VertexMerge
// table first, so that the table's cache misses overlap, then looks each up in turn,
// which keeps the first-seen order of the vertices. read_ascii reads the words of
// the text in turn (StlText), any white space between them, case ignored.

namespace {

// The bytes of a binary STL before its records, and of one record.
const size_t kHeaderBytes = 80;
const size_t kCountBytes = 4;
const size_t kRecordBytes = 50;  // normal, three corners (12 floats), attribute word

// Vertices merged by position: an open-addressing table of the positions seen, each
// slot holding a position and 1 + its vertex's index (0: empty), kept at most half
// full. Positions are compared by their bits with -0 made +0, so that equal positions
// merge and the vertices keep the order in which they first appear.
class VertexMerge {
   public:
    VertexMerge(std::vector<Point3f>& points, size_t expected) : points_(points) {
        size_t n = 16;
        while (n < 2 * expected) n *= 2;
        allocate(n);
    }

    // The table's memory, for prefaulting.
    const void* table() const { return slots_.get(); }
    size_t table_bytes() const { return (mask_ + 1) * sizeof(Slot); }

    // The key of a position: its coordinates with -0 made +0.
    static Point3f key(Point3f p) {
        return Point3f{p.x + 0.0f, p.y + 0.0f, p.z + 0.0f};
    }

    static uint64_t hash(const Point3f& k) {
        uint32_t b[3];
        memcpy(b, &k, sizeof b);
        uint64_t h = b[0] * 0x9E3779B97F4A7C15ull ^ b[1] * 0xC2B2AE3D27D4EB4Full ^
                     b[2] * 0x165667B19E3779F9ull;
        return h ^ (h >> 31);
    }

    void prefetch(uint64_t h) const { __builtin_prefetch(slots_.get() + (h & mask_)); }

    // The index of the vertex at position p, of key k and hash h, appended to the
    // points as p when new; false when there would be more vertices than 32-bit
    // indices name.
    inline __attribute__((always_inline)) bool index_of(const Point3f& p, const Point3f& k,
                                                        uint64_t h, uint32_t& index) {
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_.get()[i];
            if (s.index_plus_one == 0) {
                if (points_.size() >= UINT32_MAX - 1) return false;
                index = static_cast<uint32_t>(points_.size());
                s = Slot{k, index + 1};
                points_.push_back(p);
                if (2 * points_.size() > mask_ + 1) grow();
                return true;
            }
            if (memcmp(&s.position, &k, sizeof k) == 0) {
                index = s.index_plus_one - 1;
                return true;
            }
        }
    }

   private:
    struct Slot {
        Point3f position;
        uint32_t index_plus_one;
    };
    // Fresh zeroed memory for n slots (n a power of two): calloc's pages of a big table
    // come zeroed from the system, with nothing to clear.
    void allocate(size_t n) {
        Slot* fresh = static_cast<Slot*>(calloc(n, sizeof(Slot)));
        if (!fresh) throw std::bad_alloc();
        slots_.reset(fresh);
        mask_ = n - 1;
    }
    void grow() {
        std::unique_ptr<Slot, decltype(&free)> old(slots_.release(), free);
        const size_t n = mask_ + 1;
        allocate(2 * n);
        for (const Slot* s = old.get(); s < old.get() + n; ++s) {
            if (s->index_plus_one == 0) continue;
            size_t i = hash(s->position) & mask_;
            while (slots_.get()[i].index_plus_one != 0) i = (i + 1) & mask_;
            slots_.get()[i] = *s;
        }
    }
    std::vector<Point3f>& points_;
    std::unique_ptr<Slot, decltype(&free)> slots_{nullptr, free};
    size_t mask_ = 0;
};

uint32_t load_u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A float as the file's little-endian bytes at p hold it.
float load_float(const unsigned char* p) {
    const uint32_t bits = load_u32(p);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// Five bits of a colour as a byte.
unsigned char five_bits(unsigned v) {
    return static_cast<unsigned char>(((v & 31) * 255 + 15) / 31);
}

// How the attribute words of a binary file give colours, if they do.
struct AttributeColors {
    bool materialise = false;  // the header has "COLOR=": bit 15 clear gives a colour
    Color3ub fallback = kNoColor;  // a face's colour when its word gives none

    // Whether the word gives its face a colour of its own, or the header's.
    bool colors(unsigned word) const { return materialise || word & 0x8000; }

    Color3ub of(unsigned word) const {
        if (materialise)  // red in the low bits; bit 15 set: the header's colour
            return word & 0x8000 ? fallback
                                 : Color3ub{five_bits(word), five_bits(word >> 5), five_bits(word >> 10)};
        // VisCAM and SolidView: blue in the low bits, bit 15 set when there is a colour
        return word & 0x8000 ? Color3ub{five_bits(word >> 10), five_bits(word >> 5), five_bits(word)}
                             : kNoColor;
    }
};

// The convention the header names: Materialise's, with its colour, or VisCAM's.
AttributeColors attribute_colors(const unsigned char* data) {
    AttributeColors c;
    const std::string_view h(reinterpret_cast<const char*>(data), kHeaderBytes);
    const size_t at = h.find("COLOR=");
    if (at != std::string_view::npos && at + 10 <= kHeaderBytes) {
        c.materialise = true;
        c.fallback = Color3ub{data[at + 6], data[at + 7], data[at + 8]};
    }
    return c;
}

// A binary file's n triangles, read in runs of records in the file's order: the corners
// a batch at a time, the positions and their hashes first, each one's slot prefetched,
// then the lookups.
class BinaryRecords {
   public:
    // `header`: the file's first 80 bytes, which may name how colours are given.
    BinaryRecords(const unsigned char* header, size_t n, MeshRead& mesh)
        : mesh_(mesh), n_(n), merge_(mesh.points, n / 2 + 16), colors_(attribute_colors(header)) {
        mesh.faces.reserve(n);
        // A closed surface has about half as many vertices as triangles.
        mesh.points.reserve(n / 2 + 16);
        prefault_.add(mesh.faces.data(), n * sizeof(Face));
        prefault_.add(merge_.table(), merge_.table_bytes());
        prefault_.add(mesh.points.data(), (n / 2 + 16) * sizeof(Point3f));
        prefault_.start();
    }

    // The m records from record `first` on, at `rec`; false, with the error, when there
    // would be more vertices than 32-bit indices name.
    bool read(const unsigned char* rec, size_t first, size_t m) {
        for (size_t done = 0; done < m; done += kBatch)
            if (!read_batch(rec + done * kRecordBytes, first + done, std::min(kBatch, m - done)))
                return false;
        return true;
    }

    // Every vertex grey: the colours are the faces'.
    void finish() { mesh_.colors.assign(mesh_.points.size(), kNoColor); }

   private:
    static constexpr size_t kBatch = 32;  // triangles whose lookups overlap

    bool read_batch(const unsigned char* rec, size_t first, size_t m) {
        const Placement* const place = mesh_.place;
        const unsigned char* corner = rec + 12;
        for (size_t j = 0; j < 3 * m; ++j) {
            Point3f p{load_float(corner), load_float(corner + 4), load_float(corner + 8)};
            // The next corner of the record, or the first of the next record.
            corner += j % 3 == 2 ? kRecordBytes - 24 : 12;
            if (place) p = Point3f{place->place(p.x, 0), place->place(p.y, 1), place->place(p.z, 2)};
            positions_[j] = p;
            keys_[j] = VertexMerge::key(p);
            hashes_[j] = VertexMerge::hash(keys_[j]);
            merge_.prefetch(hashes_[j]);
        }
        for (size_t j = 0; j < m; ++j) {
            uint32_t v[3];
            for (int k = 0; k < 3; ++k)
                if (!merge_.index_of(positions_[3 * j + k], keys_[3 * j + k], hashes_[3 * j + k], v[k])) {
                    mesh_.error = "byte " + std::to_string(kHeaderBytes + kCountBytes +
                                                      (first + j) * kRecordBytes) +
                                  ": more vertices than 32-bit indices name";
                    return false;
                }
            mesh_.faces.push_back(Face{v[0], v[1], v[2]});
            const unsigned char* bytes = rec + j * kRecordBytes + 48;
            const unsigned word = bytes[0] | bytes[1] << 8;
            // The faces are coloured from the first whose word gives a colour on, those
            // before it grey.
            if (!colored_ && colors_.colors(word)) {
                colored_ = true;
                mesh_.extras.face_colors.reserve(n_);
                mesh_.extras.face_colors.assign(mesh_.faces.size() - 1, kNoColor);
            }
            if (colored_) mesh_.extras.face_colors.push_back(colors_.of(word));
        }
        return true;
    }

    MeshRead& mesh_;
    const size_t n_;
    VertexMerge merge_;
    const AttributeColors colors_;
    bool colored_ = false;
    Prefault prefault_;
    Point3f positions_[3 * kBatch], keys_[3 * kBatch];
    uint64_t hashes_[3 * kBatch];
};

bool read_binary(const unsigned char* data, size_t n, MeshRead& mesh) {
    BinaryRecords records(data, n, mesh);
    if (!records.read(data + kHeaderBytes + kCountBytes, 0, n)) return false;
    records.finish();
    return true;
}

// The words of an ASCII file in turn, and the line each is on.
struct StlText {
    const char* p;
    const char* const end;
    const Placement* place;
    MeshRead& mesh;
    std::string& error;
    VertexMerge merge;
    long line = 1;
    std::string_view word;  // the last word read; empty at the end of the file
    std::vector<uint32_t> corners;

    // About one vertex for every 200 bytes of text, as usual writers lay facets out.
    StlText(const char* data, size_t size, MeshRead& m)
        : p(data), end(data + size), place(m.place), mesh(m), error(m.error), merge(m.points, size / 200) {}

    static bool is_space(char c) { return c == '\n' || text_values::is_blank(c); }

    // The next word, after the white space before it (its newlines counted).
    void next() {
        const long before = line;
        for (; p < end && is_space(*p); ++p) line += *p == '\n';
        if (p == end) line = before;  // the end of the file is where its last word was
        const char* b = p;
        while (p < end && !is_space(*p)) ++p;
        word = std::string_view(b, p - b);
    }
    // The rest of the line, as a solid's name is skipped.
    void skip_line() {
        while (p < end && *p != '\n') ++p;
    }
    bool is(const char* keyword) const {
        if (word.size() != strlen(keyword)) return false;
        for (size_t i = 0; i < word.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(word[i])) != keyword[i]) return false;
        return true;
    }
    bool fail(const std::string& what) {
        error = "line " + std::to_string(line) + ": " + what;
        return false;
    }
    bool expected(const std::string& what) {
        return fail("expected " + what + ", found " +
                    (word.empty() ? std::string("the end of the file")
                                  : text_values::quoted(word.data(), word.data() + word.size())));
    }
    bool keyword(const char* k) {
        next();
        return is(k) || expected(std::string("\"") + k + "\"");
    }
    template <typename T>
    bool real(T& value, const char* what) {
        next();
        return text_values::read_real(word.data(), word.data() + word.size(), value) ||
               expected(what);
    }

    bool vertex() {
        Point3f p;
        float* const coord[3] = {&p.x, &p.y, &p.z};
        const char* const kAxes[3] = {"a vertex's x", "a vertex's y", "a vertex's z"};
        for (int k = 0; k < 3; ++k) {
            if (place) {
                double d;
                if (!real(d, kAxes[k])) return false;
                *coord[k] = place->place(d, k);
            } else if (!real(*coord[k], kAxes[k])) {
                return false;
            }
        }
        const Point3f key = VertexMerge::key(p);
        uint32_t index;
        if (!merge.index_of(p, key, VertexMerge::hash(key), index))
            return fail("more vertices than 32-bit indices name");
        corners.push_back(index);
        return true;
    }

    // facet normal nx ny nz outer loop (vertex x y z)... endloop endfacet, "facet" read.
    bool facet() {
        float n;
        if (!keyword("normal")) return false;
        const char* const kAxes[3] = {"a normal's x", "a normal's y", "a normal's z"};
        for (const char* axis : kAxes)
            if (!real(n, axis)) return false;
        if (!keyword("outer") || !keyword("loop")) return false;
        corners.clear();
        for (next(); is("vertex"); next())
            if (!vertex()) return false;
        if (!is("endloop")) return expected("\"vertex\" or \"endloop\"");
        if (corners.size() < 3)
            return fail("a facet has " + std::to_string(corners.size()) +
                        " vertices, expected 3");
        if (!keyword("endfacet")) return false;
        const size_t c = corners.size();
        if (c > 3) mesh.polygons.push_back(PolygonRun{mesh.faces.size(), c});
        for (size_t i = 1; i + 1 < c; ++i)
            mesh.faces.push_back(Face{corners[0], corners[i], corners[i + 1]});
        return true;
    }

    // solid name (facet...) endsolid name, as many times as they come.
    bool read() {
        next();
        do {
            if (!is("solid")) return expected("\"solid\"");
            skip_line();
            for (next(); is("facet"); next())
                if (!facet()) return false;
            if (!is("endsolid")) return expected("\"facet\" or \"endsolid\"");
            skip_line();
            next();
        } while (!word.empty());
        mesh.colors.assign(mesh.points.size(), kNoColor);
        return true;
    }
};

// Whether the bytes begin, after white space, with the word "solid" (any case).
bool begins_with_solid(const char* data, size_t size) {
    size_t i = 0;
    while (i < size && StlText::is_space(data[i])) ++i;
    const char* const kWord = "solid";
    for (size_t k = 0; k < 5; ++k, ++i)
        if (i >= size || std::tolower(static_cast<unsigned char>(data[i])) != kWord[k]) return false;
    return i == size || StlText::is_space(data[i]);
}

}  // namespace

StlKind stl_kind(const char* data, size_t size) {
    const size_t kLeast = kHeaderBytes + kCountBytes;
    if (size >= kLeast &&
        (size - kLeast) / kRecordBytes ==
            load_u32(reinterpret_cast<const unsigned char*>(data) + kHeaderBytes) &&
        (size - kLeast) % kRecordBytes == 0)
        return STL_BINARY;
    if (begins_with_solid(data, size) && !memchr(data, '\0', std::min(size, kStlTextProbe)))
        return STL_ASCII;
    return STL_NONE;
}

bool could_start_stl(const char* data, size_t size) {
    if (stl_kind(data, size) != STL_NONE) return true;
    const size_t kLeast = kHeaderBytes + kCountBytes;
    if (!memchr(data, '\0', std::min(size, kLeast))) return false;
    return size < kLeast ||
           size - kLeast <= kRecordBytes * static_cast<size_t>(load_u32(
                                               reinterpret_cast<const unsigned char*>(data) + kHeaderBytes));
}

bool read_stl_mesh(const char* data, size_t size, MeshRead& mesh) {
    const size_t kLeast = kHeaderBytes + kCountBytes;
    switch (stl_kind(data, size)) {
        case STL_BINARY: {
            const auto* bytes = reinterpret_cast<const unsigned char*>(data);
            return read_binary(bytes, load_u32(bytes + kHeaderBytes), mesh);
        }
        case STL_ASCII:
            return StlText(data, size, mesh).read();
        case STL_NONE:
            break;
    }
    if (size < kLeast) {
        mesh.error = "byte " + std::to_string(size) + ": the file ends inside the " +
                     std::to_string(kLeast) + " bytes of a binary STL's header and count";
    } else {
        const size_t count = load_u32(reinterpret_cast<const unsigned char*>(data) + kHeaderBytes);
        mesh.error = "byte " + std::to_string(kHeaderBytes) + ": the count of " +
                     std::to_string(count) + " triangles needs " +
                     std::to_string(kLeast + count * kRecordBytes) + " bytes, the file has " +
                     std::to_string(size);
    }
    return false;
}

ChunkedRead read_stl_mesh_file(const char* path, MeshRead& mesh,
                               bool (*earlier)(const char* data, size_t size)) {
    const size_t kLeast = kHeaderBytes + kCountBytes;
    // Records read at a time into one buffer, reused: 1.6 MB.
    const size_t kChunkRecords = 32768;
    FileChunks file;
    if (!file.open(path)) return CHUNKED_NOT_TAKEN;
    unsigned char head[kLeast];
    const size_t size = file.size();
    if (size < kLeast || !file.read(0, head, kLeast))
        return file.changed(mesh.error) ? CHUNKED_CHANGED : CHUNKED_NOT_TAKEN;
    // Only a file that the size rule makes binary STL and no earlier format may take.
    const size_t n = load_u32(head + kHeaderBytes);
    if ((size - kLeast) % kRecordBytes != 0 || (size - kLeast) / kRecordBytes != n ||
        (earlier && earlier(reinterpret_cast<const char*>(head), kLeast)))
        return CHUNKED_NOT_TAKEN;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[std::min(n, kChunkRecords) * kRecordBytes + 1]);
    BinaryRecords records(head, n, mesh);
    for (size_t first = 0; first < n; first += kChunkRecords) {
        const size_t m = std::min(kChunkRecords, n - first);
        if (!file.read(kLeast + first * kRecordBytes, buffer.get(), m * kRecordBytes))
            return file.changed(mesh.error) ? CHUNKED_CHANGED : CHUNKED_NOT_TAKEN;
        if (!records.read(buffer.get(), first, m)) return CHUNKED_NOT_TAKEN;
    }
    records.finish();
    return file.changed(mesh.error) ? CHUNKED_CHANGED : CHUNKED_OK;
}

