// vantor: the viewer's records, its global state and its functions.
// main.cpp defines all of it; tests and fuzz targets include this header to reach it.
#ifndef VANTOR_H
#define VANTOR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Point3f {
    float x, y, z;
};

struct Color3ub {
    unsigned char r, g, b;
};

struct Face {
    uint32_t a, b, c;
};

// The scene store: vertex i has position g_points[i] and colour g_colors[i].
extern std::vector<Point3f> g_points;
extern std::vector<Color3ub> g_colors;
extern std::vector<Face> g_faces;

// ---------------------------------------------------------------------------
// PLY reader
// ---------------------------------------------------------------------------

// Outcome of reading a mesh. On PLY_BAD the error text holds the reason,
// prefixed with "line <n>: " where a line is to blame.
enum PlyStatus { PLY_OK, PLY_OPEN_FAILED, PLY_BAD };

// Parses a whole PLY file held in memory. The arrays are emptied first and are
// complete only on PLY_OK.
PlyStatus parse_ply(const char* data, size_t size, std::vector<Point3f>& points,
                    std::vector<Color3ub>& colors, std::vector<Face>& faces, std::string& error);

// Reads the PLY file at `filename`; PLY_OPEN_FAILED when it cannot be opened or read.
PlyStatus read_ply(const char* filename, std::vector<Point3f>& points,
                   std::vector<Color3ub>& colors, std::vector<Face>& faces, std::string& error);

// Reads the mesh, or prints "Error opening <path>" / "Error reading <path>: <reason>"
// on standard error and exits with status 1.
void load_ply(const char* filename, std::vector<Point3f>& points, std::vector<Color3ub>& colors,
              std::vector<Face>& faces);

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

// Drawing: the whole mesh into the back buffer (draw_scene), and the display
// callback that draws, samples the camera and presents the frame.
void draw_scene();
void display();

// The axes marker that picking draws in selection mode: a sphere and cones named 1, 2, 3.
void draw_axes();

// ---------------------------------------------------------------------------
// Camera path, playback file and frame export
// ---------------------------------------------------------------------------

#endif
