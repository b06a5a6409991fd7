// Event delivery: queued events through the queued-event thread to an
// entity's module, each run in a fresh instance, against Lua 5.4 calling a
// Lua handler once per event through lua_pcall.
//
//   BM_QueuedEvents/10240     the client's event memory (10 KB)
//   BM_QueuedEvents/1048576   1 MB of memory per event run
//   BM_LuaHandler             the same handler in Lua, called from C++
//
// The handler does about 100 instructions of work (a loop of 24 rounds of
// add, compare and jump) and one native, console_print, whose sink counts
// the events that ran. One benchmark iteration posts a batch of events and
// waits until all of them have run; the counter is events per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <lua5.4/lua.hpp>

#include "platform/client_dir.h"
#include "platform/threads.h"
#include "vm/module.h"
#include "world/console.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/locks.h"
#include "world/world.h"
#include "xc_assemble.h"

namespace {

constexpr int kBatch = 2000;

// 4 pops, 24 x (add, inc, cmp, jlt) = 96, the native call and its argument,
// a pop and the return: 104 instructions.
const char* const kHandler = R"(
.section text
    .asciz "x"
.code
    pop.4 r1
    pop.4 r2
    pop.4 r3
    pop.4 r4
    movi.4 r5, 0
    movi.4 r6, 24
loop:
    add.4 r7, r5
    inc.4 r5
    cmpu.4 r5, r6
    jlt loop
    movi.4 r8, 0x100
    movi.4 r9, text
    section r8, r9
    arg.4 0x100
    native console_print
    pop.8 r0
    ret
)";

std::atomic<int64_t> g_ran{0};
void count_line(const char*, void*) { g_ran.fetch_add(1, std::memory_order_relaxed); }

struct World {
    std::string directory;
    Entity* entity = nullptr;

    World() {
        char pattern[] = "/tmp/u3d_bench_events_XXXXXX";
        directory = std::string(mkdtemp(pattern)) + "/";
        client_directory_set(directory.c_str());
        init_world();
        console_set_sink(count_line, nullptr);
        std::vector<uint8_t> bytes;
        std::string messages;
        if (xc_assemble_text("handler.xcs", kHandler, {}, &bytes, &messages) != 0) abort();
        std::ofstream(directory + "handler.xc", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
        lookup_module("handler.xc", nullptr, true);
        LockGuard hold(g_locks->open);
        entity = create_entity("handler.xc", nullptr, nullptr, -1);
    }
    ~World() {
        request_shutdown();
        world_cleanup();
        std::filesystem::remove_all(directory);
    }
};

World& world() {
    static World instance;
    return instance;
}

void BM_QueuedEvents(benchmark::State& state) {
    World& w = world();
    set_event_memory_size((int32_t)state.range(0));
    // Let the creation event run first.
    while (g_ran.load() < 1) std::this_thread::yield();
    for (auto _ : state) {
        int64_t target = g_ran.load() + kBatch;
        for (int i = 0; i < kBatch; ++i) queue_event(w.entity, 2, i, 0);
        while (g_ran.load() < target) std::this_thread::yield();
    }
    state.counters["events_per_second"] =
        benchmark::Counter((double)state.iterations() * kBatch, benchmark::Counter::kIsRate);
    set_event_memory_size(EVENT_MEMORY_SIZE);
}
BENCHMARK(BM_QueuedEvents)->Arg(10240)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

int lua_console_print(lua_State* lua) {
    count_line(lua_tostring(lua, 1), nullptr);
    return 0;
}

const char* const kLuaHandler = R"(
function handler(type, entity, a, b)
    local sum = 0
    for i = 0, 23 do sum = sum + i end
    console_print("x")
    return sum
end
)";

void BM_LuaHandler(benchmark::State& state) {
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    lua_register(lua, "console_print", lua_console_print);
    if (luaL_dostring(lua, kLuaHandler) != LUA_OK) abort();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            lua_getglobal(lua, "handler");
            lua_pushinteger(lua, 2);
            lua_pushinteger(lua, 1);
            lua_pushinteger(lua, i);
            lua_pushinteger(lua, 0);
            if (lua_pcall(lua, 4, 1, 0) != LUA_OK) abort();
            lua_pop(lua, 1);
        }
    }
    state.counters["events_per_second"] =
        benchmark::Counter((double)state.iterations() * kBatch, benchmark::Counter::kIsRate);
    lua_close(lua);
}
BENCHMARK(BM_LuaHandler)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
