// ply: the PLY mesh reader's interface: the mesh records it fills, and the calls
// that read a file or bytes in memory, returning a status and a reason instead of
// printing. ply.cpp defines it; it needs only the C++ standard library and POSIX.
#ifndef VANTOR_PLY_H
#define VANTOR_PLY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Point3f {
    float x, y, z;
};

struct Color3ub {
    unsigned char r, g, b;
};

struct Face {
    uint32_t a, b, c;
};

// Outcome of reading a mesh. On PLY_BAD the error text holds the reason,
// prefixed with "line <n>: " where a line is to blame.
enum PlyStatus { PLY_OK, PLY_OPEN_FAILED, PLY_BAD };

// Parses a whole PLY file held in memory. The arrays are emptied first and are
// complete only on PLY_OK.
PlyStatus parse_ply(const char* data, size_t size, std::vector<Point3f>& points,
                    std::vector<Color3ub>& colors, std::vector<Face>& faces, std::string& error);

// Reads the PLY file at `filename` (read_file_bytes of file_bytes.h, then parse_ply);
// PLY_OPEN_FAILED when it cannot be opened or read. A mesh that memory cannot hold is PLY_BAD.
PlyStatus read_ply(const char* filename, std::vector<Point3f>& points,
                   std::vector<Color3ub>& colors, std::vector<Face>& faces, std::string& error);

#endif
