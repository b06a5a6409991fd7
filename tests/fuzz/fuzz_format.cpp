// The formatted input and output natives called directly on a hand-built
// instance, with a format, an input text and values from the input. The
// instance's memory is a heap allocation of exactly its size, so a native
// that reads or writes past it is caught by AddressSanitizer.
//
// Input:
//   byte 0    the native: sprintf, sscanf, fprintf, printf, fscanf (mod 5)
//   byte 1    placement
//     bit 0     the format ends at the last byte of memory (else near the start)
//     bit 1     the input text ends at the last byte of memory (else near the start)
//     bit 2     fprintf and fscanf use the standard streams (else a file)
//   the format, up to a 0 byte; the input text, up to a 0 byte (each cut at
//   1023 bytes)
//   the values, 9 bytes each (at most 16): a kind byte, then 8 bytes v
//     kind 0  v as it is (zero, huge, anything)
//     kind 1  memory size - (v mod 64): the last bytes of memory and just past
//     kind 2  an address in the scratch area
//     kind 3  the low byte of v as a small signed integer
//     kind 4  the address of the format (v even) or of the input text
// sprintf's destination is the first value; fprintf and fscanf get a stream
// opened in the private client directory, which fscanf reads the input from.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "platform/write_quota.h"
#include "vm/instance.h"
#include "vm/native.h"
#include "world/clib/clib.h"
#include "world/clib/clib_file_table.h"

enum : uint32_t {
    kMemorySize = 10240,
    kHeapReserved = 4095,
    kNames = 16,       // the file name and mode for fopen
    kFormatLow = 64,   // up to 1024 bytes
    kInputLow = 1152,  // up to 1024 bytes
    kScratch = 2304,   // to the end of the reserved block
    kTextMax = 1023,
    kValueMax = 16,
};

// The bytes up to the next 0 (or the end), cut at kTextMax; moves past the 0.
static std::vector<uint8_t> take_text(const uint8_t** data, const uint8_t* end) {
    const uint8_t* stop = (const uint8_t*)memchr(*data, 0, (size_t)(end - *data));
    if (!stop) stop = end;
    size_t length = (size_t)(stop - *data) < kTextMax ? (size_t)(stop - *data) : kTextMax;
    std::vector<uint8_t> text(*data, *data + length);
    *data = stop < end ? stop + 1 : end;
    return text;
}

static uint32_t place(std::vector<uint8_t>& memory, const std::vector<uint8_t>& text, bool at_end,
                      uint32_t low) {
    uint32_t address = at_end ? kMemorySize - (uint32_t)text.size() - 1 : low;
    if (!text.empty()) memcpy(&memory[address], text.data(), text.size());
    memory[address + text.size()] = 0;
    return address;
}

static uint64_t call(Native native, Instance* instance, const std::vector<uint64_t>& arguments) {
    return native(instance, (int32_t)arguments.size(), arguments.data());
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_standard_streams();
    fuzz::use_private_client_directory();
    write_quota_set_limits(fuzz::kFileLimit, fuzz::kTotalLimit);
    file_table_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t* end = data + size;
    int native = data[0] % 5;
    uint8_t placement = data[1];
    data += 2;
    std::vector<uint8_t> format = take_text(&data, end);
    std::vector<uint8_t> input = take_text(&data, end);

    std::vector<uint8_t> memory(kMemorySize);
    Module module;  // no code: these natives never call back
    Instance instance;
    instance.module = &module;
    instance.memory = memory.data();
    instance.memory_size = (int32_t)kMemorySize;
    heap_init(&instance, kHeapReserved);

    uint64_t format_address = place(memory, format, placement & 1, kFormatLow);
    uint64_t input_address = place(memory, input, (placement & 2) && !(placement & 1), kInputLow);
    std::vector<uint64_t> values;
    while (end - data >= 9 && values.size() < kValueMax) {
        uint8_t kind = data[0];
        uint64_t v = 0;
        memcpy(&v, data + 1, 8);
        data += 9;
        switch (kind % 5) {
            case 0:
                values.push_back(v);
                break;
            case 1:
                values.push_back(kMemorySize - v % 64);
                break;
            case 2:
                values.push_back(kScratch + v % (kHeapReserved + 1 - kScratch));
                break;
            case 3:
                values.push_back((uint64_t)(int64_t)(int8_t)v);
                break;
            default:
                values.push_back(v % 2 == 0 ? format_address : input_address);
                break;
        }
    }

    write_quota_reset();
    bool standard = placement & 4;
    int32_t handle = 0;
    if (!standard && (native == 2 || native == 4)) {
        memcpy(&memory[kNames], "fmt.txt\0w+", 11);
        handle = (int32_t)call(native_fopen, &instance, {kNames, kNames + 8});
        if (native == 4) {
            call(native_fputs, &instance, {input_address, (uint64_t)handle});
            call(native_rewind, &instance, {(uint64_t)handle});
        }
    }

    std::vector<uint64_t> arguments;
    switch (native) {
        case 0: {  // sprintf(destination, format, ...)
            uint64_t destination = values.empty() ? kScratch : values[0];
            arguments = {destination, format_address};
            if (!values.empty())
                arguments.insert(arguments.end(), values.begin() + 1, values.end());
            call(native_sprintf, &instance, arguments);
            break;
        }
        case 1:  // sscanf(input, format, ...)
            arguments = {input_address, format_address};
            arguments.insert(arguments.end(), values.begin(), values.end());
            call(native_sscanf, &instance, arguments);
            break;
        case 2:  // fprintf(stream, format, ...)
            arguments = {standard ? (uint64_t)FILE_HANDLE_STDOUT : (uint64_t)handle,
                         format_address};
            arguments.insert(arguments.end(), values.begin(), values.end());
            call(native_fprintf, &instance, arguments);
            break;
        case 3:  // printf(format, ...)
            arguments = {format_address};
            arguments.insert(arguments.end(), values.begin(), values.end());
            call(native_printf, &instance, arguments);
            break;
        default:  // fscanf(stream, format, ...)
            arguments = {standard ? (uint64_t)FILE_HANDLE_STDIN : (uint64_t)handle, format_address};
            arguments.insert(arguments.end(), values.begin(), values.end());
            call(native_fscanf, &instance, arguments);
            break;
    }
    fuzz::end_run();
    return 0;
}
