// display_probe: whether an X display answers, asked within a bound. A display that takes
// the connection and then says nothing (the far end of a dead ssh -X tunnel) would keep
// XOpenDisplay waiting for ever. No OpenGL.
#ifndef VANTOR_DISPLAY_PROBE_H
#define VANTOR_DISPLAY_PROBE_H

#include <csignal>
#include <string>

// How an X display answers: it opens, it cannot be opened (none named, none there,
// refused), or it takes the connection and says nothing within kDisplayAnswerSeconds.
enum DisplayAnswer { DISPLAY_OPENS, DISPLAY_ABSENT, DISPLAY_SILENT };
constexpr int kDisplayAnswerSeconds = 10;

// How the display `name` (null: $DISPLAY) answers. It is opened by a child process that
// this one waits for within the bound, and that dies with this process. A non-zero
// `*stop` (a stopping signal noted meanwhile) ends the wait early, as DISPLAY_ABSENT.
DisplayAnswer x_display_answer(const char* name, const volatile sig_atomic_t* stop = nullptr);

// The display's name for a message, its bytes that are not printable as '?'.
std::string display_for_message(const char* name);

#endif
