// The loading screen: the loading picture with a progress bar whose fill follows load_progress.
// Needs a current GL context, not a window.
#pragma once

#include <GL/gl.h>

extern GLuint loading_texture;

// Makes loading_texture from the 512 x 512 greyscale picture "data\load\loading.jpg" of the
// archive (black when it cannot be read).
void load_loading_picture();

// Announces the loading picture's read to the read-ahead (assets/read_ahead.h).
void announce_loading_picture_read();

// Deletes loading_texture (the state of a new process: no texture).
void unload_loading_picture();

// Draws the picture, then the bar's frame, trough and fill, and presents the frame.
void draw_loading_screen();
