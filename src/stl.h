// stl: the STL reader, read_mesh's STL format (mesh_reader.h): a binary or ASCII STL
// file's bytes in memory read into the mesh records, vertices merged by position,
// returning false and a reason instead of printing. stl.cpp defines it; it needs only
// the C++ standard library.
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

// Whether the bytes can be (the start of) an STL file: STL_BINARY or STL_ASCII by
// stl_kind, or a binary file cut short or still arriving (a NUL byte among its first
// 84, and no more bytes than its count makes room for).
bool could_start_stl(const char* data, size_t size);

// Reads an STL file into `mesh`: the triangles of every facet (a loop of more than
// three vertices as a polygon, listed in mesh.polygons), their vertices merged where
// their positions are the same, read where mesh.place keeps them. Binary files'
// attribute words give the faces colours where they follow one of the common
// conventions (a header with "COLOR=", as Materialise writes; else bit 15 set, as
// VisCAM and SolidView write). The facet normals are read and checked, not kept: the
// faces give them. False, with "line <n>: <what>" (ASCII) or "byte <n>: <what>"
// (binary) in mesh.error, for anything else, a binary file whose count disagrees
// with its size among them.
bool read_stl_mesh(const char* data, size_t size, MeshRead& mesh);

// The same reader over a binary STL file on disk, read a chunk of records at a time
// instead of whole: taken only where the size rule makes the file binary STL and
// `earlier` (the sniff of a format asked before STL, or null) does not take its first
// 84 bytes. CHUNKED_OK when read; CHUNKED_CHANGED, the reason in mesh.error, when the
// file changed size meanwhile; CHUNKED_NOT_TAKEN (the arrays then holding anything) for
// a file to be read whole, errors included. May throw std::bad_alloc.
ChunkedRead read_stl_mesh_file(const char* path, MeshRead& mesh,
                               bool (*earlier)(const char* data, size_t size));

#endif
