// stills: one frame of a mesh as a PNG (still), and a contact sheet of views around it in
// one PNG (sheet), rendered by the viewer as render_path renders any path. No OpenGL.
#ifndef VANTOR_STILLS_H
#define VANTOR_STILLS_H

#include <cstddef>
#include <string>

#include "render.h"

struct StillOptions {
    std::string mesh, out;  // the PLY mesh and the PNG to make
    std::string path;       // a camera path to take frame `frame` of; empty: an orbit camera
    size_t frame = 0;
    FrameRequest frame_request;  // as for render_path
    bool quiet = false;   // no last line saying what was written
};

// Writes the still: camera `o.frame` of `o.path`, or the one camera `make_orbit` writes,
// played as a playback plays it, so that the PNG is that playback's frame byte for byte.
// Every check comes before the viewer starts. False with the "Error" line in `error`.
bool make_still(const StillOptions& o, const OrbitMaker& make_orbit, std::string& error);

struct SheetOptions {
    std::string mesh, out;  // the PLY mesh and the PNG to make
    size_t views = 8;       // cameras of the orbit, one a tile
    size_t columns = 0;     // tiles a row; 0: half the views (two rows)
    FrameRequest frame_request;  // the size is each view's
    size_t jobs = 0;        // as for render_path
    bool quiet = false;
};

// The size of each view of a sheet when none is asked for.
constexpr const char kSheetViewSize[] = "320x240";
// The pixels between the views of a sheet, in its background.
constexpr int kSheetGap = 4;

// Writes the sheet: the `o.views` frames of the orbit `make_orbit` writes, in order, in
// rows of `o.columns`, kSheetGap pixels apart. False with the "Error" line in `error`.
bool make_sheet(const SheetOptions& o, const OrbitMaker& make_orbit, std::string& error);

#endif
