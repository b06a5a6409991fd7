/*
 * Builds, combines and applies column-major 4 x 4 transforms, and does the small vector arithmetic
 * around them. Translation and rotation each start from matrix_identity and fill only their own
 * entries; matrix_multiply composes them, and matrix_transform_point applies the result to a
 * point. Every matrix function reads its sources into locals, or builds a local, before it writes
 * the destination, so the destination may be the same matrix as a source.
 */
#include "physics/vecmat.h"

#include <cmath>

// clang-format off
const Matrix matrix_identity = {{
    1.0, 0.0, 0.0, 0.0,
    0.0, 1.0, 0.0, 0.0,
    0.0, 0.0, 1.0, 0.0,
    0.0, 0.0, 0.0, 1.0,
}};
// clang-format on

// 3.14159 / 180, not pi / 180: kept so that scripted turns land where they always did.
static const double degrees_to_radians = 0.01745327777777778;

void matrix_copy(Matrix* destination, const Matrix* source) { *destination = *source; }

void matrix_translation(Matrix* destination, double x, double y, double z) {
    *destination = matrix_identity;
    // The translation is the fourth column, so the point (1, 2, 3) under matrix_translation(d, 10,
    // 0, 0) goes to (11, 2, 3).
    destination->m[12] = x;
    destination->m[13] = y;
    destination->m[14] = z;
}

void matrix_rotation(Matrix* destination, double x, double y, double z, double angle) {
    // Negated: positive angles turn against the right-hand rule.
    double theta = -(angle * degrees_to_radians);
    // Example: axis (0, 0, 1) at 90 degrees gives c about 0 and s about -1. That makes m[1] about
    // -1 and m[4] about 1, so the x axis turns to -y.
    double c = std::cos(theta);
    double s = std::sin(theta);
    double t = 1.0 - c;
    Matrix r = matrix_identity;
    // Each diagonal entry equals t times the axis component squared plus c. Nothing here
    // normalises the axis, so it must already be unit length.
    r.m[0] = x * x + c * (1.0 - x * x);
    r.m[1] = x * y * t + z * s;
    r.m[2] = x * z * t - y * s;
    r.m[4] = x * y * t - z * s;
    r.m[5] = y * y + c * (1.0 - y * y);
    r.m[6] = y * z * t + x * s;
    r.m[8] = x * z * t + y * s;
    r.m[9] = y * z * t - x * s;
    r.m[10] = z * z + c * (1.0 - z * z);
    *destination = r;
}

void matrix_multiply(Matrix* product, const Matrix* left, const Matrix* right) {
    // Built aside so that a product sharing storage with an operand is still right.
    Matrix p;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            double sum = 0.0;
            // Row r of left times column c of right, with both indexed column-major as m[4 *
            // column + row].
            for (int k = 0; k < 4; ++k) sum += left->m[4 * k + r] * right->m[4 * c + k];
            p.m[4 * c + r] = sum;
        }
    }
    *product = p;
}

void matrix_transform_point(Vector* output, const Vector* input, const Matrix* matrix) {
    const double* m = matrix->m;
    // Copying the input first lets output and input be the same Vector.
    Vector in = *input;
    // w is taken as 1, and the bottom row (m[3], m[7], m[11], m[15]) is never read.
    output->x = m[0] * in.x + m[4] * in.y + m[8] * in.z + m[12];
    output->y = m[1] * in.x + m[5] * in.y + m[9] * in.z + m[13];
    output->z = m[2] * in.x + m[6] * in.y + m[10] * in.z + m[14];
}

void matrix_inverse_orientation(Matrix* destination, const Matrix* source) {
    const double* m = source->m;
    // a[r][c] of the 3 x 3 block.
    double a00 = m[0], a01 = m[4], a02 = m[8];
    double a10 = m[1], a11 = m[5], a12 = m[9];
    double a20 = m[2], a21 = m[6], a22 = m[10];

    // Cofactors C[r][c].
    double c00 = a11 * a22 - a12 * a21;
    double c01 = -(a10 * a22 - a12 * a20);
    double c02 = a10 * a21 - a11 * a20;
    double c10 = -(a01 * a22 - a02 * a21);
    double c11 = a00 * a22 - a02 * a20;
    double c12 = -(a00 * a21 - a01 * a20);
    double c20 = a01 * a12 - a02 * a11;
    double c21 = -(a00 * a12 - a02 * a10);
    double c22 = a00 * a11 - a01 * a10;

    // Expansion along row 0 of the block.
    double det = a00 * c00 + a01 * c01 + a02 * c02;
    // Only an exact zero takes this path; any other determinant, however small, is divided
    // through.
    if (det == 0.0) {
        *destination = *source;
        return;
    }

    // inverse[r][c] = C[c][r] / det, stored at m[4c + r].
    Matrix inv = matrix_identity;
    // Example: a uniform scale by 2 has det 8 and c00 4, giving 0.5 on the diagonal.
    inv.m[0] = c00 / det;
    inv.m[4] = c10 / det;
    inv.m[8] = c20 / det;
    inv.m[1] = c01 / det;
    inv.m[5] = c11 / det;
    inv.m[9] = c21 / det;
    inv.m[2] = c02 / det;
    inv.m[6] = c12 / det;
    inv.m[10] = c22 / det;
    *destination = inv;
}

void vector_normalise(Vector* vector) {
    double length = vector_length(*vector);
    // A zero vector returns unchanged rather than dividing by zero.
    if (length == 0.0) return;
    vector->x /= length;
    vector->y /= length;
    vector->z /= length;
}

bool vector_near(const Vector* a, const Vector* b) {
    // The tolerance is absolute, not relative to length.
    return vector_length(vector_sub(*a, *b)) < 0.001;
}

bool vector_parallel(const Vector* a, const Vector* b) {
    Vector minus_b = vector_scale(*b, -1.0);
    // This compares positions, not directions: (1, 0, 0) and (2, 0, 0) are not parallel here.
    return vector_near(a, b) || vector_near(a, &minus_b);
}

Vector vector_add(Vector a, Vector b) { return Vector{a.x + b.x, a.y + b.y, a.z + b.z}; }

Vector vector_sub(Vector a, Vector b) { return Vector{a.x - b.x, a.y - b.y, a.z - b.z}; }

Vector vector_scale(Vector a, double factor) {
    return Vector{a.x * factor, a.y * factor, a.z * factor};
}

double vector_dot(Vector a, Vector b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vector vector_cross(Vector a, Vector b) {
    // Right-handed: x cross y gives (0, 0, 1).
    return Vector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double vector_length(Vector a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
