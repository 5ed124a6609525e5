// Drawing on a real GLUT window: vertex colours land where the geometry lies,
// the depth test orders faces, and an empty scene is black. The arrays drawing matches
// the immediate-mode reference byte for byte in every look, on the bundled knot along
// its orbit and on a mesh of triangles far smaller than a pixel, and follows colours
// changed in place.

#include <GL/glut.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "playback.h"
#include "point_spacing.h"
#include "support.h"
#include "view.h"
#include "viewer.h"

namespace {

// Table rows print by name in failure messages.
using table_rows::operator<<;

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

// The mesh a test builds, made the scene by show() as the viewer makes the one it reads;
// its colours are the file's unless a test says otherwise.
struct Built {
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    MeshExtras extras;
    Built() { extras.vertex_colors = true; }
};
Built built;

// The built mesh into the scene store and its record, then a fresh one to build.
void show() {
    set_scene(built.points, built.colors, built.faces, built.extras);
    built = Built();
}

// A square from (x0, y0) to (x1, y1) at depth z in one colour, as two faces.
void add_square(float x0, float y0, float x1, float y1, float z, Color3ub c) {
    uint32_t base = static_cast<uint32_t>(built.points.size());
    for (Point3f p :
         {Point3f{x0, y0, z}, Point3f{x1, y0, z}, Point3f{x1, y1, z}, Point3f{x0, y1, z}}) {
        built.points.push_back(p);
        built.colors.push_back(c);
    }
    built.faces.push_back({base, base + 1, base + 2});
    built.faces.push_back({base, base + 2, base + 3});
}

class Drawing : public ::testing::Test {
   protected:
    void SetUp() override {
        ensure_gl_window();
        set_viewer_matrices();
        built = Built();
        show();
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
    show();
    draw_scene();
    EXPECT_EQ(pixel(321, 241), (Rgb{40, 160, 220}));
    EXPECT_EQ(pixel(558, 478), (Rgb{40, 160, 220}));
    EXPECT_EQ(pixel(562, 300), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel(318, 300), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel(400, 238), (Rgb{0, 0, 0}));
}

TEST_F(Drawing, CornerColoursBlendSmoothly) {
    built.points = {{-4, -4, 0}, {4, -4, 0}, {0, 4, 0}};
    built.colors = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    built.faces = {{0, 1, 2}};
    show();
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
    built.points = {{-2, -2, 0}, {0, 2, 0}, {2, -2, 0}};
    built.colors = {{200, 100, 0}, {200, 100, 0}, {200, 100, 0}};
    built.faces = {{0, 1, 2}};
    show();
    draw_scene();
    EXPECT_EQ(pixel(320, 230), (Rgb{200, 100, 0}));
}

TEST_F(Drawing, NearerFaceWinsWhateverTheOrder) {
    // Larger eye z is nearer the viewer in this projection.
    add_square(-2, -2, 2, 2, -2, {255, 0, 0});  // far, drawn first
    add_square(-2, -2, 2, 2, 2, {0, 255, 0});   // near
    add_square(-1, -1, 1, 1, -3, {0, 0, 255});  // farther still, drawn last
    show();
    draw_scene();
    EXPECT_EQ(pixel(320, 240), (Rgb{0, 255, 0}));
}

TEST_F(Drawing, EqualDepthKeepsTheFirstFace) {
    add_square(-2, -2, 2, 2, 1, {255, 255, 0});
    add_square(-2, -2, 2, 2, 1, {0, 255, 255});
    show();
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
    MeshExtras e;
    std::string error;
    ASSERT_EQ(read_mesh(kKnot.c_str(), p, c, f, e, error), MESH_OK) << error;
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

// Spacing and extent in pixels, and the largest size the context draws.
TEST(PointSize, CoversTheSpacingWithinTheCloudsExtent) {
    EXPECT_FLOAT_EQ(point_size(10, 1000, 255), 10 * kPointCover);
    EXPECT_FLOAT_EQ(point_size(10, 100, 255), 100 * kMostPointShare);  // a few points
    EXPECT_FLOAT_EQ(point_size(200, 4000, 62), 62);                     // what the context draws
    EXPECT_FLOAT_EQ(point_size(200, 4000, 255), kMostPointDiameter);
    EXPECT_FLOAT_EQ(point_size(0.1, 400, 255), 1);                      // at least a pixel
    EXPECT_FLOAT_EQ(point_size(0, 0, 255), 1);                          // one point
    EXPECT_FLOAT_EQ(point_size(NAN, INFINITY, 255), 1);
}

TEST_F(Drawing, ColoursChangedInPlaceAreDrawnAnew) {
    add_square(-2, -2, 2, 2, 0, {255, 0, 0});
    show();
    draw_scene();
    ASSERT_EQ(pixel(320, 240), (Rgb{255, 0, 0}));
    for (Color3ub& c : g_colors) c = {0, 0, 255};
    scene_changed();
    draw_scene();
    EXPECT_EQ(pixel(320, 240), (Rgb{0, 0, 255}));
}

// ----- The arrays drawing against the immediate-mode reference, in every look ------

size_t differing_pixels(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 3) n += memcmp(&a[i], &b[i], 3) != 0;
    return n;
}

// The cameras to look at a scene from, under one projection.
struct Views {
    double projection[16];
    std::vector<std::vector<double>> cameras;
};

// The viewer's start-up view, the model turned about y in `steps` even steps and tilted
// 20 degrees towards the viewer; or the same under a perspective projection.
Views turntable(int steps, bool perspective = false) {
    Views v;
    set_viewer_matrices();
    if (perspective) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(40, static_cast<double>(kWindowWidth) / kWindowHeight, 1, 20);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslated(0, 0, -10);
    }
    glGetDoublev(GL_PROJECTION_MATRIX, v.projection);
    for (int i = 0; i < steps; ++i) {
        glPushMatrix();
        glRotated(20, 1, 0, 0);
        glRotated(360.0 * i / steps, 0, 1, 0);
        std::vector<double> m(16);
        glGetDoublev(GL_MODELVIEW_MATRIX, m.data());
        glPopMatrix();
        v.cameras.push_back(m);
    }
    return v;
}

// The bundled knot, and the cameras of the bundled orbit.
Views knot_along_its_orbit() {
    load_ply(kKnot.c_str(), g_points, g_colors, g_faces);
    Views v;
    std::vector<double*> cameras;
    EXPECT_TRUE(read_playback(kOrbit.c_str(), v.projection, cameras));
    for (double* m : cameras) {
        v.cameras.emplace_back(m, m + 16);
        delete[] m;
    }
    return v;
}

// A bumpy torus of nu x nv vertices and 2 nu nv triangles filling most of the start-up
// view, every vertex its own colour, with the smooth torus's normals (not of unit length).
void make_torus(int nu, int nv) {
    const double kPi = 3.14159265358979323846;
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const double u = 2 * kPi * i / nu, v = 2 * kPi * j / nv;
            const double r = 0.9 * (1 + 0.08 * sin(13 * u) * sin(7 * v));
            built.points.push_back({float((2.4 + r * cos(v)) * cos(u)),
                                    float((2.4 + r * cos(v)) * sin(u)), float(r * sin(v))});
            built.extras.normals.push_back(
                {float(2 * cos(v) * cos(u)), float(2 * cos(v) * sin(u)), float(2 * sin(v))});
            built.colors.push_back({static_cast<unsigned char>(i * 7),
                                    static_cast<unsigned char>(j * 3),
                                    static_cast<unsigned char>((i + j) * 5)});
        }
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const uint32_t a = i * nv + j, b = (i + 1) % nu * nv + j,
                           c = (i + 1) % nu * nv + (j + 1) % nv, d = i * nv + (j + 1) % nv;
            built.faces.push_back({a, b, c});
            built.faces.push_back({a, c, d});
        }
}

// The torus as a mesh without vertex colours: the reader's grey on every vertex.
void make_grey_torus(int nu, int nv) {
    make_torus(nu, nv);
    built.extras.vertex_colors = false;
    for (Color3ub& c : built.colors) c = {200, 200, 200};
}

// Faces over the same vertices in the same corner order, at equal depth, in other
// colours: the first drawn keeps each pixel, in both drawings alike.
void make_equal_depth_layers() {
    for (Color3ub c : {Color3ub{250, 10, 10}, Color3ub{10, 250, 10}, Color3ub{10, 10, 250}})
        for (int k = 0; k < 3; ++k) add_square(-3.f + k, -2.f, 1.f + k, 2.f, 0.5f * k, c);
}

// The torus's grid lines, as edges between neighbouring vertices.
void add_grid_edges(int nu, int nv) {
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const uint32_t a = i * nv + j;
            built.extras.edges.push_back({a, static_cast<uint32_t>((i + 1) % nu * nv + j)});
            built.extras.edges.push_back({a, static_cast<uint32_t>(i * nv + (j + 1) % nv)});
        }
}

// Of this many pixels drawn, at most one may differ from both sides' drawing where the
// faces turned away are culled.
const size_t kMostSilhouettePixels = 10000;

struct SceneCase {
    std::string name;
    Views (*make)();
    std::vector<std::string> looks;  // the looks the scene is drawn in, in order
};

// The grid of a torus whose triangles are far smaller than a pixel: two million of them,
// or under the sanitizers, which run the drawing loops several times slower, 320,000,
// still more than the pixels the torus covers.
const int kFineGrid = kSanitized ? 400 : 1000;

const SceneCase kScenes[] = {
    {"bundled knot along the bundled orbit", knot_along_its_orbit, {"vertex colours"}},
    {"vertex colours on triangles smaller than a pixel",
     [] {
         make_torus(kFineGrid, kFineGrid);
         show();
         return turntable(4);
     },
     {"vertex colours"}},
    {"vertex colours under a perspective projection",
     [] {
         make_torus(200, 120);
         show();
         return turntable(6, true);
     },
     {"vertex colours"}},
    {"layers at equal depth",
     [] {
         make_equal_depth_layers();
         show();
         return turntable(8);
     },
     {"vertex colours"}},
    {"lit grey surface with normals",
     [] {
         make_grey_torus(200, 120);
         show();
         return turntable(8);
     },
     {"lit grey"}},
    {"lit grey surface of triangles smaller than a pixel",
     [] {
         make_grey_torus(kFineGrid, kFineGrid);
         show();
         return turntable(2);
     },
     {"lit grey"}},
    {"face colours",
     [] {
         make_grey_torus(200, 120);
         for (size_t i = 0; i < built.faces.size(); ++i)
             built.extras.face_colors.push_back({static_cast<unsigned char>(i * 37),
                                                 static_cast<unsigned char>(i / 3),
                                                 static_cast<unsigned char>(255 - i % 256)});
         show();
         return turntable(8);
     },
     {"face colours"}},
    {"face colours under a perspective projection",
     [] {
         make_grey_torus(60, 40);
         for (size_t i = 0; i < built.faces.size(); ++i)
             built.extras.face_colors.push_back(
                 {static_cast<unsigned char>(i * 11), static_cast<unsigned char>(i * 5), 90});
         show();
         return turntable(6, true);
     },
     {"face colours"}},
    {"coloured points",
     [] {
         make_torus(300, 200);
         built.faces.clear();
         show();
         return turntable(6);
     },
     {"vertex colours", "points"}},
    {"lit grey points with normals",
     [] {
         make_grey_torus(300, 200);
         built.faces.clear();
         show();
         return turntable(6);
     },
     {"plain grey", "points"}},
    {"grey points without normals",
     [] {
         make_grey_torus(40, 30);
         built.faces.clear();
         built.extras.normals.clear();
         show();
         return turntable(6);
     },
     {"plain grey", "points"}},
    {"grey points denser than the pixels, a pixel each",
     [] {
         make_grey_torus(1000, 900);
         built.faces.clear();
         built.extras.normals.clear();
         show();
         return turntable(4);
     },
     {"plain grey", "points"}},
    {"coloured lines alone",
     [] {
         make_torus(80, 50);
         built.faces.clear();
         add_grid_edges(80, 50);
         show();
         return turntable(6);
     },
     {"vertex colours", "edges"}},
    {"grey lines over lit faces",
     [] {
         make_grey_torus(80, 50);
         add_grid_edges(80, 50);
         show();
         return turntable(6);
     },
     {"lit grey", "edges"}},
    {"lines in the edges' own colours",
     [] {
         make_torus(80, 50);
         built.faces.clear();
         add_grid_edges(80, 50);
         for (size_t i = 0; i < built.extras.edges.size(); ++i)
             built.extras.edge_colors.push_back({static_cast<unsigned char>(i * 53),
                                                 static_cast<unsigned char>(255 - i % 256),
                                                 static_cast<unsigned char>(i / 40)});
         show();
         return turntable(6);
     },
     {"vertex colours", "edges"}},
};

class ArraysDrawing : public Drawing, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(ArraysDrawing, MatchesTheImmediateModeReferenceByteForByte) {
    const Views views = GetParam().make();
    ASSERT_FALSE(views.cameras.empty());
    EXPECT_EQ(looks_drawn(), GetParam().looks);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(views.projection);
    glMatrixMode(GL_MODELVIEW);
    size_t lit = 0;
    for (size_t k = 0; k < views.cameras.size(); ++k) {
        glLoadMatrixd(views.cameras[k].data());
        draw_scene();
        const bool culled = last_face_cull() != CULL_NONE;
        const std::vector<unsigned char> arrays = window_pixels();
        draw_scene_immediate();
        const std::vector<unsigned char> reference = window_pixels();
        const size_t drawn =
            differing_pixels(reference, std::vector<unsigned char>(reference.size(), 0));
        // A big closed surface drawn without its faces turned away differs from both sides'
        // only at silhouette pixels; everything else matches byte for byte.
        EXPECT_LE(differing_pixels(arrays, reference), culled ? drawn / kMostSilhouettePixels : 0)
            << "camera " << k;
        lit += drawn;
    }
    // A scene that draws nothing would match trivially.
    EXPECT_GT(lit, 1000 * views.cameras.size());
}

INSTANTIATE_TEST_SUITE_P(Scenes, ArraysDrawing, ::testing::ValuesIn(kScenes), CaseName());

// ----- Culling: what the eye cannot see, and only that --------------------------------

// A torus of nu x nv vertices with one face turned over.
void make_torus_with_a_flipped_face(int nu, int nv) {
    make_torus(nu, nv);
    std::swap(built.faces[nu].b, built.faces[nu].c);
}

// The start-up view with the near plane through the middle of the model: its inside
// shows through the cut.
Views cut_by_the_near_plane() {
    Views v = turntable(4);
    const double aspect = static_cast<double>(kWindowWidth) / kWindowHeight;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-aspect, aspect, kViewBottom, kViewTop, -0.1, kViewFar);
    glGetDoublev(GL_PROJECTION_MATRIX, v.projection);
    glMatrixMode(GL_MODELVIEW);
    return v;
}

// A perspective eye inside the torus's tube (on its centre circle, of radius 2.4), looking
// along it: everything it sees is the inside of the surface.
Views inside_the_tube() {
    Views v;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60, static_cast<double>(kWindowWidth) / kWindowHeight, 0.01, 20);
    glGetDoublev(GL_PROJECTION_MATRIX, v.projection);
    glMatrixMode(GL_MODELVIEW);
    for (double turn : {0.0, 2.0}) {
        glLoadIdentity();
        gluLookAt(2.4 * cos(turn), 2.4 * sin(turn), 0, 2.4 * cos(turn) - sin(turn),
                  2.4 * sin(turn) + cos(turn), 0, 0, 0, 1);
        std::vector<double> m(16);
        glGetDoublev(GL_MODELVIEW_MATRIX, m.data());
        v.cameras.push_back(m);
    }
    return v;
}

struct CullCase {
    std::string name;
    Views (*make)();
    bool culled;  // every frame is drawn without the faces turned away
};

const CullCase kCullCases[] = {
    {"closed torus along a turntable",
     [] {
         make_torus(300, 200);
         show();
         return turntable(8);
     },
     true},
    {"closed torus under a perspective projection",
     [] {
         make_grey_torus(300, 200);
         show();
         return turntable(6, true);
     },
     true},
    {"bundled knot along the bundled orbit", knot_along_its_orbit, true},
    {"open torus",
     [] {
         make_torus(300, 200);
         built.faces.pop_back();
         show();
         return turntable(4);
     },
     false},
    {"torus with one face flipped",
     [] {
         make_torus_with_a_flipped_face(300, 200);
         show();
         return turntable(4);
     },
     false},
    {"torus cut by the near plane",
     [] {
         make_torus(300, 200);
         show();
         return cut_by_the_near_plane();
     },
     false},
    {"eye inside the torus",
     [] {
         make_torus(300, 200);
         show();
         return inside_the_tube();
     },
     false},
};

class Culling : public Drawing, public ::testing::WithParamInterface<CullCase> {
   protected:
    // Any surface may be culled, however small.
    void SetUp() override {
        Drawing::SetUp();
        set_cull_least_faces(0);
    }
    void TearDown() override { set_cull_least_faces(kCullLeastFaces); }
};

TEST_P(Culling, ChangesNothingButSilhouettePixels) {
    const Views views = GetParam().make();
    ASSERT_FALSE(views.cameras.empty());
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(views.projection);
    glMatrixMode(GL_MODELVIEW);
    size_t lit = 0, differing = 0;
    for (size_t k = 0; k < views.cameras.size(); ++k) {
        glLoadMatrixd(views.cameras[k].data());
        draw_scene();
        EXPECT_EQ(last_face_cull() != CULL_NONE, GetParam().culled) << "camera " << k;
        const std::vector<unsigned char> arrays = window_pixels();
        draw_scene_immediate();
        const std::vector<unsigned char> reference = window_pixels();
        const size_t drawn =
            differing_pixels(reference, std::vector<unsigned char>(reference.size(), 0));
        const size_t differ = differing_pixels(arrays, reference);
        // Where nothing is culled, the frame is both sides' byte for byte.
        EXPECT_LE(differ, GetParam().culled ? drawn / kMostSilhouettePixels : 0)
            << "camera " << k << ", " << drawn << " pixels drawn";
        lit += drawn;
        differing += differ;
    }
    EXPECT_GT(lit, 1000 * views.cameras.size());
    RecordProperty("differing_pixels", static_cast<int>(differing));
}

INSTANTIATE_TEST_SUITE_P(Scenes, Culling, ::testing::ValuesIn(kCullCases), CaseName());

TEST_F(Drawing, SmallMeshesAreNeverCulled) {
    make_torus(300, 200);  // 120,000 faces: culled at the default least number...
    show();
    set_viewer_matrices();
    draw_scene();
    EXPECT_NE(last_face_cull(), CULL_NONE);
    built = Built();
    make_torus(200, 120);  // ...48,000: not
    show();
    draw_scene();
    EXPECT_EQ(last_face_cull(), CULL_NONE);
}

// The lit grey by its levels: a headlight gives a grey of 200 a share of 0.3 + 0.7 |cos|
// of the angle between the normal and the view, from the file's own normals as given
// (here all but one differ from the square's face normal, which faces the eye).
struct LitLevelCase {
    std::string name;
    Point3f normal;
    bool points;  // a cloud of the square's corners rather than the square
    double cosine;
};

class LitLevels : public testing::TestWithParam<LitLevelCase> {};

TEST_P(LitLevels, AreAmbientAndDiffuseOfTheGrey) {
    const LitLevelCase& c = GetParam();
    ensure_gl_window();
    set_viewer_matrices();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    built = Built();
    add_square(-2, -2, 2, 2, 0, {200, 200, 200});
    built.extras.vertex_colors = false;
    built.extras.normals.assign(built.points.size(), c.normal);
    if (c.points) built.faces.clear();
    show();
    draw_scene();
    const int expected = static_cast<int>(std::lround(200 * (0.3 + 0.7 * std::fabs(c.cosine))));
    // A square's middle, or a corner's tile.
    const Rgb seen = c.points ? pixel(320 - 120 + 2, 240 - 120 + 2) : pixel(320, 240);
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(seen[channel], expected, 2) << channel;
}

const LitLevelCase kLitLevelCases[] = {
    {"facing_the_eye", {0, 0, 1}, false, 1},
    {"facing_away", {0, 0, -1}, false, 1},
    {"edge_on", {1, 0, 0}, false, 0},
    {"at_60_degrees", {0, 0.8660254f, 0.5f}, false, 0.5},
    {"at_45_degrees_not_of_unit_length", {3, 0, -3}, false, 0.70710678},
    {"at_80_degrees", {0.98480775f, 0, 0.17364818f}, false, 0.17364818},
    {"a_cloud_facing_the_eye", {0, 0, 1}, true, 1},
    {"a_cloud_whose_normals_point_away", {0, 0, -1}, true, 1},
    {"a_cloud_at_60_degrees_away", {0, -0.8660254f, -0.5f}, true, 0.5},
};
INSTANTIATE_TEST_SUITE_P(Drawing, LitLevels, testing::ValuesIn(kLitLevelCases), CaseName());

// The point size drawn for a cloud: its spacing at the zoom, at most its share of the
// cloud's extent, from its finite points alone. A square grid of `step` from (1, -1) to
// (3, 1), and one point at the origin, apart from it, whose disc is measured along the row
// through it: its pixels in the full colour, the disc's opaque inside.
struct CloudSizeCase {
    std::string name;
    float step;
    double zoom;    // the start-up view's scale times this
    bool infinite;  // one point more at infinity
};

class CloudSizes : public testing::TestWithParam<CloudSizeCase> {};

TEST_P(CloudSizes, FollowTheSpacingAndTheZoom) {
    const CloudSizeCase& c = GetParam();
    ensure_gl_window();
    set_viewer_matrices();
    glScaled(c.zoom, c.zoom, c.zoom);
    built = Built();
    built.points.push_back({0, 0, 0});
    const int n = static_cast<int>(std::lround(2 / c.step)) + 1;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) built.points.push_back({1 + i * c.step, -1 + j * c.step, 0});
    if (c.infinite) built.points.push_back({INFINITY, 0, 0});
    built.colors.assign(built.points.size(), {250, 250, 250});
    show();
    draw_scene();
    std::vector<unsigned char> row(3 * kWindowWidth);
    glReadPixels(0, kWindowHeight / 2, kWindowWidth, 1, GL_RGB, GL_UNSIGNED_BYTE, row.data());
    int left = kWindowWidth / 2, right = left - 1;
    while (left > 0 && row[3 * (left - 1)] == 250) --left;
    while (right < kWindowWidth - 1 && row[3 * (right + 1)] == 250) ++right;
    // A square grid's spacing is its step (its sixth neighbour at sqrt(2) steps, times
    // sqrt(pi / 6)); the bounding sphere's radius, from (1.5, 0) to a corner, sqrt(3.25).
    const double pixels_per_unit = kStartScale * c.zoom * kWindowHeight / 2;
    const double spacing = c.step * std::sqrt(2) * std::sqrt(M_PI / 6);
    const double expected = std::min(kPointCover * spacing * pixels_per_unit,
                                     kMostPointShare * 2 * std::sqrt(3.25) * pixels_per_unit);
    EXPECT_NEAR(right - left + 1, expected, 1.5);
}

const CloudSizeCase kCloudSizeCases[] = {
    // Steps of 3 pixels: discs of 7.7.
    {"a_grid_of_three_pixel_steps", 0.05f, 1, false},
    {"with_one_infinite_point", 0.05f, 1, true},
    {"zoomed_in_twice", 0.05f, 2, false},
    {"zoomed_out_twice", 0.1f, 0.5, false},
    // Steps of 30 pixels would make discs of 77: a share of the extent, 19.5.
    {"a_few_points", 0.5f, 1, false},
    {"a_few_points_zoomed_in", 0.5f, 1.5, false},
};
INSTANTIATE_TEST_SUITE_P(Drawing, CloudSizes, testing::ValuesIn(kCloudSizeCases), CaseName());

// ----- A cloud's spacing ------------------------------------------------------------

// Clouds laid out in several ways, and the spacing they should measure.
struct SpacingCase {
    std::string name;
    std::vector<Point3f> (*make)();
    double spacing, tolerance;  // relative
};
class PointSpacing : public testing::TestWithParam<SpacingCase> {};

TEST_P(PointSpacing, IsTheSideOfEachPointsPatch) {
    const double measured = point_spacing(GetParam().make());
    if (GetParam().spacing == 0)
        EXPECT_EQ(measured, 0);
    else
        EXPECT_NEAR(measured, GetParam().spacing, GetParam().spacing * GetParam().tolerance);
}

// A square grid of m x m points `step` apart in the plane z = 0, turned by `degrees`
// about the x axis then the y axis.
std::vector<Point3f> grid(int m, float step, double degrees = 0) {
    const double a = degrees * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
    std::vector<Point3f> v;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            const double x = i * step, y = j * step;
            const double y1 = y * ca, z1 = y * sa;
            v.push_back({static_cast<float>(x * ca + z1 * sa), static_cast<float>(y1),
                         static_cast<float>(-x * sa + z1 * ca)});
        }
    return v;
}
// n points at random in the unit square.
std::vector<Point3f> scattered(int n) {
    std::vector<Point3f> v;
    unsigned seed = 7;
    auto uniform = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return ((seed >> 8) & 0xffff) / 65535.0f;
    };
    for (int i = 0; i < n; ++i) v.push_back({uniform(), uniform(), 0});
    return v;
}
const double kGridSpacing = std::sqrt(2) * std::sqrt(M_PI / 6);  // of a unit step

const SpacingCase kSpacingCases[] = {
    {"a_square_grid", [] { return grid(100, 0.5f); }, 0.5 * kGridSpacing, 1e-3},
    {"the_grid_turned_in_3d", [] { return grid(100, 0.5f, 50); }, 0.5 * kGridSpacing, 1e-3},
    {"the_grid_of_a_million_points_at_a_micrometre", [] { return grid(1000, 1e-6f); },
     1e-6 * kGridSpacing, 1e-2},
    {"every_point_twice",
     [] {
         std::vector<Point3f> v = grid(50, 2);
         const std::vector<Point3f> again = v;
         v.insert(v.end(), again.begin(), again.end());
         return v;
     },
     2 * kGridSpacing, 1e-3},
    {"with_points_not_finite",
     [] {
         std::vector<Point3f> v = grid(50, 2);
         for (int k = 0; k < 2000; ++k) v.insert(v.begin() + 2 * k, Point3f{NAN, INFINITY, 0});
         return v;
     },
     2 * kGridSpacing, 1e-3},
    // At random, 1 / sqrt(density), to within the spread of a median of 2048 samples.
    {"points_at_random", [] { return scattered(40000); }, 1 / 200.0, 0.1},
    // Fewer than seven: the cloud's extent.
    {"four_points", [] { return grid(2, 3); }, 3, 1e-6},
    {"one_point_twice", [] { return std::vector<Point3f>{{1, 2, 3}, {1, 2, 3}}; }, 0, 0},
    {"no_points", [] { return std::vector<Point3f>{}; }, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Drawing, PointSpacing, testing::ValuesIn(kSpacingCases), CaseName());

// ----- What a cloud's drawing leaves behind -------------------------------------------

// The state the points' drawing changes, as numbers.
std::vector<double> point_state() {
    std::vector<double> state;
    for (GLenum cap : {GL_BLEND, GL_POINT_SPRITE, GL_POINT_SMOOTH, GL_ALPHA_TEST, GL_LIGHTING,
                       GL_VERTEX_PROGRAM_POINT_SIZE, GL_DEPTH_TEST, GL_COLOR_MATERIAL})
        state.push_back(glIsEnabled(cap));
    for (GLenum name : {GL_CURRENT_PROGRAM, GL_DEPTH_WRITEMASK, GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB,
                        GL_BLEND_SRC_ALPHA, GL_BLEND_DST_ALPHA, GL_DEPTH_FUNC,
                        GL_VERTEX_ARRAY, GL_COLOR_ARRAY, GL_NORMAL_ARRAY}) {
        GLint v = 0;
        glGetIntegerv(name, &v);
        state.push_back(v);
    }
    GLfloat size = 0;
    glGetFloatv(GL_POINT_SIZE, &size);
    state.push_back(size);
    return state;
}

// Each kind of cloud, drawn along both paths, and then a lit surface and a coloured one:
// the surfaces' frames are those drawn before any cloud, byte for byte.
TEST_F(Drawing, CloudsLeaveTheStateAsTheyFoundIt) {
    auto surfaces = [] {
        std::vector<unsigned char> frames;
        for (bool grey : {true, false}) {
            built = Built();
            grey ? make_grey_torus(80, 50) : make_torus(80, 50);
            show();
            draw_scene();
            const std::vector<unsigned char> px = window_pixels();
            frames.insert(frames.end(), px.begin(), px.end());
        }
        return frames;
    };
    glRotated(30, 1, 1, 0);
    const std::vector<unsigned char> before = surfaces();
    const std::vector<double> state = point_state();
    for (int kind = 0; kind < 3; ++kind) {
        built = Built();
        kind == 0 ? make_torus(80, 50) : make_grey_torus(80, 50);
        built.faces.clear();
        if (kind == 2) built.extras.normals.clear();
        show();
        draw_scene();
        EXPECT_EQ(point_state(), state) << "kind " << kind;
        draw_scene_immediate();
        EXPECT_EQ(point_state(), state) << "kind " << kind;
    }
    EXPECT_TRUE(surfaces() == before);
}

}  // namespace
