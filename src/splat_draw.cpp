// splat_draw: Gaussian splats through OpenGL: one instanced quad per splat, its falloff in a
// fragment shader, front-to-back compositing in a float buffer, then that buffer over the
// frame. Every OpenGL call here runs on the thread that draws; only prepare_splat_frame's
// helpers run elsewhere, and they touch no OpenGL.
//
// Why this way:
//   - Front to back with "under" blending (destination alpha holds the coverage so far)
//     is the model's sum term for term; in a float buffer no step rounds to 8 bits and no
//     colour is clamped before the sum (the model clamps only the finished pixel).
//   - The quads are the rectangles around each ellipse's 3-sigma bound, clipped to the
//     viewport; the shader drops what lies beyond 3 sigma or below the least alpha.
//   - The float buffer is drawn over the frame with its premultiplied colour, so the
//     frame's background shows through what the splats leave uncovered.

#define GL_GLEXT_PROTOTYPES
#include "splat_draw.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <chrono>
#include <cstddef>
#include <cstdio>

namespace {

const char kSplatVertex[] = R"(#version 330
layout(location = 0) in vec2 centre;
layout(location = 1) in vec3 conic;
layout(location = 2) in vec2 half_side;
layout(location = 3) in vec4 colour;
uniform vec2 viewport;
out vec2 offset;
flat out vec3 ellipse;
flat out vec4 tint;
void main() {
    vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
    // A pixel of margin, so that no pixel centre on the ellipse's bound is left out; and
    // no further than a pixel beyond the viewport.
    vec2 low = max(centre - half_side - 1.0, vec2(-1.0));
    vec2 high = min(centre + half_side + 1.0, viewport + 1.0);
    vec2 pixel = mix(low, high, corner);
    offset = pixel - centre;
    ellipse = conic;
    tint = colour;
    gl_Position = vec4(pixel / viewport * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char kSplatFragment[] = R"(#version 330
in vec2 offset;
flat in vec3 ellipse;
flat in vec4 tint;
out vec4 premultiplied;
void main() {
    float m = ellipse.x * offset.x * offset.x + 2.0 * ellipse.y * offset.x * offset.y +
              ellipse.z * offset.y * offset.y;
    if (!(m <= 9.0)) discard;
    float alpha = min(0.99, tint.a * exp(-0.5 * m));
    if (alpha < 1.0 / 255.0) discard;
    premultiplied = vec4(tint.rgb * alpha, alpha);
}
)";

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
out vec4 premultiplied;
void main() {
    premultiplied = texture(splats, place);
}
)";

// What the drawing keeps from frame to frame: its programs, buffers and the float
// framebuffer, and the frame's splats.
struct SplatGl {
    bool tried = false, usable = false;
    std::string why;
    GLuint splat_program = 0, over_program = 0;
    GLint viewport_uniform = -1, texture_uniform = -1;
    GLuint vertex_array = 0, buffer = 0;
    GLuint framebuffer = 0, texture = 0;
    int width = 0, height = 0;  // of the float framebuffer
    size_t buffer_bytes = 0;
    SplatFrame frame;
    SplatTimes times;
    bool finish = false;
};
SplatGl g_splat_gl;

GLuint compile(GLenum kind, const char* source, std::string& why) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    char log[512] = "";
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    why = std::string("a shader does not compile: ") + log;
    glDeleteShader(shader);
    return 0;
}

GLuint link(const char* vertex, const char* fragment, std::string& why) {
    const GLuint v = compile(GL_VERTEX_SHADER, vertex, why);
    const GLuint f = v ? compile(GL_FRAGMENT_SHADER, fragment, why) : 0;
    if (!f) {
        if (v) glDeleteShader(v);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE) return program;
    why = "a shader program does not link";
    glDeleteProgram(program);
    return 0;
}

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
    gl.splat_program = link(kSplatVertex, kSplatFragment, gl.why);
    gl.over_program = gl.splat_program ? link(kOverVertex, kOverFragment, gl.why) : 0;
    if (!gl.over_program) return false;
    gl.viewport_uniform = glGetUniformLocation(gl.splat_program, "viewport");
    gl.texture_uniform = glGetUniformLocation(gl.over_program, "splats");
    glGenVertexArrays(1, &gl.vertex_array);
    glGenBuffers(1, &gl.buffer);
    glBindVertexArray(gl.vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, gl.buffer);
    // One instance a splat: its record of floats as four attributes.
    const GLsizei stride = sizeof(ScreenSplat);
    const struct {
        GLint size;
        size_t offset;
    } kAttributes[4] = {{2, offsetof(ScreenSplat, x)},
                        {3, offsetof(ScreenSplat, conic)},
                        {2, offsetof(ScreenSplat, half)},
                        {4, offsetof(ScreenSplat, rgb)}};
    static_assert(offsetof(ScreenSplat, opacity) == offsetof(ScreenSplat, rgb) + 3 * sizeof(float),
                  "opacity follows the colour");
    for (GLuint a = 0; a < 4; ++a) {
        glEnableVertexAttribArray(a);
        glVertexAttribPointer(a, kAttributes[a].size, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(kAttributes[a].offset));
        glVertexAttribDivisor(a, 1);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl.usable = true;
    return true;
}

// The float framebuffer at the viewport's size; false where the context cannot make it.
bool size_framebuffer(SplatGl& gl, int width, int height) {
    if (gl.framebuffer && gl.width == width && gl.height == height) return true;
    if (!gl.framebuffer) {
        glGenFramebuffers(1, &gl.framebuffer);
        glGenTextures(1, &gl.texture);
    }
    glBindTexture(GL_TEXTURE_2D, gl.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl.framebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl.texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl.width = complete ? width : 0;
    gl.height = complete ? height : 0;
    return complete;
}

// The frame's splats, front to back, into the float framebuffer cleared to nothing.
void draw_into_float_buffer(SplatGl& gl, int width, int height) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl.framebuffer);
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    const std::vector<ScreenSplat>& splats = gl.frame.splats;
    if (splats.empty()) return;
    glUseProgram(gl.splat_program);
    glUniform2f(gl.viewport_uniform, static_cast<float>(width), static_cast<float>(height));
    glEnable(GL_BLEND);
    // Under: what is drawn already covers the next by its alpha.
    glBlendFuncSeparate(GL_ONE_MINUS_DST_ALPHA, GL_ONE, GL_ONE_MINUS_DST_ALPHA, GL_ONE);
    glBindVertexArray(gl.vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, gl.buffer);
    const size_t bytes = splats.size() * sizeof(ScreenSplat);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), splats.data(), GL_STREAM_DRAW);
    gl.buffer_bytes = bytes;
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(splats.size()));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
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
    gl.times.drawn = prepare_splat_frame(camera, centres, splats, gl.frame);
    gl.times.project = gl.frame.project_s;
    gl.times.sort = gl.frame.sort_s;
    const auto start = std::chrono::steady_clock::now();

    GLint target = 0, program = 0, array_buffer = 0, texture = 0, vertex_array = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array);
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_VIEWPORT_BIT | GL_DEPTH_BUFFER_BIT);
    bool drawn = size_framebuffer(gl, camera.width, camera.height);
    if (drawn) {
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_SCISSOR_TEST);
        draw_into_float_buffer(gl, camera.width, camera.height);
        // The float buffer over the frame: C + (1 - coverage) background.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(target));
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glUseProgram(gl.over_program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, gl.texture);
        glUniform1i(gl.texture_uniform, 0);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glBindVertexArray(gl.vertex_array);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    } else {
        why = "OpenGL cannot make a float framebuffer of " + std::to_string(camera.width) + "x" +
              std::to_string(camera.height) + " pixels";
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(target));
    glPopAttrib();
    glUseProgram(static_cast<GLuint>(program));
    glBindVertexArray(static_cast<GLuint>(vertex_array));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(array_buffer));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    if (gl.finish) glFinish();
    gl.times.draw = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return drawn;
}

SplatTimes last_splat_times() {
    return g_splat_gl.times;
}

void time_splat_draws(bool finish) {
    g_splat_gl.finish = finish;
}

size_t splat_draw_bytes() {
    const SplatFrame& f = g_splat_gl.frame;
    return f.splats.capacity() * sizeof(ScreenSplat) +
           f.projected.capacity() * sizeof(ScreenSplat) +
           (f.pairs.capacity() + f.scratch.capacity()) * sizeof(uint64_t) +
           g_splat_gl.buffer_bytes + static_cast<size_t>(g_splat_gl.width) * g_splat_gl.height * 16;
}
