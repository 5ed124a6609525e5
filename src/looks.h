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

// The diameter in pixels of the round points that draw a cloud whose spacing
// (point_spacing.h) covers `spacing_pixels` at its centre under the current matrices and
// whose bounding sphere's diameter covers `extent_pixels`: kPointCover times the spacing,
// at most kMostPointShare of the extent, kMostPointDiameter and `most` (what the context
// draws), at least 1.
float point_size(double spacing_pixels, double extent_pixels, double most);
// Discs this many times the spacing wide leave few gaps where the points lie at random
// (about 90% covered) and none on a grid.
const double kPointCover = 2.5;
// A tenth of the bounding sphere's radius is the room a fitted view (vantor-path orbit)
// leaves round it: a disc's radius and its antialiased rim stay within it.
const double kMostPointShare = 0.09;
// The widest disc: an eye close to a cloud, or inside it, sees the near points no
// bigger, and a frame of a million discs stays affordable.
const float kMostPointDiameter = 64;
// Points narrower than this are drawn a pixel each: the cloud is denser than the pixels
// (its spacing under 0.8 of one), and a disc would cover no more.
const float kLeastDiscDiameter = 2;
// Discs narrower than this are drawn without their blended rims, in one pass.
const float kLeastRimDiameter = 3;

#endif
