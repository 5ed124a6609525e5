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

struct RenderOptions {
    std::string mesh, path;  // the PLY mesh and the playback file
    std::string out;         // the frames folder to make; absent or empty
    size_t jobs = 0;         // viewer processes; 0: as many as cores and memory allow
};

// The viewer processes used when none is asked for: one a core this process may run on,
// no more than the available memory holds copies of `mesh` (see the manual page).
size_t default_jobs(const std::string& mesh);

// Renders `o.path` of `o.mesh` into `o.out` by `o.jobs` viewers (never more than there
// are cameras), each playing one part in a scratch folder beside `o.out`, with one
// progress line on standard error when it is a terminal; then joins the frames. The
// viewer is the `vantor` beside this program. A part that fails stops the others; then
// `error` names the part and its reason, and neither `o.out` nor the scratch folders are
// left.
bool render_path(const RenderOptions& o, std::string& error);

struct VideoOptions {
    std::string mesh, out;  // the PLY mesh and the MP4 file to make
    std::string path;       // the camera path; empty: an orbit made by make_orbit
    std::string size;       // "WxH", both even; empty: the viewer's frame size
    double fps = 30;
    size_t jobs = 0;          // as for render_path
    std::string keep_frames;  // a frames folder to keep the frames in; empty: none kept
};

// Writes the orbit of the mesh to the playback file it is given (`size` "WxH" or empty);
// false with the "Error" line in `error`.
typedef std::function<bool(const std::string& file, const std::string& size, std::string& error)>
    OrbitMaker;

// Renders the path (or the orbit make_orbit writes) as render_path does, into a temporary
// folder beside `o.out`, and encodes the frames with the ffmpeg on PATH into H.264 in
// yuv420p, replacing `o.out` whole when done. False with the "Error" line in `error`;
// without ffmpeg, before anything is rendered.
bool make_video(const VideoOptions& o, const OrbitMaker& make_orbit, std::string& error);

// The program `name` as found on PATH; empty when it is not there.
std::string find_on_path(const std::string& name);

#endif
