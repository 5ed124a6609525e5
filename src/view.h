// view: the facts of the viewer's view that every program and test shares: the window,
// the orthographic volume that zpr sets for it, and the start-up scale of the model.
// Plain constants, no OpenGL.
#ifndef VANTOR_VIEW_H
#define VANTOR_VIEW_H

// The window's size at start-up, in pixels, and its title.
constexpr int kWindowWidth = 640, kWindowHeight = 480;
constexpr const char kWindowTitle[] = "Zevra Mouse Zoom-Pan-Rotate";

// The orthographic volume for a w x h window: x from -w/h to w/h, y from kViewBottom to
// kViewTop, depth from kViewNear to kViewFar (eye units).
constexpr double kViewBottom = -1.0, kViewTop = 1.0;
constexpr double kViewNear = -10.0, kViewFar = 10.0;

// The model-view scale at start-up: model coordinate 4 lands at the window's top edge.
constexpr float kStartScale = 0.25f;

#endif
