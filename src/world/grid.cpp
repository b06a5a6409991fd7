// The world grid and filing: which chain holds an entity, moving it between
// chains, and activation, which files an entity and delivers the events that
// waited for it. Everything here runs under EntityListLock.
#include "world/grid.h"

#include <cmath>
#include <new>

#include "world/entity.h"
#include "world/events.h"
#include "world/world_state.h"

static bool usable_extent(double value) { return std::isfinite(value) && value >= 0.0; }

bool set_grid(double X, double Y, double Z, double S) {
    if (!usable_extent(X) || !usable_extent(Y) || !usable_extent(Z) || !std::isfinite(S) || S <= 0.0)
        return false;
    double counts[3] = {std::floor(X / S) + 1, std::floor(Y / S) + 1, std::floor(Z / S) + 1};
    double total = counts[0] * counts[1] * counts[2];
    if (!(total <= (double)GRID_CELL_LIMIT)) return false;
    WorldGrid& grid = g_world->grid;
    std::vector<Entity*> cells;
    try {
        cells.assign((size_t)total, nullptr);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The old chains' heads go with the old table, so their entities are
    // detached rather than left linked to heads that no longer exist.
    for (Entity* entity = g_world->entities; entity; entity = entity->next) {
        if (entity->chain != CHAIN_CELL) continue;
        entity->chain = CHAIN_NONE;
        entity->cellNext = entity->cellPrev = nullptr;
        entity->cell = -1;
    }
    grid.cells.swap(cells);
    grid.set = true;
    grid.X = X;
    grid.Y = Y;
    grid.Z = Z;
    grid.S = S;
    grid.hx = X / 2;
    grid.hy = Y / 2;
    grid.hz = Z / 2;
    grid.nx = (int64_t)counts[0];
    grid.ny = (int64_t)counts[1];
    grid.nz = (int64_t)counts[2];
    int n = 0;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz) grid.neighbourOffsets[n++] = dx * grid.ny * grid.nz + dy * grid.nz + dz;
    // The clamping box of the motion step: y and z both from Y, and the high
    // side of both one beyond the extent, as worlds are tuned to it.
    grid.low[0] = 1 - X / 2;
    grid.high[0] = X / 2 - 1;
    grid.low[1] = 1 - Y / 2;
    grid.high[1] = Y / 2 + 1;
    grid.low[2] = 1 - Y / 2;
    grid.high[2] = Y / 2 + 1;
    return true;
}

int64_t grid_cell_count() { return (int64_t)g_world->grid.cells.size(); }

static Entity** chain_head(Entity* entity) REQUIRES(g_locks->entity_list) {
    if (entity->chain == CHAIN_UNBOUNDED) return &g_world->unbounded;
    if (entity->chain == CHAIN_CELL && entity->cell >= 0 && entity->cell < grid_cell_count())
        return &g_world->grid.cells[(size_t)entity->cell];
    return nullptr;
}

// Takes the entity out of whatever chain it is in.
static void unlink_chain(Entity* entity) REQUIRES(g_locks->entity_list) {
    Entity** head = chain_head(entity);
    if (head) {
        if (entity->cellPrev)
            entity->cellPrev->cellNext = entity->cellNext;
        else if (*head == entity)
            *head = entity->cellNext;
        if (entity->cellNext) entity->cellNext->cellPrev = entity->cellPrev;
    }
    entity->cellNext = entity->cellPrev = nullptr;
    entity->chain = CHAIN_NONE;
}

static void push_chain(Entity* entity, Entity** head, EntityChain chain) REQUIRES(g_locks->entity_list) {
    entity->cellPrev = nullptr;
    entity->cellNext = *head;
    if (*head) (*head)->cellPrev = entity;
    *head = entity;
    entity->chain = chain;
}

void entity_leave_chain(Entity* entity) { unlink_chain(entity); }

// The box of the cell a coordinate falls in along one axis.
static void cell_bounds(double c, double h, double S, double* lower, double* upper) {
    double q = (c + h) / S;
    double t = std::trunc(q);
    if (q >= 0) {
        *lower = t * S - h;
        *upper = (t + 1) * S - h;
    } else {
        *lower = (t - 1) * S - h;
        *upper = t * S - h;
    }
}

int64_t file_entity(Entity* entity) {
    const WorldGrid& grid = g_world->grid;
    if (!grid.set) return -1;
    const Vector& p = entity->root.position;
    double qx = (p.x + grid.hx) / grid.S, qy = (p.y + grid.hy) / grid.S, qz = (p.z + grid.hz) / grid.S;
    // Positions far outside the grid (or not finite) have no cell.
    if (!(std::fabs(qx) < 1e15 && std::fabs(qy) < 1e15 && std::fabs(qz) < 1e15)) return -1;
    int64_t cell = (int64_t)std::trunc(qx) * (grid.ny * grid.nz) + (int64_t)std::trunc(qy) * grid.nz +
                   (int64_t)std::trunc(qz);
    if ((entity->flags.load() & ENTITY_UNBOUNDED) || cell < 0 || cell >= grid_cell_count()) return cell;
    cell_bounds(p.x, grid.hx, grid.S, &entity->cellMin.x, &entity->cellMax.x);
    cell_bounds(p.y, grid.hy, grid.S, &entity->cellMin.y, &entity->cellMax.y);
    cell_bounds(p.z, grid.hz, grid.S, &entity->cellMin.z, &entity->cellMax.z);
    unlink_chain(entity);
    entity->cell = (int32_t)cell;
    push_chain(entity, &g_world->grid.cells[(size_t)cell], CHAIN_CELL);
    return cell;
}

void activate_entity(Entity* entity) {
    if (entity->flags.load() & ENTITY_UNBOUNDED) {
        if (entity->chain != CHAIN_UNBOUNDED) {
            unlink_chain(entity);
            push_chain(entity, &g_world->unbounded, CHAIN_UNBOUNDED);
        }
    } else {
        file_entity(entity);
    }
    std::vector<PendingEvent> pending;
    pending.swap(entity->pendingEvents);
    entity_refund(entity, (int64_t)(pending.capacity() * sizeof(PendingEvent)));
    for (const PendingEvent& event : pending) queue_event(entity, event.type, event.a, 0);
}
