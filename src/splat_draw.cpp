// splat_draw: Gaussian splats through OpenGL: the frame's splats projected, sorted and
// composited on helper threads (splat.h), which touch no OpenGL, and the picture they make
// drawn over the frame here, on the thread that draws.
//
// Why this way:
//   - Compositing front to back pixel by pixel, in float, is the model term for term: no
//     step rounds to 8 bits and no colour is clamped before the sum (the model clamps only
//     the finished pixel); a pixel stops once nothing more could show.
//   - Drawn by OpenGL as quads, a million splats cost the software rasterizer seconds a
//     frame in its setup of their two million triangles, whatever their size; composited
//     in tiles they cost a few tens of milliseconds on the same cores.
//   - The picture is premultiplied (colour, coverage) and drawn over the frame, so the
//     frame's background shows through what the splats leave uncovered; a transparent
//     frame takes it with straight colours instead, as PNG's alpha wants them.

#define GL_GLEXT_PROTOTYPES
#include "splat_draw.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <new>

#include "gl_program.h"

namespace {

// The float buffer over the frame, texel for pixel.
const char kOverVertex[] = R"(#version 330
out vec2 place;
void main() {
    vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
    place = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char kOverFragment[] = R"(#version 330
in vec2 place;
uniform sampler2D splats;
uniform bool straight;
out vec4 premultiplied;
void main() {
    vec4 t = texture(splats, place);
    premultiplied = straight ? (t.a > 0.0 ? vec4(t.rgb / t.a, t.a) : vec4(0.0)) : t;
}
)";

// What the drawing keeps from frame to frame: its program, the texture the picture goes
// through, and the frame's splats.
struct SplatGl {
    bool tried = false, usable = false;
    std::string why;
    GLuint over_program = 0;
    GLint texture_uniform = -1, straight_uniform = -1;
    GLuint vertex_array = 0, texture = 0;
    int width = 0, height = 0;  // of the texture
    SplatFrame frame;
    SplatTimes times;
    bool finish = false;
};
SplatGl g_splat_gl;

// The programs and buffers, made once; false with the reason where the context cannot.
bool set_up(SplatGl& gl) {
    if (gl.tried) return gl.usable;
    gl.tried = true;
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major * 10 + minor < 33) {
        gl.why = "OpenGL 3.3 is needed, the context offers " + std::to_string(major) + "." +
                 std::to_string(minor);
        return false;
    }
    gl.over_program = link_program(kOverVertex, kOverFragment, gl.why);
    if (!gl.over_program) return false;
    gl.texture_uniform = glGetUniformLocation(gl.over_program, "splats");
    gl.straight_uniform = glGetUniformLocation(gl.over_program, "straight");
    glGenVertexArrays(1, &gl.vertex_array);
    glGenTextures(1, &gl.texture);
    gl.usable = true;
    return true;
}

// The picture of the frame into the texture, which is made at the frame's size first.
void upload(SplatGl& gl) {
    const SplatFrame& f = gl.frame;
    glBindTexture(GL_TEXTURE_2D, gl.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (gl.width != f.width || gl.height != f.height) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, f.width, f.height, 0, GL_RGBA, GL_FLOAT,
                     f.rgba.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.width = f.width;
        gl.height = f.height;
        return;
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, f.width, f.height, GL_RGBA, GL_FLOAT, f.rgba.data());
}

}  // namespace

bool draw_splats(const std::vector<Point3f>& centres, const Splats& splats, std::string& why) {
    SplatGl& gl = g_splat_gl;
    if (!set_up(gl)) {
        why = gl.why;
        return false;
    }
    SplatCamera camera;
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, camera.model_view);
    glGetDoublev(GL_PROJECTION_MATRIX, camera.projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    camera.width = viewport[2];
    camera.height = viewport[3];
    if (camera.width <= 0 || camera.height <= 0) return true;
    try {
        gl.times.drawn = prepare_splat_frame(camera, centres, splats, gl.frame);
        composite_splats(gl.frame);
    } catch (const std::bad_alloc&) {
        // The frame's copies given back; the caller draws the centres instead.
        gl.frame = SplatFrame();
        why = "not enough memory for a frame of " + std::to_string(splats.size()) + " of them";
        return false;
    }
    gl.times.project = gl.frame.project_s;
    gl.times.sort = gl.frame.sort_s;
    gl.times.composite = gl.frame.composite_s;
    const auto start = std::chrono::steady_clock::now();

    GLint program = 0, texture = 0, vertex_array = 0, active = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array);
    // A transparent frame (a framebuffer with alpha, cleared to none) keeps straight
    // colours, as a PNG with alpha holds them: the picture is the frame. Any other is drawn
    // over, premultiplied.
    GLfloat clear[4];
    GLint alpha_bits = 0;
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glGetIntegerv(GL_ALPHA_BITS, &alpha_bits);
    const bool straight = alpha_bits > 0 && clear[3] == 0;
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    upload(gl);
    // The picture over the frame: C + (1 - coverage) background.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glUseProgram(gl.over_program);
    glUniform1i(gl.texture_uniform, 0);
    glUniform1i(gl.straight_uniform, straight);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, straight ? GL_ZERO : GL_ONE_MINUS_SRC_ALPHA);
    glBindVertexArray(gl.vertex_array);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glPopAttrib();
    glUseProgram(static_cast<GLuint>(program));
    glBindVertexArray(static_cast<GLuint>(vertex_array));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glActiveTexture(static_cast<GLenum>(active));
    if (gl.finish) glFinish();
    gl.times.draw = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
}

SplatTimes last_splat_times() {
    return g_splat_gl.times;
}

void time_splat_draws(bool finish) {
    g_splat_gl.finish = finish;
}

size_t splat_draw_bytes() {
    const SplatFrame& f = g_splat_gl.frame;
    return (f.splats.capacity() + f.projected.capacity()) * sizeof(ScreenSplat) +
           (f.pairs.capacity() + f.scratch.capacity()) * sizeof(uint64_t) +
           f.rgba.capacity() * sizeof(float) + f.tile_start.capacity() * sizeof(size_t) +
           f.tile_splats.capacity() * sizeof(uint32_t) +
           static_cast<size_t>(g_splat_gl.width) * g_splat_gl.height * 16;
}
