// viewer: the viewer's functions and global state, one file per job, all reached through
// this header by main.cpp, the tests and the benchmark:
//   scene.cpp         the scene store and g_extras, and loading the mesh into them
//   looks.cpp         drawing the store: the table of looks, one function each
//   recording.cpp     the camera path: sampling, standard output, the playback file
//   frame_export.cpp  playback's frames into the window or a framebuffer object
//   window.cpp        the window's callbacks: display, keyboard, idle, draw_axes
//
// The order of the work:
//   1. load_playback reads a playback file before any window opens; main opens the window
//      or, without an X display, an offscreen context (open_playback_target), then
//      load_ply fills the scene store (g_points, g_colors, g_faces) and g_extras once,
//      through read_mesh, before the event loop: the one place the mesh is loaded.
//   2. Interactive: display draws the mesh (draw_scene), takes a camera sample when one
//      is due (sample_camera: more than 40 ms since the last, FPS_record) and swaps;
//      idle asks for the next redisplay; Escape (keyboard) writes playback.bin and exits.
//   3. Playback: idle (without an X display, main at once, in the EGL context) runs
//      export_frames once through play_back: each camera drawn into the window's back
//      buffer, or into a framebuffer object for another size or antialiasing
//      (open_frame_target), read back and handed to a writer thread that scales it down
//      if it was drawn larger, flips, encodes and writes its PNG; then it exits.
//   draw_axes is the picking marker: zpr draws it in selection mode only, never on screen.
//
// Rules a change must keep:
//   - Every OpenGL and GLUT call stays on the main thread; the frame writer thread touches
//     only the pixels it is handed and the file system, the output writer only standard
//     output and error.
//   - Colours the file gives are drawn unlit, as they are: a mesh's vertex colours carry
//     its shape. Only a surface or cloud without colours is lit (a headlight at the eye).
//   - draw_scene draws from arrays, and every frame is byte for byte the one its
//     immediate-mode loop (draw_scene_immediate) draws: colours reach OpenGL as
//     c / 255.0f floats, never as bytes, which it converts another way.
//   - Every OpenGL state the drawing needs is set by draw_scene (or what it calls), never
//     at start-up: playback without a display has no window start-up, and its frames must
//     stay the window's byte for byte. No GLUT call outside the window's paths.
//   - The back buffer is read before the swap (its content is undefined after it), and a
//     frame is handed over only once the one before is on disk: frames appear in camera
//     order, and none after a failed one.
//   - Every file goes through replace_file: written beside its name, renamed when whole.
//   - Standard output is a report: samples and pick reports go through a writer thread
//     (print_output), so that a reader that falls behind never stalls the event loop, and
//     a reader that goes away does not stop the viewer (main ignores SIGPIPE).
//   - The scene store and g_extras are written once, at start-up (load_ply, set_scene);
//     code that changes them afterwards calls scene_changed, and only then does the
//     drawing make its copies of them again: no frame compares the store with a copy.
//   - Failures print one line on standard error and exit 1 here; the readers only report.
#ifndef VANTOR_VIEWER_H
#define VANTOR_VIEWER_H

#include "frame_export.h"
#include "looks.h"
#include "mesh.h"
#include "recording.h"
#include "scene.h"
#include "window.h"

#endif
