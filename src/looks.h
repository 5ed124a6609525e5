// looks: drawing the scene store (scene.h) in the look its content asks for. looks.cpp
// defines it.
#ifndef VANTOR_LOOKS_H
#define VANTOR_LOOKS_H

#include <cstddef>
#include <string>
#include <vector>

#include "closed_surface.h"

// The whole mesh into the back buffer, from arrays; a closed surface of at least
// kCullLeastFaces triangles without the faces turned away from the eye, in the frames where
// that cannot change the picture but at its silhouette (closed_surface.h).
void draw_scene();
// The same frame drawn in immediate mode, one glColor3ub/glVertex3f pair per corner, both
// sides of every face: draw_scene's reference, which it matches byte for byte where it
// culls nothing.
void draw_scene_immediate();

// The fewest triangles of a surface that draw_scene culls: below, culling buys nothing,
// and frames stay byte for byte those of both sides drawn.
const size_t kCullLeastFaces = 100000;
// For tests and the benchmark: another least number of triangles to cull (from the next
// frame), and the culling draw_scene's last frame used.
void set_cull_least_faces(size_t faces);
FaceCull last_face_cull();

// The names of the looks draw_scene draws the scene store in, in the order it draws
// them: one surface ("vertex colours", "face colours", "lit grey" or "plain grey"), then
// "edges", "points" and "splats" where they apply.
std::vector<std::string> looks_drawn();

// The side in pixels of the squares that draw a cloud of n points whose bounding box
// covers `area` pixels of the window: ceil(sqrt(6 area / n)), from 1 to 48.
float point_size(double area, size_t n);

#endif
