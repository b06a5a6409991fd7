// The world's locks and signals, created by init_world and closed by
// world_cleanup (the GuiLock, the download-queue lock and the LogLock belong
// to the GUI, the file transfer and the console).
//
// Lock order. A thread that holds several takes them in this order and
// never the other way round:
//
//   OpenLock                         natives: the whole of a world native
//     -> TickLock                    the world tick; the shutdown request
//       -> DrawLock                  drawing lists
//         -> StateLock               motion state
//           -> EntityListLock        entities, table, grid, pending events, forces
//             -> PartPoolLock        part pool growth and part links
//
//   world tick:  TickLock -> DrawLock -> StateLock -> EntityListLock -> PartPoolLock
//   drawing:     DrawLock -> StateLock -> EntityListLock -> PartPoolLock
//   natives:     OpenLock -> StateLock -> PartPoolLock (motion state),
//                OpenLock -> DrawLock (drawing lists),
//                OpenLock -> EntityListLock -> PartPoolLock (creation, filing)
//
// Leaf locks, taken last and held only to link or unlink: TimerLock,
// EventQueueLock, ClientEventQueueLock, the texture locks, LogLock,
// CollisionQueueLock. A thread may take a leaf lock while it holds any of
// the above (EntityListLock -> EventQueueLock when pending events are
// delivered, TimerLock -> EventQueueLock when a timer fires), never the
// reverse. The collision-request thread takes CollisionLock, then
// CollisionQueueLock, and no world lock: so threads that hold world locks
// may wait for it (flush_collision_batch). No thread holds CollisionLock
// while it flushes.
//
// OpenLock is held by every world native that touches entities, for the
// whole native: so an entity that a native is using can't be deleted under
// it by another run (deletion takes OpenLock too), and the open, close and
// select of run contexts stay serialised.
#pragma once

#include "platform/sync.h"

struct WorldLocks {
    // In the order init_world creates them.
    Mutex entity_list;        // EntityListLock
    Mutex collision_queue;    // CollisionQueueLock
    Mutex open;               // OpenLock
    Mutex timer;              // TimerLock
    Mutex tick;               // TickLock
    Mutex collision;          // CollisionLock
    Mutex event_queue;        // EventQueueLock
    // (LogLock is the console's own: the log outlives the world.)
    Mutex state;              // StateLock
    Mutex part_pool;          // PartPoolLock
    AutoResetEvent collision_signal;
    AutoResetEvent event_signal;
    Mutex draw;               // DrawLock
    Mutex texture_queue;      // the textures waiting for the main thread
    Mutex client_event_queue; // ClientEventQueueLock
    AutoResetEvent client_event_signal;
    AutoResetEvent transfer_signal;  // wakes the file-transfer thread
};

// The world's locks; valid from init_world until world_cleanup.
extern WorldLocks* g_locks;
