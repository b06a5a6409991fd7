// The file and stream natives (35-44, 51-72). Module code comes from the
// server and may be hostile: every path it names is confined to the client
// directory, every block is checked for its full length before the host
// touches it, and no host stream ever holds a pointer into instance memory.
#include <sys/stat.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/confined_files.h"
#include "vm/instance.h"
#include "vm/native.h"
#include "world/clib/clib.h"
#include "world/clib/clib_file_table.h"
#include "world/clib/clib_output.h"
#include "world/clib/clib_state.h"

enum { TMPNAM_SIZE = 14, SETBUF_SIZE = 512 };

// The mode of fopen and freopen: plain C modes only (confined_mode).
static bool plain_mode(const char* mode, char canonical[4]) {
    int flags;
    return confined_mode(mode, &flags, canonical);
}

static uint64_t failure(int32_t value) { return result_int(value); }

// --- paths -----------------------------------------------------------------

uint64_t native_remove(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 1) return failure(1);
    const char* name = arg_string(instance, arguments[0]);
    if (!confined_name_valid(name)) return failure(1);
    return result_int(confined_remove(name));
}

uint64_t native_rename(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 2) return failure(1);
    const char* from = arg_string(instance, arguments[0]);
    const char* to = arg_string(instance, arguments[1]);
    if (!confined_name_valid(from) || !confined_name_valid(to)) return failure(1);
    return result_int(confined_rename(from, to));
}

// The slot is taken first: with the table full nothing is created.
uint64_t native_tmpfile(Instance*, int32_t, const uint64_t*) {
    int32_t handle = file_table_reserve();
    if (!handle) return failure(0);
    FILE* stream = tmpfile();
    if (!stream) {
        file_table_unreserve(handle);
        return failure(0);
    }
    file_table_fill(handle, stream, "w+b");
    return result_int(handle);
}

// "u3d", 4 hex digits of the state's tag (the pid for the process's state),
// 6 of the state's counter: 13 characters, relative, so fopen places it in
// the client directory. Names of files that already exist there are skipped.
static void make_temp_name(char name[TMPNAM_SIZE]) {
    ClibState* state = clib_state_current();
    for (int attempt = 0; attempt < 64; ++attempt) {
        unsigned n = state->temp_counter.fetch_add(1) & 0xFFFFFFu;
        snprintf(name, TMPNAM_SIZE, "u3d%04x%06x", (unsigned)state->temp_tag & 0xFFFFu, n);
        struct stat status;
        if (confined_stat(name, &status) != 0 && errno == ENOENT) return;
    }
}

uint64_t native_tmpnam(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 1) return failure(0);
    char name[TMPNAM_SIZE];
    make_temp_name(name);
    uint8_t* buffer = arg_pointer(instance, arguments[0], TMPNAM_SIZE);
    if (buffer) {
        memcpy(buffer, name, strlen(name) + 1);
        return arguments[0];
    }
    // No usable buffer: the name lives in a heap block kept in slot 0.
    uint32_t previous = get_user_slot(instance, 0);
    if (previous && previous < (uint32_t)instance->memory_size)
        vm_free(instance, instance->memory + previous);
    set_user_slot(instance, 0, 0);
    uint8_t* block = vm_alloc(instance, TMPNAM_SIZE);
    if (!block) return failure(0);
    memcpy(block, name, strlen(name) + 1);
    uint64_t address = vm_address(instance, block);
    set_user_slot(instance, 0, (uint32_t)address);
    return address;
}

// --- opening and closing ---------------------------------------------------

uint64_t native_fclose(Instance*, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 1) return failure(-1);
    return result_int(file_table_close(arg_int(arguments[0])) == 0 ? 0 : -1);
}

// A stream last read has nothing to write out; the host's flush would drop
// or keep a pushed-back character as it pleases.
uint64_t native_fflush(Instance*, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 1) return failure(-1);
    FileUse use = file_use_for_flush(arg_int(arguments[0]));
    if (use.refused) return result_int(0);
    if (!use.stream) return failure(-1);
    int32_t handle = arg_int(arguments[0]);
    if (handle == FILE_HANDLE_STDOUT || handle == FILE_HANDLE_STDERR)
        clib_output_finish(clib_state_current(), handle);
    int result = fflush(use.stream);
    file_release(&use);
    return result_int(result);
}

// The slot is taken before the file is opened: a full table refuses without
// creating or truncating anything.
uint64_t native_fopen(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 2) return failure(0);
    const char* name = arg_string(instance, arguments[0]);
    char mode[4];
    if (!confined_name_valid(name)) return failure(0);
    if (!plain_mode(arg_string(instance, arguments[1]), mode)) return failure(0);
    int32_t handle = file_table_reserve();
    if (!handle) return failure(0);
    FILE* stream = confined_fopen(name, mode);
    if (!stream) {
        file_table_unreserve(handle);
        return failure(0);
    }
    file_table_fill(handle, stream, mode);
    return result_int(handle);
}

// The standard streams are not reopened: they are never closed, so the
// threads that use them unlocked can rely on them. A name or mode refused
// by the rules leaves the stream as it was; an open that fails empties the
// slot.
uint64_t native_freopen(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 3) return failure(0);
    const char* name = arg_string(instance, arguments[0]);
    char mode[4];
    if (!confined_name_valid(name)) return failure(0);
    if (!plain_mode(arg_string(instance, arguments[1]), mode)) return failure(0);
    if (!file_table_reopen(arg_int(arguments[2]), name, mode)) return failure(0);
    return arguments[2];
}

// The module's buffer is checked but never given to the host: the stream
// outlives the instance, and would keep writing into its freed memory. The
// host buffers with a block of its own instead.
//
// The buffering of a stream changes only before anything else was done with
// it, as C requires: the host's library, given a stream already read (or
// with a character pushed back), frees a buffer it never allocated. So once
// a stream was used, and for the standard streams, which the host itself
// uses, setbuf does nothing and setvbuf answers -1.
// false for an invalid handle; else *result is the host's (-1 when refused).
static bool set_buffering(int32_t handle, int mode, size_t size, int* result) {
    FileUse use = file_use_for_buffering(handle);
    *result = -1;
    if (use.refused) return true;
    if (!use.stream) return false;
    *result = setvbuf(use.stream, nullptr, mode, size);
    if (*result == 0) use.slot->used.store(true);  // a second change is too late as well
    file_release(&use);
    return true;
}

uint64_t native_setbuf(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 2) return failure(0);
    uint8_t* buffer = arg_pointer(instance, arguments[1], SETBUF_SIZE);
    if (!buffer && arguments[1] != 0) return failure(0);
    int result;
    set_buffering(arg_int(arguments[0]), buffer ? _IOFBF : _IONBF, BUFSIZ, &result);
    return result_int(0);
}

uint64_t native_setvbuf(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 4) return failure(0);
    int32_t size = arg_int(arguments[3]);
    if (arguments[1] != 0 && !arg_pointer(instance, arguments[1], (uint32_t)size))
        return failure(0);
    int result;
    if (!set_buffering(arg_int(arguments[0]), arg_int(arguments[2]), (size_t)(uint32_t)size, &result))
        return failure(0);
    return result_int(result);
}

// --- characters and lines ---------------------------------------------------

static uint64_t get_character(int32_t handle) {
    FileUse use = file_use_for_read(handle);
    if (!use.stream) return failure(-1);
    int c = fgetc(use.stream);
    file_release(&use);
    return result_int(c);
}

static uint64_t put_character(int32_t c, int32_t handle) {
    FileUse use = file_use_for_write(handle, 1);
    if (!use.stream) return failure(-1);
    unsigned char byte = (unsigned char)c;
    int result = clib_write(handle, use.stream, &byte, 1, 1) == 1 ? byte : EOF;
    file_release(&use);
    return result_int(result);
}

uint64_t native_fgetc(Instance*, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 1) return failure(-1);
    return get_character(arg_int(arguments[0]));
}

uint64_t native_getc(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    return native_fgetc(instance, argument_count, arguments);
}

uint64_t native_getchar(Instance*, int32_t, const uint64_t*) {
    return get_character(FILE_HANDLE_STDIN);
}

uint64_t native_fputc(Instance*, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 2) return failure(-1);
    return put_character(arg_int(arguments[0]), arg_int(arguments[1]));
}

uint64_t native_putc(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    return native_fputc(instance, argument_count, arguments);
}

uint64_t native_putchar(Instance*, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 1) return failure(-1);
    return put_character(arg_int(arguments[0]), FILE_HANDLE_STDOUT);
}

uint64_t native_fgets(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 3) return failure(0);
    int32_t n = arg_int(arguments[1]);
    if (n <= 0) return failure(0);
    uint8_t* buffer = arg_pointer(instance, arguments[0], (uint32_t)n);
    if (!buffer) return failure(0);
    FileUse use = file_use_for_read(arg_int(arguments[2]));
    if (!use.stream) return failure(0);
    char* result = fgets(reinterpret_cast<char*>(buffer), n, use.stream);
    file_release(&use);
    return result ? arguments[0] : failure(0);
}

// The buffer has no length: the line is written at most up to the end of
// instance memory, and what does not fit is read and dropped so that the
// next read starts on the next line.
uint64_t native_gets(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 1) return failure(0);
    uint8_t* buffer = arg_pointer(instance, arguments[0], 1);
    if (!buffer) return failure(0);
    size_t room = (size_t)(instance->memory + instance->memory_size - buffer);
    FileUse use = file_use_for_read(FILE_HANDLE_STDIN);
    if (!use.stream) return failure(0);
    size_t length = 0;
    bool any = false;
    int c;
    while ((c = fgetc(use.stream)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (length + 1 < room) buffer[length++] = (uint8_t)c;
    }
    bool error = ferror(use.stream) != 0;
    file_release(&use);
    if (!any || (c == EOF && error)) return failure(0);
    buffer[length] = 0;
    return arguments[0];
}

uint64_t native_fputs(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 2) return failure(-1);
    const char* text = arg_string(instance, arguments[0]);
    if (!text) return failure(-1);
    int32_t handle = arg_int(arguments[1]);
    size_t length = strlen(text);
    FileUse use = file_use_for_write(handle, length);
    if (!use.stream) return failure(-1);
    int result = clib_write(handle, use.stream, text, 1, length) == length ? 1 : EOF;
    file_release(&use);
    return result_int(result);
}

uint64_t native_puts(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 1) return failure(-1);
    const char* text = arg_string(instance, arguments[0]);
    if (!text) return failure(-1);
    std::string line = std::string(text) + '\n';
    FileUse use = file_use_for_write(FILE_HANDLE_STDOUT, line.size());
    if (!use.stream) return failure(-1);
    int result =
        clib_write(FILE_HANDLE_STDOUT, use.stream, line.data(), 1, line.size()) == line.size()
            ? 1
            : EOF;
    file_release(&use);
    return result_int(result);
}

// One character pushed back per stream, as C promises; the host would take
// any number, each growing its buffer.
uint64_t native_ungetc(Instance*, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 2) return failure(-1);
    int32_t c = arg_int(arguments[0]);
    if (c == EOF) return failure(-1);
    FileUse use = file_use(arg_int(arguments[1]));
    if (!use.stream) return failure(-1);
    if (!file_push_back(&use)) {
        file_release(&use);
        return failure(-1);
    }
    int result = ungetc(c, use.stream);
    if (result == EOF) use.slot->pushed_back.store(false);
    file_release(&use);
    return result_int(result);
}

// --- blocks -----------------------------------------------------------------

// size and count as the unsigned 32-bit values a 32-bit host would see; the
// product cannot wrap in 64 bits, and anything beyond memory fails the check.
static uint64_t transfer(Instance* instance, const uint64_t* arguments, bool write) {
    uint32_t size = (uint32_t)arg_int(arguments[1]);
    uint32_t count = (uint32_t)arg_int(arguments[2]);
    uint8_t* buffer = arg_pointer(instance, arguments[0], (uint64_t)size * count);
    if (!buffer) return failure(-1);
    uint64_t bytes = (uint64_t)size * count;
    FileUse use = write ? file_use_for_write(arg_int(arguments[3]), bytes)
                        : file_use_for_read(arg_int(arguments[3]));
    if (use.refused) return result_int(0);  // nothing written, as a failed write
    if (!use.stream) return failure(-1);
    size_t items = write ? clib_write(arg_int(arguments[3]), use.stream, buffer, size, count)
                         : fread(buffer, size, count, use.stream);
    file_release(&use);
    return result_int((int32_t)items);
}

uint64_t native_fread(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 4) return failure(-1);
    return transfer(instance, arguments, false);
}

uint64_t native_fwrite(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 4) return failure(-1);
    return transfer(instance, arguments, true);
}

// --- positions --------------------------------------------------------------

// Positions cross as 4 bytes: the low half of the host position out, a
// signed 4-byte value back in.
uint64_t native_fgetpos(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 2) return failure(1);
    uint8_t* position = arg_pointer(instance, arguments[1], 4);
    if (!position) return failure(1);
    FileUse use = file_use(arg_int(arguments[0]));
    if (!use.stream) return failure(1);
    off_t offset = ftello(use.stream);
    file_release(&use);
    if (offset < 0) return result_int(-1);
    vm_store_value(instance, position, (uint64_t)offset, 4);
    return result_int(0);
}

uint64_t native_fsetpos(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 2) return failure(1);
    uint8_t* position = arg_pointer(instance, arguments[1], 4);
    if (!position) return failure(1);
    int32_t offset = (int32_t)(uint32_t)vm_load_value(instance, position, 4);
    FileUse use = file_use_for_seek(arg_int(arguments[0]));
    if (!use.stream) return failure(1);
    if (!file_seek_allowed(&use, offset)) {
        file_release(&use);
        return result_int(-1);
    }
    int result = fseeko(use.stream, (off_t)offset, SEEK_SET);
    if (result == 0) file_seek_done(&use);
    file_release(&use);
    return result_int(result);
}

// A stream module code writes is never positioned past the per-file limit,
// where one byte would make a sparse file of any size.
uint64_t native_fseek(Instance*, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 3) return failure(-1);
    int32_t offset = arg_int(arguments[1]);
    int32_t origin = arg_int(arguments[2]);
    FileUse use = file_use_for_seek(arg_int(arguments[0]));
    if (!use.stream) return failure(-1);
    int64_t base = origin == SEEK_CUR ? (int64_t)ftello(use.stream)
                 : origin == SEEK_END ? file_known_size(&use)
                                      : 0;
    if (!file_seek_allowed(&use, base + offset)) {
        file_release(&use);
        return failure(-1);
    }
    int result = fseek(use.stream, (long)offset, origin);
    if (result == 0) file_seek_done(&use);
    file_release(&use);
    return result_int(result);
}

uint64_t native_ftell(Instance*, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 1) return failure(-1);
    FileUse use = file_use(arg_int(arguments[0]));
    if (!use.stream) return failure(-1);
    long position = ftell(use.stream);
    file_release(&use);
    return result_int((int32_t)position);
}

uint64_t native_rewind(Instance*, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 1) return failure(0);
    FileUse use = file_use_for_seek(arg_int(arguments[0]));
    if (!use.stream) return failure(0);
    rewind(use.stream);
    file_seek_done(&use);
    file_release(&use);
    return result_int(0);
}

// --- indicators -------------------------------------------------------------

uint64_t native_clearerr(Instance*, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 1) return failure(0);
    FileUse use = file_use(arg_int(arguments[0]));
    if (!use.stream) return failure(0);
    clearerr(use.stream);
    file_release(&use);
    return result_int(0);
}

// The module sees the indicator bits of the original runtime: 16 and 32.
uint64_t native_feof(Instance*, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 1) return failure(-1);
    FileUse use = file_use(arg_int(arguments[0]));
    if (!use.stream) return failure(-1);
    int set = feof(use.stream);
    file_release(&use);
    return result_int(set ? 16 : 0);
}

uint64_t native_ferror(Instance*, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 1) return failure(-1);
    FileUse use = file_use(arg_int(arguments[0]));
    if (!use.stream) return failure(-1);
    int set = ferror(use.stream);
    file_release(&use);
    return result_int(set ? 32 : 0);
}

// C's message, through the standard error's escaping as any other write.
uint64_t native_perror(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 1) return failure(0);
    const char* description = strerror(errno);
    const char* text = arg_string(instance, arguments[0]);
    std::string message = text && *text ? std::string(text) + ": " + description : description;
    message += '\n';
    FileUse use = file_use_for_write(FILE_HANDLE_STDERR, message.size());
    if (!use.stream) return result_int(0);
    clib_write(FILE_HANDLE_STDERR, use.stream, message.data(), 1, message.size());
    file_release(&use);
    return result_int(0);
}
