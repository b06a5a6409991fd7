/*
 * Frames a byte stream into instructions by the opcode table's lengths without running it, keeping
 * only enough register state to know how many raw bytes a block receive takes. stream_watch_feed
 * finishes a pending block first, then an instruction cut by the previous read, then frames new
 * bytes. execute applies each whole instruction: arguments are collected, native calls hand them
 * to the sink through call, and recv and recvblk start a block that block_done ends.
 */
#include "stream_watch.h"

#include <algorithm>
#include <cstring>

#include "vm/opcodes.h"

namespace {

// The memory of the client's stream run: a block beyond it fails the run.
constexpr uint64_t kStreamMemory = 10240;

// The highest byte is read first, so {0x01, 0x02} with n 2 gives 0x0201.
uint64_t little_endian(const uint8_t* bytes, int n) {
    uint64_t value = 0;
    for (int i = n - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// Writes the low n bytes of a register, as the VM does (the rest stays).
void set_low(StreamWatch* watch, int r, uint64_t value, int n, uint8_t known_low) {
    // For n 2 the mask is 0xFFFF; n 8 is special-cased because shifting a 64-bit value by 64 is
    // undefined in C++.
    uint64_t mask = n == 8 ? ~0ull : (1ull << (8 * n)) - 1;
    watch->registers[r] = (watch->registers[r] & ~mask) | (value & mask);
    // known_low replaces the count outright, so callers that keep valid upper bytes pass the
    // larger of the old and new counts.
    watch->known[r] = known_low;
}

// Instructions of a register format that leave every register as it was.
bool writes_no_register(uint8_t op) {
    // These read their registers but write none; a false answer makes written_register name a
    // register, which execute then marks unknown.
    for (Opcode family : {OP_TESTZ, OP_TESTS, OP_FCMP, OP_CMPU, OP_CMPS, OP_PUSH, OP_ARGR, OP_RETV})
        if (in_family(op, family)) return true;
    switch (op) {
        case OP_CALLR: case OP_JMPR: case OP_JEQR: case OP_JNER: case OP_JLTR: case OP_JGER:
        case OP_NATIVER: case OP_FREE: case OP_RECVBLK: case OP_SCOPY: case OP_SECTION: case OP_ZERO:
            return true;
        default:
            return false;
    }
}

// The register an instruction writes, -1 for none.
int written_register(const uint8_t* ins) {
    // Single-register formats name the register in the low nibble of the second byte; two-register
    // formats name the written one in the high nibble.
    switch (kOpcodes[ins[0]].format) {
        case FORMAT_R: case FORMAT_R_ADDR: case FORMAT_R_FIELD:
            return writes_no_register(ins[0]) ? -1 : ins[1] & 15;
        case FORMAT_RR: case FORMAT_RR_LOAD: case FORMAT_RR_FIELD:
            return writes_no_register(ins[0]) ? -1 : ins[1] >> 4;
        default:
            return -1;
    }
}

void call(StreamWatch* watch, int native, StreamCallSink sink, void* context) {
    // The block is passed only while fresh, that is, received whole since the last call. The
    // arguments are cleared right after the sink returns, so a sink must copy what it keeps.
    StreamCall made{native, &watch->arguments, watch->block_address, watch->block_fresh ? &watch->block : nullptr};
    if (sink) sink(context, made);
    watch->arguments.clear();
    watch->block_fresh = false;
}

void start_block(StreamWatch* watch, uint64_t length, int target, uint32_t address) {
    watch->block.clear();
    watch->block_left = length;
    watch->block_register = target;
    watch->block_address = address;
    // Cleared so that a call made while this block is still arriving is not shown the previous
    // block.
    watch->block_fresh = false;
}

void block_done(StreamWatch* watch) {
    if (watch->block_register >= 0) {
        // recv's 8 bytes become the whole register, fully known, so a later recvblk can use it as
        // a length or an address.
        set_low(watch, watch->block_register, little_endian(watch->block.data(), 8), 8, 8);
        return;
    }
    watch->block_fresh = true;
}

// One whole instruction.
void execute(StreamWatch* watch, const uint8_t* ins, StreamCallSink sink, void* context) {
    const uint8_t op = ins[0];
    const OpcodeInfo& info = kOpcodes[op];
    ++watch->instructions;
    if (in_family(op, OP_MOVI)) {
        int r = ins[1] & 15;
        set_low(watch, r, little_endian(ins + 2, info.size), info.size, std::max(watch->known[r], info.size));
    } else if (in_family(op, OP_MOV)) {
        int a = ins[1] >> 4, b = ins[1] & 15;
        // The target is as known as the source when the source covers the copied bytes, otherwise
        // only as far as the source is. Registers start fully known, so movi.4 r1 then mov.8 r14,
        // r1 leaves r14 with 8 known bytes.
        uint8_t known = watch->known[b] >= info.size ? std::max(watch->known[a], info.size) : watch->known[b];
        set_low(watch, a, watch->registers[b], info.size, known);
    } else if (in_family(op, OP_ARG)) {
        watch->arguments.push_back(little_endian(ins + 1, info.size));
    } else if (in_family(op, OP_ARGR)) {
        uint64_t mask = info.size == 8 ? ~0ull : (1ull << (8 * info.size)) - 1;
        watch->arguments.push_back(watch->registers[ins[1] & 15] & mask);
    } else if (op == OP_NATIVE) {
        call(watch, (int)little_endian(ins + 1, 2), sink, context);
    } else if (op == OP_NATIVER) {
        call(watch, (int)(watch->registers[ins[1] & 15] & 0xFFFF), sink, context);
    } else if (op == OP_RECV) {
        start_block(watch, 8, ins[1] & 15, 0);
    } else if (op == OP_RECVBLK) {
        int a = ins[1] >> 4, b = ins[1] & 15;
        // Only the low 32 bits count; with kStreamMemory at 10240, address 10000 and length 300
        // end at 10300 and break the framing.
        uint64_t address = (uint32_t)watch->registers[a], length = (uint32_t)watch->registers[b];
        // The client's run fails on a block outside its memory; a length
        // not known can't be framed.
        if (watch->known[a] < 4 || watch->known[b] < 4 || address + length > kStreamMemory) {
            watch->broken = true;
            return;
        }
        start_block(watch, length, -1, (uint32_t)address);
        // A zero-length block gets no bytes that could end it in stream_watch_feed, so it is
        // completed here.
        if (length == 0) block_done(watch);
    } else {
        int r = written_register(ins);
        // Any other write makes the register wholly unknown: add.4 r14 after movi.4 r14 leaves 0
        // known bytes, and a recvblk using r14 then breaks.
        if (r >= 0) watch->known[r] = 0;
    }
}

}  // namespace

void stream_watch_feed(StreamWatch* watch, const uint8_t* bytes, size_t length, StreamCallSink sink,
                       void* context) {
    size_t at = 0;
    while (at < length && !watch->broken) {
        // A block's raw bytes come before any further instruction and may span several feeds.
        if (watch->block_left > 0) {
            size_t n = (size_t)std::min<uint64_t>(watch->block_left, length - at);
            watch->block.insert(watch->block.end(), bytes + at, bytes + at + n);
            watch->block_left -= n;
            at += n;
            if (watch->block_left == 0) block_done(watch);
            continue;
        }
        if (watch->partial_length > 0) {
            int whole = frame_length(watch->partial[0]);
            // The saved first byte gives the whole length, and only the missing part is copied, so
            // an instruction cut at any byte completes once its tail arrives.
            size_t n = std::min<size_t>((size_t)(whole - watch->partial_length), length - at);
            memcpy(watch->partial + watch->partial_length, bytes + at, n);
            watch->partial_length += (int)n;
            at += n;
            if (watch->partial_length == whole) {
                watch->partial_length = 0;
                execute(watch, watch->partial, sink, context);
            }
            continue;
        }
        int whole = frame_length(bytes[at]);
        // A byte whose frame length is 0 starts no instruction; it is counted and skipped.
        if (whole == 0) {
            ++watch->dropped;
            ++at;
        } else if (length - at >= (size_t)whole) {
            execute(watch, bytes + at, sink, context);
            at += (size_t)whole;
        } else {
            // The tail has not arrived: the rest of this read is kept in partial, and execution
            // waits for the next feed.
            memcpy(watch->partial, bytes + at, length - at);
            watch->partial_length = (int)(length - at);
            at = length;
        }
    }
}
