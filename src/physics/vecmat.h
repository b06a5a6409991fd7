// Double-precision vectors and 4 x 4 transforms.
//
// A Matrix is column-major (element at row r, column c is m[4c + r]), the
// layout glMultMatrixd takes, so rendering hands matrices over unchanged.
// Columns 0-2 of the upper-left 3 x 3 block are the images of the x, y and z
// axes; m[12..14] is the translation.
#pragma once

struct Vector {
    double x, y, z;
};

struct Matrix {
    double m[16];
};

// Every new matrix starts from this.
extern const Matrix matrix_identity;

void matrix_copy(Matrix* destination, const Matrix* source);
// The identity moved by (x, y, z).
void matrix_translation(Matrix* destination, double x, double y, double z);
// A turn of angle degrees about the axis (x, y, z), which the caller gives as
// a unit vector. A positive angle turns clockwise seen from the axis tip.
void matrix_rotation(Matrix* destination, double x, double y, double z, double angle);
// product = left x right: applied to a point, right acts first.
void matrix_multiply(Matrix* product, const Matrix* left, const Matrix* right);
// The matrix applied to (x, y, z, 1): the translation is always added.
void matrix_transform_point(Vector* output, const Vector* input, const Matrix* matrix);
// Inverts the 3 x 3 block and drops the translation. A singular block
// (determinant exactly 0.0) gives a plain copy of the source.
void matrix_inverse_orientation(Matrix* destination, const Matrix* source);

// Divides by the length; a zero-length vector is left as it is.
void vector_normalise(Vector* vector);
// Closer than 0.001.
bool vector_near(const Vector* a, const Vector* b);
// a near b or near -b: for unit vectors, the same or the opposite direction.
bool vector_parallel(const Vector* a, const Vector* b);

Vector vector_add(Vector a, Vector b);
Vector vector_sub(Vector a, Vector b);
Vector vector_scale(Vector a, double factor);
double vector_dot(Vector a, Vector b);
Vector vector_cross(Vector a, Vector b);
double vector_length(Vector a);
