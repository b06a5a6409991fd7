// General utility natives (73-95): conversions, the random generator, the
// instance heap, process control, the environment, searching and sorting.
//
// Differences from a plain pass-through, for safety: system runs nothing,
// getenv shows only a few harmless variables, and bsearch/qsort are done here
// over instance memory so that a failing comparison can end them cleanly.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/last_error.h"
#include "vm/instance.h"
#include "vm/native.h"
#include "world/clib/clib.h"
#include "world/clib/clib_state.h"

enum { SLOT_GETENV = 5 };

// Counts and sizes are unsigned in C; a negative one becomes a huge length
// that fails the block check.
static uint64_t length_arg(uint64_t value) { return (uint32_t)arg_int(value); }

// ---- conversions ----------------------------------------------------------

// The optional end pointer: 0 means none; anything else must be a valid
// 4-byte place, else the conversion is refused.
static bool end_pointer_arg(Instance* instance, uint64_t value, uint8_t** end_at) {
    *end_at = nullptr;
    if (value == 0) return true;
    *end_at = arg_pointer(instance, value, 4);
    return *end_at != nullptr;
}

static void store_end(Instance* instance, uint8_t* end_at, const char* end) {
    if (end_at) vm_store_value(instance, end_at, vm_address(instance, end), 4);
}

static bool valid_base(int32_t base) { return base == 0 || (base >= 2 && base <= 36); }

// strtol with a 32-bit long: out-of-range values saturate.
static int32_t to_int32(const char* s, char** end, int32_t base) {
    if (!valid_base(base)) {
        *end = const_cast<char*>(s);
        return 0;
    }
    long long value = strtoll(s, end, base);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return (int32_t)value;
}

// strtoul with a 32-bit unsigned long: a minus sign negates modulo 2^32, a
// magnitude beyond 32 bits saturates.
static uint32_t to_uint32(const char* s, char** end, int32_t base) {
    if (!valid_base(base)) {
        *end = const_cast<char*>(s);
        return 0;
    }
    const char* p = s;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = *p == '-';
    errno = 0;
    unsigned long long value = strtoull(s, end, base);
    if (errno == ERANGE) return UINT32_MAX;
    unsigned long long magnitude = negative ? 0 - value : value;
    if (magnitude > UINT32_MAX) return UINT32_MAX;
    return negative ? (uint32_t)(0 - magnitude) : (uint32_t)magnitude;
}

uint64_t native_atof(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 0;
    const char* s = arg_string(instance, args[0]);
    if (!s) return 0;
    return result_float64(strtod(s, nullptr));
}

uint64_t native_atoi(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 0;
    const char* s = arg_string(instance, args[0]);
    if (!s) return 0;
    char* end;
    return result_int(to_int32(s, &end, 10));
}

uint64_t native_atol(Instance* instance, int32_t count, const uint64_t* args) {
    return native_atoi(instance, count, args);
}

uint64_t native_strtod(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return 0;
    const char* s = arg_string(instance, args[0]);
    if (!s) return 0;
    uint8_t* end_at;
    if (!end_pointer_arg(instance, args[1], &end_at)) return 0;
    char* end;
    double value = strtod(s, &end);
    store_end(instance, end_at, end);
    return result_float64(value);
}

// strtol and strtoul: the string, an optional 4-byte end pointer, the base.
static uint64_t string_to_integer(Instance* instance, int32_t count, const uint64_t* args,
                                  bool is_unsigned) {
    if (count < 3) return 0;
    const char* s = arg_string(instance, args[0]);
    if (!s) return 0;
    uint8_t* end_at;
    if (!end_pointer_arg(instance, args[1], &end_at)) return 0;
    char* end;
    uint64_t result = is_unsigned ? to_uint32(s, &end, arg_int(args[2]))
                                  : result_int(to_int32(s, &end, arg_int(args[2])));
    store_end(instance, end_at, end);
    return result;
}

uint64_t native_strtol(Instance* instance, int32_t count, const uint64_t* args) {
    return string_to_integer(instance, count, args, false);
}

uint64_t native_strtoul(Instance* instance, int32_t count, const uint64_t* args) {
    return string_to_integer(instance, count, args, true);
}

// ---- random numbers -------------------------------------------------------

// On the client each event thread keeps its own sequence, as the host C
// library did; a server's session keeps one in its C library state.
static thread_local uint32_t t_random_state = 1;

void clib_seed_random(uint32_t seed) {
    ClibState* state = clib_state_current();
    if (state->own_random)
        state->random.store(seed);
    else
        t_random_state = seed;
}

uint64_t native_rand(Instance*, int32_t, const uint64_t*) {
    ClibState* state = clib_state_current();
    uint32_t next = (state->own_random ? state->random.load() : t_random_state) * 214013u + 2531011u;
    if (state->own_random)
        state->random.store(next);
    else
        t_random_state = next;
    return result_int((int32_t)((next >> 16) & 0x7FFF));
}

uint64_t native_srand(Instance*, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    clib_seed_random((uint32_t)arg_int(args[0]));
    return 0;
}

// ---- the instance heap ----------------------------------------------------

// The product is taken in 64 bits: a count and size whose 32-bit product
// wraps must not give a small block.
uint64_t native_calloc(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return 0;
    uint64_t size = length_arg(args[0]) * length_arg(args[1]);
    if (size > (uint64_t)INT32_MAX) {
        set_last_error(ERROR_CURRENT_DIRECTORY);  // what the heap says for "no room"
        return 0;
    }
    uint8_t* block = vm_alloc(instance, (int32_t)size);
    if (!block) return 0;
    memset(block, 0, size);
    return vm_address(instance, block);
}

uint64_t native_malloc(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 0;
    return vm_address(instance, vm_alloc(instance, arg_int(args[0])));
}

uint64_t native_free(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 0;
    uint8_t* pointer = arg_pointer(instance, args[0], 1);
    if (pointer) vm_free(instance, pointer);
    return 0;
}

// Only the start of a heap block can be resized. The old block is freed only
// once the new one exists, so a failure leaves it as it was.
uint64_t native_realloc(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return 0;
    uint8_t* old_block = arg_pointer(instance, args[0], 0);
    if (!old_block) return 0;
    int32_t old_size = vm_block_size(instance, old_block);
    if (old_size < 0) return 0;
    int32_t new_size = arg_int(args[1]);
    uint8_t* new_block = vm_alloc(instance, new_size);
    if (!new_block) return 0;
    memcpy(new_block, old_block, old_size < new_size ? old_size : new_size);
    vm_free(instance, old_block);
    return vm_address(instance, new_block);
}

// ---- process --------------------------------------------------------------

// Both stop the caller's group of runs: in the client every run (they all
// share the process's scope), on a server only the caller's session.
uint64_t native_abort(Instance* instance, int32_t, const uint64_t*) {
    stop_scope_instances(instance ? instance->stop_scope : nullptr, 1);
    return 0;
}

uint64_t native_exit(Instance* instance, int32_t, const uint64_t*) {
    stop_scope_instances(instance ? instance->stop_scope : nullptr, 0);
    return 0;
}

uint64_t native_atexit(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 0;
    int32_t offset = arg_code_offset(instance, args[0]);
    if (offset > 0) register_exit_offset(instance, (uint64_t)offset);
    return 0;
}

// The user's environment may hold secrets (tokens, paths, names); modules
// come from any server, so they see only the variables that shape text and
// time.
static const char* const kVisibleVariables[] = {
    "TZ",       "LANG",        "LANGUAGE",    "LC_ALL",     "LC_COLLATE",
    "LC_CTYPE", "LC_MESSAGES", "LC_MONETARY", "LC_NUMERIC", "LC_TIME",
};

static bool visible_variable(const char* name) {
    for (const char* visible : kVisibleVariables)
        if (strcmp(name, visible) == 0) return true;
    return false;
}

uint64_t native_getenv(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 0;
    const char* name = arg_string(instance, args[0]);
    if (!name || !visible_variable(name)) return 0;
    const char* value = getenv(name);
    if (!value) return 0;
    return clib_slot_text(instance, SLOT_GETENV, value);
}

// No command processor: a module must never run host commands. ISO C lets
// system(NULL) answer 0 for "none available".
uint64_t native_system(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    if (args[0] == 0) return 0;
    if (!arg_string(instance, args[0])) return 1;
    return result_int(-1);
}

// ---- searching and sorting ------------------------------------------------

struct Comparison {
    Instance* instance;
    int32_t code_offset;
};

// Calls the module's comparison with the two elements' VM addresses, the
// first on top. False when the call failed (a stop also fails it); the
// call's code is left for the module to see.
static bool compare(const Comparison& comparison, uint64_t a, uint64_t b, int32_t* order) {
    uint64_t arguments[2] = {a, b};
    uint64_t result = 0;
    if (!vm_call_function(comparison.instance, (uint32_t)comparison.code_offset, 2, arguments,
                          &result))
        return false;
    *order = (int32_t)(uint32_t)result;
    return true;
}

struct SortArray {
    uint8_t* base;
    uint64_t base_address;
    uint64_t size;
};

static uint64_t element_address(const SortArray& array, uint64_t index) {
    return array.base_address + index * array.size;
}

static void swap_elements(const SortArray& array, uint64_t i, uint64_t j) {
    uint8_t* a = array.base + i * array.size;
    uint8_t* b = array.base + j * array.size;
    uint8_t chunk[64];
    for (uint64_t done = 0; done < array.size; done += sizeof chunk) {
        uint64_t n = array.size - done < sizeof chunk ? array.size - done : sizeof chunk;
        memcpy(chunk, a + done, n);
        memcpy(a + done, b + done, n);
        memcpy(b + done, chunk, n);
    }
}

// Restores the max-heap order below root within the first `count` elements.
static bool sift_down(const Comparison& comparison, const SortArray& array, uint64_t root,
                      uint64_t count) {
    for (;;) {
        uint64_t child = 2 * root + 1;
        if (child >= count) return true;
        int32_t order;
        if (child + 1 < count) {
            if (!compare(comparison, element_address(array, child),
                         element_address(array, child + 1), &order))
                return false;
            if (order < 0) ++child;
        }
        if (!compare(comparison, element_address(array, root), element_address(array, child),
                     &order))
            return false;
        if (order >= 0) return true;
        swap_elements(array, root, child);
        root = child;
    }
}

// Heap sort: in place, O(n log n) comparisons whatever the input, and it can
// stop after any comparison without leaving anything to undo.
static bool heap_sort(const Comparison& comparison, const SortArray& array, uint64_t count) {
    for (uint64_t start = count / 2; start-- > 0;)
        if (!sift_down(comparison, array, start, count)) return false;
    for (uint64_t end = count; end-- > 1;) {
        swap_elements(array, 0, end);
        if (!sift_down(comparison, array, 0, end)) return false;
    }
    return true;
}

// The comparison argument: a code offset inside the module, not 0.
static bool comparison_arg(Instance* instance, uint64_t value, Comparison* comparison) {
    comparison->instance = instance;
    comparison->code_offset = arg_code_offset(instance, value);
    return comparison->code_offset > 0;
}

uint64_t native_bsearch(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 5) return 0;
    uint64_t element_count = length_arg(args[2]);
    uint64_t size = length_arg(args[3]);
    uint8_t* key = arg_pointer(instance, args[0], size);
    if (!key) return 0;
    uint8_t* base = arg_pointer(instance, args[1], element_count * size);
    if (!base) return 0;
    Comparison comparison;
    if (!comparison_arg(instance, args[4], &comparison)) return 0;

    SortArray array{base, vm_address(instance, base), size};
    uint64_t key_address = vm_address(instance, key);
    uint64_t low = 0, high = element_count;
    uint64_t found = 0;
    while (low < high) {
        uint64_t middle = low + (high - low) / 2;
        int32_t order;
        if (!compare(comparison, key_address, element_address(array, middle), &order)) break;
        if (order == 0) {
            found = element_address(array, middle);
            break;
        }
        if (order < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return found;
}

uint64_t native_qsort(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 4) return 0;
    uint64_t element_count = length_arg(args[1]);
    uint64_t size = length_arg(args[2]);
    uint8_t* base = arg_pointer(instance, args[0], element_count * size);
    if (!base) return 0;
    Comparison comparison;
    if (!comparison_arg(instance, args[3], &comparison)) return 0;
    if (element_count < 2 || size == 0) return 0;

    // Sorted or ended by a failing comparison, the answer is 0; a failure
    // leaves the comparison's code.
    SortArray array{base, vm_address(instance, base), size};
    heap_sort(comparison, array, element_count);
    return 0;
}

// ---- integer arithmetic ---------------------------------------------------

// The most negative int has no positive counterpart and stays as it is.
static uint32_t magnitude(int32_t value) {
    return value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
}

uint64_t native_abs(Instance*, int32_t count, const uint64_t* args) {
    if (count < 1) return 0;
    return result_int((int32_t)magnitude(arg_int(args[0])));
}

uint64_t native_labs(Instance*, int32_t count, const uint64_t* args) {
    if (count < 1) return 0;
    return magnitude(arg_int(args[0]));
}
