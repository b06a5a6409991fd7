// Drawing-list natives (126-137): each appends one command to the current
// part's drawing list, under DrawLock. Operands are kept as single floats.
#include "vm/instance.h"
#include "world/native_support.h"
#include "world/natives.h"
#include "world/textures.h"

// Appends a command to the current part of the current entity; 1 when there
// is none, the entity holds as many commands as it may, or the world memory
// budget is spent.
static uint64_t append(Instance* instance, const Primitive& primitive) {
    NativeScope scope(instance);
    Entity* entity = scope.entity;
    if (!entity) return 1;
    LockGuard draw(g_locks->draw);
    if (entity->primitiveCount >= PRIMITIVES_PER_ENTITY_LIMIT) return 1;
    std::vector<Primitive>& list = native_current_part(entity)->primitives;
    if (!entity_grow(entity, list, 1)) return 1;
    list.push_back(primitive);
    ++entity->primitiveCount;
    return 0;
}

static Primitive make(int32_t type, std::initializer_list<double> operands) {
    Primitive primitive;
    primitive.type = type;
    int i = 0;
    for (double value : operands) primitive.operands[i++] = (float)value;
    return primitive;
}

static double real(uint64_t value) { return arg_float32(value); }

uint64_t native_prim_begin(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    return append(instance, make(PRIM_BEGIN, {(double)arg_int(args[0])}));
}

uint64_t native_prim_end(Instance* instance, int32_t, const uint64_t*) {
    return append(instance, make(PRIM_END, {}));
}

uint64_t native_prim_vertex(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return 1;
    return append(instance, make(PRIM_VERTEX, {real(args[0]), real(args[1]), real(args[2])}));
}

uint64_t native_prim_color(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return 1;
    return append(instance, make(PRIM_COLOR, {real(args[0]), real(args[1]), real(args[2])}));
}

uint64_t native_prim_enable(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    return append(instance, make(PRIM_ENABLE, {(double)arg_int(args[0])}));
}

uint64_t native_prim_disable(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    return append(instance, make(PRIM_DISABLE, {(double)arg_int(args[0])}));
}

uint64_t native_prim_texcoord(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return 1;
    return append(instance, make(PRIM_TEXCOORD, {real(args[0]), real(args[1])}));
}

// The texture is registered (and asked for) before any lock is taken: the
// file transfer's queue and the GUI's lock come after.
uint64_t native_prim_texture(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    const char* name = arg_string(instance, args[0]);
    if (!name) return 1;
    {
        NativeScope scope(instance);
        if (!scope.entity) return 1;
    }
    TextureEntry* texture = request_texture(name);
    if (!texture) return 1;
    Primitive primitive = make(PRIM_TEXTURE, {});
    primitive.texture = texture;
    return append(instance, primitive);
}

uint64_t native_prim_normal(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return 1;
    return append(instance, make(PRIM_NORMAL, {real(args[0]), real(args[1]), real(args[2])}));
}

uint64_t native_prim_clear(Instance* instance, int32_t count, const uint64_t*) {
    if (count < 1) return 1;
    NativeScope scope(instance);
    Entity* entity = scope.entity;
    if (!entity) return 1;
    LockGuard draw(g_locks->draw);
    std::vector<Primitive>& list = native_current_part(entity)->primitives;
    entity->primitiveCount -= (uint32_t)list.size();
    entity_empty(entity, list);
    return 0;
}

// Up to four values from memory, fewer when memory ends first.
uint64_t native_prim_material(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return 1;
    uint8_t* values = arg_pointer(instance, args[2], 4);
    if (!values) return 1;
    uint64_t room = (uint64_t)(instance->memory + instance->memory_size - values) / 4;
    Primitive primitive = make(PRIM_MATERIAL, {(double)arg_int(args[0]), (double)arg_int(args[1])});
    for (uint64_t i = 0; i < 4 && i < room; ++i)
        primitive.operands[2 + i] = (float)arg_float32(vm_load_value(instance, values + 4 * i, 4));
    return append(instance, primitive);
}

uint64_t native_prim_material1(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return 1;
    return append(instance, make(PRIM_MATERIAL, {(double)arg_int(args[0]), (double)arg_int(args[1]),
                                                 real(args[2])}));
}
