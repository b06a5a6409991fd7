// What u3d-server sends each player after a tick (tools/server/world_updates):
// the bytes are read back the way a client's stream run takes them (framed
// by the opcode table, recvblk's data landing in memory, natives called with
// their arguments) into the updates they make on the client, and one stream
// of them runs for real in a client world over a loopback connection.
#include "world_updates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vm/opcodes.h"
#include "vm/run_support.h"
#include "world/locks.h"
#include "world/natives.h"
#include "world/run_context.h"
#include "world/world.h"
#include "world/world_fixture.h"
#include "world/world_state.h"

namespace {

// The memory of the client's stream run.
enum { STREAM_MEMORY = 10240 };

// STATE is the whole state (orientation, position, velocity, spin), MOTION
// the position and velocity alone; AVATAR is avatar_connect, AVATAR_SET
// avatar_set.
enum UpdateKind { CREATE, STATE, MOTION, DELETE, AVATAR, AVATAR_SET };
// Indexed by UpdateKind, so this order must follow the enum's; summary and the byte-sharing test
// build their keys from it.
const char* const kKindNames[] = {"create", "state", "motion", "delete", "avatar", "avatar_set"};

// One thing the bytes do to the client's world.
struct Update {
    UpdateKind kind = CREATE;
    int32_t id = 0;
    std::string module, label;                                         // CREATE
    float position[3]{}, velocity[3]{}, orientation[16]{}, spin[3]{};  // STATE
    // Byte offsets into the decoded output, from just after the previous finished update's pop to
    // just after this update's own; both stay 0 until that pop is read.
    size_t begin = 0, end = 0;                                         // its bytes in the output
};

struct Decoded {
    std::vector<Update> updates;
    std::vector<std::string> faults;  // what a client's run would trip over
};

// A state being set on an open entity: whole once all four are set, its
// motion once position and velocity are.
struct PendingState {
    Update update;
    // Bits of the SET_ values below, one for each part_set native seen since the entity's state
    // began.
    unsigned set = 0;
};
// SET_ALL is the four bits together, 1+2+4+8 = 15, and SET_MOTION is position and velocity alone,
// 1+2 = 3; entity_close accepts exactly one of these two values.
enum { SET_POSITION = 1, SET_VELOCITY = 2, SET_ORIENTATION = 4, SET_SPIN = 8, SET_ALL = 15, SET_MOTION = 3 };

// Assembles n bytes, lowest first: bytes 0x34, 0x12 with n = 2 give 0x1234.
uint64_t little_endian(const uint8_t* bytes, int n) {
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) value |= (uint64_t)bytes[i] << (8 * i);
    return value;
}

// Reads the bytes as the client's stream run executes them, keeping the
// run's registers, memory, native arguments and open entities.
struct StreamReader {
    // Only a reference to the bytes is kept, so they must outlive the reader; decode uses it
    // within a single expression.
    explicit StreamReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    Decoded read() {
        size_t at = 0;
        while (at < bytes_.size()) {
            uint8_t opcode = bytes_[at];
            // frame_length gives the whole instruction's size in bytes; a length of 0, or a frame
            // running past the end of the bytes, stops reading with a fault.
            int length = frame_length(opcode);
            if (length == 0 || at + (size_t)length > bytes_.size()) {
                fault(at, "an instruction the stream reader drops or cuts short");
                break;
            }
            const uint8_t* in = &bytes_[at];
            // at moves past the instruction before it is handled, so fault positions name the byte
            // after it and a recvblk's data starts exactly at at.
            at += (size_t)length;
            // After a native the next instruction must be a pop; anything else is reported but
            // still carried out.
            if (awaiting_pop_ && !in_family(opcode, OP_POP))
                fault(at, "a native's result left on the stack");
            if (in_family(opcode, OP_MOVI)) {
                // The low four bits of the second byte pick the register, and the immediate after
                // it is kOpcodes[opcode].size bytes wide; set_ records that the register now holds
                // a value recvblk may use.
                registers_[in[1] & 15] = little_endian(in + 2, kOpcodes[opcode].size);
                set_[in[1] & 15] = true;
            } else if (in_family(opcode, OP_ARG)) {
                arguments_.push_back(little_endian(in + 1, kOpcodes[opcode].size));
            } else if (opcode == OP_RECVBLK) {
                // The high nibble names the register holding the address, the low nibble the one
                // holding the length; reading resumes after the block, or stops when receive_block
                // returns the end.
                at = receive_block(at, in[1] >> 4, in[1] & 15);
            } else if (opcode == OP_NATIVE) {
                // The native's index is the two bytes after the opcode. Arguments are cleared even
                // when the call faults, so each native sees only those pushed since the previous
                // one.
                call((int)little_endian(in + 1, 2), at);
                arguments_.clear();
                awaiting_pop_ = true;
            } else if (in_family(opcode, OP_POP) && awaiting_pop_) {
                // Only the pop right after a native is taken here; a pop at any other time falls
                // through to the unexpected-instruction fault.
                awaiting_pop_ = false;
                if (finishing_) {
                    // The finished update claims every byte since the last finished update: the
                    // loads, blocks, arguments and earlier natives that led up to it. Pops after
                    // natives that finish nothing leave update_begin_ alone, so their bytes go to
                    // the next update.
                    decoded_.updates.back().begin = update_begin_;
                    decoded_.updates.back().end = at;
                    update_begin_ = at;
                    finishing_ = false;
                }
            } else {
                // Opcodes without a mnemonic in kOpcodes are named "(undefined)".
                fault(at,
                      std::string("unexpected instruction ") +
                          (kOpcodes[opcode].mnemonic ? kOpcodes[opcode].mnemonic : "(undefined)"));
            }
        }
        // After the last byte the run must be back where it started: no result to pop, no loose
        // arguments, no entity open and no state half set.
        if (awaiting_pop_) fault(at, "the last native's result left on the stack");
        if (!arguments_.empty()) fault(at, "arguments left without a native");
        if (!open_.empty()) fault(at, "entities left open");
        if (!pending_.empty()) fault(at, "a state begun and never closed");
        return decoded_;
    }

    const std::vector<uint8_t>& bytes_;
    // Registers as movi left them; set_ marks which were ever loaded, since recvblk on an unloaded
    // register is a fault.
    uint64_t registers_[16]{};
    bool set_[16]{};
    // Zero-filled and STREAM_MEMORY bytes long, so text_at finds each name's end by the first zero
    // after what recvblk wrote.
    std::vector<uint8_t> memory_ = std::vector<uint8_t>(STREAM_MEMORY);
    std::vector<uint64_t> arguments_;
    // awaiting_pop_ is set by each native and cleared by the pop after it; finishing_ marks that
    // the native finished an update whose byte range that pop closes.
    bool awaiting_pop_ = false, finishing_ = false;
    size_t update_begin_ = 0;
    // Entities opened and not yet closed or deleted.
    std::set<int32_t> open_;
    // -1 means nothing selected. entity_select clears part_, so a part_select must come between it
    // and any part_set.
    int32_t selected_ = -1;
    int64_t part_ = -1;
    // States being built, by entity id; an entry is made by the first part_set on an entity and
    // dropped at its entity_close.
    std::map<int32_t, PendingState> pending_;
    Decoded decoded_;

    void fault(size_t at, const std::string& what) {
        decoded_.faults.push_back("at byte " + std::to_string(at) + ": " + what);
    }

    // recvblk rA:rB: rB bytes follow the instruction and land at rA.
    size_t receive_block(size_t at, int a, int b) {
        if (!set_[a] || !set_[b]) {
            fault(at, "recvblk with a register never set");
            return bytes_.size();
        }
        uint64_t address = registers_[a], length = registers_[b];
        if (address + length > memory_.size() || at + length > bytes_.size()) {
            fault(at, "a block past the memory or past the bytes sent");
            return bytes_.size();
        }
        if (address < UPDATE_MEMORY || address + length > UPDATE_MEMORY_END)
            fault(at, "a block outside the memory kept for updates");
        memcpy(&memory_[address], &bytes_[at], length);
        return at + length;
    }

    std::string text_at(uint64_t address, size_t at) {
        // Address 0 means no string and gives an empty name; otherwise the text runs to the first
        // zero byte, and a string reaching the end of memory faults.
        if (address == 0) return "";
        for (uint64_t i = address; i < memory_.size(); ++i)
            if (memory_[i] == 0) return std::string((const char*)&memory_[address], i - address);
        fault(at, "a string without its 0");
        return "";
    }

    void floats_at(uint64_t address, float* out, int n, size_t at) {
        // Each float is four raw bytes copied as they lie, so the 16 orientation values take 64
        // bytes; a range past memory leaves the output untouched.
        if (address + 4u * n > memory_.size()) {
            fault(at, "floats past the memory");
            return;
        }
        memcpy(out, &memory_[address], 4u * n);
    }

    // finishing_ lets the pop that follows this native record where the update's bytes end.
    void finish(Update update) {
        decoded_.updates.push_back(std::move(update));
        finishing_ = true;
    }

    // The selected entity, open, with its root part selected.
    PendingState* selected_root(size_t at) {
        // part_ must be 0, the root part; a part_set for another part, or with no open selected
        // entity, faults and sets nothing.
        if (selected_ < 0 || !open_.count(selected_) || part_ != 0) {
            fault(at, "a part set without an open entity and its root part selected");
            return nullptr;
        }
        // operator[] makes the pending state on first use; its kind starts as STATE, and
        // entity_close turns it to MOTION when only position and velocity were set.
        PendingState& state = pending_[selected_];
        state.update.kind = STATE;
        state.update.id = selected_;
        return &state;
    }

    void call(int index, size_t at) {
        // An index native_name does not name shows as "?" and then faults below as a native
        // updates never call.
        const char* named = native_name(index);
        std::string name = named ? named : "?";
        const std::vector<uint64_t>& a = arguments_;
        // The exact number of arguments each native used by updates must receive; any other count
        // faults before the call is interpreted.
        static const std::map<std::string, size_t> kArguments = {
            {"entity_create", 4},     {"entity_open", 2},          {"entity_select", 1},
            {"part_select", 1},       {"part_set_orientation", 1}, {"part_set_position", 1},
            {"part_set_velocity", 1}, {"part_set_spin", 1},        {"entity_close", 1},
            {"entity_delete", 0},     {"avatar_connect", 1},       {"avatar_set", 1},
        };
        auto expected = kArguments.find(name);
        if (expected == kArguments.end()) {
            fault(at,
                  "native " + std::to_string(index) + " (" + name + "): not one that updates call");
            return;
        }
        if (a.size() != expected->second) {
            fault(at, name + " with " + std::to_string(a.size()) + " arguments");
            return;
        }
        if (name == "entity_create") {
            Update update;
            update.kind = CREATE;
            // entity_create's arguments are the module text's address, a second string address
            // that must be 0, the label's address and the new id; the update finishes at once.
            update.module = text_at(a[0], at);
            if (a[1] != 0) fault(at, "entity_create with a second string");
            update.label = text_at(a[2], at);
            update.id = (int32_t)a[3];
            finish(update);
        } else if (name == "entity_open") {
            open_.insert((int32_t)a[0]);
        } else if (name == "entity_select") {
            if (!open_.count((int32_t)a[0])) fault(at, "entity_select of an entity not open");
            // The selection changes even after the fault for an entity that is not open.
            selected_ = (int32_t)a[0];
            part_ = -1;
        } else if (name == "part_select") {
            part_ = (int64_t)a[0];
        } else if (name == "entity_close") {
            int32_t id = (int32_t)a[0];
            if (!open_.erase(id)) fault(at, "entity_close of an entity not open");
            if (selected_ == id) selected_ = -1;
            auto state = pending_.find(id);
            // For example set = 1+2+4 = 7, an orientation without spin, matches neither value and
            // faults; the pending state is dropped either way, so a later state on this entity
            // starts from nothing.
            if (state == pending_.end() || (state->second.set != SET_ALL && state->second.set != SET_MOTION)) {
                fault(at, "entity_close without a whole state or a motion set");
            } else {
                if (state->second.set == SET_MOTION) state->second.update.kind = MOTION;
                finish(state->second.update);
            }
            if (state != pending_.end()) pending_.erase(state);
        } else if (name == "entity_delete") {
            // entity_delete takes its entity from the selection rather than an argument, and is
            // refused while a state for that entity is still being set.
            if (selected_ < 0 || !open_.count(selected_) || pending_.count(selected_)) {
                fault(at, "entity_delete without an open, selected entity");
                return;
            }
            Update update;
            update.kind = DELETE;
            update.id = selected_;
            open_.erase(selected_);  // a deleted entity leaves the run's open list
            selected_ = -1;
            finish(update);
        } else if (name == "avatar_connect" || name == "avatar_set") {
            Update update;
            // avatar_connect and avatar_set both carry only an entity id; they differ only in the
            // kind recorded.
            update.kind = name == "avatar_set" ? AVATAR_SET : AVATAR;
            update.id = (int32_t)a[0];
            finish(update);
        } else if (PendingState* state = selected_root(at)) {
            struct Field {
                const char* name;
                unsigned bit;
                float* values;
                int count;
            } fields[] = {
                {"part_set_position", SET_POSITION, state->update.position, 3},
                {"part_set_velocity", SET_VELOCITY, state->update.velocity, 3},
                {"part_set_orientation", SET_ORIENTATION, state->update.orientation, 16},
                {"part_set_spin", SET_SPIN, state->update.spin, 3},
            };
            for (const Field& field : fields) {
                if (name != field.name) continue;
                // Each part_set's one argument is the address of its floats in memory; the bit is
                // set even when floats_at faults.
                floats_at(a[0], field.values, field.count, at);
                state->set |= field.bit;
            }
        }
    }
};

Decoded decode(const std::vector<uint8_t>& bytes) {
    // Every fault becomes a non-fatal test failure, and the updates read so far are still returned
    // for the test's own checks.
    Decoded decoded = StreamReader(bytes).read();
    for (const std::string& fault : decoded.faults) ADD_FAILURE() << fault;
    return decoded;
}

// "create 3", "state 3", ... in the order the bytes have them.
std::vector<std::string> summary(const Decoded& decoded) {
    std::vector<std::string> lines;
    for (const Update& update : decoded.updates)
        lines.push_back(std::string(kKindNames[update.kind]) + " " + std::to_string(update.id));
    return lines;
}
using Lines = std::vector<std::string>;

const Update* find_update(const Decoded& decoded, UpdateKind kind, int32_t id) {
    // The first update of that kind and id, or nullptr when there is none.
    for (const Update& update : decoded.updates)
        if (update.kind == kind && update.id == id) return &update;
    return nullptr;
}

std::vector<float> floats(const float* values, int n) {
    // Arrays become vectors so EXPECT_EQ compares and prints them whole, element by element with
    // float equality.
    return std::vector<float>(values, values + n);
}

// The state as sent is the entity's, bit for bit (its motion alone for a
// MOTION update).
void expect_state_of(const Update* update, const EntityState& entity) {
    // ASSERT_NE returns only from this helper; the calling test goes on.
    ASSERT_NE(update, nullptr) << "no state for " << entity.id;
    EXPECT_EQ(floats(update->position, 3), floats(entity.position, 3));
    EXPECT_EQ(floats(update->velocity, 3), floats(entity.velocity, 3));
    if (update->kind == MOTION) return;
    EXPECT_EQ(floats(update->orientation, 16), floats(entity.orientation, 16));
    EXPECT_EQ(floats(update->spin, 3), floats(entity.spin, 3));
}

// --- The server's side ------------------------------------------------------

void set3(float* out, float x, float y, float z) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// A turn about the vertical axis, as a rotation matrix.
void turn(EntityState* entity, float c, float s) {
    // c and s are the cosine and sine of the turn: turn(e, 1, 0) gives the identity, and 0.6, 0.8
    // give a turn whose squares sum to 1, so the matrix stays a rotation.
    const float m[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
    memcpy(entity->orientation, m, sizeof m);
}

// Position depends on the id, so id 2 sits at (3, 0.5, -4), and orientation is the identity; the
// serial tells apart entities made at different times under one id.
EntityState make_entity(int32_t id, uint64_t serial, bool in_world = true) {
    EntityState entity;
    entity.id = id;
    entity.serial = serial;
    entity.module = "crate.xc";
    entity.label = "crate " + std::to_string(id);
    entity.in_world = in_world;
    set3(entity.position, 1.5f * (float)id, 0.5f, -2.0f * (float)id);
    turn(&entity, 1, 0);
    return entity;
}

// nullptr when the id is absent; tests dereference the result directly, so they call it only for
// ids they know are present.
EntityState* find(WorldImage* image, int32_t id) {
    for (EntityState& entity : image->entities)
        if (entity.id == id) return &entity;
    return nullptr;
}

// Adds or replaces the entity, keeping the image in id order.
void put(WorldImage* image, const EntityState& entity) {
    auto at = image->entities.begin();
    while (at != image->entities.end() && at->id < entity.id) ++at;
    if (at != image->entities.end() && at->id == entity.id)
        *at = entity;
    else
        image->entities.insert(at, entity);
}

void remove(WorldImage* image, int32_t id) {
    for (auto at = image->entities.begin(); at != image->entities.end(); ++at)
        if (at->id == id) {
            image->entities.erase(at);
            return;
        }
}

// What the server's world does to a moving entity in a tick.
void coast(EntityState* entity) {
    // Moves the entity by one tick of its velocity, as the client's prediction does, so an entity
    // that only coasts needs no update.
    for (int i = 0; i < 3; ++i) entity->position[i] += entity->velocity[i];
}

// One tick: the image's next, each player's bytes through one encoder, in
// the order given. The server keeps its encoder from tick to tick.
std::vector<std::vector<uint8_t>> tick_all(WorldImage* image, const std::vector<PlayerView*>& views,
                                           UpdateEncoder* encoder) {
    // The tick advances before the encoder is reset for the new image, and one reset serves every
    // player of the tick; outs[i] belongs to views[i].
    ++image->tick;
    update_encoder_reset(encoder, image);
    std::vector<std::vector<uint8_t>> outs(views.size());
    for (size_t i = 0; i < views.size(); ++i) player_updates(encoder, views[i], &outs[i]);
    return outs;
}
std::vector<std::vector<uint8_t>> tick_all(WorldImage* image,
                                           const std::vector<PlayerView*>& views) {
    // A fresh encoder for each call, for tests that do not look at sharing across ticks.
    UpdateEncoder encoder;
    return tick_all(image, views, &encoder);
}

std::vector<uint8_t> tick_bytes(WorldImage* image, PlayerView* view) {
    return tick_all(image, {view})[0];
}
Decoded tick(WorldImage* image, PlayerView* view) { return decode(tick_bytes(image, view)); }

// --- Creation and the first state --------------------------------------------

TEST(WorldUpdates, NewEntityIsCreatedWithItsModuleAndLabelThenPlaced) {
    struct Case {
        const char* name;
        int32_t id;
        std::string module, label;
    } cases[] = {
        {"module and label", 3, "crate.xc", "box 1"},
        {"neither", 1, "", ""},
        {"a module name as long as a client reports back", 70, std::string(75, 'm') + ".xcm",
         "2.5 0 -4"},
        {"a label of a few hundred bytes", 1000, "sign.xc", std::string(300, 'L')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorldImage image;
        image.tick = 40;
        EntityState entity = make_entity(c.id, 9);
        entity.module = c.module;
        entity.label = c.label;
        set3(entity.position, 12.5f, -3.25f, 0.75f);
        set3(entity.velocity, 0.5f, 0, -0.125f);
        turn(&entity, 0.6f, 0.8f);
        entity.orientation[12] = 7.0f;  // every element of the matrix goes
        set3(entity.spin, 0, 0.25f, 0);
        put(&image, entity);
        PlayerView view;

        Decoded first = tick(&image, &view);
        EXPECT_EQ(summary(first),
                  (Lines{"create " + std::to_string(c.id), "state " + std::to_string(c.id)}));
        const Update* created = find_update(first, CREATE, c.id);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->module, c.module);
        EXPECT_EQ(created->label, c.label);
        expect_state_of(find_update(first, STATE, c.id), entity);
        // The world ticks on, the entity coasting as the client has it coast.
        coast(find(&image, c.id));
        // Coasting matches the velocity sent, so the following tick has nothing to send.
        EXPECT_TRUE(tick_bytes(&image, &view).empty());
    }
}

TEST(WorldUpdates, NamesTooLongForTheirRoomArriveCutInsideTheUpdateMemory) {
    WorldImage image;
    EntityState entity = make_entity(2, 1);
    // 300 module bytes and 5000 label bytes; the decoded names must be non-empty leading parts of
    // these, and the label must be shorter than the whole update memory.
    entity.module = std::string(300, 'm');
    entity.label = std::string(5000, 'L');
    put(&image, entity);
    PlayerView view;
    Decoded first = tick(&image, &view);  // faults for blocks past the room
    const Update* created = find_update(first, CREATE, 2);
    ASSERT_NE(created, nullptr);
    EXPECT_FALSE(created->module.empty());
    EXPECT_FALSE(created->label.empty());
    EXPECT_EQ(created->module, entity.module.substr(0, created->module.size()));
    EXPECT_EQ(created->label, entity.label.substr(0, created->label.size()));
    EXPECT_LT(created->label.size(), (size_t)(UPDATE_MEMORY_END - UPDATE_MEMORY));
}

TEST(WorldUpdates, EntityOutsideTheWorldIsCreatedAndPlacedOnlyOnceInIt) {
    WorldImage image;
    put(&image, make_entity(4, 1, false));
    PlayerView view;
    EXPECT_EQ(summary(tick(&image, &view)), (Lines{"create 4"}));
    // However long it waits, nothing of its state goes before it is in.
    for (int i = 0; i < 2 * SETTLE_TICKS; ++i) {
        find(&image, 4)->position[0] += 1.0f;
        EXPECT_TRUE(tick_bytes(&image, &view).empty()) << i;
    }
    EntityState* entity = find(&image, 4);
    entity->in_world = true;
    set3(entity->velocity, 0, -0.5f, 0);
    Decoded placed = tick(&image, &view);
    EXPECT_EQ(summary(placed), (Lines{"state 4"}));
    expect_state_of(find_update(placed, STATE, 4), *entity);
}

// --- When a state is sent again -----------------------------------------------

TEST(WorldUpdates, StateIsSentAgainOnlyWhenTheClientsOwnTickWouldGetItWrong) {
    EntityState resting = make_entity(6, 1);
    set3(resting.position, 10, 20, -5);
    EntityState moving = resting;
    set3(moving.velocity, 0.25f, 0, -0.5f);
    EntityState spinning = resting;
    set3(spinning.spin, 0, 0.125f, 0);
    // From the cases: a half-millimetre drift is not sent but two millimetres are, a changed
    // velocity sends motion, and a change of spin or a turn its spin does not explain sends the
    // whole state.
    struct Case {
        const char* name;
        const EntityState* start;
        void (*change)(EntityState*);  // after the world's own coasting
        const char* sent;              // "state", "motion", or none
    } cases[] = {
        {"at rest, unchanged", &resting, [](EntityState*) {}, nullptr},
        {"moving as its velocity says", &moving, [](EntityState*) {}, nullptr},
        {"drifted half a millimetre", &resting, [](EntityState* e) { e->position[0] += 0.0005f; },
         nullptr},
        {"drifted two millimetres", &resting, [](EntityState* e) { e->position[2] -= 0.002f; },
         "motion"},
        {"moving, two millimetres off its course", &moving,
         [](EntityState* e) { e->position[1] += 0.002f; }, "motion"},
        {"moving, held where it was", &moving,
         [](EntityState* e) {
             for (int i = 0; i < 3; ++i) e->position[i] -= e->velocity[i];
         },
         "motion"},
        {"moving, its velocity changed", &moving, [](EntityState* e) { e->velocity[0] = 0.375f; },
         "motion"},
        {"moving, come to rest", &moving, [](EntityState* e) { set3(e->velocity, 0, 0, 0); }, "motion"},
        {"starts spinning", &resting, [](EntityState* e) { e->spin[1] = 0.25f; }, "state"},
        {"spinning faster", &spinning, [](EntityState* e) { e->spin[1] = 0.25f; }, "state"},
        {"turned, not spinning", &resting, [](EntityState* e) { turn(e, 0.6f, 0.8f); }, "state"},
        {"turned and moved, not spinning", &resting,
         [](EntityState* e) {
             turn(e, 0.6f, 0.8f);
             e->position[0] += 1.0f;
         },
         "state"},
        {"turned by rounding, not spinning", &resting,
         [](EntityState* e) { e->orientation[0] -= 1e-6f; }, nullptr},
        {"turned by its spin", &spinning, [](EntityState* e) { turn(e, 0.6f, 0.8f); }, nullptr},
        {"turned by its spin, and knocked aside", &spinning,
         [](EntityState* e) {
             turn(e, 0.6f, 0.8f);
             e->position[2] += 0.5f;
         },
         "motion"},
        {"stops spinning, turned", &spinning,
         [](EntityState* e) {
             turn(e, 0.6f, 0.8f);
             set3(e->spin, 0, 0, 0);
         },
         "state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorldImage image;
        put(&image, *c.start);
        PlayerView view;
        // Each case starts from a fresh image and view, so the first tick creates and places
        // entity 6; the case's change comes after coasting, which the client's prediction already
        // covers.
        EXPECT_EQ(summary(tick(&image, &view)), (Lines{"create 6", "state 6"}));
        EntityState* entity = find(&image, 6);
        coast(entity);
        c.change(entity);
        Decoded next = tick(&image, &view);
        if (!c.sent) {
            EXPECT_TRUE(next.updates.empty());
            continue;
        }
        EXPECT_EQ(summary(next), (Lines{std::string(c.sent) + " 6"}));
        ASSERT_EQ(next.updates.size(), 1u);
        // The single update's floats must equal the entity's after its change.
        expect_state_of(&next.updates[0], *entity);
    }
}

// What the client works out runs from the last state it was sent, moved on
// by that state's velocity for the ticks since.
TEST(WorldUpdates, PredictionRunsFromTheLastStateSent) {
    WorldImage image;
    EntityState start = make_entity(3, 1);
    set3(start.velocity, 0.5f, 0, 0);
    put(&image, start);
    PlayerView view;
    EXPECT_EQ(summary(tick(&image, &view)), (Lines{"create 3", "state 3"}));
    struct Step {
        const char* name;
        void (*change)(EntityState*);
        Lines expected;
    } steps[] = {
        {"coasts", [](EntityState* e) { coast(e); }, {}},
        {"coasts again", [](EntityState* e) { coast(e); }, {}},
        {"speeds up",
         [](EntityState* e) {
             coast(e);
             e->velocity[0] = 1.0f;
         },
         {"motion 3"}},
        {"coasts at the new speed", [](EntityState* e) { coast(e); }, {}},
        {"and again", [](EntityState* e) { coast(e); }, {}},
        {"is knocked aside",
         [](EntityState* e) {
             coast(e);
             e->position[2] += 0.25f;
         },
         {"motion 3"}},
        {"coasts from there", [](EntityState* e) { coast(e); }, {}},
    };
    // Steps share one image and view in order, so each step's prediction starts from the motion
    // sent in an earlier step.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EntityState* entity = find(&image, 3);
        step.change(entity);
        Decoded decoded = tick(&image, &view);
        EXPECT_EQ(summary(decoded), step.expected);
        if (!step.expected.empty()) expect_state_of(find_update(decoded, MOTION, 3), *entity);
    }
}

// A state not sent for SETTLE_TICKS ticks goes once more, and only once,
// until the entity changes again.
TEST(WorldUpdates, SettledStateIsSentOnceMore) {
    // With S for SETTLE_TICKS, the first state settles and goes again at tick S, the jump at 2S+1
    // goes as motion, and that settles and goes again at 3S+1; the loop runs on to 5S+1 to show
    // nothing else follows.
    const int kJump = 2 * SETTLE_TICKS + 1;  // ticks after the first state
    for (bool moving : {false, true}) {
        SCOPED_TRACE(moving ? "moving" : "at rest");
        WorldImage image;
        EntityState start = make_entity(8, 1);
        if (moving) set3(start.velocity, 0, 0, 0.25f);
        put(&image, start);
        PlayerView view;
        EXPECT_EQ(summary(tick(&image, &view)), (Lines{"create 8", "state 8"}));
        std::vector<int> sent_after;  // ticks after the first state
        for (int t = 1; t <= kJump + 3 * SETTLE_TICKS; ++t) {
            EntityState* entity = find(&image, 8);
            coast(entity);
            if (t == kJump) entity->position[0] += 1.0f;
            Decoded decoded = tick(&image, &view);
            if (decoded.updates.empty()) continue;
            sent_after.push_back(t);
            // The jump is motion; settling sends the whole state.
            EXPECT_EQ(summary(decoded), (Lines{t == kJump ? "motion 8" : "state 8"})) << t;
            ASSERT_EQ(decoded.updates.size(), 1u) << t;
            expect_state_of(&decoded.updates[0], *entity);
        }
        EXPECT_EQ(sent_after, (std::vector<int>{SETTLE_TICKS, kJump, kJump + SETTLE_TICKS}));
    }
}

// --- Deletion ------------------------------------------------------------------

TEST(WorldUpdates, GoneOrReplacedEntitiesAreDeletedBeforeAnyCreation) {
    struct Case {
        const char* name;
        void (*change)(WorldImage*);
        Lines expected;
    } cases[] = {
        {"gone", [](WorldImage* image) { remove(image, 5); }, {"delete 5"}},
        {"replaced",
         [](WorldImage* image) {
             EntityState entity = make_entity(5, 50);
             entity.label = "crate 5 again";
             put(image, entity);
         },
         {"delete 5", "create 5", "state 5"}},
        {"replaced by one just like it",
         [](WorldImage* image) { find(image, 5)->serial = 50; },
         {"delete 5", "create 5", "state 5"}},
        {"replaced by one not yet in the world",
         [](WorldImage* image) { put(image, make_entity(5, 50, false)); },
         {"delete 5", "create 5"}},
        {"gone, and a new one below it",
         [](WorldImage* image) {
             remove(image, 5);
             put(image, make_entity(3, 30));
         },
         {"delete 5", "create 3", "state 3"}},
        {"replaced, and a new one below it",
         [](WorldImage* image) {
             put(image, make_entity(5, 50));
             put(image, make_entity(3, 30));
         },
         {"delete 5", "create 3", "state 3", "create 5", "state 5"}},
        {"all gone",
         [](WorldImage* image) { image->entities.clear(); },
         {"delete 2", "delete 5", "delete 8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorldImage image;
        // Each id doubles as its serial, so a serial of 50 on id 5 stands for a different entity
        // under the same id.
        for (int32_t id : {2, 5, 8}) put(&image, make_entity(id, (uint64_t)id));
        PlayerView view;
        EXPECT_EQ(summary(tick(&image, &view)),
                  (Lines{"create 2", "state 2", "create 5", "state 5", "create 8", "state 8"}));
        c.change(&image);
        Decoded decoded = tick(&image, &view);
        // Deletes come before everything else, then creations and states in id order, as the case
        // with a new 3 below a replaced 5 shows.
        EXPECT_EQ(summary(decoded), c.expected);
        for (const Update& update : decoded.updates) {
            if (update.kind == CREATE) {
                EXPECT_EQ(update.label, find(&image, update.id)->label);
            } else if (update.kind == STATE) {
                expect_state_of(&update, *find(&image, update.id));
            }
        }
        // After the changes are sent, another tick sends nothing.
        EXPECT_TRUE(tick_bytes(&image, &view).empty());
    }
}

TEST(WorldUpdates, AnEntityBackAfterItWasDeletedIsCreatedAgain) {
    WorldImage image;
    put(&image, make_entity(5, 1));
    PlayerView view;
    tick(&image, &view);
    EntityState gone = *find(&image, 5);
    remove(&image, 5);
    EXPECT_EQ(summary(tick(&image, &view)), (Lines{"delete 5"}));
    // The new serial marks the returning entity as a different one, so it is created again.
    gone.serial = 2;
    put(&image, gone);
    EXPECT_EQ(summary(tick(&image, &view)), (Lines{"create 5", "state 5"}));
}

// --- Late joiners and avatars -----------------------------------------------

TEST(WorldUpdates, LateJoinerGetsTheStatesOfWhatTheStartupStreamMade) {
    // The start-up stream made 1, 2, 3 (not in the world), 7 and the world's
    // avatar 6.
    WorldImage startup;
    // Entity 3 is made outside the world; the others are in it.
    for (int32_t id : {1, 2, 3, 6, 7}) put(&startup, make_entity(id, (uint64_t)id, id != 3));
    startup.world_avatar = 6;
    startup.tick = 0;
    // By the time the player joins, 2 has moved, 4 is new and 7 is gone.
    WorldImage image = startup;
    image.tick = 300;
    find(&image, 2)->position[1] += 3.0f;
    find(&image, 6)->position[0] += 3.0f;
    put(&image, make_entity(4, 4));
    remove(&image, 7);
    PlayerView view;
    // The view starts from what the start-up stream left on the client, so entities it made need a
    // state but no creation.
    player_view_from_startup(&view, startup);
    Decoded first = tick(&image, &view);
    // Entity 1 gets a state although unchanged, 2 one after its move; 6, the world's avatar, and
    // 3, still outside the world, get nothing.
    EXPECT_EQ(summary(first), (Lines{"delete 7", "state 1", "state 2", "create 4", "state 4"}));
    for (int32_t id : {1, 2, 4}) expect_state_of(find_update(first, STATE, id), *find(&image, id));
    find(&image, 3)->in_world = true;
    EXPECT_EQ(summary(tick(&image, &view)), (Lines{"state 3"}));
}

TEST(WorldUpdates, TheWorldsOwnAvatarIsNeverSent) {
    WorldImage image;
    put(&image, make_entity(1, 1));
    EntityState avatar = make_entity(2, 2);
    set3(avatar.velocity, 0.5f, 0, 0);
    put(&image, avatar);
    image.world_avatar = 2;
    PlayerView fresh;
    PlayerView joined;
    // joined starts from this very image; fresh knows nothing, so it also needs creations.
    player_view_from_startup(&joined, image);
    std::vector<Lines> seen[2];
    for (int t = 0; t < 3 * SETTLE_TICKS; ++t) {
        EntityState* moved = find(&image, 2);
        coast(moved);
        moved->position[1] += 0.5f;  // off its course every tick
        moved->spin[0] += 0.125f;
        // A new serial, which for any other entity means delete and create, still sends nothing
        // for the world's avatar.
        if (t == SETTLE_TICKS) moved->serial = 20;  // even made anew
        if (t == 2 * SETTLE_TICKS) find(&image, 1)->position[0] += 1.0f;
        std::vector<std::vector<uint8_t>> outs = tick_all(&image, {&fresh, &joined});
        for (int p = 0; p < 2; ++p) {
            Decoded decoded = decode(outs[(size_t)p]);
            for (const Update& update : decoded.updates) EXPECT_NE(update.id, 2) << t;
            seen[p].push_back(summary(decoded));
        }
    }
    // Entity 1 goes as any entity does, to each as they need it.
    EXPECT_EQ(seen[0][0], (Lines{"create 1", "state 1"}));
    EXPECT_EQ(seen[1][0], (Lines{"state 1"}));
    for (int p = 0; p < 2; ++p) {
        // Entity 1, unchanged since tick 0, settles at tick SETTLE_TICKS; its move at 2 *
        // SETTLE_TICKS goes as motion.
        EXPECT_EQ(seen[p][SETTLE_TICKS], (Lines{"state 1"}));  // settled
        EXPECT_EQ(seen[p][2 * SETTLE_TICKS], (Lines{"motion 1"}));
    }
}

// Own avatar: created like any entity and connected once the player's
// client has it, then left to that client, which places it from its label
// and steers it; the other players go on seeing it move. A later avatar
// becomes the player's by avatar_set, which starts no sessions again.
TEST(WorldUpdates, OwnAvatarIsConnectedOnceThenLeftToItsClient) {
    struct Case {
        const char* name;
        bool in_world_at_first;
        bool named_at_first;  // or only once the player already has it
        Lines first, second;  // the owner's first two ticks
    } cases[] = {
        {"in the world from the start", true, true, {"create 1", "state 1", "create 4", "avatar 4"}, {}},
        {"enters the world later", false, true, {"create 1", "state 1", "create 4", "avatar 4"}, {}},
        {"named after it was placed",
         true,
         false,
         {"create 1", "state 1", "create 4", "state 4"},
         {"avatar 4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorldImage image;
        put(&image, make_entity(1, 1));
        put(&image, make_entity(4, 4, c.in_world_at_first));
        PlayerView owner, other;
        // -1 means no avatar yet; in the third case the player is named owner of 4 only on the
        // second tick.
        owner.own_avatar = c.named_at_first ? 4 : -1;
        other.own_avatar = 2;  // not made yet
        std::vector<std::vector<uint8_t>> outs = tick_all(&image, {&owner, &other});
        EXPECT_EQ(summary(decode(outs[0])), c.first);
        // To the other player entity 4 is like any entity: placed when in the world, only created
        // otherwise.
        EXPECT_EQ(summary(decode(outs[1])),
                  c.in_world_at_first ? Lines({"create 1", "state 1", "create 4", "state 4"})
                                      : Lines({"create 1", "state 1", "create 4"}));
        find(&image, 4)->in_world = true;
        owner.own_avatar = 4;
        outs = tick_all(&image, {&owner, &other});
        // Cases that connected the avatar on the first tick send the owner nothing more; the third
        // connects it now.
        EXPECT_EQ(summary(decode(outs[0])), c.second);
        // From now on the avatar is steered: its owner hears nothing of it,
        // not even once it settles; the others get every change.
        for (int t = 0; t < 2 * SETTLE_TICKS; ++t) {
            EntityState* avatar = find(&image, 4);
            avatar->position[0] += 0.5f;
            // Alternates each tick between the identity and a quarter turn, so the orientation
            // changes every tick.
            turn(avatar, t % 2 ? 1.0f : 0.0f, t % 2 ? 0.0f : 1.0f);
            outs = tick_all(&image, {&owner, &other});
            for (const Update& update : decode(outs[0]).updates) EXPECT_NE(update.id, 4) << t;
            Decoded others = decode(outs[1]);
            expect_state_of(find_update(others, STATE, 4), *avatar);
            // The other player never gets a connect for an avatar that is not theirs.
            for (const Update& update : others.updates) EXPECT_NE(update.kind, AVATAR) << t;
        }
        // The other player's avatar comes into being: connected once they have it.
        put(&image, make_entity(2, 2));
        outs = tick_all(&image, {&owner, &other});
        EXPECT_EQ(summary(decode(outs[1])), (Lines{"create 2", "avatar 2"}));
        // The owner is given another avatar, then that one is made anew
        // under its id: each becomes theirs once their client has it.
        put(&image, make_entity(7, 7));
        owner.own_avatar = 7;
        outs = tick_all(&image, {&owner, &other});
        // The old one is an entity like any other now: its state comes too.
        Decoded switched = decode(outs[0]);
        Lines lines = summary(switched);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_TRUE(lines[0] == "state 4" || lines[0] == "motion 4") << lines[0];
        // The old avatar's state must be the server's, since it is no longer left to the client.
        expect_state_of(&switched.updates[0], *find(&image, 4));
        EXPECT_EQ(Lines(lines.begin() + 1, lines.end()), (Lines{"create 7", "avatar_set 7"}));
        find(&image, 7)->serial = 70;
        outs = tick_all(&image, {&owner, &other});
        // A new serial on the owner's avatar deletes and recreates it, and avatar_set names it
        // theirs again.
        EXPECT_EQ(summary(decode(outs[0])), (Lines{"delete 7", "create 7", "avatar_set 7"}));
        EXPECT_TRUE(tick_bytes(&image, &owner).empty());
    }
}

// --- Several players ---------------------------------------------------------

// Each player gets what their view lacks; whatever two players both get is
// the same bytes, and sharing the tick's encoder changes nothing anyone gets.
TEST(WorldUpdates, PlayersWithDifferentViewsShareEachEntitysBytes) {
    WorldImage startup;
    for (int32_t id : {1, 2, 3}) put(&startup, make_entity(id, (uint64_t)id));
    set3(find(&startup, 2)->velocity, 0.25f, 0, 0);
    WorldImage image = startup;
    PlayerView early;  // here since the start
    // Only early sees the first tick, with 1, 2 and 3; placed_owner is copied from it afterwards,
    // so both know the same entities.
    tick_all(&image, {&early});
    put(&image, make_entity(5, 5));
    put(&image, make_entity(6, 6, false));
    PlayerView placed_owner = early;  // also here, and 5 is its avatar
    placed_owner.own_avatar = 5;
    PlayerView joined;  // after the start-up stream
    player_view_from_startup(&joined, startup);
    PlayerView fresh;  // knows nothing at all
    std::vector<PlayerView*> views = {&early, &placed_owner, &joined, &fresh};
    // The shared encoder lasts across all the test's ticks, as the server keeps it.
    UpdateEncoder encoder;

    struct Tick {
        void (*change)(WorldImage*);
        std::vector<Lines> expected;  // per view; none: not checked
    } ticks[] = {
        {[](WorldImage* image) { coast(find(image, 2)); },
         {{"create 5", "state 5", "create 6"},
          {"create 5", "create 6", "avatar 5"},
          {"state 1", "state 2", "state 3", "create 5", "state 5", "create 6"},
          {"create 1", "state 1", "create 2", "state 2", "create 3", "state 3", "create 5",
           "state 5", "create 6"}}},
        {[](WorldImage* image) {
             coast(find(image, 2));
             find(image, 1)->position[0] += 1.0f;
             find(image, 5)->position[2] += 1.0f;
             find(image, 6)->in_world = true;
         },
         {{"motion 1", "motion 5", "state 6"},
          {"motion 1", "state 6"},
          {"motion 1", "motion 5", "state 6"},
          {"motion 1", "motion 5", "state 6"}}},
        {[](WorldImage* image) {
             remove(image, 3);
             find(image, 2)->serial = 20;
             coast(find(image, 2));
         },
         {}},
    };
    for (size_t t = 0; t < sizeof ticks / sizeof ticks[0]; ++t) {
        SCOPED_TRACE(t);
        ticks[t].change(&image);
        // Each player alone, with an encoder of its own, on a copy of its view.
        std::vector<std::vector<uint8_t>> alone;
        WorldImage copy = image;
        // The copy's tick is advanced as tick_all advances the image's, so each lone encoder sees
        // the same tick number.
        ++copy.tick;
        for (PlayerView* view : views) {
            // Each player works on a copy of its view here, so the views reach the shared pass
            // unchanged.
            PlayerView own = *view;
            UpdateEncoder encoder;
            update_encoder_reset(&encoder, &copy);
            alone.emplace_back();
            player_updates(&encoder, &own, &alone.back());
        }
        // All through one encoder, in an order that differs tick by tick.
        std::vector<PlayerView*> order = views;
        // Odd ticks run the players in reverse; the outputs are reversed back so shared[p] lines
        // up with views[p].
        if (t % 2) std::reverse(order.begin(), order.end());
        std::vector<std::vector<uint8_t>> shared = tick_all(&image, order, &encoder);
        if (t % 2) std::reverse(shared.begin(), shared.end());
        std::map<std::string, std::vector<uint8_t>> bytes_of;  // "state 2": its bytes
        for (size_t p = 0; p < views.size(); ++p) {
            SCOPED_TRACE(p);
            // Neither sharing the encoder nor the order of players may change any byte a player
            // gets.
            EXPECT_EQ(shared[p], alone[p]);
            Decoded decoded = decode(shared[p]);
            if (!ticks[t].expected.empty()) {
                EXPECT_EQ(summary(decoded), ticks[t].expected[p]);
            }
            for (const Update& update : decoded.updates) {
                std::string key =
                    std::string(kKindNames[update.kind]) + " " + std::to_string(update.id);
                std::vector<uint8_t> slice(shared[p].begin() + (ptrdiff_t)update.begin,
                                           shared[p].begin() + (ptrdiff_t)update.end);
                // The first player to get an update of a given kind and id sets its bytes; every
                // later one must match them exactly.
                auto known = bytes_of.emplace(key, slice);
                EXPECT_EQ(known.first->second, slice) << key;
                if (update.kind == STATE || update.kind == MOTION)
                    expect_state_of(&update, *find(&image, update.id));
            }
        }
    }
}

// --- The bytes run in a client's world -----------------------------------------

class WorldUpdatesRun : public WorldFixture {
protected:
    WorldServices saved_services_{};
    void SetUp() override {
        WorldFixture::SetUp();
        // avatar_connect takes the avatar only with sessions to start.
        saved_services_ = *world_services();
        WorldServices services = saved_services_;
        // Starters that do nothing meet that condition without opening any session.
        services.start_output_session = [] {};
        services.start_file_transfer = [] {};
        world_set_services(&services);
    }
    void TearDown() override {
        world_set_services(&saved_services_);
        WorldFixture::TearDown();
    }
};

// What the decoded updates say the client holds for one entity: its names, whether a state placed
// it, and its latest state or motion.
struct ClientEntity {
    std::string module, label;
    bool placed = false;
    Update state;
};

// Runs the bytes as a client's input session does: a stream module with the
// world's natives, its instructions and blocks arriving on a connection.
void run_as_client_stream(const std::vector<uint8_t>& bytes, vmt::RunRecord* record,
                          size_t* left_open, int* result, int* code) {
    vmt::ModulePtr stream = vmt::stream_module(1024);
    RunContext* context = new_run_context(nullptr);
    ASSERT_NE(context, nullptr);
    vmt::Loopback loopback;
    ASSERT_TRUE(vmt::loopback_open(&loopback));
    // The peer sends the whole stream, then closes its sending side so the run reads end of input
    // after the last update, and reads until the other end closes before closing its socket.
    std::thread peer([&] {
        vmt::peer_send(loopback.peer, bytes);
        shutdown(loopback.peer, SHUT_WR);
        vmt::Bytes ignored;
        vmt::peer_read(loopback.peer, SIZE_MAX, &ignored);
        close(loopback.peer);
    });
    RunObserver observer = record->observer();
    RunOptions options;
    options.observer = &observer;
    // The run goes on another thread so a run that never ends can be caught; the error code is
    // read on that same thread right after the run.
    auto finished = std::async(std::launch::async, [&] {
        *result = run_module_with(stream.get(), world_native_table(), STREAM_MEMORY, context,
                                  nullptr, nullptr, &loopback.connection, 0, nullptr, &options);
        *code = get_last_error();
    });
    if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the run did not end";
        // Shutting down the run's socket ends its reads, so the wait that follows can return.
        shutdown(loopback.connection.socket, SHUT_RDWR);
        finished.wait();
    }
    {
        // The count is read under the open-list lock, before end_run releases the context.
        LockGuard open(g_locks->open);
        *left_open = context->openList.size();
    }
    // The peer thread is joined only after the run's end of the connection is closed.
    end_run(context);
    connection_close(&loopback.connection);
    peer.join();
}

TEST_F(WorldUpdatesRun, ClientEndsUpWithTheServersWorld) {
    WorldImage image;
    PlayerView view;
    view.own_avatar = 5;
    std::vector<uint8_t> stream;
    // Each tick's bytes are appended, so the stream is what a client connected from the start
    // would receive.
    auto next_tick = [&] {
        std::vector<uint8_t> bytes = tick_bytes(&image, &view);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    };
    // Tick one: crate 2 moving and spinning, lamp 3 outside the world, the player's avatar 5 and
    // entity 6.
    EntityState crate = make_entity(2, 1);
    crate.label = "box 2";
    set3(crate.velocity, 0.5f, 0, -0.25f);
    set3(crate.spin, 0, 0.125f, 0);
    turn(&crate, 0.6f, 0.8f);
    put(&image, crate);
    EntityState lamp = make_entity(3, 2, false);
    lamp.module = "lamp.xc";
    lamp.label = "";
    put(&image, lamp);
    EntityState avatar = make_entity(5, 3);
    avatar.module = "avatar.xc";
    avatar.label = "0.0 1.6 14.0";
    put(&image, avatar);
    put(&image, make_entity(6, 4));
    next_tick();

    // Tick two: 2 is lifted, 3 enters the world at a new place, the avatar moves, 6 goes and 7
    // arrives with an empty module name.
    find(&image, 2)->position[1] += 2.0f;
    find(&image, 3)->in_world = true;
    set3(find(&image, 3)->position, -4, 3, 1);
    find(&image, 5)->position[0] += 2.0f;  // its client's now
    remove(&image, 6);
    EntityState spawned = make_entity(7, 5);
    spawned.module = "";
    set3(spawned.velocity, 0, 0, 1);
    put(&image, spawned);
    next_tick();

    // Tick three: entity 2 is replaced by one with serial 6 that is outside the world, and 7 is
    // knocked aside.
    EntityState again = make_entity(2, 6, false);
    again.label = "box 2 again";
    put(&image, again);
    find(&image, 7)->position[0] += 3.0f;
    next_tick();

    // What the decoding says the client's world holds now.
    Decoded decoded = decode(stream);
    std::map<int32_t, ClientEntity> expected;
    int32_t expected_avatar = -1;
    // Replays the updates in order: a creation starts the entity afresh, dropping any earlier
    // state under its id; a state places it; a motion replaces only position and velocity, keeping
    // the last orientation and spin.
    for (const Update& update : decoded.updates) {
        switch (update.kind) {
            case CREATE:
                expected[update.id] = ClientEntity{};
                expected[update.id].module = update.module;
                expected[update.id].label = update.label;
                break;
            case STATE:
                expected[update.id].placed = true;
                expected[update.id].state = update;
                break;
            case MOTION:
                memcpy(expected[update.id].state.position, update.position, sizeof update.position);
                memcpy(expected[update.id].state.velocity, update.velocity, sizeof update.velocity);
                break;
            case DELETE:
                expected.erase(update.id);
                break;
            case AVATAR:
            case AVATAR_SET:
                expected_avatar = update.id;
                break;
        }
    }
    // Which is the server's world, but for the avatar its client places
    // and steers.
    ASSERT_EQ(expected.size(), image.entities.size());
    for (const EntityState& entity : image.entities) {
        SCOPED_TRACE(entity.id);
        ASSERT_EQ(expected.count(entity.id), 1u);
        EXPECT_EQ(expected[entity.id].module, entity.module);
        EXPECT_EQ(expected[entity.id].label, entity.label);
        // Every entity in the world has been placed except avatar 5, which its client places.
        EXPECT_EQ(expected[entity.id].placed, entity.in_world && entity.id != 5);
        if (expected[entity.id].placed) expect_state_of(&expected[entity.id].state, entity);
    }
    EXPECT_EQ(expected_avatar, 5);

    vmt::RunRecord record;
    size_t left_open = 0;
    int result = 0, code = -1;
    run_as_client_stream(stream, &record, &left_open, &result, &code);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(record.finished);
    // The run is left as found: results popped, nothing open, memory
    // touched only where updates keep their data.
    EXPECT_TRUE(record.value_stack.empty());
    EXPECT_EQ(left_open, 0u);
    // Every byte outside UPDATE_MEMORY up to UPDATE_MEMORY_END must still be zero.
    for (size_t i = 0; i < record.memory.size(); ++i) {
        if (i >= UPDATE_MEMORY && i < UPDATE_MEMORY_END) continue;
        ASSERT_EQ(record.memory[i], 0) << i;
    }

    WorldImage client;
    {
        // Locks are taken state first, then entity list, while the client's world is captured.
        LockGuard state(g_locks->state);
        LockGuard list(g_locks->entity_list);
        world_image_capture(&client);
    }
    ASSERT_EQ(client.entities.size(), expected.size());
    for (const EntityState& entity : client.entities) {
        SCOPED_TRACE(entity.id);
        ASSERT_EQ(expected.count(entity.id), 1u);
        const ClientEntity& wanted = expected[entity.id];
        EXPECT_EQ(entity.module, wanted.module);
        EXPECT_EQ(entity.label, wanted.label);
        // An entity never placed is checked by its names alone.
        if (!wanted.placed) continue;
        EXPECT_EQ(floats(entity.position, 3), floats(wanted.state.position, 3));
        EXPECT_EQ(floats(entity.velocity, 3), floats(wanted.state.velocity, 3));
        EXPECT_EQ(floats(entity.orientation, 16), floats(wanted.state.orientation, 16));
        EXPECT_EQ(floats(entity.spin, 3), floats(wanted.state.spin, 3));
    }
    // The avatar connected last, 5 here, must be the client world's avatar.
    EXPECT_EQ(client.world_avatar, expected_avatar);
}

}  // namespace
