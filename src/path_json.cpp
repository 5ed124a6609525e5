// path_json: camera paths as JSON text both ways. Reading is an event handler over the
// JSON library's parser: a small state machine that knows the one shape a path has and
// fills the path's matrices as their numbers arrive.

#include "path_json.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace {

// The most bytes of the text a message quotes, as in the PLY reader's messages.
const size_t kShownBytes = 40;

// The length of the valid UTF-8 sequence at the start of `s` (of `n` bytes), or 0.
size_t utf8_length(const unsigned char* s, size_t n) {
    size_t length;
    unsigned least;  // the least code point of that length: shorter forms are invalid
    if (s[0] < 0x80) return 1;
    if (s[0] >= 0xc2 && s[0] <= 0xdf)
        length = 2, least = 0x80;
    else if (s[0] >= 0xe0 && s[0] <= 0xef)
        length = 3, least = 0x800;
    else if (s[0] >= 0xf0 && s[0] <= 0xf4)
        length = 4, least = 0x10000;
    else
        return 0;
    if (n < length) return 0;
    unsigned code = s[0] & (0x7f >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xc0) != 0x80) return 0;
        code = code << 6 | (s[i] & 0x3f);
    }
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    return code >= least && code <= 0x10ffff && !surrogate ? length : 0;
}

// `text` as a message shows it: control bytes and bytes that are not UTF-8 written as
// \xNN, as the PLY reader writes them.
std::string printable(const std::string& text) {
    std::string s;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_length(p + i, text.size() - i);
        if (n > 0 && p[i] >= 0x20 && p[i] != 0x7f) {
            s.append(text, i, n);
            i += n;
            continue;
        }
        char hex[5];
        snprintf(hex, sizeof hex, "\\x%02x", p[i]);
        s += hex;
        ++i;
    }
    return s;
}

// The library's message without its tag ("[json.exception.parse_error.101] "), the text
// it quotes after "last read: " cut to kShownBytes, and printable.
std::string library_message(const std::string& what) {
    const size_t tag = what.find("] ");
    std::string message = tag == std::string::npos ? what : what.substr(tag + 2);
    const std::string kQuote = "last read: '";
    const size_t from = message.find(kQuote);
    const size_t to = message.rfind('\'');
    if (from != std::string::npos && to > from + kQuote.size() - 1) {
        const size_t start = from + kQuote.size();
        std::string quoted = message.substr(start, to - start);
        if (quoted.size() > kShownBytes) quoted = quoted.substr(0, kShownBytes) + "...";
        message = message.substr(0, start) + quoted + message.substr(to);
    }
    return printable(message);
}

using json = nlohmann::json;

// Reads a path event by event. `count_only`: the first pass, which checks the text and
// counts its cameras, so that the second can hold them in one array of the right size.
class PathReader : public nlohmann::json_sax<json> {
   public:
    PathReader(const std::string& where, Path& path, bool count_only)
        : where_(where), path_(path), count_only_(count_only) {}

    size_t cameras() const { return cameras_; }
    const std::string& error() const { return error_; }

    bool null() override { return not_a_number(); }
    bool boolean(bool) override { return not_a_number(); }
    bool string(string_t&) override { return not_a_number(); }
    bool binary(binary_t&) override { return not_a_number(); }
    bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return number(v); }

    bool start_object(std::size_t) override {
        if (state_ != START) return not_a_number();
        state_ = MEMBERS;
        return true;
    }
    bool key(string_t& name) override {
        bool* seen = name == "projection" ? &seen_projection_
                     : name == "cameras"  ? &seen_cameras_
                                          : nullptr;
        if (!seen) return fail(kShape);
        if (*seen) return fail("\"" + name + "\" is given twice");
        *seen = true;
        state_ = name == "projection" ? PROJECTION : CAMERAS;
        return true;
    }
    bool end_object() override {
        if (!seen_projection_ || !seen_cameras_) return fail(kShape);
        state_ = DONE;
        return true;
    }
    bool start_array(std::size_t) override {
        switch (state_) {
            case PROJECTION:
                return start_matrix(path_.projection.m, "the projection");
            case CAMERAS:
                state_ = CAMERA_LIST;
                return true;
            case CAMERA_LIST:
                if (!count_only_) path_.cameras.emplace_back();
                return start_matrix(count_only_ ? scratch_.m : path_.cameras.back().m,
                                    "camera " + std::to_string(cameras_));
            default:
                return not_a_number();
        }
    }
    bool end_array() override {
        if (state_ == CAMERA_LIST) {
            state_ = MEMBERS;
            return true;
        }
        // The end of a matrix.
        if (numbers_ != 16) return fail(matrix_ + " is not an array of 16 numbers");
        if (state_ == CAMERA) ++cameras_;
        state_ = state_ == CAMERA ? CAMERA_LIST : MEMBERS;
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        return fail(library_message(e.what()));
    }

   private:
    // Where the reader is: before the object, among its members, at the value of
    // "projection" or "cameras", in the list of cameras, inside a matrix, after it all.
    enum State { START, MEMBERS, PROJECTION, CAMERAS, CAMERA_LIST, MATRIX, CAMERA, DONE };
    static constexpr const char* kShape =
        "expected an object with \"projection\" and \"cameras\" and nothing else";

    bool fail(const std::string& reason) {
        if (error_.empty()) error_ = "Error reading " + where_ + ": " + reason;
        return false;
    }
    bool start_matrix(double* m, const std::string& name) {
        matrix_ = name;
        numbers_ = 0;
        m_ = m;
        state_ = state_ == CAMERA_LIST ? CAMERA : MATRIX;
        return true;
    }
    // A value that is not a number where one must be, or a value where none may be.
    bool not_a_number() {
        switch (state_) {
            case MATRIX:
            case CAMERA:
                return fail(matrix_ + " is not an array of 16 numbers");
            case PROJECTION:
                return fail("the projection is not an array of 16 numbers");
            case CAMERAS:
                return fail("\"cameras\" is not an array of matrices");
            case CAMERA_LIST:
                return fail("camera " + std::to_string(cameras_) +
                            " is not an array of 16 numbers");
            default:
                return fail(kShape);
        }
    }
    bool number(double v) {
        if (state_ != MATRIX && state_ != CAMERA) return not_a_number();
        if (numbers_ == 16) return fail(matrix_ + " is not an array of 16 numbers");
        if (!std::isfinite(v))
            return fail(matrix_ + ": number " + std::to_string(numbers_) + " is not finite");
        m_[numbers_++] = v;
        return true;
    }

    const std::string& where_;
    Path& path_;
    const bool count_only_;
    State state_ = START;
    bool seen_projection_ = false, seen_cameras_ = false;
    size_t cameras_ = 0;
    std::string matrix_;  // the matrix being read, for messages
    double* m_ = nullptr;
    size_t numbers_ = 0;
    Matrix scratch_;  // where the first pass puts the cameras' numbers
    std::string error_;
};

}  // namespace

Status read_path_json(const char* data, size_t size, const std::string& where, Path& path) {
    // The parser takes a NUL for the end of the text: one is refused before it parses.
    if (const void* nul = size ? memchr(data, '\0', size) : nullptr)
        return failure("Error reading " + where + ": byte " +
                       std::to_string(static_cast<const char*>(nul) - data) +
                       " is a NUL, which JSON text cannot hold");
    Path counted;
    PathReader count(where, counted, true);
    if (!json::sax_parse(data, data + size, &count)) return failure(count.error());
    path.cameras.clear();
    path.cameras.reserve(count.cameras());
    PathReader read(where, path, false);
    if (!json::sax_parse(data, data + size, &read)) return failure(read.error());
    return success();
}

std::string matrix_json(const Matrix& a) {
    // The library prints every number in the shortest form that reads back to the same
    // double (-0.0 and 1e-300 included). Numbers one at a time: a JSON array's destructor
    // allocates, which must not happen while memory runs out.
    std::string text = "[";
    for (int i = 0; i < 16; ++i) text += (i ? "," : "") + json(a.m[i]).dump();
    return text + "]";
}
