// The world model through its natives, as module code uses it: modules that
// call natives on the event threads of a started world, and what they leave
// in entities, parts, the grid, events and timers.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "vm/instance.h"
#include "vm/native.h"
#include "world/collision_queue.h"
#include "world/events.h"
#include "world/grid.h"
#include "world/natives.h"
#include "world/world.h"
#include "platform/threads.h"
#include "world/run_context.h"
#include "world/world_state.h"
#include "world/assembled_module.h"
#include "world/world_support.h"

namespace {

using WorldModel = WorldTest;

TEST_F(WorldModel, ServerEntityExistsFromTheStart) {
    Entity* server = entity(0);
    ASSERT_NE(server, nullptr);
    EXPECT_STREQ(server->name, "Server");
    EXPECT_EQ(server->mass, 0.0);
    EXPECT_TRUE(server->flags.load() & ENTITY_UNBOUNDED);
    EXPECT_EQ(server->module, nullptr);
}

// What the module registry reports reaches the Console: a module that can't
// be loaded, and one whose download the queue refuses.
TEST_F(WorldModel, RegistryMessagesReachTheConsole) {
    // The download hook answers 1 for every request, which is what the "download refused" case
    // needs; it is set back to nullptr at the end so that later tests get the registry's own
    // behaviour.
    module_registry_set_download_request([](Entity*, ModuleEntry*, const char*) { return 1; });
    // One registry situation: a label for SCOPED_TRACE, the action that provokes the message, and
    // the Console line expected from it.
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* line;
    };
    const Case cases[] = {
        {"not on disk", [] { lookup_module("absent.xc", nullptr, true); }, "Can't load module absent.xc!"},
        {"a name outside the rules", [] { lookup_module("../up.xc", nullptr, true); }, "Can't load module ../up.xc!"},
        {"download refused", [this] { create("fetch.xc"); }, "Can't queue download of module fetch.xc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The line count taken before the action is passed to wait_for, so a matching line printed
        // by an earlier case can't satisfy this one.
        size_t before = console_.lines().size();
        c.act();
        EXPECT_TRUE(console_.wait_for(c.line, 5, before));
    }
    module_registry_set_download_request(nullptr);
}

// Ids are handed out lowest-free first: removing entity 1 frees its slot, and the next plain
// create takes id 1 again.
TEST_F(WorldModel, IdsAreReusedAndRequestedIdsTakeTheirSlot) {
    Entity* first = create();
    EXPECT_EQ(first->id, 1);
    remove(first);
    EXPECT_EQ(entity(1), nullptr);
    Entity* again = create();
    EXPECT_EQ(again->id, 1);  // the lowest free id

    // A requested id of 10 is honoured even though 2 to 9 are free. The table then has 11 slots,
    // ids 0 to 10, with the gap left empty. The next plain create still fills the lowest gap,
    // giving id 2.
    Entity* far = create(nullptr, nullptr, 10);
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->id, 10);
    for (int id = 2; id < 10; ++id) EXPECT_EQ(entity(id), nullptr) << id;
    EXPECT_EQ(g_world->table.size(), 11u);
    EXPECT_EQ(create()->id, 2);

    // A requested id that holds an entity: that one goes, as a deletion would
    // take it, and leaves no trace in the list.
    Entity* replacement = create(nullptr, "new", 10);
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(entity(10), replacement);
    // The displaced entity must be unlinked from the entity list as well as the table. Counting id
    // 10 along the list proves that only the replacement is left.
    int in_list = 0;
    for (Entity* e = g_world->entities; e; e = e->next) in_list += e->id == 10;
    EXPECT_EQ(in_list, 1);

    // ENTITY_ID_LIMIT itself is out of range and refused with nullptr; ENTITY_ID_LIMIT - 1 is the
    // highest id that can be requested.
    EXPECT_EQ(create(nullptr, nullptr, ENTITY_ID_LIMIT), nullptr);
    EXPECT_EQ(create(nullptr, nullptr, ENTITY_ID_LIMIT - 1)->id, ENTITY_ID_LIMIT - 1);
}

// Entities 1 to 5 fill all five open slots. Reopening held entity 3 is then refused like any sixth
// open. Closing 2 clears the selection, so entity_id gives -1. With four held, opening 3 a second
// time succeeds, so a held entity can take a second slot when there is room. Entity 6 never
// opened, so selecting it fails, and id 99 names no entity.
TEST_F(WorldModel, OpenHoldsAtMostFiveAndCloseDropsTheSelection) {
    for (int i = 0; i < 6; ++i) create();
    std::vector<Call> calls;
    for (int id = 1; id <= 5; ++id) calls.push_back({"entity_open", {number(id), number(0)}});
    calls.push_back({"entity_open", {number(3), number(0)}, "reopen_held"});    // the sixth, even held
    calls.push_back({"entity_open", {number(6), number(0)}, "sixth"});
    calls.push_back({"entity_select", {number(2)}});
    calls.push_back({"entity_id", {}});
    calls.push_back({"entity_close", {number(2)}});
    calls.push_back({"entity_id", {}, "after_close"});
    calls.push_back({"entity_open", {number(3), number(0)}, "reopen_with_room"});
    calls.push_back({"entity_select", {number(6)}, "select_unopened"});
    calls.push_back({"entity_open", {number(99), number(0)}, "open_missing"});
    // run_calls prints one line per call with its label and result, then "done". The expected list
    // therefore has one entry per call plus the final "done".
    std::vector<std::string> lines = run_calls("open.xc", calls);
    std::vector<std::string> expected = {
        printed("entity_open", 0), printed("entity_open", 0), printed("entity_open", 0),
        printed("entity_open", 0), printed("entity_open", 0), printed("reopen_held", 1),
        printed("sixth", 1), printed("entity_select", 0), printed("entity_id", 2),
        printed("entity_close", 0), printed("after_close", -1), printed("reopen_with_room", 0),
        printed("select_unopened", 1), printed("open_missing", 1), "done"};
    EXPECT_EQ(lines, expected);
}

// Parts are numbered in the order they are made; each new part is the last
// child of the part that was current, and becomes current.
TEST_F(WorldModel, PartsFormATreeUnderTheCurrentPart) {
    // Traced: part 1 goes under the root and becomes current, so part 2 goes under part 1.
    // Selecting 0 returns to the root, so part 3 becomes part 1's next sibling. Selecting part 4
    // fails because only three parts exist, and the current part stays 3.
    Entity* target = create();
    std::vector<Call> calls = {
        {"entity_open", {number(target->id), number(0)}},
        {"entity_select", {number(target->id)}},
        {"part_add", {}},
        {"part_add", {}},
        {"part_select", {number(0)}},
        {"part_add", {}},
        {"part_select", {number(4)}, "select_missing"},
    };
    std::vector<std::string> lines = run_calls("parts.xc", calls);
    // Indexes into lines follow the call order: 0 open, 1 select, 2 and 3 the first two part_add,
    // 4 part_select 0, 5 the third part_add, 6 the failed select.
    ASSERT_EQ(lines.size(), calls.size() + 1);
    EXPECT_EQ(lines[2], printed("part_add", 1));
    EXPECT_EQ(lines[3], printed("part_add", 2));
    EXPECT_EQ(lines[5], printed("part_add", 3));
    EXPECT_EQ(lines[6], printed("select_missing", 1));
    LockGuard pool(g_locks->part_pool);
    ASSERT_EQ(target->partCount, 3);
    EntityPart* one = pool_part(target->partIndex[0]);
    EntityPart* two = pool_part(target->partIndex[1]);
    EntityPart* three = pool_part(target->partIndex[2]);
    EXPECT_EQ(target->root.firstChild, one->poolIndex);
    // Parts directly under the root carry parent -1; only parts nested under another part name a
    // pool index as parent.
    EXPECT_EQ(one->parent, -1);
    EXPECT_EQ(one->firstChild, two->poolIndex);
    EXPECT_EQ(two->parent, one->poolIndex);
    EXPECT_EQ(one->nextSibling, three->poolIndex);
    EXPECT_EQ(three->prevSibling, one->poolIndex);
    EXPECT_EQ(three->parent, -1);
    EXPECT_EQ(target->currentPart, 3);
}

// A triangle drawn the usual way is five commands on the current part.
TEST_F(WorldModel, DrawingListOfATriangle) {
    // With no part_add, the current part is the root, so all five commands land in
    // target->root.primitives. The begin command keeps its mode 4 as operand 0, and each vertex
    // keeps x, y, z as operands 0 to 2.
    Entity* target = create();
    std::vector<Call> calls = {
        {"entity_open", {number(target->id), number(0)}},
        {"entity_select", {number(target->id)}},
        {"prim_begin", {number(4)}},
        {"prim_vertex", {real(0), real(1), real(-5)}},
        {"prim_vertex", {real(-1), real(-1), real(-5)}},
        {"prim_vertex", {real(1), real(-1), real(-5)}},
        {"prim_end", {}},
    };
    std::vector<std::string> lines = run_calls("draw.xc", calls);
    ASSERT_EQ(lines.size(), calls.size() + 1);
    // The primitive list is read under the draw lock.
    LockGuard draw(g_locks->draw);
    const std::vector<Primitive>& list = target->root.primitives;
    ASSERT_EQ(list.size(), 5u);
    const int codes[] = {PRIM_BEGIN, PRIM_VERTEX, PRIM_VERTEX, PRIM_VERTEX, PRIM_END};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list[(size_t)i].type, codes[i]);
    EXPECT_EQ(list[0].operands[0], 4.0f);
    EXPECT_EQ(list[1].operands[1], 1.0f);
    EXPECT_EQ(list[3].operands[2], -5.0f);
}

// Without an open and selected entity, every native that needs one gives
// its failure value and changes nothing.
TEST_F(WorldModel, EntityNativesWithoutACurrentEntity) {
    // Each case pairs a native and plausible arguments with the value it must print when nothing
    // is open and selected. That value is 1 for most natives, and -1 for entity_id and
    // entity_get_reserved.
    struct Case {
        const char* native;
        std::vector<Arg> args;
        int32_t failure;
    };
    const std::vector<float> vector3 = {1, 2, 3};
    const std::vector<float> matrix(16, 1.0f);
    const std::vector<Case> cases = {
        {"prim_begin", {number(4)}, 1}, {"prim_end", {}, 1},
        {"prim_vertex", {real(1), real(2), real(3)}, 1}, {"prim_color", {real(1), real(2), real(3)}, 1},
        {"prim_enable", {number(1)}, 1}, {"prim_disable", {number(1)}, 1},
        {"prim_texcoord", {real(1), real(2)}, 1}, {"prim_texture", {text("wall.jpg")}, 1},
        {"prim_normal", {real(1), real(2), real(3)}, 1}, {"prim_clear", {number(0)}, 1},
        {"prim_material", {number(1), number(2), floats(vector3)}, 1},
        {"prim_material1", {number(1), number(2), real(3)}, 1},
        {"part_add", {}, 1}, {"part_add_solid", {}, 1},
        {"part_triangle", std::vector<Arg>(9, real(1)), 1}, {"part_finish", {}, 1},
        {"entity_delete", {}, 1}, {"entity_id", {}, -1},
        {"entity_module_name", {floats(std::vector<float>(20, 0))}, 1},
        {"entity_module2_name", {floats(std::vector<float>(20, 0))}, 1},
        {"entity_name", {floats(vector3)}, 1}, {"entity_set_name", {text("x")}, 1},
        {"part_set_position", {floats(vector3)}, 1}, {"part_get_position", {floats(vector3)}, 1},
        {"part_set_velocity", {floats(vector3)}, 1}, {"part_get_velocity", {floats(vector3)}, 1},
        {"part_select", {number(0)}, 1},
        {"data1_resize", {number(10)}, 1}, {"data1_read", {floats(vector3), number(0), number(1)}, 1},
        {"data1_write", {floats(vector3), number(0), number(1)}, 1},
        {"data2_resize", {number(10)}, 1}, {"data2_read", {floats(vector3), number(0), number(1)}, 1},
        {"data2_write", {floats(vector3), number(0), number(1)}, 1},
        {"entity_get_mass", {}, 1}, {"entity_set_mass", {real(2)}, 1},
        {"entity_get_elasticity", {}, 1}, {"entity_set_elasticity", {real(2)}, 1},
        {"entity_get_speed", {}, 1}, {"entity_set_speed", {real(2)}, 1},
        {"part_get_orientation", {floats(matrix)}, 1}, {"part_set_orientation", {floats(matrix)}, 1},
        {"part_get_aux_matrix", {floats(matrix)}, 1}, {"part_set_aux_matrix", {floats(matrix)}, 1},
        {"entity_get_visible", {}, 1}, {"entity_set_visible", {number(1)}, 1},
        {"entity_get_active", {}, 1}, {"entity_set_active", {number(1)}, 1},
        {"entity_get_fixed", {}, 1}, {"entity_set_fixed", {number(1)}, 1},
        {"entity_get_unbounded", {}, 1}, {"entity_set_unbounded", {number(1)}, 1},
        {"entity_get_reserved", {}, -1},
        {"world_add_force", {real(0), real(-1), real(0)}, 1},
        {"bind_key", {number('a'), number(5)}, 1}, {"bind_command", {text("go"), number(5)}, 1},
        {"bind_default", {number(5)}, 1},
        {"entity_label", {floats(vector3)}, 1}, {"entity_set_label", {text("x")}, 1},
        {"file_request", {text("a.txt"), number(1), number(0), number(0)}, 1},
        {"entity_post", {number(3), number(0)}, 1},
        {"timer_add", {number(3), number(3), number(0)}, 1},
        {"timer_add_event", {number(3), number(3), number(0)}, 1},
        {"entity_refile", {}, 1},
        {"part_get_spin", {floats(vector3)}, 1}, {"part_set_spin", {floats(vector3)}, 1},
        {"entity_send", {number(0), number(1), number(0), number(0)}, 1},
        {"client_shutdown", {}, 1},
    };
    // At most 64 calls per module: two modules.
    for (size_t from = 0; from < cases.size(); from += 32) {
        // Cases are split into groups of 32 calls, each run as its own module named after its
        // first index ("none0.xc", "none32.xc", ...), to stay under the per-module call limit.
        std::vector<Call> calls;
        std::vector<std::string> expected;
        for (size_t i = from; i < cases.size() && i < from + 32; ++i) {
            calls.push_back({cases[i].native, cases[i].args});
            expected.push_back(printed(cases[i].native, cases[i].failure));
        }
        expected.push_back("done");
        EXPECT_EQ(run_calls("none" + std::to_string(from) + ".xc", calls), expected);
    }
    // Beyond the printed values, no force may have been added by world_add_force, and
    // client_shutdown must not have requested a shutdown.
    EXPECT_EQ(g_world->forces.size(), 0u);
    EXPECT_FALSE(shutdown_requested());
}

// The whole table: 248 natives, the empty places answering 0 and the
// duplicates being the same natives.
TEST_F(WorldModel, TheNativeTableHoldsExactly248) {
    // The registered table and the native list must agree on the count of 248.
    const NativeTable* natives = world_native_table();
    EXPECT_EQ(native_table_size(natives), 248);
    EXPECT_EQ(native_list_size(), 248);
    std::vector<uint8_t> memory(1024);
    Instance instance;
    instance.memory = memory.data();
    instance.memory_size = (int32_t)memory.size();
    // These indexes are empty places: with any arguments they answer 0.
    for (int index : {93, 95, 182, 188, 190, 192, 193, 198, 199, 210, 222, 241, 245, 246}) {
        uint64_t args[3] = {5, 6, 7};
        EXPECT_EQ(call_native(natives, index, &instance, 3, args), 0u) << index;
    }
    // Each pair is {duplicate, original}. A duplicate shares its original's name, and looking that
    // name up yields the original's index, never the duplicate's.
    const std::pair<int, int> same[] = {{197, 196}, {231, 142}, {232, 143}, {233, 144}, {234, 156}};
    for (const auto& [duplicate, original] : same) {
        EXPECT_STREQ(native_name(duplicate), native_name(original));
        EXPECT_EQ(native_index(native_name(duplicate)), original);
    }
    // Index 248 is not registered: a call stops the run with code 11.
    ModulePtr module = assemble_module("native 248\n native 197\n ret\n");
    ASSERT_TRUE(module);
    ASSERT_EQ(
        run_module(module.get(), natives, 1024, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 1);
    EXPECT_EQ(get_last_error(), ERROR_BAD_FORMAT);
}

// Natives are called here by their numbers, so each duplicate must act as its original does. 231
// opens, 233 selects the entity, 234 selects part 0, 197 prints its text and returns 0, and 232
// closes and drops the selection.
TEST_F(WorldModel, DuplicatesBehaveAsTheirOriginals) {
    Entity* target = create();
    std::vector<Call> calls = {
        {"231", {number(target->id), number(0)}, "open_231"},
        {"233", {number(target->id)}, "select_233"},
        {"part_add", {}},
        {"234", {number(0)}, "select_part_234"},
        {"entity_id", {}},
        {"197", {text("through 197")}, "print_197"},
        {"232", {number(target->id)}, "close_232"},
        {"entity_id", {}, "after_close"},
    };
    std::vector<std::string> lines = run_calls("dup.xc", calls);
    std::vector<std::string> expected = {printed("open_231", 0), printed("select_233", 0),
                                         printed("part_add", 1), printed("select_part_234", 0),
                                         printed("entity_id", target->id), "through 197",
                                         printed("print_197", 0), printed("close_232", 0),
                                         printed("after_close", -1), "done"};
    EXPECT_EQ(lines, expected);
    // Selecting part 0 through 234 left the root current, just as part_select would.
    EXPECT_EQ(target->currentPart, 0);
}

}  // namespace

namespace {

// xcrun has every native but starts no world: the world natives must then
// refuse, never reach for records that do not exist.
TEST(WorldNativesWithoutAWorld, RefuseAndTouchNothing) {
    // With no world there is no world table, so the client table is built directly to reach the
    // world natives.
    ASSERT_FALSE(world_exists());
    EXPECT_EQ(world_native_table(), nullptr);
    NativeTable natives;
    natives_build_client_table(&natives);
    std::vector<uint8_t> memory(1024);
    Instance instance;
    instance.memory = memory.data();
    instance.memory_size = (int32_t)memory.size();
    // The first argument, 0x100, is an address inside the 1024-byte memory, so natives that read a
    // text or buffer from it stay in bounds.
    const uint64_t args[9] = {0x100, 1, 2, 3, 4, 5, 6, 7, 8};
    // Every native from 126 up is called once to show that none touches world records. Their
    // results are not checked here; the refusals below check specific values.
    for (int index = 126; index < 248; ++index) {
        if (index == 247) continue;  // would ask for the shutdown it refuses anyway
        call_native(&natives, index, &instance, 9, args);
    }
    // Each pair is a native and the failure value it must return without a world: 0 for
    // entity_create, -1 for entity_id, and 1 for the rest.
    const std::pair<const char*, uint64_t> refusals[] = {
        {"entity_open", 1}, {"entity_create", 0}, {"entity_id", (uint64_t)-1}, {"part_add", 1},
        {"world_grid", 1},  {"motion_pause", 1},  {"avatar_set", 1},           {"world_buffer_resize", 1},
    };
    for (const auto& [name, failure] : refusals)
        EXPECT_EQ(call_native(&natives, native_index(name), &instance, 9, args), failure) << name;
    // client_shutdown also refuses with 1 here, and no shutdown is requested.
    EXPECT_EQ(call_native(&natives, native_index("client_shutdown"), &instance, 9, args), 1u);
    EXPECT_FALSE(shutdown_requested());
}

}  // namespace
