// frame_options: reading the frame size and antialiasing from text, and the aspect of a
// projection.

#include "frame_options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// A whole number from 1 to kMaxFrameSide at `p`, digits only; advances `p` past it.
static bool read_side(const char*& p, int& side) {
    if (*p < '0' || *p > '9') return false;
    long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > kMaxFrameSide) return false;
    }
    side = static_cast<int>(value);
    return side >= 1;
}

bool parse_frame_size(const std::string& text, int& width, int& height, std::string& error) {
    const char* p = text.c_str();
    if (!read_side(p, width) || *p++ != 'x' || !read_side(p, height) || *p != '\0') {
        error = "is '" + text + "': expected " + kFrameSizeForm + ", such as 1920x1080";
        return false;
    }
    return true;
}

bool read_frame_options(FrameOptions& options, std::string& error) {
    options = FrameOptions();
    // An empty variable is one not set, as a shell's VAR= leaves it.
    const char* size = getenv(kFrameSizeVariable);
    const char* text = getenv(kAntialiasVariable);
    if (size && *size) {
        std::string why;
        if (!parse_frame_size(size, options.width, options.height, why)) {
            error = std::string("Error: ") + kFrameSizeVariable + " " + why;
            return false;
        }
    }
    if (text && *text) {
        const std::string value = text;
        if (value == "0" || value == "1" || value == "off") {
            options.antialias = ANTIALIAS_NONE;
        } else if (value == "4") {
            options.antialias = ANTIALIAS_MULTISAMPLE;
        } else if (value.size() == 3 && value.compare(0, 2, "ss") == 0 && value[2] >= '2' &&
                   value[2] <= '0' + kMaxSupersample) {
            options.antialias = ANTIALIAS_SUPERSAMPLE;
            options.supersample = value[2] - '0';
        } else {
            error = std::string("Error: ") + kAntialiasVariable + " is '" + value +
                    "': expected 4 (multisampling), ss2 to ss" + std::to_string(kMaxSupersample) +
                    " (supersampling) or off";
            return false;
        }
    }
    return true;
}

double projection_aspect(const double projection[16]) {
    // Both kinds scale x by 2/(right-left) and y by 2/(top-bottom), times near for a
    // perspective: the ratio of the two is the view's width over its height.
    const double aspect = projection[5] / projection[0];
    return std::isfinite(aspect) && aspect != 0 ? std::fabs(aspect) : 0;
}

bool aspect_matches(double aspect, int width, int height) {
    // Half a pixel of the longer side: a view fitted to a rounded size still agrees.
    const double frame = static_cast<double>(width) / height;
    const double longer = width > height ? width : height;
    return std::fabs(aspect - frame) <= frame * 0.5 / longer;
}

bool frame_aspect_agrees(const std::string& path, const double projection[16],
                         const FrameOptions& options, std::string& error) {
    if (options.width == 0) return true;
    const double aspect = projection_aspect(projection);
    if (aspect == 0 || aspect_matches(aspect, options.width, options.height)) return true;
    char text[64];
    snprintf(text, sizeof text, "%.4g", aspect);
    const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
    char frame[64];
    snprintf(frame, sizeof frame, "%.4g", static_cast<double>(options.width) / options.height);
    error = "Error: " + path + " is a path for frames of aspect " + text + ", not " +
            kFrameSizeVariable + " " + size + " (" + frame +
            "); make it for that size (vantor-path orbit --size " + size +
            ") or ask for frames of its aspect";
    return false;
}
