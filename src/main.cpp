// vantor: a viewer for meshes and point clouds stored as PLY files.
// Start-up: the command line and the two run modes; the viewer itself is viewer.h's
// files, the mouse navigation zpr.cpp, the mesh readers behind mesh.h.
//
// Controls
//   left drag              rotate
//   middle drag            zoom (left and right held together zoom too)
//   right drag             pan
//   any button press       pick the axes marker and print the hits
//   Escape                 save the camera path to playback.bin and quit

#include <GL/glut.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "display_probe.h"
#include "frame_options.h"
#include "standard_streams.h"
#include "status.h"
#include "view.h"
#include "viewer.h"
#include "zpr.h"

static const char kUsage[] = "./vantor model.ply [playback.bin]";

// What --help prints after the usage line: the run modes, the controls and the environment.
// A mesh file named --help, -h or --version is opened as ./--help.
static std::string help_text() {
    return "  vantor model.ply                the window: drag to look, Escape saves playback.bin\n"
           "  vantor model.ply playback.bin   one PNG a recorded camera (" +
           frame_name(0) +
           ", ...)\n"
           "  vantor --help | -h              this text\n"
           "  vantor --version                the version\n"
           "Controls: left drag rotates, middle drag (or left and right) zooms, right drag pans,\n"
           "any press picks the axes marker, Escape writes playback.bin and quits.\n"
           "Playback needs no X display; its frames follow the environment:\n"
           "  VANTOR_FRAME_SIZE=WxH        the frames' size (default: the window's, " +
           std::to_string(kWindowWidth) + "x" + std::to_string(kWindowHeight) +
           ")\n"
           "  VANTOR_ANTIALIAS=4|ss2|ss3|ss4|off\n"
           "                               4x multisampling, or supersampling (default off)\n"
           "  VANTOR_BACKGROUND=COLOUR     #rrggbb, a name, or transparent (default black)\n"
           "In both modes a surface is lit as the environment says:\n"
           "  VANTOR_CREASE=DEG            edges sharp where faces meet at more than DEG degrees,\n"
           "                               0 (flat) to 180 (smooth) (default " +
           number(kCreaseDegrees) +
           ")\n"
           "  VANTOR_SHADE_COLOURS=on|off  light vertex and face colours of any kind (default "
           "off)\n"
           "vantor-path makes camera paths, stills, contact sheets and videos; see vantor(1).\n";
}

// Answers --help, -h and --version, alone on the command line, before any display is
// looked for; false for any other command line.
static bool answered_help(int argc, char** argv) {
    if (argc != 2) return false;
    const std::string arg = argv[1];
    if (arg == "--help" || arg == "-h")
        printf("%s\n%s", kUsage, help_text().c_str());
    else if (arg == "--version")
        printf("vantor %s\n", VANTOR_VERSION);
    else
        return false;
    return true;
}

// The X display GLUT would open: the one its -display option names, or null for $DISPLAY.
// Whether it answers is asked within a bound (display_probe.h).
static const char* display_option(int argc, char** argv) {
    const char* name = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "-display") == 0) name = argv[i + 1];
    return name;
}

// Whether the display opens; one that does not answer ends the interactive mode with
// an error, and playback goes offscreen after a line that says why.
static bool x_display_reachable(int argc, char** argv) {
    const char* name = display_option(argc, argv);
    const DisplayAnswer answer = x_display_answer(name);
    if (answer != DISPLAY_SILENT) return answer == DISPLAY_OPENS;
    const std::string shown = display_for_message(name ? name : getenv("DISPLAY"));
    if (argc != 3) {
        fprintf(stderr,
                "Error: the X display %s does not answer (waited %d s); vantor needs one for "
                "the interactive window\n",
                shown.c_str(), kDisplayAnswerSeconds);
        exit(1);
    }
    fprintf(stderr, "The X display %s does not answer (waited %d s): playing back offscreen\n",
            shown.c_str(), kDisplayAnswerSeconds);
    return false;
}

// Under an address-space limit (ulimit -v), before any OpenGL starts: frames whose own
// buffers (frame_bytes) take more than the limit are refused with one line, and Mesa's
// software rasteriser, which starts a thread a core unless LP_NUM_THREADS says otherwise,
// each reserving some 130 MB, gets as many as the limit leaves room for after the frames,
// the mesh (its file's bytes and the arrays made from them, about as large again) and
// what a viewer needs besides; a thread count the user set stays.
static void fit_to_memory_limit(const FrameOptions& frames, const char* mesh) {
    static const double kViewerBytes = 768.0 * (1 << 20), kThreadBytes = 160.0 * (1 << 20);
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    const double bytes = static_cast<double>(limit.rlim_cur), frame = frame_bytes(frames);
    if (frame > bytes) {
        const DrawnFrame f = drawn_frame(frames);
        std::string drawn;
        if (f.supersample > 1)
            drawn = " drawn at " + std::to_string(f.supersample) + " times the size (" +
                    std::to_string(f.width * f.supersample) + "x" +
                    std::to_string(f.height * f.supersample) + ")";
        else if (f.samples > 1)
            drawn = " with " + std::to_string(f.samples) + " samples a pixel";
        fprintf(stderr,
                "Error: frames of %dx%d%s need about %.1f GB of memory, more than the limit "
                "allows (ulimit -v %llu KiB)\n",
                f.width, f.height, drawn.c_str(), frame / 1e9,
                static_cast<unsigned long long>(limit.rlim_cur >> 10));
        exit(1);
    }
    if (getenv("LP_NUM_THREADS")) return;
    struct stat st;
    const double mesh_bytes = mesh && stat(mesh, &st) == 0 ? static_cast<double>(st.st_size) : 0;
    const double room = bytes - kViewerBytes - frame - 2 * mesh_bytes;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const double threads = std::max(1.0, std::min(std::floor(room / kThreadBytes),
                                                  static_cast<double>(cores > 0 ? cores : 1)));
    setenv("LP_NUM_THREADS", std::to_string(static_cast<long>(threads)).c_str(), 1);
}

// Says where the positions are drawn, when not as the file gives them: relative to an
// offset, in units of a power of two, or both (interactive mode; mesh.h's rules).
static void say_where_positions_are() {
    const double* offset = g_extras.offset;
    const bool offset_taken = offset[0] != 0 || offset[1] != 0 || offset[2] != 0;
    if (!offset_taken && g_extras.scale == 1) return;
    fprintf(stderr, "Positions are drawn");
    if (offset_taken)
        fprintf(stderr, " relative to the offset %.17g %.17g %.17g", offset[0], offset[1], offset[2]);
    if (g_extras.scale != 1)
        fprintf(stderr, "%s in units of 2^%d", offset_taken ? "," : "", -std::ilogb(g_extras.scale));
    fprintf(stderr, "\n");
}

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
    if (answered_help(argc, argv)) return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
    // Exactly two arguments: the second is a playback file, read before any window
    // exists; it switches playback mode on. The frames' size and antialiasing come from
    // the environment, checked before anything else, and the path must be made for
    // frames of that shape.
    FrameOptions frames;
    if (argc == 3) {
        std::string error;
        if (!read_frame_options(frames, error)) {
            fprintf(stderr, "%s\n", error.c_str());
            exit(1);
        }
        load_playback(argv[2], g_projection_matrix, g_gl_states);
        if (!g_gl_states.empty() &&
            !frame_aspect_agrees(argv[2], g_projection_matrix, frames, error)) {
            fprintf(stderr, "%s\n", error.c_str());
            exit(1);
        }
    }

    fit_to_memory_limit(frames, argv[1]);
    // Without an X display playback draws offscreen; the interactive window cannot.
    const bool window = x_display_reachable(argc, argv);
    if (!window && argc != 3) {
        fprintf(stderr,
                "Error: vantor needs an X display for the interactive window; playback runs "
                "without one\n");
        exit(1);
    }

    // One double-buffered window with a depth buffer; playback frames of another size or
    // antialiased are drawn offscreen in its context.
    if (window) {
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);
        glutInitWindowSize(kWindowWidth, kWindowHeight);
        glutCreateWindow(kWindowTitle);
        // GLUT may have taken every argument as one of its own options.
        if (argc < 2) {
            fprintf(stderr, "%s\n", kUsage);
            exit(1);
        }
    }
    if (g_playback) open_playback_target(frames, window);

    // The mesh into the scene store, the one place it is loaded in either mode.
    load_ply(argv[1], g_points, g_colors, g_faces);
    if (!window) play_back(g_frame_target);
    if (!g_playback) say_where_positions_are();

    // Seen at the start-up scale, with the mouse navigation and its pick of the axes marker.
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
