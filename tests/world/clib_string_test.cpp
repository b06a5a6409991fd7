// String and memory-block natives: results as specified (-1/0/1 compares,
// memset's 0, the destination argument returned whole), strtok's own
// algorithm, and the destination size checks near the end of memory.
#include <string>
#include <vector>

#include "world/clib/clib.h"
#include "world/native_fixture.h"

namespace {

// Each test that checks a refused or bounded write first fills the tail of memory with '#', so any
// byte the native touched shows up as a changed marker.
class ClibString : public NativeFixture {
protected:
    // Fills the end of memory with a marker so that stray writes show.
    void mark_tail(uint32_t from) { memset(&memory_[from], '#', kMemorySize - from); }
};

// A leading delimiter ends an empty first token instead of being skipped. For example, ",a,b"
// gives "", "a", "b", and "a," ends with an empty token. The empty string still gives one empty
// token before the native answers 0.
TEST_F(ClibString, StrtokDoesNotSkipLeadingDelimiters) {
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
    } cases[] = {
        {",a,b", ",", {"", "a", "b"}},
        {"a,", ",", {"a", ""}},
        {"a,,b", ",", {"a", "b"}},  // delimiters after a token are skipped
        {"a, ;b;", ",; ", {"a", "b", ""}},
        {"abc", ",", {"abc"}},
        {"", ",", {""}},
    };
    // Each case rewrites the text at 1000 and the delimiters at 900. The first call passes 1000,
    // and later calls pass 0 so the native resumes from its saved position. Ten calls is the cap,
    // so a native that never answers 0 fails the comparison instead of hanging.
    for (const Case& c : cases) {
        put_string(1000, c.text);
        put_string(900, c.delimiters);
        std::vector<std::string> got;
        uint64_t first = 1000;
        for (int i = 0; i < 10; ++i) {
            uint64_t token = call(native_strtok, {first, 900});
            if (token == 0) break;
            got.push_back(string_at(token));
            first = 0;
        }
        EXPECT_EQ(got, c.tokens) << "\"" << c.text << "\"";
        // User slot 1 holds the saved continuation position, and it must be back at 0 once the
        // string is used up.
        EXPECT_EQ(instance_.user_slots[1], 0u) << c.text;
    }
}

// For "ab,cd", the first token starts at 1000. The comma at 1002 is overwritten with 0, the saved
// position becomes 1003 (one past that delimiter), and a call with 0 resumes there.
TEST_F(ClibString, StrtokTokensPointIntoTheString) {
    put_string(1000, "ab,cd");
    EXPECT_EQ(call(native_strtok, {1000, put_string(900, ",")}), 1000u);
    EXPECT_EQ(memory_[1002], 0);  // the delimiter became the terminator
    EXPECT_EQ(instance_.user_slots[1], 1003u);
    EXPECT_EQ(call(native_strtok, {0, 900}), 1003u);
}

TEST_F(ClibString, StrtokWithInvalidArguments) {
    // An invalid delimiter set is empty: the whole string is one token.
    put_string(1000, "a,b");
    // Address kMemorySize is one past the last byte, so the delimiter set cannot be read.
    EXPECT_EQ(call(native_strtok, {1000, kMemorySize}), 1000u);
    // No delimiter matched, so the comma stays in place.
    EXPECT_EQ(string_at(1000), "a,b");
    // An invalid string continues at the saved position, here none.
    EXPECT_EQ(call(native_strtok, {kMemorySize + 5, 900}), 0u);
    // Called with one argument instead of two, the native answers 0.
    EXPECT_EQ(call(native_strtok, {1000}), 0u);
}

// Whatever the byte distance, each compare answers exactly -1, 0 or 1. For "ab" against "abc" with
// n 3, the terminator meets 'c', giving -1 for all three natives. With n 0, strncmp and memcmp
// answer 0 while strcmp still sees the difference.
TEST_F(ClibString, ComparisonsAnswerMinusOneZeroOrOne) {
    struct Case {
        const char* a;
        const char* b;
        uint64_t n;
        int strcmp_result, strncmp_result, memcmp_result;
    } cases[] = {
        {"abc", "abc", 3, 0, 0, 0},
        {"abc", "abd", 3, -1, -1, -1},
        {"abd", "abc", 3, 1, 1, 1},
        {"abc", "abd", 2, -1, 0, 0},  // differ after n
        {"ab", "abc", 3, -1, -1, -1},
        {"zzzz", "a", 1, 1, 1, 1},   // far apart, still 1
        {"\x80", "a", 1, 1, 1, 1},   // bytes compare unsigned
        {"abc", "abd", 0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        put_string(1000, c.a);
        put_string(2000, c.b);
        // integer turns -1 into the all-ones 64-bit value the native returns.
        EXPECT_EQ(call(native_strcmp, {1000, 2000}), integer(c.strcmp_result)) << c.a << c.b;
        EXPECT_EQ(call(native_strncmp, {1000, 2000, c.n}), integer(c.strncmp_result)) << c.a;
        EXPECT_EQ(call(native_memcmp, {1000, 2000, c.n}), integer(c.memcmp_result)) << c.a;
    }
    // With n 3 from kMemorySize - 2, only two bytes of the second block lie in memory. The compare
    // is refused with 0 and code 5.
    EXPECT_EQ(call(native_memcmp, {1000, kMemorySize - 2, 3}), 0u);
    EXPECT_EQ(get_last_error(), 5);
}

// The text "hello, world" has 12 characters, so strchr for 0 finds the terminator at s + 12.
// memchr with n 7 covers indices 0..6 and misses the 'w' at 7. With 256 + 'w', only the low byte
// counts. strspn of "hel" counts "hell" (4), and strcspn stops at the comma (5).
TEST_F(ClibString, SearchesAnswerAddressesOrCounts) {
    const uint64_t s = put_string(1000, "hello, world");
    const uint64_t other = 2000;
    struct Case {
        const char* what;
        Native native;
        std::vector<uint64_t> arguments;
        const char* other_text;  // written at `other` first, when not null
        uint64_t expected;
    } cases[] = {
        {"strchr", native_strchr, {s, 'o'}, nullptr, s + 4},
        {"strchr miss", native_strchr, {s, 'z'}, nullptr, 0},
        {"strchr of 0", native_strchr, {s, 0}, nullptr, s + 12},
        {"strrchr", native_strrchr, {s, 'o'}, nullptr, s + 8},
        {"memchr", native_memchr, {s, 'w', 12}, nullptr, s + 7},
        {"memchr within n", native_memchr, {s, 'w', 7}, nullptr, 0},
        {"memchr byte value", native_memchr, {s, 256 + 'w', 12}, nullptr, s + 7},
        {"strpbrk", native_strpbrk, {s, other}, " ,", s + 5},
        {"strpbrk miss", native_strpbrk, {s, other}, "xyz", 0},
        {"strstr", native_strstr, {s, other}, "world", s + 7},
        {"strstr miss", native_strstr, {s, other}, "worlds", 0},
        {"strspn", native_strspn, {s, other}, "hel", 4},
        {"strcspn", native_strcspn, {s, other}, ",", 5},
        {"strlen", native_strlen, {s}, nullptr, 12},
        {"strlen too few", native_strlen, {}, nullptr, 0},
        {"strstr too few", native_strstr, {s}, nullptr, 0},
    };
    for (const Case& c : cases) {
        // Cases that pass `other` write its text first. The rest leave address 2000 as an earlier
        // case left it.
        if (c.other_text) put_string((uint32_t)other, c.other_text);
        EXPECT_EQ(call(c.native, c.arguments), c.expected) << c.what;
    }
    // A string running to the end of memory has no terminator inside it.
    memset(&memory_[kMemorySize - 4], 'x', 4);
    // The last four bytes are 'x', so the scan reaches the end of memory without a terminator. It
    // answers 0 with code 5 rather than reading past memory.
    EXPECT_EQ(call(native_strlen, {kMemorySize - 4}), 0u);
    EXPECT_EQ(get_last_error(), 5);
}

TEST_F(ClibString, CopiesReturnTheDestinationArgumentWhole) {
    // High bytes set: the address is the low 4, the result the whole value.
    const uint64_t dst = 0xABCD000000000000u | 3000;
    put_string(1000, "copied");
    // The length 7 includes the terminator of "copied", which string_at relies on.
    EXPECT_EQ(call(native_memcpy, {dst, 1000, 7}), dst);
    EXPECT_EQ(string_at(3000), "copied");
    EXPECT_EQ(call(native_strcpy, {dst, put_string(1000, "again")}), dst);
    EXPECT_EQ(string_at(3000), "again");
    // strcat appends at 3005, after the five bytes of "again".
    EXPECT_EQ(call(native_strcat, {dst, put_string(1000, "!")}), dst);
    EXPECT_EQ(string_at(3000), "again!");
}

// In the memmove case, the destination 1002 lies inside the source 1000..1003, and the result
// "ababcd" shows the original "abcd" was copied. In the memcpy case, the destination lies below
// the source; "cdef" lands at 1000 and the trailing "ef" is untouched.
TEST_F(ClibString, MemmoveHandlesOverlap) {
    put_string(1000, "abcdef");
    EXPECT_EQ(call(native_memmove, {1002, 1000, 4}), 1002u);
    EXPECT_EQ(string_at(1000), "ababcd");
    put_string(1000, "abcdef");
    EXPECT_EQ(call(native_memcpy, {1000, 1002, 4}), 1000u);
    EXPECT_EQ(string_at(1000), "cdefef");
}

// memset answers 0 rather than the destination.
TEST_F(ClibString, MemsetFillsAndReturnsZero) {
    EXPECT_EQ(call(native_memset, {1000, 0x141, 5}), 0u);  // the low byte fills
    EXPECT_EQ(std::string((const char*)&memory_[1000], 5), "AAAAA");
    // Five bytes from kMemorySize - 4 would run one byte past memory. The whole call is refused,
    // so the first byte keeps its zero.
    EXPECT_EQ(call(native_memset, {kMemorySize - 4, 'x', 5}), 0u);
    EXPECT_EQ(get_last_error(), 5);
    EXPECT_EQ(memory_[kMemorySize - 4], 0);
    // integer(-1) seen as a 32-bit length is 0xFFFFFFFF.
    EXPECT_EQ(call(native_memset, {1000, 'x', integer(-1)}), 0u);  // a 4 GB length
    EXPECT_EQ(get_last_error(), 5);
}

// With the 3-byte source "abc", n 3 at end - 4 writes 3 bytes and needs one more byte free, so 4
// bytes fit. At end - 3 it is refused. With n 5, the two padding zeros make 5 bytes, so end - 5
// fits exactly and end - 4 does not.
TEST_F(ClibString, StrncpyDestinationSize) {
    const uint32_t end = kMemorySize;
    put_string(1000, "abc");
    struct Case {
        uint32_t dst;
        uint64_t n;
        bool accepted;
        std::string written;  // the n bytes written
    } cases[] = {
        // n <= length: n bytes written, one more must fit.
        {end - 4, 3, true, "abc"},
        {end - 3, 3, false, ""},
        {end - 3, 2, true, "ab"},
        // n > length: the rest padded with zeros, n bytes must fit.
        {end - 5, 5, true, std::string("abc\0\0", 5)},
        {end - 4, 5, false, ""},
        {end - 4, integer(-1), false, ""},
    };
    for (const Case& c : cases) {
        // Every destination lies in the last five bytes, so resetting the last eight clears each
        // case's traces.
        mark_tail(end - 8);
        uint64_t result = call(native_strncpy, {c.dst, 1000, c.n});
        if (c.accepted) {
            EXPECT_EQ(result, c.dst) << c.dst << " " << c.n;
            EXPECT_EQ(std::string((const char*)&memory_[c.dst], c.written.size()), c.written);
            // The byte after the n written ones is not touched.
            if (c.dst + c.n < end) {
                EXPECT_EQ(memory_[c.dst + c.n], '#');
            }
        } else {
            EXPECT_EQ(result, 0u) << c.dst << " " << c.n;
            EXPECT_EQ(get_last_error(), 5);
            // The first destination byte still holding '#' shows the refused call wrote nothing at
            // all.
            EXPECT_EQ(memory_[c.dst], '#');
        }
    }
}

// The source "cd" needs 3 bytes with its terminator, so strcpy fits at end - 3. strcat of "ab" +
// "cd" needs 5 bytes. strncat with n 1 appends only "c", needing 4 bytes. With n 9, larger than
// the length, it appends the whole string.
TEST_F(ClibString, StrcpyAndStrcatNeedRoomForTheTerminator) {
    const uint32_t end = kMemorySize;
    put_string(1000, "cd");
    struct Case {
        const char* what;
        Native native;
        uint32_t dst;
        const char* dst_text;  // for the appending natives
        uint64_t n;
        bool accepted;
        const char* result;
    } cases[] = {
        {"strcpy fits", native_strcpy, end - 3, nullptr, 0, true, "cd"},
        {"strcpy too long", native_strcpy, end - 2, nullptr, 0, false, nullptr},
        {"strcat fits", native_strcat, end - 5, "ab", 0, true, "abcd"},
        {"strcat too long", native_strcat, end - 4, "ab", 0, false, nullptr},
        {"strncat cut", native_strncat, end - 4, "ab", 1, true, "abc"},
        {"strncat cut too long", native_strncat, end - 3, "ab", 1, false, nullptr},
        {"strncat whole", native_strncat, end - 5, "ab", 9, true, "abcd"},
        {"strncat whole too long", native_strncat, end - 4, "ab", 9, false, nullptr},
    };
    for (const Case& c : cases) {
        mark_tail(end - 8);
        if (c.dst_text) put_string(c.dst, c.dst_text);
        // The snapshot is taken after dst_text is written, so a refused call must leave even the
        // existing text unchanged.
        const std::vector<uint8_t> before(memory_.end() - 8, memory_.end());
        // strcpy and strcat ignore the third argument.
        uint64_t result = call(c.native, {c.dst, 1000, c.n});
        if (c.accepted) {
            EXPECT_EQ(result, c.dst) << c.what;
            EXPECT_EQ(string_at(c.dst), c.result) << c.what;
        } else {
            EXPECT_EQ(result, 0u) << c.what;
            EXPECT_EQ(get_last_error(), 5) << c.what;
            EXPECT_EQ(std::vector<uint8_t>(memory_.end() - 8, memory_.end()), before) << c.what;
        }
    }
}

// strxfrm answers the source length 5 whatever n is. From kMemorySize - 10, n 10 ends exactly at
// the end of memory. n 11 is refused with code 5 even though only 6 bytes would be written,
// because the check is on n itself.
TEST_F(ClibString, StrxfrmWritesAtMostN) {
    put_string(1000, "hello");
    mark_tail(kMemorySize - 16);
    const uint32_t dst = kMemorySize - 10;
    EXPECT_EQ(call(native_strxfrm, {dst, 1000, 10}), 5u);
    EXPECT_EQ(string_at(dst), "hello");
    EXPECT_EQ(call(native_strxfrm, {0, 1000, 0}), 5u);  // only the length
    EXPECT_EQ(call(native_strxfrm, {dst, 1000, 11}), 0u);
    EXPECT_EQ(get_last_error(), 5);
}

// User slot 2 holds the current text. A second call replaces it and frees the first, leaving the
// block present before any call plus the current text.
TEST_F(ClibString, StrerrorKeepsOneTextInItsSlot) {
    uint64_t first = call(native_strerror, {2});
    ASSERT_NE(first, 0u);
    const std::string first_text = string_at(first);
    EXPECT_FALSE(first_text.empty());
    EXPECT_EQ(instance_.user_slots[2], first);
    uint64_t second = call(native_strerror, {13});
    ASSERT_NE(second, 0u);
    EXPECT_EQ(instance_.user_slots[2], second);
    EXPECT_NE(string_at(second), first_text);
    EXPECT_EQ(instance_.heap_blocks.size(), 2u);  // the first text was freed
    // With no arguments, strerror answers 0.
    EXPECT_EQ(call(native_strerror, {}), 0u);
}

// After the module frees the text itself, the next call must still succeed with code 0 and not
// fail on the stale address in the slot.
TEST_F(ClibString, StrerrorSurvivesABlockTheModuleFreed) {
    uint64_t first = call(native_strerror, {2});
    vm_free(&instance_, &memory_[first]);
    set_last_error(0);
    uint64_t second = call(native_strerror, {2});
    EXPECT_NE(second, 0u);
    EXPECT_EQ(get_last_error(), 0);
    EXPECT_EQ(instance_.heap_blocks.size(), 2u);
}

}  // namespace
