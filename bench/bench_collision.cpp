// The all-pairs collision test over N boxes of 12 triangles, about 5% of them
// touching another: our interface against FCL's broad phase driven directly.
#include <benchmark/benchmark.h>
#include <fcl/broadphase/broadphase_dynamic_AABB_tree.h>
#include <fcl/broadphase/broadphase_dynamic_AABB_tree_array.h>
#include <fcl/geometry/bvh/BVH_model.h>
#include <fcl/math/bv/OBBRSS.h>
#include <fcl/narrowphase/collision.h>
#include <fcl/narrowphase/distance.h>

#include <cmath>
#include <memory>
#include <random>
#include <unordered_set>
#include <vector>

#include "physics/collision.h"

namespace {

const double half = 0.5;

struct Scene {
    std::vector<Matrix> placements;
};

// Random orientations in a cube whose side keeps about 5% of the boxes touching.
Scene make_scene(int n) {
    std::mt19937 rng(12345);
    // Tuned by counting touching boxes (see the "touching_pct" counter).
    double side = 2.15 * std::cbrt((n - 1) / 0.05);
    std::uniform_real_distribution<double> coordinate(0.0, side);
    std::uniform_real_distribution<double> angle(0.0, 360.0);
    std::normal_distribution<double> axis(0.0, 1.0);
    Scene scene;
    for (int i = 0; i < n; ++i) {
        Vector a{axis(rng), axis(rng), axis(rng)};
        vector_normalise(&a);
        Matrix r, t, m;
        matrix_rotation(&r, a.x, a.y, a.z, angle(rng));
        matrix_translation(&t, coordinate(rng), coordinate(rng), coordinate(rng));
        matrix_multiply(&m, &t, &r);
        scene.placements.push_back(m);
    }
    return scene;
}

void box_triangles(void (*add)(void*, const Vector&, const Vector&, const Vector&), void* target) {
    Vector v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = Vector{i & 1 ? half : -half, i & 2 ? half : -half, i & 4 ? half : -half};
    static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                    {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
        add(target, v[f[0]], v[f[1]], v[f[2]]);
        add(target, v[f[0]], v[f[2]], v[f[3]]);
    }
}

CollisionShape* box_shape() {
    static CollisionShape* shape = [] {
        CollisionShape* s = collision_begin_shape();
        box_triangles(
            [](void* target, const Vector& a, const Vector& b, const Vector& c) {
                collision_add_triangle(static_cast<CollisionShape*>(target), &a, &b, &c);
            },
            s);
        collision_end_shape(s);
        return s;
    }();
    return shape;
}

struct Tally {
    int pairs = 0;
    std::unordered_set<int> ids;
};

void count_pair(void* data, int, int, const CollisionWitness*) {
    static_cast<Tally*>(data)->pairs++;
}

void note_pair(void* data, int id1, int id2, const CollisionWitness*) {
    Tally* tally = static_cast<Tally*>(data);
    tally->pairs++;
    tally->ids.insert(id1);
    tally->ids.insert(id2);
}

void fill_world(const Scene& scene) {
    for (size_t i = 0; i < scene.placements.size(); ++i) {
        collision_create_object(static_cast<int>(i), box_shape());
        collision_set_placement(&scene.placements[i]);
    }
    collision_proceed();
}

void empty_world(int n) {
    for (int i = 0; i < n; ++i) collision_delete_object(i);
    collision_clear_default_response();
}

// The boxes stay put, so after the first test every pair comes from the last
// test's contacts and a test is little more than the response calls: this no
// longer does the work of BM_RawFcl, which walks the whole tree each time.
// BM_AllPairsFullWalk is the one to hold against it.
void BM_AllPairs(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    Scene scene = make_scene(n);
    fill_world(scene);

    Tally census;
    collision_set_default_response(note_pair, &census);
    collision_test();
    state.counters["pairs"] = census.pairs;
    state.counters["touching_pct"] = 100.0 * census.ids.size() / n;

    Tally tally;
    collision_set_default_response(count_pair, &tally);
    for (auto _ : state) benchmark::DoNotOptimize(collision_test());
    empty_world(n);
}

// A tenth of the boxes move each tick (there and back), so the tree is
// refitted and the witnesses come from the previous placements.
void BM_AllPairsMoving(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    Scene scene = make_scene(n);
    fill_world(scene);
    std::vector<Matrix> moved(scene.placements);
    for (int i = 0; i < n; i += 10) {
        moved[i].m[12] += 0.3;
        moved[i].m[13] -= 0.2;
    }

    Tally tally;
    collision_set_default_response(count_pair, &tally);
    bool there = false;
    for (auto _ : state) {
        there = !there;
        const std::vector<Matrix>& target = there ? moved : scene.placements;
        for (int i = 0; i < n; i += 10) {
            collision_select_object(i);
            collision_set_placement(&target[i]);
        }
        benchmark::DoNotOptimize(collision_test());
        collision_proceed();
    }
    state.counters["pairs_per_test"] =
        benchmark::Counter(tally.pairs, benchmark::Counter::kAvgIterations);
    empty_world(n);
}

// Every box is placed again, a hair off, before each test, so each test walks
// the whole tree and runs the narrow phase for every candidate, as
// BM_RawFcl does; on top of that it refits the tree, and every other test
// (the boxes away from their previous placements) computes the touching
// pairs' witnesses there. The placing itself is not timed.
void BM_AllPairsAllMoved(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    Scene scene = make_scene(n);
    fill_world(scene);
    std::vector<Matrix> nudged(scene.placements);
    for (Matrix& m : nudged) m.m[12] += 1e-7;

    Tally tally;
    collision_set_default_response(count_pair, &tally);
    bool there = false;
    for (auto _ : state) {
        state.PauseTiming();
        there = !there;
        const std::vector<Matrix>& target = there ? nudged : scene.placements;
        for (int i = 0; i < n; ++i) {
            collision_select_object(i);
            collision_set_placement(&target[i]);
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(collision_test());
    }
    state.counters["pairs_per_test"] =
        benchmark::Counter(tally.pairs, benchmark::Counter::kAvgIterations);
    empty_world(n);
}

// Nothing moves, but the default response is set afresh before each test,
// which makes the test trust none of its earlier findings: it walks the whole
// tree and runs the narrow phase for every candidate, exactly the work of
// BM_RawFcl. This is the case that measures the interface's overhead.
void BM_AllPairsFullWalk(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    Scene scene = make_scene(n);
    fill_world(scene);
    Tally tally;
    for (auto _ : state) {
        collision_clear_default_response();
        collision_set_default_response(count_pair, &tally);
        benchmark::DoNotOptimize(collision_test());
    }
    state.counters["pairs_per_test"] =
        benchmark::Counter(tally.pairs, benchmark::Counter::kAvgIterations);
    empty_world(n);
}

// FCL alone: the same meshes and placements, its dynamic AABB tree, and a
// callback that runs the narrow phase for one contact per pair.
struct RawData {
    fcl::CollisionRequestd request{1, true};
    fcl::CollisionResultd result;
    int pairs = 0;
};

bool raw_pair(fcl::CollisionObjectd* o1, fcl::CollisionObjectd* o2, void* data) {
    RawData* raw = static_cast<RawData*>(data);
    raw->result.clear();
    if (fcl::collide(o1, o2, raw->request, raw->result) > 0) raw->pairs++;
    return false;
}

// Candidate pairs only: the broad phase's own cost, without any narrow phase.
bool raw_candidate(fcl::CollisionObjectd*, fcl::CollisionObjectd*, void* data) {
    static_cast<RawData*>(data)->pairs++;
    return false;
}

struct RawScene {
    std::shared_ptr<fcl::BVHModel<fcl::OBBRSSd>> mesh;
    std::vector<std::unique_ptr<fcl::CollisionObjectd>> objects;
    std::vector<fcl::CollisionObjectd*> pointers;
};

RawScene make_raw_scene(int n) {
    Scene scene = make_scene(n);
    RawScene raw;
    raw.mesh = std::make_shared<fcl::BVHModel<fcl::OBBRSSd>>();
    raw.mesh->beginModel();
    box_triangles(
        [](void* target, const Vector& a, const Vector& b, const Vector& c) {
            static_cast<fcl::BVHModel<fcl::OBBRSSd>*>(target)->addTriangle(
                fcl::Vector3d(a.x, a.y, a.z), fcl::Vector3d(b.x, b.y, b.z),
                fcl::Vector3d(c.x, c.y, c.z));
        },
        raw.mesh.get());
    raw.mesh->endModel();
    for (const Matrix& p : scene.placements) {
        fcl::Transform3d tf = fcl::Transform3d::Identity();
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r) tf.linear()(r, c) = p.m[4 * c + r];
        tf.translation() = fcl::Vector3d(p.m[12], p.m[13], p.m[14]);
        raw.objects.push_back(std::make_unique<fcl::CollisionObjectd>(raw.mesh, tf));
        raw.pointers.push_back(raw.objects.back().get());
    }
    return raw;
}

template <class Manager, fcl::CollisionCallBack<double> callback>
void raw_all_pairs(benchmark::State& state) {
    RawScene scene = make_raw_scene(static_cast<int>(state.range(0)));
    Manager manager;
    manager.registerObjects(scene.pointers);
    manager.setup();

    RawData raw;
    manager.collide(&raw, callback);
    state.counters["pairs"] = raw.pairs;
    for (auto _ : state) manager.collide(&raw, callback);
}

// FCL alone doing the narrow phase that BM_AllPairsMoving cannot do without,
// on pairs listed beforehand (untimed): each tick, a contact test of every
// pair with a moving box that intersects, and where the two were apart at
// their placements before the move, the distance there for the witness
// (where they touched there too, the contact the last test found serves).
// No broad phase takes anything off this; it bounds how well
// BM_AllPairsMoving can scale.
void BM_RawFclMoving(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    RawScene scene = make_raw_scene(n);
    const auto& mesh = scene.mesh;
    std::vector<fcl::Transform3d> placed[2];  // at home, moved
    for (int i = 0; i < n; ++i) {
        fcl::Transform3d tf = scene.objects[i]->getTransform();
        placed[0].push_back(tf);
        if (i % 10 == 0) tf.translation() += fcl::Vector3d(0.3, -0.2, 0.0);
        placed[1].push_back(tf);
    }
    // The work of each tick, by where the moving boxes are.
    struct Pair {
        int i, j;
        bool apart_before;
    };
    std::vector<Pair> work[2];
    fcl::CollisionRequestd request{1, true};
    fcl::CollisionResultd result;
    auto touching = [&](int i, int j, int at) {
        result.clear();
        fcl::collide(mesh.get(), placed[at][i], mesh.get(), placed[at][j], request, result);
        return result.isCollision();
    };
    for (int at = 0; at < 2; ++at) {
        for (int i = 0; i < n; i += 10) {
            for (int j = 0; j < n; ++j) {
                if (j == i || (j % 10 == 0 && j < i)) continue;  // a pair of moving boxes once
                if ((placed[at][i].translation() - placed[at][j].translation()).norm() > 1.8)
                    continue;  // too far apart for unit cubes to touch
                if (touching(i, j, at)) work[at].push_back({i, j, !touching(i, j, 1 - at)});
            }
        }
    }
    fcl::DistanceRequestd distance_request{true};
    fcl::DistanceResultd distance_result;
    int at = 0, pairs = 0;
    for (auto _ : state) {
        at = 1 - at;
        for (const Pair& p : work[at]) {
            pairs += touching(p.i, p.j, at);
            if (p.apart_before) {
                distance_result.clear();
                fcl::distance(mesh.get(), placed[1 - at][p.i], mesh.get(), placed[1 - at][p.j],
                              distance_request, distance_result);
            }
        }
    }
    state.counters["pairs_per_test"] =
        benchmark::Counter(pairs, benchmark::Counter::kAvgIterations);
}

void BM_RawFcl(benchmark::State& state) {
    raw_all_pairs<fcl::DynamicAABBTreeCollisionManagerd, raw_pair>(state);
}

void BM_RawFclArray(benchmark::State& state) {
    raw_all_pairs<fcl::DynamicAABBTreeCollisionManager_Arrayd, raw_pair>(state);
}

// "pairs" counts candidates here: pairs whose bounding boxes overlap.
void BM_BroadPhase(benchmark::State& state) {
    raw_all_pairs<fcl::DynamicAABBTreeCollisionManagerd, raw_candidate>(state);
}

void BM_BroadPhaseArray(benchmark::State& state) {
    raw_all_pairs<fcl::DynamicAABBTreeCollisionManager_Arrayd, raw_candidate>(state);
}

BENCHMARK(BM_AllPairs)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AllPairsFullWalk)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawFcl)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawFclArray)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BroadPhase)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BroadPhaseArray)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AllPairsMoving)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AllPairsAllMoved)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawFclMoving)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
