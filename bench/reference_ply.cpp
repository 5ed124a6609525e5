// The line-by-line PLY reader the viewer started with, kept as the yardstick for
// the benchmark. Reads exactly the way that reader did; only the count words are
// bounded ("%511s") so a long header word cannot overrun the word buffer.

#include "reference_ply.h"

#include <cstdio>

// Header layout of the fixed-format files: where the two counts are, and its length.
static const int kVertexCountLine = 4, kFaceCountLine = 12, kHeaderLines = 14;

bool reference_read_ply(const char* filename, std::vector<Point3f>& points,
                        std::vector<Color3ub>& colors, std::vector<Face>& faces) {
    points.clear();
    colors.clear();
    faces.clear();
    FILE* f = fopen(filename, "r");
    if (!f) return false;
    char line[1024] = "";
    char dum_s[512];
    int n_vertex = 0, n_face = 0;

    for (int i = 1; i <= kHeaderLines; ++i) {
        fgets(line, sizeof line, f);
        if (i == kVertexCountLine) sscanf(line, "%511s %511s %d", dum_s, dum_s, &n_vertex);
        if (i == kFaceCountLine) sscanf(line, "%511s %511s %d", dum_s, dum_s, &n_face);
    }
    if (n_vertex < 0 || n_face < 0) {
        fclose(f);
        return false;
    }
    points.resize(n_vertex, Point3f{0, 0, 0});
    colors.resize(n_vertex, Color3ub{0, 0, 0});
    faces.resize(n_face, Face{0, 0, 0});

    Point3f pt{0, 0, 0};
    int r = 0, g = 0, b = 0;
    for (int i = 0; i < n_vertex; ++i) {
        fgets(line, sizeof line, f);
        sscanf(line, "%f %f %f %d %d %d", &pt.x, &pt.y, &pt.z, &r, &g, &b);
        points[i] = pt;
        colors[i] = Color3ub{static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                             static_cast<unsigned char>(b)};
    }
    int dum = 0, a = 0, bb = 0, c = 0;
    for (int i = 0; i < n_face; ++i) {
        fgets(line, sizeof line, f);
        sscanf(line, "%d %d %d %d", &dum, &a, &bb, &c);
        faces[i] =
            Face{static_cast<uint32_t>(a), static_cast<uint32_t>(bb), static_cast<uint32_t>(c)};
    }
    fclose(f);
    return true;
}
