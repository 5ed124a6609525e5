// The benchmark's OBJ and STL loads: the big torus written as OBJ (with and without
// vn) and as binary and ASCII STL, read by vantor's readers and by the peers users
// have on Debian (tinyobjloader, assimp) where the build found them, each load in a
// fresh child, against vantor's own PLY loads of the same mesh.
#ifndef VANTOR_BENCH_FORMATS_H
#define VANTOR_BENCH_FORMATS_H

#include <string>

// Writes the formats' files from the classic ASCII and binary PLY files of the torus
// into `dir`, checks that each reads back to the PLY's triangles, times every load
// `runs` rounds in a shuffled order, prints the table and the goals and removes the
// files. False when a file cannot be written or reads back differently.
bool run_format_loads(const std::string& ascii_ply, const std::string& binary_ply,
                      const std::string& dir, int runs);

#endif
