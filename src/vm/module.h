// Module files and the module registry.
//
// A module file is a list of length-prefixed data sections, a 4-byte zero,
// then the code image. Code offset 0 is the first byte after the zero.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

struct Entity;

enum ModuleKind { MODULE_FILE = 0, MODULE_STREAM = 1 };

// Code buffers reach past code_end by this many zero bytes, so that an
// instruction starting at any position up to code_end can be decoded
// without reading outside the buffer.
enum { CODE_PADDING = 16 };

// Largest module file the client reads.
enum { MODULE_MAX_FILE_SIZE = 64 * 1024 * 1024 };

struct Module {
    std::vector<uint8_t> code;  // code image, a 0 byte, zero fill to code_end + CODE_PADDING
    uint32_t code_end = 0;      // last valid code position: file size + 1
    std::vector<std::vector<uint8_t>> sections;
    int32_t section_count = 0;
    int32_t kind = MODULE_FILE;
    int32_t size = 0;  // file size, or a stream run's instruction-buffer size
    // The block loop's handler for every code position (vm/block.h); empty
    // for stream modules and when decoding found no memory.
    std::vector<uint16_t> decoded;
};

// Reads a module file. None (nullptr) with code 1 if it can't be sized or
// opened, 2 if memory runs out, 13 (ERROR_INVALID_DATA) if the file ends
// inside its section list or is larger than MODULE_MAX_FILE_SIZE.
Module* module_read_file(const char* path);
// Reads a module file named the way modules and servers name files: confined
// to the client directory (platform/confined_files.h). Codes as above; a
// name refused by the rules gives 1.
Module* module_read_confined(const char* name);
// Builds a file module from bytes already in memory (same checks and codes).
Module* module_from_bytes(const uint8_t* bytes, size_t size);
Module* module_create_stream(int32_t buffer_size);
int module_free(Module* module);

enum { MODULE_ENTRY_FAILED = 1 };  // a download did not load as a module

// The file transfer stores a finished module (and the failed flag) into an
// entry that other threads read: both are atomic.
struct ModuleEntry {
    ModuleEntry* left = nullptr;
    ModuleEntry* right = nullptr;
    char* name = nullptr;
    std::atomic<Module*> module{nullptr};  // none while the module is awaited
    std::atomic<uint32_t> flags{0};        // MODULE_ENTRY_FAILED
};

// How the registry asks for a missing module: wired by the file transfer;
// without it a missing module just gets its empty entry. Returns 0 when the
// request was queued, 1 when refused.
typedef int (*ModuleDownloadRequest)(Entity* entity, ModuleEntry* entry, const char* name);
void module_registry_set_download_request(ModuleDownloadRequest request);

// How the registry reports to the user (the console once it exists; stderr
// until then).
typedef void (*ModuleMessageSink)(const char* text);
void module_registry_set_message_sink(ModuleMessageSink sink);

ModuleEntry* lookup_module(const char* name, Entity* entity, bool load);
void free_module_registry();
