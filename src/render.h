// render: a camera path rendered by many viewer processes. Slices of a playback file
// (split), their frames gathered into one folder (join), the viewers run side by side
// (render) and the frames made a video by ffmpeg (video). No OpenGL: the viewer runs as
// child processes.
#ifndef VANTOR_RENDER_H
#define VANTOR_RENDER_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "frame_options.h"

// The name of part `index` (from 0) of `count`, whose first camera is camera `first` of
// the whole path: "part-0003-of-0016-from-000480". Its playback file is that name with
// ".bin", and the folder its frames are rendered into is that name alone.
std::string part_name(size_t index, size_t count, size_t first);

struct SplitOptions {
    std::string path;     // the playback file to cut
    size_t parts = 1;     // at least 1; at most one part a camera is written
    std::string out_dir;  // made if missing; must hold no part yet
};

// Writes the parts of `o.path` into `o.out_dir`: each holds the path's projection and a
// consecutive run of its cameras, the runs as even as whole cameras allow, earlier parts
// one longer. A path of N < parts cameras gives N parts of one camera (one empty part for
// a path with no camera). False with the "Error" line in `error`; then no part is left.
bool split_path(const SplitOptions& o, std::string& error);

struct JoinOptions {
    std::vector<std::string> dirs;  // folders holding part files and their frame folders
    std::string out;                // the frames folder to make; absent or empty
};

// Moves the frames of every part found in `o.dirs` into `o.out`, numbered as the whole
// path (frame-000000.png ...). Refuses, with the "Error" line in `error` and nothing
// moved, unless the parts come from one split, each is there once, they cover the path
// with no gap and no overlap, and each part's folder holds exactly its frames. Frames
// are renamed, or copied where `o.out` is on another file system; `o.out` appears whole
// or not at all.
bool join_parts(const JoinOptions& o, std::string& error);

// The frames a command asks its viewers for, as its options give them ("" when not
// given: then the viewers' own environment, VANTOR_FRAME_SIZE and the others, decides).
struct FrameRequest {
    std::string size;        // --size: "WxH"
    std::string antialias;   // --antialias: as VANTOR_ANTIALIAS takes it
    std::string background;  // --background: as VANTOR_BACKGROUND takes it
    std::string crease;      // --crease: as VANTOR_CREASE takes it
    std::string shade_colours;  // --shade-colours: "on", as VANTOR_SHADE_COLOURS takes it
    bool fit = false;        // --fit: refit a path of another aspect to the frames
    // The antialiasing when neither --antialias nor VANTOR_ANTIALIAS gives one: video and
    // the stills ask for kVideoAntialias, render for none.
    std::string default_antialias;
};

// The antialiasing of video, still and sheet unless told otherwise: 4x multisampling.
constexpr const char kVideoAntialias[] = "4";

// The frames `request` asks for, its options first and then the environment, checked and
// put into the environment every viewer started later inherits. `frames` gets the size
// (640 x 480 when none is asked for) and the rest; `size_from` the option or variable the
// size came from ("--size", "VANTOR_FRAME_SIZE"; "" when none). False with the "Error" line
// naming the option or variable.
bool resolve_frames(const FrameRequest& request, FrameOptions& frames, std::string& size_from,
                    std::string& error);

// Whether the playback file `path` shows its projection undistorted in `frames` of the size
// that came from `size_from` (always, when that is ""). False with the "Error" line, which
// offers --fit and the size of the path's aspect, unless `fit`; then `refit` is set.
bool path_fits_frames(const std::string& path, const FrameOptions& frames,
                      const std::string& size_from, bool fit, bool& refit, std::string& error);

struct RenderOptions {
    std::string mesh, path;  // the PLY mesh and the playback file
    std::string out;         // the frames folder to make; absent or empty
    size_t jobs = 0;         // viewer processes; 0: as many as cores and memory allow
    // A slice of the path instead of all of it, as --part ("K/N" or "slurm") or --frames
    // ("FIRST-LAST") give it (at most one of them): its frames go into `out`, made if
    // missing, under their numbers in the whole path, beside the frames already there.
    std::string part, frames;
    FrameRequest frame_request;  // the frames' size, antialiasing and background
    bool quiet = false;          // no last line saying what was written
};

// A run of a path's frames: `count` from frame `first`.
struct FrameSlice {
    size_t first = 0, count = 0;
};

// Part `k` (from 0) of `n` of a path of `cameras` frames, cut as split cuts: runs as even
// as whole frames allow, earlier ones one longer; empty for k >= cameras.
FrameSlice part_slice(size_t cameras, size_t k, size_t n);

// The slice that --part `part` or --frames `frames` (one of them, or neither: the whole
// path) asks of a path of `cameras` frames; "slurm" takes the part from the array task's
// SLURM_ARRAY_TASK_* variables. False with the "Error" line.
bool choose_slice(const std::string& part, const std::string& frames, size_t cameras,
                  FrameSlice& slice, std::string& error);

// The memory one viewer of `mesh` needs for frames as `frames` asks (its frame buffers
// included), about; and how many of them the available memory holds (at least 1).
double viewer_bytes(const std::string& mesh, const FrameOptions& frames);
size_t memory_jobs(const std::string& mesh, const FrameOptions& frames);

// The viewer processes used when none is asked for: one a core this process may run on,
// no more than the available memory holds viewers of `mesh` and their frames (see the
// manual page).
size_t default_jobs(const std::string& mesh, const FrameOptions& frames);

// Renders `o.path` of `o.mesh` (or the slice of it that `o.part` or `o.frames` asks for)
// into `o.out` by `o.jobs` viewers (never more than there
// are cameras), each playing one part in a scratch folder beside `o.out`, with one
// progress line on standard error when it is a terminal; then joins the frames. The
// viewer is the `vantor` beside this program. A part that fails stops the others; then
// `error` names the part and its reason, and neither `o.out` nor the scratch folders are
// left.
bool render_path(const RenderOptions& o, std::string& error);

struct CheckOptions {
    std::string frames;  // the frames folder
    std::string path;    // the path it should hold the frames of; "": from frame 0 to its last
    std::string mesh;          // named in the commands that render what is missing; "" : MESH
    std::string size;          // "WxH" the frames must be; "": that of most of them
};

// Looks at the frames folder `o.frames` against `o.path`: every frame of the path there
// once, each a PNG of one size and kind, none beyond the path. `report` gets one line a
// run of frames that is missing, or is of another size or kind (each with the render
// command that renders exactly those), or lies beyond the path; or, when all is well, one
// line that says so. False with the "Error" line when the folder is not complete or
// cannot be looked at.
bool check_frames_folder(const CheckOptions& o, std::string& report, std::string& error);

struct VideoOptions {
    std::string mesh, out;  // the PLY mesh and the video (or frames folder, ending in /)
    std::string path;       // the camera path; empty: an orbit made by make_orbit
    FrameRequest frame_request;  // as for render_path; the size even for .mp4 and .webm
    double fps = 30;
    int crf = -1;             // the encoder's quality, for .mp4 and .webm; -1: its default
    size_t jobs = 0;          // as for render_path
    std::string keep_frames;  // a frames folder to keep the frames in; empty: none kept
    bool quiet = false;       // as for render_path
    // A frames folder rendered already (by render --part on a cluster, say) to encode
    // instead of rendering: checked first against `path`, or without one to run from
    // frame-000000.png with no gap; then `mesh` and the options of rendering are unused.
    std::string frames_from;
};

// The kinds of output video makes, by the name's ending: ".mp4, .webm, .gif or a folder
// name ending in /" for messages. The name's kind is checked before anything is rendered.
extern const char kVideoKinds[];

// Writes the orbit of `mesh` (the one given, or the copy of a stream given as the mesh)
// to the playback file `file` (`size` "WxH" or empty); false with the "Error" line in
// `error`.
typedef std::function<bool(const std::string& mesh, const std::string& file,
                           const std::string& size, std::string& error)>
    OrbitMaker;

// Renders the path (or the orbit make_orbit writes) as render_path does, into a temporary
// folder beside `o.out`, and encodes the frames with the ffmpeg on PATH as `o.out`'s name
// asks (H.264 .mp4, VP9 .webm, looping .gif with a palette of its own; a name ending in /
// keeps the PNG frames), replacing `o.out` whole when done. Every check (kind, sizes,
// aspect, ffmpeg, where the output goes) comes before anything is rendered. False with the
// "Error" line in `error`.
bool make_video(const VideoOptions& o, const OrbitMaker& make_orbit, std::string& error);

// The last line of standard error when a file is made: "Wrote knot.mp4 (120 frames, 4 s,
// 1920x1080)"; `what` is what goes in the brackets.
void report_written(const std::string& out, const std::string& what);

// Gives the new file `made` the owner (where this process may) and permission bits of the
// regular file `old` it is to replace, as every other output of vantor-path keeps them.
void keep_mode_and_owner(const std::string& old, const std::string& made);

// The program `name` as found on PATH; empty when it is not there.
std::string find_on_path(const std::string& name);

#endif
