// The line-by-line PLY reader the viewer started with, kept as the yardstick for
// the benchmark: fixed 14-line header, fgets into a 1024-byte line, sscanf per record.
#ifndef VANTOR_BENCH_REFERENCE_PLY_H
#define VANTOR_BENCH_REFERENCE_PLY_H

#include <vector>

#include "ply.h"

// Reads `filename` in the fixed layout (vertex count on line 4, face count on
// line 12, 14 header lines). Returns false when the file cannot be opened or a
// count is negative; nothing else is checked, as in the original reader.
bool reference_read_ply(const char* filename, std::vector<Point3f>& points,
                        std::vector<Color3ub>& colors, std::vector<Face>& faces);

#endif
