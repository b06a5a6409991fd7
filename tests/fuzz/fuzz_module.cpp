// The module reader on any bytes. The input is a module file; the harness
// walks its section list itself and checks that module_from_bytes refuses
// exactly the files that end inside the list (code 13), and that a module it
// gives holds the file's sections and code image, zero filled beyond. One
// input in four is also written to a file and read back through
// module_read_file or module_read_confined, which must give the same module.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "platform/client_dir.h"
#include "platform/last_error.h"
#include "vm/module.h"

static void require(bool condition, const char* what) {
    if (condition) return;
    fprintf(stderr, "module reader: %s\n", what);
    abort();
}

static uint32_t read_u32(const uint8_t* bytes) {
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
           (uint32_t)bytes[3] << 24;
}

// Where the code image starts; false when the file ends inside the list.
static bool code_start(const uint8_t* data, size_t size, size_t* start, size_t* sections) {
    size_t position = 0;
    *sections = 0;
    for (;;) {
        if (size - position < 4) return false;
        uint32_t length = read_u32(data + position);
        position += 4;
        if (length == 0) break;
        if (length > size - position) return false;
        position += length;
        ++*sections;
    }
    *start = position;
    return true;
}

static void check_module(const Module* module, const uint8_t* data, size_t size) {
    size_t start = 0, sections = 0;
    bool valid = code_start(data, size, &start, &sections);
    if (!module) {
        require(!valid, "a well-formed file was refused");
        require(get_last_error() == ERROR_INVALID_DATA, "a refusal without code 13");
        return;
    }
    require(valid, "a file that ends inside its section list was read");
    require(module->kind == MODULE_FILE, "kind");
    require(module->size == (int32_t)size, "size");
    require(module->code_end == size + 1, "code_end");
    require(module->code.size() >= (size_t)module->code_end + CODE_PADDING, "code padding");
    require(module->section_count == (int32_t)sections && module->sections.size() == sections,
            "section count");
    size_t position = 0;
    for (const std::vector<uint8_t>& section : module->sections) {
        uint32_t length = read_u32(data + position);
        position += 4;
        require(section.size() == length &&
                    (length == 0 || memcmp(section.data(), data + position, length) == 0),
                "section bytes");
        position += length;
    }
    size_t image = size - start;
    require(image == 0 || memcmp(module->code.data(), data + start, image) == 0, "code image");
    for (size_t i = image; i < module->code.size(); ++i)
        require(module->code[i] == 0, "zero fill after the image");
}

static bool same_module(const Module* a, const Module* b) {
    if (!a || !b) return a == b;
    return a->kind == b->kind && a->size == b->size && a->code_end == b->code_end &&
           a->section_count == b->section_count && a->sections == b->sections && a->code == b->code;
}

static bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= (size_t)n;
    }
    return true;
}

// The same bytes as a file: an anonymous one by its /proc path, or a file in
// the private client directory by a module name.
static Module* read_as_file(const uint8_t* data, size_t size, bool confined) {
    if (confined) {
        std::string path = std::string(client_directory()) + "input.xc";
        FILE* file = fopen(path.c_str(), "wb");
        require(file && fwrite(data, 1, size, file) == size && fclose(file) == 0, "temp file");
        Module* module = module_read_confined("input.xc");
        unlink(path.c_str());
        return module;
    }
    int fd = memfd_create("module", 0);
    require(fd >= 0 && write_all(fd, data, size), "memfd");
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    Module* module = module_read_file(path);
    close(fd);
    return module;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::use_private_client_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_last_error(ERROR_SUCCESS);
    Module* module = module_from_bytes(data, size);
    check_module(module, data, size);
    if (size % 4 == 0) {
        Module* from_file = read_as_file(data, size, size % 8 == 0);
        require(same_module(module, from_file), "the file reader disagrees with the byte reader");
        module_free(from_file);
    }
    module_free(module);
    return 0;
}
