// scene: the scene store, the record of what the looks draw it with beside it, and
// loading the mesh into both. scene.cpp defines it.
#ifndef VANTOR_SCENE_H
#define VANTOR_SCENE_H

#include <vector>

#include "mesh.h"

// The scene store: vertex i has position g_points[i] and colour g_colors[i].
extern std::vector<Point3f> g_points;
extern std::vector<Color3ub> g_colors;
extern std::vector<Face> g_faces;
// What the looks draw the store with besides its arrays, as read_mesh gives it: whether
// the colours are the file's, the normals, face colours and edges, and the offset a
// position in the file is the stored one plus.
extern MeshExtras g_extras;

// Reads the mesh (read_mesh) into the arrays, main passes the scene store, and what it is
// drawn with into g_extras, then scene_changed; or prints "Error opening <path>" /
// "Error reading <path>: <reason>" on standard error and exits with status 1.
void load_ply(const char* filename, std::vector<Point3f>& points, std::vector<Color3ub>& colors,
              std::vector<Face>& faces);

// Makes a mesh built in memory the scene, as load_ply makes the one it reads: the
// arrays and extras are swapped into the store and g_extras (the arguments get what they
// held), then scene_changed.
void set_scene(std::vector<Point3f>& points, std::vector<Color3ub>& colors,
               std::vector<Face>& faces, MeshExtras& extras);

// The store is written once, at start-up; code that changes it afterwards (a test)
// calls this once it has, and the drawing makes its copies of the store again.
void scene_changed();

// Counts the calls of scene_changed: the drawing's copies are current while it is the
// count they were made at.
unsigned long scene_version();

#endif
