// display_probe: an X display asked whether it answers, by a child process waited for
// within a bound (display_probe.h).

#include "display_probe.h"

#include <X11/Xlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

// Forks a child whose exit code carries the answer, 0 for a display that opened, and polls for it,
// so that a silent server blocks the child and not the caller.
DisplayAnswer x_display_answer(const char* name, const volatile sig_atomic_t* stop) {
    const char* shown = name ? name : getenv("DISPLAY");
    if (!shown || !*shown) return DISPLAY_ABSENT;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent died before prctl ran, no death signal would come; a changed parent pid
        // shows it.
        if (getppid() != parent) _exit(1);
        _exit(XOpenDisplay(name) ? 0 : 1);
    }
    if (child < 0) {  // no process to spare: ask here, unbounded
        Display* display = XOpenDisplay(name);
        if (!display) return DISPLAY_ABSENT;
        XCloseDisplay(display);
        return DISPLAY_OPENS;
    }
    const timespec pause = {0, 10 * 1000 * 1000};
    // 10 * 100 = 1000 polls, 10 ms apart, make about 10 seconds.
    for (int waited = 0; waited < kDisplayAnswerSeconds * 100 && !(stop && *stop); ++waited) {
        int status;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? DISPLAY_OPENS : DISPLAY_ABSENT;
        if (done < 0 && errno != EINTR) return DISPLAY_ABSENT;
        nanosleep(&pause, nullptr);
    }
    kill(child, SIGKILL);
    // Reaps the killed child, which would otherwise stay a zombie.
    waitpid(child, nullptr, 0);
    return stop && *stop ? DISPLAY_ABSENT : DISPLAY_SILENT;
}

std::string display_for_message(const char* name) {
    std::string text = name ? name : "";
    // Bytes from 0x80 up, as in UTF-8, are kept: without the cast a signed char would make them
    // negative.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}
