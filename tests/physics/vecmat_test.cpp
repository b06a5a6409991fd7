/*
 * Checks the matrix and vector helpers against hand-traced values: rotations built from an axis
 * and an angle in degrees, matrix products, the inverse of the orientation block, and vector
 * normalising, closeness, parallelism and arithmetic. Matrices are 16 doubles with m[4] as row 0,
 * column 1 and m[12..14] as the translation. Points go through matrix_transform_point by way of a
 * small helper. Closeness and parallelism share one table of cases that runs as a parameterised
 * test.
 */
#include "physics/vecmat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace {

// v is taken by value so that a braced temporary can be passed and its address given to
// matrix_transform_point, which writes its result to the first pointer.
Vector transform(const Matrix& m, Vector v) {
    Vector out;
    matrix_transform_point(&out, &v, &m);
    return out;
}

// A tolerance of 0.0 turns this into an exact comparison of all 16 elements.
void expect_matrix_near(const Matrix& expected, const Matrix& actual, double tolerance) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(expected.m[i], actual.m[i], tolerance) << "element " << i;
}

TEST(MatrixRotation, QuarterTurnAboutZUsesTheShortPiFactor) {
    Matrix r;
    matrix_rotation(&r, 0.0, 0.0, 1.0, 90.0);
    Vector p = transform(r, Vector{1.0, 0.0, 0.0});

    // The test uses the rotation's own per-degree factor, so the DOUBLE_EQ checks can be exact;
    // the negative angle gives the clockwise turn.
    double theta = -90.0 * 0.01745327777777778;
    EXPECT_DOUBLE_EQ(std::cos(theta), p.x);
    EXPECT_DOUBLE_EQ(std::sin(theta), p.y);
    EXPECT_EQ(0.0, p.z);
    // Clockwise seen from +z, and off by the 3.14159 approximation.
    EXPECT_NEAR(0.0, p.x, 1e-5);
    EXPECT_NEAR(-1.0, p.y, 1e-5);
    // The approximate factor leaves cos just off zero, so an exact zero here would mean a
    // different factor.
    EXPECT_NE(0.0, p.x);
    // The rest stays identity.
    EXPECT_EQ(1.0, r.m[15]);
    EXPECT_EQ(0.0, r.m[3]);
    EXPECT_EQ(0.0, r.m[12]);
}

// With x = 2, m[0] = x² + c(1 − x²) = 4 + c·(−3). Since c is about −1, m[0] comes out near 7, not
// the 1 a unit axis would give.
TEST(MatrixRotation, AxisIsTakenUnnormalised) {
    // Callers pass unit axes; a normalising version would make m[0] = 1 here.
    Matrix r;
    matrix_rotation(&r, 2.0, 0.0, 0.0, 180.0);
    double c = std::cos(-180.0 * 0.01745327777777778);
    EXPECT_DOUBLE_EQ(4.0 + c * (1.0 - 4.0), r.m[0]);
}

TEST(MatrixMultiply, IdentityLeavesAMatrixUnchanged) {
    Matrix r, t, m, product;
    matrix_rotation(&r, 0.6, 0.0, 0.8, 37.0);
    matrix_translation(&t, 1.0, -2.0, 3.5);
    matrix_multiply(&m, &t, &r);

    matrix_multiply(&product, &matrix_identity, &m);
    // Multiplying by the identity on either side must be bit-exact, not merely close.
    expect_matrix_near(m, product, 0.0);
    matrix_multiply(&product, &m, &matrix_identity);
    expect_matrix_near(m, product, 0.0);
}

TEST(MatrixMultiply, RightOperandActsFirst) {
    Matrix r, t, tr;
    matrix_rotation(&r, 0.0, 0.0, 1.0, 90.0);
    matrix_translation(&t, 10.0, 0.0, 0.0);
    // The translation is on the left and the rotation on the right. (1,0,0) first turns to about
    // (0,−1,0) and then moves to about (10,−1,0), which is what the checks expect.
    matrix_multiply(&tr, &t, &r);
    Vector p = transform(tr, Vector{1.0, 0.0, 0.0});
    EXPECT_NEAR(10.0, p.x, 1e-5);
    EXPECT_NEAR(-1.0, p.y, 1e-5);
}

TEST(MatrixInverseOrientation, SingularBlockReturnsTheSource) {
    // The 3×3 block is all zero, so it has no inverse; the whole source, including 7, 8 and 9,
    // must come back unchanged.
    Matrix source = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 8, 9, 1}};
    Matrix result;
    matrix_inverse_orientation(&result, &source);
    expect_matrix_near(source, result, 0.0);
}

TEST(MatrixInverseOrientation, UndoesARotationAndDropsTheTranslation) {
    Matrix r, t, source, expected, result;
    matrix_rotation(&r, 0.0, 1.0, 0.0, 30.0);
    matrix_translation(&t, 5.0, 0.0, 0.0);
    // The source carries a translation of 5 along x. The result must equal a −30° turn about y,
    // with no translation left.
    matrix_multiply(&source, &t, &r);
    matrix_rotation(&expected, 0.0, 1.0, 0.0, -30.0);

    matrix_inverse_orientation(&result, &source);
    expect_matrix_near(expected, result, 1e-12);
    EXPECT_EQ(0.0, result.m[12]);
    EXPECT_EQ(0.0, result.m[13]);
    EXPECT_EQ(0.0, result.m[14]);
}

TEST(MatrixInverseOrientation, InvertsANonRotationBlock) {
    // A scale and shear: the inverse is not the transpose.
    Matrix source = matrix_identity;
    source.m[0] = 2.0;
    source.m[4] = 1.0;  // row 0, column 1
    source.m[10] = 4.0;
    Matrix inverse, product;
    matrix_inverse_orientation(&inverse, &source);
    matrix_multiply(&product, &source, &inverse);
    // The block [[2,1,0],[0,1,0],[0,0,4]] has the inverse [[0.5,−0.5,0],[0,1,0],[0,0,0.25]]. All
    // of these are exact binary fractions, so the product can be held to 1e-15.
    expect_matrix_near(matrix_identity, product, 1e-15);
}

TEST(VectorNormalise, ZeroStaysZeroAndOthersGetUnitLength) {
    Vector zero{0.0, 0.0, 0.0};
    vector_normalise(&zero);
    EXPECT_EQ(0.0, zero.x);
    EXPECT_EQ(0.0, zero.y);
    EXPECT_EQ(0.0, zero.z);

    // (3,0,4) has length 5, so it becomes (0.6, 0, 0.8).
    Vector v{3.0, 0.0, 4.0};
    vector_normalise(&v);
    EXPECT_DOUBLE_EQ(0.6, v.x);
    EXPECT_EQ(0.0, v.y);
    EXPECT_DOUBLE_EQ(0.8, v.z);
}

struct NearCase {
    Vector a, b;
    bool near, parallel;
};
// gtest calls this to name a failing parameter, instead of dumping the struct's bytes.
void PrintTo(const NearCase& c, std::ostream* out) {
    *out << "(" << c.a.x << ", " << c.a.y << ", " << c.a.z << ") and (" << c.b.x << ", " << c.b.y
         << ", " << c.b.z << ")";
}

class VectorCloseness : public testing::TestWithParam<NearCase> {};

TEST_P(VectorCloseness, NearAndParallel) {
    const NearCase& c = GetParam();
    EXPECT_EQ(c.near, vector_near(&c.a, &c.b));
    EXPECT_EQ(c.parallel, vector_parallel(&c.a, &c.b));
}

// A distance of exactly 0.001 does not count as near, while 0.0009 does. Opposite directions count
// as parallel, but not as near.
INSTANTIATE_TEST_SUITE_P(
    Cases, VectorCloseness,
    testing::Values(
        NearCase{{0, 0, 0}, {0.001, 0, 0}, false, false},  // the bound itself is not near
        NearCase{{0, 0, 0}, {0, 0.0009, 0}, true, true},
        NearCase{{0, 0, 1}, {0, 0, -1}, false, true},  // opposite unit vectors
        NearCase{{1, 0, 0}, {0, 1, 0}, false, false},
        NearCase{{0.6, 0, 0.8}, {-0.6, 0.0005, -0.8}, false, true}));

TEST(VectorHelpers, CrossDotLength) {
    Vector x{1, 0, 0}, y{0, 1, 0};
    Vector z = vector_cross(x, y);
    EXPECT_EQ(0.0, z.x);
    EXPECT_EQ(0.0, z.y);
    EXPECT_EQ(1.0, z.z);
    EXPECT_EQ(0.0, vector_dot(x, y));
    // (4,1,0) − (1,5,0) = (3,−4,0), whose length is 5.
    EXPECT_EQ(5.0, vector_length(vector_sub(Vector{4, 1, 0}, Vector{1, 5, 0})));
    Vector s = vector_add(vector_scale(x, 2.0), y);
    EXPECT_EQ(2.0, s.x);
    EXPECT_EQ(1.0, s.y);
}

}  // namespace
