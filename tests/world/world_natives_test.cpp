// World natives acting on an entity, as module code calls them: state and
// flags, data and world buffers, bindings, collision geometry reaching the
// collision interface, and the vector and matrix helpers.
#include <chrono>
#include <cstring>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "physics/collision.h"
#include "world/collision_queue.h"
#include "world/world_state.h"
#include "world/world_support.h"

namespace {

using WorldNatives = WorldTest;

// Opens and selects entity `id` before the calls.
std::vector<Call> on_entity(int32_t id, std::vector<Call> calls) {
    calls.insert(calls.begin(), {Call{"entity_open", {number(id), number(1)}, "open"},
                                 Call{"entity_select", {number(id)}, "select"}});
    return calls;
}

// Reads a 32-bit integer's bits as a float. The mass comes back printed as an integer holding the
// float's raw bits, and memcpy copies them without breaking aliasing rules.
float as_float(int32_t bits) {
    float value;
    memcpy(&value, &bits, 4);
    return value;
}

// A response that does nothing, so collision_test only counts the intersecting pairs.
void ignore_contact(void*, int, int, const CollisionWitness*) {}

// Intersecting pairs of collision objects now (CollisionLock held).
int count_contacts() {
    // The response is installed just for this test and cleared straight after, so no response is
    // left behind for later tests.
    collision_set_default_response(ignore_contact, nullptr);
    int count = collision_test();
    collision_clear_default_response();
    return count;
}

// Waits until the collision thread has built what the requests asked for.
bool wait_for_object(int32_t index) {
    // Polls up to 500 times, 10 ms apart, which is about five seconds. The collision lock is held
    // only for each check and released while sleeping, so the collision thread can take it and
    // build the object.
    for (int i = 0; i < 500; ++i) {
        {
            LockGuard hold(g_locks->collision);
            if (collision_part_finished(index)) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(WorldNatives, StateAndFlags) {
    Entity* target = create();
    std::vector<std::string> lines = run_calls(
        "state.xc",
        on_entity(target->id, {
                                  {"entity_set_mass", {real(2.5f)}},
                                  {"entity_get_mass", {}},
                                  {"entity_set_elasticity", {real(0.5f)}},
                                  {"entity_set_speed", {real(2.5f)}},
                                  {"entity_set_speed", {real(0)}},
                                  {"entity_set_fixed", {number(7)}},
                                  {"entity_get_fixed", {}},
                                  {"entity_set_visible", {number(3)}},
                                  {"entity_get_visible", {}},
                                  {"entity_get_active", {}},
                                  {"entity_set_unbounded", {number(1)}},
                                  {"entity_get_unbounded", {}},
                                  {"entity_refile", {}},
                                  {"entity_get_reserved", {}},
                                  {"entity_set_name", {text("crate")}},
                                  {"entity_set_label", {text("box 1")}},
                              }));
    ASSERT_FALSE(lines.empty());
    // lines[3] is entity_get_mass, two after the open and select. The text after '=' holds the
    // float's bits, and here they must read back as exactly 2.5.
    EXPECT_EQ(as_float(std::stoi(lines[3].substr(lines[3].find('=') + 1))), 2.5f);
    // The fixed value 7 reads back as 3, and entity_fixed_mode agrees further down.
    // entity_set_visible was given 3, but entity_get_visible reads back 1.
    EXPECT_EQ(lines[8], printed("entity_get_fixed", 3));
    EXPECT_EQ(lines[10], printed("entity_get_visible", 1));
    EXPECT_EQ(lines[11], printed("entity_get_active", 0));
    EXPECT_EQ(lines[13], printed("entity_get_unbounded", 1));
    EXPECT_EQ(lines[14], printed("entity_refile", -1));
    EXPECT_EQ(lines[15], printed("entity_get_reserved", 0));
    EXPECT_EQ(target->mass, 2.5);
    EXPECT_EQ(target->elasticity, 0.5);
    // The second entity_set_speed, with 0, is the one that remains.
    EXPECT_EQ(target->speed, 0.0);
    // Both speed bits stay set until the next motion step takes them.
    uint32_t flags = target->flags.load();
    EXPECT_TRUE(flags & ENTITY_SPEED_DRIVE);
    EXPECT_TRUE(flags & ENTITY_SPEED_STOP);
    EXPECT_EQ(entity_fixed_mode(target), 3u);
    EXPECT_STREQ(target->name, "crate");
    EXPECT_STREQ(target->label, "box 1");
}

TEST_F(WorldNatives, DataBuffersKeepTheirBounds) {
    Entity* target = create();
    std::vector<float> data = {1, 2, 3};
    std::vector<std::string> lines = run_calls(
        "data.xc", on_entity(target->id, {
                                             {"data1_resize", {number(10241)}, "too_big"},
                                             {"data1_resize", {number(16)}},
                                             {"data1_write", {floats(data), number(4), number(12)}},
                                             {"data1_read", {floats({0, 0, 0}), number(8), number(12)}, "past_end"},
                                             {"data1_read", {floats({0, 0, 0}), number(4), number(12)}},
                                             {"data1_write", {floats(data), number(-1), number(4)}, "negative"},
                                             {"data2_resize", {number(8)}},
                                             {"data2_read", {floats({0, 0}), number(0), number(8)}},
                                         }));
    // One output line per call, in call order, and then "done". past_end asks for 12 bytes at
    // offset 8, which ends at 20, past the 16-byte buffer. The read at offset 4 ends exactly at 16
    // and prints 0.
    std::vector<std::string> expected = {printed("open", 0), printed("select", 0),
                                         printed("too_big", 1), printed("data1_resize", 0),
                                         printed("data1_write", 1), printed("past_end", 1),
                                         printed("data1_read", 0), printed("negative", 1),
                                         printed("data2_resize", 0), printed("data2_read", 1), "done"};
    EXPECT_EQ(lines, expected);
    ASSERT_EQ(target->dataBuffer1.size(), 16u);
    float second;
    // The three floats were written from byte 4, so the second one, 2, sits at bytes 8 to 11.
    memcpy(&second, &target->dataBuffer1[8], 4);
    EXPECT_EQ(second, 2.0f);
}

// Only the server entity adds global forces; the world buffer is shared by
// every run.
TEST_F(WorldNatives, ForcesComeFromTheServerEntityAlone) {
    Entity* other = create();
    // This entity is not entity 0, so its force must not reach the shared force list.
    run_calls("force1.xc", on_entity(other->id, {{"world_add_force", {real(0), real(-1), real(0)}}}));
    EXPECT_TRUE(g_world->forces.empty());
    std::vector<std::string> lines =
        run_calls("force2.xc", on_entity(0, {{"world_add_force", {real(0), real(-1), real(0)}},
                                             {"world_buffer_resize", {number(8)}},
                                             {"world_buffer_write", {floats({7}), number(4), number(4)}},
                                             {"world_buffer_write", {floats({7}), number(6), number(4)}, "past"}}));
    // lines[2] is world_add_force, right after the open and select. lines[5] is the write of 4
    // bytes at offset 6, which ends at 10, past the 8-byte buffer.
    EXPECT_EQ(lines[2], printed("world_add_force", 0));
    EXPECT_EQ(lines[5], printed("past", 1));
    ASSERT_EQ(g_world->forces.size(), 1u);
    EXPECT_EQ(g_world->forces[0].y, -1.0);
    float value;
    // The accepted write put 7 at bytes 4 to 7.
    memcpy(&value, &g_world->world_buffer[4], 4);
    EXPECT_EQ(value, 7.0f);
}

TEST_F(WorldNatives, BindingsAreOnePerKeyTextAndDefault) {
    Entity* target = create();
    run_calls("bind.xc", on_entity(target->id, {
                                                  {"bind_key", {number(0x161), number(1)}},
                                                  {"bind_key", {number('a'), number(2)}},
                                                  {"bind_command", {text("jump"), number(3)}},
                                                  {"bind_command", {text("jump"), number(4)}},
                                                  {"bind_command", {text("duck"), number(5)}},
                                                  {"bind_default", {number(6)}},
                                                  {"bind_default", {number(7)}},
                                              }));
    // Both keys map to 'a', so the second key binding replaces the first. The second "jump"
    // replaces the first, "duck" adds one, and the second default replaces the first: 1 + 2 + 1 =
    // 4 bindings.
    ASSERT_EQ(target->bindings.size(), 4u);
    int key_event = 0, jump_event = 0, default_event = 0;
    for (const Binding& b : target->bindings) {
        if (b.kind == BINDING_KEY) key_event = b.event;
        if (b.kind == BINDING_COMMAND && std::string(b.command.data()) == "jump") jump_event = b.event;
        if (b.kind == BINDING_DEFAULT) default_event = b.event;
    }
    EXPECT_EQ(key_event, 2);  // 0x161 is the key 'a': its low byte
    EXPECT_EQ(jump_event, 4);
    EXPECT_EQ(default_event, 7);
}

// Solid parts with triangles become collision objects once the batch is
// applied; the parts of one entity never collide with each other, parts of
// two entities do.
TEST_F(WorldNatives, GeometryReachesTheCollisionInterface) {
    // Makes twelve part_triangle calls, each with nine reals: three vertices of x, y, z. Together
    // they cover a cube centred on the origin with half-size `half`.
    auto box = [](float half) {
        std::vector<Call> calls;
        const float h = half;
        // Two triangles of each of the six faces of a cube.
        const float v[8][3] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                               {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
        // Each row gives three corner indices into v for one triangle. Two rows make each face.
        const int faces[12][3] = {{0, 1, 2}, {0, 2, 3}, {4, 6, 5}, {4, 7, 6}, {0, 4, 5}, {0, 5, 1},
                                  {3, 2, 6}, {3, 6, 7}, {0, 3, 7}, {0, 7, 4}, {1, 5, 6}, {1, 6, 2}};
        for (const auto& f : faces) {
            std::vector<Arg> args;
            for (int k = 0; k < 3; ++k)
                for (int c = 0; c < 3; ++c) args.push_back(real(v[f[k]][c]));
            calls.push_back({"part_triangle", args});
        }
        return calls;
    };
    Entity* a = create();
    Entity* b = create();
    // Each solid part is part_add_solid, then its triangles, then part_finish. part_select 0 in
    // between goes back to the first part before the second solid is added.
    std::vector<Call> calls_a = {{"part_add_solid", {}}};
    for (const Call& c : box(1)) calls_a.push_back(c);
    calls_a.push_back({"part_finish", {}});
    calls_a.push_back({"part_select", {number(0)}});
    calls_a.push_back({"part_add_solid", {}});
    for (const Call& c : box(1)) calls_a.push_back(c);  // on the first one's faces
    calls_a.push_back({"part_finish", {}});
    std::vector<std::string> lines = run_calls("solid_a.xc", on_entity(a->id, calls_a));
    ASSERT_FALSE(lines.empty());
    // Both unit boxes span -1 to 1, so the entity's bounds start at -1 and are 2 wide.
    EXPECT_EQ(a->boundsMin.x, -1.0);
    EXPECT_EQ(a->boundsSize.y, 2.0);
    // Pool indices of the two parts. The collision thread builds their objects after the run, so
    // the test waits before touching them.
    int32_t first = a->partIndex[0], second = a->partIndex[1];
    ASSERT_TRUE(wait_for_object(first));
    ASSERT_TRUE(wait_for_object(second));
    {
        LockGuard hold(g_locks->collision);
        EXPECT_EQ(collision_part_triangles(first)->size(), 12u);
        // The two boxes of one entity share their faces, but never count.
        EXPECT_EQ(count_contacts(), 0);
    }
    std::vector<Call> calls_b = {{"part_add_solid", {}}};
    for (const Call& c : box(1)) calls_b.push_back(c);
    calls_b.push_back({"part_finish", {}});
    // Moving b's box by 0.5 on x keeps it overlapping both of a's boxes, which still span -1 to 1.
    calls_b.push_back({"part_set_position", {floats({0.5f, 0, 0})}});
    run_calls("solid_b.xc", on_entity(b->id, calls_b));
    ASSERT_TRUE(wait_for_object(b->partIndex[0]));
    // Placements follow in the same batch.
    {
        LockGuard hold(g_locks->collision);
        EXPECT_EQ(count_contacts(), 2);  // b's box against each of a's
    }
    int32_t b_part = b->partIndex[0];
    // Right after remove returns, b's object must be gone and count no contacts, without any wait.
    remove(b);
    {
        LockGuard hold(g_locks->collision);
        EXPECT_FALSE(collision_part_finished(b_part));
        EXPECT_EQ(count_contacts(), 0);
    }
}

TEST_F(WorldNatives, VectorAndMatrixHelpers) {
    // Column-major 4x4 matrix: elements 12, 13 and 14 hold the translation.
    std::vector<float> identity(16, 0);
    identity[0] = identity[5] = identity[10] = identity[15] = 1;
    identity[12] = 1;  // moved by (1, 2, 3)
    identity[13] = 2;
    identity[14] = 3;
    std::vector<std::string> lines = run_calls(
        "maths.xc", {
                        {"vec_transform", {floats({0, 0, 0}), floats({1, 1, 1}), floats(identity)}},
                        {"mat_rotation", {floats(std::vector<float>(16, 0)), real(0), real(0), real(1), real(90)}},
                        {"mat_multiply", {floats(std::vector<float>(16, 0)), floats(identity), floats(identity)}},
                        {"vec_transform", {number(10238), floats({1, 1, 1}), floats(identity)}, "out_of_memory"},
                    });
    std::vector<std::string> expected = {printed("vec_transform", 0), printed("mat_rotation", 0),
                                         printed("mat_multiply", 0), printed("out_of_memory", 1), "done"};
    EXPECT_EQ(lines, expected);
}

}  // namespace
