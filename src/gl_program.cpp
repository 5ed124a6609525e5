// gl_program: a shader program compiled and linked from its two sources.

#define GL_GLEXT_PROTOTYPES
#include "gl_program.h"

#include <GL/glext.h>

namespace {

// The caller owns the shader returned and must delete it; `why` is written only on failure, when 0
// comes back.
GLuint compile(GLenum kind, const char* source, std::string& why) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    char log[512] = "";
    // Read before the shader is deleted, since its log goes with it; a longer log is cut to 511
    // characters and a terminator.
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    why = std::string("a shader does not compile: ") + log;
    glDeleteShader(shader);
    return 0;
}

}  // namespace

GLuint link_program(const char* vertex, const char* fragment, std::string& why) {
    const GLuint v = compile(GL_VERTEX_SHADER, vertex, why);
    // Skipped when the vertex shader failed, so `why` keeps that log and f is 0 whichever failed.
    const GLuint f = v ? compile(GL_FRAGMENT_SHADER, fragment, why) : 0;
    if (!f) {
        if (v) glDeleteShader(v);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    // Still attached, the shaders are only marked here and go when the program is deleted.
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE) return program;
    why = "a shader program does not link";
    glDeleteProgram(program);
    return 0;
}

