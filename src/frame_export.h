// frame_export: playback's frames drawn and written as numbered PNG files, into the
// window or a framebuffer object. frame_export.cpp defines it.
#ifndef VANTOR_FRAME_EXPORT_H
#define VANTOR_FRAME_EXPORT_H

#include <cstdio>
#include <string>
#include <vector>

#include "frame_name.h"
#include "frame_options.h"

enum ExportStatus { EXPORT_OK, EXPORT_NO_BUFFER, EXPORT_WRITE_FAILED, EXPORT_NO_MEMORY };

// Where the export draws its frames: the window's back buffer at the window's size, or the
// framebuffer object of offscreen.h (open_frame_target opens it).
struct FrameTarget {
    bool framebuffer = false;
    int width = 0, height = 0;  // with a framebuffer: the frame files' size
    int samples = 0;            // multisamples a pixel; 0: one
    int supersample = 1;        // drawn this many times wider and higher, scaled down by area
    Background background;      // the clear colour; transparent: RGBA frames (framebuffer only)
};

// The target playback draws into: the window's, unless open_playback_target opened another.
extern FrameTarget g_frame_target;

// Opens the framebuffer object in the current context for the frames `options` ask for:
// their size (the window's 640 x 480 if none), antialiased by multisampling where the
// context offers kMultisamples, otherwise by supersampling. Returns false with one line
// for the user ("Error: ...") if the size is beyond the context's largest or the context
// cannot make it; nothing has been drawn then.
bool open_frame_target(const FrameOptions& options, FrameTarget& target, std::string& error);

// Renders every camera of `states` under `projection` into `target` and writes each
// upright frame as frame_name(i) in the working directory.
// A writer thread encodes and writes each frame while the next is drawn; all OpenGL
// and GLUT work stays on the calling thread. Each file is written beside its name and
// renamed over it when complete, in camera order. EXPORT_NO_BUFFER if the image buffers
// cannot be created; EXPORT_WRITE_FAILED with the frame's name in `failed` if a frame
// cannot be written (no partial file is left, no later frame is written), and
// EXPORT_NO_MEMORY so when memory ran short for its encoding. It returns
// once every file is closed. With `progress`, a line there shows frames written of
// all, frames a second and the time left, rewritten in place and ended with a newline.
// Without `target` the frames are the window's back buffer, at the window's size.
ExportStatus export_frames(const double projection[16], const std::vector<double*>& states,
                           std::string& failed, FILE* progress = nullptr,
                           const FrameTarget* target = nullptr);

// Makes ready what playback draws into, before the mesh is loaded: without a `window`,
// an offscreen OpenGL context (exits 1 with one line on standard error if there is none);
// then, without a window or for frames that `options` ask of another size or antialiased,
// g_frame_target's framebuffer object (exits 1 with open_frame_target's line if it
// cannot be made).
void open_playback_target(const FrameOptions& options, bool window);

// Exports g_gl_states under g_projection_matrix into `target` (with the progress line when
// standard error is a terminal) and exits 0, or prints the failure and exits 1.
[[noreturn]] void play_back(const FrameTarget& target);

#endif
