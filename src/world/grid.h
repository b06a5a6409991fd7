// The world grid: a box of extents X, Y, Z centred on the origin, cut into
// cubic cells of size S, each holding the chain of entities filed in it.
// Rendering walks the avatar's cell and its 26 neighbours; the motion step
// clamps positions to a box derived from the extents.
#pragma once

#include <cstdint>
#include <vector>

#include "world/locks.h"

struct Entity;

struct WorldGrid {
    bool set = false;
    double X = 0, Y = 0, Z = 0, S = 0;
    double hx = 0, hy = 0, hz = 0;  // half extents
    int64_t nx = 0, ny = 0, nz = 0;
    std::vector<Entity*> cells;     // chain heads; empty before a grid is set
    int64_t neighbourOffsets[27] = {};
    // The box positions are clamped to (all 0 before a grid is set).
    double low[3] = {}, high[3] = {};
};

// Bounds on a grid a module may set: it allocates a head per cell.
enum { GRID_CELL_LIMIT = 1 << 22 };

// Sets the grid. Entities filed in the old
// cells are detached (filed nowhere) until they are filed again. false,
// changing nothing, for sizes that are not finite and positive or for more
// than GRID_CELL_LIMIT cells.
bool set_grid(double X, double Y, double Z, double S) REQUIRES(g_locks->entity_list);
int64_t grid_cell_count() REQUIRES(g_locks->entity_list);
