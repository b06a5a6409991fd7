// Event delivery in a started world: queued events in the entity's module
// and in posting order, events dropped or kept pending while a module is
// missing, timers, client events with their texts, failing runs, and the
// console's "log" command.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vm/native.h"
#include "world/events.h"
#include "world/natives.h"
#include "world/run_context.h"
#include "world/world_state.h"
#include "world/assembled_module.h"
#include "world/world_support.h"

namespace {

using WorldEvents = WorldTest;

TEST_F(WorldEvents, QueuedEventsRunInTheEntityModuleInPostingOrder) {
    ASSERT_TRUE(install_module("echo.xc", kEchoModule));
    Entity* entity = create("echo.xc");  // event 1 at creation: the module is there
    ASSERT_TRUE(console_.wait_for("event=1,0,0"));
    for (int i = 2; i <= 20; ++i) EXPECT_EQ(queue_event(entity, i, i * 10, -i), 0);
    ASSERT_TRUE(console_.wait_for("event=20,200,-20"));
    std::vector<std::string> lines = console_.lines();
    ASSERT_EQ(lines.size(), 20u);
    for (int i = 1; i <= 20; ++i) {
        std::string expected = i == 1 ? "event=1,0,0"
                                      : "event=" + std::to_string(i) + "," + std::to_string(i * 10) + "," +
                                            std::to_string(-i);
        EXPECT_EQ(lines[(size_t)i - 1], expected);
    }
}

// An entity whose module has not arrived: a plain queued event is dropped;
// one posted to the entity waits in it and is delivered, in order, once the
// entity is both visible and active.
TEST_F(WorldEvents, EventsWaitForTheModuleOrAreDropped) {
    Entity* entity = create("later.xc");
    ASSERT_NE(entity, nullptr);
    ASSERT_NE(entity->module, nullptr);
    EXPECT_EQ(queue_event(entity, 5, 0, 0), 1);
    EXPECT_EQ(post_to_entity(entity, 6, 60), 0);
    EXPECT_EQ(post_to_entity(entity, 7, 70), 0);
    EXPECT_EQ(entity->pendingEvents.size(), 2u);

    // The module arrives (as the file transfer stores it), then the entity
    // is made visible and active.
    ModulePtr arrived = assemble_module(kEchoModule);
    ASSERT_TRUE(arrived);
    entity->module->module.store(arrived.release());
    set_entity_flag(entity, ENTITY_VISIBLE, 1);
    EXPECT_EQ(entity->pendingEvents.size(), 2u);  // one flag is not enough
    set_entity_flag(entity, ENTITY_ACTIVE, 1);
    ASSERT_TRUE(console_.wait_for("event=7,70,0"));
    std::vector<std::string> lines = console_.lines();
    EXPECT_EQ(lines, (std::vector<std::string>{"event=6,60,0", "event=7,70,0"}));
    EXPECT_TRUE(entity->pendingEvents.empty());

    // A module that failed to load keeps nothing pending either.
    Entity* broken = create("broken.xc");
    broken->module->flags.store(MODULE_ENTRY_FAILED);
    EXPECT_EQ(post_to_entity(broken, 8, 0), 1);
    EXPECT_TRUE(broken->pendingEvents.empty());
}

TEST_F(WorldEvents, TimersFireOnTheirTick) {
    ASSERT_TRUE(install_module("echo.xc", kEchoModule));
    Entity* entity = create("echo.xc");
    ASSERT_TRUE(console_.wait_for("event=1,0,0"));
    EXPECT_EQ(add_timer(entity, 3, 30, 300, true), 0);
    EXPECT_EQ(add_timer(entity, 1, 10, 100, true), 0);
    EXPECT_EQ(add_timer(entity, 0, 11, 110, true), 0);  // at most one tick, too
    EXPECT_EQ(add_timer(entity, 2, 20, 200, false), 0);  // no event: it just goes
    tick_timers();
    ASSERT_TRUE(console_.wait_for("event=11,110,0"));
    ASSERT_TRUE(console_.wait_for("event=10,100,0"));
    tick_timers();
    tick_timers();
    ASSERT_TRUE(console_.wait_for("event=30,300,0"));
    std::vector<std::string> lines = console_.lines();
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.back(), "event=30,300,0");

    // A deleted entity's timers post nothing.
    EXPECT_EQ(add_timer(entity, 1, 40, 0, true), 0);
    remove(entity);
    tick_timers();
    Entity* witness = create("echo.xc");
    ASSERT_TRUE(console_.wait_for("event=1,0,0", 10, 4));
    EXPECT_EQ(console_.lines().size(), 5u);
    (void)witness;
}

// A run that fails is reported, and the events after it still run.
TEST_F(WorldEvents, AFailingRunIsReportedAndTheNextRuns) {
    ASSERT_TRUE(install_module("fail.xc", R"(
        pop.4 r1
        pop.4 r2
        movi.4 r3, 0
        divu.4 r1, r3       ; code 6
        ret
    )"));
    ASSERT_TRUE(install_module("echo.xc", kEchoModule));
    Entity* failing = create("fail.xc");
    create("echo.xc");
    ASSERT_TRUE(console_.wait_for("event=1,0,0"));
    std::vector<std::string> lines = console_.lines();
    EXPECT_EQ(lines.front(),
              "Queued event 1 for entity #" + std::to_string(failing->id) + " exited with error code 6");
}

// Client events run in the client module, which reads the texts it was
// given; a line entered in the console is one.
TEST_F(WorldEvents, ClientEventsCarryTheirTexts) {
    ModuleEntry* client = install_module("client.xc", kClientEchoModule);
    ASSERT_TRUE(client);
    set_client_module(client->module.load());
    ASSERT_EQ(start_client_event_thread(), 1);
    EXPECT_EQ(post_client_event(CLIENT_EVENT_START, 0, 0, 0, nullptr, nullptr), 0);
    console_enter_line("hello there");
    console_enter_line("");
    console_enter_line("Log x.txt");
    console_enter_line("logx");
    EXPECT_EQ(post_client_event(CLIENT_EVENT_PICK, 7, 2, 0, nullptr, nullptr), 0);
    ASSERT_TRUE(console_.wait_for("client=5,7,2:"));
    EXPECT_EQ(console_.lines(),
              (std::vector<std::string>{"client=6,0,0:", "client=4,0,0:hello there", "client=4,0,0:",
                                        "client=4,0,0:Log x.txt", "client=4,0,0:logx", "client=5,7,2:"}));
    EXPECT_FALSE(std::filesystem::exists(directory_ + "x.txt"));
}

// The client module has no entity: its timers are client timers, which come
// back to it as client events after their ticks of 100 ms, without a world
// tick (there is none before a login). A timer without the fire bit posts
// nothing, and a run of any other module without an entity gets no timer.
TEST_F(WorldEvents, ClientModuleTimersComeBackAsClientEvents) {
    ModuleEntry* client = install_module("client.xc", R"(
.section format
    .asciz "client=%d,%d"
.code
    pop.4 r1              ; type
    pop.4 r2              ; a
    movi.4 r5, 0x100
    movi.4 r6, format
    section r5, r6
    arg.4 0x200
    arg.4 0x100
    argr.4 r1
    argr.4 r2
    native sprintf
    pop.8 r0
    arg.4 0x200
    native console_print
    pop.8 r0
    movi.4 r3, 6
    cmpu.4 r1, r3
    jne done
    arg.4 3               ; ticks, event, a
    arg.4 21
    arg.4 2
    native timer_add_event
    pop.8 r0
    arg.4 1
    arg.4 20
    arg.4 1
    native timer_add_event
    pop.8 r0
    arg.4 1
    arg.4 22
    arg.4 3
    native timer_add
    pop.8 r0
done:
    ret
)");
    ASSERT_TRUE(client);
    set_client_module(client->module.load());
    ASSERT_EQ(start_client_event_thread(), 1);
    auto posted = std::chrono::steady_clock::now();
    EXPECT_EQ(post_client_event(CLIENT_EVENT_START, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_TRUE(console_.wait_for("client=21,2"));
    EXPECT_GE(std::chrono::steady_clock::now() - posted, std::chrono::milliseconds(300))
        << "three ticks of 100 ms";
    EXPECT_EQ(console_.lines(), (std::vector<std::string>{"client=6,0", "client=20,1", "client=21,2"}));
    EXPECT_EQ(client_timer_count(), 0u);

    ModuleEntry* other = install_module("other.xc", "ret");
    ASSERT_TRUE(other);
    for (Module* module : {other->module.load(), client->module.load()}) {
        std::vector<uint8_t> memory(256);
        Instance run;
        run.memory = memory.data();
        run.memory_size = (int32_t)memory.size();
        run.run_context = new_run_context(module);
        uint64_t args[3] = {50, 23, 0};
        uint64_t result =
            call_native(world_native_table(), native_index("timer_add_event"), &run, 3, args);
        EXPECT_EQ(result, module == other->module.load() ? 1u : 0u);
        end_run(run.run_context);
    }
    EXPECT_EQ(client_timer_count(), 1u);
}

TEST_F(WorldEvents, TheLogCommandOpensTheLogInTheClientDirectory) {
    log_printf("before the log exists\n");
    console_enter_line("log run.txt");
    std::string path = directory_ + "run.txt";
    ASSERT_TRUE(console_.wait_for("Logging to " + path));
    log_printf("Correcting %s between (%g, %g, %g)\n", "crate", 1.0, 2.0, 3.5);
    // Each write is flushed: the file holds it before the log is closed.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Correcting crate between (1, 2, 3.5)\n");
    console_enter_line("log no/such/dir.txt");
    EXPECT_TRUE(console_.wait_for("Can't open " + directory_ + "no/such/dir.txt"));
    log_printf("still here\n");
    std::ifstream again(path);
    std::stringstream all;
    all << again.rdbuf();
    EXPECT_EQ(all.str(), "Correcting crate between (1, 2, 3.5)\nstill here\n");
}

// A name from a module can't begin a line of the log or reach a terminal
// that shows it: its control characters are written escaped, and only the
// message's own line end stays.
TEST_F(WorldEvents, LogLinesCarryNoControlCharacters) {
    console_enter_line("log names.txt");
    std::string path = directory_ + "names.txt";
    ASSERT_TRUE(console_.wait_for("Logging to " + path));
    log_printf("Stopping %s (#%d): its placement or motion is not finite\n", "crate\nforged line\x1b[2J", 5);
    log_printf("%s\n", "tab\tstays");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "Stopping crate\\x0Aforged line\\x1B[2J (#5): its placement or motion is not finite\n"
              "tab\tstays\n");
}

// A run that holds an entity another run deletes never meets it again.
TEST_F(WorldEvents, DeletionLeavesTheRunsThatHeldTheEntity) {
    Entity* target = create();
    std::vector<uint8_t> memory(1024);
    Instance run;
    run.memory = memory.data();
    run.memory_size = (int32_t)memory.size();
    run.run_context = new_run_context(nullptr);
    {
        LockGuard hold(g_locks->open);
        ASSERT_EQ(open_entity(&run, target->id, 1), 0);
        ASSERT_EQ(select_entity(&run, target->id), 0);
        EXPECT_EQ(current_entity(&run), target);
    }
    remove(target);
    {
        LockGuard hold(g_locks->open);
        EXPECT_EQ(current_entity(&run), nullptr);
        EXPECT_EQ(run.run_context->openCount, 0);
        EXPECT_TRUE(run.run_context->openList.empty());
    }
    end_run(run.run_context);
}

}  // namespace
