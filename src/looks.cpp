// looks: drawing the scene store, one function per look and the table that chooses them
// (kLooks), along the arrays path that the window and the export draw and the
// immediate-mode path that is its reference.

#include "looks.h"

#include <GL/glut.h>
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "closed_surface.h"
#include "draw_arrays.h"
#include "scene.h"
#include "splat_draw.h"

// The looks of draw_scene, one function each. Every one leaves the rendering state as
// it found it (only the depth test on), and draws along one of two paths, side by side:
//   DRAW_ARRAYS     the store's arrays in one draw call (colours from the float copy of
//                   draw_arrays.h; face colours a chunk of expanded faces at a time):
//                   what the window shows and the export writes.
//   DRAW_IMMEDIATE  one glColor3ub/glNormal3f/glVertex3f call per corner: the reference
//                   (draw_scene_immediate), which the arrays match pixel for pixel; also
//                   the fallback of a look whose copies memory cannot hold.
enum DrawPath { DRAW_ARRAYS, DRAW_IMMEDIATE };

// OpenGL copies the arrays a draw reads into memory of its own for every frame, some
// megabytes a million vertices, and frees them again. By default the C library would hand
// that memory back to the system at once and the next frame would fault it in again, a
// third of a big mesh's frame; this keeps freed memory for reuse instead (never more than
// the peak the process has already reached) and serves blocks under 32 MiB from it.
static void keep_freed_memory() {
    static bool kept = false;
    if (kept) return;
    kept = true;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

// The float colours that the arrays draw with, made on the first frame after the store
// changed (scene_version), and the version they were made at.
static DrawArrays g_draw_arrays;
static unsigned long g_draw_arrays_version = 0;
static bool g_draw_arrays_made = false;

// Makes the float colours again if the store changed since they were made (or they
// cannot be made from the colours there are). False when memory cannot hold them.
static bool current_draw_arrays() {
    // The size, too: a store written without scene_changed must never be drawn past
    // the end of the copies.
    if (g_draw_arrays_made && g_draw_arrays_version == scene_version() &&
        g_draw_arrays.colors.size() == 3 * g_colors.size())
        return true;
    g_draw_arrays_made = make_draw_arrays(g_draw_arrays, g_colors);
    g_draw_arrays_version = scene_version();
    return g_draw_arrays_made;
}

// The store's vertices as client arrays: positions, float colours and, with `normals`,
// normals. False, with nothing enabled, when memory cannot hold the float colours.
static bool begin_vertex_arrays(bool normals) {
    if (!current_draw_arrays()) return false;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(Point3f), g_points.data());
    glColorPointer(3, GL_FLOAT, 0, g_draw_arrays.colors.data());
    if (normals) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, sizeof(Point3f), g_extras.normals.data());
    }
    return true;
}

static void end_vertex_arrays() {
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Draws `count` primitives of `per` vertex indices each (faces, edges) from the vertex
// arrays: one call, or more where the indices outnumber what a call counts (a GLsizei).
static void draw_indexed(GLenum mode, const uint32_t* indices, size_t count, size_t per) {
    // The index range is known (the reader checks every index), which spares OpenGL a
    // pass over the indices to find it.
    const GLuint last = static_cast<GLuint>(g_points.size() - 1);
    const size_t most = INT_MAX / per;
    for (size_t first = 0; first < count; first += most) {
        const size_t n = std::min(most, count - first);
        glDrawRangeElements(mode, 0, last, static_cast<GLsizei>(n * per), GL_UNSIGNED_INT,
                            indices + first * per);
    }
}
static_assert(sizeof(Face) == 3 * sizeof(uint32_t) && sizeof(Edge) == 2 * sizeof(uint32_t),
              "faces and edges are arrays of indices");

// Along DRAW_ARRAYS, draws `count` primitives of `per` indices each from the vertex
// arrays (with normals when `normals`). False, with nothing drawn, where the immediate-mode
// loop draws them instead.
static bool draw_from_arrays(DrawPath path, GLenum mode, const uint32_t* indices, size_t count,
                             size_t per, bool normals) {
    if (path != DRAW_ARRAYS || !begin_vertex_arrays(normals)) return false;
    draw_indexed(mode, indices, count, per);
    end_vertex_arrays();
    return true;
}

// Triangles in their vertices' colours, smooth and unlit: the look of a coloured mesh.
static void draw_vertex_colored_faces(DrawPath path) {
    if (draw_from_arrays(path, GL_TRIANGLES, reinterpret_cast<const uint32_t*>(g_faces.data()),
                         g_faces.size(), 3, false))
        return;
    glBegin(GL_TRIANGLES);
    for (const Face& f : g_faces) {
        const int corners[3] = {static_cast<int>(f.a), static_cast<int>(f.b),
                                static_cast<int>(f.c)};
        for (int v : corners) {
            glColor3ub(g_colors[v].r, g_colors[v].g, g_colors[v].b);
            glVertex3f(g_points[v].x, g_points[v].y, g_points[v].z);
        }
    }
    glEnd();
}

// A corner of a face-coloured triangle as the arrays draw it: its face's colour (c / 255.0f,
// as glColor3ub takes it) and its position, interleaved.
struct ColoredCorner {
    float r, g, b, x, y, z;
};
// Faces expanded and drawn at a time: arrays hold colours per vertex, not per face, so
// each corner takes its face's colour in a buffer of this many faces (2.25 MiB).
static const size_t kFacesPerChunk = 16384;

// The buffer of kFacesPerChunk faces' corners that the arrays path draws through, made
// at its first frame; false, and the immediate path draws, on that path or where memory
// cannot hold the buffer.
template <class Corner>
static bool chunk_ready(DrawPath path, std::vector<Corner>& chunk) {
    if (path == DRAW_ARRAYS && chunk.empty()) {
        try {
            chunk.resize(3 * kFacesPerChunk);
        } catch (const std::bad_alloc&) {
        }
    }
    return path == DRAW_ARRAYS && !chunk.empty();
}

// The faces drawn through `chunk` as arrays of `format`, a buffer at a time:
// `fill_face(i, r, g, b, to)` writes the three corners of face i, in its colour r, g, b.
template <class Corner, class FillFace>
static void draw_face_chunks(GLenum format, std::vector<Corner>& chunk, FillFace fill_face) {
    glInterleavedArrays(format, 0, chunk.data());
    for (size_t first = 0; first < g_faces.size(); first += kFacesPerChunk) {
        const size_t n = std::min(kFacesPerChunk, g_faces.size() - first);
        Corner* to = chunk.data();
        for (size_t i = first; i < first + n; ++i, to += 3) {
            const Color3ub c = g_extras.face_colors[i];
            fill_face(i, c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, to);
        }
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(3 * n));
    }
    end_vertex_arrays();
}

// Triangles each in its face's colour, flat and unlit.
static void draw_face_colored_faces(DrawPath path) {
    static std::vector<ColoredCorner> chunk;
    if (chunk_ready(path, chunk)) {
        draw_face_chunks(GL_C3F_V3F, chunk,
                         [](size_t i, float r, float g, float b, ColoredCorner* to) {
                             for (uint32_t v : {g_faces[i].a, g_faces[i].b, g_faces[i].c})
                                 *to++ = {r, g, b, g_points[v].x, g_points[v].y, g_points[v].z};
                         });
        return;
    }
    glBegin(GL_TRIANGLES);
    for (size_t i = 0; i < g_faces.size(); ++i) {
        const Face& f = g_faces[i];
        glColor3ub(g_extras.face_colors[i].r, g_extras.face_colors[i].g, g_extras.face_colors[i].b);
        for (uint32_t v : {f.a, f.b, f.c}) glVertex3f(g_points[v].x, g_points[v].y, g_points[v].z);
    }
    glEnd();
}

static void begin_headlight();
static void end_headlight();

// A corner of a lit face-coloured triangle: its face's colour, its face's normal and its
// position, interleaved.
struct LitCorner {
    float r, g, b, a, nx, ny, nz, x, y, z;
};

// Triangles each in its face's colour, lit at the eye from the face's own normal, flat.
static void draw_lit_face_colored_faces(DrawPath path) {
    static std::vector<LitCorner> chunk;
    const bool arrays = chunk_ready(path, chunk);
    begin_headlight();
    auto normal_of = [](const Face& f) {
        const Point3f &a = g_points[f.a], &b = g_points[f.b], &c = g_points[f.c];
        const float u[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
        const float v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
        return Point3f{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                       u[0] * v[1] - u[1] * v[0]};
    };
    if (arrays) {
        draw_face_chunks(
            GL_C4F_N3F_V3F, chunk, [&](size_t i, float r, float g, float b, LitCorner* to) {
                const Point3f nm = normal_of(g_faces[i]);
                for (uint32_t v : {g_faces[i].a, g_faces[i].b, g_faces[i].c})
                    *to++ = {
                        r, g, b, 1, nm.x, nm.y, nm.z, g_points[v].x, g_points[v].y, g_points[v].z};
            });
    } else {
        glBegin(GL_TRIANGLES);
        for (size_t i = 0; i < g_faces.size(); ++i) {
            const Face& f = g_faces[i];
            const Point3f nm = normal_of(f);
            glColor3ub(g_extras.face_colors[i].r, g_extras.face_colors[i].g,
                       g_extras.face_colors[i].b);
            glNormal3f(nm.x, nm.y, nm.z);
            for (uint32_t v : {f.a, f.b, f.c})
                glVertex3f(g_points[v].x, g_points[v].y, g_points[v].z);
        }
        glEnd();
    }
    end_headlight();
}

// The light of a surface without colours: a headlight, so that what faces the viewer
// is brightest whichever way the camera turns. A surface facing it shows
// kLitAmbient + kLitDiffuse of its grey, one seen edge-on kLitAmbient, so that the
// far side of every surface stays readable. Both sides of a face are lit alike, and so
// is a point or face whose normal points away from the eye (normals pointing inwards,
// or a point cloud's, which has no back side to light): a second light of the same
// strength shines the other way, so that every normal takes |N.L|.
static const float kLitAmbient = 0.3f, kLitDiffuse = 0.7f;

// Lighting on for lit_grey vertices with normals, the light at the eye.
static void begin_headlight() {
    glPushAttrib(GL_LIGHTING_BIT | GL_ENABLE_BIT);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // Directional, along the eye's view: in eye space the eye looks down -z.
    const GLfloat toward_eye[4] = {0, 0, 1, 0};
    const GLfloat diffuse[4] = {kLitDiffuse, kLitDiffuse, kLitDiffuse, 1};
    const GLfloat none[4] = {0, 0, 0, 1};
    const GLfloat ambient[4] = {kLitAmbient, kLitAmbient, kLitAmbient, 1};
    const GLfloat away_from_eye[4] = {0, 0, -1, 0};
    for (GLenum light : {GL_LIGHT0, GL_LIGHT1}) {
        glLightfv(light, GL_POSITION, light == GL_LIGHT0 ? toward_eye : away_from_eye);
        glLightfv(light, GL_DIFFUSE, diffuse);
        glLightfv(light, GL_SPECULAR, none);
        glLightfv(light, GL_AMBIENT, none);
        glEnable(light);
    }
    glPopMatrix();
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHTING);
    // The normals are not of unit length, and the model-view matrix scales them.
    glEnable(GL_NORMALIZE);
}

static void end_headlight() {
    glPopAttrib();
}

// A vertex's colour: the grey fill of a mesh without colours, or its own.
static void set_grey(uint32_t v) {
    glColor3ub(g_colors[v].r, g_colors[v].g, g_colors[v].b);
}

// Triangles in their vertices' colours (a mesh without colours: its grey), lit at the eye
// from the vertex normals, smooth.
static void draw_lit_faces(DrawPath path) {
    begin_headlight();
    if (!draw_from_arrays(path, GL_TRIANGLES, reinterpret_cast<const uint32_t*>(g_faces.data()),
                          g_faces.size(), 3, true)) {
        glBegin(GL_TRIANGLES);
        for (const Face& f : g_faces)
            for (uint32_t v : {f.a, f.b, f.c}) {
                set_grey(v);
                glNormal3f(g_extras.normals[v].x, g_extras.normals[v].y, g_extras.normals[v].z);
                glVertex3f(g_points[v].x, g_points[v].y, g_points[v].z);
            }
        glEnd();
    }
    end_headlight();
}

// Edges as lines each in its own colour, unlit: arrays hold colours per vertex, not per
// edge, so the arrays path expands a buffer of edges' ends at a time.
static void draw_colored_edges(DrawPath path) {
    static std::vector<ColoredCorner> chunk;
    const std::vector<Edge>& edges = g_extras.edges;
    const std::vector<Color3ub>& colors = g_extras.edge_colors;
    if (chunk_ready(path, chunk)) {
        const size_t per_chunk = chunk.size() / 2;
        glInterleavedArrays(GL_C3F_V3F, 0, chunk.data());
        for (size_t first = 0; first < edges.size(); first += per_chunk) {
            const size_t n = std::min(per_chunk, edges.size() - first);
            ColoredCorner* to = chunk.data();
            for (size_t i = first; i < first + n; ++i) {
                const Color3ub c = colors[i];
                for (uint32_t v : {edges[i].a, edges[i].b})
                    *to++ = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, g_points[v].x,
                             g_points[v].y, g_points[v].z};
            }
            glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(2 * n));
        }
        end_vertex_arrays();
        return;
    }
    glBegin(GL_LINES);
    for (size_t i = 0; i < edges.size(); ++i) {
        glColor3ub(colors[i].r, colors[i].g, colors[i].b);
        for (uint32_t v : {edges[i].a, edges[i].b})
            glVertex3f(g_points[v].x, g_points[v].y, g_points[v].z);
    }
    glEnd();
}

// Edges as lines, in the edge element's colours, else in their vertices' colours (the
// grey fill without colours), unlit.
static void draw_edges(DrawPath path) {
    if (g_extras.edge_colors.size() == g_extras.edges.size() && !g_extras.edges.empty()) {
        draw_colored_edges(path);
        return;
    }
    if (draw_from_arrays(path, GL_LINES, reinterpret_cast<const uint32_t*>(g_extras.edges.data()),
                         g_extras.edges.size(), 2, false))
        return;
    glBegin(GL_LINES);
    for (const Edge& e : g_extras.edges)
        for (uint32_t v : {e.a, e.b}) {
            glColor3ub(g_colors[v].r, g_colors[v].g, g_colors[v].b);
            glVertex3f(g_points[v].x, g_points[v].y, g_points[v].z);
        }
    glEnd();
}

// Point size, in pixels, for a cloud of n points whose bounding box covers `area`
// pixels of the window. A closed surface seen from one side shows about half its
// points over some 3/4 of its box; squares of side sqrt(6 area / n) then leave few
// gaps even where the points lie at random (98% covered; 1 - e^(-12/pi)), and an open
// one (terrain) or an even grid of points is covered the more.
static const float kMostPointSize = 48;  // a few points drawn as tiles of at most this size
float point_size(double area, size_t n) {
    if (n == 0) return 1;
    const double side = std::ceil(std::sqrt(6 * area / static_cast<double>(n)));
    return static_cast<float>(std::min<double>(kMostPointSize, std::max(1.0, side)));
}

// The pixels of the window that the points' bounding box covers under the current
// matrices (its projection's bounding rectangle, clipped to the window).
static double projected_area() {
    float low[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF},
          high[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    for (const Point3f& p : g_points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
        low[0] = std::min(low[0], p.x), high[0] = std::max(high[0], p.x);
        low[1] = std::min(low[1], p.y), high[1] = std::max(high[1], p.y);
        low[2] = std::min(low[2], p.z), high[2] = std::max(high[2], p.z);
    }
    if (!(low[0] <= high[0])) return 0;
    GLdouble model[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    for (int corner = 0; corner < 8; ++corner) {
        GLdouble wx, wy, wz;
        if (gluProject(corner & 1 ? high[0] : low[0], corner & 2 ? high[1] : low[1],
                       corner & 4 ? high[2] : low[2], model, projection, viewport, &wx, &wy,
                       &wz) != GL_TRUE)
            continue;
        x0 = std::min(x0, wx), x1 = std::max(x1, wx);
        y0 = std::min(y0, wy), y1 = std::max(y1, wy);
    }
    x0 = std::max<double>(x0, viewport[0]), x1 = std::min<double>(x1, viewport[0] + viewport[2]);
    y0 = std::max<double>(y0, viewport[1]), y1 = std::min<double>(y1, viewport[1] + viewport[3]);
    return x1 > x0 && y1 > y0 ? (x1 - x0) * (y1 - y0) : 0;
}

// Every vertex as a point: in its colour, or lit grey from its normal where it has
// normals and no colour, or plain grey; sized by point_size.
static void draw_points(DrawPath path) {
    glPushAttrib(GL_POINT_BIT);
    glPointSize(point_size(projected_area(), g_points.size()));
    const bool lit = !g_extras.vertex_colors && g_extras.normals.size() == g_points.size();
    if (lit) begin_headlight();
    if (path == DRAW_ARRAYS && begin_vertex_arrays(lit)) {
        // In pieces whose counts fit a GLsizei.
        for (size_t first = 0; first < g_points.size(); first += INT_MAX)
            glDrawArrays(GL_POINTS, static_cast<GLint>(first),
                         static_cast<GLsizei>(std::min<size_t>(INT_MAX, g_points.size() - first)));
        end_vertex_arrays();
    } else {
        glBegin(GL_POINTS);
        for (size_t v = 0; v < g_points.size(); ++v) {
            glColor3ub(g_colors[v].r, g_colors[v].g, g_colors[v].b);
            if (lit)
                glNormal3f(g_extras.normals[v].x, g_extras.normals[v].y, g_extras.normals[v].z);
            glVertex3f(g_points[v].x, g_points[v].y, g_points[v].z);
        }
        glEnd();
    }
    if (lit) end_headlight();
    glPopAttrib();
}

// The Gaussians of a splat file, composited front to back (splat_draw.h) along either
// path: the tests' reference for splats is a renderer of their own. Where the context
// cannot draw them, their centres as points, said once on standard error.
static void draw_gaussians(DrawPath path) {
    std::string why;
    if (draw_splats(g_points, g_extras.splats, why)) return;
    static bool said = false;
    if (!said) fprintf(stderr, "Gaussian splats drawn as points: %s\n", why.c_str());
    said = true;
    draw_points(path);
}

// ----- The table of looks -----------------------------------------------------

// When each look applies, from the scene store and g_extras.
static bool has_normals_and_faces() {
    return g_extras.normals.size() == g_points.size() && !g_faces.empty();
}
// Vertex colours lit: one colour, or any with the options' shading, given normals.
static bool has_lit_vertex_colors() {
    return g_extras.vertex_colors && (g_extras.uniform_color || g_extras.shade_colors) &&
           has_normals_and_faces();
}
static bool has_vertex_colors() {
    return g_extras.vertex_colors;
}
static bool has_face_colors() {
    return g_extras.face_colors.size() == g_faces.size() && !g_faces.empty();
}
static bool has_lit_face_colors() {
    return g_extras.shade_colors && has_face_colors();
}
static bool always() {
    return true;
}
static bool has_edges() {
    return !g_extras.edges.empty();
}
static bool has_splats() {
    return g_extras.splats.size() == g_points.size() && !g_points.empty();
}
// Vertices that make no face and no edge would show nothing: a cloud of points (the
// centres of splats are drawn as splats instead).
static bool is_cloud() {
    return g_faces.empty() && g_extras.edges.empty() && !has_splats();
}

// The looks, in the order they are drawn: of the surfaces, the first that applies (the
// colours the file gives are drawn as they are unless they are one colour or the options
// shade them, and a surface without them is lit);
// then every overlay that applies. A new look is a row here and its draw function.
enum LookKind { LOOK_SURFACE, LOOK_OVERLAY };
struct Look {
    const char* name;
    LookKind kind;
    bool (*applies)();
    void (*draw)(DrawPath path);
};
static const Look kLooks[] = {
    {"lit vertex colours", LOOK_SURFACE, has_lit_vertex_colors, draw_lit_faces},
    {"vertex colours", LOOK_SURFACE, has_vertex_colors, draw_vertex_colored_faces},
    {"lit face colours", LOOK_SURFACE, has_lit_face_colors, draw_lit_face_colored_faces},
    {"face colours", LOOK_SURFACE, has_face_colors, draw_face_colored_faces},
    {"lit grey", LOOK_SURFACE, has_normals_and_faces, draw_lit_faces},
    {"plain grey", LOOK_SURFACE, always, draw_vertex_colored_faces},
    {"edges", LOOK_OVERLAY, has_edges, draw_edges},
    {"points", LOOK_OVERLAY, is_cloud, draw_points},
    {"splats", LOOK_OVERLAY, has_splats, draw_gaussians},
};

// Calls `take` with each look of the table that the scene store is drawn in, in order.
template <class Take>
static void for_each_look_drawn(Take take) {
    bool surface = false;
    for (const Look& look : kLooks) {
        if ((look.kind == LOOK_SURFACE && surface) || !look.applies()) continue;
        surface |= look.kind == LOOK_SURFACE;
        take(look);
    }
}

std::vector<std::string> looks_drawn() {
    std::vector<std::string> names;
    for_each_look_drawn([&](const Look& look) { names.push_back(look.name); });
    return names;
}

// Culling. A surface of at least g_cull_least_faces triangles that closed_surface finds
// closed is drawn from arrays without the faces turned away from the eye, in the frames
// where safe_face_cull finds that the picture cannot change (the box between near and far,
// the eye outside it): they are hidden behind the faces turned towards it. The pictures
// differ from both sides' only where rasterising the silhouette's edges gives a pixel to
// a face turned away. Smaller meshes, where it buys nothing, and the immediate-mode
// reference draw both sides, as ever.
static size_t g_cull_least_faces = kCullLeastFaces;
static ClosedSurface g_surface;
static unsigned long g_surface_version = 0;
static size_t g_surface_least_faces = 0;
static bool g_surface_made = false;
static FaceCull g_last_face_cull = CULL_NONE;

void set_cull_least_faces(size_t faces) {
    g_cull_least_faces = faces;
}

FaceCull last_face_cull() {
    return g_last_face_cull;
}

// The scene store's surface, found once after it changed.
static const ClosedSurface& current_surface() {
    if (!g_surface_made || g_surface_version != scene_version() ||
        g_surface_least_faces != g_cull_least_faces) {
        g_surface = g_faces.size() >= g_cull_least_faces ? closed_surface(g_points, g_faces)
                                                         : ClosedSurface();
        g_surface_version = scene_version();
        g_surface_least_faces = g_cull_least_faces;
        g_surface_made = true;
    }
    return g_surface;
}

// The faces this frame may leave undrawn along `path`, under the current matrices.
static FaceCull frame_face_cull(DrawPath path) {
    if (path != DRAW_ARRAYS || g_faces.size() < g_cull_least_faces) return CULL_NONE;
    const ClosedSurface& surface = current_surface();
    if (surface.outward == 0) return CULL_NONE;
    double modelview[16], projection[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    return safe_face_cull(surface, modelview, projection);
}

// The frame of the scene store: its looks drawn along `path`, the surface culled where
// frame_face_cull allows.
static void draw_looks(DrawPath path) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    const FaceCull cull = frame_face_cull(path);
    if (path == DRAW_ARRAYS) g_last_face_cull = cull;
    for_each_look_drawn([path, cull](const Look& look) {
        const bool culled = cull != CULL_NONE && look.kind == LOOK_SURFACE;
        if (culled) {
            glPushAttrib(GL_ENABLE_BIT | GL_POLYGON_BIT);
            glCullFace(cull == CULL_BACK ? GL_BACK : GL_FRONT);
            glEnable(GL_CULL_FACE);
        }
        look.draw(path);
        if (culled) glPopAttrib();
    });
}

void draw_scene() {
    keep_freed_memory();
    draw_looks(DRAW_ARRAYS);
}

void draw_scene_immediate() {
    draw_looks(DRAW_IMMEDIATE);
}
