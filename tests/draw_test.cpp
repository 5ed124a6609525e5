// Drawing on a real GLUT window: vertex colours land where the geometry lies,
// the depth test orders faces, and an empty scene is black.

#include <GL/glut.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"
#include "view.h"
#include "viewer.h"

namespace {

using Rgb = std::array<int, 3>;

// The viewer's view of a 640 x 480 window: x from -4/3 to 4/3, y from -1 to 1,
// and the start-up scale of 0.25, so model coordinate 4 is at the window's edge in y.
void set_viewer_matrices() {
    const double aspect = static_cast<double>(kWindowWidth) / kWindowHeight;
    glViewport(0, 0, kWindowWidth, kWindowHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-aspect, aspect, kViewBottom, kViewTop, kViewNear, kViewFar);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glScalef(kStartScale, kStartScale, kStartScale);
}

Rgb pixel(int x, int y) {
    unsigned char px[3] = {0, 0, 0};
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
    return {px[0], px[1], px[2]};
}

// A square from (x0, y0) to (x1, y1) at depth z in one colour, as two faces.
void add_square(float x0, float y0, float x1, float y1, float z, Color3ub c) {
    uint32_t base = static_cast<uint32_t>(g_points.size());
    for (Point3f p :
         {Point3f{x0, y0, z}, Point3f{x1, y0, z}, Point3f{x1, y1, z}, Point3f{x0, y1, z}}) {
        g_points.push_back(p);
        g_colors.push_back(c);
    }
    g_faces.push_back({base, base + 1, base + 2});
    g_faces.push_back({base, base + 2, base + 3});
}

class Drawing : public ::testing::Test {
   protected:
    void SetUp() override {
        ensure_gl_window();
        set_viewer_matrices();
        g_points.clear();
        g_colors.clear();
        g_faces.clear();
        g_vertex_colors = true;
        g_normals.clear();
        g_face_colors.clear();
        g_edges.clear();
    }
};

TEST_F(Drawing, EmptySceneIsBlack) {
    draw_scene();
    for (auto [x, y] : {std::pair{0, 0}, {320, 240}, {639, 479}})
        EXPECT_EQ(pixel(x, y), (Rgb{0, 0, 0}));
}

TEST_F(Drawing, MeshCoordinateFourLandsAtTheTopEdge) {
    // Model (0, 0)-(4, 4) is eye (0, 0)-(1, 1): window x 320..560, y 240..480.
    add_square(0, 0, 4, 4, 0, {40, 160, 220});
    draw_scene();
    EXPECT_EQ(pixel(321, 241), (Rgb{40, 160, 220}));
    EXPECT_EQ(pixel(558, 478), (Rgb{40, 160, 220}));
    EXPECT_EQ(pixel(562, 300), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel(318, 300), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel(400, 238), (Rgb{0, 0, 0}));
}

TEST_F(Drawing, CornerColoursBlendSmoothly) {
    g_points = {{-4, -4, 0}, {4, -4, 0}, {0, 4, 0}};
    g_colors = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    g_faces = {{0, 1, 2}};
    draw_scene();
    // Near each corner its own colour dominates; at the centroid all three mix.
    Rgb near_red = pixel(90, 10), near_blue = pixel(320, 470), centre = pixel(320, 160);
    EXPECT_GT(near_red[0], 200);
    EXPECT_GT(near_blue[2], 200);
    for (int c : centre) {
        EXPECT_GT(c, 60);
        EXPECT_LT(c, 110);
    }
}

TEST_F(Drawing, TriangleSeenFromBehindIsDrawn) {
    // Clockwise on screen: culling would drop it.
    g_points = {{-2, -2, 0}, {0, 2, 0}, {2, -2, 0}};
    g_colors = {{200, 100, 0}, {200, 100, 0}, {200, 100, 0}};
    g_faces = {{0, 1, 2}};
    draw_scene();
    EXPECT_EQ(pixel(320, 230), (Rgb{200, 100, 0}));
}

TEST_F(Drawing, NearerFaceWinsWhateverTheOrder) {
    // Larger eye z is nearer the viewer in this projection.
    add_square(-2, -2, 2, 2, -2, {255, 0, 0});  // far, drawn first
    add_square(-2, -2, 2, 2, 2, {0, 255, 0});   // near
    add_square(-1, -1, 1, 1, -3, {0, 0, 255});  // farther still, drawn last
    draw_scene();
    EXPECT_EQ(pixel(320, 240), (Rgb{0, 255, 0}));
}

TEST_F(Drawing, EqualDepthKeepsTheFirstFace) {
    add_square(-2, -2, 2, 2, 1, {255, 255, 0});
    add_square(-2, -2, 2, 2, 1, {0, 255, 255});
    draw_scene();
    EXPECT_EQ(pixel(320, 240), (Rgb{255, 255, 0}));
    EXPECT_EQ(pixel(300, 260), (Rgb{255, 255, 0}));
}

TEST_F(Drawing, AxesMarkerLeavesTheModelViewMatrixExactly) {
    glRotatef(33, 1, 2, 3);
    double before[16], after[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, before);
    draw_axes();
    glGetDoublev(GL_MODELVIEW_MATRIX, after);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(before[i], after[i]) << i;
}

// ----- The coloured look, against the loop that has always drawn it ---------------

// A coloured mesh as the viewer has always drawn it: one batch of triangles, a colour
// before every corner, nothing else switched on.
void draw_reference() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glBegin(GL_TRIANGLES);
    for (const Face& f : g_faces)
        for (uint32_t v : {f.a, f.b, f.c}) {
            glColor3ub(g_colors[v].r, g_colors[v].g, g_colors[v].b);
            glVertex3f(g_points[v].x, g_points[v].y, g_points[v].z);
        }
    glEnd();
}

std::vector<unsigned char> window_pixels() {
    std::vector<unsigned char> px(kWindowWidth * kWindowHeight * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWindowWidth, kWindowHeight, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    return px;
}

// The knot's colours, and the same knot written with normals and face colours, which a
// coloured mesh does not use.
TEST_F(Drawing, ColouredMeshesLookAsTheyAlwaysHaveWhateverElseTheFileHolds) {
    std::vector<Point3f> p;
    std::vector<Color3ub> c;
    std::vector<Face> f;
    std::string error;
    ASSERT_EQ(read_ply(kKnot.c_str(), p, c, f, error), PLY_OK) << error;
    std::string extra = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(p.size()) +
                        "\nproperty float x\nproperty float y\nproperty float z\n"
                        "property float nx\nproperty float ny\nproperty float nz\n"
                        "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                        "element face " +
                        std::to_string(f.size()) +
                        "\nproperty list uchar int vertex_indices\n"
                        "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                        "end_header\n";
    char line[200];
    for (size_t i = 0; i < p.size(); ++i) {
        snprintf(line, sizeof line, "%.9g %.9g %.9g 0 0 1 %d %d %d\n", p[i].x, p[i].y, p[i].z,
                 c[i].r, c[i].g, c[i].b);
        extra += line;
    }
    for (const Face& t : f)
        extra += "3 " + std::to_string(t.a) + " " + std::to_string(t.b) + " " +
                 std::to_string(t.c) + " 255 0 0\n";
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/knot-extra.ply", extra));

    const std::string orbit = read_file(kOrbit);
    ASSERT_GE(orbit.size(), 49u * 128);
    double projection[16], camera[16];
    memcpy(projection, orbit.data(), 128);
    for (const std::string& mesh : {kKnot, dir + "/knot-extra.ply"}) {
        load_ply(mesh.c_str(), g_points, g_colors, g_faces);
        for (size_t k : {1, 13, 25, 37}) {
            memcpy(camera, orbit.data() + 128 * k, 128);
            glMatrixMode(GL_PROJECTION);
            glLoadMatrixd(projection);
            glMatrixMode(GL_MODELVIEW);
            glLoadMatrixd(camera);
            draw_scene();
            const std::vector<unsigned char> drawn = window_pixels();
            draw_reference();
            EXPECT_TRUE(drawn == window_pixels()) << mesh << ", camera " << k;
        }
    }
}

TEST(PointSize, MakesAFewPointsTilesAndManyPointsPixels) {
    const double frame = 440.0 * 440;  // a cloud's box filling the frame's height
    EXPECT_EQ(point_size(frame, 1000), 35);
    EXPECT_EQ(point_size(frame, 300000), 2);
    EXPECT_EQ(point_size(frame, 3000000), 1);
    EXPECT_EQ(point_size(frame, 10), 48);  // at most 48
    EXPECT_EQ(point_size(0, 0), 1);
}

}  // namespace
