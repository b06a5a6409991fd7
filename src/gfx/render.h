// Drawing the world from the avatar, and picking.
//
// Every frame replays the drawing lists of the visible parts in immediate
// mode: the entities of the unbounded list and those filed in the avatar's
// cell and its 26 neighbours. The same walk in GL selection mode under a
// one-pixel pick matrix tells which part lies under a click.
#pragma once

#include <cstdint>

#include "world/console.h"

struct EntityPart;

// One frame of the main loop: FPS label, scene, GUI, swap.
void render_frame() REQUIRES(gui_lock()) EXCLUDES_LOCKS_AFTER_GUI;
// The world from the avatar, in GL_RENDER or GL_SELECT mode; takes the
// drawing chain of locks.
void render_scene(unsigned mode) EXCLUDES_LOCKS_AFTER_GUI;
// A part, its children inside its transform, then its following siblings.
void render_part_chain(unsigned mode, EntityPart* part)
    REQUIRES(g_locks->draw, g_locks->state, g_locks->part_pool);

// The part under window pixel (x, y), y downward: the nearest hit with a
// pick name. false when nothing pickable is there.
bool pick_part_at(int x, int y, int32_t* entity_id, int32_t* part_number) EXCLUDES_LOCKS_AFTER_GUI;
// A left click the GUI did not use: client event 5 for the part under it.
void pick_at(int x, int y);

// The FPS counter ("Reset FPS" in Options).
void reset_fps_counter();
// Frames per second since the last reset (0 before any time has passed).
int frames_per_second();
