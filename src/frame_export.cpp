// frame_export: playback's frames: every camera of the path drawn (draw_scene) into the
// window's back buffer or a framebuffer object (FrameTarget), read back, and handed to a
// writer thread that scales it down if it was drawn larger, encodes its PNG upright
// (png_writer) and writes it, in camera order, through replace_file.

#include "frame_export.h"

#include <GL/glut.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "looks.h"
#include "file_bytes.h"
#include "offscreen.h"
#include "png_writer.h"
#include "progress.h"
#include "recording.h"
#include "replace_file.h"
#include "view.h"

// A frame as glReadPixels packs it: RGB (3 channels) or RGBA (4), rows padded to 4 bytes,
// the bottom row first.
struct FramePixels {
    unsigned char* data = nullptr;
    int width = 0, height = 0;
    int channels = 3;
};

// Bytes of a frame's row, padded to 4 as glReadPixels packs them.
static size_t row_bytes(int width, int channels) {
    return (static_cast<size_t>(width) * channels + 3) & ~static_cast<size_t>(3);
}

// The threads a frame's PNG strips are compressed on: as many as the encoder takes, but no
// more than the software renderer's threads where they are set (LP_NUM_THREADS, as
// vantor-path render sets it so that its viewers share the cores), so that the encoder does
// not take cores the other viewers draw on. The files are the same bytes either way.
static int png_threads() {
    const char* threads = getenv("LP_NUM_THREADS");
    const int n = threads ? atoi(threads) : kMostPngStrips;
    return std::max(1, std::min(n, kMostPngStrips));
}

// False when the frame could not be written, with `no_memory` set when it was its
// encoding that failed (memory, all that the encoder can run short of).
static bool write_png(const char* path, const FramePixels& frame, std::vector<unsigned char>& png,
                      PngScratch& scratch, mode_t mode, bool& no_memory) {
    // Encode in memory and write the bytes ourselves, so that a failing write or close is
    // seen. Through a file beside the frame: a link or file at its name is replaced, never
    // written through, and an earlier frame of the same name stays whole until then.
    PngImage image;
    image.pixels = frame.data;
    image.width = frame.width, image.height = frame.height;
    image.channels = frame.channels;
    image.stride = row_bytes(frame.width, frame.channels);
    image.bottom_up = true;
    static const int kPngThreads = png_threads();
    no_memory = !encode_png(image, png, scratch, kPngThreads);
    if (no_memory) return false;
    return replace_file(path, {{png.data(), png.size()}}, false, mode) == 0;
}

// The hand-off between the export's main thread, which draws and reads back the frames,
// and its writer thread, which encodes and writes them. One frame is in the writer's hands
// at a time.
struct FrameHandOff {
    std::mutex lock;
    std::condition_variable changed;
    FramePixels* frame = nullptr;    // the frame handed over; null again once it is written
    unsigned index = 0;              // its camera index
    bool failed = false;             // the frame at `index` could not be written
    bool no_memory = false;          // for want of memory to encode it
    bool finished = false;           // no further frame comes
    mode_t mode = 0;                 // the mode of the frame files
    std::vector<unsigned char> png;  // the encoder's output, reused for every frame
    PngScratch scratch;              // and its work space
    int supersample = 1;             // frames are drawn this many times larger...
    FramePixels scaled;              // ...and scaled down into this buffer
};

// Scales `drawn` down by `factor` in each direction into `frame`: every pixel of the frame
// is the rounded mean of the factor x factor pixels it covers (an area filter), in each of
// its 3 (RGB) or 4 (RGBA) channels.
static void scale_down(const FramePixels& drawn, FramePixels& frame, int factor) {
    const int n = factor * factor;
    const int channels = frame.channels;
    const size_t in_step = row_bytes(drawn.width, channels);
    const size_t out_step = row_bytes(frame.width, channels);
    for (int y = 0; y < frame.height; ++y) {
        unsigned char* out = frame.data + y * out_step;
        for (int x = 0; x < frame.width; ++x)
            for (int c = 0; c < channels; ++c) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    const unsigned char* in =
                        drawn.data + (y * factor + dy) * in_step + channels * x * factor + c;
                    for (int dx = 0; dx < factor; ++dx) sum += in[channels * dx];
                }
                out[channels * x + c] = static_cast<unsigned char>((sum + n / 2) / n);
            }
    }
}

// Writes a frame read back from OpenGL (bottom row first) upright; a frame drawn larger
// is scaled down into h.scaled first.
static bool write_frame(FrameHandOff& h, FramePixels& frame, unsigned index) {
    FramePixels& image = h.supersample > 1 ? h.scaled : frame;
    if (h.supersample > 1) scale_down(frame, image, h.supersample);
    return write_png(frame_name(index).c_str(), image, h.png, h.scratch, h.mode, h.no_memory);
}

static void frame_writer(FrameHandOff* h) {
    std::unique_lock<std::mutex> lock(h->lock);
    for (;;) {
        h->changed.wait(lock, [h] { return h->frame || h->finished; });
        if (!h->frame) return;
        FramePixels* frame = h->frame;
        const unsigned index = h->index;
        lock.unlock();
        const bool ok = write_frame(*h, *frame, index);
        lock.lock();
        h->failed = !ok;
        h->frame = nullptr;
        h->changed.notify_all();
    }
}

// Waits until the writer has finished the frame it holds; false if that frame failed.
static bool wait_for_writer(FrameHandOff& h) {
    std::unique_lock<std::mutex> lock(h.lock);
    h.changed.wait(lock, [&h] { return !h.frame; });
    return !h.failed;
}

// The matrices, pixel packing, background and viewport the export draws with.
static void begin_export(const double projection[16], const FrameTarget& t, int drawn_width,
                         int drawn_height, bool alpha) {
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(projection);
    glMatrixMode(GL_MODELVIEW);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The background: black and opaque unless asked for (OpenGL's own clear colour).
    glClearColor(t.background.r / 255.0f, t.background.g / 255.0f, t.background.b / 255.0f,
                 alpha ? 0.0f : 1.0f);
    // A framebuffer object is drawn whole, as the window is by its reshape; its colour
    // attachment is what open_frame_target left to read.
    if (t.framebuffer)
        glViewport(0, 0, drawn_width, drawn_height);
    else
        glReadBuffer(GL_BACK);
}

// Hands frame i to the writer thread, or without one writes it here; false (h.failed)
// when it could not be written.
static bool hand_over(FrameHandOff& h, std::thread& writer, FramePixels& image, unsigned i) {
    if (writer.joinable()) {
        std::lock_guard<std::mutex> lock(h.lock);
        h.frame = &image;
        h.index = i;
        h.changed.notify_all();
        return true;
    }
    if (write_frame(h, image, i)) return true;
    h.failed = true;
    h.index = i;
    return false;
}

// Waits for the frame the writer holds, then ends its thread.
static void stop_writer(FrameHandOff& h, std::thread& writer) {
    wait_for_writer(h);
    if (!writer.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(h.lock);
        h.finished = true;
        h.changed.notify_all();
    }
    writer.join();
}

// Draws the frame of the camera `state` and reads it back into `image` (of the drawn
// size, RGBA for a transparent background); in the window, then presents it.
static void draw_frame(const FrameTarget& t, const double* state, FramePixels& image) {
    glLoadMatrixd(state);
    // Read the back buffer before presenting it: after a swap its content is undefined.
    draw_scene();
    if (t.framebuffer) frame_buffer_resolve();
    glReadPixels(0, 0, image.width, image.height, image.channels == 4 ? GL_RGBA : GL_RGB,
                 GL_UNSIGNED_BYTE, image.data);
    if (!t.framebuffer) glutSwapBuffers();
}

ExportStatus export_frames(const double projection[16], const std::vector<double*>& states,
                           std::string& failed, FILE* progress, const FrameTarget* target) {
    const FrameTarget window;
    const FrameTarget& t = target ? *target : window;
    const int width = t.framebuffer ? t.width : glutGet(GLUT_WINDOW_WIDTH);
    const int height = t.framebuffer ? t.height : glutGet(GLUT_WINDOW_HEIGHT);
    const int factor = t.framebuffer ? t.supersample : 1;
    const int drawn_width = width * factor, drawn_height = height * factor;

    // Two RGB buffers of the drawn size, rows padded to 4 bytes as glReadPixels packs
    // them: the main thread reads a frame into one while the writer encodes the frame
    // before from the other. Frames drawn larger have a third, of the frame's size.
    if (width <= 0 || height <= 0) return EXPORT_NO_BUFFER;
    const bool alpha = t.framebuffer && t.background.transparent;
    const int channels = alpha ? 4 : 3;
    const size_t step = row_bytes(drawn_width, channels);
    const size_t bytes = step * static_cast<size_t>(drawn_height);
    const size_t scaled_bytes =
        factor > 1 ? row_bytes(width, channels) * static_cast<size_t>(height) : 0;
    unsigned char* pixels = new (std::nothrow) unsigned char[2 * bytes + scaled_bytes];
    if (!pixels) return EXPORT_NO_BUFFER;
    FramePixels images[2] = {{pixels, drawn_width, drawn_height, channels},
                             {pixels + bytes, drawn_width, drawn_height, channels}};

    FrameHandOff h;
    h.mode = new_file_mode();
    h.supersample = factor;
    if (factor > 1) h.scaled = {pixels + 2 * bytes, width, height, channels};
    // Without a thread the frames are written in turn on this one.
    std::thread writer;
    try {
        writer = std::thread(frame_writer, &h);
    } catch (const std::system_error&) {
    }
    ProgressLine shown(progress);

    begin_export(projection, t, drawn_width, drawn_height, alpha);

    ExportStatus status = EXPORT_OK;
    for (unsigned i = 0; i < states.size(); ++i) {
        FramePixels& image = images[i % 2];
        draw_frame(t, states[i], image);
        // The frame before must be on disk before this one is handed over, so that
        // files appear in camera order and none follows a failed one.
        if (!wait_for_writer(h)) break;
        shown.show(i, static_cast<unsigned>(states.size()), false);
        if (!hand_over(h, writer, image, i)) break;
    }
    stop_writer(h, writer);
    if (h.failed) {
        failed = frame_name(h.index);
        status = h.no_memory ? EXPORT_NO_MEMORY : EXPORT_WRITE_FAILED;
    }
    const unsigned done = h.failed ? h.index : static_cast<unsigned>(states.size());
    shown.show(done, static_cast<unsigned>(states.size()), true);
    delete[] pixels;
    return status;
}

FrameTarget g_frame_target;

bool open_frame_target(const FrameOptions& options, FrameTarget& target, std::string& error) {
    target = FrameTarget();
    target.background = options.background;
    target.framebuffer = true;
    target.width = options.width ? options.width : kWindowWidth;
    target.height = options.height ? options.height : kWindowHeight;
    if (options.antialias == ANTIALIAS_MULTISAMPLE) {
        if (frame_buffer_max_samples() >= kMultisamples)
            target.samples = kMultisamples;
        else
            target.supersample = 2;
    } else if (options.antialias == ANTIALIAS_SUPERSAMPLE) {
        target.supersample = options.supersample;
    }

    // The size drawn, in the context's limits.
    const long largest = frame_buffer_max_size();
    const long drawn_width = static_cast<long>(target.width) * target.supersample;
    const long drawn_height = static_cast<long>(target.height) * target.supersample;
    if (drawn_width > largest || drawn_height > largest) {
        const std::string size = std::to_string(target.width) + "x" + std::to_string(target.height);
        error = std::string("Error: ") + kFrameSizeVariable + " " + size;
        if (target.supersample > 1)
            error += " drawn at " + std::to_string(target.supersample) + " times the size (" +
                     std::to_string(drawn_width) + "x" + std::to_string(drawn_height) + ")";
        error += " is larger than this OpenGL's largest frame, " + std::to_string(largest) + "x" +
                 std::to_string(largest);
        return false;
    }
    std::string why;
    if (!frame_buffer_open(static_cast<int>(drawn_width), static_cast<int>(drawn_height),
                           target.samples, why)) {
        error = "Error: " + why;
        return false;
    }
    return true;
}

void play_back(const FrameTarget& target) {
    // Progress only for a person watching: scripts and logs see what they always saw.
    FILE* progress = isatty(STDERR_FILENO) ? stderr : nullptr;
    std::string failed;
    switch (export_frames(g_projection_matrix, g_gl_states, failed, progress, &target)) {
        case EXPORT_OK:
            exit(0);
        case EXPORT_NO_BUFFER:
            fprintf(stderr, "Can't create image buffer\n");
            exit(1);
        case EXPORT_WRITE_FAILED:
            fprintf(stderr, "Error writing %s\n", failed.c_str());
            exit(1);
        case EXPORT_NO_MEMORY:
            fprintf(stderr, "Error writing %s: not enough memory to encode it%s\n", failed.c_str(),
                    memory_limits_in_force().c_str());
            exit(1);
    }
    exit(1);
}

void open_playback_target(const FrameOptions& options, bool window) {
    std::string error;
    g_frame_target.background = options.background;
    if (!window && !offscreen_context(error)) {
        // Under a memory limit the likely cause is the limit.
        const std::string limits = memory_limits_in_force();
        if (!limits.empty())
            fprintf(stderr, "Error: not enough memory for OpenGL without an X display%s (%s)\n",
                    limits.c_str(), error.c_str());
        else
            fprintf(stderr, "Error: no X display, and no OpenGL without one (%s)\n", error.c_str());
        exit(1);
    }
    if ((!window || options.offscreen()) && !open_frame_target(options, g_frame_target, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        exit(1);
    }
}
