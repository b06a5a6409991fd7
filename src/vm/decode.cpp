// Decoding module code for the block loop: the handler of every position.
#include <array>
#include <new>

#include "vm/block.h"
#include "vm/opcodes.h"

namespace {

// The handler of each opcode on its own.
constexpr std::array<uint16_t, 256> opcode_handlers() {
    std::array<uint16_t, 256> handlers{};
    for (int op = 0; op < 256; ++op)
        // Undefined opcodes run as one-byte no-ops, as nop does.
        handlers[op] = kOpcodes[op].mnemonic ? (uint16_t)BLOCK_LEAVE : (uint16_t)BLOCK_NOP;
#define VMI_MAP_ONE(name, ...) handlers[OP_##name] = BLOCK_##name;
#define VMI_MAP_FAMILY(name, ...)              \
    handlers[OP_##name + 0] = BLOCK_##name##_1; \
    handlers[OP_##name + 1] = BLOCK_##name##_2; \
    handlers[OP_##name + 2] = BLOCK_##name##_4; \
    handlers[OP_##name + 3] = BLOCK_##name##_8;
    VMI_HOT_OPS(VMI_MAP_ONE, VMI_MAP_FAMILY)
    handlers[OP_NATIVE] = BLOCK_NATIVE_CALL;
    handlers[OP_NATIVER] = BLOCK_NATIVE_CALL;
    const Opcode rare_families[] = {OP_FADD, OP_FSUB, OP_FMUL, OP_FDIV, OP_FCMP, OP_FNEG, OP_FINC, OP_FDEC};
    for (Opcode family : rare_families)
        for (int i = 0; i < 4; ++i) handlers[family + i] = BLOCK_RARE;
    const Opcode rare[] = {OP_COPY,     OP_SCOPY, OP_SECTION, OP_STRSIZE, OP_ZERO,  OP_CVT,
                           OP_BEXT,     OP_BEXTS, OP_BINS,    OP_BINSS,   OP_HEAPINIT, OP_ALLOC,
                           OP_FREE,     OP_FRAME, OP_ENDFRAME, OP_FRAMEADDR};
    for (Opcode op : rare) handlers[op] = BLOCK_RARE;
#undef VMI_MAP_ONE
#undef VMI_MAP_FAMILY
    return handlers;
}

constexpr std::array<uint16_t, 256> kOpcodeHandlers = opcode_handlers();

struct FusedPair {
    uint16_t first, second, fused;
};
#define VMI_PAIR_ENTRY(first, n, second) \
    FusedPair{BLOCK_##first##_##n, BLOCK_##second, BLOCK_##first##_##n##_THEN_##second},
constexpr FusedPair kFusedPairs[] = {VMI_FUSED_PAIRS(VMI_PAIR_ENTRY)};
#undef VMI_PAIR_ENTRY

constexpr std::array<bool, BLOCK_HANDLER_COUNT> leading_handlers() {
    std::array<bool, BLOCK_HANDLER_COUNT> leads{};
    for (const FusedPair& pair : kFusedPairs) leads[pair.first] = true;
    return leads;
}
constexpr std::array<bool, BLOCK_HANDLER_COUNT> kLeadsPair = leading_handlers();

// The fused handler for an instruction with handler `first` followed by one
// with handler `second`; `first` when they don't fuse.
uint16_t fused_handler(uint16_t first, uint16_t second) {
    if (!kLeadsPair[first]) return first;
    for (const FusedPair& pair : kFusedPairs)
        if (pair.first == first && pair.second == second) return pair.fused;
    return first;
}

struct IntoPair {
    uint16_t first;
    uint8_t second_opcode;
    uint16_t fused;
};
#define VMI_INTO_ENTRY_OF(first, n, second, op, m) \
    IntoPair{BLOCK_##first##_##n, sized_opcode(OP_##second, m), BLOCK_##first##_##n##_INTO_##second##_##m},
constexpr IntoPair kIntoPairs[] = {VMI_INTO_PAIRS(VMI_INTO_ENTRY_OF)};
#undef VMI_INTO_ENTRY_OF

constexpr std::array<bool, BLOCK_HANDLER_COUNT> leading_into() {
    std::array<bool, BLOCK_HANDLER_COUNT> leads{};
    for (const IntoPair& pair : kIntoPairs) leads[pair.first] = true;
    return leads;
}
constexpr std::array<bool, BLOCK_HANDLER_COUNT> kLeadsInto = leading_into();

// The handler computing into the first instruction's register A with the
// second's arithmetic, when the second's A is that register; 0 otherwise.
uint16_t into_handler(uint16_t first, const uint8_t* first_bytes, const uint8_t* second_bytes) {
    if (!kLeadsInto[first]) return 0;
    if ((first_bytes[1] >> 4) != (second_bytes[1] >> 4)) return 0;
    for (const IntoPair& pair : kIntoPairs)
        if (pair.first == first && pair.second_opcode == second_bytes[0]) return pair.fused;
    return 0;
}

}  // namespace

void module_decode(Module* module) {
    module->decoded.clear();
    if (module->kind != MODULE_FILE || module->code.size() < (size_t)module->code_end + CODE_PADDING ||
        module->code_end > DECODE_MAX_CODE)
        return;
    const uint8_t* code = module->code.data();
    size_t positions = (size_t)module->code_end + 1;
    try {
        module->decoded.assign(positions + CODE_PADDING, BLOCK_LEAVE);
    } catch (const std::bad_alloc&) {
        return;
    }
    uint16_t* handlers = module->decoded.data();
    // From the end, so that the instruction after p has its final handler,
    // which may be a pair itself.
    for (size_t p = positions; p-- > 0;) {
        uint16_t alone = kOpcodeHandlers[code[p]];
        // A pair fuses only when its second instruction starts inside the
        // code; a jump into the second still finds its own handler there.
        size_t next = p + (size_t)frame_length(code[p]);
        if (next >= positions) {
            handlers[p] = alone;
            continue;
        }
        uint16_t into = into_handler(alone, code + p, code + next);
        handlers[p] = into ? into : fused_handler(alone, handlers[next]);
    }
}

const uint16_t* module_handlers(const Module* module) {
    size_t expected = (size_t)module->code_end + 1 + CODE_PADDING;
    return module->decoded.size() == expected ? module->decoded.data() : nullptr;
}
