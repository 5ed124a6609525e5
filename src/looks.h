// looks: drawing the scene store (scene.h) in the look its content asks for. looks.cpp
// defines it.
#ifndef VANTOR_LOOKS_H
#define VANTOR_LOOKS_H

#include <cstddef>
#include <string>
#include <vector>

// The whole mesh into the back buffer, from arrays.
void draw_scene();
// The same frame drawn in immediate mode, one glColor3ub/glVertex3f pair per corner:
// draw_scene's reference, which it matches byte for byte.
void draw_scene_immediate();

// The names of the looks draw_scene draws the scene store in, in the order it draws
// them: one surface ("vertex colours", "face colours", "lit grey" or "plain grey"), then
// "edges", "points" and "splats" where they apply.
std::vector<std::string> looks_drawn();

// The side in pixels of the squares that draw a cloud of n points whose bounding box
// covers `area` pixels of the window: ceil(sqrt(6 area / n)), from 1 to 48.
float point_size(double area, size_t n);

#endif
