// looks: drawing the scene store, one function per look and the table that chooses them
// (kLooks), along the arrays path that the window and the export draw and the
// immediate-mode path that is its reference.

#define GL_GLEXT_PROTOTYPES
#include "looks.h"

#include <GL/glut.h>
#include <GL/glext.h>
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
#include "gl_program.h"
#include "point_spacing.h"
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

// ----- Points -------------------------------------------------------------------
//
// A cloud is drawn as round, antialiased discs (point sprites masked in a fragment
// shader), all of one diameter: kPointCover times the cloud's spacing in 3D
// (point_spacing.h) at the scale the current matrices show its centre at. It follows the
// zoom smoothly and does not change as the cloud turns (a flat cloud seen edge-on keeps
// its points' size), and it is at most kMostPointShare of the diameter the cloud's
// bounding sphere shows, so a few points never outgrow the room a fitted view leaves
// round it. In colour the points show their colours; grey (or one colour) they are lit
// from their normals, or without normals shaded by their depth in the view, so that the
// cloud's relief shows. Two passes: the discs' opaque insides with depth, then their
// antialiased rims blended over what lies behind them; discs of a few pixels without the
// rims, and a cloud denser than the pixels a pixel a point.

float point_size(double spacing_pixels, double extent_pixels, double most) {
    double size = std::min(kPointCover * spacing_pixels, kMostPointShare * extent_pixels);
    size = std::min({size, most, static_cast<double>(kMostPointDiameter)});
    return static_cast<float>(std::isfinite(size) ? std::max(1.0, size) : 1.0);
}

// How a cloud's points are shaded: the shader's `shading`.
enum PointShading { POINTS_AS_COLOURED = 0, POINTS_LIT = 1, POINTS_BY_DEPTH = 2 };

// The points' vertex shader: positions as the fixed pipeline transforms them (so that
// discs lie where the squares of old did), colours shaded as `shading` says. The light is
// the headlight of the lit surfaces (kLitAmbient + kLitDiffuse |N.L|; a normal without a
// direction faces the eye); the depth shade runs from kLitAmbient of the colour at the
// far side of the cloud's bounding sphere to all of it at the near side, by the square of
// the share of the way, so that the near side, the side seen, spans the more of it.
const char kPointVertexShader[] = R"(#version 120
uniform int shading;
uniform float ambient, diffuse;
uniform vec2 depth_ramp;  // the shade's share t = z * depth_ramp.x + depth_ramp.y, eye z
void main() {
    gl_Position = ftransform();
    vec3 c = gl_Color.rgb;
    if (shading == 1) {
        vec3 n = gl_NormalMatrix * gl_Normal;
        float l = length(n);
        c *= min(1.0, ambient + diffuse * (l > 0.0 ? abs(n.z) / l : 1.0));
    } else if (shading == 2) {
        float z = (gl_ModelViewMatrix * gl_Vertex).z;
        float t = clamp(z * depth_ramp.x + depth_ramp.y, 0.0, 1.0);
        c *= ambient + (1.0 - ambient) * t * t;
    }
    gl_FrontColor = vec4(c, 1.0);
}
)";

// The disc of `diameter` pixels in a sprite of `sprite` pixels a side, its coverage
// falling from 1 to 0 over the pixel across its edge. Pass 0 draws where it covers half
// or more, opaque, pass 1 the rest that it covers at all, its share of the pixel's
// colour doubled (the outer half pixel as if the inner half were drawn); pass 2 draws a
// pixel a point, opaque.
const char kPointFragmentShader[] = R"(#version 120
uniform float diameter, sprite;
uniform int pass;
void main() {
    if (pass == 2) {
        gl_FragColor = gl_Color;
        return;
    }
    float r = length(gl_PointCoord - vec2(0.5)) * sprite;
    float cover = clamp(0.5 * diameter + 0.5 - r, 0.0, 1.0);
    if (pass == 0 ? cover < 0.5 : (cover >= 0.5 || cover <= 0.0)) discard;
    gl_FragColor = vec4(gl_Color.rgb, 2.0 * cover);
}
)";

// What the points' drawing keeps: the cloud's measure, made again on the first frame
// after the store changed, and the program, made once.
struct PointLook {
    bool measured = false;
    unsigned long version = 0;
    double spacing = 0;  // point_spacing of the finite points
    double centre[3] = {0, 0, 0}, radius = 0;  // the bounding sphere: the box's centre
    bool tried = false;
    GLuint program = 0;  // 0 where the context cannot make it: squares, as of old
    GLint shading = -1, ambient = -1, diffuse = -1, depth_ramp = -1, diameter = -1, sprite = -1,
          pass = -1;
};
static PointLook g_point_look;

static const PointLook& measured_cloud() {
    PointLook& look = g_point_look;
    if (look.measured && look.version == scene_version()) return look;
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const Point3f& p : g_points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
        const double c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) low[k] = std::min(low[k], c[k]), high[k] = std::max(high[k], c[k]);
    }
    look.radius = 0;
    if (low[0] <= high[0]) {
        for (int k = 0; k < 3; ++k) look.centre[k] = (low[k] + high[k]) / 2;
        for (const Point3f& p : g_points) {
            const double d[3] = {p.x - look.centre[0], p.y - look.centre[1], p.z - look.centre[2]};
            const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (std::isfinite(r2)) look.radius = std::max(look.radius, r2);
        }
        look.radius = std::sqrt(look.radius);
    }
    // Where memory cannot hold the measure's cells, the points are drawn a pixel each.
    try {
        look.spacing = point_spacing(g_points);
    } catch (const std::bad_alloc&) {
        look.spacing = 0;
    }
    look.version = scene_version();
    look.measured = true;
    return look;
}

// The points' program, made on the first frame; false, said once on standard error,
// where the context cannot make it.
static bool point_program_ready() {
    PointLook& look = g_point_look;
    if (look.tried) return look.program != 0;
    look.tried = true;
    std::string why;
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    if (major >= 2)
        look.program = link_program(kPointVertexShader, kPointFragmentShader, why);
    else
        why = "the context offers no shaders";
    if (!look.program) {
        fprintf(stderr, "Points drawn as squares: %s\n", why.c_str());
        return false;
    }
    const GLuint p = look.program;
    look.shading = glGetUniformLocation(p, "shading");
    look.ambient = glGetUniformLocation(p, "ambient");
    look.diffuse = glGetUniformLocation(p, "diffuse");
    look.depth_ramp = glGetUniformLocation(p, "depth_ramp");
    look.diameter = glGetUniformLocation(p, "diameter");
    look.sprite = glGetUniformLocation(p, "sprite");
    look.pass = glGetUniformLocation(p, "pass");
    return true;
}

// Under the current matrices: the pixels one model unit covers at the cloud's centre (the
// model-view's scale, the projection's, the viewport's height, and for a perspective
// view the centre's distance) and the shader's depth ramp over the bounding sphere.
struct PointView {
    double pixels_per_unit = 0;
    float depth_ramp[2] = {0, 1};
};
static PointView point_view(const PointLook& cloud) {
    GLdouble m[16], p[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    glGetDoublev(GL_PROJECTION_MATRIX, p);
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The model-view's uniform scale: the cube root of its 3 x 3 part's determinant.
    const double det = m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
                       m[8] * (m[1] * m[6] - m[5] * m[2]);
    const double scale = std::cbrt(std::fabs(det));
    const double* c = cloud.centre;
    const double z = m[2] * c[0] + m[6] * c[1] + m[10] * c[2] + m[14];
    // Clip w at the centre: 1 for an orthographic projection, -z for a perspective one.
    const double w = std::max(1e-12, std::fabs(p[3] * (m[0] * c[0] + m[4] * c[1] + m[8] * c[2] + m[12]) +
                                               p[7] * (m[1] * c[0] + m[5] * c[1] + m[9] * c[2] + m[13]) +
                                               p[11] * z + p[15]));
    PointView view;
    view.pixels_per_unit = std::fabs(p[5]) * scale * viewport[3] / 2 / w;
    // Eye z runs from z - reach (far) to z + reach (near) over the sphere.
    const double reach = cloud.radius * std::sqrt(m[2] * m[2] + m[6] * m[6] + m[10] * m[10]);
    if (reach > 0 && std::isfinite(reach) && std::isfinite(z)) {
        view.depth_ramp[0] = static_cast<float>(1 / (2 * reach));
        view.depth_ramp[1] = static_cast<float>(0.5 - z / (2 * reach));
    }
    return view;
}

// The cloud's vertices as points along `path`, in the colours or normals the shading
// reads; the colours taken from the store (glColor3ub) on the immediate path.
static void emit_points(DrawPath path, bool normals) {
    if (path == DRAW_ARRAYS && begin_vertex_arrays(normals)) {
        // In pieces whose counts fit a GLsizei.
        for (size_t first = 0; first < g_points.size(); first += INT_MAX)
            glDrawArrays(GL_POINTS, static_cast<GLint>(first),
                         static_cast<GLsizei>(std::min<size_t>(INT_MAX, g_points.size() - first)));
        end_vertex_arrays();
        return;
    }
    glBegin(GL_POINTS);
    for (size_t v = 0; v < g_points.size(); ++v) {
        glColor3ub(g_colors[v].r, g_colors[v].g, g_colors[v].b);
        if (normals) glNormal3f(g_extras.normals[v].x, g_extras.normals[v].y, g_extras.normals[v].z);
        glVertex3f(g_points[v].x, g_points[v].y, g_points[v].z);
    }
    glEnd();
}

// The cloud through the points' program: discs of `diameter` pixels in two passes (one
// below kLeastRimDiameter), or below kLeastDiscDiameter a pixel a point. The caller saves and restores the
// attributes it sets; the program in use is restored here.
static void draw_round_points(DrawPath path, const PointLook& cloud, const PointView& view,
                              float diameter, PointShading shading) {
    GLint before = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &before);
    glUseProgram(cloud.program);
    glUniform1i(cloud.shading, shading);
    glUniform1f(cloud.ambient, kLitAmbient);
    glUniform1f(cloud.diffuse, kLitDiffuse);
    glUniform2fv(cloud.depth_ramp, 1, view.depth_ramp);
    glUniform1f(cloud.diameter, diameter);
    glUniform1f(cloud.sprite, diameter + 1);
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    const bool pixels = diameter < kLeastDiscDiameter;
    if (pixels) {
        glPointSize(1);
    } else {
        glPointSize(diameter + 1);
        glEnable(GL_POINT_SPRITE);
    }
    // Rims of discs narrower than kLeastRimDiameter blend under a pixel each: speckle
    // rather than a smoother edge, for a second pass over every point.
    const int first = pixels ? 2 : 0, end = pixels ? 3 : diameter < kLeastRimDiameter ? 1 : 2;
    for (int pass = first; pass < end; ++pass) {
        glUniform1i(cloud.pass, pass);
        if (pass == 1) {
            glEnable(GL_BLEND);
            glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            glDepthMask(GL_FALSE);
        }
        emit_points(path, shading == POINTS_LIT);
    }
    glUseProgram(static_cast<GLuint>(before));
}

// Every vertex as a point: in its colour, or, grey or of one colour, lit from its normal
// or shaded by its depth; sized by point_size.
static void draw_points(DrawPath path) {
    const PointLook& cloud = measured_cloud();
    const PointView view = point_view(cloud);
    GLfloat range[2] = {1, 1};
    glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, range);
    const bool round = point_program_ready();
    // A disc's sprite has half a pixel round it for the rim.
    const double most = round ? range[1] - 1 : range[1];
    const float diameter = point_size(cloud.spacing * view.pixels_per_unit,
                                      2 * cloud.radius * view.pixels_per_unit, most);
    const bool shaded = !g_extras.vertex_colors || g_extras.uniform_color || g_extras.shade_colors;
    const bool normals = shaded && g_extras.normals.size() == g_points.size();
    const PointShading shading = normals ? POINTS_LIT : shaded ? POINTS_BY_DEPTH : POINTS_AS_COLOURED;
    // A cloud denser than the pixels: a pixel a point covers as much as a disc would, and
    // the renderer draws single pixels fastest, through the fixed pipeline fastest of all.
    const bool pixels = diameter < kLeastDiscDiameter;
    glPushAttrib(GL_POINT_BIT | GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!round || (pixels && shading != POINTS_BY_DEPTH)) {
        // Squares (or pixels), lit by the fixed pipeline where there are normals.
        glPointSize(pixels ? 1 : diameter);
        if (normals) begin_headlight();
        emit_points(path, normals);
        if (normals) end_headlight();
        glPopAttrib();
        return;
    }
    draw_round_points(path, cloud, view, diameter, shading);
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
