// The locks of the program and the one order they are taken in; the
// world's own locks and signals, created by init_world and closed by
// world_cleanup.
//
// Lock order. A thread that holds several takes them in this order and
// never the other way round (-> : may be taken while the left one is held).
// A clang build with U3D_THREAD_SAFETY checks the order where both locks are
// taken in one function, or where a function says what it needs held
// (REQUIRES) or free (EXCLUDES); the annotations on the locks below and
// beside each owner encode it.
//
//   SoleWorker mutex (platform/sole_worker.h: the input and output session
//     and the file transfer, each its own)
//     -> connections lock, the transfer signal's inner mutex
//   headless input lock (core/headless.cpp)
//     -> LogLock, GuiLock, ClientEventQueueLock
//   OpenLock                         natives: the whole of a world native
//     -> TickLock                    the world tick; the shutdown request
//     -> module registry lock        (vm/registry.cpp) lookups, loads
//     -> download-queue lock         (session/download_queue.cpp)
//       -> GuiLock                   GUI windows, the Console, Downloads view
//         -> DrawLock                drawing lists, view angles
//           -> StateLock             motion state
//             -> EntityListLock      entities, table, grid, pending events, forces
//               -> PartPoolLock      part pool growth and part links
//                 -> CollisionLock   the collision interface and shapes
//                   -> CollisionQueueLock
//
//   world tick:  TickLock -> DrawLock -> StateLock -> EntityListLock -> PartPoolLock
//   drawing:     GuiLock -> DrawLock -> StateLock -> EntityListLock -> PartPoolLock
//   natives:     OpenLock -> StateLock -> PartPoolLock (motion state),
//                OpenLock -> DrawLock -> PartPoolLock (drawing lists),
//                OpenLock -> StateLock -> EntityListLock -> PartPoolLock
//                (creation, filing)
//
// console_write takes the GuiLock: it may be called with OpenLock, TickLock
// or the download-queue lock held, never with a lock after the GuiLock.
//
// Leaf locks, taken last and held only to link or unlink; a thread may take
// one while it holds any of the above, and takes nothing under it but what
// is listed:
//   TimerLock -> EventQueueLock (a timer fires), EntityListLock ->
//   EventQueueLock (pending events delivered), ClientEventQueueLock, the
//   texture registry lock and TextureQueueLock (world/textures.cpp), the
//   world-buffer lock, LogLock -> log-name lock (platform/confined_files.cpp),
//   the login lock and the connections lock (world/session_state.cpp), a C
//   library file-table lock -> log-name lock (world/clib/clib_file_table.cpp),
//   a C library output lock (world/clib/clib_state.h) -> the sink's own lock
//   (u3d-server's log lock), the thread-end mutex (platform/threads.cpp).
//   Last of all: the inner mutex of an AutoResetEvent (platform/sync.h),
//   under which nothing is taken; a set may come with any lock held.
//
// The collision-request thread takes CollisionLock, then CollisionQueueLock,
// and no world lock: so threads that hold world locks may wait for it
// (flush_collision_batch). No thread holds CollisionLock while it flushes.
//
// OpenLock is held by every world native that touches entities, for the
// whole native: so an entity that a native is using can't be deleted under
// it by another run (deletion takes OpenLock too), and the open, close and
// select of run contexts stay serialised.
//
// The threads and what each may lock (a lock named alone is taken with
// none other held, or as the order above allows):
//   main thread (u3d)        start-up: OpenLock (the server entity), the
//                            module registry lock. Windowed: GuiLock and
//                            under it the drawing chain (a frame), the GUI's
//                            handlers (a Console line: LogLock ->
//                            log-name lock, ClientEventQueueLock), the
//                            texture registry lock (reload after a new
//                            window); without GuiLock: TextureQueueLock, the
//                            drawing chain (a pick), StateLock ->
//                            EntityListLock and DrawLock (steering),
//                            ClientEventQueueLock, LogLock. Headless: GuiLock
//                            (the sink), the input lock, TextureQueueLock.
//                            Both: TickLock at shutdown, and the cleanup
//                            at exit (every worker has ended).
//   standard-input reader    headless only: the input lock, then what a
//                            Console line takes.
//   world tick               TickLock -> the tick's chain, under DrawLock
//                            TimerLock -> EventQueueLock, under the chain
//                            CollisionLock -> CollisionQueueLock and
//                            LogLock.
//   collision-request thread CollisionLock -> CollisionQueueLock, nothing else.
//   queued-event and         EventQueueLock or ClientEventQueueLock to take
//   client-event threads     an event, OpenLock for the run's context; the
//                            run's natives: everything from OpenLock down,
//                            the module registry lock, the download-queue
//                            lock, the texture registry lock, the
//                            world-buffer lock, the login lock, a
//                            SoleWorker mutex (natives 203, 207), the C
//                            library's locks.
//   input session thread     its SoleWorker mutex, the login and connections
//                            locks, GuiLock (Console), ClientEventQueueLock,
//                            LogLock; the stream's natives as an event run's.
//   output session thread    its SoleWorker mutex, the login and connections
//                            locks, GuiLock, ClientEventQueueLock.
//   file-transfer thread     its SoleWorker mutex, the login and connections
//                            locks, the download-queue lock -> GuiLock
//                            (Downloads view, Console), EntityListLock ->
//                            EventQueueLock (telling waiters),
//                            TextureQueueLock, the log-name lock.
//   xcrun                    main: what natives take without a world (the C
//                            library's locks); its timeout thread: the
//                            timeout's lock (tools/xcrun.cpp).
//   u3d-server               main (accepting): the admission lock, the
//                            sessions lock, the log lock; a thread per
//                            connection: the admission lock, the sessions
//                            lock, a session's send lock, the log lock (each
//                            alone), its session's C library locks (output
//                            lock -> log lock) (tools/server/).
#pragma once

#include "platform/sync.h"
#include "platform/thread_safety.h"

// The GUI's lock: GUI windows and their texts, the console output and the
// Downloads values. Recursive, since a GUI handler that holds it may report
// on the console. The console's (world/console.h: gui_lock()); declared
// here for its place in the order.
using GuiMutex = RecursiveMutex;

struct WorldLocks {
    // The order above, first to last.
    Mutex open;                                         // OpenLock
    Mutex tick ACQUIRED_AFTER(open);                    // TickLock
    Mutex draw ACQUIRED_AFTER(tick);                    // DrawLock
    Mutex state ACQUIRED_AFTER(draw);                   // StateLock
    Mutex entity_list ACQUIRED_AFTER(state);            // EntityListLock
    Mutex part_pool ACQUIRED_AFTER(entity_list);        // PartPoolLock
    Mutex collision ACQUIRED_AFTER(part_pool);          // CollisionLock
    Mutex collision_queue ACQUIRED_AFTER(collision);    // CollisionQueueLock
    // Leaves.
    Mutex timer ACQUIRED_AFTER(part_pool);              // TimerLock
    Mutex event_queue ACQUIRED_AFTER(timer);            // EventQueueLock
    Mutex client_event_queue ACQUIRED_AFTER(part_pool); // ClientEventQueueLock
    Mutex texture_queue ACQUIRED_AFTER(part_pool);      // TextureQueueLock: textures waiting for the main thread
    // (LogLock is the console's own: the log outlives the world.)
    AutoResetEvent collision_signal;
    AutoResetEvent event_signal;
    AutoResetEvent client_event_signal;
    AutoResetEvent transfer_signal;  // wakes the file-transfer thread
};

// The world's locks; valid from init_world until world_cleanup.
extern WorldLocks* g_locks;

extern GuiMutex g_gui_lock ACQUIRED_AFTER(g_locks->tick) ACQUIRED_BEFORE(g_locks->draw);

// What a function that takes the GuiLock must not be called with: the
// world's locks after it.
#define EXCLUDES_LOCKS_AFTER_GUI                                                                     \
    EXCLUDES(g_locks->draw, g_locks->state, g_locks->entity_list, g_locks->part_pool, g_locks->collision, \
             g_locks->collision_queue, g_locks->timer, g_locks->event_queue, g_locks->client_event_queue,  \
             g_locks->texture_queue)
