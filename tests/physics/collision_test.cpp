#include "physics/collision.h"
#include "physics/response_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

int default_tag, tag_a, tag_b;

struct Triangle {
    Vector a, b, c;
};

std::vector<Triangle> box_triangles(double h) {
    Vector v[8];
    for (int i = 0; i < 8; ++i) v[i] = Vector{i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h};
    static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                    {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::vector<Triangle> triangles;
    for (const auto& f : faces) {
        triangles.push_back(Triangle{v[f[0]], v[f[1]], v[f[2]]});
        triangles.push_back(Triangle{v[f[0]], v[f[2]], v[f[3]]});
    }
    return triangles;
}

// Shapes are never freed, so each size is made once.
CollisionShape* box_shape(double h) {
    static std::vector<std::pair<double, CollisionShape*>> made;
    for (const auto& entry : made)
        if (entry.first == h) return entry.second;
    CollisionShape* shape = collision_begin_shape();
    for (const Triangle& t : box_triangles(h)) collision_add_triangle(shape, &t.a, &t.b, &t.c);
    collision_end_shape(shape);
    made.emplace_back(h, shape);
    return shape;
}

Matrix placement(Vector axis, double angle, Vector origin) {
    Matrix r, t, m;
    vector_normalise(&axis);
    matrix_rotation(&r, axis.x, axis.y, axis.z, angle);
    matrix_translation(&t, origin.x, origin.y, origin.z);
    matrix_multiply(&m, &t, &r);
    return m;
}

Matrix at(double x, double y = 0.0, double z = 0.0) {
    Matrix m;
    matrix_translation(&m, x, y, z);
    return m;
}

Vector to_world(const Matrix& m, Vector local) {
    Vector out;
    matrix_transform_point(&out, &local, &m);
    return out;
}

// Distance from the nearest plane of the box's triangles, or -1 when the
// point lies outside the box: a point in the wrong frame fails one or the other.
double box_surface_distance(Vector local, double h) {
    double tolerance = 0.001;
    if (std::fabs(local.x) > h + tolerance || std::fabs(local.y) > h + tolerance ||
        std::fabs(local.z) > h + tolerance)
        return -1.0;
    double best = 1e300;
    for (const Triangle& t : box_triangles(h)) {
        Vector n = vector_cross(vector_sub(t.b, t.a), vector_sub(t.c, t.a));
        vector_normalise(&n);
        best = std::min(best, std::fabs(vector_dot(n, vector_sub(local, t.a))));
    }
    return best;
}

std::pair<int, int> ordered(int a, int b) {
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

class CollisionWorld : public testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        collision_set_default_response(record_witnessed, &default_tag);
    }

    void TearDown() override {
        for (int id : ids) collision_delete_object(id);
        collision_clear_default_response();
    }

    void add(int id, double h, const Matrix& m) {
        ASSERT_TRUE(collision_create_object(id, box_shape(h)));
        ASSERT_TRUE(collision_set_placement(&m));
        ids.push_back(id);
    }

    void place(int id, const Matrix& m) {
        ASSERT_TRUE(collision_select_object(id));
        ASSERT_TRUE(collision_set_placement(&m));
    }

    // Runs a test; checks its result against the calls made.
    std::set<std::pair<int, int>> test_pairs() {
        calls.clear();
        int n = collision_test();
        EXPECT_EQ(static_cast<int>(calls.size()), n);
        std::set<std::pair<int, int>> pairs;
        for (const Call& c : calls)
            EXPECT_TRUE(pairs.insert(ordered(c.id1, c.id2)).second) << "pair reported twice";
        return pairs;
    }

    const Call* call_for(int a, int b) {
        for (const Call& c : calls)
            if (ordered(c.id1, c.id2) == ordered(a, b)) return &c;
        return nullptr;
    }

    std::vector<int> ids;
};

using Pairs = std::set<std::pair<int, int>>;

struct PairCase {
    const char* name;
    double h2;
    Matrix placement2;
    bool intersects;
};
// Test names show the case's name, not the bytes of the record.
void PrintTo(const PairCase& c, std::ostream* out) { *out << c.name; }

class BoxPairs : public CollisionWorld, public testing::WithParamInterface<PairCase> {};

TEST_P(BoxPairs, IntersectionOfSurfaces) {
    const PairCase& c = GetParam();
    add(1, 0.5, at(0.0));
    add(2, c.h2, c.placement2);
    Pairs expected;
    if (c.intersects) expected.insert({1, 2});
    EXPECT_EQ(expected, test_pairs());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoxPairs,
    testing::Values(
        PairCase{"overlap", 0.5, at(0.7, 0.2, -0.1), true},
        PairCase{"touch_faces", 0.5, at(1.0), true},
        PairCase{"edge_grazing_face", 0.5,
                 placement({0, 0, 1}, 45.0, {0.5 + std::sqrt(0.5) * 0.999999, 0, 0}), true},
        PairCase{"apart", 0.5, at(1.001), false},
        PairCase{"apart_rotated", 0.5,
                 placement({0, 0, 1}, 45.0, {0.5 + std::sqrt(0.5) + 0.001, 0, 0}), false},
        // Surfaces, not solids: a box wholly inside another touches nothing.
        PairCase{"inside", 0.1, at(0.2), false}, PairCase{"surrounding", 2.0, at(0.3), false}),
    [](const testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

TEST_F(CollisionWorld, ReplacingAnObjectSwapsItsShapeAndKeepsItsResponses) {
    add(1, 0.5, at(0.0));
    add(2, 0.5, at(0.9));
    ASSERT_TRUE(collision_set_object_response(2, record_simple, &tag_a));

    // Same id, a box too small to reach object 1; the new object is selected.
    ASSERT_TRUE(collision_create_object(2, box_shape(0.1)));
    Matrix m = at(0.9);
    ASSERT_TRUE(collision_set_placement(&m));
    EXPECT_EQ(Pairs{}, test_pairs());

    m = at(0.55);
    ASSERT_TRUE(collision_set_placement(&m));
    EXPECT_EQ(Pairs({{1, 2}}), test_pairs());
    ASSERT_EQ(1u, calls.size());
    EXPECT_FALSE(calls[0].witnessed);
    EXPECT_EQ(&tag_a, calls[0].client_data);
}

TEST_F(CollisionWorld, ShapesMustBeEndedAndStayEnded) {
    add(1, 0.5, at(0.0));
    add(2, 0.5, at(0.5));

    CollisionShape* open = collision_begin_shape();
    ASSERT_NE(nullptr, open);
    std::vector<Triangle> t = box_triangles(0.5);
    ASSERT_TRUE(collision_add_triangle(open, &t[0].a, &t[0].b, &t[0].c));
    // Not ended: refused, and the object under the id stays.
    EXPECT_FALSE(collision_create_object(2, open));
    EXPECT_EQ(Pairs({{1, 2}}), test_pairs());

    ASSERT_TRUE(collision_end_shape(open));
    EXPECT_FALSE(collision_add_triangle(open, &t[1].a, &t[1].b, &t[1].c));
    EXPECT_FALSE(collision_end_shape(open));
    EXPECT_FALSE(collision_create_object(3, nullptr));
}

TEST_F(CollisionWorld, ShapeWithoutTrianglesNeverTouches) {
    CollisionShape* empty = collision_begin_shape();
    ASSERT_TRUE(collision_end_shape(empty));
    add(1, 0.5, at(0.0));
    ASSERT_TRUE(collision_create_object(2, empty));
    ids.push_back(2);
    Matrix m = at(0.2);
    EXPECT_TRUE(collision_set_placement(&m));
    EXPECT_EQ(Pairs{}, test_pairs());
    EXPECT_TRUE(collision_delete_object(2));
}

// Shapes made of the same triangles may share what they build; shapes that
// differ anywhere, even in their last vertex or only in their number of
// triangles, must each touch by their own triangles, whichever was made
// first, and a shape made again after all of its kind were freed is whole.
TEST_F(CollisionWorld, EachShapeTouchesByItsOwnTriangles) {
    auto make = [](const std::vector<Triangle>& triangles) {
        CollisionShape* shape = collision_begin_shape();
        for (const Triangle& t : triangles) EXPECT_TRUE(collision_add_triangle(shape, &t.a, &t.b, &t.c));
        EXPECT_TRUE(collision_end_shape(shape));
        return shape;
    };
    // A probe at x = 3 that only a triangle reaching out there touches.
    add(1, 0.2, at(3.0));
    const std::vector<Triangle> box = box_triangles(0.5);
    std::vector<Triangle> longer = box, moved = box;
    longer.push_back(Triangle{{0, 0, 0}, {3, 0, 0}, {0, 0.5, 0}});
    moved.back().c = Vector{3, 0, 0};  // the box's last vertex out to the probe
    std::vector<Triangle> shorter(box.begin(), box.end() - 1);
    shorter.push_back(Triangle{{0, 0, 0}, {3, 0, 0}, {0, 0.5, 0}});  // as many as the box's

    struct Case {
        const char* name;
        const std::vector<Triangle>* triangles;
        bool reaches;
    };
    const Case cases[] = {{"box", &box, false},         {"longer", &longer, true},
                          {"moved", &moved, true},      {"box again", &box, false},
                          {"shorter", &shorter, true},  {"moved again", &moved, true}};
    int id = 10;
    std::vector<CollisionShape*> made;
    for (const Case& c : cases) {
        made.push_back(make(*c.triangles));
        ASSERT_TRUE(collision_create_object(id, made.back()));
        Matrix m = at(0.0);
        ASSERT_TRUE(collision_set_placement(&m));
        ids.push_back(id);
        Pairs expected;
        if (c.reaches) expected.insert({1, id});
        EXPECT_EQ(expected, test_pairs()) << c.name;
        ASSERT_TRUE(collision_delete_object(id));
        ids.pop_back();
        ++id;
    }
    // Every shape and object of the kind gone, then the kind made again.
    for (CollisionShape* shape : made) collision_free_shape(shape);
    test_pairs();
    CollisionShape* again = make(moved);
    ASSERT_TRUE(collision_create_object(id, again));
    ids.push_back(id);
    Matrix m = at(0.0);
    ASSERT_TRUE(collision_set_placement(&m));
    EXPECT_EQ(Pairs({{1, id}}), test_pairs());
}

TEST_F(CollisionWorld, PairsWithoutResponseAreNeverReported) {
    // Three boxes in a row, each overlapping both others.
    add(1, 0.5, at(0.0));
    add(2, 0.5, at(0.4));
    add(3, 0.5, at(0.8));
    EXPECT_EQ(Pairs({{1, 2}, {1, 3}, {2, 3}}), test_pairs());

    ASSERT_TRUE(collision_set_pair_no_response(3, 1));
    EXPECT_EQ(Pairs({{1, 2}, {2, 3}}), test_pairs());
    // Not even when the object has a response of its own.
    ASSERT_TRUE(collision_set_object_response(1, record_simple, &tag_a));
    EXPECT_EQ(Pairs({{1, 2}, {2, 3}}), test_pairs());

    EXPECT_FALSE(collision_set_pair_no_response(1, 99));
    EXPECT_FALSE(collision_set_pair_no_response(2, 2));
}

TEST_F(CollisionWorld, ObjectResponsesOverrideTheDefault) {
    add(1, 0.5, at(0.0));
    add(2, 0.5, at(0.4));
    add(3, 0.5, at(0.8));
    ASSERT_TRUE(collision_set_object_response(1, record_simple, &tag_a));

    EXPECT_EQ(Pairs({{1, 2}, {1, 3}, {2, 3}}), test_pairs());
    for (const Call& c : calls) {
        bool has_1 = c.id1 == 1 || c.id2 == 1;
        EXPECT_EQ(!has_1, c.witnessed);
        EXPECT_EQ(has_1 ? static_cast<void*>(&tag_a) : &default_tag, c.client_data);
    }

    // Both objects of a pair with a response: one call, one of the two.
    ASSERT_TRUE(collision_set_object_response(2, record_simple, &tag_b));
    test_pairs();
    ASSERT_EQ(3u, calls.size());
    const Call* c12 = call_for(1, 2);
    ASSERT_NE(nullptr, c12);
    EXPECT_TRUE(c12->client_data == &tag_a || c12->client_data == &tag_b);
    EXPECT_EQ(&tag_b, call_for(2, 3)->client_data);

    collision_clear_object_response(1);
    collision_clear_object_response(2);
    EXPECT_EQ(3u, test_pairs().size());
    for (const Call& c : calls) EXPECT_TRUE(c.witnessed);

    // Nothing to call: nothing counted, though the boxes still intersect.
    collision_clear_default_response();
    EXPECT_EQ(Pairs{}, test_pairs());
    ASSERT_TRUE(collision_set_object_response(3, record_simple, &tag_b));
    EXPECT_EQ(Pairs({{1, 3}, {2, 3}}), test_pairs());

    EXPECT_FALSE(collision_set_object_response(99, record_simple, &tag_a));
}

TEST_F(CollisionWorld, DeletionDropsTheObjectAndItsResponses) {
    add(1, 0.5, at(0.0));
    add(2, 0.5, at(0.4));
    add(3, 0.5, at(0.8));
    ASSERT_TRUE(collision_set_object_response(1, record_simple, &tag_a));
    ASSERT_TRUE(collision_set_pair_no_response(1, 2));
    ASSERT_TRUE(collision_set_pair_no_response(2, 3));

    EXPECT_FALSE(collision_delete_object(99));
    EXPECT_EQ(Pairs({{1, 3}}), test_pairs());

    ASSERT_TRUE(collision_delete_object(1));
    EXPECT_FALSE(collision_delete_object(1));
    EXPECT_EQ(Pairs{}, test_pairs());

    // A new object under the id starts without the old responses; the
    // exclusion that did not name it stays.
    add(1, 0.5, at(0.0));
    EXPECT_EQ(Pairs({{1, 2}, {1, 3}}), test_pairs());
    for (const Call& c : calls) EXPECT_TRUE(c.witnessed);
}

TEST_F(CollisionWorld, DeletingTheSelectedObjectLeavesNothingSelected) {
    add(1, 0.5, at(0.0));
    add(2, 0.5, at(5.0));
    ASSERT_TRUE(collision_delete_object(2));
    Matrix m = at(0.3);
    EXPECT_FALSE(collision_set_placement(&m));
}

TEST_F(CollisionWorld, SelectingAnUnknownIdKeepsTheSelection) {
    add(1, 0.5, at(0.0));
    add(2, 0.5, at(5.0));
    add(3, 0.5, at(-5.0));

    ASSERT_TRUE(collision_select_object(2));
    EXPECT_FALSE(collision_select_object(99));
    Matrix m = at(0.6);
    ASSERT_TRUE(collision_set_placement(&m));
    EXPECT_EQ(Pairs({{1, 2}}), test_pairs());
}

// Ids from anywhere in the int range, small and dense as part indices or
// huge, negative or not, each find their own object: select, place, respond,
// delete and come back.
TEST_F(CollisionWorld, IdsAnywhereInTheirRangeFindTheirObjects) {
    const int chain[] = {std::numeric_limits<int>::min(), -1, 0, 1, 4095, (1 << 22) - 1, 1 << 22,
                         (1 << 22) + 1, std::numeric_limits<int>::max()};
    const int n = static_cast<int>(std::size(chain));
    // In a row 0.8 apart: each touches its neighbours only.
    for (int i = 0; i < n; ++i) add(chain[i], 0.5, at(0.8 * i));
    Pairs neighbours;
    for (int i = 0; i + 1 < n; ++i) neighbours.insert(ordered(chain[i], chain[i + 1]));
    EXPECT_EQ(neighbours, test_pairs());

    // Each in turn moved far off leaves its neighbours' pairs only.
    for (int i = 0; i < n; ++i) {
        place(chain[i], at(0.8 * i, 50.0));
        Pairs expected = neighbours;
        if (i > 0) expected.erase(ordered(chain[i - 1], chain[i]));
        if (i + 1 < n) expected.erase(ordered(chain[i], chain[i + 1]));
        EXPECT_EQ(expected, test_pairs()) << chain[i];
        place(chain[i], at(0.8 * i));
    }

    // A simple response set by id answers for that object's pairs.
    ASSERT_TRUE(collision_set_object_response(chain[n - 1], record_simple, &tag_a));
    test_pairs();
    for (const Call& c : calls)
        EXPECT_EQ(c.witnessed, c.id1 != chain[n - 1] && c.id2 != chain[n - 1]) << c.id1 << " " << c.id2;

    // Deleted, every other one is gone for selection and responses, and the
    // rest still meet; back under the same ids, they meet again.
    for (int i = 0; i < n; i += 2) {
        ASSERT_TRUE(collision_delete_object(chain[i]));
        EXPECT_FALSE(collision_select_object(chain[i])) << chain[i];
        EXPECT_FALSE(collision_set_object_response(chain[i], record_simple, &tag_a)) << chain[i];
    }
    EXPECT_EQ(Pairs{}, test_pairs());
    for (int i = 0; i < n; i += 2) add(chain[i], 0.5, at(0.8 * i));
    EXPECT_EQ(neighbours, test_pairs());
}

TEST_F(CollisionWorld, PlacementsAreMadeRigid) {
    add(1, 0.5, at(0.0));
    add(2, 0.5, at(3.0));

    // Scaled by 2 this box would reach object 1; the scale is dropped.
    Matrix scaled = placement({0, 0, 1}, 30.0, {1.5, 0, 0});
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) scaled.m[i] *= 2.0;
    place(2, scaled);
    EXPECT_EQ(Pairs{}, test_pairs());

    // No usable basis, or no finite origin: refused, the object stays where it was.
    Matrix degenerate = at(0.2);
    degenerate.m[0] = degenerate.m[5] = degenerate.m[10] = 0.0;
    EXPECT_FALSE(collision_set_placement(&degenerate));
    Matrix not_finite = at(0.2);
    not_finite.m[13] = std::nan("");
    EXPECT_FALSE(collision_set_placement(&not_finite));
    EXPECT_EQ(Pairs{}, test_pairs());

    // A shear in the y column is squared up to the unit box.
    Matrix sheared = at(0.95);
    sheared.m[4] = 0.5;
    place(2, sheared);
    EXPECT_EQ(Pairs({{1, 2}}), test_pairs());
    place(2, at(1.05));
    EXPECT_EQ(Pairs{}, test_pairs());
}

// Object 1 (half size 0.5) and object 2 (half size 1): different sizes catch
// points handed to the wrong object.
struct Witness {
    Vector p1, p2, difference;
};

Witness witness_for(const Call& c, int first) {
    if (c.id1 == first) return Witness{c.witness.point1, c.witness.point2, c.witness.difference};
    return Witness{c.witness.point2, c.witness.point1, vector_scale(c.witness.difference, -1.0)};
}

void expect_consistent(const Witness& w, const Matrix& m1, const Matrix& m2, double h1 = 0.5,
                       double h2 = 1.0) {
    EXPECT_GE(box_surface_distance(w.p1, h1), 0.0) << "outside object 1";
    EXPECT_LT(box_surface_distance(w.p1, h1), 0.001);
    EXPECT_GE(box_surface_distance(w.p2, h2), 0.0) << "outside object 2";
    EXPECT_LT(box_surface_distance(w.p2, h2), 0.001);
    Vector d = vector_sub(to_world(m1, w.p1), to_world(m2, w.p2));
    EXPECT_NEAR(d.x, w.difference.x, 1e-9);
    EXPECT_NEAR(d.y, w.difference.y, 1e-9);
    EXPECT_NEAR(d.z, w.difference.z, 1e-9);
}

struct ContactCase {
    const char* name;
    Matrix m1, m2;
    double h1 = 0.5, h2 = 1.0;
};
void PrintTo(const ContactCase& c, std::ostream* out) { *out << c.name; }

class ContactWitness : public CollisionWorld, public testing::WithParamInterface<ContactCase> {};

TEST_P(ContactWitness, PointsLieOnEachObjectsOwnTriangles) {
    const ContactCase& c = GetParam();
    add(1, c.h1, c.m1);
    add(2, c.h2, c.m2);
    ASSERT_EQ(Pairs({{1, 2}}), test_pairs());
    ASSERT_TRUE(calls[0].witnessed);
    EXPECT_EQ(&default_tag, calls[0].client_data);
    Witness w = witness_for(calls[0], 1);
    expect_consistent(w, c.m1, c.m2, c.h1, c.h2);
    // A contact of intersecting objects: the two points are close together.
    EXPECT_LT(vector_length(w.difference), 1.0);

    // Whichever object comes first, each gets its own point.
    ids.clear();
    collision_delete_object(1);
    collision_delete_object(2);
    add(2, c.h1, c.m1);
    add(1, c.h2, c.m2);
    ASSERT_EQ(Pairs({{1, 2}}), test_pairs());
    Witness swapped = witness_for(calls[0], 2);
    expect_consistent(swapped, c.m1, c.m2, c.h1, c.h2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContactWitness,
    testing::Values(
        ContactCase{"translated", at(10, 20, 30), at(11.2, 20.3, 29.9)},
        ContactCase{"faces_touching", at(2, 3, 4), at(3.5, 3.2, 4.1)},
        // Equal boxes sliding along one axis: four pairs of faces in common planes.
        ContactCase{"coplanar_faces", at(-7, 1, 2), at(-7 + 0.4, 1, 2), 0.5, 0.5},
        ContactCase{"coplanar_faces_rotated", placement({1, -2, 0.5}, 33.0, {4, 4, 4}),
                    [] {
                        Matrix m1 = placement({1, -2, 0.5}, 33.0, {4, 4, 4}), local = at(0.3), m;
                        matrix_multiply(&m, &m1, &local);
                        return m;
                    }(),
                    0.5, 0.5},
        ContactCase{"both_rotated", placement({1, 2, 3}, 40.0, {-5, 2, 7}),
                    placement({-2, 1, 0.5}, 75.0, {-5 + 1.3, 2.2, 7.1})},
        ContactCase{"corner_into_face", placement({0, 0, 1}, 10.0, {3, -4, 1}),
                    placement({0, 1, -1}, -54.7356, {3 + 0.4 + std::sqrt(3.0) * 0.9, -4, 1})},
        ContactCase{"edge_across_edge", placement({1, 0, 0}, 45.0, {0, 0, 0}),
                    placement({0, 1, 0}, 45.0, {0, 0, std::sqrt(0.5) + std::sqrt(2.0) - 0.05})}),
    [](const testing::TestParamInfo<ContactCase>& info) { return std::string(info.param.name); });

TEST_F(CollisionWorld, WitnessUsesPreviousPlacementsUntilProceed) {
    // Object 1 turned and moved away from the origin; object 2 first placed
    // 2.0 away along object 1's x axis, its edge towards object 1's face.
    const double gap = 2.0;
    Matrix m1 = placement({0, 0, 1}, 30.0, {10, 20, 30});
    auto beside_1 = [&](double offset) {
        Matrix local = placement({0, 1, 0}, 45.0, {offset, 0, 0}), m;
        matrix_multiply(&m, &m1, &local);
        return m;
    };
    Matrix far = beside_1(0.5 + gap + std::sqrt(2.0));
    Matrix near = beside_1(1.0);
    add(1, 0.5, m1);
    add(2, 1.0, far);
    EXPECT_EQ(Pairs{}, test_pairs());

    // Moved into object 1 before any proceed: its first placement is its
    // previous one, where the two were apart, so the witness is the pair of
    // nearest points there.
    place(2, near);
    ASSERT_EQ(Pairs({{1, 2}}), test_pairs());
    Witness w = witness_for(calls[0], 1);
    expect_consistent(w, m1, far);
    EXPECT_NEAR(gap, vector_length(w.difference), 1e-6);
    EXPECT_NEAR(0.5, w.p1.x, 1e-6);

    // Testing again changes nothing.
    ASSERT_EQ(Pairs({{1, 2}}), test_pairs());
    EXPECT_NEAR(gap, vector_length(witness_for(calls[0], 1).difference), 1e-6);

    // After proceed the overlapping placement is the previous one too.
    collision_proceed();
    ASSERT_EQ(Pairs({{1, 2}}), test_pairs());
    w = witness_for(calls[0], 1);
    expect_consistent(w, m1, near);
    EXPECT_LT(vector_length(w.difference), 1.0);

    // Intersection is decided on the current placement alone.
    place(2, far);
    EXPECT_EQ(Pairs{}, test_pairs());
}

TEST_F(CollisionWorld, FirstPlacementAtTheIdentityCountsAsFirst) {
    // A new object already sits at the identity; placing it there is still
    // its first placement, and so its previous one.
    add(1, 0.5, at(5.0));
    add(2, 0.5, matrix_identity);
    place(2, at(4.2));
    ASSERT_EQ(Pairs({{1, 2}}), test_pairs());
    EXPECT_NEAR(4.0, vector_length(calls[0].witness.difference), 1e-9);
}

TEST_F(CollisionWorld, WitnessOfAnObjectThatMovedWhileIntersecting) {
    Matrix m1 = placement({1, 1, 0}, 20.0, {-3, 4, 2});
    Matrix m2a = placement({0, 1, 1}, 50.0, {-3 + 1.1, 4, 2});
    Matrix m2b = placement({0, 1, 1}, 65.0, {-3 + 1.0, 4.2, 2});
    add(1, 0.5, m1);
    add(2, 1.0, m2a);
    collision_proceed();
    place(2, m2b);
    ASSERT_EQ(Pairs({{1, 2}}), test_pairs());
    // Computed where both were at the last proceed.
    expect_consistent(witness_for(calls[0], 1), m1, m2a);
}

TEST_F(CollisionWorld, WitnessIsTakenWhereTheLastProceedLeftThePair) {
    // The pair is found at m2a, then object 2 proceeds from m2b without a
    // test there: its witness belongs at m2b, not where it was last found.
    Matrix m1 = placement({1, 1, 0}, 20.0, {-3, 4, 2});
    Matrix m2a = placement({0, 1, 1}, 50.0, {-3 + 1.1, 4, 2});
    Matrix m2b = placement({0, 1, 1}, 65.0, {-3 + 1.0, 4.2, 2});
    Matrix m2c = placement({1, 0, 1}, 10.0, {-3 + 1.2, 3.9, 2.1});
    add(1, 0.5, m1);
    add(2, 1.0, m2a);
    collision_proceed();
    ASSERT_EQ(Pairs({{1, 2}}), test_pairs());
    expect_consistent(witness_for(calls[0], 1), m1, m2a);

    place(2, m2b);
    collision_proceed();
    place(2, m2c);
    ASSERT_EQ(Pairs({{1, 2}}), test_pairs());
    expect_consistent(witness_for(calls[0], 1), m1, m2b);

    // Found at m2c; proceeding from there, m2c is where the witness belongs.
    collision_proceed();
    place(2, m2a);
    ASSERT_EQ(Pairs({{1, 2}}), test_pairs());
    expect_consistent(witness_for(calls[0], 1), m1, m2c);
}

TEST_F(CollisionWorld, ReplacedObjectIsWitnessedWithItsNewShape) {
    // Found with the large box; replaced by a smaller one at the same
    // placement (the identity), which object 2 still meets after moving:
    // the witness is the new box's, not the one found for the old.
    Matrix m2a = placement({0, 1, 1}, 50.0, {1.2, 0.1, 0});
    Matrix m2b = placement({0, 1, 1}, 55.0, {1.1, 0.2, 0});
    add(1, 0.5, matrix_identity);
    add(2, 1.0, m2a);
    collision_proceed();
    ASSERT_EQ(Pairs({{1, 2}}), test_pairs());

    ASSERT_TRUE(collision_create_object(1, box_shape(0.3)));
    place(2, m2b);
    ASSERT_EQ(Pairs({{1, 2}}), test_pairs());
    expect_consistent(witness_for(calls[0], 1), matrix_identity, m2a, 0.3, 1.0);
}

TEST_F(CollisionWorld, ManyMovingBoxesMatchAnExactCount) {
    // Equal axis-aligned cubes: their surfaces intersect exactly when the
    // cubes overlap, so the broad phase can be checked against a plain count.
    const int n = 300;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coordinate(0.0, 12.0);
    std::vector<Vector> centre(n);
    for (int i = 0; i < n; ++i) {
        centre[i] = Vector{coordinate(rng), coordinate(rng), coordinate(rng)};
        add(100 + i, 0.5, at(centre[i].x, centre[i].y, centre[i].z));
    }
    auto expected = [&] {
        Pairs pairs;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                if (std::fabs(centre[i].x - centre[j].x) < 1.0 &&
                    std::fabs(centre[i].y - centre[j].y) < 1.0 &&
                    std::fabs(centre[i].z - centre[j].z) < 1.0)
                    pairs.insert({100 + i, 100 + j});
        return pairs;
    };
    Pairs first = expected();
    ASSERT_GT(first.size(), 5u);
    EXPECT_EQ(first, test_pairs());

    // Move a third of them; some are placed again where they already are.
    for (int round = 0; round < 3; ++round) {
        for (int i = round; i < n; i += 3) {
            if (i % 2 == 0) centre[i] = Vector{coordinate(rng), coordinate(rng), coordinate(rng)};
            place(100 + i, at(centre[i].x, centre[i].y, centre[i].z));
        }
        EXPECT_EQ(expected(), test_pairs()) << "round " << round;
        collision_proceed();
    }
}

// A box of half size h centred on c in its own coordinates.
CollisionShape* offset_box_shape(double h, Vector c) {
    CollisionShape* shape = collision_begin_shape();
    for (Triangle t : box_triangles(h)) {
        t.a = vector_add(t.a, c);
        t.b = vector_add(t.b, c);
        t.c = vector_add(t.c, c);
        collision_add_triangle(shape, &t.a, &t.b, &t.c);
    }
    collision_end_shape(shape);
    return shape;
}

struct PlacedBox {
    Vector centre;
    Vector axis[3];
    double h;
};

// How far apart two solid boxes are along their best separating axis:
// positive when apart, negative when overlapping.
double box_separation(const PlacedBox& a, const PlacedBox& b) {
    std::vector<Vector> axes;
    for (int i = 0; i < 3; ++i) {
        axes.push_back(a.axis[i]);
        axes.push_back(b.axis[i]);
        for (int j = 0; j < 3; ++j) axes.push_back(vector_cross(a.axis[i], b.axis[j]));
    }
    Vector d = vector_sub(b.centre, a.centre);
    double best = -1e300;
    for (const Vector& l : axes) {
        double length = vector_length(l);
        if (length < 1e-6) continue;
        double ra = 0.0, rb = 0.0;
        for (int i = 0; i < 3; ++i) {
            ra += a.h * std::fabs(vector_dot(a.axis[i], l));
            rb += b.h * std::fabs(vector_dot(b.axis[i], l));
        }
        best = std::max(best, (std::fabs(vector_dot(d, l)) - ra - rb) / length);
    }
    return best;
}

// How deep the shallowest corner of a lies inside b: positive when a is
// wholly inside b.
double inside_depth(const PlacedBox& a, const PlacedBox& b) {
    double depth = 1e300;
    for (int corner = 0; corner < 8; ++corner) {
        Vector v = a.centre;
        for (int i = 0; i < 3; ++i)
            v = vector_add(v, vector_scale(a.axis[i], (corner >> i & 1) ? a.h : -a.h));
        for (int k = 0; k < 3; ++k)
            depth =
                std::min(depth, b.h - std::fabs(vector_dot(vector_sub(v, b.centre), b.axis[k])));
    }
    return depth;
}

TEST_F(CollisionWorld, RotatedOffCentreBoxesMatchAnExactCount) {
    // Box surfaces intersect exactly when the solids overlap and neither
    // holds the other. Turned boxes make many pairs whose bounds overlap
    // while the boxes do not; boxes off their own origin and of different
    // sizes check that each is tested where it actually is.
    struct Kind {
        double h;
        Vector centre;
    };
    const Kind kinds[] = {{0.5, {0, 0, 0}},
                          {0.2, {0.7, -0.3, 0.1}},
                          {0.9, {-1.0, 0.4, 0.6}},
                          {0.35, {0.0, 0.0, -1.2}}};
    std::vector<CollisionShape*> shapes;
    for (const Kind& k : kinds) shapes.push_back(offset_box_shape(k.h, k.centre));

    const int n = 250;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> coordinate(0.0, 9.0), angle(0.0, 360.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<PlacedBox> boxes(n);
    for (int i = 0; i < n; ++i) {
        const Kind& kind = kinds[i % 4];
        Matrix m = placement(Vector{normal(rng), normal(rng), normal(rng)}, angle(rng),
                             Vector{coordinate(rng), coordinate(rng), coordinate(rng)});
        ASSERT_TRUE(collision_create_object(200 + i, shapes[i % 4]));
        ASSERT_TRUE(collision_set_placement(&m));
        ids.push_back(200 + i);
        boxes[i].centre = to_world(m, kind.centre);
        for (int k = 0; k < 3; ++k)
            boxes[i].axis[k] = Vector{m.m[4 * k], m.m[4 * k + 1], m.m[4 * k + 2]};
        boxes[i].h = kind.h;
    }

    Pairs expected, unclear;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            double apart = box_separation(boxes[i], boxes[j]);
            double held =
                std::max(inside_depth(boxes[i], boxes[j]), inside_depth(boxes[j], boxes[i]));
            if (std::fabs(apart) < 1e-6 || std::fabs(held) < 1e-6)
                unclear.insert({200 + i, 200 + j});  // too close to call either way
            else if (apart < 0.0 && held < 0.0)
                expected.insert({200 + i, 200 + j});
        }
    }
    ASSERT_GT(expected.size(), 50u);
    Pairs found = test_pairs();
    for (const auto& pair : unclear) found.erase(pair);
    EXPECT_EQ(expected, found);
}

// An axis-aligned box shape of the given half extents, centred on its origin.
CollisionShape* slab_shape(Vector half) {
    CollisionShape* shape = collision_begin_shape();
    for (Triangle t : box_triangles(1.0)) {
        for (Vector* v : {&t.a, &t.b, &t.c})
            *v = Vector{v->x * half.x, v->y * half.y, v->z * half.z};
        collision_add_triangle(shape, &t.a, &t.b, &t.c);
    }
    collision_end_shape(shape);
    return shape;
}

TEST_F(CollisionWorld, ObjectsOfEveryScaleMatchAnExactCount) {
    // A floor spanning the world, boxes across its surface, specks against
    // the boxes, a few large boxes holding many of the others, and a box far
    // off; some move, the floor among them. Axis-aligned boxes' surfaces
    // intersect exactly when the solids overlap and neither holds the other.
    struct Item {
        Vector half, centre;
    };
    std::vector<Item> items;
    std::mt19937 rng(5);
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    items.push_back({{5000, 0.5, 5000}, {0, 0, 0}});
    for (int i = 0; i < 150; ++i) {
        double h = i % 2 ? 0.5 : 0.3;
        items.push_back({{h, h, h}, {uniform(-15, 15), uniform(-1, 2), uniform(-15, 15)}});
    }
    for (int i = 0; i < 100; ++i) {
        // Across the face of one of the boxes above.
        const Item& box = items[1 + i % 150];
        Vector c = box.centre;
        c.x += box.half.x + uniform(-0.01, 0.01);
        items.push_back({{0.005, 0.005, 0.005}, c});
    }
    for (int i = 0; i < 3; ++i)
        items.push_back({{8, 6, 8}, {uniform(-10, 10), uniform(-3, 5), uniform(-10, 10)}});
    items.push_back({{0.5, 0.5, 0.5}, {1e6, 3, -2e6}});

    const int first = 1000;
    for (size_t i = 0; i < items.size(); ++i) {
        int id = first + static_cast<int>(i);
        ASSERT_TRUE(collision_create_object(id, slab_shape(items[i].half)));
        Matrix m = at(items[i].centre.x, items[i].centre.y, items[i].centre.z);
        ASSERT_TRUE(collision_set_placement(&m));
        ids.push_back(id);
    }

    for (int round = 0; round < 4; ++round) {
        if (round > 0) {
            items[0].centre.y += uniform(-0.4, 0.4);  // the floor
            for (size_t i = round; i < items.size(); i += 3) {
                items[i].centre.x += uniform(-0.5, 0.5);
                items[i].centre.y += uniform(-0.5, 0.5);
            }
            for (size_t i = 0; i < items.size(); ++i)
                place(first + static_cast<int>(i),
                      at(items[i].centre.x, items[i].centre.y, items[i].centre.z));
        }
        Pairs expected, unclear;
        for (size_t i = 0; i < items.size(); ++i) {
            for (size_t j = i + 1; j < items.size(); ++j) {
                const Item& a = items[i];
                const Item& b = items[j];
                double d[3] = {std::fabs(a.centre.x - b.centre.x),
                               std::fabs(a.centre.y - b.centre.y),
                               std::fabs(a.centre.z - b.centre.z)};
                double ha[3] = {a.half.x, a.half.y, a.half.z},
                       hb[3] = {b.half.x, b.half.y, b.half.z};
                double apart = -1e300, a_in_b = 1e300, b_in_a = 1e300;
                for (int k = 0; k < 3; ++k) {
                    apart = std::max(apart, d[k] - ha[k] - hb[k]);
                    a_in_b = std::min(a_in_b, hb[k] - ha[k] - d[k]);
                    b_in_a = std::min(b_in_a, ha[k] - hb[k] - d[k]);
                }
                double held = std::max(a_in_b, b_in_a);
                std::pair<int, int> pair(first + static_cast<int>(i), first + static_cast<int>(j));
                if (std::fabs(apart) < 1e-6 || std::fabs(held) < 1e-6)
                    unclear.insert(pair);
                else if (apart < 0.0 && held < 0.0)
                    expected.insert(pair);
            }
        }
        ASSERT_GT(expected.size(), 50u);
        Pairs found = test_pairs();
        for (const auto& pair : unclear) found.erase(pair);
        EXPECT_EQ(expected, found) << "round " << round;
        collision_proceed();
    }
}

}  // namespace
