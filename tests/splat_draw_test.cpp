// Gaussian splats drawn through OpenGL on a real GLUT window against the reference
// renderer: every scene of splat_scenes.h at PSNR 35 dB or more, over black and over a
// background of another colour, and the OpenGL state left as it was found.

#include "splat_draw.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <vector>

#include "splat_reference.h"
#include "splat_scenes.h"
#include "support.h"

namespace {

using namespace splat_scenes;

// The window's frame of `scene` under `camera`, top row first.
std::vector<unsigned char> draw(const RefScene& scene, const RefCamera& camera) {
    // Comes first, since every OpenGL call below needs a current context.
    ensure_gl_window();
    std::vector<Point3f> centres;
    Splats splats;
    to_splats(scene, centres, splats);
    glViewport(0, 0, camera.width, camera.height);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(camera.projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(camera.model_view);
    glClearColor(static_cast<float>(camera.background[0]), static_cast<float>(camera.background[1]),
                 static_cast<float>(camera.background[2]), 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The clear colour matters only while glClear runs, so it goes back to zero at once; the state
    // test below expects to find zero.
    glClearColor(0, 0, 0, 0);
    glEnable(GL_DEPTH_TEST);
    std::string why;
    EXPECT_TRUE(draw_splats(centres, splats, why)) << why;
    std::vector<unsigned char> rows(static_cast<size_t>(camera.width) * camera.height * 3);
    // Packs rows without padding, as the buffer of width * 3 bytes a row needs. The default of 4
    // would pad rows whose length is no multiple of 4.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The frame is never swapped to the front, so it is read from the back buffer.
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, camera.width, camera.height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    std::vector<unsigned char> image(rows.size());
    const size_t row = static_cast<size_t>(camera.width) * 3;
    // OpenGL gives the bottom row first: row 0 goes to row height - 1, which puts the top row
    // first.
    for (int y = 0; y < camera.height; ++y)
        std::copy(rows.begin() + y * row, rows.begin() + (y + 1) * row,
                  image.begin() + (camera.height - 1 - y) * row);
    return image;
}

class SplatDrawing : public ::testing::TestWithParam<SceneCase> {};

TEST_P(SplatDrawing, MatchesTheReference) {
    const SceneCase& c = GetParam();
    const double db = psnr(draw(c.scene, c.camera), render_reference(c.scene, c.camera));
    EXPECT_GE(db, 35);
    // Kept in gtest's report on a pass too, so a slow loss of quality shows before the limit is
    // reached.
    RecordProperty("psnr", std::to_string(db));
}

TEST_P(SplatDrawing, MatchesTheReferenceOverABackground) {
    // A copy, because the parameter is const. Both renderers get this camera and so the same
    // background.
    SceneCase c = GetParam();
    c.camera.background[0] = 0.2, c.camera.background[1] = 0.5, c.camera.background[2] = 0.9;
    EXPECT_GE(psnr(draw(c.scene, c.camera), render_reference(c.scene, c.camera)), 35);
}
INSTANTIATE_TEST_SUITE_P(Scenes, SplatDrawing, ::testing::ValuesIn(scene_cases()), CaseName());

// Compares the state with what draw set before it called draw_splats: matrices, viewport, depth
// test on and a zero clear colour.
TEST(SplatDrawing, LeavesTheOpenGlStateAsItFoundIt) {
    const SceneCase c = scene_cases()[0];
    draw(c.scene, c.camera);
    double model_view[16], projection[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, model_view);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    for (int i = 0; i < 16; ++i) {
        // OpenGL's matrix stacks hold floats.
        EXPECT_EQ(static_cast<float>(model_view[i]), static_cast<float>(c.camera.model_view[i]));
        EXPECT_EQ(static_cast<float>(projection[i]), static_cast<float>(c.camera.projection[i]));
    }
    // -1 is no valid answer, so a query that wrote nothing cannot pass for the 0 expected below.
    GLint viewport[4], program = -1, framebuffer = -1;
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(viewport[2], 640);
    EXPECT_EQ(viewport[3], 480);
    EXPECT_EQ(program, 0);
    // 0 is the window's own framebuffer.
    EXPECT_EQ(framebuffer, 0);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    // draw never turns blending on, so finding it on would mean draw_splats left it so.
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    float clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[0], 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
