// window: the callbacks main registers with GLUT and zpr. window.cpp defines them.
#ifndef VANTOR_WINDOW_H
#define VANTOR_WINDOW_H

// Display callback: draws the scene (draw_scene), samples the camera when not in
// playback mode, and presents the frame.
void display();

// Keyboard callback: Escape writes the projection and the camera path to
// "playback.bin" and exits 0, or prints "Error writing playback file" and exits 1.
void keyboard(unsigned char key, int x, int y);

// Idle callback: asks for a redisplay in interactive mode; in playback mode
// play_back(g_frame_target).
void idle();

// The axes marker that picking draws in selection mode: a sphere and cones named 1, 2, 3.
void draw_axes();

#endif
