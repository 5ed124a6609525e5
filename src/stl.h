// stl: the STL reader's interface: a binary or ASCII STL file's bytes in memory read
// into the mesh records, vertices merged by position, returning false and a reason
// instead of printing. stl.cpp defines it; it needs only the C++ standard library.
#ifndef VANTOR_STL_H
#define VANTOR_STL_H

#include <cstddef>
#include <string>

#include "mesh_reader.h"

// What the bytes are, by their size and first word: STL_BINARY when they are exactly
// an 80-byte header, a count and that many 50-byte records (whatever the header says,
// "solid" included); STL_ASCII when they begin with the word "solid" otherwise, and
// hold no NUL byte in their first kStlTextProbe bytes; STL_NONE for anything else.
enum StlKind { STL_NONE, STL_BINARY, STL_ASCII };
StlKind stl_kind(const char* data, size_t size);
const size_t kStlTextProbe = 1024;

// Reads an STL file into `mesh`: the triangles of every facet (a loop of more than
// three vertices as a polygon, noted in mesh.polygons), their vertices merged where
// their positions are the same, read relative to `offset` (in double, then made
// float) when given. Binary files' attribute words give the faces colours where they
// follow one of the common conventions (a header with "COLOR=", as Materialise
// writes; else bit 15 set, as VisCAM and SolidView write). The facet normals are
// read and checked, not kept. False, with "line <n>: <what>" (ASCII) or "byte <n>:
// <what>" (binary) in `error`, for anything else: a binary file whose count
// disagrees with its size among them.
bool parse_stl(const char* data, size_t size, const double* offset, ReadMesh& mesh,
               std::string& error);

#endif
