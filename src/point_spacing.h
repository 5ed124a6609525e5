// point_spacing: how densely a cloud's points lie, which sizes the round points that draw
// it. Pure functions, no OpenGL.
#ifndef VANTOR_POINT_SPACING_H
#define VANTOR_POINT_SPACING_H

#include <cstddef>
#include <vector>

#include "mesh.h"

// The points the spacing is measured at, spread through the cloud: enough for a steady
// median, few enough that the measure takes a moment once per cloud.
const size_t kSpacingSamples = 2048;
// The neighbours a point's density is measured over: more than the four of a square
// grid, so that a grid's rows and the clumps of points lying at random count alike.
const int kSpacingNeighbours = 6;

// The side of the patch of surface each point of the cloud holds: over up to
// kSpacingSamples points spread through it, the median distance r to the
// kSpacingNeighbours-th nearest other point, as the side sqrt(pi r^2 / k) of k points'
// share of that disc. For a square grid it is about the grid's step (1.02 of it), for
// points lying at random on a surface 1 / sqrt(their density). Points at the same place
// as another are passed over, points not finite ignored; 0 when fewer than two distinct
// finite points remain.
double point_spacing(const std::vector<Point3f>& points);

#endif
