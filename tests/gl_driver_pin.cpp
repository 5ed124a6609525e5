// Sanitizer build only (scripts/sanitize links it into every executable): keeps Mesa's
// software driver mapped until exit, so LeakSanitizer can name it in its reports.

#include <dlfcn.h>

// Mesa opens the driver, closes it and opens it again while GLX starts up; the first
// copy's allocations would otherwise be reported from an unmapped, nameless module.
__attribute__((constructor)) static void pin_gl_driver() {
    dlopen(VANTOR_GL_DRIVER, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}
