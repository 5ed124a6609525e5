// offscreen: the EGL context without a window system and the framebuffer object that
// playback draws into. All of it runs on the thread that draws.

#define GL_GLEXT_PROTOTYPES
#include "offscreen.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

// The framebuffer objects: the one drawn into, and with multisampling the one its samples
// are resolved into for reading. 0: none.
static GLuint g_draw_framebuffer = 0, g_read_framebuffer = 0;
static int g_width = 0, g_height = 0;  // their size in pixels

// True if the space-separated list `extensions` names `name`.
static bool has_extension(const char* extensions, const char* name) {
    const size_t length = strlen(name);
    for (const char* p = extensions; p && (p = strstr(p, name)); p += length)
        if ((p == extensions || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0'))
            return true;
    return false;
}

// A current context on `display`: no config, no surface, the compatibility profile that
// the viewer's immediate-mode drawing needs.
static bool make_context(EGLDisplay display, std::string& why) {
    EGLint major, minor;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        why = "no display";
        return false;
    }
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    if (!has_extension(extensions, "EGL_KHR_no_config_context") ||
        !has_extension(extensions, "EGL_KHR_surfaceless_context")) {
        why = "no context without a config and a surface";
        eglTerminate(display);
        return false;
    }
    const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    EGLContext context = EGL_NO_CONTEXT;
    if (eglBindAPI(EGL_OPENGL_API))
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT ||
        !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        why = "no OpenGL compatibility context";
        eglTerminate(display);
        return false;
    }
    return true;
}

bool offscreen_context(std::string& error) {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!client || !get_platform_display) {
        error = "EGL has no platforms to choose from";
        return false;
    }
    std::string why = "EGL offers no surfaceless platform";
    if (has_extension(client, "EGL_MESA_platform_surfaceless") &&
        make_context(
            get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr), why))
        return true;
    error = "surfaceless platform: " + why;

    // The device platform: every device EGL lists, the software one among them.
    auto query_devices =
        reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    if (!has_extension(client, "EGL_EXT_platform_device") || !query_devices) {
        error += "; no device platform";
        return false;
    }
    // More devices than a machine has GPUs, with the software device.
    EGLDeviceEXT devices[16];
    EGLint count = 0;
    if (!query_devices(16, devices, &count) || count == 0) {
        error += "; device platform: no device";
        return false;
    }
    for (EGLint i = 0; i < count; ++i)
        if (make_context(get_platform_display(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr), why))
            return true;
    error += "; device platform: " + why;
    return false;
}

int frame_buffer_max_size() {
    GLint renderbuffer = 0, viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    GLint size = renderbuffer;
    if (viewport[0] < size) size = viewport[0];
    if (viewport[1] < size) size = viewport[1];
    return size;
}

int frame_buffer_max_samples() {
    GLint samples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &samples);
    return samples;
}

// A framebuffer object with a colour renderbuffer and, if `depth`, a depth renderbuffer,
// stored top row first where the context can (Mesa's flip_y): a window's framebuffer is,
// and the rasterizer's rules then pick the very pixels that they pick in a window.
static GLuint new_framebuffer(int width, int height, int samples, bool depth) {
    GLuint framebuffer, renderbuffers[2];
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(2, renderbuffers);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                              renderbuffers[0]);
    if (depth) {
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, width,
                                         height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                  renderbuffers[1]);
    }
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (has_extension(extensions, "GL_MESA_framebuffer_flip_y"))
        glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_FLIP_Y_MESA, GL_TRUE);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE ? framebuffer : 0;
}

bool frame_buffer_open(int width, int height, int samples, std::string& error) {
    if (samples < 2) samples = 0;
    g_width = width;
    g_height = height;
    g_draw_framebuffer = new_framebuffer(width, height, samples, true);
    g_read_framebuffer = samples ? new_framebuffer(width, height, 0, false) : g_draw_framebuffer;
    if (!g_draw_framebuffer || !g_read_framebuffer) {
        error = "OpenGL cannot make a framebuffer of " + std::to_string(width) + "x" +
                std::to_string(height) + " pixels" +
                (samples ? " with " + std::to_string(samples) + " samples a pixel" : "");
        return false;
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_draw_framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_read_framebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    return true;
}

void frame_buffer_resolve() {
    if (g_read_framebuffer == g_draw_framebuffer) return;
    // The samples drawn are the blit's source, the framebuffer read from its destination;
    // then the bindings are back as drawing and reading want them.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_draw_framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_read_framebuffer);
    glBlitFramebuffer(0, 0, g_width, g_height, 0, 0, g_width, g_height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_read_framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_draw_framebuffer);
}
