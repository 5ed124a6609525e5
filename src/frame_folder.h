// frame_folder: a folder of numbered PNG frames, as playback writes them, looked at against
// the path they are the frames of: which frames are there, which are missing, which differ
// in size or kind from the rest, which lie beyond the path. Reads the frames' PNG headers
// only; no OpenGL, no image library.
#ifndef VANTOR_FRAME_FOLDER_H
#define VANTOR_FRAME_FOLDER_H

#include <cstddef>
#include <string>
#include <vector>

#include "frame_name.h"

// What a PNG's header says of its pixels.
struct PngShape {
    unsigned long width = 0, height = 0;
    int bit_depth = 0, color_type = -1;  // as the IHDR chunk holds them
    bool operator==(const PngShape& o) const {
        return width == o.width && height == o.height && bit_depth == o.bit_depth &&
               color_type == o.color_type;
    }
    bool operator!=(const PngShape& o) const { return !(*this == o); }
};

// Reads the signature and the IHDR chunk of the PNG `file`; false when it cannot be read
// or is not a PNG.
bool read_png_shape(const std::string& file, PngShape& shape);

// "640x480 RGB", "1920x1080 RGBA 16-bit".
std::string describe_shape(const PngShape& shape);

// A run of frame numbers, both ends included.
struct FrameRange {
    size_t first = 0, last = 0;
};

// The frames of a folder against a path of `cameras` cameras.
struct FrameFolderCheck {
    size_t cameras = 0;  // frames the path has
    size_t present = 0;  // of them, frames there and of the folder's shape
    PngShape shape;      // of most frames (of the lowest-numbered first among equals),
                         // or the one asked for
    std::vector<FrameRange> missing;  // frames of the path not there
    struct Unlike {
        FrameRange range;
        std::string what;  // "640x480 RGB", or "not a PNG"
    };
    std::vector<Unlike> unlike;      // frames there, but not of `shape` (consecutive alike)
    std::vector<FrameRange> beyond;  // frames past the path's last
    bool complete() const { return missing.empty() && unlike.empty() && beyond.empty(); }
};

// Looks at the frames in `dir` against `cameras` (files whose names are not frame names
// are not looked at). `want`, when its width is not 0, is the shape every frame must have;
// otherwise that of most frames. False with the "Error" line when `dir` cannot be read.
bool check_frame_folder(const std::string& dir, size_t cameras, const PngShape& want,
                        FrameFolderCheck& check, std::string& error);

// The runs of consecutive numbers in the sorted `numbers`.
std::vector<FrameRange> ranges_of(const std::vector<size_t>& numbers);

// "frame 7", "frames 10 to 19".
std::string describe_range(const FrameRange& range);

#endif
