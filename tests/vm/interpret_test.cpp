// interpret_one on hand-built instances: one instruction per step, checked
// against registers, flags, memory, stacks and the last-error value.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "net/connection.h"
#include "net/vm_link.h"
#include "platform/last_error.h"
#include "vm/instance.h"
#include "vm/module.h"
#include "vm/native.h"
#include "vm/opcodes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Regs = std::vector<std::pair<int, uint64_t>>;
using Mem = std::vector<std::pair<uint32_t, Bytes>>;

// Memory size for every instance in this file; the bounds cases use it as end, so 4095 is the last
// address that may be read or written.
constexpr int32_t kMemory = 4096;
// Registers not named by a case hold this, so that a write beyond the low n
// bytes shows up.
constexpr uint64_t kFill = 0x5A5A5A5A5A5A5A5Aull;

// Returns the low n bytes of value, least significant first: le(0x1234, 2) gives {0x34, 0x12}.
// Immediates and addresses in the hand-built code are encoded this way.
Bytes le(uint64_t value, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.push_back((uint8_t)(value >> (8 * i)));
    return out;
}
// Joins the pieces in the order given, so an instruction is written as its opcode followed by its
// operand pieces.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
// Builds a two-byte instruction: the opcode, then one byte with A in the high nibble and B in the
// low one. rr(44, 1, 2) gives {44, 0x12}. Both indices must be below 16, or the shifted A runs
// into B or past the byte.
Bytes rr(uint8_t op, int a, int b) { return {op, (uint8_t)(a << 4 | b)}; }

// One Instance on its own memory and module; tests drive it one instruction at a time through step
// or run and then inspect its fields directly.
class Interpret : public ::testing::Test {
protected:
    // The instance's memory pointer refers into this vector, so it must keep its size after SetUp.
    std::vector<uint8_t> memory_ = std::vector<uint8_t>(kMemory);
    Module module_;
    Instance in_;
    // Passed by pointer to interpret_one, which moves it past the instruction or to a jump target;
    // tests compare it with the expected offset.
    CodePosition pc_ = 0;

    // Called again by check and by the looped tests for each case. Assigning Instance{} first
    // drops stacks, heap blocks, flags and frames left by the previous case before the fields are
    // wired up again.
    void SetUp() override {
        in_ = Instance{};
        in_.memory = memory_.data();
        in_.memory_size = kMemory;
        in_.module = &module_;
        // Every register starts as kFill, so a write that touches more bytes than it should
        // changes a 0x5A byte that the expected value keeps.
        for (uint64_t& r : in_.registers) r = kFill;
        // Empty code still gets its trailing zero byte and padding, so a step before any set_code
        // reads inside the buffer.
        set_code({});
        set_last_error(0);
    }

    // The code buffer ends exactly CODE_PADDING bytes after code_end, so a
    // read past the allowed window shows under ASan.
    void set_code(const Bytes& code) {
        // Copies the instruction bytes, then adds one zero byte that code_end counts; for two
        // instruction bytes code_end is 3 and the buffer holds 3 + CODE_PADDING bytes.
        module_.code = code;
        module_.code.push_back(0);
        module_.code_end = (uint32_t)module_.code.size();
        module_.code.resize(module_.code.size() + CODE_PADDING, 0);
        // size is the instruction length alone, without the added zero byte or the padding.
        module_.size = (int32_t)code.size();
        // Each new code starts at offset 0, so after one step pc_ equals the bytes the instruction
        // consumed.
        pc_ = 0;
    }
    // Returns interpret_one's result unchanged: these tests expect 1 when the run goes on, 0 on an
    // error or a top-level return, and -1 from the stream instructions that wait on a connection.
    int step() { return interpret_one(&in_, &pc_, module_.code.data()); }
    // Replaces the code but keeps registers, stacks, heap and flags, which lets a test chain
    // instructions that share state.
    int run(const Bytes& code) {
        set_code(code);
        return step();
    }
    // Writes only the listed registers; the others keep their current value, kFill after SetUp.
    void set(const Regs& regs) {
        for (auto [r, v] : regs) in_.registers[r] = v;
    }
    // Copies each byte run to its address without a bounds check; callers keep every run below
    // kMemory.
    void put(const Mem& mem) {
        for (const auto& [a, bytes] : mem) memcpy(&memory_[a], bytes.data(), bytes.size());
    }
    // Copy of n bytes starting at a, for comparing memory with an expected byte vector.
    Bytes at(uint32_t a, size_t n) const { return Bytes(memory_.begin() + a, memory_.begin() + a + n); }
};

// One instruction: registers and memory before and after. A case with an
// error expects result 0, that code, and no register or memory changed.
struct Case {
    // Shown by SCOPED_TRACE, so a failing assertion names its case.
    const char* name;
    Bytes code;
    // Register values written before the instruction runs.
    Regs in;
    // Only the registers expected to change; every other register must equal its value before the
    // step.
    Regs out;
    // Non-zero means the step must return 0, leave this code as the last error and change no
    // register or memory byte.
    int error = 0;
    Mem mem_in = {};
    // Byte runs checked after a successful step; memory outside them is not compared.
    Mem mem_out = {};
};

// Table-driven cases sharing the fixture: check runs each one from a fresh instance and compares
// the full register file.
class Cases : public Interpret {
public:
    void check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Resets the whole instance, so no case sees stacks, flags or heap state from the one
            // before it.
            SetUp();
            // Memory is filled with 0xEE, so bytes the instruction should not touch are
            // recognisable; the store.1 case expects 0xEE on both sides of the byte it writes.
            std::fill(memory_.begin(), memory_.end(), 0xEE);
            set(c.in);
            put(c.mem_in);
            // Snapshots taken after the inputs are applied, so an error case can demand that the
            // refused instruction left everything as it was.
            std::vector<uint8_t> memory_before = memory_;
            uint64_t before[INSTANCE_REGISTERS];
            memcpy(before, in_.registers, sizeof before);

            int result = run(c.code);
            // A refused instruction must leave all or nothing: any register or memory difference
            // fails the case.
            if (c.error) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(get_last_error(), c.error);
                EXPECT_EQ(0, memcmp(before, in_.registers, sizeof before)) << "a register changed";
                EXPECT_TRUE(memory_before == memory_) << "memory changed";
                continue;
            }
            EXPECT_EQ(result, 1);
            EXPECT_EQ(get_last_error(), 0);
            // Code starts at offset 0, so pc_ must equal the encoded length; an instruction that
            // read more or fewer operand bytes lands elsewhere.
            EXPECT_EQ(pc_, (CodePosition)c.code.size());
            // All registers are checked; expected defaults to the snapshot and is replaced only
            // when out names that register.
            for (int r = 0; r < INSTANCE_REGISTERS; ++r) {
                uint64_t expected = before[r];
                for (auto [reg, v] : c.out)
                    if (reg == r) expected = v;
                EXPECT_EQ(in_.registers[r], expected) << "R" << r;
            }
            for (const auto& [a, bytes] : c.mem_out) EXPECT_EQ(at(a, bytes.size()), bytes) << "at " << a;
        }
    }
};

// The suffix is the operand width in bytes: results wrap within it and the bytes above it keep
// their value. add.4 of 0xFFFFFFFF and 2 gives 0x1_00000001, truncated to 0x00000001 under the
// unchanged 0xAAAAAAAA. The divide-by-zero test also reads only that width, so divu.2 with B =
// 0x10000 sees 0 and is refused.
TEST_F(Cases, MovesAndIntegerArithmetic) {
    check({
        {"mov.1 copies only the low byte", {1, 0x21}, {{1, 0x1122334455667788}}, {{2, 0x5A5A5A5A5A5A5A88}}},
        {"movi.8 takes eight immediate bytes", {8, 0x03, 1, 2, 3, 4, 5, 6, 7, 8}, {}, {{3, 0x0807060504030201}}},
        {"movi.2 ignores the high nibble and keeps upper bytes", {6, 0xF4, 0x34, 0x12}, {}, {{4, 0x5A5A5A5A5A5A1234}}},
        {"add.8 carries across bit 32", rr(44, 1, 2), {{1, 0xFFFFFFFF}, {2, 0x80000000}}, {{1, 0x17FFFFFFF}}},
        {"add.4 wraps within four bytes", rr(43, 1, 2), {{1, 0xAAAAAAAAFFFFFFFF}, {2, 2}}, {{1, 0xAAAAAAAA00000001}}},
        {"sub.1 wraps", rr(49, 1, 2), {{1, 0x1100}, {2, 1}}, {{1, 0x11FF}}},
        {"mulu.2 of 0xFFFF squared", rr(58, 1, 2), {{1, 0xFFFF}, {2, 0xFFFF}}, {{1, 0x0001}}},
        {"muls.1 of -1 by -1", rr(61, 1, 2), {{1, 0xFF}, {2, 0xFF}}, {{1, 0x01}}},
        {"mulu.8 wraps", rr(60, 1, 2), {{1, 1ull << 32}, {2, 1ull << 32}}, {{1, 0}}},
        {"divu.4 truncates", rr(75, 1, 2), {{1, 7}, {2, 2}}, {{1, 3}}},
        {"divu.1 reads unsigned", rr(73, 1, 2), {{1, 0xFE}, {2, 2}}, {{1, 0x7F}}},
        {"divs.2 of -7 by 2 rounds toward zero", rr(78, 1, 2), {{1, 0xFFF9}, {2, 2}}, {{1, 0xFFFD}}},
        {"rems.2 of -7 by 2 is -1", rr(94, 1, 2), {{1, 0xFFF9}, {2, 2}}, {{1, 0xFFFF}}},
        {"rems.4 takes the sign of A", rr(95, 1, 2), {{1, 7}, {2, 0xFFFFFFFE}}, {{1, 1}}},
        {"divs.8 of the minimum by -1 wraps", rr(80, 1, 2), {{1, 1ull << 63}, {2, ~0ull}}, {{1, 1ull << 63}}},
        {"rems.8 of the minimum by -1 is 0", rr(96, 1, 2), {{1, 1ull << 63}, {2, ~0ull}}, {{1, 0}}},
        {"divs.4 of the minimum by -1 wraps", rr(79, 1, 2), {{1, 0xAAAAAAAA80000000}, {2, 0xFFFFFFFF}}, {{1, 0xAAAAAAAA80000000}}},
        {"divs.1 of -128 by -1 wraps", rr(77, 1, 2), {{1, 0x80}, {2, 0xFF}}, {{1, 0x80}}},
        {"modu.4", rr(91, 1, 2), {{1, 10}, {2, 3}}, {{1, 1}}},
        {"modu.8 reads all eight bytes", rr(92, 1, 2), {{1, 1ull << 32}, {2, 3}}, {{1, 1}}},
        {"divu.2 by zero", rr(74, 1, 2), {{1, 5}, {2, 0x10000}}, {}, ERROR_INVALID_HANDLE},
        {"divs.4 by zero", rr(79, 1, 2), {{1, 5}, {2, 0}}, {}, ERROR_INVALID_HANDLE},
        {"modu.1 by zero", rr(89, 1, 2), {{1, 5}, {2, 0x100}}, {}, ERROR_INVALID_HANDLE},
        {"rems.8 by zero", rr(96, 1, 2), {{1, 5}, {2, 0}}, {}, ERROR_INVALID_HANDLE},
        {"neg.1", {113, 0x01}, {{1, 0x12340001}}, {{1, 0x123400FF}}},
        {"inc.2 wraps", {168, 0x01}, {{1, 0x7FFFF}}, {{1, 0x70000}}},
        {"dec.4 wraps", {173, 0x01}, {{1, 0x900000000}}, {{1, 0x9FFFFFFFF}}},
        {"inc.8", {170, 0x01}, {{1, 0xFFFFFFFF}}, {{1, 0x100000000}}},
    });
}

// Shift counts come from B's low byte (0x101 counts as 1) and a count at or above the width clears
// only that width: shl.4 by 32 of 0x7700000001 leaves 0x7700000000. lor, land and lnot write 1 or
// 0.
TEST_F(Cases, ShiftsAndLogic) {
    check({
        {"shl1.1 drops the top bit", {97, 1}, {{1, 0x81}}, {{1, 0x02}}},
        {"shl.4 by 31", rr(103, 1, 2), {{1, 1}, {2, 31}}, {{1, 0x80000000}}},
        {"shl.4 by 32 clears four bytes", rr(103, 1, 2), {{1, 0x7700000001}, {2, 32}}, {{1, 0x7700000000}}},
        {"shl.8 by 64 gives 0", rr(104, 1, 2), {{1, 1}, {2, 64}}, {{1, 0}}},
        {"shl counts with B's low byte only", rr(104, 1, 2), {{1, 1}, {2, 0x101}}, {{1, 2}}},
        {"shr1.2 fills with zero", {106, 1}, {{1, 0x8000}}, {{1, 0x4000}}},
        {"shr.8 by 63", rr(112, 1, 2), {{1, 1ull << 63}, {2, 63}}, {{1, 1}}},
        {"shr.1 by 255 gives 0", rr(109, 1, 2), {{1, 0xFF}, {2, 0xFF}}, {{1, 0}}},
        {"shr.4 is unsigned", rr(111, 1, 2), {{1, 0x80000000}, {2, 4}}, {{1, 0x08000000}}},
        {"or.4", rr(123, 1, 2), {{1, 0xF0F0}, {2, 0x0FF0}}, {{1, 0xFFF0}}},
        {"and.4", rr(127, 1, 2), {{1, 0xF0F0}, {2, 0x0FF0}}, {{1, 0x00F0}}},
        {"xor.4", rr(135, 1, 2), {{1, 0xF0F0}, {2, 0x0FF0}}, {{1, 0xFF00}}},
        {"not.2", {130, 1}, {{1, 0x00FF}}, {{1, 0xFF00}}},
        {"lor.4 looks at the low four bytes only", rr(139, 1, 2), {{1, 1ull << 32}, {2, 0}}, {{1, 1ull << 32}}},
        {"lor.1", rr(137, 1, 2), {{1, 0}, {2, 0x10}}, {{1, 1}}},
        {"land.2 with one zero", rr(142, 1, 2), {{1, 0x100}, {2, 0x10000}}, {{1, 0}}},
        {"land.2 with both non-zero", rr(142, 1, 2), {{1, 0x100}, {2, 1}}, {{1, 1}}},
        {"lnot.8 of zero", {148, 1}, {{1, 0}}, {{1, 1}}},
        {"lnot.8 of non-zero", {148, 1}, {{1, 5}}, {{1, 0}}},
    });
}

// Accesses must lie entirely inside memory: load.4 at 4092 reads 4092 to 4095 and succeeds, while
// at 4093 its last byte would be 4096 and it is refused. Register addresses use the low four
// bytes, so 0xFFFFFFFF00000010 addresses 16.
TEST_F(Cases, LoadsAndStoresAreBoundsChecked) {
    // One past the last valid address.
    const uint32_t end = kMemory;
    check({
        {"load.4 of the last four bytes", cat({{11, 1}, le(end - 4, 4)}), {}, {{1, 0x5A5A5A5A44332211}}, 0,
         {{end - 4, {0x11, 0x22, 0x33, 0x44}}}},
        {"load.4 one byte further", cat({{11, 1}, le(end - 3, 4)}), {}, {}, ERROR_ACCESS_DENIED},
        {"load.8 at 0xFFFFFFFF does not wrap", cat({{12, 1}, le(0xFFFFFFFF, 4)}), {}, {}, ERROR_ACCESS_DENIED},
        {"load.2 through a register uses its low four bytes", rr(14, 1, 2), {{2, 0xFFFFFFFF00000010}},
         {{1, 0x5A5A5A5A5A5ACDAB}}, 0, {{16, {0xAB, 0xCD}}}},
        {"load.4 through a register near 2^32", rr(15, 1, 2), {{2, 0xFFFFFFFE}}, {}, ERROR_ACCESS_DENIED},
        {"store.8 at the end", cat({{28}, le(end - 8, 4), {0x03}}), {{3, 0x0102030405060708}}, {}, 0, {},
         {{end - 8, {8, 7, 6, 5, 4, 3, 2, 1}}}},
        {"store.2 across the end writes nothing", cat({{26}, le(end - 1, 4), {0x03}}), {{3, 0x1234}}, {},
         ERROR_ACCESS_DENIED},
        {"store.1 through a register", rr(29, 1, 2), {{1, 5}, {2, 0x77}}, {}, 0, {}, {{4, {0xEE, 0x77, 0xEE}}}},
        {"store.4 through a register at 0xFFFFFFFD", rr(31, 1, 2), {{1, 0xFFFFFFFD}}, {}, ERROR_ACCESS_DENIED},
    });
}

// Values are IEEE 754 bit patterns: 0x3F800000 is 1.0f, 0x40000000 is 2.0f, 0x40400000 is 3.0f and
// 0x7F800000 is positive infinity. The 4-byte forms replace only the low four bytes, as the kept
// 0xAAAAAAAA shows.
TEST_F(Cases, FloatInstructionsWriteTheLowBytes) {
    check({
        {"fadd.4 of 1 and 2", rr(47, 1, 2), {{1, 0xAAAAAAAA3F800000}, {2, 0x40000000}}, {{1, 0xAAAAAAAA40400000}}},
        {"fdiv.4 of 1 by 0", rr(83, 1, 2), {{1, 0x3F800000}, {2, 0}}, {{1, 0x7F800000}}},
        {"fsub.8", rr(56, 1, 2), {{1, 0x4008000000000000}, {2, 0x3FF0000000000000}}, {{1, 0x4000000000000000}}},
        {"fmul.4 of 1.5 by 2", rr(67, 1, 2), {{1, 0x3FC00000}, {2, 0x40000000}}, {{1, 0x40400000}}},
        {"fneg.4", {119, 1}, {{1, 0x3F800000}}, {{1, 0xBF800000}}},
        {"finc.4 of zero", {231, 1}, {{1, 0x0}}, {{1, 0x3F800000}}},
        {"fdec.8 of one", {236, 1}, {{1, 0x3FF0000000000000}}, {{1, 0}}},
        // The 1- and 2-byte members have no format: two-byte no-ops.
        {"fadd.1 is a no-op", rr(45, 1, 2), {{1, 3}, {2, 4}}, {}},
        {"fdiv.2 is a no-op", rr(82, 1, 2), {{1, 3}, {2, 0}}, {}},
        {"finc.2 is a no-op", {230, 1}, {{1, 3}}, {}},
    });
}

// Each compare or test writes both flags, each as 0 or 1. cmps.1 of 127 and -128 sets neither
// because 127 is the larger, and testz never sets less even for 0x80.
TEST_F(Interpret, CompareAndTestWriteBothFlags) {
    // equal and less are the flag values expected after the step.
    struct FlagCase {
        const char* name;
        Bytes code;
        Regs in;
        uint8_t equal, less;
    };
    const std::vector<FlagCase> cases = {
        {"cmpu.4 of equal values", rr(151, 1, 2), {{1, 0x80000000}, {2, 0x80000000}}, 1, 0},
        {"cmps.4 of the minimum and 0", rr(218, 1, 2), {{1, 0x80000000}, {2, 0}}, 0, 1},
        {"cmpu.4 of the same pair", rr(151, 1, 2), {{1, 0x80000000}, {2, 0}}, 0, 0},
        {"cmpu.1 reads the low byte only", rr(149, 1, 2), {{1, 0x1FF}, {2, 0x2FF}}, 1, 0},
        {"cmps.1 of 127 and -128", rr(216, 1, 2), {{1, 0x7F}, {2, 0x80}}, 0, 0},
        {"cmpu.8", rr(152, 1, 2), {{1, 1}, {2, 1ull << 63}}, 0, 1},
        {"tests.2 of 0x8000", {221, 1}, {{1, 0x8000}}, 0, 1},
        {"tests.2 of 0", {221, 1}, {{1, 0x10000}}, 1, 0},
        {"tests.8 of 1", {223, 1}, {{1, 1}}, 0, 0},
        {"testz.4 ignores the upper bytes", {71, 1}, {{1, 1ull << 32}}, 1, 0},
        {"testz.1 never sets less", {69, 1}, {{1, 0x80}}, 0, 0},
        {"fcmp.4 of 1 and 2", rr(87, 1, 2), {{1, 0x3F800000}, {2, 0x40000000}}, 0, 1},
        {"fcmp.4 of -0 and 0", rr(87, 1, 2), {{1, 0x80000000}, {2, 0}}, 1, 0},
        {"fcmp.4 reads four bytes", rr(87, 1, 2), {{1, 0xFFFFFFFF3F800000}, {2, 0x3F800000}}, 1, 0},
        {"fcmp.8 of 2 and 1", rr(88, 1, 2), {{1, 0x4000000000000000}, {2, 0x3FF0000000000000}}, 0, 0},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Full reset per case, since the previous case left its flags and registers behind.
        SetUp();
        set(c.in);
        // 0x55 is neither 0 nor 1, so an expected 0 proves the instruction wrote the flag rather
        // than left it.
        in_.flag_equal = in_.flag_less = 0x55;
        EXPECT_EQ(run(c.code), 1);
        EXPECT_EQ(in_.flag_equal, c.equal);
        EXPECT_EQ(in_.flag_less, c.less);
    }
    // The 1- and 2-byte float compares leave the flags alone.
    in_.flag_equal = in_.flag_less = 0x55;
    // After the loop the instance is not reset; the opcode comes from the list's comment on 1- and
    // 2-byte float compares, so only the untouched 0x55 flags and the two-byte advance are
    // checked.
    EXPECT_EQ(run(rr(86, 1, 2)), 1);
    EXPECT_EQ(in_.flag_equal, 0x55);
    EXPECT_EQ(pc_, 2);
}

// Instruction 228 takes a mode byte and rewrites the value on top of the value stack in place.
// Cases give the mode, the top before and the top after; the rewritten width depends on the mode,
// so some cases keep upper bytes and others clear them.
TEST_F(Interpret, ConversionsRewriteTheStackTop) {
    struct Conversion {
        const char* name;
        uint8_t mode;
        uint64_t in, out;
    };
    const std::vector<Conversion> cases = {
        {"float4 2.75 to int4", 0x8B, 0x40300000, 2},
        {"float4 -2.75 to int4 floors, upper bytes kept", 0x8B, 0xAAAAAAAAC0300000, 0xAAAAAAAAFFFFFFFD},
        {"signed1 0x80 to int4", 0x81, 0x80, 0xFFFFFF80},
        {"unsigned1 0x80 to int4", 0x80, 0xFFFF0080, 0x00000080},
        {"unsigned2 to int8 clears the upper bytes", 0xC4, 0xFFFFFFFFFFFF8000, 0x8000},
        {"int8 to int1 changes nothing", 0x0D, 0x1234567890ABCDEF, 0x1234567890ABCDEF},
        {"signed4 -5 to float4", 0xB9, 0xFFFFFFFB, 0xC0A00000},
        {"unsigned source reads signed too", 0xB8, 0xFFFFFFFB, 0xC0A00000},
        {"float4 1.5 to float8", 0xFB, 0x3FC00000, 0x3FF8000000000000},
        {"float8 1.5 to float4 writes four bytes", 0xBF, 0x3FF8000000000000, 0x3FF800003FC00000},
        {"float8 -1.5 to int8", 0xCF, 0xBFF8000000000000, 0xFFFFFFFFFFFFFFFE},
        {"float8 0.75 to int2 writes two bytes", 0x4F, 0x3FE8000000001234, 0x3FE8000000000000},
        {"from a 2-byte float changes nothing", 0x87, 0x1234, 0x1234},
    };
    for (const Conversion& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // 7 sits under the converted value, so the test can check that only the top entry changes
        // and no entry is added or removed.
        in_.value_stack = {7, c.in};
        EXPECT_EQ(run({228, c.mode}), 1);
        ASSERT_EQ(in_.value_stack.size(), 2u);
        EXPECT_EQ(in_.value_stack.back(), c.out);
        EXPECT_EQ(in_.value_stack.front(), 7u);
    }
    // With an empty value stack there is nothing to convert: the step returns 0 with
    // ERROR_NOT_ENOUGH_MEMORY.
    SetUp();
    EXPECT_EQ(run({228, 0x8B}), 0);
    EXPECT_EQ(get_last_error(), ERROR_NOT_ENOUGH_MEMORY);
}

// The encoding is opcode, a register byte, the shift and the width. bext of 0x12345678 at shift 8,
// width 8 gives 0x56, written into the low four bytes under the kept 0xAAAAAAAA. Fields are
// clipped at bit 31: inserting 0xFF at shift 28 stores only four bits, giving 0xF0000000.
TEST_F(Cases, BitFields) {
    check({
        {"bext takes bits 8-15", {237, 1, 8, 8}, {{1, 0xAAAAAAAA12345678}}, {{1, 0xAAAAAAAA00000056}}},
        {"bext with a shift of 32 or more gives 0", {237, 1, 40, 8}, {{1, 0xFFFFFFFF}}, {{1, 0}}},
        {"bext with a width of 0 gives 0", {237, 1, 0, 0}, {{1, 0xFFFFFFFF}}, {{1, 0}}},
        {"bexts sign-extends a set top bit", {239, 1, 4, 4}, {{1, 0xF0}}, {{1, 0xFFFFFFFF}}},
        {"bexts leaves a clear top bit", {239, 1, 4, 4}, {{1, 0x70}}, {{1, 7}}},
        {"bins replaces bits 4-11", {238, 0x12, 4, 8}, {{1, 0xFFFFFFFF}, {2, 0x100}}, {{1, 0xFFFFF00F}}},
        {"bins stops at bit 31", {238, 0x12, 28, 8}, {{1, 0}, {2, 0xFF}}, {{1, 0xF0000000}}},
        {"bins of width 0 changes nothing", {238, 0x12, 4, 0}, {{1, 0x1234}, {2, 0xFF}}, {{1, 0x1234}}},
        {"binss stores -1 as its low w bits", {240, 0x12, 0, 4}, {{1, 0}, {2, 0xFFFFFFFF}}, {{1, 0xF}}},
        {"binss of a positive value", {240, 0x12, 8, 8}, {{1, 0}, {2, 0x7F}}, {{1, 0x7F00}}},
    });
}

// binss puts R2's value into bits 12 to 15 of R1, then bexts reads that field back into R3. All
// listed values lie within the signed 4-bit range -8 to 7, so each must come back unchanged after
// sign extension.
TEST_F(Interpret, SignedFieldInsertReadsBackThroughSignedExtract) {
    for (int32_t value : {-1, -8, -3, 5, 7}) {
        SCOPED_TRACE(value);
        SetUp();
        set({{1, 0}, {2, (uint32_t)value}});
        ASSERT_EQ(run({240, 0x12, 12, 4}), 1);
        set({{3, in_.registers[1]}});
        ASSERT_EQ(run({239, 3, 12, 4}), 1);
        // Compared as a signed 32-bit value, so -1 must return as 0xFFFFFFFF in the low four
        // bytes.
        EXPECT_EQ((int32_t)(uint32_t)in_.registers[3], value);
    }
}

// copy takes destination A, source B and a count from the register named by its third byte (R3
// here). A block may end exactly at memory's end (4094 plus 2 bytes); one more byte, or a length
// that would wrap past 2^32, is refused. The overlapping copy from 10 to 11 repeats the byte 7
// through the whole range, so the copy runs byte by byte upward.
TEST_F(Cases, BlockInstructions) {
    const uint32_t end = kMemory;
    // A three-character string with its zero terminator, four bytes in all.
    Bytes abc = {'a', 'b', 'c', 0};
    check({
        {"copy moves C bytes", {199, 0x12, 3}, {{1, 100}, {2, 200}, {3, 4}}, {}, 0, {{200, {1, 2, 3, 4, 5}}},
         {{100, {1, 2, 3, 4, 0xEE}}}},
        {"copy ending at the end of memory", {199, 0x12, 3}, {{1, end - 2}, {2, 0}, {3, 2}}, {}, 0,
         {{0, {9, 8}}}, {{end - 2, {9, 8}}}},
        {"copy past the end", {199, 0x12, 3}, {{1, end - 2}, {2, 0}, {3, 3}}, {}, ERROR_ACCESS_DENIED},
        {"copy with a source past the end", {199, 0x12, 3}, {{1, 0}, {2, end - 1}, {3, 2}}, {}, ERROR_ACCESS_DENIED},
        {"copy of 0xFFFFFFFF bytes does not wrap", {199, 0x12, 3}, {{1, 1}, {2, 1}, {3, 0xFFFFFFFF}}, {},
         ERROR_ACCESS_DENIED},
        {"overlapping copy proceeds upward", {199, 0x12, 3}, {{1, 11}, {2, 10}, {3, 4}}, {}, 0,
         {{10, {7, 1, 2, 3, 4}}}, {{10, {7, 7, 7, 7, 7}}}},
        {"scopy copies the terminator", rr(200, 1, 2), {{1, 50}, {2, 10}}, {}, 0, {{10, abc}},
         {{50, {'a', 'b', 'c', 0, 0xEE}}}},
        {"scopy of a string without terminator", rr(200, 1, 2), {{1, 0}, {2, end - 2}}, {}, ERROR_ACCESS_DENIED,
         {{end - 2, {'x', 'y'}}}},
        {"scopy into a range that does not fit", rr(200, 1, 2), {{1, end - 3}, {2, 10}}, {}, ERROR_ACCESS_DENIED,
         {{10, abc}}},
        {"scopy from outside memory", rr(200, 1, 2), {{1, 0}, {2, end}}, {}, ERROR_ACCESS_DENIED},
        {"strsize of an empty string", rr(224, 1, 2), {{1, 0xAAAAAAAA00000000}, {2, 10}}, {{1, 0xAAAAAAAA00000001}},
         0, {{10, {0}}}},
        {"strsize counts the terminator", rr(224, 1, 2), {{2, 10}}, {{1, 0x5A5A5A5A00000004}}, 0, {{10, abc}}},
        {"strsize of address 0 reads nothing", rr(224, 1, 2), {{2, 0xFF00000000}}, {{1, 0x5A5A5A5A00000000}}},
        {"strsize without terminator", rr(224, 1, 2), {{2, end - 1}}, {}, ERROR_ACCESS_DENIED, {{end - 1, {'x'}}}},
        {"strsize outside memory", rr(224, 1, 2), {{2, end}}, {}, ERROR_ACCESS_DENIED},
        {"zero fills B bytes", rr(241, 1, 2), {{1, 20}, {2, 2}}, {}, 0, {}, {{19, {0xEE, 0, 0, 0xEE}}}},
        {"zero of a block ending one before the end", rr(241, 1, 2), {{1, end - 2}, {2, 1}}, {}, 0, {},
         {{end - 2, {0, 0xEE}}}},
        {"zero of a block ending at the end is refused", rr(241, 1, 2), {{1, end - 2}, {2, 2}}, {},
         ERROR_ACCESS_DENIED},
        {"zero of 0xFFFFFFFF bytes does not wrap", rr(241, 1, 2), {{1, 2}, {2, 0xFFFFFFFF}}, {},
         ERROR_ACCESS_DENIED},
    });
}

// Instruction 201 copies section B into memory at A. Section 1 is four bytes: at A = 4093 it would
// end at 4097 and is refused, while at 4092 it ends exactly at 4096 and the final step succeeds.
TEST_F(Interpret, SectionCopy) {
    // section_count is set by hand to agree with sections; the index-past-the-count case checks an
    // index equal to it.
    module_.sections = {{1, 2, 3}, {4, 5, 6, 7}};
    module_.section_count = 2;
    set({{1, 100}, {2, 1}});
    EXPECT_EQ(run(rr(201, 1, 2)), 1);
    EXPECT_EQ(at(100, 4), (Bytes{4, 5, 6, 7}));

    struct Refused {
        const char* name;
        uint64_t a, b;
    };
    for (const Refused& c : {Refused{"index past the count", 100, 2},
                             Refused{"destination outside memory", (uint64_t)kMemory, 0},
                             Refused{"section does not fit", (uint64_t)kMemory - 3, 1},
                             Refused{"huge index", 0, 0xFFFFFFFF}}) {
        SCOPED_TRACE(c.name);
        set({{1, c.a}, {2, c.b}});
        EXPECT_EQ(run(rr(201, 1, 2)), 0);
        EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
    }
    set({{1, (uint64_t)kMemory - 4}, {2, 1}});
    EXPECT_EQ(run(rr(201, 1, 2)), 1);
}

// Each jump sits at offset 3. A jump with a four-byte target is 5 bytes, so not taken it reaches
// 8; a register jump is 2 bytes and reaches 5. Targets are stored without any check against the
// code size.
TEST_F(Interpret, JumpsTakeTheirTargetsUnchecked) {
    struct Jump {
        const char* name;
        Bytes code;
        uint8_t equal, less;
        CodePosition expected;
    };
    // Each jump sits at offset 3, behind three no-ops.
    const std::vector<Jump> cases = {
        {"jmp to 0 restarts the code", cat({{153}, le(0, 4)}), 0, 0, 0},
        {"jmp beyond the code is not checked", cat({{153}, le(0xFFFFFFF0, 4)}), 0, 0, 0xFFFFFFF0},
        {"jeq not taken", cat({{154}, le(40, 4)}), 0, 1, 8},
        {"jeq taken", cat({{154}, le(40, 4)}), 1, 0, 40},
        {"jne taken", cat({{155}, le(40, 4)}), 0, 0, 40},
        {"jne not taken", cat({{155}, le(40, 4)}), 1, 0, 8},
        {"jlt taken", cat({{156}, le(40, 4)}), 0, 1, 40},
        {"jlt not taken", cat({{156}, le(40, 4)}), 1, 0, 8},
        {"jge taken", cat({{157}, le(40, 4)}), 0, 0, 40},
        {"jge not taken", cat({{157}, le(40, 4)}), 0, 1, 8},
        {"jmpr uses the low four bytes", {183, 0x01}, 0, 0, 0x40},
        {"jeqr taken", {184, 0x01}, 1, 0, 0x40},
        {"jeqr not taken", {184, 0x01}, 0, 0, 5},
        {"jner taken", {185, 0x01}, 0, 0, 0x40},
        {"jltr taken", {186, 0x01}, 0, 1, 0x40},
        {"jltr not taken", {186, 0x01}, 0, 0, 5},
        {"jger taken", {187, 0x01}, 0, 0, 0x40},
        {"jger not taken", {187, 0x01}, 0, 1, 5},
    };
    for (const Jump& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        set({{1, 0xFFFF00000040}});
        // Three no-op bytes come before the jump, so a taken jump to 0 is distinguishable from a
        // fall-through.
        set_code(cat({{0, 0, 0}, c.code}));
        pc_ = 3;
        in_.flag_equal = c.equal;
        in_.flag_less = c.less;
        EXPECT_EQ(step(), 1);
        EXPECT_EQ(pc_, c.expected);
        // Jumps never touch the call stack, unlike call and callr.
        EXPECT_TRUE(in_.call_stack.empty());
    }
}

// call at 0 is 5 bytes and pushes 5 as its return address; callr at 10 is 2 bytes, pushes 12 and
// jumps to R2's low four bytes, 0x14 = 20. Each ret pops the newest address.
TEST_F(Interpret, CallsAndReturns) {
    // 0: call 10; 5: ret; 10: callr R2 (-> 20); 12..19: no-ops; 20: ret
    set({{2, 0xAB00000014}});
    set_code(cat({{158}, le(10, 4), {160}, {0, 0, 0, 0}, {159, 0x02}, Bytes(8, 0), {160}}));
    ASSERT_EQ(step(), 1);
    EXPECT_EQ(pc_, 10);
    EXPECT_EQ(in_.call_stack, (std::vector<CodePosition>{5}));
    ASSERT_EQ(step(), 1);
    EXPECT_EQ(pc_, 20);
    EXPECT_EQ(in_.call_stack, (std::vector<CodePosition>{5, 12}));
    ASSERT_EQ(step(), 1);
    EXPECT_EQ(pc_, 12);
    // The first ret went back to 12; pc_ is moved to the ret at 20 by hand so it can pop the
    // remaining 5.
    pc_ = 20;
    ASSERT_EQ(step(), 1);
    EXPECT_EQ(pc_, 5);
    // A return at top level ends the run normally, clearing an old code.
    set_last_error(ERROR_ACCESS_DENIED);
    // The byte at 5 is a ret with an empty call stack: it returns 0 and clears the earlier
    // ERROR_ACCESS_DENIED, so 0 with last error 0 marks a normal end.
    EXPECT_EQ(step(), 0);
    EXPECT_EQ(get_last_error(), 0);
}

// Instruction 162 returns R1's low two bytes: with a caller it jumps to the popped address and
// pushes 0x7788 zero-extended. At top level it ends the run and pushes nothing.
TEST_F(Interpret, ReturnWithValue) {
    set({{1, 0x1122334455667788}});
    set_last_error(ERROR_INVALID_HANDLE);
    EXPECT_EQ(run({162, 0x01}), 0);  // empty call stack: ends, pushes nothing
    EXPECT_EQ(get_last_error(), 0);
    EXPECT_TRUE(in_.value_stack.empty());

    in_.call_stack = {33};
    EXPECT_EQ(run({162, 0x01}), 1);
    EXPECT_EQ(pc_, 33);
    EXPECT_EQ(in_.value_stack, (std::vector<uint64_t>{0x7788}));
    EXPECT_TRUE(in_.call_stack.empty());
}

// push.2 pushes R1's low two bytes zero-extended, and pop.8 then replaces all eight bytes of R2,
// so the 0xFF bytes vanish. pop.1 instead writes only the low byte.
TEST_F(Interpret, ValueStack) {
    set({{1, 0x1122334455667788}, {2, 0xFFFFFFFFFFFFFFFF}});
    ASSERT_EQ(run({176, 0x01}), 1);  // push.2
    EXPECT_EQ(in_.value_stack, (std::vector<uint64_t>{0x7788}));
    ASSERT_EQ(run({182, 0x02}), 1);  // pop.8 takes all eight bytes
    EXPECT_EQ(in_.registers[2], 0x7788u);

    in_.value_stack = {0xAABBCCDDEEFF0011};
    set({{3, kFill}});
    ASSERT_EQ(run({179, 0x03}), 1);  // pop.1 writes one byte
    EXPECT_EQ(in_.registers[3], 0x5A5A5A5A5A5A5A11u);
    EXPECT_TRUE(in_.value_stack.empty());

    // Popping an empty stack returns 0 with ERROR_NOT_ENOUGH_MEMORY and leaves R3 as it was.
    EXPECT_EQ(run({181, 0x03}), 0);
    EXPECT_EQ(get_last_error(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(in_.registers[3], 0x5A5A5A5A5A5A5A11u);
}

// A native that records what it was called with.
struct NativeLog {
    std::vector<std::vector<uint64_t>> calls;
    // Last-error value seen on entry to each call, to check what the interpreter clears before
    // calling.
    std::vector<int> codes_on_entry;
    // When non-zero, the native sets this code before returning.
    int error_to_leave = 0;
};
NativeLog g_log;

// Returns 0x1000 plus the number of calls so far, so the first call's result is 0x1001 and the
// second's 0x1002; the value stack then shows which call pushed which result.
uint64_t recording_native(Instance*, int32_t count, const uint64_t* arguments) {
    g_log.calls.emplace_back(arguments, arguments + count);
    g_log.codes_on_entry.push_back(get_last_error());
    if (g_log.error_to_leave) set_last_error(g_log.error_to_leave);
    return 0x1000 + g_log.calls.size();
}

// Registers two natives in one table; recording_native's index is whatever the second add returns,
// kept in index_ for the tests.
class NativeCalls : public Interpret {
protected:
    NativeTable natives_;
    int index_ = 0;
    void SetUp() override {
        Interpret::SetUp();
        native_table_add(&natives_, run_exit_handler);
        index_ = native_table_add(&natives_, recording_native);
        in_.natives = &natives_;
        // Clears calls left by the previous test, since g_log outlives each fixture.
        g_log = NativeLog{};
    }
};

TEST_F(NativeCalls, ArgumentsArriveInOrderAndTheListStartsAgain) {
    // Two argument pushes (a four-byte 5 and a one-byte 7), then two native calls with two-byte
    // indices: four steps in all.
    set_code(cat({{190}, le(5, 4), {188, 7}, {165}, le(index_, 2), {165}, le(index_, 2)}));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(step(), 1) << "step " << i;
    ASSERT_EQ(g_log.calls.size(), 2u);
    EXPECT_EQ(g_log.calls[0], (std::vector<uint64_t>{5, 7}));
    // The argument list is emptied by each call, so the second call receives nothing.
    EXPECT_TRUE(g_log.calls[1].empty());
    EXPECT_EQ(in_.value_stack, (std::vector<uint64_t>{0x1001, 0x1002}));
    EXPECT_TRUE(in_.native_args.empty());
}

// Two register arguments, one eight-byte immediate and one two-byte immediate. The pc is 2 + 2 + 9
// + 3 = 16. The first register form takes R1's low four bytes (0x1234), the second all eight, and
// 0xFFFF stays 0xFFFF rather than being sign-extended.
TEST_F(NativeCalls, ArgumentInstructionsZeroExtend) {
    set({{1, 0xFFFFFFFF00001234}});
    set_code(cat({{193, 0x01}, {195, 0x01}, {191}, le(0x8877665544332211, 8), {189, 0xFF, 0xFF}}));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(step(), 1);
    EXPECT_EQ(pc_, 2 + 2 + 9 + 3);
    EXPECT_EQ(in_.native_args,
              (std::vector<uint64_t>{0x1234, 0xFFFFFFFF00001234, 0x8877665544332211, 0xFFFF}));
}

TEST_F(NativeCalls, UnregisteredIndexStopsAndKeepsTheArguments) {
    // An index past the table's end, and any index of an instance with no
    // table, are refused the same way.
    struct Case {
        const char* name;
        const NativeTable* table;
        uint16_t index;
    } cases[] = {
        {"past the end", &natives_, (uint16_t)native_table_size(&natives_)},
        {"no table", nullptr, (uint16_t)index_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the table pointer; it is restored to natives_ after the loop.
        in_.natives = c.table;
        in_.native_args.clear();
        // Pushes the argument 1, then calls the index under test.
        set_code(cat({{190}, le(1, 4), {165}, le(c.index, 2)}));
        ASSERT_EQ(step(), 1);
        EXPECT_EQ(step(), 0);
        EXPECT_EQ(get_last_error(), ERROR_BAD_FORMAT);
        // The refused call leaves the pushed argument on the list, no result on the value stack,
        // and the native is never entered.
        EXPECT_EQ(in_.native_args, (std::vector<uint64_t>{1}));
        EXPECT_TRUE(g_log.calls.empty());
        EXPECT_TRUE(in_.value_stack.empty());
    }
    in_.natives = &natives_;

    set({{4, 0xFFFF}});
    // The register form with R4 = 0xFFFF names an index past the table and is refused the same
    // way.
    EXPECT_EQ(run({166, 0x04}), 0);
    EXPECT_EQ(get_last_error(), ERROR_BAD_FORMAT);
}

TEST_F(NativeCalls, RegisterIndexUsesTheLowTwoBytes) {
    set({{4, 0xABCD0000u + (uint32_t)index_}});
    EXPECT_EQ(run({166, 0x04}), 1);
    EXPECT_EQ(g_log.calls.size(), 1u);
    EXPECT_EQ(pc_, 2);
}

// ERROR_INVALID_HANDLE set before the call is seen as 0 inside the native; the native's
// ERROR_ACCESS_DENIED remains afterwards, yet the step still returns 1.
TEST_F(NativeCalls, CodeIsClearedBeforeAndKeptAfter) {
    g_log.error_to_leave = ERROR_ACCESS_DENIED;
    set_last_error(ERROR_INVALID_HANDLE);
    EXPECT_EQ(run(cat({{165}, le(index_, 2)})), 1);  // the native's code does not stop the run
    EXPECT_EQ(g_log.codes_on_entry, (std::vector<int>{0}));
    EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
}

TEST_F(Interpret, StreamModesNest) {
    // Two mode entries (204, 203), then three leaves; each is one byte, so the last pc is 5.
    set_code({204, 203, 206, 206, 206});
    ASSERT_EQ(step(), 1);
    EXPECT_EQ(in_.stream_mode, 204);
    ASSERT_EQ(step(), 1);
    EXPECT_EQ(in_.stream_mode, 203);
    // Both entered modes are on mode_stack, the newest last, and stream_mode is the newest.
    EXPECT_EQ(in_.mode_stack, (std::vector<uint8_t>{204, 203}));
    ASSERT_EQ(step(), 1);
    EXPECT_EQ(in_.stream_mode, 204);
    ASSERT_EQ(step(), 1);
    EXPECT_EQ(in_.stream_mode, STREAM_LOCAL);
    EXPECT_TRUE(in_.mode_stack.empty());
    // A leave with an empty mode stack stays in STREAM_LOCAL and just advances.
    ASSERT_EQ(step(), 1);  // leaving with nothing entered
    EXPECT_EQ(in_.stream_mode, STREAM_LOCAL);
    EXPECT_EQ(pc_, 5);
}

TEST_F(Interpret, StreamInstructionsWithoutAConnectionAreNoOps) {
    set({{1, 0x1234}});
    // Without a stream connection, 207 (one byte), 208 (two), 209 (two) and 242 (one) only
    // advance: 1 + 2 + 2 + 1 = 6, and R1 is untouched.
    set_code({207, 208, 0x01, 209, 0x12, 242});
    for (int i = 0; i < 4; ++i) ASSERT_EQ(step(), 1);
    EXPECT_EQ(pc_, 6);
    EXPECT_EQ(in_.registers[1], 0x1234u);
}

// Marks a connection as TCP and connected with socket -1, and feeds incoming bytes straight into
// in_.pending; only the acknowledge test gives it a real socket.
class StreamConnection : public Interpret {
protected:
    Connection connection_{};
    void SetUp() override {
        Interpret::SetUp();
        connection_.type = CONNECTION_TCP;
        connection_.state = CONNECTION_CONNECTED;
        connection_.socket = -1;
        in_.stream_connection = &connection_;
        in_.link = connection_vm_link();
    }
    // Copies the bytes into the instance's pending buffer and sets its count; callers must keep
    // them within that buffer's size.
    void pend(const Bytes& bytes) {
        memcpy(in_.pending, bytes.data(), bytes.size());
        in_.pending_count = (int32_t)bytes.size();
    }
};

TEST_F(StreamConnection, ListenEndsWithMinusOne) {
    // Listen returns -1 and moves past its single byte.
    EXPECT_EQ(run({207}), -1);
    EXPECT_EQ(pc_, 1);
}

TEST_F(StreamConnection, ReceiveFillsAllEightBytesOfTheRegister) {
    pend({1, 2, 3, 4, 5, 6, 7, 8, 9});
    // With nine bytes pending, receive takes eight into register 3 (the low nibble of 0xF3), least
    // significant first, and leaves one pending; the connection stays connected.
    EXPECT_EQ(run({208, 0xF3}), -1);
    EXPECT_EQ(pc_, 2);
    EXPECT_EQ(in_.registers[3], 0x0807060504030201u);
    EXPECT_EQ(in_.pending_count, 1);
    EXPECT_EQ(connection_.state, CONNECTION_CONNECTED);
}

TEST_F(StreamConnection, BlockReceiveIsBoundsCheckedFirst) {
    // A destination of 4094 with 3 bytes would end at 4097, so the receive is refused before
    // consuming anything and pending_count stays 3.
    pend({1, 2, 3});
    set({{1, (uint64_t)kMemory - 2}, {2, 3}});
    EXPECT_EQ(run(rr(209, 1, 2)), 0);
    EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(in_.pending_count, 3);

    set({{1, 40}});
    EXPECT_EQ(run(rr(209, 1, 2)), -1);
    EXPECT_EQ(at(40, 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(in_.pending_count, 0);
}

TEST_F(StreamConnection, AcknowledgeSendsOneByte) {
    int fds[2];
    // A connected socket pair gives the acknowledge a real peer to write to.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    connection_.socket = fds[0];
    EXPECT_EQ(run({242}), 1);
    EXPECT_EQ(pc_, 1);
    // Closing the write side makes read return 0 rather than wait if nothing had been sent.
    shutdown(fds[0], SHUT_WR);
    uint8_t buffer[4] = {};
    EXPECT_EQ(read(fds[1], buffer, sizeof buffer), 1);
    // The acknowledge sends the single byte 0xF3.
    EXPECT_EQ(buffer[0], 0xF3);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(Interpret, HeapInitialisation) {
    // Heap init with N one past the memory size is refused and leaves the heap uninitialised.
    EXPECT_EQ(run(cat({{210}, le((uint32_t)kMemory + 1, 4)})), 0);
    EXPECT_EQ(get_last_error(), ERROR_CURRENT_DIRECTORY);
    EXPECT_FALSE(in_.heap_initialised);

    // N = memory_size leaves no room at all.
    set_last_error(0);
    // N equal to the memory size is accepted, but leaves no room: the allocation of 1 is refused
    // and R1 keeps kFill.
    EXPECT_EQ(run(cat({{210}, le((uint32_t)kMemory, 4)})), 1);
    EXPECT_EQ(pc_, 5);
    set({{2, 1}});
    EXPECT_EQ(run(rr(211, 1, 2)), 0);
    EXPECT_EQ(get_last_error(), ERROR_CURRENT_DIRECTORY);
    EXPECT_EQ(in_.registers[1], kFill);

    set_last_error(0);
    // A second init on an initialised heap is refused.
    EXPECT_EQ(run(cat({{210}, le(10, 4)})), 0);  // twice
    EXPECT_EQ(get_last_error(), ERROR_CURRENT_DIRECTORY);
}

TEST_F(Interpret, AllocateAndFree) {
    // The heap starts behind byte 100, so the first 10-byte block lands at 101. Allocation writes
    // only R1's low four bytes, as the kept 0x5A5A5A5A shows.
    ASSERT_EQ(run(cat({{210}, le(100, 4)})), 1);
    set({{2, 10}});
    ASSERT_EQ(run(rr(211, 1, 2)), 1);
    EXPECT_EQ(in_.registers[1], 0x5A5A5A5A00000000u + 101);
    // Freeing the block leaves only the reserved one; freeing the same address again is refused.
    ASSERT_EQ(run({212, 0x01}), 1);
    EXPECT_EQ(in_.heap_blocks.size(), 1u);
    EXPECT_EQ(run({212, 0x01}), 0);
    EXPECT_EQ(get_last_error(), ERROR_CURRENT_DIRECTORY);

    // A code left behind by an earlier native stops the instruction after
    // its heap operation, and no register is written.
    set_last_error(ERROR_ACCESS_DENIED);
    set({{1, kFill}});
    // The earlier ERROR_ACCESS_DENIED stops the allocation's instruction with 0 after the heap
    // operation, and R1 stays kFill.
    EXPECT_EQ(run(rr(211, 1, 2)), 0);
    EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(in_.registers[1], kFill);
}

TEST_F(Interpret, Frames) {
    ASSERT_EQ(run(cat({{210}, le(100, 4)})), 1);
    // Open a 16-byte frame, push frame base plus 4, then close twice.
    set_code(cat({{213}, le(16, 4), {215}, le(4, 4), {214}, {214}}));
    ASSERT_EQ(step(), 1);
    // The frame's block comes from the heap, the first gap at 101 behind the reserved block at
    // 100.
    EXPECT_EQ(in_.frames, (std::vector<uint32_t>{101}));
    ASSERT_EQ(step(), 1);
    // 101 + 4 = 105 is pushed on the value stack.
    EXPECT_EQ(in_.value_stack, (std::vector<uint64_t>{105}));
    ASSERT_EQ(step(), 1);
    EXPECT_TRUE(in_.frames.empty());
    EXPECT_EQ(in_.heap_blocks.size(), 1u);
    // Closing with no frame open returns 0 with ERROR_NOT_ENOUGH_MEMORY, as does the offset push
    // at 830.
    EXPECT_EQ(step(), 0);
    EXPECT_EQ(get_last_error(), ERROR_NOT_ENOUGH_MEMORY);

    EXPECT_EQ(run(cat({{215}, le(0, 4)})), 0);
    EXPECT_EQ(get_last_error(), ERROR_NOT_ENOUGH_MEMORY);

    // A frame whose block is gone stays open.
    set_last_error(0);
    // A new 8-byte frame; its base is then freed directly through R1, so closing finds no block
    // and is refused with the frame left open.
    ASSERT_EQ(run(cat({{213}, le(8, 4)})), 1);
    set({{1, in_.frames.back()}});
    ASSERT_EQ(run({212, 0x01}), 1);
    EXPECT_EQ(run({214}), 0);
    EXPECT_EQ(get_last_error(), ERROR_CURRENT_DIRECTORY);
    EXPECT_EQ(in_.frames.size(), 1u);

    // A frame larger than the room left is not opened.
    set_last_error(0);
    // 4095 bytes is more than the heap has left, so no frame is opened and the count stays 1.
    EXPECT_EQ(run(cat({{213}, le((uint32_t)kMemory - 1, 4)})), 0);
    EXPECT_EQ(get_last_error(), ERROR_CURRENT_DIRECTORY);
    EXPECT_EQ(in_.frames.size(), 1u);
}

// Every instruction that does not transfer control advances by its framing
// length; opcodes without an instruction advance by one.
TEST_F(NativeCalls, ExecutedLengthMatchesTheFramingTable) {
    // Section 1 is two bytes, copied to address 1 by instruction 201 when R2 is 1.
    module_.sections = {{1}, {2, 3}};
    module_.section_count = 2;
    for (int op = 0; op < 256; ++op) {
        // Jumps, calls and returns set pc from a target or the call stack, so their length cannot
        // be seen in pc; they are skipped.
        bool transfers = op == 153 || op == 158 || op == 159 || (op >= 160 && op <= 164) || op == 183;
        if (transfers) continue;
        SCOPED_TRACE(op);
        // Only the base SetUp runs, so the native table is not registered again; it is re-attached
        // by hand.
        Interpret::SetUp();
        in_.natives = &natives_;
        for (uint64_t& r : in_.registers) r = 0;
        set({{1, 1}, {2, 16}});
        // Heap init at 210 would be refused on an initialised heap, so only that opcode gets a
        // fresh one. For the rest, a block from 16 to 23 is added by hand, heap_bytes grows by its
        // eight bytes, and a frame at 16 lets frame and free instructions succeed.
        if (op != 210) {
            heap_init(&in_, 15);
            in_.heap_blocks.push_back(HeapBlock{16, 23});
            in_.heap_bytes += 8;
            in_.frames = {16};
        }
        // Two entries, so pops and conversions have something to work on.
        in_.value_stack = {1, 2};
        // Conditional jumps set up so that they are not taken.
        in_.flag_equal = op == 155 || op == 185;
        in_.flag_less = op == 157 || op == 187;
        // The bytes after the opcode serve whatever operands the instruction reads; ten bytes
        // cover the longest instruction, movi.8.
        Bytes code = {(uint8_t)op, 0x12, 0x02, 0, 0, 0, 0, 0, 0, 0};
        // 165 takes its native index as an immediate and 166 takes it from R2, so both call
        // recording_native.
        if (op == 165) code = cat({{165}, le(index_, 2)});
        if (op == 166) set({{2, (uint64_t)index_}});
        if (op == 201) set({{2, 1}});

        EXPECT_EQ(run(code), 1) << "code " << get_last_error();
        // Opcodes with a mnemonic must advance by their framing length; the rest must advance by
        // one byte.
        int expected = kOpcodes[op].mnemonic ? frame_length((uint8_t)op) : 1;
        EXPECT_EQ(pc_, expected);
    }
}

// Opcodes 0 to 243 have a framing length above zero, and 244 to 255 have none.
TEST(OpcodeTable, EveryFramedOpcodeHasALength) {
    for (int op = 0; op < 244; ++op) EXPECT_GT(frame_length((uint8_t)op), 0) << op;
    for (int op = 244; op < 256; ++op) EXPECT_EQ(frame_length((uint8_t)op), 0) << op;
}

}  // namespace

namespace {

// Registered as the only native of a local table, at the index the native-result case calls with
// {165, 0, 0}.
uint64_t dummy_native(Instance*, int32_t, const uint64_t*) { return 7; }

// Each stack stops growing at STACK_LIMIT: the push that would pass it ends
// the run with code 8 and changes nothing, so a hostile loop can't exhaust
// the host's memory.
TEST_F(Interpret, StacksStopAtTheirLimit) {
    // The table is local, so in_.natives points at it only while this test runs.
    NativeTable natives;
    native_table_add(&natives, dummy_native);
    in_.natives = &natives;
    // Each case gives an instruction that adds one entry, a getter for the stack it grows, and a
    // filler that presets that stack to a given size.
    struct Case {
        const char* what;
        Bytes code;
        std::function<size_t()> size;
        std::function<void(size_t)> fill;
    } cases[] = {
        {"push", {175, 0x01}, [&] { return in_.value_stack.size(); },
         [&](size_t n) { in_.value_stack.assign(n, 0); }},
        {"return with value", {163, 0x01}, [&] { return in_.value_stack.size(); },
         [&](size_t n) { in_.value_stack.assign(n, 0); in_.call_stack.assign(1, 0); }},
        {"native result", {165, 0x00, 0x00}, [&] { return in_.value_stack.size(); },
         [&](size_t n) { in_.value_stack.assign(n, 0); }},
        {"call", {158, 0, 0, 0, 0}, [&] { return in_.call_stack.size(); },
         [&](size_t n) { in_.call_stack.assign(n, 0); }},
        {"native argument", {190, 1, 0, 0, 0}, [&] { return in_.native_args.size(); },
         [&](size_t n) { in_.native_args.assign(n, 0); }},
        {"stream mode", {204}, [&] { return in_.mode_stack.size(); },
         [&](size_t n) { in_.mode_stack.assign(n, 204); }},
    };
    // SetUp is not called between cases, so all four stacks are cleared by hand before each fill.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        in_.value_stack.clear();
        in_.call_stack.clear();
        in_.native_args.clear();
        in_.mode_stack.clear();
        // From STACK_LIMIT - 2 one more entry must be accepted, giving STACK_LIMIT - 1.
        c.fill(STACK_LIMIT - 2);
        EXPECT_EQ(run(c.code), 1);
        EXPECT_EQ(c.size(), (size_t)STACK_LIMIT - 1);
        set_last_error(0);
        // From a full STACK_LIMIT the same instruction returns 0 with ERROR_NOT_ENOUGH_MEMORY and
        // the size does not change.
        c.fill(STACK_LIMIT);
        EXPECT_EQ(run(c.code), 0);
        EXPECT_EQ(get_last_error(), ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(c.size(), (size_t)STACK_LIMIT);
    }
}

}  // namespace
