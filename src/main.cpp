// vantor: a viewer for coloured triangle meshes stored as PLY files.
// Start-up: the command line and the two run modes; the viewer itself is viewer.cpp,
// the mouse navigation zpr.cpp, the reader ply.cpp.
//
// Controls
//   left drag              rotate
//   middle drag            zoom (left and right held together zoom too)
//   right drag             pan
//   any button press       pick the axes marker and print the hits
//   Escape                 save the camera path to playback.bin and quit

#include <GL/glut.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "standard_streams.h"
#include "view.h"
#include "viewer.h"
#include "zpr.h"

static const char kUsage[] = "./vantor model.ply [playback.bin]";

int main(int argc, char** argv) {
    // A closed standard descriptor would be taken by the next file or the X connection,
    // and samples written into it: each is opened on /dev/null before anything else.
    open_standard_descriptors();
    // Standard output is a report: a reader that goes away (a closed pipe) makes
    // writes fail, and must not end the viewer and lose its window and recording.
    signal(SIGPIPE, SIG_IGN);
    if (argc <= 1) {
        puts(kUsage);
        return 0;
    }
    // Exactly two arguments: the second is a playback file, read before any window
    // exists; it switches playback mode on.
    if (argc == 3) load_playback(argv[2], g_projection_matrix, g_gl_states);

    // One double-buffered window with a depth buffer.
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(kWindowWidth, kWindowHeight);
    glutCreateWindow(kWindowTitle);
    // GLUT may have taken every argument as one of its own options.
    if (argc < 2) {
        fprintf(stderr, "%s\n", kUsage);
        exit(1);
    }

    // The mesh into the scene store, seen at the start-up scale, with the mouse
    // navigation and its pick of the axes marker.
    load_ply(argv[1], g_points, g_colors, g_faces);
    glScalef(kStartScale, kStartScale, kStartScale);
    zprInit();
    zprSelectionFunc(draw_axes);
    // Samples and pick reports leave through a writer thread, so that a reader that
    // falls behind (| less) never stalls the window.
    start_output_writer();
    zprOutputFunc(print_output);

    // Every pass of the event loop redraws (and samples the camera), or in playback
    // mode renders every recorded camera to a frame file and exits; Escape saves.
    glutDisplayFunc(display);
    glutKeyboardFunc(keyboard);
    glutIdleFunc(idle);
    glutMainLoop();
    return 0;
}
