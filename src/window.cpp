// window: the window's callbacks: display (draw, sample, swap), keyboard (Escape saves
// the path), idle (the next redisplay, or playback), and draw_axes, the marker zpr picks.

#include "window.h"

#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>

#include "frame_export.h"
#include "looks.h"
#include "recording.h"

// The key that saves the recording and quits.
static const unsigned char kEscape = 27;

void display() {
    draw_scene();
    if (!g_playback) sample_camera();
    glutSwapBuffers();
}

// The marker's cones: base radius and height in model units, and tessellation.
static const double kConeBase = 0.6, kConeHeight = 4.0;
static const int kSlices = 20, kStacks = 20;

void draw_axes() {
    glPushMatrix();
    glColor3f(0.3f, 0.3f, 0.3f);
    glutSolidSphere(0.7, kSlices, kStacks);

    // Red cone along +x, name 1.
    glPushMatrix();
    glPushName(1);
    glColor3f(1, 0, 0);
    glRotatef(90, 0, 1, 0);
    glutSolidCone(kConeBase, kConeHeight, kSlices, kStacks);
    glPopName();
    glPopMatrix();

    // Green cone along +y, name 2.
    glPushMatrix();
    glPushName(2);
    glColor3f(0, 1, 0);
    glRotatef(-90, 1, 0, 0);
    glutSolidCone(kConeBase, kConeHeight, kSlices, kStacks);
    glPopName();
    glPopMatrix();

    // Blue cone along +z, name 3.
    glColor3f(0, 0, 1);
    glPushName(3);
    glutSolidCone(kConeBase, kConeHeight, kSlices, kStacks);
    glPopName();

    glPopMatrix();
}

void keyboard(unsigned char key, int, int) {
    if (key != kEscape) return;
    double projection[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    if (!write_playback("playback.bin", projection, g_gl_states)) {
        fprintf(stderr, "Error writing playback file\n");
        exit(1);
    }
    exit(0);
}

void idle() {
    if (!g_playback) {
        glutPostRedisplay();
        return;
    }
    play_back(g_frame_target);
}
