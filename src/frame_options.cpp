// frame_options: reading the frame size and antialiasing from text, and the aspect of a
// projection.

#include "frame_options.h"
#include "standard_streams.h"
#include "view.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// A whole number from 1 to kMaxFrameSide at `p`, digits only; advances `p` past it.
static bool read_side(const char*& p, int& side) {
    // An empty text, a sign or a space fails here, so "x480", "-5x480" and " 640x480" are all
    // refused.
    if (*p < '0' || *p > '9') return false;
    long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Checked after every digit, so `value` is at most kMaxFrameSide before each
        // multiplication and a long run of digits cannot overflow it. Leading zeros pass: "0640"
        // reads as 640.
        if (value > kMaxFrameSide) return false;
    }
    side = static_cast<int>(value);
    return side >= 1;
}

bool parse_frame_size(const std::string& text, int& width, int& height, std::string& error) {
    const char* p = text.c_str();
    // The tests run left to right, each starting where the one before left `p`: for "1920x1080"
    // the first read stops at the x, `*p++` steps over it, and the second must end at the
    // terminator. A text refused late has already set `width`, so callers use the sizes only on
    // true.
    if (!read_side(p, width) || *p++ != 'x' || !read_side(p, height) || *p != '\0') {
        error = "is '" + printable(text) + "': expected " + kFrameSizeForm + ", such as 1920x1080";
        return false;
    }
    return true;
}

std::string size_text(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

bool parse_antialias(const std::string& value, FrameOptions& options, std::string& error) {
    if (value == "0" || value == "1" || value == "off") {
        options.antialias = ANTIALIAS_NONE;
        options.supersample = 1;
    } else if (value == "4") {
        // `supersample` keeps its value: it is read only with ANTIALIAS_SUPERSAMPLE.
        options.antialias = ANTIALIAS_MULTISAMPLE;
    } else if (value.size() == 3 && value.compare(0, 2, "ss") == 0 && value[2] >= '2' &&
               value[2] <= '0' + kMaxSupersample) {
        options.antialias = ANTIALIAS_SUPERSAMPLE;
        // The length of 3 leaves one digit for the factor, "ss3" giving 3, so this form holds only
        // while kMaxSupersample is at most 9.
        options.supersample = value[2] - '0';
    } else {
        error = "is '" + printable(value) + "': expected 4 (multisampling), ss2 to ss" +
                std::to_string(kMaxSupersample) + " (supersampling) or off";
        return false;
    }
    return true;
}

namespace {

struct NamedColour {
    const char* name;
    unsigned char r, g, b;
};

const NamedColour kColours[] = {
    {"black", 0, 0, 0},   {"white", 255, 255, 255}, {"grey", 128, 128, 128},
    {"gray", 128, 128, 128}, {"red", 255, 0, 0},    {"green", 0, 128, 0},
    {"blue", 0, 0, 255},
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Kept by hand beside kColours, which alone decides what is accepted: a colour added there belongs
// in this text too, or the error message will not offer it.
const char kBackgroundNames[] = "black, white, grey, gray, red, green, blue";

bool parse_background(const std::string& text, Background& background, std::string& error) {
    background = Background();
    if (text == "transparent") {
        background.transparent = true;
        return true;
    }
    // Names match exactly, so "Black" is refused, while hex digits may be of either case.
    for (const NamedColour& c : kColours)
        if (text == c.name) {
            background.r = c.r, background.g = c.g, background.b = c.b;
            return true;
        }
    if (text.size() == 7 && text[0] == '#') {
        int d[6];
        bool hex = true;
        // The first bad digit makes `hex` false and the rest of `d` stays unset, which is why `d`
        // is read only under `if (hex)`. "#ff8000" gives 15 * 16 + 15 = 255, 8 * 16 + 0 = 128 and
        // 0.
        for (int i = 0; i < 6; ++i) hex = hex && (d[i] = hex_digit(text[i + 1])) >= 0;
        if (hex) {
            background.r = static_cast<unsigned char>(d[0] * 16 + d[1]);
            background.g = static_cast<unsigned char>(d[2] * 16 + d[3]);
            background.b = static_cast<unsigned char>(d[4] * 16 + d[5]);
            return true;
        }
    }
    error = "is '" + printable(text) + "': expected #rrggbb, transparent or one of " + kBackgroundNames;
    return false;
}

// The variable `variable` read into `value` by `parse` (which gives the reason it refuses)
// when it is set; an empty variable is one not set, as a shell's VAR= leaves it. False with
// the "Error" line naming the variable.
template <class Parse, class Value>
static bool read_variable(const char* variable, Parse parse, Value& value, std::string& error) {
    const char* text = getenv(variable);
    std::string why;
    // A variable not set leaves `value` as the caller initialised it. The parsers' reasons begin
    // with "is '...'", so that they read on from the variable's name below.
    if (!text || !*text || parse(text, value, why)) return true;
    error = std::string("Error: ") + variable + " " + why;
    return false;
}

bool read_frame_options(FrameOptions& options, std::string& error) {
    options = FrameOptions();
    // Adapts parse_frame_size, which fills two ints, to the single value read_variable passes.
    const auto frame_size = [](const std::string& text, FrameOptions& o, std::string& why) {
        return parse_frame_size(text, o.width, o.height, why);
    };
    // The first refused variable ends the reading, so one error is reported and the later options
    // keep their defaults.
    return read_variable(kFrameSizeVariable, frame_size, options, error) &&
           read_variable(kAntialiasVariable, parse_antialias, options, error) &&
           read_variable(kBackgroundVariable, parse_background, options.background, error);
}

bool parse_crease(const std::string& text, double& degrees, std::string& error) {
    char* end = nullptr;
    const double value = text.empty() ? -1 : strtod(text.c_str(), &end);
    // `end` is still null for an empty text, so that test must come before `*end`. The negated
    // range also refuses NaN, and the character set refuses what strtod would accept beyond plain
    // decimals, such as "1e2", "+40" or "0x10".
    if (text.empty() || *end != '\0' || !(value >= 0 && value <= 180) ||
        text.find_first_not_of("0123456789.") != std::string::npos) {
        error = "is '" + text + "': expected degrees from 0 (flat) to 180 (smooth), such as 40";
        return false;
    }
    degrees = value;
    return true;
}

bool parse_shade_colours(const std::string& text, bool& shade, std::string& error) {
    if (text == "on" || text == "1") {
        shade = true;
    } else if (text == "off" || text == "0") {
        shade = false;
    } else {
        error = "is '" + text + "': expected on or off";
        return false;
    }
    return true;
}

bool read_surface_options(SurfaceOptions& options, std::string& error) {
    options = SurfaceOptions();
    return read_variable(kCreaseVariable, parse_crease, options.crease_degrees, error) &&
           read_variable(kShadeColoursVariable, parse_shade_colours, options.shade_colors, error);
}

double projection_aspect(const double projection[16]) {
    // Both kinds scale x by 2/(right-left) and y by 2/(top-bottom), times near for a
    // perspective: the ratio of the two is the view's width over its height.
    const double aspect = projection[5] / projection[0];
    // 0 stands for no usable aspect, as when element 0 is zero and the division gives infinity or
    // NaN; frame_aspect_agrees lets such a projection pass. The sign is dropped because a mirrored
    // view has the same shape.
    return std::isfinite(aspect) && aspect != 0 ? std::fabs(aspect) : 0;
}

bool aspect_matches(double aspect, int width, int height) {
    // Half a pixel of the longer side: a view fitted to a rounded size still agrees.
    const double frame = static_cast<double>(width) / height;
    const double longer = width > height ? width : height;
    // For 1920x1080 the frame's aspect is 1.7778 and the tolerance 1.7778 * 0.5 / 1920, about
    // 0.0005. Both sides must be above zero.
    return std::fabs(aspect - frame) <= frame * 0.5 / longer;
}

// Only element 0 changes, and it keeps its sign, so a mirrored view stays mirrored. With element 5
// at 2 and a 1920x1080 frame it becomes 2 * 1080 / 1920 = 1.125, from which projection_aspect gets
// 1.7778 again.
void fit_projection(double projection[16], int width, int height) {
    // x is scaled by element 0 and y by element 5 in both kinds: the x scale that gives
    // the frame's aspect keeps the height of the view.
    projection[0] = std::copysign(std::fabs(projection[5]) * height / width, projection[0]);
}

bool frame_aspect_agrees(const std::string& path, const double projection[16],
                         const FrameOptions& options, std::string& error) {
    // A width of 0 means no size was asked for, so there is nothing to disagree with.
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

DrawnFrame drawn_frame(const FrameOptions& options) {
    DrawnFrame f;
    f.width = options.width > 0 ? options.width : kWindowWidth;
    f.height = options.height > 0 ? options.height : kWindowHeight;
    f.supersample = options.antialias == ANTIALIAS_SUPERSAMPLE ? options.supersample : 1;
    // Counted from the options alone, without asking the OpenGL context; open_frame_target draws
    // at twice the size instead where the context offers fewer samples.
    f.samples = options.antialias == ANTIALIAS_MULTISAMPLE ? kMultisamples : 1;
    f.channels = options.background.transparent ? 4 : 3;
    return f;
}

// Computed in double, so that large frames times their samples do not overflow an int. A plain
// 640x480 RGB frame has 307200 pixels: 2457600 bytes of framebuffer, 1843200 read back and 2457600
// encoded, 6758400 in all.
double frame_bytes(const FrameOptions& options) {
    const DrawnFrame f = drawn_frame(options);
    const double pixels = static_cast<double>(f.width) * f.height;
    const double drawn = pixels * f.supersample * f.supersample;
    const double framebuffer = 8 * drawn * f.samples + (f.samples > 1 ? 8 * drawn : 0);
    // Follows the buffers of export_frames: two of the drawn size and, when supersampling, one of
    // the file's size. Row padding is left out.
    const double read_back = 2 * f.channels * drawn + (f.supersample > 1 ? f.channels * pixels : 0);
    // Depends on the file's size alone, since a larger drawing is scaled down before it is
    // encoded.
    const double encoded = 2 * (f.channels + 1) * pixels;
    return framebuffer + read_back + encoded;
}
