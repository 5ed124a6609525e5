// png_writer: frames encoded as PNG files in memory, the rows filtered and compressed in
// strips side by side, the file's chunks written by libpng. No OpenGL.
#ifndef VANTOR_PNG_WRITER_H
#define VANTOR_PNG_WRITER_H

#include <cstddef>
#include <vector>

// The pixels of an image: 8 bits a channel, RGB (3 channels) or RGBA (4), `stride`
// bytes from the start of one row in memory to the next. `bottom_up`: the first row in
// memory is the image's bottom row, as glReadPixels reads a frame; the file is upright.
struct PngImage {
    const unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    int channels = 3;
    size_t stride = 0;
    bool bottom_up = false;
};

// What encode_png keeps between frames so that a run of frames allocates once.
struct PngScratch {
    struct Strip {
        std::vector<unsigned char> filtered;  // the strip's rows, each after its filter byte
        std::vector<unsigned char> deflated;  // those rows compressed, with room to spare
        size_t deflated_size = 0;             // the bytes of it in use
        unsigned long adler = 0;              // their zlib checksum
    };
    std::vector<Strip> strips;
};

// The compression encode_png uses, chosen by measurement on rendered frames (mostly one
// background colour with smooth shading): each row minus the row above it ("up" filter),
// then only runs of one byte (zlib's Z_RLE) at level 1. Runs reach no further back than
// one byte, so strips compressed apart cost no size: files 10% smaller than OpenCV's
// default PNG writer makes and about as costly in CPU, with the strips side by side.
const int kPngCompressionLevel = 1;
// Rows are compressed in strips of at least this many bytes, on up to kMostPngStrips
// threads (the calling one among them): a 640 x 480 frame in three, 1920 x 1080 in four.
const size_t kPngStripBytes = 256 << 10;
const int kMostPngStrips = 4;

// Encodes `image` as a PNG file into `png` (replacing what it held), 8 bits a channel,
// colour type RGB or RGBA, not interlaced, its strips on at most `most_threads` threads (the
// calling one among them). The bytes depend on the image alone, not on the threads.
// Returns false, with `png` empty, when the image has no pixels, an unsupported channel
// count, or memory cannot hold the work.
bool encode_png(const PngImage& image, std::vector<unsigned char>& png, PngScratch& scratch,
                int most_threads = kMostPngStrips);

#endif
