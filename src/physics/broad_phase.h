// The collision world's broad phase: which objects' bounding boxes overlap.
//
// A hierarchy of uniform grids keyed by cell, one grid per power-of-two cell
// size. Each box goes to the grid whose cells are at least twice its largest
// side and is listed in every cell it touches there (at most 2 x 2 x 2), so
// its pairs with boxes of its own size are found in a few cells, with larger
// ones in a few cells of each coarser grid, and with smaller ones from their
// side. A box too large, too far out or not finite for any grid is kept
// apart and tested against every other. Cost grows with the number of boxes
// and the pairs found, not with the world's extent, and the cells a query
// touches are few and small, where a tree's walk outgrows the caches.
//
// Cell coordinates wrap at 2^18 per axis: cells that far apart share a key,
// which costs a box test and never a pair, since pairs are decided on the
// boxes themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// An axis-aligned box; touching boxes overlap.
struct Bounds {
    double min[3];
    double max[3];
};

bool bounds_overlap(const Bounds& a, const Bounds& b);

// A proxy's record: what a pair test reads, in one cache line.
struct alignas(64) GridProxy {
    Bounds bounds;
    int level = 0;  // cells of side 2^level; past the last level when apart or free
    int slot = -1;  // position in its level's (or the apart list's) members
};

struct GridLevel {
    int level = 0;
    std::vector<int> members;
};

// A cell, kept in the hash table itself so that finding a cell finds its
// members in the same cache line. Past kCellInline members, the last entry
// indexes a spill list holding all but the first kCellInline - 1.
const int kCellInline = 5;
struct GridCell {
    uint64_t key;   // level and wrapped coordinates
    int32_t count;  // 0 for an empty slot
    int32_t members[kCellInline];
};

struct BroadPhase {
    // By proxy: a proxy is a small integer the broad phase hands out, so
    // that the caller can index its own records by it too.
    std::vector<GridProxy> proxies;
    std::vector<int> free_proxies;
    std::vector<GridLevel> levels;  // by increasing cell size; none empty
    std::vector<int> apart;         // proxies tested against every other
    // Open addressing, linear probing; size a power of two, at most half used.
    std::vector<GridCell> cells;
    size_t used_cells = 0;
    std::vector<std::vector<int>> spills;
    std::vector<int> free_spills;
};

// A new proxy for the box. Throws std::bad_alloc, changing nothing.
int broad_phase_add(BroadPhase& grid, const Bounds& bounds);
// Throws std::bad_alloc, leaving the proxy where it was.
void broad_phase_move(BroadPhase& grid, int proxy, const Bounds& bounds);
void broad_phase_remove(BroadPhase& grid, int proxy) noexcept;

// Appends every pair of proxies whose boxes overlap, each once, in an order
// of the cells and their members (nor order within a pair). A move keeps a
// box's place among the members of the cells it stays in.
void broad_phase_all_pairs(const BroadPhase& grid, std::vector<std::pair<int, int>>* out);
// Appends every other proxy whose box overlaps the proxy's, each once.
void broad_phase_query(const BroadPhase& grid, int proxy, std::vector<int>* out);
