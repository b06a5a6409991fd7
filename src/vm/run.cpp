// run_module: creating an instance, the three execution loops, forwarding
// instructions to connections, framing the instruction stream received from
// the stream connection, and destruction.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/last_error.h"
#include "vm/block.h"
#include "vm/instance.h"
#include "vm/interpret_inline.h"
#include "vm/link.h"
#include "vm/native.h"
#include "vm/opcodes.h"

static VmStopScope g_process_scope;

// How a run ends when a framed instruction can't fit in stream_code even
// after compaction: the stream asked for more room than the instance has.
enum { STREAM_OVERFLOW_ERROR = ERROR_NOT_ENOUGH_MEMORY };

struct LoopState {
    bool listening = false;
    bool nothing_framed = false;
    const RunObserver* observer = nullptr;
};

VmStopScope* vm_process_stop_scope() { return &g_process_scope; }

void stop_scope_instances(VmStopScope* scope, int skip_exit_handlers) {
    if (!scope) scope = &g_process_scope;
    scope->skip_exit_handlers.store(skip_exit_handlers != 0);
    scope->stop.store(true);
}

void stop_all_instances(int skip_exit_handlers) { stop_scope_instances(&g_process_scope, skip_exit_handlers); }

bool vm_stop_requested() { return g_process_scope.stop.load(std::memory_order_relaxed); }

bool vm_instance_stopped(const Instance* instance) {
    return instance->peer_gone || vm_stop_requested() ||
           (instance->stop_scope && instance->stop_scope->stop.load(std::memory_order_relaxed));
}

void vm_stop_clear() {
    g_process_scope.stop.store(false);
    g_process_scope.skip_exit_handlers.store(false);
}

// One counter per instance, shared with the module functions that natives
// call, so that neither nesting nor streamed code that loops inside the
// bytes already received escapes the pause.
static std::atomic<uint64_t> g_stream_step_budget{0};

void vm_set_stream_step_budget(uint64_t steps) { g_stream_step_budget.store(steps); }

// Notes a watched peer's going; true once it has gone.
static bool peer_went(Instance* instance) {
    if (instance->watch_peer && !instance->peer_gone && instance->link->peer_gone(instance->stream_connection))
        instance->peer_gone = true;
    return instance->peer_gone;
}

// A pause's checks: whether a watched peer went, and the wait that keeps the
// run within its CPU share, taken in short slices so that a stop or the
// peer's going is not held up by it.
static void pause_checks(Instance* instance) {
    const int64_t SLICE_NS = 10000000;
    if (peer_went(instance) || instance->cpu_share.share <= 0) return;
    int64_t wait = cpu_share_wait_ns(&instance->cpu_share, thread_cpu_ns(), monotonic_ns());
    while (wait > 0 && !vm_instance_stopped(instance)) {
        int64_t slice = wait < SLICE_NS ? wait : SLICE_NS;
        sleep_ms((int)((slice + 999999) / 1000000));
        wait -= slice;
        peer_went(instance);
    }
}

bool pace_instance(Instance* instance) {
    if (++instance->pacing_steps >= PACING_STEPS) {
        sleep_ms(1);
        instance->pacing_steps = 0;
        pause_checks(instance);
    }
    // Once spent, spent for good: the outer level of a nested call that
    // ran out must stop too.
    if (instance->step_limited) {
        if (instance->steps_left == 0) return false;
        --instance->steps_left;
    }
    if (!instance->stream_connection) return true;
    uint64_t budget = g_stream_step_budget.load(std::memory_order_relaxed);
    return budget == 0 || ++instance->steps_since_receive <= budget;
}

uint32_t pace_allowance(const Instance* instance) {
    // The instruction that brings pacing_steps to PACING_STEPS pauses.
    uint64_t allowance = instance->pacing_steps < PACING_STEPS - 1 ? PACING_STEPS - 1 - instance->pacing_steps : 0;
    if (instance->step_limited && instance->steps_left < allowance) allowance = instance->steps_left;
    if (instance->stream_connection) {
        uint64_t budget = g_stream_step_budget.load(std::memory_order_relaxed);
        if (budget != 0) {
            uint64_t room = budget > instance->steps_since_receive ? budget - instance->steps_since_receive : 0;
            if (room < allowance) allowance = room;
        }
    }
    return (uint32_t)allowance;
}

void pace_count(Instance* instance, uint32_t steps) {
    instance->pacing_steps += steps;
    if (instance->step_limited) instance->steps_left -= steps;
    if (instance->stream_connection && g_stream_step_budget.load(std::memory_order_relaxed) != 0)
        instance->steps_since_receive += steps;
}

// Ends the loop as a spent budget does.
static void budget_spent() { set_last_error(ERROR_NOT_ENOUGH_MEMORY); }

static void report_position(const Instance* instance, const LoopState* state, CodePosition pc) {
    const RunObserver* observer = state->observer;
    if (observer && observer->at_position) observer->at_position(instance, pc, observer->user);
}

static int step(Instance* instance, LoopState* state, CodePosition* pc, const uint8_t* code) {
    const RunObserver* observer = state->observer;
    report_position(instance, state, *pc);
    if (observer && observer->before_step) observer->before_step(instance, *pc, code, observer->user);
    return vm_step(instance, pc, code);
}

// Runs module code in blocks while pacing lets it; 1 when the instruction
// at instance->code_pc is next to run alone, 0 when the run ends.
static int run_blocks(Instance* instance, LoopState* state, const uint16_t* handlers, const uint8_t* code,
                      CodePosition code_end) {
    for (;;) {
        if (instance->code_pc < 0 || instance->code_pc > code_end) return 1;
        uint32_t allowance = pace_allowance(instance);
        if (allowance == 0) return 1;
        uint32_t executed = 0;
        BlockOutcome outcome = vm_run_block(instance, handlers, code, code_end, &instance->code_pc, allowance,
                                            &executed, state->observer);
        pace_count(instance, executed);
        report_position(instance, state, instance->code_pc);
        if (outcome == BLOCK_STOPPED) return 0;
        // Stops are seen at the end of each block, at most PACING_STEPS
        // instructions late; none of those instructions reach outside
        // the instance.
        if (vm_instance_stopped(instance)) return 0;
        if (outcome == BLOCK_LEFT) return 1;
    }
}

// The forwarding rule: true when the instruction runs here.
static bool executes_here(const Instance* instance, const LoopState* state, uint8_t opcode) {
    switch (instance->stream_mode) {
        case STREAM_TO_A:
            if (!instance->connection_a) return true;
            break;
        case STREAM_TO_STREAM:
            if (!instance->stream_connection) return true;
            break;
        case STREAM_TO_B:
            if (!instance->connection_b) return true;
            break;
        default:
            return true;
    }
    if (state->listening) return true;
    // The instruction that leaves the current mode always runs here.
    return opcode == OP_LEAVE && !instance->mode_stack.empty() &&
           instance->mode_stack.back() == instance->stream_mode;
}

static Connection* mode_connection(const Instance* instance) {
    switch (instance->stream_mode) {
        case STREAM_TO_A: return instance->connection_a;
        case STREAM_TO_STREAM: return instance->stream_connection;
        default: return instance->connection_b;
    }
}

// Sends the instruction at *pc to the mode's connection and applies the
// forwarding follow-ups. The caller guarantees CODE_PADDING readable bytes
// beyond the code's end, so the longest instruction can be read from any
// position up to it. Send failures are ignored. 0 (code 8) when the mode
// stack is full, which ends the run.
static int forward_instruction(Instance* instance, LoopState* state, const uint8_t* code,
                                CodePosition* pc) {
    const uint8_t* bytes = code + *pc;
    uint8_t opcode = bytes[0];
    // 244-255 have no framing length; a jump can still land on one. Sent
    // as a single byte (the peer's reader drops it) so the position moves.
    int length = frame_length(opcode);
    if (length == 0) length = 1;
    uint8_t mode = instance->stream_mode;
    instance->link->send(mode_connection(instance), bytes, length);
    *pc += length;
    set_last_error(ERROR_SUCCESS);

    switch (opcode) {
        case OP_LISTEN:
            if (instance->stream_connection) state->listening = true;
            break;
        case OP_LOCAL: case OP_FWDA: case OP_FWDS: case OP_FWDB:
            if (stack_full(instance, instance->mode_stack.size())) {
                set_last_error(ERROR_NOT_ENOUGH_MEMORY);
                return 0;
            }
            instance->mode_stack.push_back(opcode);
            break;
        case OP_LEAVE:
            if (!instance->mode_stack.empty()) instance->mode_stack.pop_back();
            if (instance->mode_stack.empty()) instance->stream_mode = STREAM_LOCAL;
            break;
        case OP_RECV:
            if (mode == STREAM_TO_STREAM) {
                uint64_t value = instance->registers[bytes[1] & 15];
                uint8_t out[8];
                for (int i = 0; i < 8; ++i) out[i] = (uint8_t)(value >> (8 * i));
                instance->link->send(instance->stream_connection, out, 8);
            } else {
                state->listening = true;
            }
            break;
        case OP_RECVBLK:
            if (mode == STREAM_TO_STREAM) {
                uint32_t address = (uint32_t)instance->registers[bytes[1] >> 4];
                uint32_t size = (uint32_t)instance->registers[bytes[1] & 15];
                // A block outside memory is not sent (only the instruction
                // went out); the peer's receive then waits for data that
                // never comes, which is the module's own doing.
                if ((uint64_t)address + size <= (uint64_t)instance->memory_size && size > 0)
                    instance->link->send(instance->stream_connection, instance->memory + address,
                                    (int)size);
            } else {
                state->listening = true;
            }
            break;
        default:
            break;
    }
    return 1;
}

// Moves the framed but unexecuted bytes to the start of stream_code. A
// position beyond the framed bytes (a jump ahead) has nothing to keep.
static void compact_stream_code(Instance* instance) {
    int64_t kept = 0;
    if (instance->stream_pc >= 0 && instance->stream_pc <= instance->stream_write_end) {
        kept = instance->stream_write_end - instance->stream_pc + 1;
        memmove(instance->stream_code, instance->stream_code + instance->stream_pc, (size_t)kept);
    }
    instance->stream_write_end = kept - 1;
    instance->stream_pc = 0;
}

// Receive-and-frame. 1 to go on; 0 to end the loop (the code says why).
static int receive_and_frame(Instance* instance, LoopState* state) {
    uint8_t received[PENDING_SIZE];
    int received_count = 0;
    int room = PENDING_SIZE - instance->pending_count;
    if ((instance->pending_count == 0 || state->nothing_framed) && room > 0) {
        int got = instance->link->receive(instance->stream_connection, received, room);
        if (got == 0 && get_last_error() != ERROR_SUCCESS) {
            // Closed or failed: the normal end of a streamed run.
            set_last_error(ERROR_SUCCESS);
            return 0;
        }
        if (got > 0) {  // -1 (would block) is no bytes
            received_count = got;
            instance->steps_since_receive = 0;
        }
    }
    set_last_error(ERROR_SUCCESS);
    memcpy(instance->pending + instance->pending_count, received, (size_t)received_count);
    instance->pending_count += received_count;
    state->nothing_framed = true;

    int position = 0;
    while (position < instance->pending_count) {
        uint8_t opcode = instance->pending[position];
        int length = frame_length(opcode);
        if (length == 0) {  // 244-255 are dropped
            ++position;
            continue;
        }
        if (instance->pending_count - position < length) break;
        state->nothing_framed = false;
        if (instance->stream_write_end + 1 + length > instance->stream_code_size) {
            compact_stream_code(instance);
            if (instance->stream_write_end + 1 + length > instance->stream_code_size) {
                set_last_error(STREAM_OVERFLOW_ERROR);
                return 0;
            }
        }
        memcpy(instance->stream_code + instance->stream_write_end + 1, instance->pending + position,
               (size_t)length);
        instance->stream_write_end += length;
        if (instance->stream_pc < 0) instance->stream_pc = 0;
        position += length;
        // The bytes after these are the instruction's data, not code.
        if (opcode == OP_RECV || opcode == OP_RECVBLK) break;
    }
    memmove(instance->pending, instance->pending + position,
            (size_t)(instance->pending_count - position));
    instance->pending_count -= position;
    return 1;
}

static bool stream_code_waiting(const Instance* instance) {
    return instance->stream_pc >= 0 && instance->stream_pc <= instance->stream_write_end;
}

// Module code, no connections.
static void plain_loop(Instance* instance, LoopState* state) {
    set_last_error(ERROR_SUCCESS);
    if (vm_instance_stopped(instance)) return;
    const uint8_t* code = instance->module->code.data();
    const CodePosition code_end = instance->module->code_end;
    // A tracing observer sees every instruction: then one at a time only.
    const RunObserver* observer = state->observer;
    const uint16_t* handlers =
        observer && observer->before_step ? nullptr : module_handlers(instance->module);
    for (;;) {
        if (handlers && !run_blocks(instance, state, handlers, code, code_end)) return;
        if (instance->code_pc < 0) return;
        if (instance->code_pc > code_end) {
            set_last_error(ERROR_SUCCESS);
            return;
        }
        if (step(instance, state, &instance->code_pc, code) != 1) return;
        if (!pace_instance(instance)) return budget_spent();
        if (vm_instance_stopped(instance)) return;
    }
}

// A stream module: every instruction comes from the stream connection.
static void streamed_loop(Instance* instance, LoopState* state) {
    set_last_error(ERROR_SUCCESS);
    if (vm_instance_stopped(instance)) return;
    for (;;) {
        if (!receive_and_frame(instance, state)) return;
        while (stream_code_waiting(instance) && !vm_instance_stopped(instance)) {
            if (!executes_here(instance, state, instance->stream_code[instance->stream_pc])) {
                if (!forward_instruction(instance, state, instance->stream_code, &instance->stream_pc))
                    return;
                continue;
            }
            int result = step(instance, state, &instance->stream_pc, instance->stream_code);
            if (result == 0) return;
            if (result == -1) state->listening = false;
            if (!pace_instance(instance)) return budget_spent();
        }
        if (!pace_instance(instance)) return budget_spent();
        if (vm_instance_stopped(instance)) return;
    }
}

// A file module with connection_a or connection_b: one instruction per
// iteration, from the module's code or, while listening, from the stream.
static void loop_with_streams(Instance* instance, LoopState* state) {
    set_last_error(ERROR_SUCCESS);
    if (vm_instance_stopped(instance)) return;
    const uint8_t* module_code = instance->module->code.data();
    const CodePosition code_end = instance->module->code_end;
    for (;;) {
        // Only when every framed instruction has run: the connection blocks,
        // so receiving earlier would stall framed code until the peer sends
        // more, and would frame the data that follows a framed recv or recvblk.
        if (state->listening && instance->stream_connection && !stream_code_waiting(instance)) {
            if (!receive_and_frame(instance, state)) return;
        }
        CodePosition* pc = state->listening ? &instance->stream_pc : &instance->code_pc;
        const uint8_t* code = state->listening ? instance->stream_code : module_code;
        CodePosition end = state->listening ? instance->stream_write_end : code_end;
        if (*pc < 0) {
            // Listening with nothing framed yet waits for bytes, as the
            // streamed loop does; a partial first receive is normal.
            if (!state->listening || !instance->stream_connection) return;
        } else if (*pc > end) {
            if (!state->listening) {
                set_last_error(ERROR_SUCCESS);
                return;
            }
        } else if (!executes_here(instance, state, code[*pc])) {
            if (!forward_instruction(instance, state, code, pc)) return;
        } else {
            int result = step(instance, state, pc, code);
            if (result == 0) return;
            if (result == -1) state->listening = false;
        }
        if (!pace_instance(instance)) return budget_spent();
        if (vm_instance_stopped(instance)) return;
    }
}

static void destroy_instance(Instance* instance) {
    int outcome = get_last_error();
    VmStopScope* scope = instance->stop_scope;
    bool skip = scope->skip_exit_handlers.load() ||
                (g_process_scope.stop.load() && g_process_scope.skip_exit_handlers.load());
    for (uint32_t offset : instance->exit_offsets) {
        if (skip) continue;
        uint64_t arguments[2] = {offset, 0};
        run_exit_handler(instance, 2, arguments);
    }
    scope->skip_exit_handlers.store(false);
    set_last_error(outcome);
    free(instance->memory);
    free(instance->stream_code);
    delete instance;
}

static int creation_failed(Instance* instance, int code) {
    if (instance) {
        free(instance->memory);
        free(instance->stream_code);
        delete instance;
    }
    set_last_error(code);
    return 0;
}

int run_module_with(Module* module, const NativeTable* natives, int32_t memory_size,
                    RunContext* run_context, Connection* connection_a, Connection* connection_b,
                    Connection* stream_connection, int32_t argument_count,
                    const uint64_t* arguments, const RunOptions* options) {
    static const RunOptions no_options;
    if (!options) options = &no_options;
    if (!module) return creation_failed(nullptr, ERROR_INVALID_DATA);
    // The streamed loop's only source of code is the stream connection.
    if (module->kind == MODULE_STREAM && !stream_connection)
        return creation_failed(nullptr, ERROR_INVALID_DATA);
    // Every position up to code_end must be decodable inside the buffer.
    if (module->kind == MODULE_FILE &&
        module->code.size() < (size_t)module->code_end + CODE_PADDING)
        return creation_failed(nullptr, ERROR_INVALID_DATA);
    if (module->kind != MODULE_FILE && module->kind != MODULE_STREAM)
        return creation_failed(nullptr, ERROR_INVALID_DATA);
    // Connections are reached only through the link the socket layer set.
    const VmLink* link = vm_link();
    if ((connection_a || connection_b || stream_connection) && !link)
        return creation_failed(nullptr, ERROR_INVALID_DATA);
    set_last_error(ERROR_SUCCESS);
    if (memory_size < 0) return creation_failed(nullptr, ERROR_FILE_NOT_FOUND);

    Instance* instance = new (std::nothrow) Instance;
    if (!instance) return creation_failed(nullptr, ERROR_FILE_NOT_FOUND);
    instance->memory = (uint8_t*)calloc(memory_size > 0 ? (size_t)memory_size : 1, 1);
    if (!instance->memory) return creation_failed(instance, ERROR_FILE_NOT_FOUND);
    instance->memory_size = memory_size;
    instance->module = module;
    instance->run_context = run_context;
    instance->natives = natives;
    instance->connection_a = connection_a;
    instance->connection_b = connection_b;
    instance->stream_connection = stream_connection;
    instance->link = link;
    instance->stream_mode = STREAM_LOCAL;
    instance->stop_scope = options->stop_scope ? options->stop_scope : &g_process_scope;
    instance->watch_peer = options->stop_when_peer_gone && stream_connection;
    instance->step_limited = options->step_limit > 0;
    instance->steps_left = options->step_limit;
    if (options->cpu_share > 0)
        cpu_share_start(&instance->cpu_share, options->cpu_share > 1 ? 1 : options->cpu_share,
                        thread_cpu_ns(), monotonic_ns());

    if (stream_connection) {
        int32_t size = module->size == 0 ? PENDING_SIZE : module->size;
        if (size < 0) return creation_failed(instance, ERROR_FILE_NOT_FOUND);
        instance->stream_code = (uint8_t*)calloc((size_t)size + CODE_PADDING, 1);
        if (!instance->stream_code) return creation_failed(instance, ERROR_FILE_NOT_FOUND);
        instance->stream_code_size = size;
        instance->stream_write_end = -1;
        instance->stream_pc = NO_POSITION;
        instance->link->bind(stream_connection);
    }
    if (module->kind == MODULE_FILE) instance->code_pc = 0;

    if (argument_count > 0 && arguments) {
        try {
            instance->value_stack.reserve((size_t)argument_count);
        } catch (const std::bad_alloc&) {
            return creation_failed(instance, ERROR_FILE_NOT_FOUND);
        }
        // The last first, so that the first ends on top.
        for (int32_t i = argument_count; i-- > 0;) instance->value_stack.push_back(arguments[i]);
    }

    LoopState state;
    state.observer = options->observer;
    const RunObserver* observer = options->observer;
    try {
        if (module->kind == MODULE_STREAM)
            streamed_loop(instance, &state);
        else if (connection_a || connection_b)
            loop_with_streams(instance, &state);
        else
            plain_loop(instance, &state);
    } catch (const std::bad_alloc&) {
        // A stack or list of the instance could not grow.
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (observer && observer->after_run) {
        int outcome = get_last_error();
        observer->after_run(instance, observer->user);
        set_last_error(outcome);
    }
    destroy_instance(instance);
    return 1;
}

int run_module(Module* module, const NativeTable* natives, int32_t memory_size,
               RunContext* run_context, Connection* connection_a, Connection* connection_b,
               Connection* stream_connection, int32_t argument_count, const uint64_t* arguments) {
    return run_module_with(module, natives, memory_size, run_context, connection_a, connection_b,
                           stream_connection, argument_count, arguments, nullptr);
}

int run_module_observed(Module* module, const NativeTable* natives, int32_t memory_size,
                        RunContext* run_context, Connection* connection_a, Connection* connection_b,
                        Connection* stream_connection, int32_t argument_count,
                        const uint64_t* arguments, const RunObserver* observer) {
    RunOptions options;
    options.observer = observer;
    return run_module_with(module, natives, memory_size, run_context, connection_a, connection_b,
                           stream_connection, argument_count, arguments, &options);
}
