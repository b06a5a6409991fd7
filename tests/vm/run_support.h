// Helpers for the run and stream tests: hand-assembled instructions, file
// modules from a code image, a RunObserver that keeps the final state, and
// real loopback TCP pairs with a scripted peer thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "net/connection.h"
#include "platform/last_error.h"
#include "vm/instance.h"
#include "vm/module.h"

namespace vmt {

using Bytes = std::vector<uint8_t>;

inline void put_le(Bytes& out, uint64_t value, int n) {
    for (int i = 0; i < n; ++i) out.push_back((uint8_t)(value >> (8 * i)));
}
inline Bytes le(uint64_t value, int n) {
    Bytes out;
    put_le(out, value, n);
    return out;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Instructions (register numbers 0-15).
inline Bytes movi1(int r, uint8_t value) { return {5, (uint8_t)r, value}; }
inline Bytes movi4(int r, uint32_t value) { return cat({{7, (uint8_t)r}, le(value, 4)}); }
inline Bytes movi8(int r, uint64_t value) { return cat({{8, (uint8_t)r}, le(value, 8)}); }
inline Bytes push8(int r) { return {178, (uint8_t)r}; }
inline Bytes pop8(int r) { return {182, (uint8_t)r}; }
inline Bytes store8(uint32_t address, int r) { return cat({{28}, le(address, 4), {(uint8_t)r}}); }
inline Bytes jmp(uint32_t target) { return cat({{153}, le(target, 4)}); }
inline Bytes call(uint32_t target) { return cat({{158}, le(target, 4)}); }
inline Bytes ret() { return {160}; }
inline Bytes retv8(int r) { return {164, (uint8_t)r}; }
inline Bytes arg4(uint32_t value) { return cat({{190}, le(value, 4)}); }
inline Bytes native(uint16_t index) { return cat({{165}, le(index, 2)}); }
inline Bytes op(uint8_t opcode) { return {opcode}; }
inline Bytes rr(uint8_t opcode, int a, int b) { return {opcode, (uint8_t)(a << 4 | b)}; }

struct ModuleDeleter {
    void operator()(Module* module) const { module_free(module); }
};
using ModulePtr = std::unique_ptr<Module, ModuleDeleter>;

// A file module with no sections and the given code image.
inline ModulePtr file_module(const Bytes& image) {
    Bytes file = cat({{0, 0, 0, 0}, image});
    return ModulePtr(module_from_bytes(file.data(), file.size()));
}
inline ModulePtr stream_module(int32_t size) { return ModulePtr(module_create_stream(size)); }

// What a run left behind, taken by the observer just before destruction.
struct RunRecord {
    bool finished = false;
    uint64_t registers[INSTANCE_REGISTERS] = {};
    std::vector<uint64_t> value_stack;
    std::vector<uint8_t> memory;
    uint8_t stream_mode = 0;
    std::vector<CodePosition> step_positions;  // every instruction executed here
    Bytes step_opcodes;

    RunObserver observer() {
        RunObserver o;
        o.before_step = [](const Instance*, CodePosition pc, const uint8_t* code, void* user) {
            auto* self = static_cast<RunRecord*>(user);
            self->step_positions.push_back(pc);
            self->step_opcodes.push_back(code[pc]);
        };
        o.after_run = [](const Instance* instance, void* user) {
            auto* self = static_cast<RunRecord*>(user);
            self->finished = true;
            memcpy(self->registers, instance->registers, sizeof self->registers);
            self->value_stack = instance->value_stack;
            self->memory.assign(instance->memory, instance->memory + instance->memory_size);
            self->stream_mode = instance->stream_mode;
        };
        o.user = this;
        return o;
    }
};

// Loopback TCP: the instance's side is a kind-3 Connection, the peer's a
// plain socket with receive and send time-outs so that no peer waits forever.
struct Loopback {
    Connection connection{};
    int peer = -1;
};

inline bool loopback_open(Loopback* loopback) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, (sockaddr*)&address, sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, (sockaddr*)&address, &length) != 0) {
        close(listener);
        return false;
    }
    connection_init();  // runs reach connections through the socket layer's link
    bool ok = connection_create(&loopback->connection, CONNECTION_TCP) == 1 &&
              connection_connect(&loopback->connection, "127.0.0.1", ntohs(address.sin_port)) == 1;
    loopback->peer = ok ? accept(listener, nullptr, nullptr) : -1;
    close(listener);
    if (loopback->peer < 0) return false;
    timeval timeout{5, 0};
    setsockopt(loopback->peer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(loopback->peer, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int one = 1;
    setsockopt(loopback->peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

inline void peer_send(int fd, const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += (size_t)n;
    }
}

// Sends each chunk on its own, with a pause between, so that the instance
// receives them in separate calls.
inline void peer_send_chunks(int fd, const std::vector<Bytes>& chunks) {
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        peer_send(fd, chunks[i]);
    }
}

// Reads exactly n bytes (or until time-out or close), appending them to the
// transcript of what the instance sent.
inline void peer_read(int fd, size_t n, Bytes* transcript) {
    uint8_t buffer[256];
    while (n > 0) {
        ssize_t got = recv(fd, buffer, n < sizeof buffer ? n : sizeof buffer, 0);
        if (got <= 0) return;
        transcript->insert(transcript->end(), buffer, buffer + got);
        n -= (size_t)got;
    }
}

// A peer's part: talk to the instance through fd; everything read goes to
// the transcript. After it the peer stops sending and reads to the end.
using PeerScript = std::function<void(int fd, Bytes* transcript)>;

struct StreamRun {
    int result = -1;
    int code = -1;
    bool timed_out = false;
    RunRecord record;
    std::vector<Bytes> transcripts;  // per loopback: every byte the instance sent
};

enum { NO_ROLE = -1 };

// Runs the module with connection_a, connection_b and stream_connection
// taken from the loopbacks at the given indexes (NO_ROLE for none), one
// scripted peer per loopback. A run that outlasts the time limit has its
// sockets shut down, which ends any receive.
inline StreamRun run_with_peers(Module* module, int role_a, int role_b, int role_stream,
                                const std::vector<PeerScript>& scripts,
                                int32_t memory_size = DEFAULT_MEMORY_SIZE) {
    StreamRun run;
    std::vector<Loopback> loopbacks(scripts.size());
    for (Loopback& loopback : loopbacks) {
        if (!loopback_open(&loopback)) {
            ADD_FAILURE() << "no loopback connection";
            return run;
        }
    }
    run.transcripts.resize(scripts.size());
    std::vector<std::thread> peers;
    for (size_t i = 0; i < scripts.size(); ++i) {
        peers.emplace_back([&, i] {
            int fd = loopbacks[i].peer;
            scripts[i](fd, &run.transcripts[i]);
            shutdown(fd, SHUT_WR);
            peer_read(fd, SIZE_MAX, &run.transcripts[i]);
            close(fd);
        });
    }
    auto role = [&](int index) { return index == NO_ROLE ? nullptr : &loopbacks[index].connection; };
    RunObserver observer = run.record.observer();
    auto finished = std::async(std::launch::async, [&] {
        run.result = run_module_observed(module, nullptr, memory_size, nullptr, role(role_a),
                                         role(role_b), role(role_stream), 0, nullptr, &observer);
        run.code = get_last_error();
    });
    if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        run.timed_out = true;
        for (Loopback& loopback : loopbacks) shutdown(loopback.connection.socket, SHUT_RDWR);
        finished.wait();
    }
    for (Loopback& loopback : loopbacks) connection_close(&loopback.connection);
    for (std::thread& peer : peers) peer.join();
    return run;
}

// A peer that sends the chunks and nothing more.
inline PeerScript sends(std::vector<Bytes> chunks) {
    return [chunks](int fd, Bytes*) { peer_send_chunks(fd, chunks); };
}
inline PeerScript silent() {
    return [](int, Bytes*) {};
}

}  // namespace vmt
