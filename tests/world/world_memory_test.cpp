// The world memory budget: what module code makes the world hold is refused
// with each native's failure value once the budget is spent, stays within
// it, and comes back when it is freed.
#include <algorithm>
#include <string>
#include <vector>

#include "world/world_memory.h"
#include "world/world_state.h"
#include "world/world_support.h"

namespace {

// Creates entities with two full data buffers each until something is
// refused (or 4096 are made, which no budget of these tests allows), then
// prints "made=N refused=R": R is 1 when entity_create gave 0, 2 when a
// data buffer was refused, 0 when the bound was reached.
const char* const kFillModule = R"(
.section format
    .asciz "made=%d refused=%d"
.code
    movi.4 r7, 0          ; entities made
    movi.4 r8, 0          ; what was refused
    movi.4 r9, 4096
loop:
    cmps.4 r7, r9
    jge report
    arg.4 0
    arg.4 0
    native entity_create
    pop.8 r5
    movi.4 r8, 1
    testz.4 r5
    jeq report
    inc.4 r7
    argr.4 r5
    arg.4 1
    native entity_open
    pop.8 r0
    argr.4 r5
    native entity_select
    pop.8 r0
    movi.4 r8, 2
    arg.4 10240
    native data1_resize
    pop.8 r6
    testz.4 r6
    jne report
    arg.4 10240
    native data2_resize
    pop.8 r6
    testz.4 r6
    jne report
    movi.4 r8, 0
    argr.4 r5
    native entity_close
    pop.8 r0
    jmp loop
report:
    movi.4 r1, 0x100
    movi.4 r2, format
    section r1, r2
    arg.4 0x200
    arg.4 0x100
    argr.4 r7
    argr.4 r8
    native sprintf
    pop.8 r0
    arg.4 0x200
    native console_print
    pop.8 r0
    ret
)";

class WorldMemory : public WorldTest {
protected:
    int64_t saved_budget_ = 0;
    void SetUp() override {
        WorldTest::SetUp();
        saved_budget_ = world_memory_budget();
    }
    void TearDown() override {
        world_memory_set_budget(saved_budget_);
        WorldTest::TearDown();
    }
    // Every entity but the server entity and those kept.
    void remove_all_but(const std::vector<Entity*>& kept) {
        std::vector<Entity*> doomed;
        {
            LockGuard hold(g_locks->entity_list);
            for (Entity* e = g_world->entities; e; e = e->next)
                if (e->id != 0 && std::find(kept.begin(), kept.end(), e) == kept.end()) doomed.push_back(e);
        }
        for (Entity* e : doomed) remove(e);
    }
};

// Entities with two 10 KB buffers each, made by a module until refused: the
// world stays within a 1 MiB budget, and once they are deleted every byte
// is back and the same number can be made again.
TEST_F(WorldMemory, EntitiesAndDataBuffersStopAtTheBudget) {
    ASSERT_TRUE(install_module("fill.xc", kFillModule));
    const int64_t before = world_memory_used();
    world_memory_set_budget(before + (1 << 20));
    std::vector<std::string> reports;
    for (int round = 0; round < 2; ++round) {
        size_t seen = console_.lines().size();
        Entity* filler = create("fill.xc");
        ASSERT_NE(filler, nullptr);
        ASSERT_TRUE(console_.wait_for_lines(seen + 1));
        std::vector<std::string> lines = console_.lines();
        for (size_t i = seen; i < lines.size(); ++i)
            if (lines[i].rfind("made=", 0) == 0) reports.push_back(lines[i]);
        EXPECT_LE(world_memory_used(), world_memory_budget());
        EXPECT_GT(world_memory_used(), world_memory_budget() - 2 * 10240 - (int64_t)sizeof(Entity));
        remove_all_but({});
        EXPECT_EQ(world_memory_used(), before) << "every byte given back";
    }
    ASSERT_EQ(reports.size(), 2u);
    // About 1 MiB / 20 KB of entities, refused by the budget, the same twice.
    int made = std::stoi(reports[0].substr(5));
    EXPECT_GT(made, 40);
    EXPECT_LT(made, 52);
    EXPECT_EQ(reports[0].substr(reports[0].find(' ')), " refused=2");
    EXPECT_EQ(reports[1], reports[0]);
}

// Each kind of thing an entity holds is refused with its native's failure
// value past the budget, and what is freed can be used again.
TEST_F(WorldMemory, EachNativeRefusesPastTheBudget) {
    Entity* target = create();
    ASSERT_NE(target, nullptr);
    // Room for the run's own entity, two triangles and 512 bytes more.
    world_memory_set_budget(world_memory_used() + (int64_t)sizeof(Entity) + 2 * TRIANGLE_CHARGE + 512);
    const Arg zero = real(0), one = real(1);
    const std::vector<Arg> triangle = {zero, zero, zero, one, zero, zero, zero, one, zero};
    std::vector<Call> calls = {
        {"entity_open", {number(target->id), number(1)}, "open"},
        {"entity_select", {number(target->id)}, "select"},
        {"part_triangle", triangle, "t1"},
        {"part_triangle", triangle, "t2"},
        {"part_triangle", triangle, "t3"},
        {"data1_resize", {number(1024)}, "data"},
        {"part_add", {}, "part"},  // the part pool's first chunk is far more than is left
        {"entity_create", {text(""), text("")}, "create"},
        {"data1_resize", {number(400)}, "data400"},
        {"data1_resize", {number(0)}, "freed"},
        {"data1_resize", {number(500)}, "data500"},
        {"entity_set_name", {text("crate")}, "name"},
        {"entity_set_label", {text("a label of 20 bytes!")}, "label"},
    };
    std::vector<std::string> lines = run_calls("calls.xc", calls);
    std::vector<std::string> expected = {
        printed("open", 0),  printed("select", 0), printed("t1", 0),      printed("t2", 0),
        printed("t3", 1),    printed("data", 1),   printed("part", 1),    printed("create", 0),
        printed("data400", 0), printed("freed", 0), printed("data500", 0), printed("name", 0),
        printed("label", 1), "done"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(std::string(target->name), "crate");
    EXPECT_EQ(target->label, nullptr);
    EXPECT_LE(world_memory_used(), world_memory_budget());
}

}  // namespace
