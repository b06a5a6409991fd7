// Random byte code run with every native registered, inside a started world:
// each round runs as an event run would, with a run context that holds and
// selects an entity, so the world natives act on entities, parts, drawing
// lists, collision requests, events and timers. Whatever the bytes, the
// interpreter and the natives must stay inside the instance and the world's
// own records (the sanitizer build watches the host side), and every failing
// run must end with one of the codes the machine and its natives report.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/client_dir.h"
#include "platform/last_error.h"
#include "vm/instance.h"
#include "vm/module.h"
#include "vm/native.h"
#include "vm/opcodes.h"
#include "world/clib/clib_file_table.h"
#include "world/entity.h"
#include "world/locks.h"
#include "world/natives.h"
#include "world/run_context.h"
#include "world/world_fixture.h"

namespace {

constexpr int32_t kMemorySize = 4096;
constexpr int kRounds = 10000;
constexpr int kStepsPerRound = 20000;

// Standard input and output point at /dev/null while the modules run, so
// reading natives never wait and printing natives stay quiet.
class QuietStandardStreams {
public:
    QuietStandardStreams() {
        fflush(stdout);
        saved_in_ = dup(0);
        saved_out_ = dup(1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        close(null);
    }
    ~QuietStandardStreams() {
        fflush(stdout);
        clearerr(stdin);
        dup2(saved_in_, 0);
        dup2(saved_out_, 1);
        close(saved_in_);
        close(saved_out_);
    }

private:
    int saved_in_, saved_out_;
};

// Mostly defined opcodes, with operands biased toward the interesting
// values: small numbers, addresses at the edge of memory, huge values.
std::vector<uint8_t> random_image(std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255), length(8, 400), choice(0, 9);
    std::vector<uint8_t> image;
    int target = length(rng);
    while ((int)image.size() < target) {
        uint8_t op = (uint8_t)byte(rng);
        int operands = std::max(frame_length(op), 1) - 1;
        image.push_back(op);
        if (op == 165) {  // a native call: mostly a registered index
            image.push_back((uint8_t)byte(rng));
            image.push_back(choice(rng) < 8 ? 0 : (uint8_t)byte(rng));
            continue;
        }
        for (int i = 0; i < operands; ++i) {
            int c = choice(rng);
            image.push_back(c < 5 ? (uint8_t)byte(rng) : c < 8 ? (uint8_t)(byte(rng) & 0x1F) : 0xFF);
        }
    }
    return image;
}

uint64_t random_register(std::mt19937& rng) {
    static const uint64_t edges[] = {0, 1, 7, 0x0FF0, kMemorySize - 8, kMemorySize - 1, kMemorySize,
                                     0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, ~0ull};
    std::uniform_int_distribution<int> choice(0, 3);
    switch (choice(rng)) {
        case 0: return edges[rng() % (sizeof edges / sizeof edges[0])];
        case 1: return rng() % kMemorySize;
        case 2: return rng() % 300;  // native indices, sizes, counts
        default: return ((uint64_t)rng() << 32) | rng();
    }
}

using HostileModules = WorldFixture;

// Opens an entity for the run and selects it, as module code would.
void hold_entity(Instance* instance, int32_t id) {
    LockGuard hold(g_locks->open);
    if (open_entity(instance, id, 1) == 0) select_entity(instance, id);
}

TEST_F(HostileModules, RandomCodeStaysInsideTheInstance) {
    {
        LockGuard hold(g_locks->open);
        for (int i = 0; i < 3; ++i) ASSERT_NE(create_entity(nullptr, nullptr, "target", -1), nullptr);
    }

    const std::set<int> known_codes = {ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
                                       ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY,
                                       ERROR_BAD_FORMAT, ERROR_INVALID_DATA,
                                       ERROR_CURRENT_DIRECTORY, ERROR_NOT_SAME_DEVICE};
    // U3D_HOSTILE_SEED runs another sequence (for longer searches by hand).
    const char* seed = getenv("U3D_HOSTILE_SEED");
    std::mt19937 rng(seed ? (uint32_t)strtoul(seed, nullptr, 10) : 20261213u);
    int failed_runs = 0;
    {
        QuietStandardStreams quiet;
        for (int round = 0; round < kRounds; ++round) {
            std::vector<uint8_t> file = {4, 0, 0, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
            std::vector<uint8_t> image = random_image(rng);
            file.insert(file.end(), image.begin(), image.end());
            Module* module = module_from_bytes(file.data(), file.size());
            ASSERT_NE(module, nullptr);

            // Exactly the memory the instance owns, so any stray access is
            // outside an allocation.
            std::vector<uint8_t> memory(kMemorySize);
            Instance instance;
            instance.module = module;
            instance.memory = memory.data();
            instance.memory_size = kMemorySize;
            RunContext* context = new_run_context(module);
            instance.run_context = context;
            instance.natives = world_native_table();
            hold_entity(&instance, (int32_t)(rng() % 5));  // at times the server, at times none
            for (uint64_t& r : instance.registers) r = random_register(rng);
            CodePosition pc = 0;
            set_last_error(ERROR_SUCCESS);
            int result = 1;
            for (int step = 0; step < kStepsPerRound && result != 0; ++step) {
                if (pc > (CodePosition)module->code_end) break;
                result = interpret_one(&instance, &pc, module->code.data());
            }
            int code = get_last_error();
            end_run(context);
            if (result == 0) {
                ++failed_runs;
                EXPECT_TRUE(known_codes.count(code)) << "round " << round << " ended with code " << code;
            }
            module_free(module);
        }
    }
    file_table_close_all();
    // The generator must reach the failure paths, or the test shows nothing.
    EXPECT_GT(failed_runs, kRounds / 4);
}

}  // namespace
