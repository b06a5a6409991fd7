// u3d: the client of a networked 3D world. `u3d` opens its window; `u3d
// --headless` runs without one (docs/client.md).
#include <cstdio>

#include "core/client.h"
#include "core/headless.h"
#include "core/windowed.h"
#include "platform/threads.h"
#include "world/world.h"

int main(int argc, char** argv) {
    int threads_at_start = process_thread_count();
    ClientOptions options;
    if (!parse_client_options(argc, argv, &options)) return 2;
    if (options.help) return 0;
    if (!set_client_directory(options, argv[0])) {
        fprintf(stderr, "u3d: no client directory\n");
        return 1;
    }
    if (!options.headless && !windowed_display_available()) return 1;
    if (init_client() != 0) {
        // The world's threads end first: the error box may be shown by a
        // forked helper, and a fork while another thread holds a lock (the
        // allocator's, say) can leave the helper waiting for ever.
        world_end();
        wait_for_thread_count(threads_at_start, 1000);
        if (options.headless)
            fprintf(stderr, "Error in client initialization\n");
        else
            report_start_up_failure();
        return 1;
    }
    return options.headless ? run_headless() : run_windowed(options.show_fps);
}
