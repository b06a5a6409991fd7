// xcrun: runs a module once, headless, the way the client runs an event
// module, and reports the instance's final state.
//
//   xcrun [--memory N] [--state FILE] [--dump ADDR:LEN]... [--trace]
//         [--file-limit N] [--write-limit N] [--timeout SECONDS] MODULE.xc [ARG...]
//
// The run has the client's whole native table and xcrun's own natives after
// it (xcrun_natives.h: a C program's argc, argv and exit status); there is
// no world, window or session, no run context and no connections (the
// plain loop). The ARGs are pushed so that the first ends on top of the
// value stack, each as its number, or 0 when it is not one (a C program
// reads them as text through its argv).
// Files the module names are confined to the directory xcrun runs in, under
// the client's rules (docs/sandbox.md); --file-limit and --write-limit set
// the limits on what it writes. Unlike the client, xcrun gives the module
// its own standard input.
//
// Exit status: the status given to program_exit, & 0xFF, when the run called
// it; otherwise 0 when the run ended normally (code 0); 3 when an
// instruction stopped it with an error, whose code, name and code offset go
// to standard error; 4 when it did not end within --timeout SECONDS; 1 when
// the module file could not be read or the state file could not be written;
// 2 for bad usage. A dump must lie wholly inside the instance's memory, else
// it is bad usage: a partial dump would look like memory that is not there.
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/client_dir.h"
#include "platform/last_error.h"
#include "platform/sync.h"
#include "platform/write_quota.h"
#include "vm/instance.h"
#include "vm/module.h"
#include "vm/native.h"
#include "world/clib/clib_file_table.h"
#include "world/natives.h"
#include "xc_disassemble.h"
#include "xcrun_program.h"

namespace {

const char kUsage[] =
    "usage: xcrun [--memory N] [--state FILE] [--dump ADDR:LEN]... [--trace]\n"
    "             [--file-limit N] [--write-limit N] [--timeout SECONDS] MODULE.xc [ARG...]\n";

enum { MAX_MEMORY = 256 * 1024 * 1024 };
enum { STATUS_RUN_FAILED = 3, STATUS_TIMED_OUT = 4 };
// A timed-out run that doesn't stop (a native waits for input) gets this
// long before xcrun ends without it.
const double TIMEOUT_GRACE_SECONDS = 1.0;
const double MAX_TIMEOUT_SECONDS = 1e6;

struct Dump {
    uint32_t address;
    uint32_t length;
};

struct RunReport {
    FILE* state;  // none without --state
    std::vector<Dump> dumps;
    bool trace;
    // The instruction being executed: where a failing run stopped. Read by
    // the timeout's thread.
    std::atomic<CodePosition> position{NO_POSITION};
};

// Decimal or 0x-hex digits, at most max; nothing else.
bool parse_unsigned(const char* text, uint64_t max, uint64_t* value) {
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (base == 16 ? !isxdigit((unsigned char)*text) : !isdigit((unsigned char)*text)) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, base);
    if (errno != 0 || *end != 0 || v > max) return false;
    *value = v;
    return true;
}

// A run argument: -2^63 to 2^64 - 1, kept as its 64-bit two's complement;
// anything else is text, pushed as 0.
uint64_t argument_value(const char* text) {
    uint64_t value = 0;
    if (text[0] != '-') return parse_unsigned(text, UINT64_MAX, &value) ? value : 0;
    uint64_t magnitude;
    if (!parse_unsigned(text + 1, (uint64_t)INT64_MAX + 1, &magnitude)) return 0;
    return 0 - magnitude;
}

bool parse_dump(const char* text, Dump* dump) {
    const char* colon = strchr(text, ':');
    if (!colon) return false;
    std::string address(text, colon);
    uint64_t a, n;
    if (!parse_unsigned(address.c_str(), UINT32_MAX, &a) || !parse_unsigned(colon + 1, UINT32_MAX, &n))
        return false;
    *dump = Dump{(uint32_t)a, (uint32_t)n};
    return true;
}

int usage_error(const char* what, const char* value) {
    fprintf(stderr, "xcrun: %s '%s'\n%s", what, value, kUsage);
    return 2;
}

void at_position(const Instance*, CodePosition pc, void* user) {
    RunReport* report = (RunReport*)user;
    report->position.store(pc, std::memory_order_relaxed);
}

// Only with --trace: it makes the run take one instruction at a time.
void before_step(const Instance* instance, CodePosition pc, const uint8_t* code, void*) {
    // Module code is padded past its end; other code at least by CODE_PADDING.
    size_t available = CODE_PADDING;
    const Module* module = instance->module;
    if (module && code == module->code.data() && (size_t)pc < module->code.size())
        available = module->code.size() - (size_t)pc;
    std::string text, note;
    xc_format_instruction(code + pc, available, nullptr, &text, &note);
    fprintf(stderr, "%06llx  %s%s%s\n", (unsigned long long)pc, text.c_str(), note.empty() ? "" : "  ; ",
            note.c_str());
}

void write_state(const Instance* instance, void* user) {
    const RunReport* report = (const RunReport*)user;
    FILE* out = report->state;
    if (!out) return;
    fflush(stdout);  // the module's own output comes first
    fprintf(out, "{\"error\": %d, \"registers\": [", get_last_error());
    for (int i = 0; i < INSTANCE_REGISTERS; ++i)
        fprintf(out, "%s\"0x%016llx\"", i ? ", " : "", (unsigned long long)instance->registers[i]);
    fprintf(out, "], \"flag_equal\": %d, \"flag_less\": %d, \"value_stack\": [", instance->flag_equal ? 1 : 0,
            instance->flag_less ? 1 : 0);
    const std::vector<uint64_t>& stack = instance->value_stack;
    for (size_t i = stack.size(); i-- > 0;)
        fprintf(out, "%s\"0x%016llx\"", i + 1 == stack.size() ? "" : ", ", (unsigned long long)stack[i]);
    fprintf(out, "], \"memory\": [");
    for (size_t d = 0; d < report->dumps.size(); ++d) {
        const Dump& dump = report->dumps[d];
        fprintf(out, "%s{\"addr\": %u, \"hex\": \"", d ? ", " : "", dump.address);
        for (uint32_t k = 0; k < dump.length; ++k) fprintf(out, "%02x", instance->memory[dump.address + k]);
        fprintf(out, "\"}");
    }
    fprintf(out, "]}\n");
    fflush(out);
}

// A decimal number of seconds above 0.
bool parse_seconds(const char* text, double* seconds) {
    if (!isdigit((unsigned char)*text) && *text != '.') return false;
    char* end = nullptr;
    errno = 0;
    double value = strtod(text, &end);
    if (errno != 0 || *end != 0 || !(value > 0) || value > MAX_TIMEOUT_SECONDS) return false;
    *seconds = value;
    return true;
}

std::string where(CodePosition position) {
    if (position < 0) return "before its first instruction";
    char text[48];
    snprintf(text, sizeof text, "at code offset 0x%06llx", (unsigned long long)position);
    return text;
}

// Stops the run once its time is up; if it does not stop (a native waits
// for input), ends xcrun after a grace period.
// The timeout's lock is taken alone (the stop it may make takes no lock).
struct Timeout {
    double seconds = 0;  // 0: none
    Mutex lock;
    std::condition_variable changed;
    bool run_ended GUARDED_BY(lock) = false;
    std::atomic<bool> expired{false};
    std::thread thread;

    // true when the run ended within `limit` seconds.
    bool ended_within(UniqueLock& hold, double limit) REQUIRES(lock) {
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::ceil<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limit));
        while (!run_ended)
            if (!hold.wait_until(changed, deadline)) return run_ended;
        return true;
    }
    void watch(const RunReport* report) {
        UniqueLock hold(lock);
        if (ended_within(hold, seconds)) return;
        expired = true;
        stop_all_instances(0);
        if (ended_within(hold, TIMEOUT_GRACE_SECONDS)) return;
        fflush(stdout);
        fprintf(stderr, "xcrun: the run did not end within %g seconds (still %s)\n", seconds,
                where(report->position.load()).c_str());
        _exit(STATUS_TIMED_OUT);
    }
    void start(const RunReport* report) {
        if (seconds <= 0) return;
        thread = std::thread([this, report] { watch(report); });
    }
    void finish() {
        if (!thread.joinable()) return;
        {
            LockGuard hold(lock);
            run_ended = true;
        }
        changed.notify_all();
        thread.join();
    }
};

}  // namespace

int main(int argc, char** argv) {
    int32_t memory_size = DEFAULT_MEMORY_SIZE;
    const char* state_path = nullptr;
    int64_t file_limit = WRITE_FILE_LIMIT_DEFAULT;
    int64_t write_limit = WRITE_TOTAL_LIMIT_DEFAULT;
    RunReport report{nullptr, {}, false};
    Timeout timeout;

    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != 0; ++i) {
        std::string option = argv[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (option == "--trace") {
            report.trace = true;
            continue;
        }
        if (option == "-h" || option == "--help") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (option != "--memory" && option != "--state" && option != "--dump" &&
            option != "--file-limit" && option != "--write-limit" && option != "--timeout")
            return usage_error("unknown option", argv[i]);
        if (i + 1 >= argc) return usage_error("missing value after", argv[i]);
        const char* value = argv[++i];
        if (option == "--memory") {
            uint64_t n;
            if (!parse_unsigned(value, MAX_MEMORY, &n) || n == 0)
                return usage_error("memory size must be 1 to 268435456 bytes, not", value);
            memory_size = (int32_t)n;
        } else if (option == "--file-limit" || option == "--write-limit") {
            uint64_t n;
            if (!parse_unsigned(value, INT64_MAX, &n))
                return usage_error("a limit is a number of bytes, not", value);
            (option == "--file-limit" ? file_limit : write_limit) = (int64_t)n;
        } else if (option == "--timeout") {
            if (!parse_seconds(value, &timeout.seconds))
                return usage_error("a timeout is a number of seconds above 0, not", value);
        } else if (option == "--state") {
            state_path = value;
        } else {
            Dump dump;
            if (!parse_dump(value, &dump)) return usage_error("a dump is ADDR:LEN, not", value);
            report.dumps.push_back(dump);
        }
    }
    if (i >= argc) {
        fprintf(stderr, "xcrun: no module given\n%s", kUsage);
        return 2;
    }
    const char* path = argv[i];
    std::vector<std::string> program_arguments(argv + i, argv + argc);
    std::vector<uint64_t> arguments;
    for (++i; i < argc; ++i) arguments.push_back(argument_value(argv[i]));
    for (const Dump& dump : report.dumps) {
        if ((uint64_t)dump.address + dump.length > (uint64_t)memory_size) {
            fprintf(stderr, "xcrun: dump %u:%u is outside the %d bytes of memory\n%s", dump.address,
                    dump.length, memory_size, kUsage);
            return 2;
        }
    }

    Module* module = module_read_file(path);
    if (!module) {
        int code = get_last_error();
        fprintf(stderr, "xcrun: cannot read module '%s': %s (error %d)\n", path,
                code == ERROR_INVALID_DATA ? "not a module file" : "cannot open it", code);
        return 1;
    }
    if (state_path) {
        report.state = strcmp(state_path, "-") == 0 ? stdout : fopen(state_path, "w");
        if (!report.state) {
            fprintf(stderr, "xcrun: cannot write '%s': %s\n", state_path, strerror(errno));
            module_free(module);
            return 1;
        }
    }

    // The files a module opens are confined to the directory xcrun runs in.
    client_directory_set("./");
    write_quota_set_limits(file_limit, write_limit);
    file_table_use_host_input(true);
    // The client's whole table (without a world its world natives refuse),
    // then xcrun's own.
    NativeTable natives;
    natives_build_client_table(&natives);
    xcrun_natives_add(&natives);
    xcrun_program_set_arguments(program_arguments);
    RunObserver observer;
    if (report.trace) observer.before_step = before_step;
    observer.at_position = at_position;
    observer.after_run = write_state;
    observer.user = &report;
    // program_exit stops the run through its scope.
    VmStopScope scope;
    RunOptions options;
    options.observer = &observer;
    options.stop_scope = &scope;
    timeout.start(&report);
    int ran = run_module_with(module, &natives, memory_size, nullptr, nullptr, nullptr, nullptr,
                              (int32_t)arguments.size(), arguments.data(), &options);
    int code = get_last_error();
    timeout.finish();
    int status = 0;
    int32_t exit_status = 0;
    if (!ran) {
        fprintf(stderr, "xcrun: could not create the instance (error %d)\n", code);
        status = 1;
    } else if (xcrun_program_exited(&exit_status)) {
        status = exit_status & 0xFF;
    } else if (timeout.expired) {
        fflush(stdout);
        fprintf(stderr, "xcrun: the run did not end within %g seconds (stopped %s)\n", timeout.seconds,
                where(report.position.load()).c_str());
        status = STATUS_TIMED_OUT;
    } else if (code != ERROR_SUCCESS) {
        fflush(stdout);  // the module's own output comes first
        fprintf(stderr, "xcrun: the run stopped with error %d (%s) %s\n", code, last_error_name(code),
                where(report.position.load()).c_str());
        status = STATUS_RUN_FAILED;
    }
    if (report.state && report.state != stdout && fclose(report.state) != 0) {
        fprintf(stderr, "xcrun: cannot write '%s'\n", state_path);
        status = 1;
    }
    module_free(module);
    return status;
}
