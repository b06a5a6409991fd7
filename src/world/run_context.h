// Run contexts: what one run of module code holds in the world. Each event
// run and the server session's streamed run gets one; natives read it
// through the instance to find the entity they act on.
//
// The live run contexts are kept in one list (under OpenLock), so that
// deleting an entity takes it out of every run that holds it: no run ever
// touches a deleted entity through its open list or selection.
#pragma once

#include <cstdint>
#include <vector>

#include "world/locks.h"

struct Entity;
struct Instance;
struct Module;

enum { RUN_OPEN_LIMIT = 5 };  // entities one run may hold open at once

struct OpenEntry {
    Entity* entity;
    int32_t mode;
};

// What the natives of other runs reach (a deletion drops the entity from
// every run) is guarded by OpenLock; the rest is set before the run starts.
struct RunContext {
    Module* moduleImage = nullptr;
    int32_t openCount GUARDED_BY(g_locks->open) = 0;
    std::vector<OpenEntry> openList GUARDED_BY(g_locks->open);  // newest last
    Entity* selected GUARDED_BY(g_locks->open) = nullptr;       // the current entity of the natives
    int32_t selectedMode GUARDED_BY(g_locks->open) = 0;
    const char* eventText1 = nullptr;  // the texts of the client event being run
    const char* eventText2 = nullptr;
    RunContext* liveNext GUARDED_BY(g_locks->open) = nullptr;  // the live runs
    RunContext* livePrev GUARDED_BY(g_locks->open) = nullptr;
};

// A context for a run of moduleImage (none for the session's stream); none
// when out of memory. end_run closes what the run holds open and frees it.
RunContext* new_run_context(Module* moduleImage) EXCLUDES(g_locks->open);
void end_run(RunContext* context) EXCLUDES(g_locks->open);

// Natives 142-144 (open_entity gives OpenLock up while it waits for another
// run to close the entity). 0 done, 1 refused.
int open_entity(Instance* instance, int32_t id, int32_t mode) REQUIRES(g_locks->open);
int close_entity(Instance* instance, int32_t id) REQUIRES(g_locks->open);
int select_entity(Instance* instance, int32_t id) REQUIRES(g_locks->open);
// The run's current entity, or none.
Entity* current_entity(Instance* instance) REQUIRES(g_locks->open);
// Drops the entity from every run's open list and selection.
void forget_entity_in_runs(Entity* entity) REQUIRES(g_locks->open);
