// The two GLU functions the effects use, for builds over the fixed-function layer: stands in for
// the system's <GL/glu.h> the way the folder's gl.h stands in for <GL/gl.h>.
#pragma once

#include <GL/gl.h>

#define gluPerspective gl_layer_Perspective
#define gluLookAt gl_layer_LookAt
