// The GL 1.1 the engine draws with, for builds over the fixed-function layer (the browser's WebGL
// and the native proof on a core-profile context): the types and constants of the system's GL
// header, and every function the effects call renamed to the layer's (gl_layer.h), so the effects
// keep their GL 1.1 calls and no symbol clashes with the real GL the layer draws through. This
// folder comes first on the include path of those builds and stands in for the system's <GL/gl.h>.
#pragma once
#ifndef __gl_h_
#define __gl_h_
#define __GL_H__
#define __gl_h

#include <cstddef>

// These stand for the same plain types that gl_layer.h declares its functions with, so a renamed
// call, pointers included, matches without a cast: a GLuint array fits the unsigned int* of
// gl_layer_GenTextures.
typedef unsigned int GLenum;
typedef unsigned char GLboolean;
typedef unsigned int GLbitfield;
typedef void GLvoid;
typedef signed char GLbyte;
typedef short GLshort;
typedef int GLint;
typedef unsigned char GLubyte;
typedef unsigned short GLushort;
typedef unsigned int GLuint;
// Signed, so a negative count or size can be passed and reaches the layer as it is.
typedef int GLsizei;
typedef float GLfloat;
// The name promises a range of 0 to 1, but the type is a plain float and clamps nothing.
typedef float GLclampf;
typedef double GLdouble;
typedef double GLclampd;

#define GL_FALSE 0
#define GL_TRUE 1
// The same numbers as GL_FALSE and GL_TRUE; only the parameter they are passed to, here a blend
// factor, gives them their meaning.
#define GL_ZERO 0
#define GL_ONE 1

// Primitives
#define GL_POINTS 0x0000
#define GL_LINES 0x0001
// In GL, 2 and 3 are GL_LINE_LOOP and GL_LINE_STRIP, hence the step from 1 to 4. The numbers are
// fixed by GL and cannot be closed up.
#define GL_TRIANGLES 0x0004
#define GL_TRIANGLE_STRIP 0x0005
#define GL_TRIANGLE_FAN 0x0006
// Neither a core profile nor OpenGL ES 2 has quads, so this mode must become triangles before it
// gets to the real glDrawArrays.
#define GL_QUADS 0x0007

// Capabilities
#define GL_CULL_FACE 0x0B44
#define GL_LIGHTING 0x0B50
#define GL_COLOR_MATERIAL 0x0B57
#define GL_FOG 0x0B60
#define GL_DEPTH_TEST 0x0B71
#define GL_NORMALIZE 0x0BA1
#define GL_ALPHA_TEST 0x0BC0
#define GL_BLEND 0x0BE2
#define GL_SCISSOR_TEST 0x0C11
#define GL_TEXTURE_GEN_S 0x0C60
#define GL_TEXTURE_GEN_T 0x0C61
#define GL_TEXTURE_2D 0x0DE1
// Lights are numbered on from here, so light i is GL_LIGHT0 + i: the third one is 0x4002.
#define GL_LIGHT0 0x4000

// Blending
#define GL_SRC_COLOR 0x0300
#define GL_ONE_MINUS_SRC_COLOR 0x0301
#define GL_SRC_ALPHA 0x0302
#define GL_ONE_MINUS_SRC_ALPHA 0x0303
#define GL_DST_ALPHA 0x0304
#define GL_ONE_MINUS_DST_ALPHA 0x0305
#define GL_DST_COLOR 0x0306
#define GL_ONE_MINUS_DST_COLOR 0x0307

// Faces and polygons
#define GL_FRONT 0x0404
#define GL_BACK 0x0405
#define GL_FRONT_AND_BACK 0x0408
#define GL_CW 0x0900
#define GL_CCW 0x0901
#define GL_POINT 0x1B00
// A way to fill polygons, 0x1B01, not to be mixed up with the primitive GL_LINES, 0x0001.
#define GL_LINE 0x1B01
#define GL_FILL 0x1B02
#define GL_SHADE_MODEL 0x0B54
#define GL_FLAT 0x1D00
#define GL_SMOOTH 0x1D01

// Lights and materials
#define GL_AMBIENT 0x1200
#define GL_DIFFUSE 0x1201
#define GL_SPECULAR 0x1202
#define GL_POSITION 0x1203
#define GL_CONSTANT_ATTENUATION 0x1207
#define GL_LINEAR_ATTENUATION 0x1208
#define GL_QUADRATIC_ATTENUATION 0x1209
#define GL_EMISSION 0x1600
#define GL_SHININESS 0x1601
// Sets two material colours in one call, so code that handles material names needs a case for it
// beside the single ones.
#define GL_AMBIENT_AND_DIFFUSE 0x1602

// Fog
#define GL_FOG_DENSITY 0x0B62
#define GL_FOG_START 0x0B63
#define GL_FOG_END 0x0B64
#define GL_FOG_MODE 0x0B65
#define GL_FOG_COLOR 0x0B66
// Linear fog has no constant of its own: GL_FOG_MODE takes GL_LINEAR, defined with the texture
// filters below. fog_mode_number in drawing.cpp turns GL_LINEAR, GL_EXP and GL_EXP2 into 0, 1 and
// 2.
#define GL_EXP 0x0800
#define GL_EXP2 0x0801

// Matrices
#define GL_MATRIX_MODE 0x0BA0
#define GL_MODELVIEW 0x1700
#define GL_PROJECTION 0x1701
#define GL_MODELVIEW_MATRIX 0x0BA6
#define GL_PROJECTION_MATRIX 0x0BA7

// Queries
#define GL_VIEWPORT 0x0BA2
#define GL_MAX_LIGHTS 0x0D31
#define GL_MAX_TEXTURE_SIZE 0x0D33
#define GL_TEXTURE_BINDING_2D 0x8069
#define GL_UNPACK_ALIGNMENT 0x0CF5
#define GL_PACK_ALIGNMENT 0x0D05
#define GL_VENDOR 0x1F00
#define GL_RENDERER 0x1F01
#define GL_VERSION 0x1F02
#define GL_EXTENSIONS 0x1F03
#define GL_NO_ERROR 0

// Display lists
#define GL_COMPILE 0x1300
#define GL_COMPILE_AND_EXECUTE 0x1301

// Pixels and textures
#define GL_BYTE 0x1400
#define GL_UNSIGNED_BYTE 0x1401
#define GL_SHORT 0x1402
#define GL_UNSIGNED_SHORT 0x1403
#define GL_INT 0x1404
#define GL_UNSIGNED_INT 0x1405
#define GL_FLOAT 0x1406
#define GL_ALPHA 0x1906
#define GL_RGB 0x1907
#define GL_RGBA 0x1908
#define GL_LUMINANCE 0x1909
#define GL_LUMINANCE_ALPHA 0x190A
#define GL_TEXTURE_ENV 0x2300
#define GL_TEXTURE_ENV_MODE 0x2200
#define GL_MODULATE 0x2100
#define GL_DECAL 0x2101
#define GL_REPLACE 0x1E01
#define GL_NEAREST 0x2600
// Serves both as a texture filter and as a fog mode.
#define GL_LINEAR 0x2601
#define GL_LINEAR_MIPMAP_LINEAR 0x2703
#define GL_TEXTURE_MAG_FILTER 0x2800
#define GL_TEXTURE_MIN_FILTER 0x2801
#define GL_TEXTURE_WRAP_S 0x2802
#define GL_TEXTURE_WRAP_T 0x2803
// Core profiles and OpenGL ES 2 have no GL_CLAMP, so the real glTexParameteri there does not
// accept this value.
#define GL_CLAMP 0x2900
#define GL_REPEAT 0x2901

// Buffers and attribute groups
#define GL_DEPTH_BUFFER_BIT 0x00000100
#define GL_COLOR_BUFFER_BIT 0x00004000
// Covers the two bits above as well, since it has the low 20 bits set.
#define GL_ALL_ATTRIB_BITS 0x000FFFFF

#include "platform/gl_layer/gl_layer.h"

// The renames replace whole names only, so glColor3f leaves a name such as glColor3fv alone.
// Having no parameters, they also work where a function's address is taken. A GL function without
// a line here is not declared by this header at all, so an effect that needs a new one wants both
// a declaration in gl_layer.h and a rename here. Code that must call the real GL cannot include
// this header, as these names would lead it back into the layer.
#define glBegin gl_layer_Begin
#define glBindTexture gl_layer_BindTexture
#define glBlendFunc gl_layer_BlendFunc
#define glCallList gl_layer_CallList
#define glClear gl_layer_Clear
#define glClearColor gl_layer_ClearColor
#define glColor3f gl_layer_Color3f
#define glColor4f gl_layer_Color4f
#define glColorMaterial gl_layer_ColorMaterial
#define glCopyTexImage2D gl_layer_CopyTexImage2D
#define glCopyTexSubImage2D gl_layer_CopyTexSubImage2D
#define glCullFace gl_layer_CullFace
#define glDeleteLists gl_layer_DeleteLists
#define glDeleteTextures gl_layer_DeleteTextures
#define glDisable gl_layer_Disable
#define glEnable gl_layer_Enable
// Closes what glBegin opened; GL takes vertices only between the two.
#define glEnd gl_layer_End
#define glEndList gl_layer_EndList
#define glFinish gl_layer_Finish
#define glFlush gl_layer_Flush
#define glFogf gl_layer_Fogf
#define glFogfv gl_layer_Fogfv
#define glFogi gl_layer_Fogi
#define glFrontFace gl_layer_FrontFace
#define glGenLists gl_layer_GenLists
#define glGenTextures gl_layer_GenTextures
#define glGetError gl_layer_GetError
#define glGetFloatv gl_layer_GetFloatv
#define glGetIntegerv gl_layer_GetIntegerv
#define glGetString gl_layer_GetString
#define glIsEnabled gl_layer_IsEnabled
#define glLightfv gl_layer_Lightfv
#define glLoadIdentity gl_layer_LoadIdentity
#define glLoadMatrixf gl_layer_LoadMatrixf
#define glMaterialf gl_layer_Materialf
#define glMaterialfv gl_layer_Materialfv
#define glMateriali gl_layer_Materiali
#define glMatrixMode gl_layer_MatrixMode
#define glMultMatrixd gl_layer_MultMatrixd
#define glMultMatrixf gl_layer_MultMatrixf
#define glNewList gl_layer_NewList
#define glNormal3f gl_layer_Normal3f
#define glNormal3fv gl_layer_Normal3fv
#define glOrtho gl_layer_Ortho
#define glPixelStorei gl_layer_PixelStorei
#define glPointSize gl_layer_PointSize
#define glPolygonMode gl_layer_PolygonMode
// Undoes the latest glPushAttrib, so the two must be paired, as must glPushMatrix and glPopMatrix.
#define glPopAttrib gl_layer_PopAttrib
#define glPopMatrix gl_layer_PopMatrix
#define glPushAttrib gl_layer_PushAttrib
#define glPushMatrix gl_layer_PushMatrix
#define glReadPixels gl_layer_ReadPixels
#define glRotatef gl_layer_Rotatef
#define glScalef gl_layer_Scalef
#define glShadeModel gl_layer_ShadeModel
#define glTexCoord2f gl_layer_TexCoord2f
#define glTexEnvi gl_layer_TexEnvi
#define glTexImage2D gl_layer_TexImage2D
#define glTexParameteri gl_layer_TexParameteri
#define glTranslated gl_layer_Translated
#define glTranslatef gl_layer_Translatef
#define glVertex2f gl_layer_Vertex2f
#define glVertex2i gl_layer_Vertex2i
#define glVertex3f gl_layer_Vertex3f
#define glVertex3fv gl_layer_Vertex3fv
#define glVertex4f gl_layer_Vertex4f
#define glViewport gl_layer_Viewport

#endif
