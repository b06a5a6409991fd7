// Module code run with every native of the client. Whatever the bytes, the
// interpreter and the natives must stay inside the instance (the sanitizers
// watch the host side), files stay in the private client directory, and a
// run that fails ends with one of the codes the machine and its natives
// report.
//
// Input: one byte of settings, then a module file. A file whose section list
// does not read runs as bare code (no sections), so that every input runs.
//   bits 0-1  memory size: 10240, 4096, 256 or 0 bytes
//   bits 2-3  run arguments: 0 to 3 of 7, memory size - 1, ~0
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "platform/last_error.h"
#include "vm/instance.h"
#include "vm/module.h"

static bool known_code(int code) {
    switch (code) {
        case ERROR_SUCCESS:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_HANDLE:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_BAD_FORMAT:
        case ERROR_INVALID_DATA:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_NOT_SAME_DEVICE:
            return true;
        default:
            return false;
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::set_up_module_runs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const int32_t kMemorySizes[] = {10240, 4096, 256, 0};
    int32_t memory_size = kMemorySizes[data[0] & 3];
    int argument_count = (data[0] >> 2) & 3;
    const uint64_t arguments[3] = {7, (uint64_t)(memory_size - 1), ~0ull};

    Module* module = module_from_bytes(data + 1, size - 1);
    if (!module) {
        std::vector<uint8_t> file(4, 0);
        file.insert(file.end(), data + 1, data + size);
        module = module_from_bytes(file.data(), file.size());
        if (!module) abort();
    }
    fuzz::begin_run();
    RunObserver observer;
    RunOptions options = fuzz::block_run_options(&observer);
    int created = run_module_with(module, &fuzz::g_natives, memory_size, nullptr, nullptr, nullptr, nullptr,
                                  argument_count, arguments, &options);
    int code = get_last_error();
    if (created != 1 || !known_code(code)) {
        fprintf(stderr, "run_module_with gave %d, code %d\n", created, code);
        abort();
    }
    module_free(module);
    fuzz::end_run();
    return 0;
}
