// load_ply, the viewer's call of the reader: a good file fills the arrays, and a
// file that cannot be opened or read ends the program with one line naming it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ply_builders.h"
#include "ply_cases.h"
#include "support.h"
#include "viewer.h"

namespace {

TEST(PlyReader, LoadsTheOneTriangleExampleFromAFile) {
    std::string path = make_temp_dir() + "/triangle.ply";
    ASSERT_TRUE(write_file(path, kTriangle));
    std::vector<Point3f> p{{9, 9, 9}};
    std::vector<Color3ub> c;
    std::vector<Face> f{{7, 7, 7}, {8, 8, 8}};
    load_ply(path.c_str(), p, c, f);
    EXPECT_EQ(p.size(), 3u);
    EXPECT_EQ(c.size(), 3u);
    EXPECT_EQ(f, (std::vector<Face>{{0, 1, 2}}));
}

class PlyBadFile : public testing::TestWithParam<BadCase> {};

TEST_P(PlyBadFile, EndsTheProgramWithOneLineNamingThePath) {
    std::string path = make_temp_dir() + "/bad.ply";
    ASSERT_TRUE(write_file(path, GetParam().text));
    std::vector<Point3f> p;
    std::vector<Color3ub> c;
    std::vector<Face> f;
    EXPECT_EXIT(load_ply(path.c_str(), p, c, f), testing::ExitedWithCode(1),
                "^Error reading " + path + ": " + expected_prefix(GetParam()) + "[^\n]*" +
                    as_regex(GetParam().reason) + "[^\n]*\n$");
}

INSTANTIATE_TEST_SUITE_P(PlyReader, PlyBadFile, testing::ValuesIn(kBadCases), CaseName());

TEST(PlyReader, ReportsAFileThatCannotBeOpened) {
    std::string path = make_temp_dir() + "/missing.ply";
    std::vector<Point3f> p;
    std::vector<Color3ub> c;
    std::vector<Face> f;
    EXPECT_EXIT(load_ply(path.c_str(), p, c, f), testing::ExitedWithCode(1),
                "^Error opening " + path + "\n$");
}

}  // namespace
