// PLY files shared by the reader's tests and the viewer's loading tests: the
// one-triangle example and the table of files the reader must refuse.
#ifndef VANTOR_TEST_PLY_CASES_H
#define VANTOR_TEST_PLY_CASES_H

#include <cstring>
#include <ostream>
#include <string>

#include "support.h"

// The header of the one-triangle example, with the two counts filled in.
inline std::string header(const std::string& n_vertex, const std::string& n_face) {
    return "ply\nformat ascii 1.0\ncomment one triangle\nelement vertex " + n_vertex +
           "\nproperty float x\nproperty float y\nproperty float z\n"
           "property uchar red\nproperty uchar green\nproperty uchar blue\n"
           "property uchar alpha\nelement face " +
           n_face + "\nproperty list uchar int vertex_indices\nend_header\n";
}

// Many rows of kBadCases are this text with one piece changed. They copy from it while they are
// initialised, so it has to stay defined above them.
inline const std::string kTriangle = header("3", "1") +
                                     "0 0 0 255 0 0 255\n1 0 0 0 255 0 255\n0 1 0 0 0 255 255\n"
                                     "3 0 1 2\n";

// A file the reader must refuse, the line to blame (0: none) and a part of the reason.
// Rows print by name in failure messages.
using table_rows::operator<<;
struct BadCase {
    const char* name;
    // A std::string, since some of the files hold zero bytes, at which a C string would end.
    std::string text;
    int line;
    const char* reason;
};

inline const std::string kVertexLines = "0 0 0 255 0 0\n1 0 0 0 255 0\n0 1 0 0 0 255\n";

// A binary triangle without its face record: three zero vertices, then faces whose
// corners are int8.
inline const std::string kBinaryTriangle =
    "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
    "property float y\nproperty float z\nelement face 1\n"
    "property list uchar char vertex_indices\nend_header\n" +
    std::string(36, '\0');

// `text` as a POSIX regular expression that matches exactly it.
inline std::string as_regex(const std::string& text) {
    std::string r;
    for (char c : text) {
        // A backslash goes before each character that has a meaning in an extended expression:
        // "ascii 1.0" becomes "ascii 1\.0", whose dot no longer matches just any character.
        if (strchr("\\.[]()*+?{}|^$", c)) r += '\\';
        r += c;
    }
    return r;
}

// Changes the first occurrence only, in a copy, so the shared text stays as it was. `from` must
// occur in `text`: otherwise find() returns npos and replace() throws std::out_of_range, which for
// kBadCases would happen during initialisation, before a test could run.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

inline const BadCase kBadCases[] = {
    {"NotPly", "plyx\nformat ascii 1.0\n", 1, "not a PLY file"},
    {"ExtraWordsOnTheFirstLine", replaced(kTriangle, "ply\n", "ply extra words\n"), 1,
     "not a PLY file"},
    {"FirstLineMissing", kTriangle.substr(4), 1, "not a PLY file"},
    {"Empty", "", 1, "not a PLY file"},
    {"UnknownFormat", replaced(kTriangle, "ascii 1.0", "ascii 2.0"), 2, "format"},
    {"MissingFormat", replaced(kTriangle, "format ascii 1.0\n", ""), 3, "format ascii 1.0"},
    {"NoYCoordinate", replaced(kTriangle, "float y", "float nx"), 4, "no property y"},
    {"CoordinateAsList", replaced(kTriangle, "float z", "list uchar float z"), 4, "list"},
    {"NoVertexElement", replaced(kTriangle, "element vertex 3", "element point 3"), 0,
     "no vertex element"},
    {"UnsupportedFormat", replaced(kTriangle, "ascii", "binary_middle_endian"), 2,
     "unsupported format"},
    {"UnknownType", replaced(kTriangle, "float x", "half x"), 5, "unknown type \"half\""},
    {"UnknownListType", replaced(kTriangle, "uchar int", "uchar int128"), 13, "unknown type"},
    {"UnknownListCountType", replaced(kTriangle, "uchar int", "uint24 int"), 13,
     "unknown type \"uint24\""},
    {"FloatListCount", replaced(kTriangle, "uchar int", "float int"), 13, "not an integer"},
    {"UnknownLineBeforeFormat", replaced(kTriangle, "format", "made_by x\nformat"), 2,
     "expected \"format"},
    {"SecondFormatLine", replaced(kTriangle, "comment one triangle", "format ascii 1.0"), 3,
     "second format line"},
    {"FormatWithoutVersion", replaced(kTriangle, "ascii 1.0", "ascii"), 2, "unsupported format"},
    {"ElementWithoutName", replaced(kTriangle, "element face 1", "element"), 12,
     "element without a name"},
    {"PropertyWithoutName", replaced(kTriangle, "float y", "float"), 6, "malformed property"},
    {"ListPropertyWithoutName", replaced(kTriangle, "uchar int vertex_indices", "uchar int"), 13,
     "malformed list property"},
    {"PropertyBeforeAnyElement", replaced(kTriangle, "comment one triangle", "property int q"), 3,
     "before any element"},
    {"SecondVertexElement", replaced(kTriangle, "element face", "element vertex 0\nelement face"),
     12, "second element"},
    {"FaceListOfFloats", replaced(kTriangle, "uchar int", "uchar float"), 12, "integer"},
    {"FaceElementWithoutIndexList", replaced(kTriangle, "vertex_indices", "corners"), 12,
     "vertex_indices"},
    {"NegativeCornerCount", header("3", "1") + kVertexLines + "-1 0 1 2\n", 18, "negative"},
    {"MissingVertexCount", replaced(kTriangle, "vertex 3", "vertex"), 4, "count"},
    {"NegativeVertexCount", replaced(kTriangle, "vertex 3", "vertex -1"), 4, "count"},
    {"NegativeFaceCount", replaced(kTriangle, "face 1", "face -2"), 12, "count"},
    {"AbsurdVertexCount", replaced(kTriangle, "vertex 3", "vertex 2000000000"), 4, "more than"},
    {"CountPastInt", replaced(kTriangle, "vertex 3", "vertex 99999999999"), 4, "count"},
    {"MissingEndHeader", header("3", "1").substr(0, header("3", "1").find("end_header")), 0,
     "end_header"},
    // Long lines, so that the counts are plausible for the bytes that are there.
    {"FileEndsInTheVertexLines",
     header("3", "1") + "0.000000 0.000000 0.000000 255 0 0 255\n" +
         "1.000000 0.000000 0.000000 0 255 0 255\n",
     17, "file ends"},
    {"FileEndsInTheFaceLines",
     header("3", "1") + "0.000000 0.000000 0.000000 255 0 0 255\n" +
         "1.000000 0.000000 0.000000 0 255 0 255\n0.000000 1.000000 0.000000 0 0 255 255\n",
     18, "file ends"},
    {"ColourWrittenAsFraction", header("3", "1") + "0 0 0 1.0 0 0\n" + kVertexLines, 15,
     "vertex line"},
    {"BlankVertexLine",
     header("3", "1") + kVertexLines.substr(0, 14) + "\n" + kVertexLines + "3 0 1 2\n", 16,
     "vertex line"},
    {"FaceWithTwoIndices", header("3", "1") + kVertexLines + "3 0 1\n", 18, "face line"},
    {"FaceIndexPastTheVertices", header("3", "1") + kVertexLines + "3 0 1 3\n", 18, "out of range"},
    {"NegativeFaceIndex", header("3", "1") + kVertexLines + "3 0 -1 2\n", 18,
     "face index -1 is out of range"},
    // Values and text as the file holds them.
    {"NegativeIndexAmongMany", header("3", "1") + kVertexLines + "5 0 1 2 0 -7 9\n", 18,
     "face index -7 is out of range"},
    {"BinaryInt8IndexMinusTwo", kBinaryTriangle + std::string("\x03\x00\x01\xfe", 4), 0,
     "face record 1: face index -2 is out of range"},
    {"BinaryInt32IndexMin",
     replaced(kBinaryTriangle, "uchar char", "uchar int") +
         std::string("\x03\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x80", 13),
     0, "face index -2147483648 is out of range"},
    {"NulInAType", replaced(kTriangle, "float x", std::string("fl\0oat x", 8)), 5,
     "unknown type \"fl\\x00oat\""},
    {"NulInAVertexLine",
     header("3", "1") + std::string("0 0 \0x 255 0 0\n", 16) + kVertexLines + "3 0 1 2\n", 15,
     "found \"\\x00x 255 0 0\""},
    {"ControlBytesInAName",
     replaced(kTriangle, "element face 1", "element face 1\nelement a\x01\x1f\x7f -3"), 13,
     "negative a\\x01\\x1f\\x7f count -3"},
};

inline std::string expected_prefix(const BadCase& c) {
    return c.line ? "line " + std::to_string(c.line) + ": " : "";
}

#endif
