// xinput: real X input for end-to-end tests (finding the window, pointer moves, button
// presses, keys, the window's pixels) through XTest on the test's private Xvfb server.

#include "xinput.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

namespace {

// How often the window list is looked at while waiting.
const useconds_t kPollIntervalUs = 20000;

// Gives back the Xlib type of the connection that XInput keeps as an untyped pointer. The input
// methods and capture use that connection without checking it, and the window that wait_for_window
// stored in window_, so a successful wait has to come first.
Display* dpy(void* d) {
    return static_cast<Display*>(d);
}

// Depth-first search below `w` for a viewable window with this title.
Window find_window(Display* d, Window w, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        bool same = title == name;
        XFree(name);
        // A window can carry the title before it is shown; only a viewable one, mapped along with
        // all its ancestors, is accepted.
        XWindowAttributes a;
        if (same && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    // Fails when the window has vanished meanwhile; the search then goes on with its siblings.
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && !found; ++i) found = find_window(d, children[i], title);
    if (children) XFree(children);
    return found;
}

// Errors about windows that vanished while being looked at are expected; ignore them.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

XInput::XInput() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(d);
        return;
    }
    // The handler holds for the whole process, not just this connection; Xlib's default one would
    // end the test at the first error.
    XSetErrorHandler(ignore_x_error);
    // Set last, so a server without XTest leaves no display to use.
    display_ = d;
}

XInput::~XInput() {
    if (display_) XCloseDisplay(dpy(display_));
}

// The deadline is checked after each search, so even a timeout of 0 looks once. On failure window_
// is 0.
bool XInput::wait_for_window(const std::string& title, double timeout_s) {
    if (!display_) return false;
    Display* d = dpy(display_);
    double deadline = now_s() + timeout_s;
    for (;;) {
        window_ = find_window(d, DefaultRootWindow(d), title);
        if (window_) return true;
        if (now_s() > deadline) return false;
        usleep(kPollIntervalUs);
    }
}

// A window that is merely unmapped counts as gone too, since find_window accepts viewable ones
// only.
bool XInput::wait_for_window_gone(const std::string& title, double timeout_s) {
    if (!display_) return false;
    Display* d = dpy(display_);
    double deadline = now_s() + timeout_s;
    while (find_window(d, DefaultRootWindow(d), title)) {
        if (now_s() > deadline) return false;
        usleep(kPollIntervalUs);
    }
    window_ = 0;
    return true;
}

void XInput::flush() {
    // Waits until the server has processed the requests, not until the viewer has reacted to them;
    // False keeps queued events.
    XSync(dpy(display_), False);
}

// Takes window coordinates, while XTest wants those of the screen: with the window at (100, 50),
// move(10, 20) puts the pointer at (110, 70). Translating on each call follows a window that has
// moved.
void XInput::move(int x, int y) {
    Display* d = dpy(display_);
    int rx, ry;
    Window child;
    XTranslateCoordinates(d, window_, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(d, DefaultScreen(d), rx, ry, CurrentTime);
    flush();
}

// Acts wherever the pointer is, so move comes first; the button stays down until release.
void XInput::press(int button) {
    XTestFakeButtonEvent(dpy(display_), button, True, CurrentTime);
    flush();
}

void XInput::release(int button) {
    XTestFakeButtonEvent(dpy(display_), button, False, CurrentTime);
    flush();
}

void XInput::click(int button, int x, int y) {
    move(x, y);
    press(button);
    release(button);
}

void XInput::drag(int button, int x0, int y0, int x1, int y1, int steps) {
    // Keeps the division by steps below defined.
    if (steps < 1) steps = 1;
    move(x0, y0);
    press(button);
    // Multiplying before dividing spreads the rounding and ends exactly on the target: 0 to 10 in
    // 4 steps gives 2, 5, 7, 10.
    for (int i = 1; i <= steps; ++i) move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    release(button);
}

void XInput::key(const std::string& keysym) {
    Display* d = dpy(display_);
    KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym.c_str()));
    // An unknown name, or a key the keyboard map lacks, sends nothing.
    if (!code) return;
    // Key events go to the window with the focus, which nobody else may have given to the viewer.
    XSetInputFocus(d, window_, RevertToPointerRoot, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    flush();
}

// Without a window the result has no pixels at all; one that is off screen, or whose pixels cannot
// be read, comes back black at full size. Anything lying over the window is in the picture too.
WindowImage XInput::capture() {
    WindowImage image;
    Display* d = dpy(display_);
    XWindowAttributes a, ra;
    if (!window_ || !XGetWindowAttributes(d, window_, &a)) return image;
    // XGetImage on a window needs all of it on screen, and a window placed without a
    // window manager may stick out; so read the screen where the window is, and leave
    // the parts off screen black.
    const Window root = DefaultRootWindow(d);
    XGetWindowAttributes(d, root, &ra);
    int rx, ry;
    Window child;
    XTranslateCoordinates(d, window_, root, 0, 0, &rx, &ry, &child);
    // Clips the window to the screen: 640 wide at rx = -20 on a screen 1280 wide, it is read from
    // column 0 up to 620, and image columns 0 to 19 stay black.
    const int x0 = rx < 0 ? 0 : rx, y0 = ry < 0 ? 0 : ry;
    const int x1 = rx + a.width > ra.width ? ra.width : rx + a.width;
    const int y1 = ry + a.height > ra.height ? ra.height : ry + a.height;
    image.width = a.width;
    image.height = a.height;
    image.rgb.assign(3 * a.width * a.height, 0);
    if (x1 <= x0 || y1 <= y0) return image;
    XImage* x = XGetImage(d, root, x0, y0, x1 - x0, y1 - y0, AllPlanes, ZPixmap);
    if (!x) return image;
    // Bit position of each primary in a pixel value, from the image's channel masks.
    auto shift = [](unsigned long mask) {
        int s = 0;
        // A mask of 0 has no lowest set bit and would loop forever without the first test.
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++s;
        }
        return s;
    };
    // Masks 0xff0000, 0xff00 and 0xff give shifts 16, 8 and 0, so pixel 0x336699 becomes 0x33,
    // 0x66, 0x99.
    const int rs = shift(x->red_mask), gs = shift(x->green_mask), bs = shift(x->blue_mask);
    for (int y = y0; y < y1; ++y)
        for (int col = x0; col < x1; ++col) {
            unsigned long p = XGetPixel(x, col - x0, y - y0);
            // Screen positions are turned back into window ones: at rx = -20, screen column 0 is
            // image column 20, byte 60 of its row.
            unsigned char* out = &image.rgb[3 * ((y - ry) * a.width + (col - rx))];
            out[0] = (p >> rs) & 0xff;
            out[1] = (p >> gs) & 0xff;
            out[2] = (p >> bs) & 0xff;
        }
    XDestroyImage(x);
    return image;
}

// The viewer's output is awaited first, so that one that failed to start is reported with its own
// error text. On success x holds the window, ready for input.
testing::AssertionResult viewer_ready(XInput& x, Child& viewer) {
    if (!viewer.wait_for_output(kStartSample))
        return testing::AssertionFailure()
               << "no start-up sample; standard error: " << viewer.err();
    if (!x.ok()) return testing::AssertionFailure() << "no X display with XTest";
    if (!x.wait_for_window()) return testing::AssertionFailure() << "the window did not appear";
    return testing::AssertionSuccess();
}

// The caller captures `before` ahead of the input whose effect it awaits. Only the sleeps count
// towards the timeout, so slow captures make the wait longer.
bool XInput::wait_for_change(const WindowImage& before, double timeout_s) {
    for (int waited_ms = 0; waited_ms < timeout_s * 1000; waited_ms += 10) {
        const WindowImage now = capture();
        // An empty capture means the window could not be read, not that its picture changed.
        if (!now.rgb.empty() && now.rgb != before.rgb) return true;
        usleep(10000);
    }
    return false;
}
