#include <GL/gl.h>


#include "tests/support/gl_harness.h"

using OffscreenTest = OffscreenGl;

// The harness must hand back the top row first: draw into the top half only and look at both.
TEST_F(OffscreenTest, ReadsRowsTopFirst) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 240, 640, 240);  // GL's y runs up: this is the top half
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    auto frame = read_frame();
    EXPECT_EQ(pixel_at(frame, 10, 10).r, 255);
    EXPECT_EQ(pixel_at(frame, 10, 470).r, 0);
}
