// stills: a still is a path of one camera rendered into a scratch folder beside the output
// and its one frame renamed over the output; a sheet is an orbit rendered the same way and
// its frames composed by contact_sheet. Checks first, then the scratch folder, then the
// viewers; the scratch folder goes whatever happens.

#include "stills.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ftw.h>
#include <vector>

#include "contact_sheet.h"
#include "frame_name.h"
#include "playback.h"
#include "replace_file.h"

namespace {

// The output of a still or sheet: a PNG's name, not a folder, in a folder that can be
// written.
bool check_png_output(const std::string& out, std::string& error) {
    struct stat st;
    if (out.size() < 5 || out.compare(out.size() - 4, 4, ".png") != 0) {
        error = "Error: -o " + out + " is not a PNG's name: give one ending in .png";
        return false;
    }
    if (stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "Error: -o " + out + " is a folder; give the PNG's file name";
        return false;
    }
    if (access(parent_of(out).c_str(), W_OK) != 0) {
        error = "Error: cannot write " + out + ": " + strerror(errno);
        return false;
    }
    return true;
}

int remove_entry(const char* path, const struct stat*, int, FTW*) {
    remove(path);
    return 0;
}

// A scratch folder beside `out`, removed with everything in it when this goes.
struct Scratch {
    std::string dir;
    bool make(const std::string& out, std::string& error) {
        dir = out + ".still-XXXXXX";
        if (mkdtemp(&dir[0])) return true;
        error = "Error: cannot make a folder beside " + out + ": " + strerror(errno);
        dir.clear();
        return false;
    }
    ~Scratch() {
        if (!dir.empty()) nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
};

// Reads `path` into `file` and checks that it has camera `frame`; false with the "Error" line.
bool read_camera(const std::string& path, size_t frame, PlaybackFile& file, std::string& error) {
    std::string reason;
    const ReadStatus status = read_playback_file(path.c_str(), PLAYBACK_STRICT, file, reason);
    if (status != READ_OK) {
        error = read_failure(path, status == READ_REFUSED, reason);
        return false;
    }
    if (frame >= file.cameras) {
        error = "Error: --frame " + std::to_string(frame) + " is not in " + path + ", which " +
                (file.cameras ? "has frames 0 to " + std::to_string(file.cameras - 1)
                              : std::string("has no camera"));
        return false;
    }
    return true;
}

// Camera `frame` of `path`, with its projection (refitted when `refit`), as the path `to`.
bool write_one_camera(const std::string& path, size_t frame, bool refit,
                      const FrameOptions& frames, const std::string& to, std::string& error) {
    PlaybackFile file;
    if (!read_camera(path, frame, file, error)) return false;
    double projection[16], camera[16];
    file.projection(projection);
    if (refit) fit_projection(projection, frames.width, frames.height);
    memcpy(camera, file.camera(frame), sizeof camera);
    if (const int e = write_playback_file(to.c_str(), projection, camera, 1)) {
        error = "Error writing " + to + ": " + strerror(e);
        return false;
    }
    return true;
}

}  // namespace

bool make_still(const StillOptions& o, const OrbitMaker& make_orbit, std::string& error) {
    FrameOptions frames;
    std::string size_from;
    bool refit = false;
    if (!check_png_output(o.out, error) || !resolve_frames(o.frame_request, frames, size_from, error))
        return false;
    PlaybackFile file;
    if (!o.path.empty() && (!read_camera(o.path, o.frame, file, error) ||
                            !path_fits_frames(o.path, frames, size_from, o.frame_request.fit, refit, error)))
        return false;

    Scratch scratch;
    if (!scratch.make(o.out, error)) return false;
    const std::string camera = scratch.dir + "/camera.bin";
    const bool made = o.path.empty()
                          ? make_orbit(o.mesh, camera, size_text(frames.width, frames.height), error)
                          : write_one_camera(o.path, o.frame, refit, frames, camera, error);
    if (!made) return false;
    RenderOptions r;
    r.mesh = o.mesh;
    r.path = camera;
    r.out = scratch.dir + "/frames";
    r.jobs = 1;
    r.frame_request = o.frame_request;
    r.frame_request.fit = false;  // refitted above
    r.quiet = true;
    if (!render_path(r, error)) return false;
    const std::string frame = r.out + "/" + frame_name(0);
    keep_mode_and_owner(o.out, frame);
    if (rename(frame.c_str(), o.out.c_str()) != 0) {
        error = "Error writing " + o.out + ": " + strerror(errno);
        return false;
    }
    if (!o.quiet) report_written(o.out, size_text(frames.width, frames.height));
    return true;
}

bool make_sheet(const SheetOptions& o, const OrbitMaker& make_orbit, std::string& error) {
    FrameRequest request = o.frame_request;
    if (request.size.empty()) request.size = kSheetViewSize;
    FrameOptions frames;
    std::string size_from;
    if (!check_png_output(o.out, error) || !resolve_frames(request, frames, size_from, error))
        return false;
    const size_t columns = o.columns ? o.columns : (o.views + 1) / 2;

    Scratch scratch;
    if (!scratch.make(o.out, error)) return false;
    RenderOptions r;
    r.mesh = o.mesh;
    r.path = scratch.dir + "/orbit.bin";
    r.out = scratch.dir + "/frames";
    r.jobs = o.jobs;
    r.frame_request = request;
    r.quiet = true;
    if (!make_orbit(o.mesh, r.path, size_text(frames.width, frames.height), error) ||
        !render_path(r, error))
        return false;
    std::vector<std::string> tiles;
    for (size_t i = 0; i < o.views; ++i) tiles.push_back(r.out + "/" + frame_name(i));
    int width = 0, height = 0;
    if (!compose_sheet(tiles, columns, kSheetGap, frames.background, o.out, width, height, error))
        return false;
    const size_t used = std::min(columns, o.views);
    if (!o.quiet)
        report_written(o.out, std::to_string(o.views) + (o.views == 1 ? " view" : " views") +
                                  " of " + size_text(frames.width, frames.height) + ", " +
                                  std::to_string(used) + " by " +
                                  std::to_string((o.views + used - 1) / used) + ", " +
                                  size_text(width, height));
    return true;
}
