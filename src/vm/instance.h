// Instances: one run of a module, from creation to destruction inside
// run_module, on the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "vm/cpu_share.h"
#include "vm/module.h"
#include "vm/opcodes.h"

struct Connection;  // the socket layer's; reached through the link (vm/link.h)
struct VmLink;
struct NativeTable;
struct RunContext;  // the world model's; opaque to the virtual machine

enum { INSTANCE_REGISTERS = 16, INSTANCE_USER_SLOTS = 32, PENDING_SIZE = 255 };
enum { DEFAULT_MEMORY_SIZE = 10240 };
// Each of an instance's stacks (values, calls, native arguments, stream
// modes) holds at most this many entries, counting the entries that calls
// nested inside natives have set aside (one budget for all levels). A push
// beyond ends the run with code 8, so hostile code can't make the host
// allocate without bound.
enum { STACK_LIMIT = 1 << 20 };
// A busy instance gives up the processor for 1 ms every this many
// instructions, counted across nested calls and streamed code alike.
enum { PACING_STEPS = 1000 };
// Instructions that the module functions called by one native call (the
// comparisons of qsort, and whatever they call in turn) may run in all;
// past it the nested call fails with code 8 and so does the native.
enum { NESTED_STEP_BUDGET = 10000000 };
// Exit handlers one instance may register (C promises 32).
enum { EXIT_OFFSET_LIMIT = 1024 };
// A stream mode is the opcode that entered it.
enum StreamMode : uint8_t {
    STREAM_LOCAL = OP_LOCAL,     // execute here
    STREAM_TO_A = OP_FWDA,       // forward to connection_a
    STREAM_TO_STREAM = OP_FWDS,  // forward to stream_connection
    STREAM_TO_B = OP_FWDB,       // forward to connection_b
};

// A code position: an offset into the code being executed, or NO_POSITION.
typedef int64_t CodePosition;
enum : int64_t { NO_POSITION = -1 };

// A group of runs that stop together: exit and abort stop the runs of the
// caller's scope. The process's scope (vm_process_stop_scope) is every run's
// unless its host gives it another, and stopping it stops every run of
// every scope: the client's exit and its shutdown stop everything, while a
// server gives each player's session a scope of its own.
struct VmStopScope {
    std::atomic<bool> stop{false};  // set once, never cleared
    std::atomic<bool> skip_exit_handlers{false};
};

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
    // Blocks of size 0: they hold no byte and can never be freed, and a
    // first fit always puts them right behind the reserved block, so they
    // are only counted. Each costs one byte of the heap's budget.
    uint32_t heap_empty_blocks = 0;
    uint64_t heap_bytes = 0;                // bytes in heap_blocks, reserved block included
    std::vector<uint32_t> frames;           // bases of open local frames
    std::vector<uint32_t> exit_offsets;
    uint32_t user_slots[INSTANCE_USER_SLOTS] = {};
    RunContext* run_context = nullptr;
    const NativeTable* natives = nullptr;  // the host's; none: every native call fails

    Connection* connection_a = nullptr;
    Connection* connection_b = nullptr;
    Connection* stream_connection = nullptr;
    const VmLink* link = nullptr;  // set when the run has any connection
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

    // Bounds on hostile code, shared by the run and the module functions
    // that natives call (vm_call_function).
    uint32_t pacing_steps = 0;             // instructions since the last pause
    uint32_t nesting_depth = 0;            // module functions running inside natives
    uint64_t nested_steps_left = NESTED_STEP_BUDGET;  // of the current native call's budget
    uint64_t stack_entries_set_aside = 0;  // entries of the stacks of outer levels
    uint64_t steps_since_receive = 0;      // instructions since bytes last arrived
    VmStopScope* stop_scope = nullptr;     // the process's unless the host gave one
    CpuShare cpu_share;                    // no bound unless the host gave one
    bool watch_peer = false;               // end the run when the stream connection's peer goes
    uint64_t steps_left = 0;               // of the run's step limit (RunOptions), when it has one
    bool step_limited = false;
    bool peer_gone = false;                // seen at a pacing pause: the run ends with code 0
};

// True when a stack of the instance can take no more entries.
inline bool stack_full(const Instance* instance, size_t entries) {
    return entries + instance->stack_entries_set_aside >= STACK_LIMIT;
}
// Counts one instruction; every PACING_STEPS of them the thread sleeps 1 ms,
// and then also waits as long as the run's CPU share asks and notes a
// watched peer's going (see RunOptions). false when a run with a stream connection has used up its budget of
// instructions since bytes last arrived (vm_set_stream_step_budget), or a
// run with a step limit its limit: the run then ends with code 8.
bool pace_instance(Instance* instance);
// How many instructions pace_instance would now count without anything
// else: no pause, no spent limit or budget. pace_count counts them at once.
uint32_t pace_allowance(const Instance* instance);
void pace_count(Instance* instance, uint32_t steps);
// The instructions a run with a stream connection may execute between two
// receives; 0 (the default) for no limit. A server sets one, so that a peer
// that streams a loop can't keep a thread forever.
void vm_set_stream_step_budget(uint64_t steps);

// Observers of a run, for tools (tracing, dumping the final state). Both
// optional; run_module uses none.
struct RunObserver {
    // Before each instruction executed here: its position and code start.
    void (*before_step)(const Instance* instance, CodePosition pc, const uint8_t* code,
                        void* user) = nullptr;
    // After the run has ended, before the instance is destroyed.
    void (*after_run)(const Instance* instance, void* user) = nullptr;
    // Where the run stands whenever its loop looks up from the code: before
    // every instruction run on its own (every native call among them) and
    // after every stretch of module code run in one go, which is at most
    // PACING_STEPS instructions long. For a watchdog; far cheaper than
    // before_step, which makes the run take one instruction at a time.
    void (*at_position)(const Instance* instance, CodePosition pc, void* user) = nullptr;
    void* user = nullptr;
};

// How a host runs a group of runs; every field is optional.
struct RunOptions {
    const RunObserver* observer = nullptr;
    VmStopScope* stop_scope = nullptr;  // none: the process's
    // The share of one core (above 0, at most 1) the run may use, counted in
    // the thread's processor time at each pacing pause; 0 for no bound.
    double cpu_share = 0;
    // End the run (code 0) as soon as a pacing pause finds the stream
    // connection's peer gone, even if the run never receives again.
    bool stop_when_peer_gone = false;
    // The instructions the run may execute in all, module functions that
    // natives call included; past them it ends with code 8, as a spent
    // stream budget ends a run. 0 for no bound.
    uint64_t step_limit = 0;
};

// Creates an instance, runs it to its end on this thread and destroys it.
// Its native calls go to natives, which must stay unchanged until the run
// ends; with none, every native call fails as an index out of the table
// does. args[0] ends on top of the value stack. 1 if the instance was
// created; 0 with code 13 (no module, a stream module without stream
// connection, or connections while no link is set: vm/link.h)
// or 2 (out of memory). After 1, the last-error value is the run's outcome.
int run_module(Module* module, const NativeTable* natives, int32_t memory_size,
               RunContext* run_context, Connection* connection_a, Connection* connection_b,
               Connection* stream_connection, int32_t argument_count, const uint64_t* arguments);
int run_module_observed(Module* module, const NativeTable* natives, int32_t memory_size,
                        RunContext* run_context, Connection* connection_a, Connection* connection_b,
                        Connection* stream_connection, int32_t argument_count,
                        const uint64_t* arguments, const RunObserver* observer);
int run_module_with(Module* module, const NativeTable* natives, int32_t memory_size,
                    RunContext* run_context, Connection* connection_a, Connection* connection_b,
                    Connection* stream_connection, int32_t argument_count,
                    const uint64_t* arguments, const RunOptions* options);

// Stops every running instance at its next step; no module code runs again
// in the process. skip_exit_handlers is kept for the instances' destruction.
void stop_all_instances(int skip_exit_handlers);
// The same for the runs of one scope only, now and later (exit and abort:
// the scope of the instance that calls them).
void stop_scope_instances(VmStopScope* scope, int skip_exit_handlers);
VmStopScope* vm_process_stop_scope();
// The process's scope was stopped.
bool vm_stop_requested();
// This run must stop: its scope or the process's was stopped, or its
// watched peer has gone.
bool vm_instance_stopped(const Instance* instance);
// Lets module code run again: only for tests that start one world after
// another in one process, once no instance runs.
void vm_stop_clear();

// The instance heap. heap_init: the reserved block [0, reserved_end] and
// nothing else. heap_alloc: address of a new block or -1 (code 16); the
// heap's blocks cost at most memory_size + 1 bytes in all, a block of size 0
// costing one.
void heap_init(Instance* instance, uint32_t reserved_end);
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
