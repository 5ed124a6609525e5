// zpr: the zoom-pan-rotate controller. Owns the orthographic projection, edits the
// model-view matrix from mouse drags, and runs a selection pick on every press.

#include "zpr.h"

#include <GL/glut.h>

GLfloat zprReferencePoint[4] = {0, 0, 0, 0};

// View volume: x from _left to _right, y from _bottom to _top, in eye units.
static double _left = 0.0, _right = 0.0, _bottom = 0.0, _top = 0.0;
static double _zNear = -10.0, _zFar = 10.0;

static double _matrix[16];

static void (*selection)(void) = 0;
static void (*pick)(GLint name) = 0;

static void getMatrix() { glGetDoublev(GL_MODELVIEW_MATRIX, _matrix); }

static void zprReshape(int w, int h) {
    // A zero-sized window (minimised) keeps the last usable view volume.
    if (w <= 0 || h <= 0) return;
    glViewport(0, 0, w, h);
    _top = 1.0;
    _bottom = -1.0;
    _left = -(double)w / (double)h;
    _right = -_left;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(_left, _right, _bottom, _top, _zNear, _zFar);
    glMatrixMode(GL_MODELVIEW);
}

void zprInit(void) {
    getMatrix();
    glutReshapeFunc(zprReshape);
}

void zprSelectionFunc(void (*f)(void)) { selection = f; }

void zprPickFunc(void (*f)(GLint name)) { pick = f; }
