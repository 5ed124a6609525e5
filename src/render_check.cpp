// render_check: check, a frames folder against its path, each run of frames missing,
// unlike the rest or beyond the path named with the render command that makes it whole.

#include "render_internal.h"

#include <cstdint>

#include "frame_folder.h"
#include "frame_name.h"
#include "frame_options.h"

using namespace render_internal;

namespace {

// The command that renders exactly `range` of the frames of `o` into its folder.
std::string render_command(const CheckOptions& o, const FrameRange& range) {
    return "vantor-path render " + (o.mesh.empty() ? "MESH" : shell_word(o.mesh)) + " " +
           (o.path.empty() ? "PATH" : shell_word(o.path)) + " -o " + shell_word(o.frames) + " --frames " +
           std::to_string(range.first) + "-" + std::to_string(range.last);
}

std::string are(const FrameRange& range) {
    return range.first == range.last ? " is " : " are ";
}

// The shape --size asks every frame to have (playback writes 8-bit RGB); none when not
// given. False with the "Error" line.
bool wanted_shape(const CheckOptions& o, PngShape& want, std::string& error) {
    if (o.size.empty()) return true;
    int w, h;
    std::string why;
    if (!parse_frame_size(o.size, w, h, why)) {
        error = "Error: --size " + why;
        return false;
    }
    want.width = static_cast<unsigned long>(w);
    want.height = static_cast<unsigned long>(h);
    want.bit_depth = 8;
    want.color_type = 2;
    return true;
}

// The frames of `o.frames` against `o.path`, or without a path against the run from the
// first frame to the last there is. False with the "Error" line.
bool look_at_frames(const CheckOptions& o, FrameFolderCheck& c, std::string& error) {
    PlaybackFile path;
    if (!o.path.empty() && !read_path_strictly(o.path, path, error)) return false;
    PngShape want;
    if (!wanted_shape(o, want, error)) return false;
    if (!check_frame_folder(o.frames, o.path.empty() ? SIZE_MAX : path.cameras, want, c, error))
        return false;
    if (!o.path.empty()) return true;
    if (!c.missing.empty() && c.missing.back().last == SIZE_MAX - 1) {
        c.cameras = c.missing.back().first;
        c.missing.pop_back();
    }
    if (c.cameras == 0) {
        error = "Error: " + o.frames + " holds no frame (frame-000000.png ...)";
        return false;
    }
    return true;
}

// "3 missing, 2 of another size or kind and 1 beyond its end".
std::string counted(const std::vector<std::pair<size_t, const char*>>& counts) {
    std::vector<std::string> said;
    for (const auto& c : counts)
        if (c.first) said.push_back(std::to_string(c.first) + " " + c.second);
    std::string text;
    for (size_t i = 0; i < said.size(); ++i)
        text += (i == 0 ? "" : i + 1 == said.size() ? " and " : ", ") + said[i];
    return text;
}

size_t run_length(const FrameRange& r) {
    return r.last - r.first + 1;
}

}  // namespace

bool check_frames_folder(const CheckOptions& o, std::string& report, std::string& error) {
    FrameFolderCheck c;
    if (!look_at_frames(o, c, error)) return false;
    const std::string of = o.path.empty() ? "from frame-000000.png" : "of " + o.path;
    const std::string shape = describe_shape(c.shape);
    if (c.complete()) {
        report = o.frames + ": all " + std::to_string(c.cameras) + " frames " + of +
                 (c.cameras ? ", " + shape : "") + "\n";
        return true;
    }
    size_t missing = 0, unlike = 0, beyond = 0;
    for (const FrameRange& r : c.missing) {
        report += describe_range(r) + are(r) + "missing: " + render_command(o, r) + "\n";
        missing += run_length(r);
    }
    for (const FrameFolderCheck::Unlike& u : c.unlike) {
        report += describe_range(u.range) + are(u.range) + u.what +
                  (u.what == "not a PNG" ? "" : ", not " + shape) + ": " +
                  render_command(o, u.range) + "\n";
        unlike += run_length(u.range);
    }
    for (const FrameRange& r : c.beyond) {
        report += describe_range(r) + are(r) + "beyond the path's " + std::to_string(c.cameras) +
                  " frames: " + frame_name(r.first) +
                  (r.first == r.last ? "" : " to " + frame_name(r.last)) + "\n";
        beyond += run_length(r);
    }
    error = "Error: " + o.frames + " does not hold the " + std::to_string(c.cameras) +
            " frames " + of + " whole: " +
            counted({{missing, "missing"},
                     {unlike, "of another size or kind"},
                     {beyond, "beyond its end"}});
    return false;
}
