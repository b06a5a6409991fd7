/*
 * Tracks the entities each script run has opened, in a RunContext linked into a list of live runs
 * guarded by OpenLock. new_run_context links a context in, and end_run unlinks it after clearing
 * the open-mode bits of every entity it still holds. open_entity, close_entity and select_entity
 * manage a run's open list and its selected entity, which current_entity returns. An entity's open
 * mode lives in two bits of its flags and is set by the run that opened it.
 */
#include "world/run_context.h"

#include <new>

#include "platform/clock.h"
#include "vm/instance.h"
#include "vm/native.h"
#include "world/console.h"
#include "world/entity.h"
#include "world/locks.h"
#include "world/world_state.h"

static RunContext* g_live_runs GUARDED_BY(g_locks->open) = nullptr;

RunContext* new_run_context(Module* moduleImage) {
    // An allocation failure returns null instead of throwing. The new context is pushed at the
    // head of the live list.
    RunContext* context = new (std::nothrow) RunContext;
    if (!context) return nullptr;
    context->moduleImage = moduleImage;
    LockGuard hold(g_locks->open);
    context->liveNext = g_live_runs;
    if (g_live_runs) g_live_runs->livePrev = context;
    g_live_runs = context;
    return context;
}

static void clear_open_mode(Entity* entity) { entity->flags.fetch_and(~(uint32_t)ENTITY_OPEN_MODE); }

void end_run(RunContext* context) {
    if (!context) return;
    {
        LockGuard hold(g_locks->open);
        // Modes are cleared and the context unlinked in one OpenLock hold, so a run waiting in
        // open_entity sees the entity free only once this run is gone.
        for (const OpenEntry& entry : context->openList) clear_open_mode(entry.entity);
        if (context->livePrev)
            context->livePrev->liveNext = context->liveNext;
        else
            g_live_runs = context->liveNext;
        if (context->liveNext) context->liveNext->livePrev = context->livePrev;
    }
    delete context;
}

static OpenEntry* find_entry(RunContext* context, const Entity* entity) REQUIRES(g_locks->open) {
    for (OpenEntry& entry : context->openList)
        if (entry.entity == entity) return &entry;
    return nullptr;
}

static Entity* existing_entity(int32_t id) EXCLUDES(g_locks->entity_list) {
    LockGuard hold(g_locks->entity_list);
    return entity_by_id(id);
}

int open_entity(Instance* instance, int32_t id, int32_t mode) {
    Entity* entity = existing_entity(id);
    if (!entity) return 1;
    RunContext* context = get_run_context(instance);
    // Another run holds it with a mode: wait until it lets go. The lock is
    // given up meanwhile, and the entity looked up again after, since it may
    // have been deleted while this run waited.
    while ((entity->flags.load() & ENTITY_OPEN_MODE) && !(context && find_entry(context, entity))) {
        // The caller holds OpenLock on entry. The lock is released around each yield so that the
        // holding run can end or close the entity.
        g_locks->open.unlock();
        yield_thread();
        g_locks->open.lock();
        entity = existing_entity(id);
        if (!entity) return 1;
    }
    if (!context) {
        console_write("Unauthorized instance trying to open an entity");
        return 1;
    }
    // The limit is checked before the duplicate test, so a full list refuses even an entity it
    // already holds. A duplicate otherwise answers 0 and keeps its old mode.
    if (context->openCount >= RUN_OPEN_LIMIT) return 1;
    if (find_entry(context, entity)) return 0;
    context->openList.push_back(OpenEntry{entity, mode});
    ++context->openCount;
    // Only the low two bits of mode are kept, so mode 6 is stored as 2. Clearing the old bits and
    // setting the new ones are two separate atomic steps.
    uint32_t bits = ((uint32_t)mode & 3) << ENTITY_OPEN_SHIFT;
    entity->flags.fetch_and(~(uint32_t)ENTITY_OPEN_MODE);
    entity->flags.fetch_or(bits);
    return 0;
}

int close_entity(Instance* instance, int32_t id) {
    Entity* entity = existing_entity(id);
    if (!entity) return 1;
    RunContext* context = get_run_context(instance);
    if (!context) {
        console_write("Unauthorized instance trying to close an entity");
        return 1;
    }
    for (size_t i = 0; i < context->openList.size(); ++i) {
        if (context->openList[i].entity->id != id) continue;
        // Closing the selected entity deselects it, so current_entity returns null until another
        // entity is selected.
        if (context->selected == context->openList[i].entity) context->selected = nullptr;
        clear_open_mode(context->openList[i].entity);
        context->openList.erase(context->openList.begin() + (ptrdiff_t)i);
        --context->openCount;
        return 0;
    }
    return 1;
}

int select_entity(Instance* instance, int32_t id) {
    Entity* entity = existing_entity(id);
    if (!entity) return 1;
    RunContext* context = get_run_context(instance);
    if (!context) {
        console_write("Unauthorized instance trying to select an entity");
        return 1;
    }
    // Only an entity in this run's open list can be selected, and its stored mode becomes the
    // selected mode.
    for (const OpenEntry& entry : context->openList) {
        if (entry.entity->id != id) continue;
        context->selected = entry.entity;
        context->selectedMode = entry.mode;
        return 0;
    }
    return 1;
}

Entity* current_entity(Instance* instance) {
    RunContext* context = get_run_context(instance);
    return context ? context->selected : nullptr;
}

void forget_entity_in_runs(Entity* entity) {
    for (RunContext* context = g_live_runs; context; context = context->liveNext) {
        for (size_t i = 0; i < context->openList.size(); ++i) {
            // open_entity adds an entity to a run at most once, so the inner loop stops at the
            // first match.
            if (context->openList[i].entity != entity) continue;
            context->openList.erase(context->openList.begin() + (ptrdiff_t)i);
            --context->openCount;
            break;
        }
        if (context->selected == entity) context->selected = nullptr;
    }
}
