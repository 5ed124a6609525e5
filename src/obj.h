// obj: the Wavefront OBJ reader, read_mesh's OBJ format (mesh_reader.h): a file's bytes
// in memory read into the mesh records, returning false and a reason instead of
// printing. obj.cpp defines it; it needs only the C++ standard library, POSIX and
// file_bytes (for the material files).
#ifndef VANTOR_OBJ_H
#define VANTOR_OBJ_H

#include <cstddef>
#include <string>

#include "mesh_reader.h"

// Reads OBJ text into `mesh`: `v x y z [w]` and `v x y z r g b` (colours from 0 to 1),
// `vn`, `f` with any of its corner forms, negative indices and polygons of any size
// (as fans, listed in mesh.polygons), `l` (as edges) and `p`; `vt`, `o`, `g`, `s`,
// the other statements of the format and comments are read and ignored. `usemtl`
// gives faces the Kd colour of that material from the `mtllib` files beside
// mesh.path, when they can be read; otherwise nothing. Positions are read relative
// to mesh.place. False, with "line <n>: <what>" in mesh.error, for anything else.
bool read_obj_mesh(const char* data, size_t size, MeshRead& mesh);

// Whether the bytes so far can begin an OBJ file: their first statement (the first
// line that is neither blank nor a comment) is one of the format's.
bool could_start_obj(const char* data, size_t size);

#endif
