// png_writer: a frame filtered and deflated in strips, each on a thread of its own, the
// strips' deflate streams joined into the one zlib stream of the file (as pigz joins
// them: every strip but the last ends on a byte boundary with a sync flush, the checksums
// combined), and libpng writing the signature, the header and the chunks with their CRCs.

#include "png_writer.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

namespace {

// The zlib stream's header (deflate, 32 KiB window, fastest level) and its checksum's size.
const unsigned char kZlibHeader[2] = {0x78, 0x01};
const size_t kZlibHeaderBytes = sizeof kZlibHeader, kAdlerBytes = 4;
// The largest IDAT chunk written: well within PNG's 2^31 - 1 bytes.
const size_t kMostChunkBytes = size_t(1) << 30;
// PNG's filter type of a row that is stored minus the row above it.
const unsigned char kFilterUp = 2;

// The bytes deflate may need for `n` bytes whatever they hold, a sync or final block
// included: zlib's own bound for any settings, with room to spare.
size_t deflate_room(size_t n) {
    return n + ((n + 7) >> 3) + ((n + 63) >> 6) + 64;
}

// Row `y` of the upright image.
const unsigned char* image_row(const PngImage& image, int y) {
    const int stored = image.bottom_up ? image.height - 1 - y : y;
    return image.pixels + static_cast<size_t>(stored) * image.stride;
}

// Filters rows [first, last) of `image` into the strip and deflates them after `head`
// bytes left free (for the zlib header); `final` ends the stream, otherwise it stops on a
// byte boundary for the next strip. False if zlib cannot start (memory).
bool encode_strip(const PngImage& image, int first, int last, bool final, size_t head,
                  PngScratch::Strip& strip) {
    const size_t row_bytes = static_cast<size_t>(image.width) * image.channels;
    unsigned char* to = strip.filtered.data();
    for (int y = first; y < last; ++y) {
        const unsigned char* row = image_row(image, y);
        *to++ = kFilterUp;
        if (y == 0) {
            memcpy(to, row, row_bytes);
        } else {
            const unsigned char* above = image_row(image, y - 1);
            for (size_t i = 0; i < row_bytes; ++i)
                to[i] = static_cast<unsigned char>(row[i] - above[i]);
        }
        to += row_bytes;
    }
    const size_t filtered = static_cast<size_t>(to - strip.filtered.data());
    strip.adler = adler32_z(adler32(0, nullptr, 0), strip.filtered.data(), filtered);

    z_stream z = {};
    if (deflateInit2(&z, kPngCompressionLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_RLE) != Z_OK)
        return false;
    z.next_in = strip.filtered.data();
    z.avail_in = static_cast<uInt>(filtered);
    z.next_out = strip.deflated.data() + head;
    z.avail_out = static_cast<uInt>(strip.deflated.size() - head - kAdlerBytes);
    const int result = deflate(&z, final ? Z_FINISH : Z_SYNC_FLUSH);
    const bool done = final ? result == Z_STREAM_END : result == Z_OK && z.avail_in == 0;
    strip.deflated_size = strip.deflated.size() - kAdlerBytes - z.avail_out;
    deflateEnd(&z);
    return done;
}

// libpng's output: appended to a vector; a failure to grow it is remembered.
struct PngOutput {
    std::vector<unsigned char>* bytes;
    bool failed = false;
};

void append_output(png_structp png, png_bytep data, size_t size) {
    PngOutput* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    if (out->failed) return;
    try {
        out->bytes->insert(out->bytes->end(), data, data + size);
    } catch (const std::bad_alloc&) {
        out->failed = true;
    }
}

void flush_output(png_structp) {}

// Writes the signature, the header, the strips as IDAT chunks and the end into `out`.
bool write_chunks(const PngImage& image, const std::vector<PngScratch::Strip>& strips,
                  PngOutput& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    bool written = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &out, append_output, flush_output);
        png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                     static_cast<png_uint_32>(image.height), 8,
                     image.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
        png_write_info(png, info);
        for (const PngScratch::Strip& strip : strips)
            for (size_t at = 0; at < strip.deflated_size; at += kMostChunkBytes)
                png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"),
                                strip.deflated.data() + at,
                                std::min(kMostChunkBytes, strip.deflated_size - at));
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    return written && !out.failed;
}

}  // namespace

bool encode_png(const PngImage& image, std::vector<unsigned char>& png, PngScratch& scratch,
                int most_threads) {
    png.clear();
    if (!image.pixels || image.width <= 0 || image.height <= 0 ||
        (image.channels != 3 && image.channels != 4))
        return false;
    const size_t row_bytes = 1 + static_cast<size_t>(image.width) * image.channels;
    const size_t total = row_bytes * static_cast<size_t>(image.height);
    // The strips depend on the image alone, so that a frame's file is the same bytes
    // whatever threads encode it.
    const int count = static_cast<int>(
        std::min<size_t>({std::max<size_t>(1, total / kPngStripBytes),
                          static_cast<size_t>(kMostPngStrips), static_cast<size_t>(image.height)}));
    const int threads = std::max(1, std::min(most_threads, count));

    // Every buffer is sized here, on the calling thread, so that the strips' threads
    // allocate nothing but zlib's state.
    std::vector<int> first(count + 1);
    try {
        scratch.strips.resize(count);
        for (int k = 0; k <= count; ++k)
            first[k] = static_cast<int>(static_cast<int64_t>(image.height) * k / count);
        for (int k = 0; k < count; ++k) {
            const size_t bytes = row_bytes * static_cast<size_t>(first[k + 1] - first[k]);
            scratch.strips[k].filtered.resize(bytes);
            // Grown only, never shrunk: a vector grown to a size it had costs nothing.
            std::vector<unsigned char>& deflated = scratch.strips[k].deflated;
            deflated.resize(std::max(deflated.size(),
                                     kZlibHeaderBytes + deflate_room(bytes) + kAdlerBytes));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }

    // Worker t encodes strips t, t + threads, ...: worker 0 on this thread, the others on
    // threads of their own (or here, if none starts).
    bool encoded[kMostPngStrips] = {};
    auto run = [&](int worker) {
        for (int k = worker; k < count; k += threads)
            encoded[k] = encode_strip(image, first[k], first[k + 1], k == count - 1,
                                      k == 0 ? kZlibHeaderBytes : 0, scratch.strips[k]);
    };
    std::thread helpers[kMostPngStrips];
    for (int t = 1; t < threads; ++t) {
        try {
            helpers[t] = std::thread(run, t);
        } catch (const std::system_error&) {
            run(t);
        }
    }
    run(0);
    for (int t = 1; t < threads; ++t)
        if (helpers[t].joinable()) helpers[t].join();
    if (!std::all_of(encoded, encoded + count, [](bool ok) { return ok; })) return false;

    // The zlib stream: its header before strip 0, the combined checksum after the last.
    memcpy(scratch.strips[0].deflated.data(), kZlibHeader, kZlibHeaderBytes);
    uLong adler = adler32(0, nullptr, 0);
    for (int k = 0; k < count; ++k)
        adler = adler32_combine(adler, scratch.strips[k].adler,
                                static_cast<z_off_t>(scratch.strips[k].filtered.size()));
    PngScratch::Strip& last = scratch.strips[count - 1];
    for (size_t i = 0; i < kAdlerBytes; ++i)
        last.deflated[last.deflated_size++] =
            static_cast<unsigned char>(adler >> (8 * (kAdlerBytes - 1 - i)));

    PngOutput out{&png};
    size_t size = 1024;
    for (const PngScratch::Strip& strip : scratch.strips) size += strip.deflated_size + 12;
    try {
        png.reserve(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!write_chunks(image, scratch.strips, out)) {
        png.clear();
        return false;
    }
    return true;
}
