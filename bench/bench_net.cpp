// The network paths: a 100 MB file fetched by the file transfer from
// u3d-server on loopback, against a raw loopback copy that receives in the
// same 1,024-byte pieces and writes them to a file; and instructions the
// server streams, executed per second by the client's session.
//
//   BM_FileTransfer     the client's transfer thread, the real server
//   BM_RawCopy          send and receive on loopback, 1,024 bytes at a time
//   BM_StreamedInstructions  the session's streamed run
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/session/fake_server.h"
#include "session/downloads.h"
#include "session/session.h"
#include "world/session_state.h"
#include "platform/client_dir.h"
#include "platform/threads.h"
#include "platform/write_quota.h"
#include "vm/instance.h"
#include "world/console.h"
#include "world/entity.h"
#include "world/locks.h"
#include "world/world.h"

// Passed to posix_spawn so that u3d-server runs with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
// Decimal megabytes: 100,000,000 bytes, used for the served file, the raw copy's stop condition
// and both byte counters.
constexpr int64_t kFileSize = 100 * 1000 * 1000;

// A temporary root holding a world directory for the server and a client directory, plus
// world/big.bin of exactly kFileSize bytes. It is written in 1 MiB blocks with the last one cut
// short: 95 blocks give 99,614,720 bytes, leaving a final write of 385,280.
struct Directories {
    std::string root, world, client;
    Directories() {
        char pattern[] = "/tmp/u3d_bench_net_XXXXXX";
        root = mkdtemp(pattern);
        world = root + "/world/";
        client = root + "/client/";
        fs::create_directories(world);
        fs::create_directories(client);
        std::vector<char> block(1 << 20, 'x');
        std::ofstream out(world + "big.bin", std::ios::binary);
        for (int64_t written = 0; written < kFileSize; written += (int64_t)block.size())
            out.write(block.data(), (std::streamsize)std::min<int64_t>((int64_t)block.size(), kFileSize - written));
    }
    // Removes the whole root, including server.log, which start_server writes beside the world
    // directory.
    ~Directories() { fs::remove_all(root); }
};

// Console lines seen so far; BM_StreamedInstructions waits on it to tell when the session has
// connected and when the stream has finished.
std::atomic<int> g_lines{0};
void count_line(const char*, void*) { g_lines.fetch_add(1); }

// A started client world with the session wired in.
struct ClientWorld {
    // The client directory is set before init_world, and the session is installed before the
    // download service and the login. Both write limits are raised to the largest int64 so that no
    // quota can stop the 100 MB file.
    explicit ClientWorld(const std::string& directory) {
        client_directory_set(directory.c_str());
        write_quota_set_limits(INT64_MAX, INT64_MAX);
        init_world();
        session_install();
        download_init();
        console_set_sink(count_line, nullptr);
        session_set_login("127.0.0.1", "bench", "bench");
    }
    // Besides tearing the world down, this clears the shutdown and VM-stop flags, because
    // BM_StreamedInstructions builds a fresh ClientWorld on every iteration.
    ~ClientWorld() {
        request_shutdown();
        world_cleanup();
        shutdown_flag_clear();
        vm_stop_clear();
        console_set_sink(nullptr, nullptr);
    }
};

// u3d-server on a free port, which the client is given (read back from
// the server's log).
pid_t start_server(const std::string& world) {
    std::string program = std::string(U3D_BIN_DIR) + "/u3d-server";
    std::string log = world + "../server.log";
    std::string port_option = "--port", any = "0";
    std::vector<char*> argv{program.data(), port_option.data(), any.data(), const_cast<char*>(world.c_str()),
                            nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output (descriptor 1) goes to the log, which is where the port is read back from.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Polls up to 100 times, 50 ms apart (about 5 s), for a first line containing "listening on",
    // and takes the number after its last colon as the port. If the line never appears,
    // g_session.port keeps its previous value and the pid is returned anyway.
    for (int tries = 0; tries < 100; ++tries) {
        std::ifstream in(log);
        std::string line;
        int port = 0;
        if (std::getline(in, line) && line.find("listening on") != std::string::npos &&
            sscanf(line.c_str() + line.rfind(':') + 1, "%d", &port) == 1) {
            g_session.port.store(port);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pid;
}

void BM_FileTransfer(benchmark::State& state) {
    Directories dirs;
    pid_t server = start_server(dirs.world);
    ClientWorld world(dirs.client);
    // Started after the world exists, so the queued request below has a thread to serve it.
    download_thread_start();
    Entity* entity;
    {
        LockGuard open(g_locks->open);
        // The download is queued on behalf of this entity's id and serial.
        entity = create_entity(nullptr, nullptr, nullptr, -1);
    }
    for (auto _ : state) {
        // Deleting the previous copy first makes the wait below see only this iteration's
        // transfer.
        fs::remove(dirs.client + "big.bin");
        download_queue_file("big.bin", entity->id, entity->serial, nullptr, 1, 0, 0);
        // Done when the file is in place (it is renamed there whole).
        while (!fs::exists(dirs.client + "big.bin")) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The byte total assumes every iteration moved the whole file.
    state.SetBytesProcessed(state.iterations() * kFileSize);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
}
BENCHMARK(BM_FileTransfer)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Each iteration builds a fresh listener, sender thread and connection. The copy of content into a
// byte vector happens inside the timed sender.
void BM_RawCopy(benchmark::State& state) {
    Directories dirs;
    std::vector<char> content(kFileSize, 'x');
    for (auto _ : state) {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener, (sockaddr*)&address, sizeof address);
        listen(listener, 1);
        // sin_port was left at 0, so the kernel picked a free port, which getsockname now reads
        // back for connect.
        getsockname(listener, (sockaddr*)&address, &length);
        std::thread sender([&] {
            int fd = accept(listener, nullptr, nullptr);
            FakeServer::send_bytes(fd, std::vector<uint8_t>(content.begin(), content.end()));
            close(fd);
        });
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        connect(fd, (sockaddr*)&address, sizeof address);
        FILE* out = fopen((dirs.client + "raw.bin").c_str(), "wb");
        char buffer[1024];
        int64_t total = 0;
        while (total < kFileSize) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            // The copy stops at end of stream or on a receive error, even if it falls short of
            // kFileSize.
            if (n <= 0) break;
            fwrite(buffer, 1, (size_t)n, out);
            total += n;
        }
        fclose(out);
        close(fd);
        sender.join();
        close(listener);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_RawCopy)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// inc.4 r1, a million times, then console_print of an empty string.
void BM_StreamedInstructions(benchmark::State& state) {
    Directories dirs;
    const int instructions = 1000000;
    std::vector<uint8_t> stream;
    // Built once, outside the timed loop: two bytes per instruction, then a fixed ten-byte tail.
    for (int i = 0; i < instructions; ++i) stream.insert(stream.end(), {169, 1});
    stream.insert(stream.end(), {190, 0, 1, 0, 0, 165, 196, 0, 182, 0});
    for (auto _ : state) {
        state.PauseTiming();
        FakeServer server;
        // The port must be stored before ClientWorld starts the session, so that the session
        // connects to this fake server.
        g_session.port.store(server.port());
        ClientWorld world(dirs.client);
        world_services()->start_input_session();
        int fd = server.accept_one();
        FakeServer::take_login(fd, 0);
        while (g_lines.load() == 0) std::this_thread::yield();  // "Connected"
        // Only the single line printed after the stream counts as done. Setup and the "Connected"
        // line are excluded from timing.
        int target = g_lines.load() + 1;
        state.ResumeTiming();
        FakeServer::send_bytes(fd, stream);
        while (g_lines.load() < target) std::this_thread::yield();
        state.PauseTiming();
        close(fd);
        // Reset so that the next iteration's wait for the first line blocks until that session
        // connects.
        g_lines.store(0);
        state.ResumeTiming();
    }
    state.counters["instructions_per_second"] =
        benchmark::Counter((double)state.iterations() * instructions, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamedInstructions)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
