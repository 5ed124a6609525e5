// Reader tests: the reader's messages (what was found, what was expected, the line) and
// reads at the edges the other reader tests leave open.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <tuple>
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
// Text of the header quoted in a message: 40 bytes at most, "..." where it goes on
// ---------------------------------------------------------------------------

// A word far longer than any message should be, and what a message shows of text that
// starts with it.
const std::string kLong(100000, 'q');
std::string shown(const std::string& start) {
    return (start + kLong).substr(0, 40) + "...";
}

struct LongTextCase {
    const char* name;
    std::string text;   // the whole file
    std::string error;  // the whole message
};

class PlyLongText : public testing::TestWithParam<LongTextCase> {};

TEST_P(PlyLongText, IsQuotedAsFarAsItShows) {
    const Parsed m = parse_text(GetParam().text);
    ASSERT_EQ(m.status, PLY_BAD);
    EXPECT_EQ(m.error, GetParam().error);
    EXPECT_LT(m.error.size(), 300u);
}

const std::string kAscii = "ply\nformat ascii 1.0\n";
const std::string kXyz = "property float x\nproperty float y\nproperty float z\n";

const LongTextCase kLongTexts[] = {
    {"FormatName", "ply\nformat " + kLong + " 1.0\nend_header\n",
     "line 2: unsupported format \"" + shown("") +
         "\", expected ascii, binary_little_endian or binary_big_endian"},
    {"FormatLine", "ply\nformat ascii 1.0 " + kLong + "\nend_header\n",
     "line 2: unsupported format \"" + shown("format ascii 1.0 ") +
         "\", expected ascii, binary_little_endian or binary_big_endian 1.0"},
    {"LineBeforeTheFormat", "ply\n" + kLong + "\nformat ascii 1.0\nend_header\n",
     "line 2: expected \"format ascii 1.0\" or a binary format, found \"" + shown("") + "\""},
    {"ElementNamedTwice", kAscii + "element " + kLong + " 1\nelement " + kLong + " 1\n",
     "line 4: second element named \"" + shown("") + "\""},
    {"ElementWithoutCount", kAscii + "element " + kLong + "\n",
     "line 3: missing " + shown("") + " count, expected \"element " + shown("") + " <count>\""},
    {"CountOfManyDigits", kAscii + "element vertex 1" + std::string(100000, '0') + "\n",
     "line 3: vertex count " + shown("1" + std::string(100, '0')) + " is too large"},
    {"UnknownType", kAscii + "element vertex 1\nproperty " + kLong + " x\n",
     "line 4: unknown type \"" + shown("") + "\""},
    {"UnknownListType",
     kAscii + "element face 1\nproperty list uchar " + kLong + " vertex_indices\n",
     "line 4: unknown type \"" + shown("") + "\""},
    {"PropertyWithoutName", kAscii + "element vertex 1\nproperty " + kLong + "\n",
     "line 4: malformed property \"" + shown("property ") +
         "\", expected \"property <type> <name>\""},
    {"ListWithoutName", kAscii + "element face 1\nproperty list " + kLong + "\n",
     "line 4: malformed list property \"" + shown("property list ") +
         "\", expected \"property list <count type> <item type> <name>\""},
    {"CountsTheBodyCannotHold",
     kAscii + "element vertex 1\n" + kXyz + "element " + kLong +
         " 5\nproperty int a\nend_header\n0 0 0\n",
     "line 7: header declares 5 " + shown("") +
         " records, more than the 6 bytes after the header can hold"},
    {"ShortLineOfAProperty",
     kAscii + "element vertex 1\nproperty float " + kLong + "\n" + kXyz + "end_header\n\n0 0 0 0\n",
     "line 9: vertex line: expected a value for " + shown("") + ", found the end of the line"},
    {"ShortBinaryRecord",
     "ply\nformat binary_little_endian 1.0\nelement vertex 1\n" + kXyz + "element " + kLong +
         " 1\nproperty int a\nend_header\n" + std::string(12, '\0'),
     "binary body ends after 0 of 1 " + shown("") + " records"},
};
INSTANTIATE_TEST_SUITE_P(PlyReader, PlyLongText, testing::ValuesIn(kLongTexts), CaseName());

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

// A file of sysfs (or /proc) reports a size that is no size of its contents (4096 for
// a few bytes): it is read to its end, as a stream is, and never taken as changed.
struct KernelFileCase {
    const char* name;
    const char* path;
};

class PlyKernelFile : public testing::TestWithParam<KernelFileCase> {};

TEST_P(PlyKernelFile, IsReadToItsEndWhateverSizeItReports) {
    const std::string expected = read_file(GetParam().path);
    if (expected.empty()) GTEST_SKIP() << GetParam().path << " cannot be read here";
    FileBytes bytes;
    std::string error;
    ASSERT_EQ(read_file_bytes(GetParam().path, bytes, error), READ_OK) << error;
    EXPECT_EQ(std::string(bytes.data, bytes.size), expected);
}

const KernelFileCase kKernelFiles[] = {
    {"SysfsFileOfFewBytes", "/sys/devices/system/cpu/online"},
    {"SysfsFileOfALine", "/sys/kernel/mm/transparent_hugepage/enabled"},
    {"ProcFileOfSizeZero", "/proc/sys/kernel/ostype"},
};
INSTANTIATE_TEST_SUITE_P(PlyFiles, PlyKernelFile, testing::ValuesIn(kKernelFiles), CaseName());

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

// ---------------------------------------------------------------------------
// A bad body line is refused naming the property whose value is missing or no
// number, alone or after enough good lines for the whole-line reads
// ---------------------------------------------------------------------------

// The header of a mesh whose vertices have x y z, a normal that is not used, and colours,
// and whose faces carry a flag before their corners.
std::string toolish_header(int vertices, int faces) {
    return "ply\nformat ascii 1.0\nelement vertex " + std::to_string(vertices) +
           "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\n"
           "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face " +
           std::to_string(faces) +
           "\nproperty uchar flags\nproperty list uchar int vertex_indices\nend_header\n";
}

struct NamedCase {
    const char* name;
    bool face;         // the bad line is a face line, else a vertex line
    std::string line;  // the bad line
    const char* says;  // how the message goes on after "line <n>: <kind> line: "
};

class PlyPropertyNamed : public testing::TestWithParam<std::tuple<NamedCase, int>> {};

TEST_P(PlyPropertyNamed, InTheRefusalOfABadLine) {
    const NamedCase& c = std::get<0>(GetParam());
    const int good = std::get<1>(GetParam());  // good lines of the bad line's kind before it
    const std::string vertex = "1.5 -2 3e1 0.25 10 20 30\n", face = "7 3 0 1 2\n";
    std::string text = toolish_header(c.face ? 3 : good + 3, c.face ? good + 2 : 1);
    const int vertices = c.face ? 3 : good + 1;
    for (int i = 0; i < vertices; ++i) text += vertex;
    if (!c.face) text += c.line + "\n" + vertex + vertex + face;
    if (c.face) {
        for (int i = 0; i < good; ++i) text += face;
        text += c.line + "\n" + face;
    }
    const Parsed m = parse_text(text);
    ASSERT_EQ(m.status, PLY_BAD);
    const int line = 15 + vertices + (c.face ? good : 0);  // after a header of 14 lines
    const std::string want =
        "line " + std::to_string(line) + ": " + (c.face ? "face" : "vertex") + " line: " + c.says;
    EXPECT_EQ(m.error.substr(0, want.size()), want) << m.error;
}

const NamedCase kNamedCases[] = {
    {"VertexEmpty", false, "", "expected a value for x, found "},
    {"VertexNoY", false, "1", "expected a value for y, found "},
    {"VertexNoZ", false, "1 2", "expected a value for z, found "},
    {"VertexNoNormal", false, "1 2 3", "expected a value for nx, found "},
    {"VertexNoRed", false, "1 2 3 0.5", "expected a value for red, found "},
    {"VertexNoGreen", false, "1 2 3 0.5 10", "expected a value for green, found "},
    {"VertexNoBlue", false, "1 2 3 0.5 10 20", "expected a value for blue, found "},
    {"VertexWordForY", false, "1 y 3 0.5 10 20 30", "expected a value for y, found "},
    {"VertexWordForZ", false, "1 2 zz 0.5 10 20 30", "expected a value for z, found "},
    {"VertexWordForRed", false, "1 2 3 0.5 red 20 30", "expected a value for red, found "},
    {"VertexWordForBlue", false, "1 2 3 0.5 10 20 b", "expected a value for blue, found "},
    {"FaceEmpty", true, "", "expected a value for flags, found "},
    {"FaceNoCount", true, "7", "expected a list count for vertex_indices, found "},
    {"FaceWordForCount", true, "7 three 0 1 2", "expected a list count for vertex_indices, found "},
    {"FaceNoCorner", true, "7 3 0 1", "declares 3 corners but holds 2 indices"},
    {"FaceWordForCorner", true, "7 3 0 one 2", "declares 3 corners but holds 1 indices"},
};

std::string named_case_name(const testing::TestParamInfo<std::tuple<NamedCase, int>>& info) {
    return std::string(std::get<0>(info.param).name) + "After" +
           std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(PlyReader, PlyPropertyNamed,
                         testing::Combine(testing::ValuesIn(kNamedCases), testing::Values(0, 300)),
                         named_case_name);

// ---------------------------------------------------------------------------
// A stream whose first line goes wrong after its first bytes is refused at its first
// line, not read on until memory runs short
// ---------------------------------------------------------------------------

TEST(PlyFiles, AnEndlessStreamIsJudgedByItsWholeFirstLine) {
    for (const std::string head : {"plyx", "pl y", "ply ply"}) {
        SCOPED_TRACE(head);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t writer = fork();
        if (writer == 0) {
            close(fds[0]);
            const std::string zeros(1 << 16, '\0');
            if (write(fds[1], head.data(), head.size()) < 0) _exit(0);
            while (write(fds[1], zeros.data(), zeros.size()) > 0) {
            }
            _exit(0);
        }
        close(fds[1]);
        const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
        // Within a bound on memory, so that a stream read on fails in a moment.
        const auto read_it = [&path] {
            if (!kSanitized) {
                const struct rlimit r = {1u << 30, 1u << 30};
                setrlimit(RLIMIT_AS, &r);
            }
            std::vector<Point3f> p;
            std::vector<Color3ub> c;
            std::vector<Face> f;
            std::string error;
            read_ply(path.c_str(), p, c, f, error);
            fprintf(stderr, "%s\n", error.c_str());
            exit(0);
        };
        EXPECT_EXIT(read_it(), testing::ExitedWithCode(0),
                    "^line 1: not a PLY file, the first line is not \"ply\"\n$");
        close(fds[0]);
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
    }
}

}  // namespace
