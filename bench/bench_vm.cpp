// Interpreter speed: a module that sums (i*i) mod 7 for i below N, keeping
// the sum in memory, run instruction by instruction without any pacing.
//
//   BM_sum_loop/inline        the hot path inlined into the loop, as the
//                             execution loops use it
//   BM_sum_loop/interpret_one the exported function, one call per instruction
//   BM_sum_loop/run_module    the module run as the client runs module code:
//                             run_module, its pacing and its checks, the
//                             threaded block loop. Its pauses sleep 1 ms every
//                             1000 instructions: bench/compare-lua runs it
//                             with a sleep that returns at once.
//
// Counters: instructions per second, and seconds of CPU per loop iteration
// (ns_per_iteration, printed with an SI prefix; bench/compare-lua reads it).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/last_error.h"
#include "vm/instance.h"
#include "vm/interpret_inline.h"
#include "vm/module.h"

namespace {

// 4-byte products stay exact below 65536, so the module's sum can be checked.
constexpr uint32_t kLoopCount = 65536;
constexpr int kInstructionsPerIteration = 9;
constexpr int kSetupInstructions = 6;  // 4 movi, store, ret (ret counted once)

struct Program {
    std::vector<uint8_t> code;
    uint32_t code_end;
    uint32_t loop_start;
};

void emit(std::vector<uint8_t>& code, std::initializer_list<uint8_t> bytes) {
    code.insert(code.end(), bytes);
}
void emit_u32(std::vector<uint8_t>& code, uint32_t v) {
    for (int i = 0; i < 4; ++i) code.push_back((uint8_t)(v >> (8 * i)));
}

// r1 = i, r2 = N, r3 = 7, r5 = address of the sum (0), r4 and r6 scratch.
Program sum_program(uint32_t n) {
    Program p;
    std::vector<uint8_t>& c = p.code;
    emit(c, {7, 0x01}); emit_u32(c, 0);  // movi.4 r1, 0
    emit(c, {7, 0x02}); emit_u32(c, n);  // movi.4 r2, N
    emit(c, {7, 0x03}); emit_u32(c, 7);  // movi.4 r3, 7
    emit(c, {7, 0x05}); emit_u32(c, 0);  // movi.4 r5, 0
    emit(c, {27}); emit_u32(c, 0); emit(c, {0x05});  // store.4 [0], r5 (sum = 0)
    p.loop_start = (uint32_t)c.size();
    emit(c, {3, 0x41});    // mov.4   r4, r1
    emit(c, {59, 0x41});   // mulu.4  r4, r1
    emit(c, {91, 0x43});   // modu.4  r4, r3
    emit(c, {15, 0x65});   // load.4  r6, [r5]
    emit(c, {43, 0x64});   // add.4   r6, r4
    emit(c, {31, 0x56});   // store.4 [r5], r6
    emit(c, {169, 0x01});  // inc.4   r1
    emit(c, {151, 0x12});  // cmpu.4  r1, r2
    emit(c, {156}); emit_u32(c, p.loop_start);  // jlt loop
    emit(c, {160});        // ret: the end of the run
    p.code_end = (uint32_t)c.size() + 1;
    c.push_back(0);
    c.resize(c.size() + CODE_PADDING, 0);
    return p;
}

uint32_t expected_sum(uint32_t n) {
    uint32_t s = 0;
    for (uint32_t i = 0; i < n; ++i) s += (i * i) % 7;
    return s;
}

// The tightest loop: step until an instruction stops the run. The module
// ends with a return, so no end-of-code check is needed. Out of line so
// that its code does not depend on the benchmark's.
template <bool Inline>
__attribute__((noinline)) int run(Instance* in, const uint8_t* code) {
    CodePosition pc = 0;
    int r;
    if (Inline) {
        while ((r = vm_step(in, &pc, code)) == 1) {
        }
    } else {
        while ((r = interpret_one(in, &pc, code)) == 1) {
        }
    }
    return r;
}

void set_counters(benchmark::State& state) {
    double loops = (double)kLoopCount * (double)state.iterations();
    double instructions = loops * kInstructionsPerIteration +
                          (double)kSetupInstructions * (double)state.iterations();
    state.counters["instructions_per_second"] =
        benchmark::Counter(instructions, benchmark::Counter::kIsRate);
    state.counters["ns_per_iteration"] =
        benchmark::Counter(loops, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <bool Inline>
void BM_sum_loop(benchmark::State& state) {
    Program program = sum_program(kLoopCount);
    std::vector<uint8_t> memory(DEFAULT_MEMORY_SIZE);
    Instance in;
    in.memory = memory.data();
    in.memory_size = DEFAULT_MEMORY_SIZE;
    uint32_t expected = expected_sum(kLoopCount);

    for (auto _ : state) {
        in.registers[1] = 0;
        int r = run<Inline>(&in, program.code.data());
        benchmark::DoNotOptimize(r);
        uint32_t sum;
        memcpy(&sum, memory.data(), 4);
        if (r != 0 || get_last_error() != 0 || sum != expected) {
            state.SkipWithError("the module computed a wrong sum or failed");
            break;
        }
    }
    set_counters(state);
}

// The sum the run left in memory, read before the instance goes.
void read_sum(const Instance* instance, void* user) { memcpy(user, instance->memory, 4); }

void BM_sum_loop_run_module(benchmark::State& state) {
    Program program = sum_program(kLoopCount);
    // A module file without data sections: the 4-byte zero, then the code.
    std::vector<uint8_t> file(4, 0);
    file.insert(file.end(), program.code.begin(), program.code.begin() + program.code_end - 1);
    Module* module = module_from_bytes(file.data(), file.size());
    uint32_t expected = expected_sum(kLoopCount);
    uint32_t sum = 0;
    RunObserver observer;
    observer.after_run = read_sum;
    observer.user = &sum;
    for (auto _ : state) {
        sum = 0;
        int created = run_module_observed(module, nullptr, DEFAULT_MEMORY_SIZE, nullptr, nullptr, nullptr,
                                          nullptr, 0, nullptr, &observer);
        if (!module || !created || get_last_error() != 0 || sum != expected) {
            state.SkipWithError("the module computed a wrong sum or failed");
            break;
        }
    }
    module_free(module);
    set_counters(state);
}

BENCHMARK_TEMPLATE(BM_sum_loop, true)->Name("BM_sum_loop/inline");
BENCHMARK_TEMPLATE(BM_sum_loop, false)->Name("BM_sum_loop/interpret_one");
BENCHMARK(BM_sum_loop_run_module)->Name("BM_sum_loop/run_module");

}  // namespace

BENCHMARK_MAIN();
