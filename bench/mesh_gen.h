// Benchmark meshes, generated on the fly: a bumpy torus grid written as an ASCII
// PLY file and, optionally, as binary little-endian PLY.
#ifndef VANTOR_BENCH_MESH_GEN_H
#define VANTOR_BENCH_MESH_GEN_H

#include <string>

// The vertex properties: x y z red green blue alpha (the viewer's 14-line layout),
// or x y z nx ny nz red green blue alpha (as MeshLab, Open3D and CloudCompare write).
enum TorusLayout { CLASSIC_LAYOUT, TOOL_LAYOUT };

// Writes a torus of nu x nv vertices and 2 * nu * nv triangles. Coordinates are
// written with `real_format` ("%.6f": fixed decimals; "%g" as most mesh tools write
// them, every line of its own width, exponents for the values near zero); the
// binary file holds exactly the floats that this text parses to, so both files
// describe the same arrays. `binary_path` may be empty. Returns false when a file
// cannot be written.
bool write_torus_mesh(const std::string& ascii_path, const std::string& binary_path, int nu, int nv,
                      TorusLayout layout = CLASSIC_LAYOUT, const char* real_format = "%.6f");

#endif
