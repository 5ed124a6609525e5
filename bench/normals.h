// The normals of a surface read without any: crease-aware normals (crease_normals) against
// the area-weighted ones they replaced (face_normals), timed fairly. Needs only the reader.
#ifndef VANTOR_BENCH_NORMALS_H
#define VANTOR_BENCH_NORMALS_H

#include <string>

// What one computation makes: none (the mesh read and copied only), face_normals,
// crease_normals at the default crease, crease_normals at 180 (which is face_normals: the
// yardstick's own check).
enum NormalsKind { NORMALS_NONE, NORMALS_AREA, NORMALS_CREASE, NORMALS_SMOOTH };

// The kind a name ("none", "area", "crease", "smooth") gives; false for another name.
bool normals_kind(const char* name, NormalsKind& kind);

// Reads the mesh at `path` and times the three computations `rounds` times each, in a
// rotating order, each on fresh copies of the arrays into a fresh normals array, and
// prints wall and CPU time (every thread's), fastest and median, and their ratios to the
// area-weighted normals. Big arrays are made fresh pages for every computation, as a
// viewer's load makes them; so call it in a process of its own. False when the file
// cannot be read.
bool run_normals(const std::string& path, int rounds);

// Reads the mesh and makes one computation of `kind`, untimed: for counting instructions
// (the difference against NORMALS_NONE is the computation's).
bool run_normals_once(const std::string& path, NormalsKind kind);

// Counts the instructions of each computation under cachegrind (this program run with
// --normals-of PATH --once KIND), and prints them against the area-weighted normals'; a
// note without figures when valgrind is not installed. False when a count fails.
bool count_normals_instructions(const std::string& path);

#endif
