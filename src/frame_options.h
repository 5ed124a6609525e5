// frame_options: the size and antialiasing of playback's frames, as the environment
// (VANTOR_FRAME_SIZE, VANTOR_ANTIALIAS) and vantor-path's --size give them, and the aspect
// of a projection that must agree with the frame's. No OpenGL.
#ifndef VANTOR_FRAME_OPTIONS_H
#define VANTOR_FRAME_OPTIONS_H

#include <string>

#include "mesh.h"

// The environment variables that choose playback's frames.
constexpr const char kFrameSizeVariable[] = "VANTOR_FRAME_SIZE";
constexpr const char kAntialiasVariable[] = "VANTOR_ANTIALIAS";
constexpr const char kBackgroundVariable[] = "VANTOR_BACKGROUND";
// And those that choose how a surface is lit, in the window and in playback.
constexpr const char kCreaseVariable[] = "VANTOR_CREASE";
constexpr const char kShadeColoursVariable[] = "VANTOR_SHADE_COLOURS";

// The largest side a frame size may name, far beyond what OpenGL implementations offer:
// the context in use sets the real limit, which playback checks once it has one.
constexpr int kMaxFrameSide = 1000000;

// The samples a pixel that multisampling antialiasing asks for: the one count that every
// implementation with multisampling offers.
constexpr int kMultisamples = 4;

// How playback antialiases its frames.
enum Antialias {
    ANTIALIAS_NONE,
    // kMultisamples samples a pixel where the context offers them, otherwise supersampling
    // by 2 (as many samples a pixel).
    ANTIALIAS_MULTISAMPLE,
    // Drawn at `supersample` times the width and height, scaled down with an area filter.
    ANTIALIAS_SUPERSAMPLE,
};

// What is drawn where the mesh is not: a colour, or nothing at all (alpha 0 in an RGBA
// frame). Black by default, as frames always were.
struct Background {
    unsigned char r = 0, g = 0, b = 0;
    bool transparent = false;
};

// What the environment asks of playback's frames.
struct FrameOptions {
    int width = 0, height = 0;  // 0 x 0: not given, the window's size (view.h)
    Antialias antialias = ANTIALIAS_NONE;
    int supersample = 1;  // with ANTIALIAS_SUPERSAMPLE: the factor, 2 to kMaxSupersample
    Background background;
    // A transparent frame needs an alpha channel, which only the framebuffer object has.
    bool offscreen() const {
        return width > 0 || antialias != ANTIALIAS_NONE || background.transparent;
    }
};

// The largest supersampling factor VANTOR_ANTIALIAS accepts (16 samples a pixel).
constexpr int kMaxSupersample = 4;

// The frame `options` ask for as drawn: its size (the window's when none is asked for),
// the factor it is drawn larger by, and the samples a pixel drawn has (multisampling taken
// as the context offering it).
struct DrawnFrame {
    int width, height;
    int supersample, samples;
    int channels;  // of the frame read back: 4 (RGBA) for a transparent background, else 3
};
DrawnFrame drawn_frame(const FrameOptions& options);

// The memory playback's frames take, in bytes: the framebuffer's colour and depth (8 bytes
// a sample drawn, and a resolved copy when multisampled), the two frames read back that the
// drawing and the writer thread take turns with (of the drawn size), the frame scaled down
// when drawn larger, and the PNG encoder's filtered rows and deflated strips (about twice
// the frame). Measured with llvmpipe at 8192 x 6144: within a tenth of what a viewer's
// address space grows by.
double frame_bytes(const FrameOptions& options);

// How a frame size is written, as the messages that refuse one say it.
constexpr const char kFrameSizeForm[] = "WIDTHxHEIGHT, two whole numbers of at least 1";

// Reads "WIDTHxHEIGHT" (two whole numbers from 1 to kMaxFrameSide). Returns false with
// what was expected in `error` ("is 'abc': expected WIDTHxHEIGHT ...", without the name it
// came from).
bool parse_frame_size(const std::string& text, int& width, int& height, std::string& error);

// A frame size as parse_frame_size reads it: "640x480".
std::string size_text(int width, int height);

// Reads an antialiasing value: 4 (multisampling), ss2 to ss4 (supersampling), off (also 0
// and 1). Returns false with what was expected in `error` ("is '8': expected ...").
bool parse_antialias(const std::string& text, FrameOptions& options, std::string& error);

// Reads a background: #rrggbb, one of the names kBackgroundNames lists, or transparent.
// Returns false with what was expected in `error` ("is 'pink': expected ...").
bool parse_background(const std::string& text, Background& background, std::string& error);

// The names a background may be given by, for messages and help: "black, white, ...".
extern const char kBackgroundNames[];

// Reads VANTOR_FRAME_SIZE, VANTOR_ANTIALIAS and VANTOR_BACKGROUND; one that is unset or empty asks for
// nothing. Returns false with one line for the user ("Error: VANTOR_FRAME_SIZE ...") if
// any holds what it cannot take.
bool read_frame_options(FrameOptions& options, std::string& error);

// Reads a crease angle: degrees from 0 (flat) to 180 (smooth), a decimal number.
bool parse_crease(const std::string& text, double& degrees, std::string& error);

// Reads whether colours are shaded: on or off (also 1 and 0).
bool parse_shade_colours(const std::string& text, bool& shade, std::string& error);

// Reads VANTOR_CREASE and VANTOR_SHADE_COLOURS into `options` (unset or empty: the
// defaults). False with one line for the user ("Error: VANTOR_CREASE ...") if either
// holds what it cannot take.
bool read_surface_options(SurfaceOptions& options, std::string& error);

// The width over the height of the view that `projection` (column-major) shows, for the
// orthographic and the perspective matrices that vantor and vantor-path write; 0 if it
// shows none (a zero or non-finite scale).
double projection_aspect(const double projection[16]);

// True if a frame of width x height shows a projection of `aspect` without stretching it:
// the aspects agree to well within a pixel.
bool aspect_matches(double aspect, int width, int height);

// `projection` refitted to frames of width x height: its vertical extent kept, its
// horizontal one made to the frame's aspect, its cameras' view otherwise unchanged.
void fit_projection(double projection[16], int width, int height);

// True if the frames `options` ask for show the playback file `path`'s projection without
// stretching it, or ask for no size. Otherwise false with one line for the user in `error`
// ("Error: ... aspect ..."): playback refuses a path made for frames of another shape.
bool frame_aspect_agrees(const std::string& path, const double projection[16],
                         const FrameOptions& options, std::string& error);

#endif
