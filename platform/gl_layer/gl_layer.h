// The fixed-function layer: the part of GL 1.1 and GLU the engine draws with (matrix stacks,
// immediate mode, display lists, per-vertex lighting, colour material, fog, texture modulate,
// points, blending, depth and culling, frame copies and read-back), carried out with shaders on
// an OpenGL ES 2 / GL 3 core context. The effects reach these through include/GL/gl.h, which
// renames their GL 1.1 calls; the types are the plain ones GL's types stand for, so this header
// sits beside either the real GL's header or the layer's own.
#pragma once

// Whatever the layer made in the current context (its program, buffers, display lists and state)
// forgotten, as a new context finds it: called when the context it drew into is destroyed.
void gl_layer_context_lost();

void gl_layer_Begin(unsigned int mode);
void gl_layer_End();
void gl_layer_Vertex2f(float x, float y);
void gl_layer_Vertex2i(int x, int y);
void gl_layer_Vertex3f(float x, float y, float z);
void gl_layer_Vertex3fv(const float* v);
void gl_layer_Vertex4f(float x, float y, float z, float w);
void gl_layer_Color3f(float r, float g, float b);
void gl_layer_Color4f(float r, float g, float b, float a);
void gl_layer_Normal3f(float x, float y, float z);
void gl_layer_Normal3fv(const float* v);
void gl_layer_TexCoord2f(float s, float t);

unsigned int gl_layer_GenLists(int range);
void gl_layer_DeleteLists(unsigned int list, int range);
void gl_layer_NewList(unsigned int list, unsigned int mode);
void gl_layer_EndList();
void gl_layer_CallList(unsigned int list);

void gl_layer_MatrixMode(unsigned int mode);
void gl_layer_LoadIdentity();
void gl_layer_LoadMatrixf(const float* m);
void gl_layer_MultMatrixf(const float* m);
void gl_layer_MultMatrixd(const double* m);
void gl_layer_PushMatrix();
void gl_layer_PopMatrix();
void gl_layer_Translatef(float x, float y, float z);
void gl_layer_Translated(double x, double y, double z);
void gl_layer_Rotatef(float angle, float x, float y, float z);
void gl_layer_Scalef(float x, float y, float z);
void gl_layer_Ortho(double left, double right, double bottom, double top, double near_plane,
                    double far_plane);
void gl_layer_Perspective(double fovy, double aspect, double near_plane, double far_plane);
void gl_layer_LookAt(double eye_x, double eye_y, double eye_z, double centre_x, double centre_y,
                     double centre_z, double up_x, double up_y, double up_z);

void gl_layer_Enable(unsigned int cap);
void gl_layer_Disable(unsigned int cap);
unsigned char gl_layer_IsEnabled(unsigned int cap);
void gl_layer_BlendFunc(unsigned int source, unsigned int destination);
void gl_layer_FrontFace(unsigned int mode);
void gl_layer_ShadeModel(unsigned int mode);
void gl_layer_CullFace(unsigned int mode);
void gl_layer_PolygonMode(unsigned int face, unsigned int mode);
void gl_layer_PointSize(float size);
void gl_layer_Viewport(int x, int y, int width, int height);
void gl_layer_ClearColor(float r, float g, float b, float a);
void gl_layer_Clear(unsigned int mask);
void gl_layer_PushAttrib(unsigned int mask);
void gl_layer_PopAttrib();

void gl_layer_Lightfv(unsigned int light, unsigned int name, const float* params);
void gl_layer_ColorMaterial(unsigned int face, unsigned int mode);
void gl_layer_Materialfv(unsigned int face, unsigned int name, const float* params);
void gl_layer_Materialf(unsigned int face, unsigned int name, float param);
void gl_layer_Materiali(unsigned int face, unsigned int name, int param);
void gl_layer_Fogf(unsigned int name, float param);
void gl_layer_Fogi(unsigned int name, int param);
void gl_layer_Fogfv(unsigned int name, const float* params);

void gl_layer_GenTextures(int count, unsigned int* names);
void gl_layer_DeleteTextures(int count, const unsigned int* names);
void gl_layer_BindTexture(unsigned int target, unsigned int name);
void gl_layer_TexParameteri(unsigned int target, unsigned int name, int param);
void gl_layer_TexEnvi(unsigned int target, unsigned int name, int param);
void gl_layer_TexImage2D(unsigned int target, int level, int internal_format, int width, int height,
                         int border, unsigned int format, unsigned int type, const void* pixels);
void gl_layer_CopyTexImage2D(unsigned int target, int level, unsigned int internal_format, int x,
                             int y, int width, int height, int border);
void gl_layer_CopyTexSubImage2D(unsigned int target, int level, int x_offset, int y_offset, int x,
                                int y, int width, int height);
void gl_layer_PixelStorei(unsigned int name, int param);
void gl_layer_ReadPixels(int x, int y, int width, int height, unsigned int format,
                         unsigned int type, void* pixels);

void gl_layer_GetIntegerv(unsigned int name, int* params);
void gl_layer_GetFloatv(unsigned int name, float* params);
const unsigned char* gl_layer_GetString(unsigned int name);
unsigned int gl_layer_GetError();
void gl_layer_Finish();
void gl_layer_Flush();
