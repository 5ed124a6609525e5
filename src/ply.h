// ply: the PLY mesh reader's interface: the calls that read a file or bytes in memory into
// the mesh records of mesh.h, returning a status and a reason instead of printing, and
// the reader read_mesh uses. The files of src/ply/ define it (their map is at the top of
// src/ply/ply_internal.h); it needs only the C++ standard library and POSIX.
#ifndef VANTOR_PLY_H
#define VANTOR_PLY_H

#include <cstddef>
#include <string>
#include <vector>

#include "mesh.h"
#include "mesh_reader.h"

// Outcome of reading a mesh. On PLY_BAD the error text holds the reason,
// prefixed with "line <n>: " where a line is to blame.
enum PlyStatus { PLY_OK, PLY_OPEN_FAILED, PLY_BAD };

// Parses a whole PLY file held in memory into positions, vertex colours and triangles
// (polygons as fans), nothing else. The arrays are emptied first and are complete only
// on PLY_OK.
PlyStatus parse_ply(const char* data, size_t size, std::vector<Point3f>& points,
                    std::vector<Color3ub>& colors, std::vector<Face>& faces, std::string& error);

// Reads the PLY file at `filename` (read_file_bytes of file_bytes.h, then parse_ply);
// PLY_OPEN_FAILED when it cannot be opened or read. A mesh that memory cannot hold is PLY_BAD.
PlyStatus read_ply(const char* filename, std::vector<Point3f>& points,
                   std::vector<Color3ub>& colors, std::vector<Face>& faces, std::string& error);

// read_mesh's PLY format (mesh_reader.h): whether the bytes can begin the line "ply" as the
// header reads it (blanks around the word allowed, nothing else), and the reader, which
// also fills what the file holds of the extras and lists its polygons.
bool could_start_ply(const char* data, size_t size);
bool read_ply_mesh(const char* data, size_t size, MeshRead& mesh);

// The same reader over a binary PLY file on disk, read a chunk at a time instead of
// whole (read_ply reads so too): CHUNKED_OK when it is read, CHUNKED_CHANGED (the reason
// in mesh.error) when the file changed size while it was read, and CHUNKED_NOT_TAKEN,
// the arrays then holding anything, for what is to be read whole (read_file_bytes, then
// read_ply_mesh): any file not so read to its end, errors included, which the whole read
// reports as always. May throw std::bad_alloc.
ChunkedRead read_ply_mesh_file(const char* path, MeshRead& mesh);

// For tests: the bytes each refill of a body read a chunk at a time takes, and the first
// bytes of the file the header is looked for in (0: the usual).
void set_binary_chunk_bytes(size_t chunk, size_t header = 0);

#endif
