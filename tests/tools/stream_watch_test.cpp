// The stream watcher of the shared-world bench: it must frame what the
// server streams exactly as the client does, however the reads cut it.
#include "stream_watch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "world_updates.h"
#include "xc_assemble.h"

namespace {

// A failure to assemble is reported with its messages, and whatever bytes came back are returned.
std::vector<uint8_t> assembled(const std::string& source) {
    std::vector<uint8_t> bytes;
    std::string messages;
    EXPECT_EQ(xc_assemble_stream_text("s.xcs", source, {}, &bytes, &messages), 0) << messages;
    return bytes;
}

// Lays pieces end to end, so assembled code and raw block bytes sit as the stream would carry
// them.
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The characters' bytes with no terminating zero, for block contents.
std::vector<uint8_t> raw(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A call as seen: the native, its first argument (-1 for none) and the
// block received before it.
struct Seen {
    int native;
    int64_t first;
    bool has_block;
    std::string block;
    // Defaulted equality lets whole call lists be compared, block bytes included.
    bool operator==(const Seen&) const = default;
};

void note(void* context, const StreamCall& call) {
    auto* seen = static_cast<std::vector<Seen>*>(context);
    // The arguments are read inside the sink, before the watcher clears them; first is -1 when the
    // call had none.
    Seen s{call.native, call.arguments->empty() ? -1 : (int64_t)(*call.arguments)[0], call.block != nullptr, ""};
    if (call.block) s.block.assign(call.block->begin(), call.block->end());
    seen->push_back(s);
}

struct Watched {
    std::vector<Seen> calls;
    bool broken;
    uint64_t dropped;
};

// The bytes fed in pieces cut at the given offsets.
Watched watch(const std::vector<uint8_t>& bytes, const std::vector<size_t>& cuts = {}) {
    // One watcher serves all pieces, so what is carried across feeds, a cut instruction or a
    // half-received block, is what gets tested. Cuts must ascend and lie within the bytes.
    StreamWatch watcher;
    Watched out;
    size_t from = 0;
    for (size_t cut : cuts) {
        stream_watch_feed(&watcher, bytes.data() + from, cut - from, note, &out.calls);
        from = cut;
    }
    stream_watch_feed(&watcher, bytes.data() + from, bytes.size() - from, note, &out.calls);
    out.broken = watcher.broken;
    out.dropped = watcher.dropped;
    return out;
}

// memcpy reads a float at any offset with no alignment needed.
float float_at(const std::string& block, size_t offset) {
    float value;
    memcpy(&value, block.data() + offset, sizeof value);
    return value;
}

// What the server's world sends after its ticks (creation, whole state,
// motion alone, deletion) and what its module sends for a push (stored
// bytes and 8-byte arguments), one after the other.
std::vector<uint8_t> updates_stream() {
    EntityState crate;
    crate.id = 7;
    crate.module = "crate.xc";
    crate.label = "1 0.55 -2 0.5 1 0.5";
    crate.in_world = true;
    crate.position[0] = 1;
    crate.velocity[0] = 0.8f;
    crate.velocity[2] = -0.4f;
    crate.orientation[0] = crate.orientation[5] = crate.orientation[10] = crate.orientation[15] = 1;
    std::vector<uint8_t> stream;
    // Creation, whole state, then motion once position and velocity have changed, then the push's
    // code and deletion last; the test indexes native 142's calls by this order.
    encode_create(&stream, crate);
    encode_state(&stream, crate);
    crate.position[0] = 1.8f;
    crate.velocity[0] = 0.68f;
    encode_motion(&stream, crate);
    stream = join({stream, assembled("movi.8 r15, 0x3f000000\nstore.8 [0x2000], r15\n"
                                     "arg.8 12\narg.8 0\nnative 142\npop.8 r15\n")});
    encode_delete(&stream, 7);
    return stream;
}

TEST(StreamWatch, SeesTheUpdatesCallsAndTheirDataWhereverTheReadsCutThem) {
    const std::vector<uint8_t> stream = updates_stream();
    const Watched whole = watch(stream);
    ASSERT_FALSE(whole.broken);
    EXPECT_EQ(whole.dropped, 0u);

    // The creation, with the label just received.
    ASSERT_FALSE(whole.calls.empty());
    EXPECT_EQ(whole.calls[0].native, 145);
    // The received label keeps its terminating zero byte, so the block is 20 bytes, not 19.
    EXPECT_EQ(whole.calls[0].block, std::string("1 0.55 -2 0.5 1 0.5") + '\0');
    // Every entity_open: the whole state's and the motion's (each with its
    // data), the push's, the deletion's; the opened ids in order.
    std::vector<const Seen*> opens;
    for (const Seen& s : whole.calls)
        if (s.native == 142) opens.push_back(&s);
    ASSERT_EQ(opens.size(), 4u);
    EXPECT_EQ(opens[0]->first, 7);
    ASSERT_EQ(opens[0]->block.size(), 100u);
    // The values set on position[0], velocity[0] and velocity[2] are looked for at offsets 0, 12
    // and 20 of the state's block.
    EXPECT_EQ(float_at(opens[0]->block, 0), 1.0f);
    EXPECT_EQ(float_at(opens[0]->block, 12), 0.8f);
    EXPECT_EQ(float_at(opens[0]->block, 20), -0.4f);
    EXPECT_EQ(opens[1]->first, 7);
    ASSERT_EQ(opens[1]->block.size(), 24u);
    // The motion's block holds the changed values at the same offsets 0 and 12.
    EXPECT_EQ(float_at(opens[1]->block, 0), 1.8f);
    EXPECT_EQ(float_at(opens[1]->block, 12), 0.68f);
    EXPECT_EQ(opens[2]->first, 12);
    EXPECT_FALSE(opens[2]->has_block);
    EXPECT_EQ(opens[3]->first, 7);
    EXPECT_FALSE(opens[3]->has_block);
    // Calls after the state's open see no block of their own.
    EXPECT_FALSE((opens[0] + 1)->has_block);

    // Each cut point in turn, so every instruction and every block is split at each of its bytes
    // once.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        Watched two = watch(stream, {cut});
        ASSERT_EQ(two.calls, whole.calls) << "cut at " << cut;
        ASSERT_FALSE(two.broken);
    }
    std::vector<size_t> every_byte;
    // Then every byte is fed alone, the hardest case for both the partial buffer and block
    // accumulation.
    for (size_t cut = 1; cut < stream.size(); ++cut) every_byte.push_back(cut);
    EXPECT_EQ(watch(stream, every_byte).calls, whole.calls);
}

TEST(StreamWatch, FollowsABlocksLengthOnlyWhereItIsKnown) {
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        bool broken;
        std::vector<Seen> calls;
    };
    // The cases rest on the known-byte tracking: registers start fully known at 0, movi keeps the
    // larger count, pop and add leave a register unknown, and movi.1 over an unknown register
    // knows one byte, short of the four a recvblk needs. In the last case 10000 plus 300 passes
    // the 10240 bytes of stream memory.
    const Case cases[] = {
        {"movi", join({assembled("movi.4 r13, 0x2400\nmovi.4 r14, 3\nrecvblk r13, r14\n"), raw("abc"),
                       assembled("arg.4 5\nnative 142\n")}),
         false, {{142, 5, true, "abc"}}},
        {"mov of a known register",
         join({assembled("movi.4 r1, 2\nmov.8 r14, r1\nrecvblk r13, r14\n"), raw("xy"), assembled("native 9\n")}),
         false, {{9, -1, true, "xy"}}},
        {"recv gives a register its 8 bytes",
         join({assembled("recv r14\n"), {2, 0, 0, 0, 0, 0, 0, 0}, assembled("movi.4 r13, 0x100\nrecvblk r13, r14\n"),
               raw("zw"), assembled("native 200\n")}),
         false, {{200, -1, true, "zw"}}},
        {"undefined bytes between instructions are dropped",
         join({{0xF5, 0xFF}, assembled("arg.2 300\nnative 142\n")}), false, {{142, 300, false, ""}}},
        {"argr passes a register", assembled("movi.4 r3, 41\nargr.4 r3\nnative 142\n"), false, {{142, 41, false, ""}}},
        {"a length popped", assembled("native 1\npop.8 r14\nrecvblk r13, r14\narg.4 1\nnative 142\n"), true,
         {{1, -1, false, ""}}},
        {"movi.1 over an unknown register",
         assembled("native 1\npop.8 r14\nmovi.1 r14, 3\nrecvblk r13, r14\nnative 142\n"), true, {{1, -1, false, ""}}},
        {"a length added to", assembled("movi.4 r14, 2\nadd.4 r14, r1\nrecvblk r13, r14\nnative 142\n"), true, {}},
        {"a block beyond the stream memory", assembled("movi.4 r13, 10000\nmovi.4 r14, 300\nrecvblk r13, r14\n"),
         true, {}},
    };
    // Each stream is fed whole; a broken case expects only the calls made before the framing was
    // lost.
    for (const Case& c : cases) {
        Watched w = watch(c.stream);
        EXPECT_EQ(w.broken, c.broken) << c.what;
        EXPECT_EQ(w.calls, c.calls) << c.what;
    }
    // 0xF5 and 0xFF are each skipped, and the arg.2 after them is still framed.
    EXPECT_EQ(watch(cases[3].stream).dropped, 2u);
}

}  // namespace
