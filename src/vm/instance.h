// Instances: one run of a module, from creation to destruction inside
// run_module, on the calling thread.
#pragma once

#include <cstdint>
#include <vector>

#include "vm/module.h"

struct Connection;
struct RunContext;  // the world model's; opaque to the virtual machine

enum { INSTANCE_REGISTERS = 16, INSTANCE_USER_SLOTS = 32, PENDING_SIZE = 255 };
enum { DEFAULT_MEMORY_SIZE = 10240 };
// Each of an instance's stacks (values, calls, native arguments, stream
// modes) holds at most this many entries. A push beyond ends the run with
// code 8, so hostile code can't make the host allocate without bound.
enum { STACK_LIMIT = 1 << 20 };
enum StreamMode : uint8_t {
    STREAM_LOCAL = 202,     // execute here
    STREAM_TO_A = 203,      // forward to connection_a
    STREAM_TO_STREAM = 204, // forward to stream_connection
    STREAM_TO_B = 205,      // forward to connection_b
};

// A code position: an offset into the code being executed, or NO_POSITION.
typedef int64_t CodePosition;
enum : int64_t { NO_POSITION = -1 };

struct HeapBlock {
    uint32_t start;
    uint32_t end;  // inclusive: the block covers end - start + 1 bytes
};

struct Instance {
    Module* module = nullptr;
    CodePosition code_pc = NO_POSITION;

    uint8_t* memory = nullptr;
    int32_t memory_size = 0;

    uint64_t registers[INSTANCE_REGISTERS] = {};
    uint8_t flag_equal = 0;
    uint8_t flag_less = 0;

    std::vector<uint64_t> value_stack;      // back() is the top
    std::vector<CodePosition> call_stack;
    std::vector<uint64_t> native_args;

    bool heap_initialised = false;
    std::vector<HeapBlock> heap_blocks;     // ordered by address; [0] is the reserved block
    std::vector<uint32_t> frames;           // bases of open local frames
    std::vector<uint32_t> exit_offsets;
    uint32_t user_slots[INSTANCE_USER_SLOTS] = {};
    RunContext* run_context = nullptr;

    Connection* connection_a = nullptr;
    Connection* connection_b = nullptr;
    Connection* stream_connection = nullptr;
    uint8_t stream_mode = STREAM_LOCAL;
    std::vector<uint8_t> mode_stack;

    uint8_t pending[PENDING_SIZE] = {};
    int32_t pending_count = 0;

    uint8_t* stream_code = nullptr;  // stream_code_size bytes + CODE_PADDING zero bytes
    int32_t stream_code_size = 0;
    CodePosition stream_write_end = NO_POSITION;  // last byte written; -1 when empty
    CodePosition stream_pc = NO_POSITION;

    uint8_t* receive_target = nullptr;
    uint32_t receive_remaining = 0;
};

// Observers of a run, for tools (tracing, dumping the final state). Both
// optional; run_module uses none.
struct RunObserver {
    // Before each instruction executed here: its position and code start.
    void (*before_step)(const Instance* instance, CodePosition pc, const uint8_t* code,
                        void* user) = nullptr;
    // After the run has ended, before the instance is destroyed.
    void (*after_run)(const Instance* instance, void* user) = nullptr;
    void* user = nullptr;
};

// Creates an instance, runs it to its end on this thread and destroys it.
// args[0] ends on top of the value stack. 1 if the instance was created;
// 0 with code 13 (no module, or a stream module without stream connection)
// or 2 (out of memory). After 1, the last-error value is the run's outcome.
int run_module(Module* module, int32_t memory_size, RunContext* run_context,
               Connection* connection_a, Connection* connection_b, Connection* stream_connection,
               int32_t argument_count, const uint64_t* arguments);
int run_module_observed(Module* module, int32_t memory_size, RunContext* run_context,
                        Connection* connection_a, Connection* connection_b,
                        Connection* stream_connection, int32_t argument_count,
                        const uint64_t* arguments, const RunObserver* observer);

// Stops every running instance at its next step; no module code runs again
// in the process. skip_exit_handlers is kept for the instances' destruction.
void stop_all_instances(int skip_exit_handlers);
bool vm_stop_requested();

// The instance heap. heap_alloc: address of a new block or -1 (code 16).
int32_t heap_alloc(Instance* instance, int32_t size);
void heap_free(Instance* instance, int32_t address);

// Executes the instruction at code + *pc, advancing *pc: 1 = continue,
// 0 = stop (the last-error value says why), -1 = leave listening.
// The caller guarantees *pc is within the code (its end plus CODE_PADDING
// readable bytes).
int interpret_one(Instance* instance, CodePosition* pc, const uint8_t* code);

// Calls the module function at a code offset on a running instance, nested
// inside a native: the arguments are pushed so that args[0] ends on top, the
// function is entered as a call instruction enters it and runs until it
// returns. Registers, flags and the stacks are restored afterwards. 1 with
// *result = the value a return-with-value pushed (0 if it pushed none);
// 0 with the failing instruction's code (or 13 if it ran off the code).
int vm_call_function(Instance* instance, uint32_t code_offset, int argument_count,
                     const uint64_t* arguments, uint64_t* result);
