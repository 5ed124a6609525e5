// render_video: video, the frames rendered (or given by --frames-from) and encoded by
// ffmpeg in the kind the output's name asks for, every check made before the first viewer
// starts.

#include "render_internal.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "frame_folder.h"
#include "frame_name.h"
#include "frame_options.h"

using namespace render_internal;

std::string find_on_path(const std::string& name) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

namespace {

// The kinds of output video makes, by the ending of the name, and what each needs.
struct VideoKind {
    const char* ending;    // ".mp4"; "/" for a folder of frames
    const char* what;      // for messages
    bool even;             // the frame's sides must be even (4:2:0 chroma)
    bool alpha;            // can hold a transparent background
    int crf_high;          // --crf from 0 to this; 0: no --crf
    int crf_default;       // visually lossless
};

const VideoKind kKinds[] = {
    {".mp4", "H.264 in .mp4", true, false, 51, 18},
    {".webm", "VP9 in .webm", true, true, 63, 24},
    {".gif", ".gif", false, true, 0, 0},
    {"/", "a frames folder", false, true, 0, 0},
};

const VideoKind* video_kind(const std::string& out) {
    for (const VideoKind& k : kKinds) {
        const size_t n = strlen(k.ending);
        if (out.size() > n && out.compare(out.size() - n, n, k.ending) == 0) return &k;
    }
    return nullptr;
}

// The camera path of a video: `o.path`, or an orbit made into `work`; false with the
// "Error" line for an orbit that could not be made.
bool video_path(const VideoOptions& o, const std::string& mesh, const OrbitMaker& make_orbit,
                const std::string& work, const std::string& size, std::string& path,
                std::string& error) {
    path = o.path;
    if (!path.empty()) return true;
    path = work + "/orbit.bin";
    return make_orbit(mesh, path, size, error) && !g_stop_signal;
}

// Runs ffmpeg as `argv` until it ends or a signal comes; false with the "Error" line.
bool run_encoder(const std::vector<std::string>& argv, std::string& error) {
    ChildProcess encoder;
    int status = 0;
    bool started = start_child(argv, "", encoder);
    const int start_error = errno;
    while (started && !g_stop_signal) {
        encoder.drain();
        const pid_t pid = waitpid(encoder.pid, &status, WNOHANG);
        if (pid == encoder.pid || (pid < 0 && errno != EINTR)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kWatchIntervalMs));
    }
    if (started && g_stop_signal) {
        kill(encoder.pid, SIGTERM);
        waitpid(encoder.pid, nullptr, 0);
        error = "Error: stopped by a signal";
        return false;
    }
    encoder.drain();
    if (!started || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string said = encoder.reason_line();
        error = "Error: ffmpeg could not encode the frames: " +
                (!started       ? std::string(strerror(start_error))
                 : said.empty() ? "it " + ending_of(status)
                                : said);
        return false;
    }
    return true;
}

// True when the folder of --frames-from holds its frames whole, as check says.
bool whole_frames(const VideoOptions& o, std::string& error) {
    CheckOptions c;
    c.frames = o.frames_from;
    c.path = o.path;
    std::string report;
    if (check_frames_folder(c, report, error)) return true;
    if (report.empty()) return false;
    error += "; vantor-path check " + shell_word(o.frames_from) +
             (o.path.empty() ? "" : " --path " + shell_word(o.path)) + " lists them";
    return false;
}

// The frames of a video: those `o.frame_request` asks the viewers for, or those of
// --frames-from, checked whole first, of their own size and kind. False with the "Error"
// line.
bool video_frames(const VideoOptions& o, const VideoKind& kind, FrameOptions& frames,
                  std::string& size_from, std::string& error) {
    if (o.frames_from.empty()) return resolve_frames(o.frame_request, frames, size_from, error);
    if (strcmp(kind.ending, "/") == 0) {
        error = "Error: --frames-from " + o.frames_from + " holds the frames already; -o names "
                "the video to make of them";
        return false;
    }
    if (!whole_frames(o, error)) return false;
    PngShape shape;
    read_png_shape(o.frames_from + "/" + frame_name(0), shape);
    frames = FrameOptions();
    frames.width = static_cast<int>(shape.width);
    frames.height = static_cast<int>(shape.height);
    frames.background.transparent = shape.color_type == 4 || shape.color_type == 6;
    size_from = "the frames of " + o.frames_from;
    return true;
}

// The frames of a video rendered into `r.out`: the path, or the orbit made into `work`,
// rendered as render does. False with the "Error" line.
bool render_for_video(const VideoOptions& o, const OrbitMaker& make_orbit,
                      const std::string& work, const std::string& size_from,
                      const FrameOptions& frames, RenderOptions& r, std::string& error) {
    // A stream's mesh is read once, here, for the orbit and the viewers alike.
    MeshSource mesh;
    if (!open_mesh(o.mesh, mesh, error) || !take_stream(mesh, work, error)) return false;
    std::string path;
    const std::string size = size_from.empty() ? "" : size_text(frames.width, frames.height);
    if (!video_path(o, mesh.path, make_orbit, work, size, path, error)) return false;
    r.mesh = mesh.path;
    r.path = path;
    r.jobs = o.jobs;
    r.frame_request = o.frame_request;
    r.quiet = true;
    return render_path(r, error);
}

// ffmpeg's arguments for the frames in `frames` made into `partial` of `kind`.
std::vector<std::string> encoder_arguments(const std::string& ffmpeg, const VideoOptions& o,
                                           const VideoKind& kind, bool transparent,
                                           const std::string& frames, const std::string& partial) {
    char rate[32];
    snprintf(rate, sizeof rate, "%.17g", o.fps);
    // Both names reach ffmpeg as plain files ("file:" and a whole path: no protocol, no
    // option); the folder as a pattern, a '%' of its own name doubled.
    std::string pattern = "file:";
    for (char c : absolute(frames)) pattern += c == '%' ? std::string("%%") : std::string(1, c);
    pattern += "/" + frame_name_pattern();
    std::vector<std::string> argv = {ffmpeg,       "-nostdin", "-hide_banner", "-loglevel",
                                     "error",      "-y",       "-framerate",   rate,
                                     "-start_number", "0",     "-i",           pattern};
    const std::string crf = std::to_string(o.crf >= 0 ? o.crf : kind.crf_default);
    const std::string ending = kind.ending;
    if (ending == ".mp4")
        argv.insert(argv.end(), {"-c:v", "libx264", "-crf", crf, "-pix_fmt", "yuv420p",
                                 "-movflags", "+faststart", "-f", "mp4"});
    else if (ending == ".webm")
        argv.insert(argv.end(), {"-c:v", "libvpx-vp9", "-crf", crf, "-b:v", "0", "-row-mt", "1",
                                 "-deadline", "good", "-cpu-used", "4", "-pix_fmt",
                                 transparent ? "yuva420p" : "yuv420p", "-f", "webm"});
    else
        // One palette made from all the frames, then used for each; loops for ever.
        argv.insert(argv.end(), {"-filter_complex",
                                 "[0:v]split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse",
                                 "-loop", "0", "-f", "gif"});
    argv.push_back("file:" + absolute(partial));
    return argv;
}

// The kind of output `o.out` names, and the quality asked of it; false with the "Error"
// line.
bool check_video_kind(const VideoOptions& o, const VideoKind*& kind, std::string& error) {
    kind = video_kind(o.out);
    if ((!kind || strcmp(kind->ending, "/") != 0) && is_dir(o.out)) {
        error = "Error: -o " + o.out + " is a folder; give the video's file name, or " + o.out +
                "/ for its frames";
        return false;
    }
    if (!kind) {
        error = "Error: -o " + o.out + " is of no kind video makes: give a name ending in " +
                kVideoKinds;
        return false;
    }
    if (o.crf >= 0 && !kind->crf_high) {
        error = std::string("Error: --crf sets the quality of .mp4 and .webm, not of ") +
                kind->what;
        return false;
    }
    if (o.crf > kind->crf_high) {
        error = std::string("Error: --crf of ") + kind->what + " is 0 to " +
                std::to_string(kind->crf_high) + ", not " + std::to_string(o.crf);
        return false;
    }
    return true;
}

// The frames as `kind` takes them, and the path as they show it; fills `frames` and
// `size_from`. False with the "Error" line.
bool check_video_frames(const VideoOptions& o, const VideoKind& kind, FrameOptions& frames,
                        std::string& size_from, std::string& error) {
    if (!video_frames(o, kind, frames, size_from, error)) return false;
    const std::string size = size_text(frames.width, frames.height);
    if (kind.even && (frames.width % 2 || frames.height % 2)) {
        error = "Error: " + size_from + " is '" + size + "': " + kind.what +
                " needs an even width and height";
        return false;
    }
    // ffmpeg's image decoder takes frames of (width + 128) x (height + 128) < 2^28 pixels.
    if (strcmp(kind.ending, "/") != 0 &&
        (static_cast<double>(frames.width) + 128) * (frames.height + 128) >= (1u << 28)) {
        error = "Error: " + size_from + " is '" + size + "': larger than ffmpeg reads frames";
        return false;
    }
    if (frames.background.transparent && !kind.alpha) {
        error = std::string("Error: --background transparent needs .webm, .gif or a frames "
                            "folder: ") +
                kind.what + " holds no transparency";
        return false;
    }
    if (o.path.empty() || !o.frames_from.empty()) return true;
    PlaybackFile file;
    if (!read_path_strictly(o.path, file, error)) return false;
    if (file.cameras == 0) {
        error = "Error: " + o.path + " holds no camera, so the video would have no frame";
        return false;
    }
    bool refit = false;
    return path_fits_frames(o.path, frames, size_from, o.frame_request.fit, refit, error);
}

// ffmpeg, for a video, and where the output and the kept frames go; fills `ffmpeg`. False
// with the "Error" line.
bool check_video_output(const VideoOptions& o, const VideoKind& kind, std::string& ffmpeg,
                        std::string& error) {
    if (strcmp(kind.ending, "/") != 0) {
        ffmpeg = find_on_path("ffmpeg");
        if (ffmpeg.empty()) {
            error =
                "Error: ffmpeg is not on PATH; install it (on Debian: apt-get install ffmpeg) to "
                "make a video";
            return false;
        }
    } else if (!free_for_folder(o.out, error)) {
        return false;
    }
    if (access(parent_of(o.out).c_str(), W_OK) != 0) {
        error = "Error: cannot write " + o.out + ": " + strerror(errno);
        return false;
    }
    if (o.keep_frames.empty()) return true;
    if (strcmp(kind.ending, "/") == 0) {
        error = "Error: --keep-frames keeps a video's frames, and -o " + o.out +
                " is the frames folder itself";
        return false;
    }
    if (absolute(o.keep_frames) == absolute(o.out)) {
        error = "Error: --keep-frames " + o.keep_frames + " is the video -o names";
        return false;
    }
    return free_for_folder(o.keep_frames, error);
}

// Every check of video before anything is made.
bool check_video(const VideoOptions& o, const VideoKind*& kind, FrameOptions& frames,
                 std::string& size_from, std::string& ffmpeg, std::string& error) {
    return check_video_kind(o, kind, error) &&
           check_video_frames(o, *kind, frames, size_from, error) &&
           check_video_output(o, *kind, ffmpeg, error);
}

}  // namespace

void keep_mode_and_owner(const std::string& old, const std::string& made) {
    struct stat st;
    if (stat(old.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if ((st.st_uid != geteuid() || st.st_gid != getegid()) &&
        chown(made.c_str(), st.st_uid, st.st_gid) != 0)
        (void)!chown(made.c_str(), static_cast<uid_t>(-1), st.st_gid);
    chmod(made.c_str(), st.st_mode & 0777);
}

namespace {

// What the last line says was written: "48 frames, 1.6 s, 640x480" (no length for a
// frames folder), the frames counted in `dir`.
std::string video_written(const VideoOptions& o, const std::string& dir, bool folder,
                          const FrameOptions& frames) {
    std::vector<std::string> names;
    names_in(dir, names);
    size_t count = 0, index;
    for (const std::string& name : names) count += frame_index(name, index) ? 1 : 0;
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.3g s", static_cast<double>(count) / o.fps);
    return std::to_string(count) + (count == 1 ? " frame, " : " frames, ") +
           (folder ? "" : std::string(seconds) + ", ") + size_text(frames.width, frames.height);
}

}  // namespace

const char kVideoKinds[] = ".mp4, .webm, .gif or a folder name ending in /";

bool make_video(const VideoOptions& o, const OrbitMaker& make_orbit, std::string& error) {
    StopSignals stop_signals;
    const VideoKind* kind = nullptr;
    FrameOptions frames;
    std::string size_from, ffmpeg;
    if (!check_video(o, kind, frames, size_from, ffmpeg, error)) return false;
    const bool folder = strcmp(kind->ending, "/") == 0;

    // The orbit, the frames and the encoder's output in a temporary folder beside the video.
    std::string work;
    if (!make_temp_folder(o.out, "video", work, error)) return false;
    RenderOptions r;
    r.out = folder ? o.out : o.keep_frames.empty() ? work + "/frames" : o.keep_frames;
    // Frames kept for a video that fails go with it; an empty folder given for them stays,
    // the same folder (render filled it in place), emptied.
    const bool kept_folder_there = !o.keep_frames.empty() && is_dir(o.keep_frames);
    const auto remove_kept = [&] {
        if (o.keep_frames.empty()) return;
        if (!kept_folder_there) return remove_tree(o.keep_frames);
        std::vector<std::string> names;
        names_in(o.keep_frames, names);
        for (const std::string& name : names) remove_tree(o.keep_frames + "/" + name);
    };
    if (!o.frames_from.empty()) {
        r.out = o.frames_from;  // rendered already, and checked whole
    } else if (!render_for_video(o, make_orbit, work, size_from, frames, r, error)) {
        remove_tree(work);
        return false;
    }
    const std::string what = video_written(o, r.out, folder, frames);
    if (folder) {
        remove_tree(work);
        if (!o.quiet) report_written(o.out, what);
        return true;
    }

    // The encoder writes into the work folder, renamed over the video when it succeeded.
    const std::string partial = absolute(work + "/video" + kind->ending);
    if (!run_encoder(encoder_arguments(ffmpeg, o, *kind, frames.background.transparent, r.out,
                                       partial),
                     error)) {
        // ffmpeg names the file it wrote, which the user knows as the output.
        for (const std::string& name : {"file:" + partial, partial})
            for (size_t at; (at = error.find(name)) != std::string::npos;)
                error.replace(at, name.size(), o.out);
        remove_tree(work);
        remove_kept();
        return false;
    }
    keep_mode_and_owner(o.out, partial);
    if (rename(partial.c_str(), o.out.c_str()) != 0) {
        error = "Error writing " + o.out + ": " + strerror(errno);
        remove_tree(work);
        remove_kept();
        return false;
    }
    remove_tree(work);
    if (!o.quiet) report_written(o.out, what);
    return true;
}
