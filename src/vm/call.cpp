// vm_call_function: a module function called from inside a native (the
// comparison of qsort and bsearch), run to its return on the instance's own
// thread.
//
// The function gets fresh value and call stacks and a fresh native argument
// list; the instance's own are set aside and put back afterwards, so a
// function that pops more than it pushed fails on an empty stack (code 8)
// instead of eating the caller's entries, and restoring costs no copy.
//
// Nesting (a comparison that calls qsort, whose comparison calls qsort...)
// gets no fresh allowances: the entries set aside count against the
// instance's stack limit, the instructions against its pacing, and all the
// module code run for one native call against one budget of instructions.
#include <cstring>
#include <new>
#include <utility>

#include "platform/clock.h"
#include "platform/last_error.h"
#include "vm/instance.h"
#include "vm/interpret_inline.h"

// Bounds on hostile code: calls nested inside the function, and functions
// nested inside natives called by the function (each such level takes host
// stack: the native, the host's sort routine and this call).
enum { CALL_DEPTH_LIMIT = 1000000, NESTED_FUNCTION_LIMIT = 64 };

struct SavedState {
    uint64_t registers[INSTANCE_REGISTERS];
    uint8_t flag_equal;
    uint8_t flag_less;
    uint8_t stream_mode;
    std::vector<uint64_t> value_stack;
    std::vector<CodePosition> call_stack;
    std::vector<uint64_t> native_args;
    std::vector<uint8_t> mode_stack;
};

static uint64_t stack_entries(const Instance* instance) {
    return instance->value_stack.size() + instance->call_stack.size() +
           instance->native_args.size() + instance->mode_stack.size();
}

static void set_aside(Instance* instance, SavedState* saved) {
    instance->stack_entries_set_aside += stack_entries(instance);
    memcpy(saved->registers, instance->registers, sizeof saved->registers);
    saved->flag_equal = instance->flag_equal;
    saved->flag_less = instance->flag_less;
    saved->stream_mode = instance->stream_mode;
    saved->value_stack.swap(instance->value_stack);
    saved->call_stack.swap(instance->call_stack);
    saved->native_args.swap(instance->native_args);
    saved->mode_stack.swap(instance->mode_stack);
}

// The function's stacks end up in `saved` and die with it.
static void put_back(Instance* instance, SavedState* saved) {
    memcpy(instance->registers, saved->registers, sizeof saved->registers);
    instance->flag_equal = saved->flag_equal;
    instance->flag_less = saved->flag_less;
    instance->stream_mode = saved->stream_mode;
    saved->value_stack.swap(instance->value_stack);
    saved->call_stack.swap(instance->call_stack);
    saved->native_args.swap(instance->native_args);
    saved->mode_stack.swap(instance->mode_stack);
    instance->stack_entries_set_aside -= stack_entries(instance);
}

// Runs the function entered at `pc` until it returns. 1 with the value a
// return-with-value pushed (else 0); 0 with the failure's code.
static int run_function(Instance* instance, CodePosition pc, uint64_t* value) {
    const Module* module = instance->module;
    const uint8_t* code = module->code.data();
    const CodePosition code_end = module->code_end;
    for (;;) {
        // A stop ends the function like it ends a run: code 0, nothing more runs.
        if (vm_instance_stopped(instance)) {
            set_last_error(ERROR_SUCCESS);
            return 0;
        }
        if (pc < 0 || pc > code_end) {
            set_last_error(ERROR_INVALID_DATA);
            return 0;
        }
        if (instance->nested_steps_left == 0) {
            set_last_error(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        --instance->nested_steps_left;
        uint8_t opcode = code[pc];
        // -1 (leave listening) means nothing here: there is no listening loop.
        if (vm_step(instance, &pc, code) == 0) return 0;
        if (instance->call_stack.empty()) {
            // The return that popped the entry position; retv pushed R.
            if (in_family(opcode, OP_RETV) && !instance->value_stack.empty())
                *value = instance->value_stack.back();
            return 1;
        }
        if (instance->call_stack.size() > CALL_DEPTH_LIMIT) {
            set_last_error(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        if (!pace_instance(instance)) {
            set_last_error(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
    }
}

int vm_call_function(Instance* instance, uint32_t code_offset, int argument_count,
                     const uint64_t* arguments, uint64_t* result) {
    if (result) *result = 0;
    if (!instance) {
        set_last_error(ERROR_NOT_SAME_DEVICE);
        return 0;
    }
    const Module* module = instance->module;
    if (!module || module->kind != MODULE_FILE ||
        module->code.size() < (size_t)module->code_end + CODE_PADDING ||
        code_offset > module->code_end) {
        set_last_error(ERROR_INVALID_DATA);
        return 0;
    }
    if (instance->nesting_depth >= NESTED_FUNCTION_LIMIT) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    int entry_error = get_last_error();
    SavedState saved;
    set_aside(instance, &saved);
    ++instance->nesting_depth;
    uint64_t value = 0;
    int ok = 0;
    try {
        if (argument_count > 0 && arguments) {
            instance->value_stack.reserve((size_t)argument_count);
            for (int i = argument_count; i-- > 0;) instance->value_stack.push_back(arguments[i]);
        }
        // As a call would: the return position, here one past the code so
        // that nothing is ever executed there.
        instance->call_stack.push_back((CodePosition)module->code_end + 1);
        ok = run_function(instance, code_offset, &value);
    } catch (const std::bad_alloc&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        ok = 0;
    }
    --instance->nesting_depth;
    put_back(instance, &saved);
    if (!ok) return 0;
    // What natives inside the function left behind is not the caller's.
    set_last_error(entry_error);
    if (result) *result = value;
    return 1;
}
