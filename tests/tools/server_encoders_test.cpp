// The development server's encoders: natives that write instructions into
// a session's memory for it to send on, as a client's streamed code.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server_natives.h"
#include "vm/instance.h"
#include "vm/native.h"
#include "xc_disassemble.h"

namespace {

enum { OUT = 0x100, SOURCE = 0x10, ROOM = 200 };

// The instructions in the bytes, one text each.
std::vector<std::string> disassembled(const uint8_t* code, size_t size) {
    std::vector<std::string> texts;
    for (size_t at = 0; at < size;) {
        std::string text, note;
        at += xc_format_instruction(code + at, size - at, nullptr, &text, &note);
        texts.push_back(text);
    }
    return texts;
}

struct Session {
    std::vector<uint8_t> memory = std::vector<uint8_t>(1024);
    Instance instance;
    Session() {
        instance.memory = memory.data();
        instance.memory_size = (int32_t)memory.size();
    }
    std::vector<std::string> call(Native encoder, const std::vector<uint64_t>& args) {
        uint64_t length = encoder(&instance, (int32_t)args.size(), args.data());
        return disassembled(memory.data() + OUT, length);
    }
};

TEST(ServerEncoders, StoreWritesEightBytesAtATimeThenSingleBytes) {
    Session session;
    for (int i = 0; i < 11; ++i) session.memory[SOURCE + i] = (uint8_t)(i + 1);
    EXPECT_EQ(session.call(native_encode_store, {OUT, ROOM, 0x300, SOURCE, 11}),
              (std::vector<std::string>{"movi.8 r15, 0x807060504030201", "store.8 [0x300], r15",
                                        "movi.1 r15, 9", "store.1 [0x308], r15", "movi.1 r15, 0xa",
                                        "store.1 [0x309], r15", "movi.1 r15, 0xb", "store.1 [0x30a], r15"}));
    EXPECT_EQ(session.call(native_encode_store, {OUT, ROOM, 0x300, SOURCE, 8}),
              (std::vector<std::string>{"movi.8 r15, 0x807060504030201", "store.8 [0x300], r15"}));
    EXPECT_TRUE(session.call(native_encode_store, {OUT, ROOM, 0x300, SOURCE, 0}).empty());
    // What does not fit the room is not written at all.
    EXPECT_TRUE(session.call(native_encode_store, {OUT, 10, 0x300, SOURCE, 11}).empty());
}

TEST(ServerEncoders, CallPassesEachArgumentAsEightBytesAndDropsTheResult) {
    Session session;
    const uint8_t values[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 5};
    std::copy(values, values + 16, session.memory.begin() + SOURCE);
    EXPECT_EQ(session.call(native_encode_call, {OUT, ROOM, 300, 2, SOURCE}),
              (std::vector<std::string>{"arg.8 0x8877665544332211", "arg.8 5", "native 300", "pop.8 r15"}));
    EXPECT_EQ(session.call(native_encode_call, {OUT, ROOM, 250, 0, 0}),
              (std::vector<std::string>{"native 250", "pop.8 r15"}));
    EXPECT_TRUE(session.call(native_encode_call, {OUT, ROOM, 0x10000, 0, 0}).empty());
}

}  // namespace
