// vantor-path: the viewer's companion that writes and reads camera paths (playback files):
// orbits fitted to a mesh, evenly paced copies of recorded paths, JSON both ways, a summary.
// Its commands and their table; it links the PLY reader alone: no OpenGL, no GLUT, no OpenCV.
//
// In order: each command's run function (orbit, smooth, json and bin, info, then split,
// join, render and video over render.h): each takes its arguments apart, calls the
// functions of camera_path.h, path_json.h or render.h, and writes what the command writes.
// Then the table of commands, from which path_cli.cpp makes dispatch, help and suggestions.
// Failures are returned as a Status whose message is the whole line; path_cli prints it.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera_path.h"
#include "file_bytes.h"
#include "frame_options.h"
#include "matrix.h"
#include "mesh.h"
#include "path_cli.h"
#include "path_json.h"
#include "playback.h"
#include "render.h"
#include "standard_streams.h"
#include "stills.h"

namespace {

// The frames a second video takes: one in 100 s (ffmpeg's containers hold no slower) to
// 1000.
const double kLeastFps = 0.01, kMostFps = 1000;

// How much of json's text is held before it is written out.
const size_t kOutputChunk = 1 << 16;

// Reads a whole JSON file, bounded as the viewer bounds its input, with room left for its
// cameras: "Error opening <path>" when it cannot be read, "Error reading <path>: <reason>"
// when memory cannot hold it.
Status read_json_file(const std::string& filename, FileBytes& bytes) {
    std::string reason;
    const double kCameraBytesPerByte =
        static_cast<double>(kPlaybackRecordBytes) / kLeastJsonCameraBytes;
    const ReadStatus status =
        read_file_bytes(filename.c_str(), bytes, reason, nullptr, kCameraBytesPerByte);
    if (status != READ_OK) return failure(read_failure(filename, status == READ_REFUSED, reason));
    return success();
}

// ---------------------------------------------------------------------------
// orbit
// ---------------------------------------------------------------------------

// The value of `option` within the range of `n`, or its default.
Status orbit_number(const Arguments& a, const char* option, const OrbitNumber& n, double& value) {
    return number_option(a, option, n.fallback, n.low, n.high, n.open, value);
}

// --up: the name of an axis up_axis knows, or `up` as it was.
Status up_option(const Arguments& a, std::string& up) {
    auto given = a.options.find("--up");
    if (given == a.options.end()) return success();
    if (!up_axis(given->second))
        return failure("Error: --up needs one of x, y, z, -x, -y, -z, not '" + given->second +
                       "'");
    up = given->second;
    return success();
}

Status orbit_options(const Arguments& a, OrbitOptions& o) {
    if (Status s = count_option(a, "-n", kOrbitCameras, kOrbitLeastCameras, o.count); !s.ok())
        return s;
    if (Status s = orbit_number(a, "--elevation", kOrbitElevation, o.elevation); !s.ok()) return s;
    if (Status s = orbit_number(a, "--turns", kOrbitTurns, o.turns); !s.ok()) return s;
    if (Status s = orbit_number(a, "--perspective", kOrbitFov, o.fov); !s.ok()) return s;
    auto size = a.options.find("--size");
    std::string why;
    if (size != a.options.end() && !parse_frame_size(size->second, o.width, o.height, why))
        return failure("Error: --size needs " + std::string(kFrameSizeForm) + ", not '" +
                       size->second + "'");
    return up_option(a, o.up);
}

// The orbit `options` of the mesh `mesh`, written to `out`.
Status write_orbit(const std::string& mesh, const OrbitOptions& options, const std::string& out) {
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    MeshExtras extras;  // read as the viewer reads it, so that both keep the same offset
    std::string reason;
    const MeshStatus status = read_mesh(mesh.c_str(), points, colors, faces, extras, reason);
    if (status != MESH_OK) return failure(read_failure(mesh, status == MESH_BAD, reason));
    Path path;
    if (Status s = fit_orbit(points, extras, options, mesh, path); !s.ok()) return s;
    return write_path(out, path);
}

Status run_orbit(const Arguments& a) {
    OrbitOptions options;
    if (Status s = orbit_options(a, options); !s.ok()) return s;
    return write_orbit(a.file(), options, a.options.at("-o"));
}

// ---------------------------------------------------------------------------
// smooth
// ---------------------------------------------------------------------------

Status run_smooth(const Arguments& a) {
    const std::string& in = a.file();
    Path input;
    if (Status s = read_path(in, input); !s.ok()) return s;
    if (input.cameras.empty()) return failure("Error: " + in + " holds no camera to smooth");
    // The projection is written again: one no view can use is refused, not passed on.
    if (const char* why = projection_problem(input.projection))
        return failure("Error: the projection of " + in + " " + why);
    KeyCameras keys;
    if (Status s = key_cameras(input, in, keys); !s.ok()) return s;
    const size_t distinct = keys.poses.size();
    size_t count;
    if (Status s = count_option(a, "-n", distinct, distinct > 1 ? 2 : 1, count); !s.ok()) return s;
    // The input's cameras are done with: the smoothed ones take their place in memory.
    std::vector<Matrix>().swap(input.cameras);
    return write_path(a.options.at("-o"), smooth_path(input.projection, keys, count));
}

// ---------------------------------------------------------------------------
// json and bin
// ---------------------------------------------------------------------------

Status run_json(const Arguments& a) {
    const std::string& in = a.file();
    Path path;
    if (Status s = read_path(in, path); !s.ok()) return s;
    if (!is_finite(path.projection))
        return failure("Error: the projection of " + in + " is not finite, which JSON cannot hold");
    for (size_t k = 0; k < path.cameras.size(); ++k)
        if (!is_finite(path.cameras[k]))
            return failure("Error: camera " + std::to_string(k) + " of " + in +
                           " is not finite, which JSON cannot hold");
    // One camera a line keeps the file easy to edit; the lines go out as they are made.
    std::string text = "{\"projection\": " + matrix_json(path.projection) + ",\n";
    text += " \"cameras\": [";
    for (size_t k = 0; k < path.cameras.size(); ++k) {
        text += (k ? ",\n  " : "\n  ") + matrix_json(path.cameras[k]);
        if (text.size() >= kOutputChunk) {
            if (Status s = write_output(text); !s.ok()) return s;
            text.clear();
        }
    }
    text += path.cameras.empty() ? "]}\n" : "\n ]}\n";
    return write_output(text);
}

Status run_bin(const Arguments& a) {
    const std::string& in = a.file();
    FileBytes text;
    if (Status s = read_json_file(in, text); !s.ok()) return s;
    Path path;
    if (Status s = read_path_json(text.data, text.size, in, path); !s.ok()) return s;
    return write_path(a.options.at("-o"), path);
}

// ---------------------------------------------------------------------------
// info
// ---------------------------------------------------------------------------

Status run_info(const Arguments& a) {
    const std::string& in = a.file();
    Path path;
    if (Status s = read_path(in, path); !s.ok()) return s;
    std::vector<Pose> poses(path.cameras.size());
    for (size_t k = 0; k < poses.size(); ++k)
        if (Status s = decompose(path.cameras[k], k, in, poses[k]); !s.ok()) return s;
    double turn = 0, low = HUGE_VAL, high = -HUGE_VAL;
    for (size_t k = 0; k < poses.size(); ++k) {
        if (k > 0) turn += turn_between(poses[k - 1].q, poses[k].q);
        low = std::min(low, std::exp(poses[k].log_scale));
        high = std::max(high, std::exp(poses[k].log_scale));
    }
    return write_output("cameras: " + std::to_string(path.cameras.size()) +
                        "\nprojection: " + describe_projection(path.projection) +
                        "\nturn: " + number(turn * 180 / kPi) + " degrees\nzoom: " +
                        (poses.empty() ? "none" : number(low) + " to " + number(high)) + "\n");
}

// ---------------------------------------------------------------------------
// split, join, render and video: a path rendered by many viewer processes (render.h)
// ---------------------------------------------------------------------------

Status run_split(const Arguments& a) {
    SplitOptions o;
    o.path = a.file();
    o.out_dir = a.options.at("-o");
    if (Status s = count_option(a, "--parts", 1, 1, o.parts); !s.ok()) return s;
    std::string error;
    return split_path(o, error) ? success() : failure(error);
}

Status run_join(const Arguments& a) {
    JoinOptions o;
    o.dirs = a.files;
    o.out = a.options.at("-o");
    std::string error;
    return join_parts(o, error) ? success() : failure(error);
}

// The frames' size, antialiasing and background of render, video and the stills, and --fit.
FrameRequest frame_request(const Arguments& a) {
    FrameRequest r;
    if (a.has("--size")) r.size = a.options.at("--size");
    if (a.has("--antialias")) r.antialias = a.options.at("--antialias");
    if (a.has("--background")) r.background = a.options.at("--background");
    if (a.has("--crease")) r.crease = a.options.at("--crease");
    if (a.has("--shade-colours")) r.shade_colours = "on";
    r.fit = a.has("--fit");
    return r;
}

Status run_render(const Arguments& a) {
    RenderOptions o;
    o.mesh = a.files[0];
    o.path = a.files[1];
    o.out = a.options.at("-o");
    o.frame_request = frame_request(a);
    o.quiet = a.has("--quiet");
    if (Status s = count_option(a, "-j", 0, 1, o.jobs); !s.ok()) return s;
    if (a.has("--part")) o.part = a.options.at("--part");
    if (a.has("--frames")) o.frames = a.options.at("--frames");
    std::string error;
    return render_path(o, error) ? success() : failure(error);
}

Status run_check(const Arguments& a) {
    CheckOptions o;
    o.frames = a.file();
    o.path = a.options.at("--path");
    if (a.has("--mesh")) o.mesh = a.options.at("--mesh");
    if (a.has("--size")) o.size = a.options.at("--size");
    std::string report, error;
    const bool complete = check_frames_folder(o, report, error);
    if (Status s = write_output(report); !s.ok()) return s;
    return complete ? success() : failure(error);
}

// The options of video that shape its orbit, passed on to orbit as they are.
const char* const kOrbitShape[] = {"-n", "--elevation", "--turns", "--perspective", "--up"};

// The options of video that say how to render, which a folder of frames made already
// does not need.
const char* const kRendering[] = {"-n",   "--elevation", "--turns",      "--perspective",
                                  "--up", "--size",      "--antialias",  "--background",
                                  "--crease", "--shade-colours",
                                  "--fit", "-j",         "--keep-frames"};

// video --frames-from: the frames of another render encoded, not a mesh rendered.
Status frames_from_options(const Arguments& a, VideoOptions& o) {
    o.frames_from = a.options.at("--frames-from");
    if (!a.files.empty())
        return failure("Error: --frames-from gives the frames, so video takes no mesh beside it");
    for (const char* option : kRendering)
        if (a.has(option))
            return failure("Error: " + std::string(option) +
                           " says how to render, and --frames-from gives the frames rendered");
    if (a.has("--path")) o.path = a.options.at("--path");
    return success();
}

// The options of how video encodes, with or without --frames-from.
Status encoding_options(const Arguments& a, VideoOptions& o) {
    o.quiet = a.has("--quiet");
    if (Status s = number_option(a, "--fps", 30, kLeastFps, kMostFps, false, o.fps); !s.ok())
        return s;
    size_t crf = 0;
    if (Status s = count_option(a, "--crf", SIZE_MAX, 0, crf); !s.ok()) return s;
    o.crf = crf == SIZE_MAX ? -1 : static_cast<int>(std::min<size_t>(crf, 1000));
    return success();
}

// video --frames-from: the checked frames encoded.
Status video_from_frames(const Arguments& a, VideoOptions& o) {
    if (Status s = frames_from_options(a, o); !s.ok()) return s;
    if (Status s = encoding_options(a, o); !s.ok()) return s;
    std::string error;
    return make_video(o, OrbitMaker(), error) ? success() : failure(error);
}

Status run_video(const Arguments& a) {
    VideoOptions o;
    o.out = a.options.at("-o");
    if (a.has("--frames-from")) return video_from_frames(a, o);
    if (a.files.empty()) return failure("Error: video needs MESH, or --frames-from FRAMES");
    o.mesh = a.file();
    if (a.has("--path")) {
        o.path = a.options.at("--path");
        for (const char* option : kOrbitShape)
            if (a.has(option))
                return failure("Error: " + std::string(option) +
                               " shapes an orbit, and --path gives the path instead");
    } else if (a.has("--fit")) {
        return failure("Error: --fit refits the projection of --path, and an orbit is made to fit");
    }
    o.frame_request = frame_request(a);
    o.frame_request.default_antialias = kVideoAntialias;
    if (Status s = encoding_options(a, o); !s.ok()) return s;
    if (Status s = count_option(a, "-j", 0, 1, o.jobs); !s.ok()) return s;
    if (a.has("--keep-frames")) o.keep_frames = a.options.at("--keep-frames");
    // The orbit is made by the orbit command itself, on the same mesh and shape.
    const OrbitMaker orbit = [&a](const std::string& mesh, const std::string& file,
                                  const std::string& size, std::string& error) {
        Arguments orbit_args;
        orbit_args.files = {mesh};
        orbit_args.options["-o"] = file;
        if (!size.empty()) orbit_args.options["--size"] = size;
        for (const char* option : kOrbitShape)
            if (a.has(option)) orbit_args.options[option] = a.options.at(option);
        const Status s = run_orbit(orbit_args);
        error = s.error;
        return s.ok();
    };
    std::string error;
    return make_video(o, orbit, error) ? success() : failure(error);
}

// ---------------------------------------------------------------------------
// still and sheet: one frame, and a contact sheet of views (stills.cpp)
// ---------------------------------------------------------------------------

// The options of the orbit's framing that still and sheet share with orbit.
Status framing_options(const Arguments& a, OrbitOptions& o) {
    if (Status s = orbit_number(a, "--elevation", kOrbitElevation, o.elevation); !s.ok()) return s;
    if (Status s = orbit_number(a, "--perspective", kOrbitFov, o.fov); !s.ok()) return s;
    return up_option(a, o.up);
}

// The orbit maker of still and sheet: the orbit `o` of `mesh` for frames of `size`.
OrbitMaker orbit_maker(const OrbitOptions& o) {
    return [o](const std::string& mesh, const std::string& file, const std::string& size,
               std::string& error) {
        OrbitOptions sized = o;
        std::string why;
        parse_frame_size(size, sized.width, sized.height, why);
        const Status s = write_orbit(mesh, sized, file);
        error = s.error;
        return s.ok();
    };
}

// What still and sheet both take: the mesh, -o, the frames and --quiet.
template <typename Options>
void take_still_options(const Arguments& a, Options& o) {
    o.mesh = a.file();
    o.out = a.options.at("-o");
    o.frame_request = frame_request(a);
    o.frame_request.default_antialias = kVideoAntialias;
    o.quiet = a.has("--quiet");
}

Status run_still(const Arguments& a) {
    StillOptions o;
    take_still_options(a, o);
    OrbitOptions orbit;
    orbit.count = 1;
    if (a.has("--path")) {
        o.path = a.options.at("--path");
        for (const char* option : {"--azimuth", "--elevation", "--perspective", "--up"})
            if (a.has(option))
                return failure("Error: " + std::string(option) +
                               " places an orbit's camera, and --path gives the camera instead");
        if (Status s = count_option(a, "--frame", 0, 0, o.frame); !s.ok()) return s;
    } else {
        if (a.has("--frame")) return failure("Error: --frame is a camera of --path, which is not given");
        if (a.has("--fit")) return failure("Error: --fit refits the projection of --path, which is not given");
        if (Status s = number_option(a, "--azimuth", 0, -1e6, 1e6, false, orbit.azimuth); !s.ok())
            return s;
        if (Status s = framing_options(a, orbit); !s.ok()) return s;
    }
    std::string error;
    return make_still(o, orbit_maker(orbit), error) ? success() : failure(error);
}

Status run_sheet(const Arguments& a) {
    SheetOptions o;
    take_still_options(a, o);
    if (Status s = count_option(a, "--views", o.views, 1, o.views); !s.ok()) return s;
    if (Status s = count_option(a, "--columns", 0, 1, o.columns); !s.ok()) return s;
    if (Status s = count_option(a, "-j", 0, 1, o.jobs); !s.ok()) return s;
    OrbitOptions orbit;
    orbit.count = o.views;
    if (Status s = framing_options(a, orbit); !s.ok()) return s;
    std::string error;
    return make_sheet(o, orbit_maker(orbit), error) ? success() : failure(error);
}

// ---------------------------------------------------------------------------
// The table of commands
// ---------------------------------------------------------------------------

const Option kOutput = {"-o", "OUT", true, "the playback file to write, replaced only when whole"};

// A number as the help prints it: in full, with no exponent ("1000000").
std::string in_full(double v) {
    char text[32];
    snprintf(text, sizeof text, "%.15g", v);
    return text;
}

// " (default 20)".
std::string default_of(double v) {
    return " (default " + in_full(v) + ")";
}

// The values `n` takes: "-90 to 90", or "0 < FOV < 180" when its range is open.
std::string range_of(const OrbitNumber& n, const std::string& value) {
    if (n.open) return in_full(n.low) + " < " + value + " < " + in_full(n.high);
    return in_full(n.low) + " to " + in_full(n.high);
}

// The frame size of the viewer's window, as --size takes it: "640x480".
const std::string kWindowSize = std::to_string(kWindowWidth) + "x" + std::to_string(kWindowHeight);

const Option kElevationOption = {"--elevation", "DEG", false,
                                 "degrees above the equator, " + range_of(kOrbitElevation, "DEG") +
                                     default_of(kOrbitElevation.fallback)};

// The options that shape an orbit, of orbit and of video.
const std::vector<Option> kOrbitShapeOptions = {
    {"-n", "N", false,
     "the number of cameras, at least " + std::to_string(kOrbitLeastCameras) +
         default_of(kOrbitCameras)},
    kElevationOption,
    {"--turns", "T", false,
     "turns, " + range_of(kOrbitTurns, "T") + ", negative the other way" +
         default_of(kOrbitTurns.fallback)},
    {"--perspective", "FOV", false,
     "a perspective view, FOV degrees high, " + range_of(kOrbitFov, "FOV") +
         " (default orthographic)"}};
static_assert(kOrbitFov.fallback == 0, "the default field of view is the orthographic view");

std::vector<Option> joined(std::vector<Option> a, const std::vector<Option>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Option kUpOption = {
    "--up", "AXIS", false,
    "the mesh's axis that stays up: x, y, z, -x, -y, -z (default " + std::string(kOrbitUp) + ")"};

// The PNG of still and sheet, and their perspective, which takes orbit's range.
const Option kPngOutput = {"-o", "OUT.png", true, "the PNG to write, replaced only when whole"};
const Option kViewPerspective = {"--perspective", "FOV", false,
                                 "a perspective view, FOV degrees high (default orthographic)"};

const Option kJobs = {"-j", "N", false,
                      "viewer processes, at least 1 (default: as the work earns, up to one a core)"};

// The frames of render, video and the stills: passed to every viewer they start.
const std::vector<Option> kFrameOptions = {
    {"--antialias", "AA", false,
     "4 (multisampling), ss2, ss3, ss4 (supersampling) or off (default: VANTOR_ANTIALIAS; "
     "else off for render, 4 for video, still and sheet)"},
    {"--background", "COLOUR", false,
     "#rrggbb, black, white, grey, red, green, blue or transparent (default black)"},
    {"--crease", "DEG", false,
     "sharp edges where faces meet at more than DEG degrees, 0 to 180 (default: VANTOR_CREASE, " +
         number(kCreaseDegrees) + ")"},
    {"--shade-colours", nullptr, false,
     "light vertex and face colours of any kind (default: VANTOR_SHADE_COLOURS, off)"}};
const Option kFit = {"--fit", nullptr, false,
                     "refit PATH's projection to the frames' aspect, keeping its cameras"};
const Option kQuiet = {"--quiet", nullptr, false,
                       "no last line on standard error saying what was written"};

// One row a command, in the order --help lists them: its name, its files, how many it
// takes, its options, its description and the function that runs it. A new command is a
// new row (and its synopsis in the manual's SYNOPSIS, which a test holds to --help).
const std::vector<Command> kCommands = {
    {"orbit", "MESH.ply", 1, 1,
     joined(joined({kOutput}, kOrbitShapeOptions),
            {{"--size", "WxH", false,
              std::string("the frames it is for, as vantor's ") + kFrameSizeVariable +
                  " (default " + kWindowSize + ")"},
             kUpOption}),
     "N cameras (default " + std::to_string(kOrbitCameras) +
         ") circling the mesh about its vertical axis (+" + kOrbitUp +
         ", or AXIS of\n"
         "--up) through its bounding box's centre, DEG degrees above the equator (default\n" +
         in_full(kOrbitElevation.fallback) + "), T turns (default " +
         in_full(kOrbitTurns.fallback) + "), the view fitted to the mesh's bounding sphere in a\n" +
         std::to_string(kWindowWidth) + " x " + std::to_string(kWindowHeight) +
         " window, or in frames of W x H pixels (--size); orthographic, or\n"
         "perspective with a vertical field of view of FOV degrees.\n",
     run_orbit},
    {"smooth",
     "IN",
     1,
     1,
     {kOutput,
      {"-n", "N", false,
       "the number of cameras, at least 2 (1 for a still path; default: the distinct ones)"}},
     "The same path, evenly paced: repeated cameras dropped, then N cameras (default:\n"
     "the number of distinct ones) at even steps; the first and last are IN's own.\n",
     run_smooth},
    {"json",
     "IN",
     1,
     1,
     {},
     "The path as JSON on standard output: {\"projection\": [16 numbers], \"cameras\":\n"
     "[[16 numbers], ...]}, column-major, every number reading back to the same double.\n",
     run_json},
    {"bin",
     "IN.json",
     1,
     1,
     {kOutput},
     "The inverse of json: the playback file, byte for byte.\n",
     run_bin},
    {"info",
     "IN",
     1,
     1,
     {},
     "The number of cameras, the projection, the total turn and the zoom range.\n",
     run_info},
    {"split",
     "PATH",
     1,
     1,
     {{"--parts", "K", true, "the number of parts, at least 1 (at most one a camera is written)"},
      {"-o", "DIR", true, "the folder to write the parts into, made if missing"}},
     "K playback files in DIR, each with PATH's projection and a consecutive run of its\n"
     "cameras, named by order and first frame: part-0003-of-0016-from-000480.bin. Play each\n"
     "in a folder of its name without .bin, then join them.\n",
     run_split},
    {"join",
     "DIR...",
     1,
     SIZE_MAX,
     {{"-o", "FRAMES", true, "the frames folder to make (none there yet, or empty)"}},
     "Moves the frames of the parts in the DIRs (each part's folder beside its .bin) into\n"
     "FRAMES, numbered as the whole path; refuses unless every part and frame is there once.\n",
     run_join},
    {"render",
     "MESH PATH",
     2,
     2,
     joined({{"-o", "FRAMES", true,
              "the frames folder to make (none there yet, or empty; with --part or --frames, "
              "made if missing)"},
             kJobs,
             {"--part", "K/N", false,
              "only part K (from 0) of N equal parts, or slurm: the array task's part"},
             {"--frames", "FIRST-LAST", false, "only the frames FIRST to LAST (from 0)"},
             {"--size", "WxH", false,
              "the frame size (default: VANTOR_FRAME_SIZE, or " + kWindowSize + ")"}},
            joined(kFrameOptions, {kFit, kQuiet})),
     "The frames of PATH in FRAMES, rendered by N vantor processes side by side, each\n"
     "playing one part of the path in a scratch folder; one progress line on a terminal.\n"
     "With --part or --frames, only those frames, numbered as in the whole path, renamed\n"
     "into FRAMES beside the others (a frame there already is replaced whole).\n",
     run_render},
    {"check",
     "FRAMES",
     1,
     1,
     {{"--path", "PATH", true, "the camera path FRAMES should hold the frames of"},
      {"--mesh", "MESH", false, "the mesh, named in the commands that render what is missing"},
      {"--size", "WxH", false, "the size every frame must be (default: that of most frames)"}},
     "Checks that FRAMES holds every frame of PATH once, all PNGs of one size and kind, and\n"
     "none beyond it; lists each run of frames that is not so, with the render command that\n"
     "renders exactly those.\n",
     run_check},
    {"video", "[MESH]", 0, 1,
     joined({{"-o", "OUT", true,
              "the video: .mp4, .webm, .gif, or a folder name ending in / for the frames"},
             {"--path", "PATH", false, "the camera path (default: an orbit of the mesh)"}},
            joined(kOrbitShapeOptions,
                   joined({kUpOption,
                           {"--size", "WxH", false,
                            "the frame size, even for .mp4 and .webm (default: VANTOR_FRAME_SIZE, "
                            "or " + kWindowSize + ")"}},
                          joined(kFrameOptions,
                                 {kFit,
                                  {"--fps", "F", false,
                                   "frames a second, 0.01 to 1000 (default 30)"},
                                  {"--crf", "Q", false,
                                   "quality, lower is better: .mp4 0 to 51 (default 18), .webm 0 "
                                   "to 63 (default 24)"},
                                  kJobs,
                                  {"--keep-frames", "DIR", false,
                                   "keep the frames in the new folder DIR (default: removed)"},
                                  {"--frames-from", "FRAMES", false,
                                   "encode the frames in FRAMES, checked as check does, instead of MESH's"},
                                  kQuiet})))),
     "A video of PATH, or of an orbit shaped as orbit's options say, rendered as render does\n"
     "and encoded by ffmpeg (from the search path) as OUT's name says: H.264 in yuv420p\n"
     "(.mp4, which every player opens), VP9 (.webm), a looping GIF with a palette made from\n"
     "its frames (.gif); OUT ending in / keeps the PNG frames instead. With --frames-from,\n"
     "the frames rendered already in FRAMES, once check finds them whole.\n",
     run_video},
    {"still", "MESH", 1, 1,
     joined({kPngOutput,
             {"--azimuth", "DEG", false, "the camera's azimuth, as orbit's first (default 0)"},
             kElevationOption,
             kViewPerspective,
             kUpOption,
             {"--path", "PATH", false, "take a camera of PATH instead of an orbit's"},
             {"--frame", "N", false, "the camera of PATH, from 0 (default 0)"},
             {"--size", "WxH", false,
              "the frame size (default: VANTOR_FRAME_SIZE, or " + kWindowSize + ")"}},
            joined(kFrameOptions, {kFit, kQuiet})),
     "One frame as a PNG: the camera at azimuth DEG of an orbit framed as orbit frames it,\n"
     "or frame N of PATH, byte for byte the frame a playback of that path writes.\n",
     run_still},
    {"sheet", "MESH", 1, 1,
     joined({kPngOutput,
             {"--views", "N", false,
              "views around the mesh, at least 1 (default " +
                  std::to_string(SheetOptions().views) + ")"},
             {"--columns", "C", false, "views a row (default: half of them, two rows)"},
             {"--size", "WxH", false,
              "each view's size (default " + std::string(kSheetViewSize) + ")"},
             kElevationOption,
             kViewPerspective,
             kUpOption, kJobs},
            joined(kFrameOptions, {kQuiet})),
     "A contact sheet: the N frames of an orbit of the mesh in rows of C, 4 pixels apart\n"
     "in the background's colour, as one PNG; each view is that orbit's frame.\n",
     run_sheet},
};

}  // namespace

int main(int argc, char** argv) {
    // A closed standard descriptor would be taken by the next file opened.
    open_standard_descriptors();
    return path_main(kCommands, argc, argv);
}
