// gl_program: a shader program compiled and linked from its two sources, for the looks
// that draw through one (round points, splats' picture). gl_program.cpp defines it; it
// runs on the drawing thread.
#ifndef VANTOR_GL_PROGRAM_H
#define VANTOR_GL_PROGRAM_H

#include <GL/gl.h>

#include <string>

// The program of the vertex and fragment shaders' sources, or 0 with the reason in `why`
// ("a shader does not compile: " and the compiler's log, or "a shader program does not
// link").
GLuint link_program(const char* vertex, const char* fragment, std::string& why);

#endif
