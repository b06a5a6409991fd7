// u3d: the client of a networked 3D world. `u3d` opens its window; `u3d
// --headless` runs without one (docs/client.md).
#include <cstdio>

#include "core/client.h"
#include "core/headless.h"
#include "core/windowed.h"

int main(int argc, char** argv) {
    ClientOptions options;
    if (!parse_client_options(argc, argv, &options)) return 2;
    if (!set_client_directory(options, argv[0])) {
        fprintf(stderr, "u3d: no client directory\n");
        return 1;
    }
    if (init_client() != 0) {
        if (options.headless)
            fprintf(stderr, "Error in client initialization\n");
        else
            report_start_up_failure();
        return 1;
    }
    return options.headless ? run_headless() : run_windowed(options.show_fps);
}
