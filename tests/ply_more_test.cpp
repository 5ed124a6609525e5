// The reader's messages and reads at the edges the other reader tests leave open.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_bytes.h"
#include "ply.h"
#include "support.h"

namespace {

// Table rows print by name in failure messages.
using table_rows::operator<<;

struct Parsed {
    PlyStatus status;
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    std::string error;
};

Parsed parse_text(const std::string& text) {
    Parsed m;
    m.status = parse_ply(text.data(), text.size(), m.points, m.colors, m.faces, m.error);
    return m;
}

const std::string kOneVertexHeader =
    "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
    "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
    "end_header\n";

// ---------------------------------------------------------------------------
// The excerpt of a bad line in a message: at most 40 bytes, blanks at its end
// left out, "..." where the line goes on past them
// ---------------------------------------------------------------------------

struct ExcerptCase {
    const char* name;
    std::string line;  // the vertex line, its z missing
    std::string found;
};

class PlyExcerpt : public testing::TestWithParam<ExcerptCase> {};

TEST_P(PlyExcerpt, QuotesTheLineAsFarAsItShows) {
    // A line after it, so that the body is long enough for the count.
    const Parsed m = parse_text(kOneVertexHeader + GetParam().line + "\n0 0 0 0 0 0\n");
    ASSERT_EQ(m.status, PLY_BAD);
    EXPECT_EQ(m.error, "line 11: vertex line: expected a value for z, found " + GetParam().found);
}

const std::string k39 = "x12345678901234567890123456789012345678";  // 39 bytes

const ExcerptCase kExcerpts[] = {
    {"LongerThan40", "0 0 " + k39 + "12345", "\"" + k39 + "1...\""},
    {"Exactly40", "0 0 " + k39 + "1", "\"" + k39 + "1\""},
    {"BlanksAtThe40thByte", "0 0 " + k39.substr(0, 38) + " \t 9", "\"" + k39.substr(0, 38) + "\""},
    {"BlankAfter39", "0 0 " + k39 + " 9", "\"" + k39 + "\""},
    {"BlanksBeforeTheNewline", "0 0 x1 \t ", "\"x1\""},
};

INSTANTIATE_TEST_SUITE_P(PlyReader, PlyExcerpt, testing::ValuesIn(kExcerpts), CaseName());

// ---------------------------------------------------------------------------
// Files the kernel makes as they are read: regular, of size 0, yet with bytes
// ---------------------------------------------------------------------------

TEST(PlyFiles, AFileOfSizeZeroIsReadToItsEnd) {
    FileBytes bytes;
    std::string error;
    ASSERT_EQ(read_file_bytes("/proc/self/status", bytes, error), READ_OK) << error;
    ASSERT_GT(bytes.size, 5u);
    EXPECT_EQ(std::string(bytes.data, 5), "Name:");

    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    EXPECT_EQ(read_ply("/proc/self/status", points, colors, faces, error), PLY_BAD);
    EXPECT_EQ(error, "line 1: not a PLY file, the first line is not \"ply\"");
}

// ---------------------------------------------------------------------------
// The header: end_header ends it only once the format is known
// ---------------------------------------------------------------------------

TEST(PlyHeader, AnEndHeaderBeforeTheFormatIsRefusedThere) {
    const Parsed m = parse_text(
        "ply\nend_header\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
        "property float y\nproperty float z\nend_header\n1 2 3\n");
    ASSERT_EQ(m.status, PLY_BAD);
    EXPECT_EQ(m.error,
              "line 2: expected \"format ascii 1.0\" or a binary format, found \"end_header\"");
}

// ---------------------------------------------------------------------------
// Real colours written as whole numbers, in a body long enough for whole-line reads
// ---------------------------------------------------------------------------

TEST(PlyColours, RealColoursWrittenAsWholeNumbersAreScaled) {
    std::string text =
        "ply\nformat ascii 1.0\nelement vertex 300\nproperty float x\nproperty float y\n"
        "property float z\nproperty float red\nproperty float green\nproperty float blue\n"
        "end_header\n";
    for (int i = 0; i < 300; ++i) text += std::to_string(i) + " 2 3 1 0 1\n";
    const Parsed m = parse_text(text);
    ASSERT_EQ(m.status, PLY_OK) << m.error;
    ASSERT_EQ(m.colors.size(), 300u);
    for (size_t i = 0; i < m.colors.size(); ++i) {
        SCOPED_TRACE("vertex " + std::to_string(i));
        EXPECT_EQ(m.points[i].x, float(i));
        EXPECT_EQ(m.colors[i].r, 255);
        EXPECT_EQ(m.colors[i].g, 0);
        EXPECT_EQ(m.colors[i].b, 255);
        if (m.colors[i].r != 255) break;
    }
}

}  // namespace
