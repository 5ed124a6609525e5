// vantor-path: the viewer's companion that writes and reads camera paths (playback files):
// orbits fitted to a mesh, evenly paced copies of recorded paths, JSON both ways, a summary.
// Its commands and their table; it links the PLY reader alone: no OpenGL, no GLUT, no OpenCV.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "camera_path.h"
#include "file_bytes.h"
#include "path_cli.h"
#include "ply.h"
#include "standard_streams.h"

namespace {

const double kPi = 3.14159265358979323846;

std::string number(double v) {
    char text[32];
    snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// Reads a whole file, bounded as the viewer bounds its input: "Error opening <path>"
// when it cannot be read, "Error reading <path>: <reason>" when memory cannot hold it.
Status read_whole_file(const std::string& filename, FileBytes& bytes) {
    std::string reason;
    switch (read_file_bytes(filename.c_str(), bytes, reason)) {
        case READ_OK:
            return success();
        case READ_OPEN_FAILED:
            return failure("Error opening " + filename);
        case READ_REFUSED:
            break;
    }
    return failure("Error reading " + filename + ": " + reason);
}

// ---------------------------------------------------------------------------
// orbit
// ---------------------------------------------------------------------------

Status orbit_options(const Arguments& a, OrbitOptions& o) {
    if (Status s = count_option(a, "-n", 120, 1, o.count); !s.ok()) return s;
    if (Status s = number_option(a, "--elevation", 20, -90, 90, false, o.elevation); !s.ok())
        return s;
    if (Status s = number_option(a, "--turns", 1, -1e6, 1e6, false, o.turns); !s.ok()) return s;
    return number_option(a, "--perspective", 0, 0, 180, true, o.fov);
}

Status run_orbit(const Arguments& a) {
    OrbitOptions options;
    if (Status s = orbit_options(a, options); !s.ok()) return s;
    const std::string& mesh = a.file();
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    std::string reason;
    switch (read_ply(mesh.c_str(), points, colors, faces, reason)) {
        case PLY_OK:
            break;
        case PLY_OPEN_FAILED:
            return failure("Error opening " + mesh);
        case PLY_BAD:
            return failure("Error reading " + mesh + ": " + reason);
    }
    Path path;
    if (Status s = fit_orbit(points, options, mesh, path); !s.ok()) return s;
    return write_path(a.options.at("-o"), path);
}

// ---------------------------------------------------------------------------
// smooth
// ---------------------------------------------------------------------------

Status run_smooth(const Arguments& a) {
    const std::string& in = a.file();
    Path input;
    if (Status s = read_path(in, input); !s.ok()) return s;
    if (input.cameras.empty()) return failure("Error: " + in + " holds no camera to smooth");
    KeyCameras keys;
    if (Status s = key_cameras(input, in, keys); !s.ok()) return s;
    const size_t distinct = keys.index.size();
    size_t count;
    if (Status s = count_option(a, "-n", distinct, distinct > 1 ? 2 : 1, count); !s.ok()) return s;
    return write_path(a.options.at("-o"), smooth_path(input, keys, count));
}

// ---------------------------------------------------------------------------
// json and bin
// ---------------------------------------------------------------------------

nlohmann::json matrix_json(const Matrix& a) {
    nlohmann::json row = nlohmann::json::array();
    for (double v : a.m) row.push_back(v);
    return row;
}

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
    // The library prints every number in the shortest form that reads back to the same
    // double (-0.0 and 1e-300 included); one camera a line keeps the file easy to edit.
    std::string text = "{\"projection\": " + matrix_json(path.projection).dump() + ",\n";
    text += " \"cameras\": [";
    for (size_t k = 0; k < path.cameras.size(); ++k)
        text += (k ? ",\n  " : "\n  ") + matrix_json(path.cameras[k]).dump();
    text += path.cameras.empty() ? "]}\n" : "\n ]}\n";
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0)
        return failure(std::string("Error writing standard output: ") + strerror(errno));
    return success();
}

// `value` as a matrix, named `what` in the message if it is not 16 finite numbers.
Status matrix_from_json(const nlohmann::json& value, const std::string& what,
                        const std::string& where, Matrix& a) {
    const std::string name = "Error reading " + where + ": " + what;
    if (!value.is_array() || value.size() != 16)
        return failure(name + " is not an array of 16 numbers");
    for (size_t i = 0; i < 16; ++i) {
        if (!value[i].is_number()) return failure(name + " is not an array of 16 numbers");
        a.m[i] = value[i].get<double>();
        if (!std::isfinite(a.m[i]))
            return failure(name + ": number " + std::to_string(i) + " is not finite");
    }
    return success();
}

// The path a JSON document holds, as json prints it.
Status path_from_json(const FileBytes& text, const std::string& in, Path& path) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text.data, text.data + text.size);
    } catch (const nlohmann::json::exception& e) {
        // The library's message starts with its own tag, "[json.exception.parse_error.101] ".
        std::string what = e.what();
        const size_t tag = what.find("] ");
        return failure("Error reading " + in + ": " +
                       (tag == std::string::npos ? what : what.substr(tag + 2)));
    }
    if (!doc.is_object() || !doc.contains("projection") || !doc.contains("cameras") ||
        doc.size() != 2)
        return failure("Error reading " + in +
                       ": expected an object with \"projection\" and \"cameras\" and nothing else");
    const nlohmann::json& cameras = doc["cameras"];
    if (!cameras.is_array())
        return failure("Error reading " + in + ": \"cameras\" is not an array of matrices");
    if (Status s = matrix_from_json(doc["projection"], "the projection", in, path.projection);
        !s.ok())
        return s;
    path.cameras.resize(cameras.size());
    for (size_t k = 0; k < cameras.size(); ++k)
        if (Status s =
                matrix_from_json(cameras[k], "camera " + std::to_string(k), in, path.cameras[k]);
            !s.ok())
            return s;
    return success();
}

Status run_bin(const Arguments& a) {
    const std::string& in = a.file();
    FileBytes text;
    if (Status s = read_whole_file(in, text); !s.ok()) return s;
    Path path;
    if (Status s = path_from_json(text, in, path); !s.ok()) return s;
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
    printf("cameras: %zu\n", path.cameras.size());
    printf("projection: %s\n", describe_projection(path.projection).c_str());
    printf("turn: %s degrees\n", number(turn * 180 / kPi).c_str());
    if (poses.empty())
        printf("zoom: none\n");
    else
        printf("zoom: %s to %s\n", number(low).c_str(), number(high).c_str());
    return success();
}

// ---------------------------------------------------------------------------
// The table of commands
// ---------------------------------------------------------------------------

const Option kOutput = {"-o", "OUT", true, "the playback file to write, replaced only when whole"};

const std::vector<Command> kCommands = {
    {"orbit",
     "MESH.ply",
     1,
     1,
     {kOutput,
      {"-n", "N", false, "the number of cameras, at least 1 (default 120)"},
      {"--elevation", "DEG", false, "degrees above the equator, -90 to 90 (default 20)"},
      {"--turns", "T", false, "turns, -1000000 to 1000000, negative the other way (default 1)"},
      {"--perspective", "FOV", false,
       "a perspective view, FOV degrees high, 0 < FOV < 180 (default orthographic)"}},
     "N cameras (default 120) circling the mesh about its vertical axis (+y) through its\n"
     "bounding box's centre, DEG degrees above the equator (default 20), T turns\n"
     "(default 1), the view fitted to the mesh's bounding sphere in a 640 x 480 window;\n"
     "orthographic, or perspective with a vertical field of view of FOV degrees.\n",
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
};

}  // namespace

int main(int argc, char** argv) {
    // A closed standard descriptor would be taken by the next file opened.
    open_standard_descriptors();
    return path_main(kCommands, argc, argv);
}
