#include "world_updates.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "session/session.h"
#include "vm/module.h"
#include "vm/opcodes.h"
#include "world/entity.h"
#include "world/native_list.h"
#include "world/world_state.h"
#include "xcasm_emit.h"

namespace {

// The client's natives that updates call.
constexpr int kEntityOpen = native_list_index("entity_open");
constexpr int kEntityClose = native_list_index("entity_close");
constexpr int kEntitySelect = native_list_index("entity_select");
constexpr int kEntityCreate = native_list_index("entity_create");
constexpr int kEntityDelete = native_list_index("entity_delete");
constexpr int kPartSelect = native_list_index("part_select");
constexpr int kPartSetPosition = native_list_index("part_set_position");
constexpr int kPartSetVelocity = native_list_index("part_set_velocity");
constexpr int kPartSetOrientation = native_list_index("part_set_orientation");
constexpr int kPartSetSpin = native_list_index("part_set_spin");
constexpr int kAvatarConnect = native_list_index("avatar_connect");
constexpr int kAvatarSet = native_list_index("avatar_set");
static_assert(kEntityOpen > 0 && kEntityClose > 0 && kEntitySelect > 0 && kEntityCreate > 0 &&
              kEntityDelete > 0 && kPartSelect > 0 && kPartSetPosition > 0 && kPartSetVelocity > 0 &&
              kPartSetOrientation > 0 && kPartSetSpin > 0 && kAvatarConnect > 0 && kAvatarSet > 0);

// Registers the updates use in the client's stream run: the address and
// length of a received block, and where results are popped to.
enum { ADDRESS_REGISTER = 13, LENGTH_REGISTER = 14, RESULT_REGISTER = 15 };

// Where one update's data lies in the client's stream memory.
enum {
    STATE_POSITION = UPDATE_MEMORY,
    STATE_VELOCITY = STATE_POSITION + 12,
    STATE_ORIENTATION = STATE_VELOCITY + 12,
    STATE_SPIN = STATE_ORIENTATION + 64,
    STATE_END = STATE_SPIN + 12,
    MODULE_NAME = UPDATE_MEMORY,
    MODULE_NAME_SIZE = 96,
    LABEL = MODULE_NAME + MODULE_NAME_SIZE,
    LABEL_SIZE = UPDATE_MEMORY_END - LABEL,
};
static_assert((int)STATE_END <= (int)UPDATE_MEMORY_END);
static_assert((int)UPDATE_MEMORY_END <= (int)SESSION_MEMORY_SIZE, "the updates' room lies in the client's stream memory");

// An entity's state is sent again when it has drifted from what the client
// works out (the last state sent, moved on by its velocity) by more than:
constexpr float kPositionSlack = 0.001f;      // units
constexpr float kVelocitySlack = 0.0001f;     // units a tick
constexpr float kOrientationSlack = 0.0001f;  // per matrix element

void emit(std::vector<uint8_t>* out, uint8_t opcode, std::initializer_list<uint64_t> operands) {
    xcasm_emit_instruction(out, opcode, operands.begin());
}

// arg.4 for each argument (all are ids, addresses or small counts).
void call(std::vector<uint8_t>* out, int native, std::initializer_list<uint32_t> arguments) {
    for (uint32_t argument : arguments) emit(out, sized_opcode(OP_ARG, 4), {argument});
    emit(out, OP_NATIVE, {(uint64_t)native});
    emit(out, sized_opcode(OP_POP, 8), {RESULT_REGISTER});
}

// The bytes land at `address` in the client's memory, raw after a recvblk.
void send_block(std::vector<uint8_t>* out, uint32_t address, const void* bytes, uint32_t length) {
    emit(out, sized_opcode(OP_MOVI, 4), {ADDRESS_REGISTER, address});
    emit(out, sized_opcode(OP_MOVI, 4), {LENGTH_REGISTER, length});
    emit(out, OP_RECVBLK, {ADDRESS_REGISTER, LENGTH_REGISTER});
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    out->insert(out->end(), data, data + length);
}

// A string with its 0, cut to fit its room.
void send_string(std::vector<uint8_t>* out, uint32_t address, const std::string& text, size_t room) {
    std::string kept = text.substr(0, room - 1);
    send_block(out, address, kept.c_str(), (uint32_t)kept.size() + 1);
}

// Opens the entity (mode 0: the stream never waits for a module's run
// longer than that run) and selects its root part.
void open_root(std::vector<uint8_t>* out, int32_t id) {
    call(out, kEntityOpen, {(uint32_t)id, 0});
    call(out, kEntitySelect, {(uint32_t)id});
    call(out, kPartSelect, {0});
}

float largest_difference(const float* a, const float* b, int n) {
    float most = 0;
    for (int i = 0; i < n; ++i) most = std::max(most, std::fabs(a[i] - b[i]));
    return most;
}

bool zero(const float* values, int n) {
    for (int i = 0; i < n; ++i)
        if (values[i] != 0) return false;
    return true;
}

// What of the entity's state the client needs again, if anything.
enum Resend { RESEND_NONE, RESEND_MOTION, RESEND_ALL };

Resend drifted(const KnownEntity& known, const EntityState& now, uint64_t tick) {
    if (!known.placed || memcmp(known.spin, now.spin, sizeof now.spin) != 0) return RESEND_ALL;
    // A spinning entity turns in the client's tick as in ours.
    if (zero(now.spin, 3) && largest_difference(known.orientation, now.orientation, 16) > kOrientationSlack)
        return RESEND_ALL;
    float predicted[3];
    float ticks = (float)(tick - known.tick);
    for (int i = 0; i < 3; ++i) predicted[i] = known.position[i] + known.velocity[i] * ticks;
    if (largest_difference(predicted, now.position, 3) > kPositionSlack ||
        largest_difference(known.velocity, now.velocity, 3) > kVelocitySlack)
        return RESEND_MOTION;
    return RESEND_NONE;
}

void remember(KnownEntity* known, const EntityState& now, uint64_t tick, Resend what) {
    known->placed = true;
    known->tick = tick;
    memcpy(known->position, now.position, sizeof now.position);
    memcpy(known->velocity, now.velocity, sizeof now.velocity);
    if (what != RESEND_ALL) return;
    memcpy(known->orientation, now.orientation, sizeof now.orientation);
    memcpy(known->spin, now.spin, sizeof now.spin);
}

void to_floats(const Vector& v, float* out) {
    out[0] = (float)v.x;
    out[1] = (float)v.y;
    out[2] = (float)v.z;
}

// Position and velocity, and with `whole` the orientation and spin too:
// the block, then the setters between an open and a close.
void encode_placement(std::vector<uint8_t>* out, const EntityState& entity, bool whole) {
    uint8_t block[STATE_END - STATE_POSITION];
    memcpy(block + (STATE_POSITION - STATE_POSITION), entity.position, 12);
    memcpy(block + (STATE_VELOCITY - STATE_POSITION), entity.velocity, 12);
    memcpy(block + (STATE_ORIENTATION - STATE_POSITION), entity.orientation, 64);
    memcpy(block + (STATE_SPIN - STATE_POSITION), entity.spin, 12);
    send_block(out, STATE_POSITION, block, whole ? STATE_END - STATE_POSITION : STATE_ORIENTATION - STATE_POSITION);
    open_root(out, entity.id);
    if (whole) call(out, kPartSetOrientation, {STATE_ORIENTATION});
    call(out, kPartSetPosition, {STATE_POSITION});
    call(out, kPartSetVelocity, {STATE_VELOCITY});
    if (whole) call(out, kPartSetSpin, {STATE_SPIN});
    call(out, kEntityClose, {(uint32_t)entity.id});
}

}  // namespace

void world_image_capture(WorldImage* image) {
    std::vector<EntityState> previous;
    previous.swap(image->entities);
    size_t kept = 0;  // previous entries are in id order: a merge finds an id's last strings
    Entity* avatar_entity = g_world->avatar.load();
    image->world_avatar = avatar_entity ? avatar_entity->id : -1;
    image->entities.reserve(previous.size() + 16);
    const std::vector<Entity*>& table = g_world->table;
    for (size_t id = 1; id < table.size(); ++id) {
        Entity* entity = table[id];
        if (!entity) continue;
        EntityState state;
        state.id = (int32_t)id;
        state.serial = entity->serial;
        while (kept < previous.size() && previous[kept].id < state.id) ++kept;
        const char* module = entity->module ? entity->module->name : "";
        const char* label = entity->label ? entity->label : "";
        if (kept < previous.size() && previous[kept].id == state.id && previous[kept].module == module &&
            previous[kept].label == label) {
            state.module.swap(previous[kept].module);
            state.label.swap(previous[kept].label);
        } else {
            state.module = module;
            state.label = label;
        }
        state.in_world = entity_in_world(entity);
        const EntityPart& root = entity->root;
        to_floats(root.position, state.position);
        to_floats(root.velocity, state.velocity);
        to_floats(root.spin, state.spin);
        for (int i = 0; i < 16; ++i) state.orientation[i] = (float)root.orientation.m[i];
        image->entities.push_back(std::move(state));
    }
}

void player_view_from_startup(PlayerView* view, const WorldImage& startup) {
    view->known.clear();
    for (const EntityState& entity : startup.entities) {
        if (entity.id == startup.world_avatar) continue;
        if ((size_t)entity.id >= view->known.size()) view->known.resize((size_t)entity.id + 1);
        KnownEntity& known = view->known[(size_t)entity.id];
        known.exists = true;
        known.serial = entity.serial;
    }
}

void update_encoder_reset(UpdateEncoder* encoder, const WorldImage* image) {
    encoder->image = image;
    encoder->created.assign(image->entities.size(), {});
    encoder->state.assign(image->entities.size(), {});
    encoder->motion.assign(image->entities.size(), {});
}

void player_updates(UpdateEncoder* encoder, PlayerView* view, std::vector<uint8_t>* out) {
    const WorldImage& image = *encoder->image;
    const uint64_t tick = image.tick;
    // Deletions first, of every id the client has that is gone or is
    // another entity now; then creations and states in id order.
    size_t next = 0;
    for (size_t id = 1; id < view->known.size(); ++id) {
        KnownEntity& known = view->known[id];
        if (!known.exists) continue;
        while (next < image.entities.size() && image.entities[next].id < (int32_t)id) ++next;
        bool same = next < image.entities.size() && image.entities[next].id == (int32_t)id &&
                    image.entities[next].serial == known.serial;
        if (same) continue;
        encode_delete(out, (int32_t)id);
        known = KnownEntity{};
        // The client forgets its avatar with the entity.
        if ((int32_t)id == view->avatar_told) view->avatar_told = -1;
    }
    for (size_t i = 0; i < image.entities.size(); ++i) {
        const EntityState& entity = image.entities[i];
        if (entity.id == image.world_avatar) continue;
        if ((size_t)entity.id >= view->known.size()) view->known.resize((size_t)entity.id + 1);
        KnownEntity& known = view->known[(size_t)entity.id];
        if (!known.exists) {
            if (encoder->created[i].empty()) encode_create(&encoder->created[i], entity);
            out->insert(out->end(), encoder->created[i].begin(), encoder->created[i].end());
            known.exists = true;
            known.serial = entity.serial;
        }
        // Nothing to place before the entity's module has built it. The
        // player's own avatar is their client's: it builds it where the label
        // says, as the server does, and moves it ahead of the server.
        if (!entity.in_world || entity.id == view->own_avatar) continue;
        Resend what = drifted(known, entity, tick);
        bool settle = what == RESEND_NONE && !known.settled && tick - known.tick >= SETTLE_TICKS;
        if (settle) what = RESEND_ALL;
        if (what == RESEND_NONE) continue;
        std::vector<uint8_t>& bytes = what == RESEND_ALL ? encoder->state[i] : encoder->motion[i];
        if (bytes.empty()) (what == RESEND_ALL ? encode_state : encode_motion)(&bytes, entity);
        out->insert(out->end(), bytes.begin(), bytes.end());
        remember(&known, entity, tick, what);
        known.settled = settle;
    }
    // The client makes an entity its avatar only once it has it.
    const int32_t own = view->own_avatar;
    if (own > 0 && own != view->avatar_told && (size_t)own < view->known.size() &&
        view->known[(size_t)own].exists) {
        (view->connected ? encode_avatar_set : encode_avatar_connect)(out, own);
        view->avatar_told = own;
        view->connected = true;
    }
}

void encode_create(std::vector<uint8_t>* out, const EntityState& entity) {
    send_string(out, MODULE_NAME, entity.module, MODULE_NAME_SIZE);
    send_string(out, LABEL, entity.label, LABEL_SIZE);
    // An empty module name or label counts as none.
    call(out, kEntityCreate, {MODULE_NAME, 0, LABEL, (uint32_t)entity.id});
}

void encode_delete(std::vector<uint8_t>* out, int32_t id) {
    call(out, kEntityOpen, {(uint32_t)id, 0});
    call(out, kEntitySelect, {(uint32_t)id});
    call(out, kEntityDelete, {});
}

void encode_state(std::vector<uint8_t>* out, const EntityState& entity) { encode_placement(out, entity, true); }

void encode_motion(std::vector<uint8_t>* out, const EntityState& entity) { encode_placement(out, entity, false); }

void encode_avatar_connect(std::vector<uint8_t>* out, int32_t id) {
    call(out, kAvatarConnect, {(uint32_t)id});
}

void encode_avatar_set(std::vector<uint8_t>* out, int32_t id) { call(out, kAvatarSet, {(uint32_t)id}); }
