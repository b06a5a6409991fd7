// Two hosts in one process, each with its own native table: the client's
// world and the development server's sessions. Native 126 is the client's
// prim_begin and the server's server_log; a run must reach its own host's,
// whatever runs beside it.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include "platform/last_error.h"
#include "server.h"
#include "server_natives.h"
#include "vm/instance.h"
#include "vm/native.h"
#include "world/assembled_module.h"
#include "world/entity.h"
#include "world/locks.h"
#include "world/run_context.h"
#include "world/world.h"
#include "world/world_fixture.h"

namespace {

// The text goes to 0x100, whose address is native 126's one argument: the
// client begins a primitive of mode 256, the server logs the text.
const char* const kCalls126 = R"(
.section text
    .asciz "native 126 here"
.code
    movi.4 r8, 0x100
    movi.4 r9, text
    section r8, r9
    arg.4 0x100
    native 126
    pop.8 r0
    ret
)";

using NativeTables = WorldFixture;

TEST_F(NativeTables, ClientAndServerEachCallTheirOwnNative126) {
    ModulePtr module = assemble_module(kCalls126);
    ASSERT_TRUE(module);
    const NativeTable* client = world_native_table();
    NativeTable server;
    server_natives_build_table(&server);
    ASSERT_EQ(native_table_size(client), 248);
    ASSERT_EQ(native_table_size(&server), 139);

    // The client's runs draw on an entity their context holds selected; the
    // server's runs log as their player.
    RunContext* context = new_run_context(module.get());
    ASSERT_NE(context, nullptr);
    Entity* target = nullptr;
    {
        LockGuard hold(g_locks->open);
        target = create_entity(nullptr, nullptr, "target", -1);
        Instance holder;
        holder.run_context = context;
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(open_entity(&holder, target->id, 0), 0);
        ASSERT_EQ(select_entity(&holder, target->id), 0);
    }
    ServerRun player{7, "player"};
    RunContext* server_context = reinterpret_cast<RunContext*>(&player);

    std::atomic<int> failed_runs{0};
    auto run = [&](const NativeTable* natives, RunContext* run_context) {
        int created = run_module(module.get(), natives, 1024, run_context, nullptr, nullptr,
                                 nullptr, 0, nullptr);
        if (created != 1 || get_last_error() != ERROR_SUCCESS) failed_runs.fetch_add(1);
    };
    const int kAlternating = 20, kEachAtOnce = 100;
    testing::internal::CaptureStdout();
    // One after the other on one thread, then both hosts on threads of their
    // own at once.
    for (int i = 0; i < kAlternating; ++i) {
        run(client, context);
        run(&server, server_context);
    }
    std::thread client_thread([&] {
        for (int i = 0; i < kEachAtOnce; ++i) run(client, context);
    });
    std::thread server_thread([&] {
        for (int i = 0; i < kEachAtOnce; ++i) run(&server, server_context);
    });
    client_thread.join();
    server_thread.join();
    std::string printed = testing::internal::GetCapturedStdout();
    end_run(context);
    EXPECT_EQ(failed_runs.load(), 0);

    int logged = 0;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) logged += line == "[player] native 126 here";
    EXPECT_EQ(logged, kAlternating + kEachAtOnce);

    LockGuard draw(g_locks->draw);
    const std::vector<Primitive>& list = target->root.primitives;
    ASSERT_EQ(list.size(), (size_t)(kAlternating + kEachAtOnce));
    for (const Primitive& primitive : list) {
        EXPECT_EQ(primitive.type, PRIM_BEGIN);
        EXPECT_EQ(primitive.operands[0], 256.0f);
    }
}

}  // namespace
