// contact_sheet: tiles read through libpng's simplified interface as RGBA, placed in one
// buffer, written as RGB (RGBA for a transparent background) and renamed over the output.

#include "contact_sheet.h"

#include <png.h>

#include <cstring>

#include "replace_file.h"

namespace {

// Reads the PNG `file` as 8-bit RGBA into `pixels`; false with the "Error" line.
bool read_tile(const std::string& file, std::vector<unsigned char>& pixels, int& width,
               int& height, std::string& error) {
    png_image image;
    // libpng wants the struct zeroed and its version set before the first call. After a failed
    // call, `message` holds the reason.
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, file.c_str())) {
        image.format = PNG_FORMAT_RGBA;
        // The size depends on `format`, so that is set first: 4 bytes a pixel here, whatever the
        // PNG stores.
        pixels.resize(PNG_IMAGE_SIZE(image));
        if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
            width = static_cast<int>(image.width);
            height = static_cast<int>(image.height);
            return true;
        }
    }
    error = "Error reading " + file + ": " + image.message;
    png_image_free(&image);
    return false;
}

}  // namespace

// One tile is held in memory at a time, and `out` is not touched until the whole sheet is encoded,
// so an unreadable or odd-sized tile leaves an existing file as it was. `width` and `height` are
// set at the first tile, so they may be set even on failure.
bool compose_sheet(const std::vector<std::string>& tiles, size_t columns, int gap,
                   const Background& background, const std::string& out, int& width,
                   int& height, std::string& error) {
    if (tiles.empty() || columns == 0) {
        error = "Error: a contact sheet needs a view";
        return false;
    }
    // Fewer tiles than columns narrow the sheet instead of leaving empty columns. The rows round
    // up: 7 tiles in 3 columns take (7 + 2) / 3 = 3 rows, the last holding one tile.
    columns = std::min(columns, tiles.size());
    const size_t rows = (tiles.size() + columns - 1) / columns;
    const int channels = background.transparent ? 4 : 3;
    std::vector<unsigned char> sheet, tile;
    int tile_width = 0, tile_height = 0;
    for (size_t i = 0; i < tiles.size(); ++i) {
        int w, h;
        if (!read_tile(tiles[i], tile, w, h, error)) return false;
        if (i == 0) {
            // The sheet, filled with the background, once the tiles' size is known.
            tile_width = w, tile_height = h;
            // The gap lies only between tiles, not at the edges: 3 columns of 100 pixels with a
            // gap of 10 give 3 * 110 - 10 = 320.
            width = static_cast<int>(columns) * (w + gap) - gap;
            height = static_cast<int>(rows) * (h + gap) - gap;
            const unsigned char fill[4] = {background.r, background.g, background.b, 0};
            sheet.resize(static_cast<size_t>(width) * height * channels);
            // With 3 channels the fill's fourth byte, the alpha, is never reached.
            for (size_t p = 0; p < sheet.size(); ++p) sheet[p] = fill[p % channels];
        } else if (w != tile_width || h != tile_height) {
            error = "Error: " + tiles[i] + " is not of the first view's size";
            return false;
        }
        // With 3 columns, 100 x 80 tiles and a gap of 10, tile 4 is in column 1 of row 1, at x0 =
        // 110, y0 = 90.
        const size_t x0 = (i % columns) * (tile_width + gap), y0 = (i / columns) * (tile_height + gap);
        // Tile pixels are 4 bytes apart, sheet pixels `channels`; on an RGB sheet the tile's alpha
        // is dropped, not blended.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                memcpy(&sheet[((y0 + y) * width + x0 + x) * channels],
                       &tile[(static_cast<size_t>(y) * w + x) * 4], channels);
    }

    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = background.transparent ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t bytes = 0;
    std::vector<unsigned char> png;
    // The first call, without a buffer, only finds the encoded size; the second fills the buffer.
    // Either failure leaves `bytes` at 0 for the check below.
    if (png_image_write_to_memory(&image, nullptr, &bytes, 0, sheet.data(), 0, nullptr)) {
        png.resize(bytes);
        if (!png_image_write_to_memory(&image, png.data(), &bytes, 0, sheet.data(), 0, nullptr))
            bytes = 0;
    }
    if (bytes == 0) {
        error = "Error writing " + out + ": " + image.message;
        return false;
    }
    if (const int e = replace_file(out.c_str(), {{png.data(), bytes}}, false, new_file_mode())) {
        error = "Error writing " + out + ": " + strerror(e);
        return false;
    }
    return true;
}
