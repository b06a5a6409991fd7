// A world driven through random changes, tested again and again, must report
// what a fresh world in the same state reports at its first test, where no
// earlier test's result can be reused. There is one world per process, so the
// fresh one is built in a forked child.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "physics/collision.h"
#include "physics/response_recorder.h"

namespace {

// Keeps a Model of everything the test has asked of the single process-wide collision world,
// changes the world and the Model together, and compares them through check. check tests the live
// world first, then forks a child that deletes every id the Model holds, rebuilds the Model's
// state, tests once and sends its calls back through a pipe. Both lists are sorted by ids before
// comparing. The Model's previous placements must follow the world's rule: a first placement is
// also the previous one, and collision_proceed turns every current placement into the previous
// one. The tags' addresses serve as client data, so each response can be told apart.
int default_tag, other_default_tag, tag_a, tag_b;

// Bit 0, 1 and 2 of a vertex index pick the sign on x, y and z; for example index 5 (binary 101)
// gives (h, -h, h). Each face's four corners are split along the diagonal f[0]-f[2] into two
// triangles, twelve in all.
CollisionShape* box_shape(double h) {
    Vector v[8];
    for (int i = 0; i < 8; ++i) v[i] = Vector{i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h};
    static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                    {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    CollisionShape* shape = collision_begin_shape();
    for (const auto& f : faces) {
        collision_add_triangle(shape, &v[f[0]], &v[f[1]], &v[f[2]]);
        collision_add_triangle(shape, &v[f[0]], &v[f[2]], &v[f[3]]);
    }
    collision_end_shape(shape);
    return shape;
}

// Shapes are never freed: made once for every seed. The last has no triangles.
const std::vector<CollisionShape*>& shapes() {
    // A function-local static, so the lambda runs once and every seed's test uses the same four
    // shapes; the last is begun and ended with no triangles added.
    static const std::vector<CollisionShape*> made = [] {
        std::vector<CollisionShape*> s{box_shape(0.3), box_shape(0.5), box_shape(0.8)};
        s.push_back(collision_begin_shape());
        collision_end_shape(s.back());
        return s;
    }();
    return made;
}

// What the world should hold, kept by the test from the operations it made.
struct Model {
    // previous mirrors the world's previous placement: the first placement, or where the last
    // proceed left the object.
    struct Object {
        CollisionShape* shape;
        Matrix current = matrix_identity, previous = matrix_identity;
        bool placed = false;
        CollisionSimpleResponse response = nullptr;
        void* response_data = nullptr;
    };
    std::map<int, Object> objects;
    // Held as (smaller, larger) through std::minmax, so excluding (3, 1) and (1, 3) is one entry.
    std::set<std::pair<int, int>> excluded;
    CollisionWitnessedResponse default_response = nullptr;
    void* default_data = nullptr;
};

// The comparison then needs both worlds to report each pair with the same id as id1, not just the
// same unordered pair.
bool by_ids(const Call& a, const Call& b) {
    return std::make_pair(a.id1, a.id2) < std::make_pair(b.id1, b.id2);
}

// calls is filled by the recording responses; clearing it first leaves only this test's calls, and
// collision_test's count must match them.
std::vector<Call> sorted_test_calls() {
    calls.clear();
    int n = collision_test();
    EXPECT_EQ(static_cast<int>(calls.size()), n);
    std::vector<Call> out = calls;
    std::sort(out.begin(), out.end(), by_ids);
    return out;
}

// Runs in the child: empties the world, builds the model's state anew and
// tests it once.
[[noreturn]] void fresh_world_test(const Model& model, int fd) {
    // The child inherits a copy of the parent's world; since the Model records every create and
    // delete, deleting its ids empties that copy.
    for (const auto& [id, object] : model.objects) collision_delete_object(id);
    for (const auto& [id, object] : model.objects) {
        // Creating selects the new object, which the placements below then apply to.
        collision_create_object(id, object.shape);
        // The first placement is the previous one too.
        collision_set_placement(&object.previous);
        // A second placement before any proceed changes only the current one, as in the parent.
        collision_set_placement(&object.current);
        if (object.response)
            collision_set_object_response(id, object.response, object.response_data);
    }
    // Exclusions need both objects to exist, so they come after every object is created.
    for (const auto& [id1, id2] : model.excluded) collision_set_pair_no_response(id1, id2);
    collision_set_default_response(model.default_response, model.default_data);
    std::vector<Call> found = sorted_test_calls();
    size_t count = found.size();
    // The parent reads this layout: a size_t count, then count raw Call records, which works
    // because the forked child shares the parent's struct layout.
    bool ok = write(fd, &count, sizeof count) == sizeof count;
    size_t bytes = count * sizeof(Call);
    const char* p = reinterpret_cast<const char*>(found.data());
    // write may send fewer bytes than asked, so the loop continues from where it stopped.
    while (ok && bytes > 0) {
        ssize_t n = write(fd, p, bytes);
        ok = n > 0;
        if (ok) {
            p += n;
            bytes -= static_cast<size_t>(n);
        }
    }
    // _exit skips static destructors and atexit handlers, so the child cannot tear down or report
    // anything for the parent's process; exit code 1 marks a failed write.
    _exit(ok ? 0 : 1);
}

// Returns false on end of file (n == 0) or an error before every byte arrives, as when the child
// dies early.
bool read_all(int fd, void* data, size_t bytes) {
    char* p = static_cast<char*>(data);
    while (bytes > 0) {
        ssize_t n = read(fd, p, bytes);
        if (n <= 0) return false;
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

std::vector<Call> fresh_world_calls(const Model& model) {
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        fresh_world_test(model, fds[1]);
    }
    // With its own write end closed, the parent's read sees end of file once the child exits,
    // instead of blocking.
    close(fds[1]);
    size_t count = 0;
    std::vector<Call> found;
    bool ok = read_all(fds[0], &count, sizeof count);
    if (ok) {
        found.resize(count);
        ok = read_all(fds[0], found.data(), count * sizeof(Call));
    }
    close(fds[0]);
    int status = 0;
    // Reaps the child so its exit status can be checked and no zombie is left.
    waitpid(child, &status, 0);
    EXPECT_TRUE(ok && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fresh world failed";
    return found;
}

void expect_near(const Vector& expected, const Vector& actual, const std::string& what) {
    EXPECT_NEAR(expected.x, actual.x, 1e-9) << what;
    EXPECT_NEAR(expected.y, actual.y, 1e-9) << what;
    EXPECT_NEAR(expected.z, actual.z, 1e-9) << what;
}

// The id lists are asserted equal first, so the loop below compares lists of equal length, entry
// by entry.
void expect_same_calls(const std::vector<Call>& expected, const std::vector<Call>& actual,
                       const std::string& where) {
    auto pairs = [](const std::vector<Call>& list) {
        std::vector<std::pair<int, int>> out;
        for (const Call& c : list) out.emplace_back(c.id1, c.id2);
        return out;
    };
    ASSERT_EQ(pairs(expected), pairs(actual)) << where;
    for (size_t i = 0; i < expected.size(); ++i) {
        const Call& e = expected[i];
        const Call& a = actual[i];
        std::string what = where + ", pair " + std::to_string(e.id1) + "-" + std::to_string(e.id2);
        EXPECT_EQ(e.witnessed, a.witnessed) << what;
        EXPECT_EQ(e.client_data, a.client_data) << what;
        // Witness points exist only for witnessed calls, so they are compared only when both calls
        // have them.
        if (!e.witnessed || !a.witnessed) continue;
        expect_near(e.witness.point1, a.witness.point1, what + ", point1");
        expect_near(e.witness.point2, a.witness.point2, what + ", point2");
        expect_near(e.witness.difference, a.witness.difference, what + ", difference");
    }
}

class IncrementalWorld : public testing::TestWithParam<unsigned> {
protected:
    // The world outlives each test, so the next seed's test must start from an empty world and no
    // default response.
    void TearDown() override {
        for (const auto& [id, object] : model.objects) collision_delete_object(id);
        collision_clear_default_response();
    }

    // A normally distributed axis, once normalised, points in a uniformly random direction; the
    // angle is in degrees and the origin lies in [0, side) on each axis.
    Matrix random_placement() {
        std::normal_distribution<double> normal(0.0, 1.0);
        std::uniform_real_distribution<double> angle(0.0, 360.0), coordinate(0.0, side);
        Vector axis{normal(rng), normal(rng), normal(rng)};
        vector_normalise(&axis);
        Matrix r, t, m;
        matrix_rotation(&r, axis.x, axis.y, axis.z, angle(rng));
        matrix_translation(&t, coordinate(rng), coordinate(rng), coordinate(rng));
        matrix_multiply(&m, &t, &r);
        return m;
    }

    // Needs at least one object; with none, size() - 1 wraps around.
    int any_id() {
        auto it = model.objects.begin();
        std::advance(it, std::uniform_int_distribution<size_t>(0, model.objects.size() - 1)(rng));
        return it->first;
    }

    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; }

    // Index boxes (3) is the shape without triangles, chosen one time in ten; otherwise one of the
    // three boxes.
    void create(int id) {
        // Mostly boxes: a shape without triangles now and then.
        size_t boxes = shapes().size() - 1;
        CollisionShape* shape =
            shapes()[chance(0.1) ? boxes
                                 : std::uniform_int_distribution<size_t>(0, boxes - 1)(rng)];
        ASSERT_TRUE(collision_create_object(id, shape));
        Model::Object& object = model.objects[id];  // responses stay on replacement
        object.shape = shape;
        // A created or replaced object starts unplaced at the identity, so its next placement also
        // becomes its previous one.
        object.current = object.previous = matrix_identity;
        object.placed = false;
    }

    void place(int id, const Matrix& m) {
        ASSERT_TRUE(collision_select_object(id));
        ASSERT_TRUE(collision_set_placement(&m));
        Model::Object& object = model.objects[id];
        object.current = m;
        // For the shape without triangles previous is left unchanged.
        if (!object.placed && object.shape != shapes().back()) object.previous = m;
        object.placed = true;
    }

    void move(int id) {
        const Model::Object& object = model.objects[id];
        Matrix m = object.current;
        switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
            case 0:
                m = random_placement();
                break;
            case 1:  // a step, as most moving things take
                // m[12] and m[13] are the x and y of the origin, so only the position shifts.
                m.m[12] += std::uniform_real_distribution<double>(-0.2, 0.2)(rng);
                m.m[13] += std::uniform_real_distribution<double>(-0.2, 0.2)(rng);
                break;
            case 2:  // back where it was at the last proceed
                m = object.previous;
                break;
            default:  // placed where it already is, as every part is every tick
                break;
        }
        place(id, m);
    }

    // The counts come from the fresh world's list, so they show how many calls of each kind were
    // compared.
    void check(const std::string& where) {
        std::vector<Call> actual = sorted_test_calls();
        std::vector<Call> expected = fresh_world_calls(model);
        expect_same_calls(expected, actual, where);
        for (const Call& c : expected) (c.witnessed ? witnessed : simple)++;
    }

    std::mt19937 rng{GetParam()};
    Model model;
    const double side = 5.0;
    int witnessed = 0, simple = 0;
};

// The op bands give 30% moves, 6% creations, 4% deletions, 4% exclusions, 6% object responses, 3%
// default changes, 3% mass moves, 29% checks and 15% proceeds.
TEST_P(IncrementalWorld, ReportsWhatAFreshWorldReports) {
    const int max_id = 70;
    collision_set_default_response(record_witnessed, &default_tag);
    model.default_response = record_witnessed;
    model.default_data = &default_tag;
    for (int id = 1; id <= 50; ++id) {
        create(id);
        place(id, random_placement());
    }
    check("first test");

    std::uniform_int_distribution<int> op(0, 99), any_new(1, max_id);
    for (int step = 0; step < 400 && !HasFatalFailure(); ++step) {
        std::string where = "step " + std::to_string(step);
        int r = op(rng);
        if (r < 30) {
            move(any_id());
        } else if (r < 36) {
            // any_new can return an id already in use, which replaces that object.
            create(any_new(rng));  // new, or a replacement
        } else if (r < 40) {
            int id = any_id();
            ASSERT_TRUE(collision_delete_object(id));
            model.objects.erase(id);
            // A deleted object's exclusions go with it, as in the world, while exclusions naming
            // neither id remain.
            for (auto it = model.excluded.begin(); it != model.excluded.end();)
                it = it->first == id || it->second == id ? model.excluded.erase(it) : ++it;
        } else if (r < 44) {
            int a = any_id(), b = any_id();
            // The world refuses to exclude an object from itself, so a == b is skipped.
            if (a != b) {
                ASSERT_TRUE(collision_set_pair_no_response(a, b));
                model.excluded.insert(std::minmax(a, b));
            }
        } else if (r < 50) {
            int id = any_id();
            Model::Object& object = model.objects[id];
            if (chance(0.4)) {
                collision_clear_object_response(id);
                object.response = nullptr;
                object.response_data = nullptr;
            } else {
                object.response = record_simple;
                object.response_data = chance(0.5) ? &tag_a : &tag_b;
                ASSERT_TRUE(collision_set_object_response(id, record_simple, object.response_data));
            }
        } else if (r < 53) {
            int kind = std::uniform_int_distribution<int>(0, 2)(rng);
            // Kind 2 clears the default response, and the fresh world is given the same null pair.
            model.default_response = kind == 2 ? nullptr : record_witnessed;
            model.default_data = kind == 0   ? &default_tag
                                 : kind == 1 ? &other_default_tag
                                             : nullptr;
            collision_set_default_response(model.default_response, model.default_data);
        } else if (r < 56) {
            // Most of the world moves at once.
            for (const auto& [id, object] : model.objects)
                if (chance(0.6)) move(id);
        } else if (r < 85) {
            check(where);
        } else {
            collision_proceed();
            // Mirrors proceed: every current placement becomes the previous one.
            for (auto& [id, object] : model.objects) object.previous = object.current;
        }
        // The world never runs empty.
        if (model.objects.size() < 20) {
            // Keeps at least 20 objects, so any_id always has one to pick.
            int id = any_new(rng);
            create(id);
            place(id, random_placement());
        }
    }
    check("last test");
    // Both kinds of call were compared, not just empty lists.
    EXPECT_GT(witnessed, 100);
    EXPECT_GT(simple, 20);
}

// Resting bodies: every tick most objects are pulled to where they were
// pulled the tick before and put back, as a body on a floor is, so that
// tests meet the same placements again; now and then one is pulled
// somewhere new, given another shape, or stays where it was pulled.
TEST_P(IncrementalWorld, RestingBodiesReportWhatAFreshWorldReports) {
    collision_set_default_response(record_witnessed, &default_tag);
    model.default_response = record_witnessed;
    model.default_data = &default_tag;
    for (int id = 1; id <= 40; ++id) {
        create(id);
        place(id, random_placement());
    }
    std::map<int, Matrix> pulled;
    for (int tick = 0; tick < 40 && !HasFatalFailure(); ++tick) {
        std::string where = "tick " + std::to_string(tick);
        for (const auto& [id, object] : model.objects) {
            // create resets the Model's previous to the identity, so the resting placement is read
            // before calling it.
            if (chance(0.05)) {
                // Another shape, first placed where the old one rests.
                Matrix resting = object.previous;
                create(id);
                place(id, resting);
            }
            // Rotated about z, then the origin in m[12..14] is copied back so only the basis
            // changes.
            if (pulled.count(id) && chance(0.05)) {
                // Turned where it was pulled to: the same origin, another basis.
                Matrix r, turned;
                matrix_rotation(&r, 0, 0, 1, std::uniform_real_distribution<double>(5.0, 40.0)(rng));
                matrix_multiply(&turned, &pulled[id], &r);
                for (int i = 12; i < 15; ++i) turned.m[i] = pulled[id].m[i];
                pulled[id] = turned;
            } else if (!pulled.count(id) || chance(0.1)) {
                Matrix m = model.objects[id].previous;
                m.m[13] -= std::uniform_real_distribution<double>(0.0, 0.3)(rng);
                pulled[id] = m;
            }
            // Between new pulls an object is placed at the same pulled matrix tick after tick, so
            // tests meet placements they have seen before.
            place(id, pulled[id]);
        }
        check(where + ", pulled");
        for (const auto& [id, object] : model.objects)
            if (chance(0.9)) place(id, object.previous);
        if (chance(0.5)) check(where + ", put back");
        collision_proceed();
        for (auto& [id, object] : model.objects) object.previous = object.current;
    }
    EXPECT_GT(witnessed, 100);
}

INSTANTIATE_TEST_SUITE_P(Seeds, IncrementalWorld, testing::Values(1u, 2u, 3u, 4u));

}  // namespace
