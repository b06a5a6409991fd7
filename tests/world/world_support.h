// Helpers for the world tests: a console that records its lines, modules
// assembled into the client directory and registered, and waiting for what
// the event threads do.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "vm/module.h"
#include "world/console.h"
#include "world/entity.h"
#include "world/locks.h"
#include "world/world_fixture.h"
#include "xc_assemble.h"

// Every console line, in order; tests wait for the lines their modules print.
class ConsoleRecorder {
public:
    ConsoleRecorder() { console_set_sink(&ConsoleRecorder::sink, this); }
    ~ConsoleRecorder() { console_set_sink(nullptr, nullptr); }

    // True once `count` lines are there (at most `seconds`).
    bool wait_for_lines(size_t count, double seconds = 10) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::duration<double>(seconds),
                                 [&] { return lines_.size() >= count; });
    }
    // True once a line equal to `line` is there, at `from` or after.
    bool wait_for(const std::string& line, double seconds = 10, size_t from = 0) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::duration<double>(seconds), [&] {
            for (size_t i = from; i < lines_.size(); ++i)
                if (lines_[i] == line) return true;
            return false;
        });
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }

private:
    static void sink(const char* line, void* user) {
        auto* self = static_cast<ConsoleRecorder*>(user);
        {
            std::lock_guard<std::mutex> hold(self->mutex_);
            self->lines_.push_back(line);
        }
        self->changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// Test modules as a list of native calls: each call's result is kept and
// printed as a console line "NAME=RESULT" (the result as a signed 32-bit
// number), and a last line "done" follows. The module runs its calls on
// every event it gets.
struct Arg {
    enum Kind { NUMBER, REAL, TEXT, FLOATS, RESULT, EVENT_ENTITY, EVENT_A } kind;
    int64_t number = 0;
    std::string text;
    std::vector<float> floats;
};
inline Arg number(int64_t n) { return Arg{Arg::NUMBER, n, "", {}}; }
inline Arg real(float f) { return Arg{Arg::REAL, 0, "", {f}}; }
inline Arg text(const std::string& t) { return Arg{Arg::TEXT, 0, t, {}}; }
inline Arg floats(std::vector<float> values) { return Arg{Arg::FLOATS, 0, "", std::move(values)}; }
inline Arg result_of(int call) { return Arg{Arg::RESULT, call, "", {}}; }
inline Arg event_entity() { return Arg{Arg::EVENT_ENTITY, 0, "", {}}; }
inline Arg event_a() { return Arg{Arg::EVENT_A, 0, "", {}}; }

struct Call {
    std::string native;
    std::vector<Arg> args;
    std::string label = {};  // printed instead of the native's name when not empty
};

// Memory: strings and float blocks from 0x100 up, 0x40 bytes each (140 of
// them at most); the printed line at 0x2400, its format at 0x2500; results
// at 0x2600 + 8 * call (64 calls at most).
inline std::string calls_source(const std::vector<Call>& calls) {
    std::string sections = ".section line_format\n    .asciz \"%s=%d\"\n";
    std::string code =
        "    pop.4 r10            ; event type\n"
        "    pop.4 r11            ; entity id\n"
        "    pop.4 r12            ; a\n"
        "    movi.4 r1, 0x2500\n    movi.4 r2, line_format\n    section r1, r2\n";
    int blocks = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        std::string args;
        for (const Arg& arg : calls[i].args) {
            switch (arg.kind) {
                case Arg::NUMBER: args += "    arg.4 " + std::to_string(arg.number) + "\n"; break;
                case Arg::REAL: {
                    char value[64];
                    snprintf(value, sizeof value, "%.9g", (double)arg.floats[0]);
                    args += std::string("    arg.4 f4(") + value + ")\n";
                    break;
                }
                case Arg::TEXT:
                case Arg::FLOATS: {
                    uint32_t address = 0x100 + 0x40 * (uint32_t)blocks;
                    std::string name = "b" + std::to_string(blocks++);
                    sections += ".section " + name + "\n";
                    if (arg.kind == Arg::TEXT) {
                        sections += "    .asciz \"" + arg.text + "\"\n";
                    } else {
                        sections += "    .float4 ";
                        for (size_t k = 0; k < arg.floats.size(); ++k) {
                            char value[64];
                            snprintf(value, sizeof value, "%s%.9g", k ? ", " : "", (double)arg.floats[k]);
                            sections += value;
                        }
                        sections += "\n";
                    }
                    code += "    movi.4 r1, " + std::to_string(address) + "\n    movi.4 r2, " + name +
                            "\n    section r1, r2\n";
                    args += "    arg.4 " + std::to_string(address) + "\n";
                    break;
                }
                case Arg::RESULT:
                    code += "    load.4 r3, [" + std::to_string(0x2600 + 8 * arg.number) + "]\n";
                    args += "    argr.4 r3\n";
                    break;
                case Arg::EVENT_ENTITY: args += "    argr.4 r11\n"; break;
                case Arg::EVENT_A: args += "    argr.4 r12\n"; break;
            }
        }
        std::string label = calls[i].label.empty() ? calls[i].native : calls[i].label;
        uint32_t name_address = 0x100 + 0x40 * (uint32_t)blocks;
        std::string name = "b" + std::to_string(blocks++);
        sections += ".section " + name + "\n    .asciz \"" + label + "\"\n";
        code += args + "    native " + calls[i].native + "\n    pop.8 r0\n    store.4 [" +
                std::to_string(0x2600 + 8 * i) + "], r0\n";
        code += "    movi.4 r1, " + std::to_string(name_address) + "\n    movi.4 r2, " + name +
                "\n    section r1, r2\n";
        code += "    arg.4 0x2400\n    arg.4 0x2500\n    arg.4 " + std::to_string(name_address) +
                "\n    argr.4 r0\n    native sprintf\n    pop.8 r1\n"
                "    arg.4 0x2400\n    native console_print\n    pop.8 r1\n";
    }
    sections += ".section done\n    .asciz \"done\"\n";
    uint32_t done_address = 0x100 + 0x40 * (uint32_t)blocks;
    code += "    movi.4 r1, " + std::to_string(done_address) + "\n    movi.4 r2, done\n    section r1, r2\n" +
            "    arg.4 " + std::to_string(done_address) + "\n    native console_print\n    pop.8 r1\n    ret\n";
    return sections + ".code\n" + code;
}

// "NAME=RESULT" lines as a module of calls_source prints them.
inline std::string printed(const std::string& name, int32_t result) {
    return name + "=" + std::to_string(result);
}

// A world with a recording console and modules of the test's making.
class WorldTest : public WorldFixture {
protected:
    ConsoleRecorder console_;

    // Assembles source into NAME in the client directory and registers it
    // (loaded from disk, as start-up loads "client.xc").
    ModuleEntry* install_module(const std::string& name, const std::string& source) {
        std::vector<uint8_t> bytes;
        std::string messages;
        if (xc_assemble_text(name, source, {}, &bytes, &messages) != 0) {
            ADD_FAILURE() << messages;
            return nullptr;
        }
        std::ofstream(directory_ + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
        return lookup_module(name.c_str(), nullptr, true);
    }
    // The entity with an id now (nullptr if none).
    Entity* entity(int32_t id) {
        LockGuard hold(g_locks->entity_list);
        return entity_by_id(id);
    }
    Entity* create(const char* module = nullptr, const char* label = nullptr, int32_t id = -1) {
        LockGuard hold(g_locks->open);
        return create_entity(module, nullptr, label, id);
    }
    void remove(Entity* entity) {
        LockGuard hold(g_locks->open);
        delete_entity(entity);
    }
    // Runs the calls as the module of a new entity (its event 1) and waits
    // for its "done"; the lines it printed, or none if it did not finish.
    std::vector<std::string> run_calls(const std::string& module, const std::vector<Call>& calls,
                                       Entity** created = nullptr) {
        size_t before = console_.lines().size();
        if (!install_module(module, calls_source(calls))) return {};
        Entity* entity = create(module.c_str());
        if (created) *created = entity;
        if (!console_.wait_for("done", 10, before)) return {};
        std::vector<std::string> lines = console_.lines();
        return std::vector<std::string>(lines.begin() + (ptrdiff_t)before, lines.end());
    }
};

// A module that prints "event=TYPE,A,B" for every event it runs.
inline const char* const kEchoModule = R"(
.section format
    .asciz "event=%d,%d,%d"
.code
    pop.4 r1              ; type
    pop.4 r2              ; entity id
    pop.4 r3              ; a
    pop.4 r4              ; b
    movi.4 r5, 0x100
    movi.4 r6, format
    section r5, r6
    arg.4 0x200
    arg.4 0x100
    argr.4 r1
    argr.4 r3
    argr.4 r4
    native sprintf
    pop.8 r0
    arg.4 0x200
    native console_print
    pop.8 r0
    ret
)";

// A client module that prints "client=TYPE,A,B:TEXT" for every client event
// (TEXT: the event's first text, empty when it has none).
inline const char* const kClientEchoModule = R"(
.section format
    .asciz "client=%d,%d,%d:%s"
.code
    pop.4 r1              ; type
    pop.4 r2              ; a
    pop.4 r3              ; b
    movi.4 r5, 0x100
    movi.4 r6, format
    section r5, r6
    movi.4 r7, 0
    store.1 [0x400], r7
    arg.4 0x400
    native event_text1
    pop.8 r0
    arg.4 0x200
    arg.4 0x100
    argr.4 r1
    argr.4 r2
    argr.4 r3
    arg.4 0x400
    native sprintf
    pop.8 r0
    arg.4 0x200
    native console_print
    pop.8 r0
    ret
)";
