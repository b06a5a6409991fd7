// The output engine through sprintf, printf and fprintf: conversions by
// type, "%n"'s count plus one, the missing-value rule, and hostile formats
// that would overflow a host buffer or read values that are not there.
#include <cstdio>
#include <string>
#include <vector>

#include "world/clib/clib.h"
#include "world/native_fixture.h"

namespace {

// Offsets in instance memory: a format of 300 or more characters at 100 stays under the text at
// 1500, and output of up to 256 characters at 2000 stays under the word at 3000.
constexpr uint32_t kFormat = 100, kDestination = 2000, kText = 1500, kWord = 3000;

class ClibPrintf : public NativeFixture {
protected:
    // sprintf into kDestination; the native's result.
    uint64_t sprintf_(const std::string& format, std::vector<uint64_t> values) {
        put_string(kFormat, format);
        // The destination and format are put in front, so each case lists only the values after
        // the format.
        values.insert(values.begin(), {kDestination, kFormat});
        return call(native_sprintf, values);
    }
    std::string printed(const std::string& format, std::vector<uint64_t> values,
                        uint64_t* result) {
        put_string(kFormat, format);
        values.insert(values.begin(), kFormat);
        fflush(stdout);
        testing::internal::CaptureStdout();
        *result = call(native_printf, values);
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(ClibPrintf, ConversionsTakeTheirValueByType) {
    put_string(kText, "abc");
    // In these cases a value of integer(-1) printed with %u gives 4294967295 because only 4 bytes
    // are taken; 65537 (0x10001) narrows to 1 under %hd and 257 to 1 under %hhd; a negative star
    // width such as -4 left-justifies; "%1$d" is kept as text but still uses up 7, so the next %d
    // prints 8.
    struct Case {
        const char* format;
        std::vector<uint64_t> values;
        std::string expected;
    } cases[] = {
        {"x=%d;", {42}, "x=42;"},
        {"%5d|%-5d|%05d|%+i", {1, 2, integer(-3), 4}, "    1|2    |-0003|+4"},
        {"%x %X %#o %u", {255, 255, 8, integer(-1)}, "ff FF 010 4294967295"},
        {"%c%c", {'h', 'i'}, "hi"},
        {"%.2f %e %g %G", {real(1.5), real(1234.5), real(0.0001), real(1e20)},
         "1.50 1.234500e+03 0.0001 1E+20"},
        {"%s!", {kText}, "abc!"},
        {"%6.2s|", {kText}, "    ab|"},
        {"%s", {0}, "(null)"},
        // Integers are the 4-byte value whatever the size prefix; h and hh
        // narrow as in C.
        {"%ld %lld %hd %hhd %zu %jd", {integer(-1), 0x500000005ull, 65537, 257, 7, 8},
         "-1 5 1 1 7 8"},
        {"%Lf %lf", {real(2.5), real(0.5)}, "2.500000 0.500000"},
        {"%ls", {kText}, "abc"},
        {"%*d|%-*d|%.*f|%*d", {5, 42, integer(-4), 7, 2, real(3.14159), integer(-3), 1},
         "   42|7   |3.14|1  "},
        {"%p", {0x1234}, "0x1234"},
        // Not of the plain form: the text as written, its value consumed.
        {"%1$d %d", {7, 8}, "%1$d 8"},
        {"100%%", {}, "100%"},
        {"%5%", {}, "%"},
        {"abc%-5", {}, "abc%-5"},
        {"%d and", {3, 4}, "3 and"},  // extra values are ignored
    };
    for (const Case& c : cases) {
        // Filling with 'x' beforehand makes string_at show whether the terminator was written.
        memset(&memory_[kDestination], 'x', 64);
        EXPECT_EQ(sprintf_(c.format, c.values), integer((int64_t)c.expected.size())) << c.format;
        EXPECT_EQ(string_at(kDestination), c.expected) << c.format;
    }
}

TEST_F(ClibPrintf, CountStoresOneMoreThanTheCharactersBefore) {
    put_u32(kWord, 0xDEADBEEF);
    put_u32(kWord + 4, 0xDEADBEEF);
    // The first %n follows two characters and stores 3, the second follows four and stores 5; the
    // result is still the 4 characters written.
    EXPECT_EQ(sprintf_("ab%ncd%n", {kWord, kWord + 4}), 4u);
    EXPECT_EQ(string_at(kDestination), "abcd");
    EXPECT_EQ(u32_at(kWord), 3u);
    EXPECT_EQ(u32_at(kWord + 4), 5u);
}

// A failure anywhere refuses the whole call: nothing reaches the destination or the word, even
// when a %n store comes before the failing directive, as in "%n%d".
TEST_F(ClibPrintf, FailuresWriteNothing) {
    // edge is the last 2 bytes of memory, where a 4-byte count would cross the end.
    const uint32_t edge = kMemorySize - 2;
    struct Case {
        const char* name;
        std::string format;
        std::vector<uint64_t> values;
    } cases[] = {
        {"missing value", "%d %d", {1}},
        {"missing star value", "%*d", {5}},
        {"count beyond memory", "ab%n", {edge}},
        {"count at 0", "ab%n", {0}},
        {"count then a missing value", "%n%d", {kWord}},
        {"directive over 255", "%" + std::string(300, '-') + "d", {1}},
    };
    for (const Case& c : cases) {
        memset(&memory_[kDestination], 'x', 16);
        put_u32(kWord, 0xDEADBEEF);
        // The 'y' bytes at the edge show that a refused count store wrote no part of its 4 bytes
        // there.
        memset(&memory_[edge], 'y', 2);
        EXPECT_EQ(sprintf_(c.format, c.values), 0u) << c.name;
        EXPECT_EQ(memory_[kDestination], 'x') << c.name;
        EXPECT_EQ(u32_at(kWord), 0xDEADBEEFu) << c.name;
        EXPECT_EQ(std::string((const char*)&memory_[edge], 2), "yy") << c.name;
    }
}

TEST_F(ClibPrintf, DestinationMustHoldTheTextAndItsTerminator) {
    put_string(kFormat, "abcd");
    memset(&memory_[kMemorySize - 5], 'x', 5);
    // Four bytes hold "abcd" but not its terminator, so the call is refused with
    // ERROR_ACCESS_DENIED and the bytes stay 'x'.
    EXPECT_EQ(call(native_sprintf, {kMemorySize - 4, kFormat}), 0u);
    EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(std::string((const char*)&memory_[kMemorySize - 5], 5), "xxxxx");
    EXPECT_EQ(call(native_sprintf, {kMemorySize - 5, kFormat}), 4u);
    EXPECT_EQ(std::string((const char*)&memory_[kMemorySize - 5], 5), std::string("abcd\0", 5));
    // Destination 0 is refused, and so is a call that gives no format.
    EXPECT_EQ(call(native_sprintf, {0, kFormat}), 0u);
    EXPECT_EQ(call(native_sprintf, {kDestination}), 0u);
}

// Width and precision are cut so that each directive's piece is at most 255 characters: "%-2000d|"
// gives "7", 254 spaces and then '|', 256 in all, and "%.2000f" gives "1." and 253 zeros.
TEST_F(ClibPrintf, HostilePiecesAreCutAt255Characters) {
    struct Case {
        const char* format;
        std::vector<uint64_t> values;
        std::string expected;
    } cases[] = {
        {"%2000d", {7}, std::string(255, ' ')},
        {"%-2000d|", {7}, "7" + std::string(254, ' ') + "|"},
        {"%99999999999d", {7}, std::string(255, ' ')},
        {"%.2000f", {real(1.0)}, "1." + std::string(253, '0')},
        {"%*d", {integer(2147483647), 7}, std::string(255, ' ')},
        {"%.*f", {integer(2147483647), real(1.0)}, "1." + std::string(253, '0')},
        {"%300s", {kText}, std::string(255, ' ')},
    };
    put_string(kText, "abc");
    for (const Case& c : cases) {
        EXPECT_EQ(sprintf_(c.format, c.values), integer((int64_t)c.expected.size())) << c.format;
        EXPECT_EQ(string_at(kDestination), c.expected) << c.format;
    }
}

TEST_F(ClibPrintf, StringWithoutTerminatorBeforeTheEndFormatsAsNull) {
    memset(&memory_[kMemorySize - 8], 'z', 8);
    // The 8 'z' bytes run to the end of memory without a terminator, so %s prints "(null)" and the
    // result is the 8 characters of "[(null)]".
    EXPECT_EQ(sprintf_("[%s]", {kMemorySize - 8}), 8u);
    EXPECT_EQ(string_at(kDestination), "[(null)]");
    // An address beyond the end of memory is treated the same way.
    EXPECT_EQ(sprintf_("[%s]", {0xFFFFFFF0u}), 8u);
}

TEST_F(ClibPrintf, PrintfWritesToStandardOutput) {
    struct Case {
        const char* format;
        std::vector<uint64_t> values;
        std::string expected;
        uint64_t result;
    } cases[] = {
        {"100%%", {}, "100%", 4},
        {"%d", {}, "", 0},
        {"v=%d\n", {5}, "v=5\n", 4},
        // The zero byte counts as written; the terminal sees it escaped.
        {"a%cb", {0}, "a\\x00b", 3},
    };
    for (const Case& c : cases) {
        uint64_t result = 0;
        EXPECT_EQ(printed(c.format, c.values, &result), c.expected) << c.format;
        EXPECT_EQ(result, c.result) << c.format;
    }
    // printf with no format at all returns 0.
    EXPECT_EQ(call(native_printf, {}), 0u);
}

TEST_F(ClibPrintf, FprintfWritesToItsStream) {
    uint64_t handle = call(native_tmpfile, {});
    ASSERT_GE(handle, 4u);
    put_string(kFormat, "%s=%d%n");
    put_string(kText, "k");
    // "k=12" is 4 characters, and %n stores one more than the count, 5.
    EXPECT_EQ(call(native_fprintf, {handle, kFormat, kText, 12, kWord}), 4u);
    EXPECT_EQ(u32_at(kWord), 5u);
    // This call fails for lack of a value and writes nothing, so the file still holds only "k=12".
    EXPECT_EQ(call(native_fprintf, {handle, kFormat, kText}), 0u);  // missing value
    EXPECT_EQ(call(native_rewind, {handle}), 0u);
    memset(&memory_[kDestination], 0, 16);
    EXPECT_EQ(call(native_fread, {kDestination, 1, 16, handle}), 4u);
    EXPECT_EQ(string_at(kDestination), "k=12");
    EXPECT_EQ(call(native_fclose, {handle}), 0u);

    // Handle 99 is not open, so fprintf returns -1; a handle alone, with no format, gives 0.
    EXPECT_EQ(call(native_fprintf, {99, kFormat, kText, 1}), integer(-1));
    EXPECT_EQ(call(native_fprintf, {2}), 0u);
}

}  // namespace
