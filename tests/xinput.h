// X input for end-to-end tests: finds the viewer's window, moves the pointer, presses
// buttons and keys through the XTest extension, and reads back the window's pixels.
// Positions are window pixels with the origin at the top-left corner, as GLUT reports them.
#ifndef VANTOR_TEST_XINPUT_H
#define VANTOR_TEST_XINPUT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

// X pointer buttons.
enum XButton { LEFT_BUTTON = 1, MIDDLE_BUTTON = 2, RIGHT_BUTTON = 3 };

// A copy of a window's pixels: rows from the top, three bytes (r, g, b) per pixel.
struct WindowImage {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[3 * (y * width + x)]; }
};

// One connection to the X server named by $DISPLAY, driving one window.
class XInput {
   public:
    XInput();
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    // False when the display cannot be opened or lacks the XTest extension.
    bool ok() const { return display_ != nullptr; }

    // Waits until a window with this title is mapped and viewable, and makes it the
    // target of the calls below. False if none appears within the timeout.
    bool wait_for_window(const std::string& title = kVantorTitle, double timeout_s = 60);
    // Waits until no viewable window with this title is left (after its process ended).
    bool wait_for_window_gone(const std::string& title = kVantorTitle, double timeout_s = 60);

    // Moves the pointer to (x, y) in the target window.
    void move(int x, int y);
    void press(int button);
    void release(int button);
    // Moves to (x, y), presses and releases `button`.
    void click(int button, int x, int y);
    // Moves to (x0, y0), presses `button`, moves to (x1, y1) in `steps` equal steps
    // (each one a motion event), then releases.
    void drag(int button, int x0, int y0, int x1, int y1, int steps = 10);
    // Gives the target window the keyboard focus, then presses and releases the key
    // named like an X keysym ("Escape", "a").
    void key(const std::string& keysym);

    // The target window's current pixels; empty on failure.
    WindowImage capture();

    // Waits up to `timeout_s` for the window to show something other than `before`;
    // false if it never does (it froze, or is gone).
    bool wait_for_change(const WindowImage& before, double timeout_s = 30);

   private:
    void flush();
    void* display_ = nullptr;  // Display*, kept out of this header to spare Xlib's macros
    unsigned long window_ = 0;
};

// The first sample an untouched viewer prints: the start-up scale
// diag(0.25, 0.25, 0.25, 1).
inline constexpr char kStartSample[] =
    "\n"
    "0.250000 0.000000 0.000000 0.000000\n"
    "0.000000 0.250000 0.000000 0.000000\n"
    "0.000000 0.000000 0.250000 0.000000\n"
    "0.000000 0.000000 0.000000 1.000000\n";

// Success once the interactive viewer `viewer` has printed its first sample and its
// window is mapped; the window becomes x's target. The failure says which is missing.
testing::AssertionResult viewer_ready(XInput& x, Child& viewer);

#endif
