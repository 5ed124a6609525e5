// read_mesh over OBJ and STL files: the reader chosen by content, what every format
// goes through once read (polygons, normals, the far offset), and files written by
// real tools (assimp export, openscad) read to the same triangles as their PLY.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mesh.h"
#include "mesh_read.h"
#include "ply.h"
#include "ply_builders.h"
#include "support.h"

namespace {

using table_rows::operator<<;

using Read = MeshReadBack;

Read read(const std::string& path, const SurfaceOptions& options = SurfaceOptions()) {
    return read_mesh_back(path, options);
}

Read parse(const std::string& bytes) { return parse_mesh_back(bytes); }

// The corners' positions of every triangle, which a format's own vertex order leaves alone.
std::vector<Point3f> corners_of(const Read& r) {
    std::vector<Point3f> c;
    for (const Face& f : r.faces)
        for (uint32_t v : {f.a, f.b, f.c}) c.push_back(r.points[v]);
    return c;
}

std::string binary_stl(const Read& m) {
    std::string s(80, '\0');
    s.replace(0, 20, "solid binary, really");
    const uint32_t n = static_cast<uint32_t>(m.faces.size());
    s.append(reinterpret_cast<const char*>(&n), 4);
    for (const Face& f : m.faces) {
        s.append(12, '\0');
        for (uint32_t v : {f.a, f.b, f.c}) s.append(reinterpret_cast<const char*>(&m.points[v]), 12);
        s.append(2, '\0');
    }
    return s;
}

// The same bytes give the same mesh whatever the file is called: the content decides.
TEST(MeshFormats, ChoosesTheReaderByContentNotByName) {
    const std::string dir = make_temp_dir();
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const std::string ascii_stl =
        "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
        "endloop\nendfacet\nendsolid t\n";
    const Read plain = parse(obj);
    ASSERT_EQ(plain.status, MESH_OK) << plain.error;
    const std::string binary = binary_stl(plain);
    for (const std::string* bytes : {&obj, &ascii_stl, &binary})
        for (const char* name : {"/mesh.ply", "/mesh.obj", "/mesh.stl", "/mesh"}) {
            ASSERT_TRUE(write_file(dir + name, *bytes));
            const Read r = read(dir + name);
            ASSERT_EQ(r.status, MESH_OK) << name << ": " << r.error;
            EXPECT_EQ(corners_of(r), corners_of(plain)) << name;
        }
}

// A file that no format's content claims is read by the format its extension names,
// whose reader says what is wrong.
TEST(MeshFormats, LetsTheExtensionNameTheReaderOfAFileNoContentClaims) {
    const std::string dir = make_temp_dir();
    // A binary STL of 2,000 triangles and one record more than its count: its first
    // bytes may begin an STL, the whole is none, and only its name says which reader
    // can tell why.
    Read strip;
    for (uint32_t i = 0; i < 2002; ++i) strip.points.push_back(Point3f{float(i), float(i % 2), 0});
    for (uint32_t i = 0; i < 2001; ++i) strip.faces.push_back(Face{i, i + 1, i + 1});
    std::string too_long = binary_stl(strip);
    memset(&too_long[0], 'x', 80);
    const uint32_t count = 2000;
    memcpy(&too_long[80], &count, 4);
    ASSERT_TRUE(write_file(dir + "/extra.stl", too_long));
    EXPECT_EQ(read(dir + "/extra.stl").error,
              "byte 80: the count of 2000 triangles needs 100084 bytes, the file has 100134");
    ASSERT_TRUE(write_file(dir + "/extra.ply", too_long));
    EXPECT_EQ(read(dir + "/extra.ply").error, "line 1: not a PLY file, the first line is not \"ply\"");
}

// What read_mesh does after any reader: a polygon that is not convex is split by ear
// clipping, not left as the fan that would cover its notch.
TEST(MeshFormats, SplitsAnObjPolygonThatIsNotConvex) {
    // An L of six corners: a fan from its first corner would cross the notch.
    const Read r = parse("v 0 0 0\nv 2 0 0\nv 2 1 0\nv 1 1 0\nv 1 2 0\nv 0 2 0\nf 2 3 4 5 6 1\n");
    ASSERT_EQ(r.status, MESH_OK) << r.error;
    ASSERT_EQ(r.faces.size(), 4u);
    double area = 0;
    for (const Face& f : r.faces) {
        const Point3f &a = r.points[f.a], &b = r.points[f.b], &c = r.points[f.c];
        const double z = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        EXPECT_GE(z, 0) << f;  // every triangle keeps the polygon's winding
        area += z / 2;
    }
    EXPECT_EQ(area, 3);
}

TEST(MeshFormats, GivesASurfaceWithoutNormalsItsFacesNormals) {
    for (const std::string& bytes :
         {std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"),
          std::string("solid t\nfacet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                      "vertex 0 1 0\nendloop\nendfacet\nendsolid t\n")}) {
        const Read r = parse(bytes);
        ASSERT_EQ(r.status, MESH_OK) << r.error;
        EXPECT_EQ(r.extras.normals, std::vector<Point3f>(3, Point3f{0, 0, 1}));
    }
}

// Georeferenced coordinates: the far offset is taken as for PLY, and the positions are
// what the file says less it, computed in double.
TEST(MeshFormats, KeepsAFarMeshRelativeToItsOffset) {
    const std::string obj =
        "v 512345.25 6123456.5 100\nv 512346.25 6123456.5 100\nv 512345.25 6123457.5 101\nf 1 2 3\n";
    const std::string stl =
        "solid far\nfacet normal 0 0 1\nouter loop\nvertex 512345.25 6123456.5 100\n"
        "vertex 512346.25 6123456.5 100\nvertex 512345.25 6123457.5 101\nendloop\nendfacet\nendsolid\n";
    for (const std::string* bytes : {&obj, &stl}) {
        const Read r = parse(*bytes);
        ASSERT_EQ(r.status, MESH_OK) << r.error;
        EXPECT_EQ(r.extras.offset[0], 512346);
        EXPECT_EQ(r.extras.offset[1], 6123457);
        EXPECT_EQ(r.extras.offset[2], 101);  // 100.5 rounded away from zero
        EXPECT_EQ(corners_of(r),
                  (std::vector<Point3f>{{-0.75f, -0.5f, -1}, {0.25f, -0.5f, -1}, {-0.75f, 0.5f, 0}}));
    }
}

TEST(MeshFormats, RefusesAnObjWithoutVertices) {
    const Read r = parse("# nothing\ng empty\n");
    EXPECT_EQ(r.status, MESH_BAD);
    EXPECT_EQ(r.error, "no vertex has finite coordinates, nothing can be drawn");
}

// ----- Files written by real tools ----------------------------------------------

// The path of a program on PATH, or "" when there is none.
std::string tool(const std::string& name) {
    ProcessResult r = run_process({"/bin/sh", "-c", "command -v " + name});
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.status == 0 ? r.out : "";
}

// Runs `assimp export in out [-fformat]`; false when it fails.
bool assimp_export(const std::string& in, const std::string& out, const std::string& format = "") {
    std::vector<std::string> argv = {tool("assimp"), "export", in, out};
    if (!format.empty()) argv.push_back("-f" + format);
    const ProcessResult r = run_process(argv, "", 120);
    return r.status == 0;
}

struct ToolCase {
    const char* name;
    const char* extension;
    const char* format;  // assimp's -f, or ""
    bool keeps_colors;
};

const ToolCase kToolCases[] = {
    {"assimp obj", ".obj", "", true},
    {"assimp ascii stl", ".stl", "stl", false},
    {"assimp binary stl", ".stl", "stlb", false},
};

class RealToolFile : public testing::TestWithParam<ToolCase> {};

// The bundled knot and a mesh of quads without colours, converted by assimp: read to
// the triangles of their PLY, corner by corner, and the colours where the format keeps
// them. (assimp's own reading of decimals is off by a unit in the last place now and
// then, so it is given the knot's floats as they are, in binary PLY.)
TEST_P(RealToolFile, ReadsToTheTrianglesOfItsPly) {
    const ToolCase& c = GetParam();
    if (tool("assimp").empty())
        GTEST_SKIP() << "assimp (Debian's assimp-utils) is not installed; scripts/setup installs it";
    const std::string dir = make_temp_dir();
    const std::string quads = dir + "/quads.ply";
    ASSERT_TRUE(write_file(quads,
                           "ply\nformat ascii 1.0\nelement vertex 6\nproperty float x\nproperty float y\n"
                           "property float z\nelement face 2\nproperty list uchar int vertex_indices\n"
                           "end_header\n0 0 0\n1 0 0\n1 1 0.5\n0 1 0\n2 0 0.25\n2 1 0\n4 0 1 2 3\n4 1 4 5 2\n"));
    // The knot as binary PLY, which assimp reads without rounding its decimals again.
    std::vector<Point3f> p;
    std::vector<Color3ub> colors;
    std::vector<Face> f;
    std::string error;
    ASSERT_EQ(read_ply(kKnot.c_str(), p, colors, f, error), PLY_OK) << error;
    const std::string knot = dir + "/knot.ply";
    ASSERT_TRUE(write_file(knot, binary_ply(p, colors, f, false)));
    for (const std::string& ply : {knot, quads}) {
        const std::string out = dir + "/converted" + c.extension;
        ASSERT_TRUE(assimp_export(ply, out, c.format)) << ply;
        const Read from_ply = read(ply, smooth()), from_tool = read(out, smooth());
        ASSERT_EQ(from_ply.status, MESH_OK) << from_ply.error;
        ASSERT_EQ(from_tool.status, MESH_OK) << from_tool.error;
        const std::vector<Point3f> tool_corners = corners_of(from_tool), ply_corners = corners_of(from_ply);
        ASSERT_EQ(tool_corners.size(), ply_corners.size()) << ply;
        for (size_t i = 0; i < ply_corners.size(); ++i)
            ASSERT_EQ(tool_corners[i], ply_corners[i]) << ply << ", corner " << i;
        if (c.keeps_colors) {
            // assimp writes the vertices in the order the faces first name them.
            for (size_t i = 0; i < from_ply.faces.size(); ++i)
                for (int k = 0; k < 3; ++k) {
                    const Face &a = from_tool.faces[i], &b = from_ply.faces[i];
                    ASSERT_EQ(from_tool.colors[(&a.a)[k]], from_ply.colors[(&b.a)[k]]) << i;
                }
            EXPECT_EQ(from_tool.extras.vertex_colors, from_ply.extras.vertex_colors) << ply;
        } else {
            EXPECT_EQ(from_tool.points.size(), from_ply.points.size()) << ply;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MeshFormats, RealToolFile, testing::ValuesIn(kToolCases), CaseName());

// openscad's STL of a cube: its twelve triangles over eight merged corners, each drawn
// with a copy for each of its three sides, so that the edges stay sharp.
TEST(MeshFormats, ReadsOpenscadsStl) {
    if (tool("openscad").empty())
        GTEST_SKIP() << "openscad is not installed; scripts/setup installs it";
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/cube.scad", "cube(2);\n"));
    const ProcessResult made = run_process({tool("openscad"), "-o", dir + "/cube.stl", dir + "/cube.scad"}, dir, 120);
    ASSERT_EQ(made.status, 0) << made.err;
    const Read r = read(dir + "/cube.stl", smooth());
    ASSERT_EQ(r.status, MESH_OK) << r.error;
    EXPECT_EQ(r.faces.size(), 12u);
    EXPECT_EQ(r.points.size(), 8u);
    for (const Point3f& p : r.points)
        for (float v : {p.x, p.y, p.z}) EXPECT_TRUE(v == 0 || v == 2) << p;
    const Read sharp = read(dir + "/cube.stl");
    ASSERT_EQ(sharp.status, MESH_OK) << sharp.error;
    EXPECT_EQ(sharp.points.size(), 24u);
    ASSERT_EQ(sharp.extras.normals.size(), 24u);
    // Every corner's normal is its side's: along one axis.
    for (const Face& f : sharp.faces)
        for (uint32_t v : {f.a, f.b, f.c}) {
            const Point3f n = sharp.extras.normals[v];
            EXPECT_EQ((n.x != 0) + (n.y != 0) + (n.z != 0), 1) << n;
        }
}

}  // namespace
