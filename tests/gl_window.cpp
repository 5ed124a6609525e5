// Test support: the one GLUT window of a test binary, on the X server that
// with-xvfb.sh provides.

#include <GL/freeglut.h>
#include <unistd.h>

#include "support.h"
#include "view.h"

namespace {
bool g_window_shown = false;
void note_shown() {
    g_window_shown = true;
}
}  // namespace

void ensure_gl_window() {
    static bool created = false;
    if (created) return;
    created = true;
    int argc = 1;
    char name[] = "vantor-tests";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(kWindowWidth, kWindowHeight);
    glutCreateWindow(kVantorTitle);
    glutDisplayFunc(note_shown);
    // Process events until the window has been exposed once, or 30 s have passed.
    const int deadline_ms = glutGet(GLUT_ELAPSED_TIME) + 30000;
    while (!g_window_shown && glutGet(GLUT_ELAPSED_TIME) < deadline_ms) {
        glutMainLoopEvent();
        usleep(1000);
    }
}
