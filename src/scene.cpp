// scene: the scene store and g_extras, filled once before the event loop starts by
// load_ply, through read_mesh; failures print one line and exit 1 here.

#include "scene.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "file_bytes.h"
#include "frame_options.h"

std::vector<Point3f> g_points;
std::vector<Color3ub> g_colors;
std::vector<Face> g_faces;
MeshExtras g_extras;

static unsigned long g_scene_version = 0;

void scene_changed() {
    ++g_scene_version;
}

unsigned long scene_version() {
    return g_scene_version;
}

void load_ply(const char* filename, std::vector<Point3f>& points, std::vector<Color3ub>& colors,
              std::vector<Face>& faces) {
    std::string error;
    SurfaceOptions options;
    if (!read_surface_options(options, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        exit(1);
    }
    MeshExtras extras;
    const MeshStatus status = read_mesh(filename, points, colors, faces, extras, error, options);
    if (status != MESH_OK) {
        fprintf(stderr, "%s\n", read_failure(filename, status == MESH_BAD, error).c_str());
        exit(1);
    }
    // A file with some of the splats' properties is drawn, as a point cloud, and says why.
    if (!extras.not_splats.empty())
        fprintf(stderr, "%s is drawn as points, not as Gaussian splats: %s\n", filename,
                extras.not_splats.c_str());
    for (const std::string& note : extras.notes)
        fprintf(stderr, "%s: %s\n", filename, note.c_str());
    g_extras = std::move(extras);
    scene_changed();
}

void set_scene(std::vector<Point3f>& points, std::vector<Color3ub>& colors,
               std::vector<Face>& faces, MeshExtras& extras) {
    g_points.swap(points);
    g_colors.swap(colors);
    g_faces.swap(faces);
    std::swap(g_extras, extras);
    scene_changed();
}
