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

struct Entity;
struct Instance;
struct Module;

enum { RUN_OPEN_LIMIT = 5 };  // entities one run may hold open at once

struct OpenEntry {
    Entity* entity;
    int32_t mode;
};

struct RunContext {
    Module* moduleImage = nullptr;
    int32_t openCount = 0;
    std::vector<OpenEntry> openList;  // newest last
    Entity* selected = nullptr;       // the current entity of the natives
    int32_t selectedMode = 0;
    const char* eventText1 = nullptr;  // the texts of the client event being run
    const char* eventText2 = nullptr;
    RunContext* liveNext = nullptr;  // the live runs (OpenLock)
    RunContext* livePrev = nullptr;
};

// A context for a run of moduleImage (none for the session's stream); none
// when out of memory. end_run closes what the run holds open and frees it.
RunContext* new_run_context(Module* moduleImage);
void end_run(RunContext* context);

// Natives 142-144 (caller holds OpenLock; open_entity gives it up while it
// waits for another run to close the entity). 0 done, 1 refused.
int open_entity(Instance* instance, int32_t id, int32_t mode);
int close_entity(Instance* instance, int32_t id);
int select_entity(Instance* instance, int32_t id);
// The run's current entity, or none (caller holds OpenLock).
Entity* current_entity(Instance* instance);
// Drops the entity from every run's open list and selection (OpenLock held).
void forget_entity_in_runs(Entity* entity);
