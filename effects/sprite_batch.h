// Sprite squares drawn many to one draw: each square's corners are worked out on the CPU in clip
// coordinates, in the very float steps GL takes for a square drawn under its own modelview
// matrix, and sent with identity matrices. FlareFX and TextWriter draw thousands of squares a
// frame; GL's cost per draw, not the pixels, is most of what they cost when drawn one by one.
//
// Why the pixels stay the same. GL computes the modelview-projection product P x M in float
// (each element a sum of four products, left to right) and the vertex program computes
// clip = (P x M) v as a multiply and three multiply-adds over the columns. The squares' matrices
// are a translation with a uniform scale in the upper-left block, the projection is a
// perspective or an orthographic one, and a corner is (0 or side, 0 or side, 0, 1): in every step
// of every clip coordinate at most one product is not an exact zero, so whether the vertex program
// fuses its multiply-adds does not matter, and `sprite_clip_position` (its file is built without
// fused multiply-adds) gives the same floats. An identity matrix passes those floats through
// unchanged, and the same triangles follow in the same vertex order (a strip's second triangle is
// its corners 2, 1, 3) with the same texture coordinates, so clipping and rasterisation see what
// they saw. A square's colour is the same at its four corners and is drawn flat, so every
// fragment gets that colour as it is, as the square drawn alone gets the current colour.
//
// Lighting, fog and generated texture coordinates read eye coordinates, which the identity
// modelview would change (so would clip planes, which no effect sets): while any of them is on
// the squares are drawn one by one as before (`sprite_batch_available`). Lighting is on wherever
// the Object effect's model lists have left it on. The lit squares were tried as a batch too,
// their corners lit in one pass of GL's feedback mode at their eye positions: the same bytes, but
// no faster than the squares one by one (a lit frame's time goes to its pixels) and a first lit
// frame a quarter of a second slower, so they are drawn one by one.
#pragma once

#include <GL/gl.h>

// True when nothing switched on reads eye coordinates: lighting, fog, texture generation of s
// or t.
bool sprite_batch_available();

// GL's product a x b of two column-major matrices, in its float steps.
void multiply_matrices_as_gl(const GLfloat a[16], const GLfloat b[16], GLfloat product[16]);

// The clip coordinates the vertex program gives the point (x, y, 0, 1) under `mvp`.
void sprite_clip_position(const GLfloat mvp[16], float x, float y, GLfloat clip[4]);

// What glTranslatef and glScalef(s, s, s) do to a column-major matrix, in their float steps.
void translate_as_gl(GLfloat m[16], float x, float y, float z);
void scale_as_gl(GLfloat m[16], float s);

// One frame's run of squares of side `side` (their lower-left corner at the origin of each
// square's own space, texture coordinates (0, 0) there and (1, 1) at the far corner).
struct SpriteBatch {
    GLfloat projection[16];  // the projection the squares are drawn under
    float side;
    GLint matrix_mode;  // the caller's, given back at the end
    GLint shade_model;  // likewise
};

// Reads the projection, sets both matrices to the identity (pushed) and begins the triangles.
void begin_sprite_batch(SpriteBatch& batch, float side);
// One square under modelview matrix `modelview`, in the current colour.
void add_batch_sprite(const SpriteBatch& batch, const GLfloat modelview[16]);
// Ends the triangles and pops both matrices.
void end_sprite_batch(SpriteBatch& batch);
