// render: cutting a camera path into parts, rendering the parts by viewer processes side
// by side, joining their frames into one folder, and encoding a folder of frames as a
// video with ffmpeg. Processes and files only; the drawing is the viewer's.
//
// The files, one job each, sharing render_internal.h; the interface is render.h:
//   render_support.cpp  names, folders and files (copies, scratch folders); child
//                       processes (stderr through a pipe) and the stopping signals; the
//                       mesh a render reads, a stream's read once into the scratch folder
//   render_parts.cpp    the part files and split_path; parts found in folders and checked
//                       to be one split that covers the path (find_parts)
//   render_join.cpp     join_parts: the frames of every part found (or where an
//                       interrupted join left them) and moved into one folder
//   render.cpp          this file: how many viewers (-j from the cores, the memory and the
//                       work), the slice --part or --frames asks for, the frames asked of
//                       the viewers, and render_path (split into a scratch folder, one
//                       viewer a part, watched until all end, then joined)
//   render_check.cpp    check_frames_folder: a frames folder against its path
//   render_video.cpp    make_video (an orbit or the given path, render_path or the frames
//                       of --frames-from, then ffmpeg) and every check before it starts
//
// Rules a change must keep:
//   - The output appears whole or not at all: frames gather in a folder beside it that is
//     renamed over it at the end; a failure puts moved frames back and removes scratch.
//     An empty folder there already is never replaced (a shell may be in it): the scratch
//     and gathering folders go inside it, and the frames are renamed into it when whole,
//     renamed back out if a signal comes meanwhile (fill_folder).
//   - Frame k of part i is frame first + k of the path: a part's name says where it starts.
//   - One viewer that fails stops every other and ends the command with one "Error" line;
//     a signal (SIGINT, SIGTERM, SIGHUP) stops them too and, after the clean-up, ends the
//     process by that same signal, with no line.
//   - A child's standard error comes through a pipe, never a file: the disk may be full.
//   - Children die with this process, SIGKILL included (PR_SET_PDEATHSIG).
//   - join moves only real files out of real folders (no link followed), and is undone
//     by a stopping signal; a join killed outright is completed by the next into the same
//     output, which takes the frames from the folder the killed one gathered them in.

#include "render_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "display_probe.h"
#include "frame_name.h"
#include "frame_options.h"
#include "job_size.h"
#include "progress.h"
#include "view.h"

using namespace render_internal;

namespace {

// `text` as a whole number of decimal digits alone, no sign; false for anything else or
// one too large.
bool whole_number(const std::string& text, size_t& value) {
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = static_cast<size_t>(std::stoull(text));
    return true;
}

}  // namespace

// The cores this process may run on, within a Slurm job's.
static size_t usable_cores() {
    cpu_set_t set;
    size_t cores = 1;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = static_cast<size_t>(CPU_COUNT(&set));
    else
        cores = static_cast<size_t>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    // A Slurm job may be given fewer cores than it can run on (without task affinity).
    for (const char* variable : {"SLURM_CPUS_PER_TASK", "SLURM_CPUS_ON_NODE"}) {
        size_t given;
        const char* value = getenv(variable);
        if (value && whole_number(value, given) && given > 0) cores = std::min(cores, given);
    }
    return std::max<size_t>(1, cores);
}

double viewer_bytes(const std::string& mesh, const FrameOptions& frames) {
    // Each viewer holds the file's bytes while it reads them, then the arrays made from
    // them (at most about as large again), besides the renderer's own memory; and its
    // frame: about 10 bytes a sample drawn (colour, depth and the rasteriser's own) and 16
    // a pixel of the frame read back, flipped and encoded.
    const double kViewerBaseBytes = 256.0 * 1024 * 1024;
    struct stat st;
    const double mesh_bytes = stat(mesh.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
    const double pixels = frames.width > 0
                              ? static_cast<double>(frames.width) * frames.height
                              : static_cast<double>(kWindowWidth) * kWindowHeight;
    const double samples = frames.antialias == ANTIALIAS_SUPERSAMPLE
                               ? static_cast<double>(frames.supersample) * frames.supersample
                           : frames.antialias == ANTIALIAS_MULTISAMPLE ? kMultisamples
                                                                       : 1;
    return kViewerBaseBytes + 2 * mesh_bytes + pixels * (10 * samples + 16);
}

size_t memory_jobs(const std::string& mesh, const FrameOptions& frames) {
    double available = 0;
    if (FILE* f = fopen("/proc/meminfo", "r")) {
        char line[256];
        while (fgets(line, sizeof line, f)) {
            unsigned long long kb;
            if (sscanf(line, "MemAvailable: %llu kB", &kb) == 1) available = kb * 1024.0;
        }
        fclose(f);
    }
    if (available <= 0) return SIZE_MAX;
    return std::max<size_t>(1, static_cast<size_t>(available / viewer_bytes(mesh, frames)));
}

size_t default_jobs(const std::string& mesh, const FrameOptions& frames) {
    return std::max<size_t>(1, std::min(usable_cores(), memory_jobs(mesh, frames)));
}

FrameSlice part_slice(size_t cameras, size_t k, size_t n) {
    FrameSlice slice;
    if (n == 0 || k >= n) return slice;
    const size_t base = cameras / n, longer = cameras % n;
    slice.first = k * base + std::min(k, longer);
    slice.count = base + (k < longer ? 1 : 0);
    return slice;
}

namespace {

// The part of a Slurm array task: its id from the array's first, of the array's count.
bool slurm_part(size_t& k, size_t& n, std::string& error) {
    const char* id = getenv("SLURM_ARRAY_TASK_ID");
    const char* count = getenv("SLURM_ARRAY_TASK_COUNT");
    size_t task, low = 0, high = 0;
    if (!id || !count || !whole_number(id, task) || !whole_number(count, n) || n == 0) {
        error =
            "Error: --part slurm needs SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT, as a task "
            "of sbatch --array has them";
        return false;
    }
    const char* min = getenv("SLURM_ARRAY_TASK_MIN");
    const char* max = getenv("SLURM_ARRAY_TASK_MAX");
    if (min && max && whole_number(min, low) && whole_number(max, high) && high >= low &&
        high - low + 1 != n) {
        error = "Error: --part slurm needs an array of consecutive task ids (as --array=0-7), not " +
                std::to_string(n) + " tasks from " + std::to_string(low) + " to " +
                std::to_string(high);
        return false;
    }
    if (task < low || task - low >= n) {
        error = "Error: --part slurm: task " + std::string(id) + " is not one of the array's " +
                std::string(count) + " from " + std::to_string(low);
        return false;
    }
    k = task - low;
    return true;
}

// "K/N" with K below N, or "slurm".
bool parse_part(const std::string& text, size_t& k, size_t& n, std::string& error) {
    if (text == "slurm") return slurm_part(k, n, error);
    const size_t slash = text.find('/');
    if (slash == std::string::npos || !whole_number(text.substr(0, slash), k) ||
        !whole_number(text.substr(slash + 1), n) || n == 0 || k >= n) {
        error =
            "Error: --part needs K/N, the part K (from 0) of N parts, K below N, or slurm, not '" +
            text + "'";
        return false;
    }
    return true;
}

// "FIRST-LAST" (or one frame number), FIRST at most LAST.
bool parse_frames(const std::string& text, size_t cameras, FrameSlice& slice,
                  std::string& error) {
    const size_t dash = text.find('-');
    size_t first, last;
    const bool read = dash == std::string::npos
                          ? whole_number(text, first) && whole_number(text, last)
                          : whole_number(text.substr(0, dash), first) &&
                                whole_number(text.substr(dash + 1), last);
    if (!read || first > last) {
        error = "Error: --frames needs FIRST-LAST, two frame numbers from 0 with FIRST at most "
                "LAST, not '" + text + "'";
        return false;
    }
    if (last >= cameras) {
        error = "Error: --frames " + text + " goes past the path's " +
                (cameras ? "last frame, " + std::to_string(cameras - 1) : std::string("end: it has no frame"));
        return false;
    }
    slice.first = first;
    slice.count = last - first + 1;
    return true;
}

}  // namespace

bool choose_slice(const std::string& part, const std::string& frames, size_t cameras,
                  FrameSlice& slice, std::string& error) {
    if (!part.empty() && !frames.empty()) {
        error = "Error: --part and --frames both say which frames to render; give one of them";
        return false;
    }
    if (!frames.empty()) return parse_frames(frames, cameras, slice, error);
    slice = {0, cameras};
    if (part.empty()) return true;
    size_t k, n;
    if (!parse_part(part, k, n, error)) return false;
    slice = part_slice(cameras, k, n);
    return true;
}

namespace {

// The viewer processes of a render, one a part, and those still running by pid.
struct Viewers {
    std::vector<ChildProcess> children;
    std::map<pid_t, size_t> running;
};

// Starts one viewer a part, each in its part's frames folder, made here; "" or the
// failure's "Error" line.
std::string start_viewers(const std::string& viewer, const std::string& mesh,
                          const std::vector<Part>& parts, Viewers& v) {
    v.children.resize(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        if (mkdir(p.frames().c_str(), 0777) != 0)
            return "Error: cannot make the folder " + p.frames() + ": " + strerror(errno);
        if (!start_child({viewer, mesh, absolute(p.file())}, p.frames(), v.children[i]))
            return "Error: cannot start " + viewer + ": " + strerror(errno);
        v.running[v.children[i].pid] = i;
    }
    return "";
}

// The "Error" line of a part whose viewer ended with `status`; "" when it succeeded.
std::string part_failure(const Part& p, ChildProcess& viewer, int status,
                         const std::string& mesh) {
    viewer.drain();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    // The viewer was given the mesh's absolute path; the user knows it by the name given.
    std::string said = viewer.last_line();
    const std::string given = absolute(mesh);
    for (size_t at = said.find(given); at != std::string::npos; at = said.find(given, at + mesh.size()))
        said.replace(at, given.size(), mesh);

    const std::string frames = p.cameras == 0 ? "no frames"
                                              : "frames " + std::to_string(p.first) + " to " +
                                                    std::to_string(p.first + p.cameras - 1);
    return "Error: part " + std::to_string(p.index) + " of " + std::to_string(p.count) + " (" +
           frames + ") failed: vantor " + ending_of(status) + (said.empty() ? "" : ": " + said);
}

// The frames written so far, of every part: each part's count in `done` moves on past
// the files that are there.
size_t frames_done(const std::vector<Part>& parts, std::vector<size_t>& done) {
    size_t all = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        struct stat st;
        while (done[i] < parts[i].cameras &&
               stat((parts[i].frames() + "/" + frame_name(done[i])).c_str(), &st) == 0)
            ++done[i];
        all += done[i];
    }
    return all;
}

// Waits until a viewer writes to its pipe or ends, when its pipe closes, for at most
// kWatchIntervalMs, so that the last viewer's end is seen at once rather than at the next
// look. A viewer whose pipe has closed and that is not yet reaped is looked at again soon.
void wait_for_viewers(const Viewers& v) {
    const int kEndingIntervalMs = 2;
    std::vector<pollfd> pipes;
    for (const auto& r : v.running)
        if (v.children[r.second].err >= 0) pipes.push_back({v.children[r.second].err, POLLIN, 0});
    const int ms = pipes.size() == v.running.size() ? kWatchIntervalMs : kEndingIntervalMs;
    // A signal ends the wait early (EINTR), as it should.
    poll(pipes.data(), pipes.size(), ms);
}

// Watches the frames arrive on the progress line until every viewer has ended, one has
// failed or a signal came; "" or the failure's "Error" line.
std::string watch_viewers(const std::vector<Part>& parts, Viewers& v, size_t total,
                          ProgressLine& progress, const std::string& mesh) {
    std::vector<size_t> done(parts.size(), 0);
    while (!v.running.empty() && !g_stop_signal) {
        int status;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0 && v.running.count(pid)) {
            const size_t i = v.running[pid];
            v.running.erase(pid);
            const std::string failure = part_failure(parts[i], v.children[i], status, mesh);
            if (!failure.empty()) return failure;
            continue;
        }
        if (pid < 0 && errno != EINTR) break;
        for (ChildProcess& c : v.children) c.drain();
        const size_t all = frames_done(parts, done);
        progress.show(static_cast<unsigned>(all), static_cast<unsigned>(total), false);
        wait_for_viewers(v);
    }
    return "";
}

// Ends the viewers still running and closes what is left of their pipes.
void stop_viewers(Viewers& v) {
    for (const auto& r : v.running) kill(r.first, SIGTERM);
    for (const auto& r : v.running) waitpid(r.first, nullptr, 0);
    for (ChildProcess& c : v.children)
        if (c.err >= 0) close(c.err);
}

// Mesa's llvmpipe starts this many rasteriser threads, or one a core without it.
const char kRasterizerThreadsVariable[] = "LP_NUM_THREADS";

// The viewers a render of the path `path` in `frames` takes when none is asked for: as
// many as its work earns (job_size.h), within default_jobs.
size_t jobs_for_render(const std::string& mesh, const std::string& path,
                       const FrameOptions& frames) {
    struct stat st;
    RenderWork work;
    if (stat(path.c_str(), &st) == 0 && st.st_size >= static_cast<off_t>(kPlaybackRecordBytes))
        work.frames = static_cast<size_t>(st.st_size) / kPlaybackRecordBytes - 1;
    work.triangles = estimated_triangles(stat(mesh.c_str(), &st) == 0 ? st.st_size : 0);
    const double side = frames.antialias == ANTIALIAS_SUPERSAMPLE ? frames.supersample : 1;
    const double samples = frames.antialias == ANTIALIAS_MULTISAMPLE ? kMultisamples : 1;
    work.pixels = static_cast<double>(frames.width ? frames.width : kWindowWidth) *
                  (frames.height ? frames.height : kWindowHeight) * side * side * samples;
    return jobs_for_work(work, default_jobs(mesh, frames));
}

// Each viewer's rasteriser threads (llvmpipe's LP_NUM_THREADS, in the environment the
// viewers inherit), so that `viewers` of them share the cores rather than each starting a
// thread a core; a value the user set stays.
void share_cores(size_t viewers) {
    if (getenv(kRasterizerThreadsVariable)) return;
    setenv(kRasterizerThreadsVariable,
           std::to_string(rasterizer_threads(viewers, usable_cores())).c_str(), 1);
}

// The path `path` cut into parts in `scratch`, found and read back, and the cores shared
// among their viewers; false with the "Error" line.
bool split_into(const RenderOptions& o, const std::string& path, const FrameOptions& frames,
                const std::string& scratch, std::vector<Part>& parts, std::string& error) {
    SplitOptions split;
    split.path = path;
    split.parts = o.jobs ? o.jobs : jobs_for_render(o.mesh, path, frames);
    // More viewers than memory holds would fail or swap: as many as it holds, said so.
    const size_t held = memory_jobs(o.mesh, frames);
    if (o.jobs > held) {
        char each[32];
        snprintf(each, sizeof each, "%.2g", viewer_bytes(o.mesh, frames) / 1e9);
        fprintf(stderr,
                "vantor-path: -j %zu is more viewers than the available memory holds (about %s "
                "GB each): %zu instead\n",
                o.jobs, each, held);
        split.parts = held;
    }
    split.out_dir = scratch;
    if (!split_path(split, error) || !find_parts({scratch}, parts, error)) return false;
    share_cores(parts.size());
    return true;
}

// The slice of `o.path` that `o` asks for, written to `file` as a path of its own; false
// with the "Error" line.
bool write_slice(const RenderOptions& o, const std::string& file, FrameSlice& slice,
                 std::string& error) {
    PlaybackFile path;
    if (!read_path_strictly(o.path, path, error)) return false;
    if (!choose_slice(o.part, o.frames, path.cameras, slice, error)) return false;
    double projection[16];
    path.projection(projection);
    // Records are copied out, since the file's bytes need not lie aligned for doubles.
    std::vector<double> records(16 * slice.count);
    if (slice.count)
        memcpy(records.data(), path.camera(slice.first), slice.count * kPlaybackRecordBytes);
    if (const int e = write_playback_file(file.c_str(), projection, records.data(), slice.count)) {
        error = "Error writing " + file + ": " + strerror(e);
        return false;
    }
    return true;
}

// Makes the shared frames folder `out` of a slice, unless it is there already.
bool shared_folder(const std::string& out, std::string& error) {
    if (mkdir(out.c_str(), 0777) == 0 || (errno == EEXIST && is_dir(out))) return true;
    error = errno == EEXIST ? "Error: " + out + " is already there and is not a folder"
                            : "Error: cannot make the folder " + out + ": " + strerror(errno);
    return false;
}

// Moves the `slice.count` frames of `joined` (from frame-000000.png) into `out` as frames
// slice.first on, each renamed over any frame of its number there (copied beside it first
// where `out` is on another file system), so a frame there is always whole: a rerun
// overwrites safely. False with the "Error" line; the frames moved by then stay.
bool place_frames(const std::string& joined, const FrameSlice& slice, const std::string& out,
                  std::string& error) {
    for (size_t k = 0; k < slice.count; ++k) {
        const std::string from = joined + "/" + frame_name(k);
        const std::string to = out + "/" + frame_name(slice.first + k);
        if (rename(from.c_str(), to.c_str()) == 0) continue;
        int e = errno;
        if (e == EXDEV) {
            const std::string copy = out + "/." + frame_name(slice.first + k) + ".copy";
            unlink(copy.c_str());
            e = copy_file(from, copy);
            if (!e && rename(copy.c_str(), to.c_str()) != 0) e = errno;
            if (e) unlink(copy.c_str());
        }
        if (e) {
            error = "Error: cannot move " + from + " to " + to + ": " + strerror(e);
            return false;
        }
    }
    return true;
}

}  // namespace

namespace {

// Writes the playback file `from` with its projection refitted to `frames` as `to`.
bool write_fitted(const std::string& from, const std::string& to, const FrameOptions& frames,
                  std::string& error) {
    PlaybackFile file;
    if (!read_path_strictly(from, file, error)) return false;
    double projection[16];
    file.projection(projection);
    fit_projection(projection, frames.width, frames.height);
    std::vector<double> records(16 * file.cameras);
    if (file.cameras) memcpy(records.data(), file.camera(0), file.cameras * kPlaybackRecordBytes);
    if (const int e = write_playback_file(to.c_str(), projection, records.data(), file.cameras)) {
        error = "Error writing " + to + ": " + strerror(e);
        return false;
    }
    return true;
}

// The path the viewers play, written into `scratch` where it is not `o.path` itself:
// refitted to `frames` (when `refit`), then cut to the slice `o` asks for (`slice`, when
// `sliced`). False with the "Error" line.
bool path_to_play(const RenderOptions& o, const std::string& scratch, const FrameOptions& frames,
                  bool refit, bool sliced, std::string& path, FrameSlice& slice,
                  std::string& error) {
    RenderOptions source = o;
    if (refit) {
        source.path = scratch + "/fitted.bin";
        if (!write_fitted(o.path, source.path, frames, error)) return false;
    }
    path = source.path;
    if (!sliced) return true;
    path = scratch + "/slice.bin";
    return write_slice(source, path, slice, error) && shared_folder(o.out, error);
}

// What render's last line says it wrote: "48 frames", or a slice's "frames 24 to 47" (by
// their numbers in the whole path).
std::string frames_written(bool sliced, const FrameSlice& slice, size_t total) {
    if (sliced)
        return "frames " + std::to_string(slice.first) + " to " +
               std::to_string(slice.first + slice.count - 1);
    return std::to_string(total) + (total == 1 ? " frame" : " frames");
}

// One viewer a part, watched on the progress line until all have ended; a failure, or a
// signal to stop, ends those still running. False with the "Error" line.
bool run_viewers(const std::string& viewer, const std::string& mesh,
                 const std::vector<Part>& parts, size_t total, std::string& error) {
    Viewers viewers;
    std::string failure = start_viewers(viewer, absolute(mesh), parts, viewers);
    const bool on_terminal = isatty(STDERR_FILENO);
    ProgressLine progress(on_terminal ? stderr : nullptr);
    if (failure.empty()) failure = watch_viewers(parts, viewers, total, progress, mesh);
    stop_viewers(viewers);
    if (!failure.empty() || g_stop_signal) {
        // The line shown, if any, ends before the failure's (none before anything showed).
        if (progress.open()) fputc('\n', stderr);
        error = g_stop_signal ? "Error: stopped by a signal" : failure;
        return false;
    }
    progress.show(static_cast<unsigned>(total), static_cast<unsigned>(total), true);
    return true;
}

// The value of an option, else of the environment variable; `from` names which ("" for
// neither).
std::string given_or_environment(const std::string& given, const char* option,
                                 const char* variable, std::string& from) {
    from = given.empty() ? "" : option;
    if (!given.empty()) return given;
    const char* value = getenv(variable);
    if (value && *value) from = variable;
    return value && *value ? value : "";
}

std::string short_number(double v) {
    char text[32];
    snprintf(text, sizeof text, "%.4g", v);
    return text;
}

// The viewer beside this program, there to run, and the mesh, there to read; false with
// the "Error" line.
bool ready_to_render(const RenderOptions& o, std::string& viewer, MeshSource& mesh,
                     std::string& error) {
    viewer = own_dir() + "/vantor";
    if (access(viewer.c_str(), X_OK) != 0) {
        error = "Error: the viewer " + viewer + " is not there beside vantor-path";
        return false;
    }
    return open_mesh(o.mesh, mesh, error);
}

}  // namespace

bool resolve_frames(const FrameRequest& request, FrameOptions& frames, std::string& size_from,
                    std::string& error) {
    frames = FrameOptions();
    std::string from, why;
    const std::string size =
        given_or_environment(request.size, "--size", kFrameSizeVariable, size_from);
    if (!size.empty() && !parse_frame_size(size, frames.width, frames.height, why)) {
        error = "Error: " + size_from + " " + why;
        return false;
    }
    std::string antialias =
        given_or_environment(request.antialias, "--antialias", kAntialiasVariable, from);
    if (antialias.empty()) antialias = request.default_antialias;
    if (!antialias.empty() && !parse_antialias(antialias, frames, why)) {
        error = "Error: " + from + " " + why;
        return false;
    }
    const std::string background =
        given_or_environment(request.background, "--background", kBackgroundVariable, from);
    if (!background.empty() && !parse_background(background, frames.background, why)) {
        error = "Error: " + from + " " + why;
        return false;
    }
    const std::string crease =
        given_or_environment(request.crease, "--crease", kCreaseVariable, from);
    double degrees;
    if (!crease.empty() && !parse_crease(crease, degrees, why)) {
        error = "Error: " + from + " " + why;
        return false;
    }
    const std::string shade = given_or_environment(request.shade_colours, "--shade-colours",
                                                   kShadeColoursVariable, from);
    bool shaded;
    if (!shade.empty() && !parse_shade_colours(shade, shaded, why)) {
        error = "Error: " + from + " " + why;
        return false;
    }
    // What the viewers started from here read.
    if (!crease.empty()) setenv(kCreaseVariable, crease.c_str(), 1);
    if (!shade.empty()) setenv(kShadeColoursVariable, shade.c_str(), 1);
    if (!size.empty()) setenv(kFrameSizeVariable, size.c_str(), 1);
    if (!antialias.empty()) setenv(kAntialiasVariable, antialias.c_str(), 1);
    if (!background.empty()) setenv(kBackgroundVariable, background.c_str(), 1);
    if (size.empty()) frames.width = kWindowWidth, frames.height = kWindowHeight;
    return true;
}

bool path_fits_frames(const std::string& path, const FrameOptions& frames,
                      const std::string& size_from, bool fit, bool& refit, std::string& error) {
    refit = false;
    // Without a size asked for, the viewer draws the window's frames of any path.
    if (size_from.empty()) return true;
    PlaybackFile file;
    if (!read_path_strictly(path, file, error)) return false;
    double projection[16];
    file.projection(projection);
    const double aspect = projection_aspect(projection);
    if (file.cameras == 0 || aspect == 0 || aspect_matches(aspect, frames.width, frames.height))
        return true;
    if (fit) {
        refit = true;
        return true;
    }
    // The frames of the path's aspect at the height asked for, the width rounded to even.
    const long width = std::max(2L, 2 * std::lround(frames.height * aspect / 2));
    const std::string size = size_text(frames.width, frames.height);
    error = "Error: " + path + " is a path for frames of aspect " + short_number(aspect) +
            ", not " + size_from + " " + size + " (" +
            short_number(static_cast<double>(frames.width) / frames.height) +
            "); give --fit to refit its projection to " + size + " keeping its cameras, or " +
            size_from + " " + std::to_string(width) + "x" + std::to_string(frames.height);
    return false;
}

namespace {

// The viewers' X display: one that takes connections and never answers (a dead ssh -X
// tunnel) is waited for here, once, not by every viewer side by side; then they draw
// offscreen without it, after a line that says so.
void leave_a_silent_display() {
    const char* name = getenv("DISPLAY");
    if (!name || !*name || x_display_answer(nullptr, &g_stop_signal) != DISPLAY_SILENT) return;
    fprintf(stderr,
            "The X display %s does not answer (waited %d s): the viewers render offscreen\n",
            display_for_message(name).c_str(), kDisplayAnswerSeconds);
    unsetenv("DISPLAY");
}

// The scratch folder of a render into `out`: beside it, or inside the folder filled in
// place, held there so that a later render knows it from one killed. False with the
// "Error" line.
bool make_scratch(const std::string& out, bool in_place, std::string& scratch, FolderLocks& held,
                  std::string& error) {
    if (!in_place) return make_temp_folder(out, kRenderScratch, scratch, error);
    if (!make_folder_in(out, kRenderScratch, scratch, error)) return false;
    if (hold_folder(scratch, held)) return true;
    error = "Error: cannot use " + scratch + ": " + strerror(errno);
    rmdir(scratch.c_str());
    return false;
}

// The `total` frames the viewers rendered in `scratch` joined into `out`: as its new
// folder, or into the scratch folder first and from there renamed into `out`, a slice's
// over any frames of their numbers there, a whole path's into the empty folder it fills
// in place. False with the "Error" line.
bool join_into_output(const std::string& out, const std::string& scratch, bool sliced,
                      bool in_place, const FrameSlice& slice, size_t total, std::string& error) {
    JoinOptions join;
    join.dirs = {scratch};
    join.out = sliced || in_place ? scratch + "/frames" : out;
    if (!join_parts(join, error)) return false;
    if (sliced) return place_frames(join.out, slice, out, error);
    if (!in_place) return true;
    std::vector<std::string> names;
    for (size_t j = 0; j < total; ++j) names.push_back(frame_name(j));
    return fill_folder(join.out, names, out, error);
}

}  // namespace

void report_written(const std::string& out, const std::string& what) {
    fprintf(stderr, "Wrote %s (%s)\n", out.c_str(), what.c_str());
}

bool render_path(const RenderOptions& o, std::string& error) {
    StopSignals stop_signals;
    std::string viewer;
    MeshSource mesh;
    if (!ready_to_render(o, viewer, mesh, error)) return false;
    // A slice's frames join those of the other slices in one folder; a whole path's make it,
    // or fill the empty folder there already in place (a shell may be in it: -o .).
    const bool sliced = !o.part.empty() || !o.frames.empty();
    if (!sliced && !free_for_frames(o.out, error)) return false;
    struct stat st;
    const bool in_place = !sliced && lstat(o.out.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    FrameOptions frames;
    std::string size_from;
    bool refit = false;
    if (!resolve_frames(o.frame_request, frames, size_from, error) ||
        !path_fits_frames(o.path, frames, size_from, o.frame_request.fit, refit, error))
        return false;
    leave_a_silent_display();
    if (g_stop_signal) {
        error = "Error: stopped by a signal";
        return false;
    }

    // The parts, and a folder of its own for each one's frames, in one scratch folder; a
    // path refitted to the frames there too.
    std::string scratch;
    FolderLocks held;
    if (!make_scratch(o.out, in_place, scratch, held, error)) return false;
    // A stream's mesh, read once into the scratch folder for every viewer.
    RenderOptions source = o;
    if (!take_stream(mesh, scratch, error)) {
        remove_tree(scratch);
        return false;
    }
    source.mesh = mesh.path;
    std::string path;
    FrameSlice slice;
    if (!path_to_play(o, scratch, frames, refit, sliced, path, slice, error)) {
        remove_tree(scratch);
        return false;
    }
    if (sliced && slice.count == 0) {  // a part beyond a path shorter than the parts
        remove_tree(scratch);
        return true;
    }
    std::vector<Part> parts;
    if (!split_into(source, path, frames, scratch, parts, error)) {
        remove_tree(scratch);
        return false;
    }
    size_t total = 0;
    for (Part& p : parts) {
        total += p.cameras;
        p.first += slice.first;  // a failure names the frames by their numbers in the path
    }

    if (!run_viewers(viewer, source.mesh, parts, total, error)) {
        remove_tree(scratch);
        return false;
    }

    const bool joined = join_into_output(o.out, scratch, sliced, in_place, slice, total, error);
    // Once the frames are whole in the output, a signal no longer makes the render a failure.
    if (joined && g_stop_depth == 1) g_stop_signal = 0;
    remove_tree(scratch);
    if (joined && !o.quiet)
        report_written(o.out, frames_written(sliced, slice, total) + ", " +
                                  size_text(frames.width, frames.height));
    return joined;
}
