// The demo as a player meets it, under an X server (xvfb-run -a -s "-screen
// 0 1024x768x24"): the time from starting u3d to the first frame that shows
// the world (the brick walls on the screen), on a first run that fetches
// every file and on a second run that finds them current; then the frames
// per second while the world runs, as the client counts them (--show-fps).
// Not a Google Benchmark: one start-up is one measurement, repeated.
//
//   bench_demo [RUNS]      (default 5)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/process.h"
#include "e2e/server_port.h"
#include "e2e/x11_window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool brick(XRgb p) { return p.r > 90 && p.r - p.g > 55 && p.r - p.b > 70; }

// The walls across the band above the floor, as the end-to-end tests see them.
bool world_visible(XSession* x, const XWindowInfo& window) {
    std::vector<XRgb> band = x->capture(window.id, window.width, 200);
    if (band.empty()) return false;
    int hits = 0, all = 0;
    for (int y = 170; y < 195; ++y)
        for (int i = 10; i < window.width - 10; ++i, ++all) hits += brick(band[(size_t)y * window.width + i]);
    return hits > all / 4;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 5;
    XSession x;
    if (!getenv("DISPLAY") || !x.connected()) {
        fprintf(stderr, "bench_demo: needs an X display (run it under xvfb-run)\n");
        return 2;
    }
    setenv("SDL_VIDEODRIVER", "x11", 1);
    char pattern[] = "/tmp/u3d_bench_demo_XXXXXX";
    std::string root = mkdtemp(pattern);
    std::string world = root + "/world/", client = root + "/client/";
    fs::copy(std::string(U3D_BIN_DIR) + "/../demo/world", world, fs::copy_options::recursive);
    fs::remove(world + ".accounts");
    fs::create_directories(client);
    fs::copy_file(std::string(U3D_BIN_DIR) + "/client.xc", client + "client.xc");
    fs::copy_file(std::string(U3D_BIN_DIR) + "/arialbd.ttf", client + "arialbd.ttf");
    std::ofstream(client + "settings.txt") << "host=127.0.0.1\nuser=bench\npassword=\n";

    Process server("u3d-server", {"--port", "0", world});
    std::string port = std::to_string(server_port(&server));
    if (port == "0") {
        fprintf(stderr, "bench_demo: the server did not start\n");
        return 1;
    }
    std::vector<double> first, again;
    std::vector<double> fps;
    for (int run = 0; run < runs; ++run) {
        for (bool fresh : {true, false}) {
            if (fresh)
                for (const char* name : {"floor.xc", "wall.xc", "crate.xc", "spinner.xc", "avatar.xc", "floor.jpg",
                                         "wall.jpg", "crate.jpg"})
                    fs::remove(client + name);
            auto start = Clock::now();
            Process u3d("u3d", {"--show-fps", "--dir", client, "--port", port});
            XWindowInfo window;
            bool seen = x.wait_for_window("Unnamed 3D Engine!", &window, 20, u3d.pid());
            while (seen && !world_visible(&x, window)) {
                if (Clock::now() - start > std::chrono::seconds(20)) {
                    seen = false;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (!seen) {
                fprintf(stderr, "bench_demo: the world did not appear\n");
                return 1;
            }
            (fresh ? first : again).push_back(ms);
            if (!fresh && run == 0) {
                // Frames per second in the running world: the client's own
                // count over five seconds.
                int before = u3d.count("FPS: ");
                while (u3d.count("FPS: ") < before + 6) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::vector<std::string> lines = u3d.lines();
                int taken = 0;
                for (auto it = lines.rbegin(); it != lines.rend() && taken < 5; ++it)
                    if (it->rfind("FPS: ", 0) == 0) {
                        fps.push_back(atof(it->c_str() + 5));
                        ++taken;
                    }
            }
            x.request_close(window.id);
            u3d.wait_exit(10);
        }
    }
    FILE* cpu = popen("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2", "r");
    char model[256] = "";
    if (cpu) {
        if (!fgets(model, sizeof model, cpu)) model[0] = 0;
        pclose(cpu);
    }
    printf("CPU:%s", model[0] ? model : " unknown\n");
    printf("start-up to the world on the screen, median of %d runs:\n", runs);
    printf("  first run (every file fetched):  %.0f ms\n", median(first));
    printf("  later run (every file current):  %.0f ms\n", median(again));
    printf("frames per second in the demo world (500 x 380, median of 5 s): %.0f\n", median(fps));
    server.signal(2);
    server.wait_exit(10);
    fs::remove_all(root);
    return 0;
}
