// Drawing on a real GLUT window: vertex colours where the geometry lies, depth order.

#include <GL/glut.h>
#include <gtest/gtest.h>

#include "support.h"
#include "vantor.h"

namespace {

TEST(Drawing, EmptySceneIsBlack) {
    ensure_gl_window();
    g_points.clear();
    g_colors.clear();
    g_faces.clear();
    draw_scene();
    unsigned char px[3] = {1, 1, 1};
    glReadPixels(320, 240, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0] + px[1] + px[2], 0);
}

}  // namespace
