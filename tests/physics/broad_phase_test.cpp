// The broad phase against a brute-force count, through random additions,
// moves and removals of boxes of every scale: each overlapping pair must be
// reported exactly once, by the walk of all pairs and by the queries alike.
#include "physics/broad_phase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Allocations made before one fails, or negative: then none does. Once one
// has failed, every later one fails too, until the test disarms it.
static int allocations_left = -1;

static void* allocate(std::size_t n, std::size_t alignment) {
    if (allocations_left == 0) throw std::bad_alloc();
    if (allocations_left > 0) --allocations_left;
    n = (n + alignment - 1) / alignment * alignment;
    void* p = alignment <= alignof(std::max_align_t) ? std::malloc(n ? n : 1)
                                                     : std::aligned_alloc(alignment, n);
    if (!p) throw std::bad_alloc();
    return p;
}

void* operator new(std::size_t n) { return allocate(n, alignof(std::max_align_t)); }
void* operator new(std::size_t n, std::align_val_t a) {
    return allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

// Written apart from the broad phase's own test: touching boxes overlap,
// and a NaN overlaps nothing.
bool overlap(const Bounds& a, const Bounds& b) {
    for (int i = 0; i < 3; ++i)
        if (!(a.min[i] <= b.max[i] && b.min[i] <= a.max[i])) return false;
    return true;
}

Bounds cube(double x, double y, double z, double side) {
    return Bounds{{x, y, z}, {x + side, y + side, z + side}};
}

// Kinds of box, each a way a grid can go wrong.
enum Kind {
    kUnit,         // the common case
    kTiny,         // far below the common cell, placed against another box
    kFlat,         // no extent on some axis, lying exactly on another box's face
    kLarge,        // many common cells wide
    kFloor,        // spanning the whole world in two axes
    kPile,         // a copy of another box: crowds a cell past its inline room
    kWrapped,      // a whole number of key wraps away from another: same keys, no overlap
    kFar,          // far out, where cell coordinates wrap many times
    kUnreachable,  // beyond the cells' reach: kept apart
    kNotFinite,    // NaN or infinite
    kKinds
};

struct Scene {
    const char* name;
    unsigned seed;
    int weight[kKinds];
};
void PrintTo(const Scene& s, std::ostream* out) { *out << s.name; }

class BroadPhaseTest : public testing::TestWithParam<Scene> {
protected:
    double uniform(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    }

    int any_proxy() {
        auto it = live.begin();
        std::advance(it, std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng));
        return it->first;
    }

    const Bounds* some_box() { return live.empty() ? nullptr : &live[any_proxy()]; }

    Bounds make(Kind kind) {
        const Bounds* other = some_box();
        if (!other && kind != kUnit) return make(kUnit);
        switch (kind) {
            case kUnit:
                return cube(uniform(0, 40), uniform(0, 40), uniform(0, 40), uniform(0.4, 2.0));
            case kTiny: {
                double side = uniform(1e-6, 1e-2);
                return cube(other->max[0] - side * uniform(-0.5, 1.5), other->min[1], other->min[2],
                            side);
            }
            case kFlat: {
                Bounds b = *other;
                int axis = std::uniform_int_distribution<int>(0, 2)(rng);
                b.min[axis] = b.max[axis];  // on the face, touching it
                if (std::uniform_int_distribution<int>(0, 1)(rng))
                    for (int i = 0; i < 3; ++i) b.max[i] = b.min[i];  // a point on its edge
                return b;
            }
            case kLarge:
                return cube(uniform(-50, 50), uniform(-50, 50), uniform(-50, 50), uniform(20, 200));
            case kFloor: {
                double y = uniform(0, 40);
                return Bounds{{-1e7, y, -1e7}, {1e7, y + uniform(0, 1), 1e7}};
            }
            case kPile:
                return *other;
            case kWrapped: {
                // Cells of side at least twice the box's: a multiple of 2^18
                // such cells along one axis shares the wrapped key.
                double side = 0.0;
                for (int i = 0; i < 3; ++i) side = std::max(side, other->max[i] - other->min[i]);
                if (!(side > 0.0 && side < 1e6)) return make(kUnit);
                int exponent;
                double mantissa = std::frexp(2.0 * side, &exponent);
                double cell = std::ldexp(1.0, mantissa == 0.5 ? exponent - 1 : exponent);
                Bounds b = *other;
                int axis = std::uniform_int_distribution<int>(0, 2)(rng);
                double shift =
                    cell * std::ldexp(1.0, 18) * std::uniform_int_distribution<int>(1, 3)(rng);
                b.min[axis] += shift;
                b.max[axis] += shift;
                return b;
            }
            case kFar: {
                // Near another far box, or starting a new cluster.
                if (other->min[0] > 1e8 && std::uniform_int_distribution<int>(0, 1)(rng))
                    return cube(other->min[0] + uniform(-1, 1), other->min[1] + uniform(-1, 1),
                                other->min[2], uniform(0.5, 2));
                return cube(uniform(1e9, 2e9), uniform(-1e9, 1e9), uniform(-1e9, 1e9),
                            uniform(0.5, 2));
            }
            case kUnreachable:
                return cube(1e300 * uniform(0.5, 1), uniform(0, 40), 0, 1e200);
            case kNotFinite: {
                const double inf = std::numeric_limits<double>::infinity();
                Bounds b = cube(uniform(0, 40), uniform(0, 40), uniform(0, 40), 1);
                switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
                    case 0:
                        b.min[1] = std::nan("");
                        break;
                    case 1:
                        b.min[0] = -inf;  // a slab reaching to infinity
                        b.max[0] = inf;
                        break;
                    default:
                        b.max[2] = inf;
                        break;
                }
                return b;
            }
            default:
                break;
        }
        return make(kUnit);
    }

    Bounds random_box() {
        const Scene& scene = GetParam();
        std::discrete_distribution<int> kind(std::begin(scene.weight), std::end(scene.weight));
        return make(static_cast<Kind>(kind(rng)));
    }

    void add() {
        Bounds b = random_box();
        int proxy = broad_phase_add(grid, b);
        ASSERT_EQ(0u, live.count(proxy)) << "proxy handed out twice";
        live[proxy] = b;
    }

    Bounds moved(int proxy) {
        if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) return random_box();
        // A step, mostly staying in its cells.
        Bounds b = live[proxy];
        double step = std::isfinite(b.max[0] - b.min[0]) ? 0.3 : 0.0;
        for (int i = 0; i < 3; ++i) {
            double d = uniform(-step, step);
            b.min[i] += d;
            b.max[i] += d;
        }
        return b;
    }

    void move(int proxy) {
        Bounds b = moved(proxy);
        broad_phase_move(grid, proxy, b);
        live[proxy] = b;
    }

    void check(const std::string& where) {
        std::set<std::pair<int, int>> expected;
        for (auto i = live.begin(); i != live.end(); ++i)
            for (auto j = std::next(i); j != live.end(); ++j)
                if (overlap(i->second, j->second)) expected.insert({i->first, j->first});

        std::vector<std::pair<int, int>> all;
        broad_phase_all_pairs(grid, &all);
        std::set<std::pair<int, int>> found;
        for (auto [p, q] : all)
            EXPECT_TRUE(found.insert(std::minmax(p, q)).second)
                << where << ": pair " << p << "-" << q << " reported twice";
        EXPECT_EQ(expected, found) << where << ": all pairs";

        for (const auto& [proxy, bounds] : live) {
            std::vector<int> out;
            broad_phase_query(grid, proxy, &out);
            std::set<int> neighbours;
            for (int other : out)
                EXPECT_TRUE(neighbours.insert(other).second)
                    << where << ": " << other << " reported twice for " << proxy;
            std::set<int> want;
            for (const auto& [p, q] : expected) {
                if (p == proxy) want.insert(q);
                if (q == proxy) want.insert(p);
            }
            EXPECT_EQ(want, neighbours) << where << ": query of " << proxy;
        }
        pairs_seen += expected.size();
    }

    std::mt19937 rng{GetParam().seed};
    BroadPhase grid;
    std::map<int, Bounds> live;
    size_t pairs_seen = 0;
};

TEST_P(BroadPhaseTest, ReportsEachOverlappingPairOnce) {
    for (int round = 0; round < 40 && !HasFailure(); ++round) {
        for (int op = 0; op < 25; ++op) {
            int r = std::uniform_int_distribution<int>(0, 99)(rng);
            if (r < 45 || live.size() < 10) {
                add();
            } else if (r < 80) {
                move(any_proxy());
            } else {
                int proxy = any_proxy();
                broad_phase_remove(grid, proxy);
                live.erase(proxy);
            }
        }
        check("round " + std::to_string(round));
    }
    // Emptied and filled again: a grid that shrank keeps working.
    for (const auto& [proxy, bounds] : live) broad_phase_remove(grid, proxy);
    live.clear();
    check("emptied");
    for (int i = 0; i < 30; ++i) add();
    check("refilled");
    // The comparison had pairs to compare.
    EXPECT_GT(pairs_seen, 200u);
}

// An addition or a move that runs out of memory, wherever it does, leaves
// the broad phase as it was: the collision world relies on it to keep its
// records true.
TEST_P(BroadPhaseTest, RunningOutOfMemoryChangesNothing) {
    int failures = 0;
    for (int step = 0; step < 600 && !HasFailure(); ++step) {
        bool adding = live.size() < 10 || std::uniform_int_distribution<int>(0, 1)(rng);
        int proxy = adding ? -1 : any_proxy();
        Bounds b = adding ? random_box() : moved(proxy);
        for (int budget = 0;; ++budget) {
            try {
                allocations_left = budget;
                if (adding)
                    proxy = broad_phase_add(grid, b);
                else
                    broad_phase_move(grid, proxy, b);
                allocations_left = -1;
                live[proxy] = b;
                break;
            } catch (const std::bad_alloc&) {
                allocations_left = -1;
                ++failures;
                check("step " + std::to_string(step) + ", failed at allocation " +
                      std::to_string(budget));
                if (HasFailure()) break;
            }
        }
        if (step % 5 == 4) {
            int gone = any_proxy();
            broad_phase_remove(grid, gone);
            live.erase(gone);
        }
    }
    check("last");
    EXPECT_GT(failures, 50);
}

// A box longer than the key wrap (2^18 cells), looked up cell by cell
// among as many boxes as it has cells, meets some cells' keys twice.
TEST(BroadPhase, BoxLongerThanTheKeyWrapFindsEachNeighbourOnce) {
    const int n = (1 << 18) + 1000;
    BroadPhase grid;
    for (int i = 0; i < n; ++i) broad_phase_add(grid, cube(i, 0, 0, 0.5));  // a cell each
    int rod = broad_phase_add(grid, Bounds{{0, 0, 0}, {n - 0.75, 0.25, 0.25}});

    std::vector<int> out;
    broad_phase_query(grid, rod, &out);
    std::sort(out.begin(), out.end());
    EXPECT_EQ(n, static_cast<int>(out.size()));
    EXPECT_EQ(out.end(), std::adjacent_find(out.begin(), out.end())) << "reported twice";

    std::vector<std::pair<int, int>> all;
    broad_phase_all_pairs(grid, &all);
    EXPECT_EQ(n, static_cast<int>(all.size()));
}

// The order pairs come in decides the order of responses, so a box moved
// within its level keeps its place among the members of every cell it
// stays in: a pile in one cell, and a box among it that also reaches up
// into the cell above and then down into the one below, at each place it
// can hold among the pile (first, inline, last inline, spilled, last).
TEST(BroadPhase, MovesKeepAPlaceInTheCellsKept) {
    const int pile = 8;
    for (int place : {0, 2, kCellInline - 1, kCellInline + 1, pile}) {
        BroadPhase grid;
        auto mover = [](double y) { return Bounds{{0.2, y, 0.2}, {0.7, y + 0.5, 0.7}}; };
        int moving = -1;
        for (int i = 0; i <= pile; ++i) {
            if (i == place) moving = broad_phase_add(grid, mover(0.55));  // cells y = 0 and 1
            if (i < pile) broad_phase_add(grid, cube(0.1 + 0.01 * i, 0.1 + 0.01 * i, 0.1 + 0.01 * i, 0.45));
        }
        std::vector<std::pair<int, int>> before, after;
        broad_phase_all_pairs(grid, &before);
        ASSERT_EQ(static_cast<size_t>((pile + 1) * pile / 2), before.size()) << "at " << place;
        for (double y : {-0.2, 0.55, 0.3, -0.2, 0.55}) {  // down, up, in cell 0 only, ...
            broad_phase_move(grid, moving, mover(y));
            after.clear();
            broad_phase_all_pairs(grid, &after);
            EXPECT_EQ(before, after) << "at " << place << ", moved to y = " << y;
        }
    }
}

// Weights by kind: unit, tiny, flat, large, floor, pile, wrapped, far,
// unreachable, not finite.
INSTANTIATE_TEST_SUITE_P(
    Scenes, BroadPhaseTest,
    testing::Values(Scene{"every_scale", 1, {30, 10, 8, 4, 1, 4, 3, 3, 1, 2}},
                    Scene{"crowded_cells", 2, {20, 20, 10, 1, 0, 25, 0, 0, 0, 0}},
                    Scene{"far_and_wrapped", 3, {20, 4, 4, 2, 1, 3, 12, 12, 4, 4}},
                    Scene{"piles_of_every_size", 5, {10, 10, 5, 10, 1, 40, 0, 0, 2, 2}},
                    Scene{"every_scale_again", 4, {30, 10, 8, 4, 1, 4, 3, 3, 1, 2}}),
    [](const testing::TestParamInfo<Scene>& info) { return std::string(info.param.name); });

}  // namespace
