// Big meshes: the loads that start helper threads (the arrays prefaulted while the parse
// fills them, a big file read in parts side by side) and the binary file parsed as it is
// read, a chunk at a time, give exactly the mesh the file was written from, from a file
// and from a pipe, and finish: a hang fails within a bound.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ply.h"
#include "ply_builders.h"
#include "support.h"

namespace {

// Big enough for every helper: arrays of 15.6 MB (prefaulted from 8 MiB) and a binary file
// of 16.4 MB (read in parts from 8 MiB).
const size_t kVertices = 400000, kFaces = 800000;
// A load that takes longer than this has hung (a sanitized build takes a few seconds).
const unsigned kBoundSeconds = 60;

struct Mesh {
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
};

// Positions with fractional digits, colours and corners spread over the whole range.
const Mesh& big_mesh() {
    static const Mesh mesh = [] {
        Mesh m;
        uint32_t state = 12345;
        const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
        for (size_t i = 0; i < kVertices; ++i) {
            m.points.push_back({static_cast<float>(static_cast<int32_t>(next()) / 65536.0),
                                static_cast<float>(next() % 100000) / 1000.0f,
                                -static_cast<float>(next() % 7919) / 7.0f});
            const uint32_t c = next();
            m.colors.push_back({static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                                static_cast<unsigned char>(c >> 16)});
        }
        for (size_t i = 0; i < kFaces; ++i)
            m.faces.push_back({static_cast<uint32_t>(next() % kVertices),
                               static_cast<uint32_t>(next() % kVertices),
                               static_cast<uint32_t>(i % kVertices)});
        return m;
    }();
    return mesh;
}

std::string ascii_ply(const Mesh& m) {
    std::string out = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(m.points.size()) +
                      "\nproperty float x\nproperty float y\nproperty float z\n"
                      "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                      "element face " +
                      std::to_string(m.faces.size()) +
                      "\nproperty list uchar int vertex_indices\nend_header\n";
    char line[128];
    // "%.9g" gives back the same float.
    for (size_t i = 0; i < m.points.size(); ++i) {
        const Point3f& p = m.points[i];
        const Color3ub& c = m.colors[i];
        snprintf(line, sizeof line, "%.9g %.9g %.9g %d %d %d\n", p.x, p.y, p.z, c.r, c.g, c.b);
        out += line;
    }
    for (const Face& f : m.faces) {
        snprintf(line, sizeof line, "3 %u %u %u\n", f.a, f.b, f.c);
        out += line;
    }
    return out;
}

// Compares whole arrays at once: an element-by-element report of 800,000 faces would
// drown the failure.
template <typename T>
void expect_same(const std::vector<T>& got, const std::vector<T>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i)
        if (memcmp(&got[i], &want[i], sizeof(T)) != 0) {
            ADD_FAILURE() << what << " " << i << " differs: " << got[i] << " for " << want[i];
            return;
        }
}

// How a test's file reaches the reader.
enum Source { FROM_FILE, FROM_PIPE };

struct BigCase {
    const char* name;
    bool binary;
    Source source;
};

class BigLoad : public testing::TestWithParam<BigCase> {
   protected:
    void SetUp() override { alarm(kBoundSeconds); }
    void TearDown() override { alarm(0); }
};

TEST_P(BigLoad, GivesTheMeshItWasWrittenFromAndFinishes) {
    const Mesh& want = big_mesh();
    const std::string bytes = GetParam().binary
                                  ? binary_ply(want.points, want.colors, want.faces, false)
                                  : ascii_ply(want);
    ASSERT_GE(bytes.size(), 8u << 20);
    std::string path = make_temp_dir() + "/big.ply";
    std::thread writer;
    int fds[2] = {-1, -1};
    if (GetParam().source == FROM_FILE) {
        ASSERT_TRUE(write_file(path, bytes));
    } else {
        ASSERT_EQ(pipe(fds), 0);
        path = "/proc/self/fd/" + std::to_string(fds[0]);
        writer = std::thread([&bytes, fd = fds[1]] {
            for (size_t done = 0; done < bytes.size();) {
                const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            close(fd);
        });
    }
    Mesh got;
    std::string error;
    EXPECT_EQ(read_ply(path.c_str(), got.points, got.colors, got.faces, error), PLY_OK) << error;
    if (writer.joinable()) writer.join();
    if (fds[0] >= 0) close(fds[0]);
    expect_same(got.points, want.points, "point");
    expect_same(got.colors, want.colors, "colour");
    expect_same(got.faces, want.faces, "face");
}

const BigCase kBigCases[] = {
    {"BinaryFile", true, FROM_FILE},
    {"BinaryPipe", true, FROM_PIPE},
    {"AsciiFile", false, FROM_FILE},
    {"AsciiPipe", false, FROM_PIPE},
};

INSTANTIATE_TEST_SUITE_P(PlyReader, BigLoad, testing::ValuesIn(kBigCases), CaseName());

}  // namespace
