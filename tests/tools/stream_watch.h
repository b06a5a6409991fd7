// A protocol-level player's view of its input session: the instruction
// stream framed as the client's stream reader frames it (the opcode table's
// lengths, a block receive's bytes after it), without running it. Natives
// called in it are reported with their arguments, so that a bench or a test
// can see what a real client would be told to do.
//
// It follows the registers only as far as a block receive needs: movi and
// mov give values, recv the received 8 bytes; any other instruction that
// writes a register makes it unknown, and a block receive whose length is
// unknown loses the framing (broken). Jumps are not followed: what the
// server streams here is straight-line code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct StreamWatch {
    uint8_t partial[16] = {};  // an instruction cut by the end of a read
    int partial_length = 0;
    uint64_t registers[16] = {};  // a new stream run's are 0
    uint8_t known[16] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};  // low bytes known
    std::vector<uint64_t> arguments;  // collected for the next native
    // The block being received (recvblk, or recv's 8 bytes into a register).
    uint64_t block_left = 0;
    int block_register = -1;  // recv's target; -1 for recvblk
    uint32_t block_address = 0;
    std::vector<uint8_t> block;
    bool block_fresh = false;  // received whole since the last native call
    uint64_t instructions = 0;
    uint64_t dropped = 0;  // bytes 244-255 between instructions, which the reader drops
    bool broken = false;   // framing lost: everything after is ignored
};

// One native call as the stream makes it. block is the block received since
// the previous call, null when there was none (a state update receives its
// data just before it opens the entity).
struct StreamCall {
    int native;
    const std::vector<uint64_t>* arguments;
    uint32_t block_address;
    const std::vector<uint8_t>* block;
};

using StreamCallSink = void (*)(void* context, const StreamCall& call);

// Frames the bytes, which continue what was fed before, calling sink for
// every native called.
void stream_watch_feed(StreamWatch* watch, const uint8_t* bytes, size_t length, StreamCallSink sink,
                       void* context);
