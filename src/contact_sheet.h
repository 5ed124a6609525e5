// contact_sheet: PNG images laid out in a grid with a gap between them, as one PNG, through
// libpng. The one place where vantor-path reads and writes PNG pixels.
#ifndef VANTOR_CONTACT_SHEET_H
#define VANTOR_CONTACT_SHEET_H

#include <cstddef>
#include <string>
#include <vector>

#include "frame_options.h"

// Writes `tiles` (PNG files of one size), `columns` a row in their order, `gap` pixels
// apart, onto `background` (transparent: an RGBA sheet with alpha 0 between the tiles) as
// the PNG `out`, replaced whole. Each tile's pixels are its file's, unchanged. False with
// the "Error" line in `error`; `width` and `height` get the sheet's size.
bool compose_sheet(const std::vector<std::string>& tiles, size_t columns, int gap,
                   const Background& background, const std::string& out, int& width,
                   int& height, std::string& error);

#endif
