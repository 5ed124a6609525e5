// offscreen: OpenGL without a window. An EGL context with no window system (Mesa's
// surfaceless platform, the device platform as a fallback), and the framebuffer object
// that playback draws its frames into when it has no window or renders another size.
#ifndef VANTOR_OFFSCREEN_H
#define VANTOR_OFFSCREEN_H

#include <string>

// Makes a compatibility-profile OpenGL context current on the calling thread, with no
// window and no surface. Returns false with the reason in `error` when no platform gives
// one; the context lives until the process ends.
bool offscreen_context(std::string& error);

// The largest width and height of a framebuffer object, and the most samples a pixel, that
// the current context offers.
int frame_buffer_max_size();
int frame_buffer_max_samples();

// Creates a framebuffer object of width x height pixels with a depth buffer, `samples`
// samples a pixel (0 or 1: one), and binds it for drawing and reading. Its rows are stored
// top row first, as a window's are, so that a frame rasterizes exactly as in the window.
// Returns false with the reason in `error` if the context cannot make it.
bool frame_buffer_open(int width, int height, int samples, std::string& error);

// Makes the frame just drawn readable by glReadPixels (it resolves the samples into one
// colour a pixel); drawing the next frame needs no other call.
void frame_buffer_resolve();

#endif
