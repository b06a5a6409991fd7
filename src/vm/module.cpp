// Module files: parsing the section list and the code image into a Module.
#include "vm/module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/confined_files.h"
#include "platform/last_error.h"
#include "vm/block.h"

static uint32_t read_u32_le(const uint8_t* bytes) {
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
           (uint32_t)bytes[3] << 24;
}

// Walks the section list of a file of `size` bytes without allocating.
// 1 with the section count and the offset of the code image; 0 if the file
// ends inside the list (a length cut short, or data shorter than its length).
static int scan_sections(const uint8_t* bytes, size_t size, size_t* count, size_t* code_start) {
    size_t position = 0;
    size_t sections = 0;
    for (;;) {
        if (size - position < 4) return 0;
        uint32_t length = read_u32_le(bytes + position);
        position += 4;
        if (length == 0) break;
        // Compared against what is left, so a huge length is refused here.
        if (length > size - position) return 0;
        position += length;
        ++sections;
    }
    *count = sections;
    *code_start = position;
    return 1;
}

// Builds the module from `buffer`, which holds the whole file in its first
// `size` bytes and is code_end + CODE_PADDING bytes long. The buffer becomes
// the code vector: the image is moved to its front and the rest zeroed.
static Module* module_from_buffer(std::vector<uint8_t>& buffer, size_t size) {
    size_t section_count = 0;
    size_t code_start = 0;
    if (!scan_sections(buffer.data(), size, &section_count, &code_start)) {
        set_last_error(ERROR_INVALID_DATA);
        return nullptr;
    }
    Module* module = new (std::nothrow) Module;
    if (!module) {
        set_last_error(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    try {
        module->sections.reserve(section_count);
        size_t position = 0;
        for (size_t i = 0; i < section_count; ++i) {
            uint32_t length = read_u32_le(buffer.data() + position);
            position += 4;
            module->sections.emplace_back(buffer.begin() + (ptrdiff_t)position,
                                          buffer.begin() + (ptrdiff_t)(position + length));
            position += length;
        }
    } catch (const std::bad_alloc&) {
        delete module;
        set_last_error(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    size_t image = size - code_start;
    memmove(buffer.data(), buffer.data() + code_start, image);
    memset(buffer.data() + image, 0, buffer.size() - image);
    module->code.swap(buffer);
    module->code_end = (uint32_t)(size + 1);
    module->section_count = (int32_t)section_count;
    module->kind = MODULE_FILE;
    module->size = (int32_t)size;
    module_decode(module);
    return module;
}

// A zeroed buffer long enough for a file of `size` bytes and for the code
// vector it becomes (code_end + CODE_PADDING). False when memory runs out.
static bool allocate_file_buffer(std::vector<uint8_t>& buffer, size_t size) {
    try {
        buffer.assign(size + 1 + CODE_PADDING, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

Module* module_from_bytes(const uint8_t* bytes, size_t size) {
    if (size > MODULE_MAX_FILE_SIZE || (!bytes && size > 0)) {
        set_last_error(ERROR_INVALID_DATA);
        return nullptr;
    }
    std::vector<uint8_t> buffer;
    if (!allocate_file_buffer(buffer, size)) {
        set_last_error(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (size > 0) memcpy(buffer.data(), bytes, size);
    return module_from_buffer(buffer, size);
}

// Reads an open file of a known size; closes it.
static Module* read_open_file(FILE* file, int64_t file_size) {
    // Refused before anything is allocated for it.
    if (file_size < 0 || (uint64_t)file_size > MODULE_MAX_FILE_SIZE) {
        fclose(file);
        set_last_error(ERROR_INVALID_DATA);
        return nullptr;
    }
    size_t size = (size_t)file_size;
    std::vector<uint8_t> buffer;
    if (!allocate_file_buffer(buffer, size)) {
        fclose(file);
        set_last_error(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    size_t got = size > 0 ? fread(buffer.data(), 1, size, file) : 0;
    fclose(file);
    // A file that shrank after it was sized can't be read as the size says.
    if (got != size) {
        set_last_error(ERROR_INVALID_FUNCTION);
        return nullptr;
    }
    return module_from_buffer(buffer, size);
}

Module* module_read_file(const char* path) {
    FILE* file = path ? fopen(path, "rb") : nullptr;
    struct stat info;
    if (!file || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        if (file) fclose(file);
        set_last_error(ERROR_INVALID_FUNCTION);
        return nullptr;
    }
    return read_open_file(file, (int64_t)info.st_size);
}

Module* module_read_confined(const char* name) {
    int fd = confined_open(name, O_RDONLY);
    FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    struct stat info;
    if (!file || fstat(fileno(file), &info) != 0) {
        if (file) fclose(file);
        else if (fd >= 0) close(fd);
        set_last_error(ERROR_INVALID_FUNCTION);
        return nullptr;
    }
    return read_open_file(file, (int64_t)info.st_size);
}

Module* module_create_stream(int32_t buffer_size) {
    Module* module = new (std::nothrow) Module;
    if (!module) {
        set_last_error(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    module->kind = MODULE_STREAM;
    module->size = buffer_size;
    return module;
}

int module_free(Module* module) {
    delete module;
    return 1;
}
