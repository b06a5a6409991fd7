// u3d: the client of a networked 3D world. `u3d --headless` runs it without
// a window (docs/client.md).
#include <cstdio>

#include "core/client.h"
#include "core/headless.h"

int main(int argc, char** argv) {
    ClientOptions options;
    if (!parse_client_options(argc, argv, &options)) return 2;
    if (!set_client_directory(options, argv[0])) {
        fprintf(stderr, "u3d: no client directory\n");
        return 1;
    }
    if (init_client() != 0) {
        fprintf(stderr, "Error in client initialization\n");
        return 1;
    }
    return run_headless();
}
