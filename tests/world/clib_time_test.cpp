// Date and time natives: 32-bit times, broken-down times as nine 4-byte ints
// in instance memory, the texts in their user slots, and broken-down times
// with hostile fields.
#include <array>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "world/clib/clib.h"
#include "world/native_fixture.h"

namespace {

// The nine fields are in the order above, 36 bytes in all, read and written at module addresses.
typedef std::array<int32_t, 9> Fields;  // sec min hour mday mon year wday yday isdst

class ClibTime : public NativeFixture {
protected:
    void put_fields(uint32_t address, const Fields& fields) {
        memcpy(&memory_[address], fields.data(), sizeof fields);
    }
    Fields fields_at(uint64_t address) const {
        Fields fields;
        memcpy(fields.data(), &memory_[(uint32_t)address], sizeof fields);
        return fields;
    }
    // The count is 1 before any native allocates, as the refusal test below shows.
    size_t heap_blocks() const { return instance_.heap_blocks.size(); }
};

constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;

// gmtime reads a 32-bit time at address 100 and answers a new 36-byte heap block. The year field
// counts from 1900, so 70 is 1970. -1 gives the last second of 1969, a Wednesday (wday 3) on yday
// 364.
TEST_F(ClibTime, GmtimeOfKnownTimes) {
    struct Case {
        int32_t seconds;
        Fields fields;
    } cases[] = {
        {0, {0, 0, 0, 1, 0, 70, 4, 0, 0}},
        {-1, {59, 59, 23, 31, 11, 69, 3, 364, 0}},
        {951782400, {0, 0, 0, 29, 1, 100, 2, 59, 0}},  // a leap day
        {kMax, {7, 14, 3, 19, 0, 138, 2, 18, 0}},
        {kMin, {52, 45, 20, 13, 11, 1, 5, 346, 0}},
    };
    uint64_t previous = 0;
    for (const Case& c : cases) {
        put_u32(100, (uint32_t)c.seconds);
        uint64_t block = call(native_gmtime, {100});
        ASSERT_NE(block, 0u) << c.seconds;
        EXPECT_EQ(fields_at(block), c.fields) << c.seconds;
        EXPECT_EQ(vm_block_size(&instance_, &memory_[block]), 36);
        EXPECT_NE(block, previous);  // a new block every call
        previous = block;
    }
    // The total is one block per case plus the block present at the start.
    EXPECT_EQ(heap_blocks(), 1 + std::size(cases));
}

// Each of these five natives takes one address. From kMemorySize - 2, not even 4 bytes fit, so it
// answers 0 with code 5. Address 0 answers 0 with code 0, and no arguments answers 0.
TEST_F(ClibTime, BrokenDownNativesRefuseBadAddresses) {
    const Native natives[] = {native_gmtime, native_localtime, native_ctime,
                              native_asctime, native_mktime};
    for (Native native : natives) {
        EXPECT_EQ(call(native, {kMemorySize - 2}), 0u);
        EXPECT_EQ(get_last_error(), 5);
        EXPECT_EQ(call(native, {0}), 0u);
        EXPECT_EQ(get_last_error(), 0);
        EXPECT_EQ(call(native, {}), 0u);
    }
    // asctime reads all 36 bytes, and only 35 remain from kMemorySize - 35.
    EXPECT_EQ(call(native_asctime, {kMemorySize - 35}), 0u);  // 36 bytes needed
    // No failing call left a block behind.
    EXPECT_EQ(heap_blocks(), 1u);
}

TEST_F(ClibTime, LocaltimeAndMktimeRoundTrip) {
    // Using kMax - 86400 keeps a day's margin below the 32-bit maximum.
    for (int32_t seconds : {0, 951782400, 1234567890, 86400 * 365 * 30, kMax - 86400}) {
        put_u32(100, (uint32_t)seconds);
        uint64_t block = call(native_localtime, {100});
        ASSERT_NE(block, 0u);
        EXPECT_EQ(call(native_mktime, {block}), integer(seconds)) << seconds;
    }
}

// mktime reads the fields and works out the time, but writes nothing back.
TEST_F(ClibTime, MktimeLeavesTheFieldsAsTheyWere) {
    // Month 13 of 2000 is February 2001; its day 40 is 12 March 2001.
    const Fields unnormalised = {0, 0, 12, 40, 13, 100, 0, 0, -1};
    put_fields(200, unnormalised);
    put_fields(300, {0, 0, 12, 12, 2, 101, 0, 0, -1});
    uint64_t seconds = call(native_mktime, {200});
    // The unnormalised and normalised forms name the same instant, so both give the same seconds.
    EXPECT_EQ(seconds, call(native_mktime, {300}));
    EXPECT_NE(seconds, integer(-1));
    EXPECT_EQ(fields_at(200), unnormalised);
}

// Each case lies outside the 32-bit range, or overflows when normalised, and must answer -1.
TEST_F(ClibTime, MktimeBeyondThirtyTwoBitsFails) {
    const Fields cases[] = {
        {0, 0, 12, 1, 0, 200, 0, 0, 0},                     // 2100
        {0, 0, 12, 1, 0, -100, 0, 0, 0},                    // 1800
        {kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax},
        {kMin, kMin, kMin, kMin, kMin, kMin, kMin, kMin, kMin},
    };
    for (const Fields& fields : cases) {
        put_fields(200, fields);
        EXPECT_EQ(call(native_mktime, {200}), integer(-1)) << fields[5];
    }
}

// User slot 3 holds the current asctime text. The second call frees the first text, so the count
// stays at 2.
TEST_F(ClibTime, AsctimeKeepsOneTextInItsSlot) {
    put_fields(200, {0, 0, 0, 1, 0, 70, 4, 0, 0});
    uint64_t first = call(native_asctime, {200});
    ASSERT_NE(first, 0u);
    EXPECT_EQ(string_at(first), "Thu Jan  1 00:00:00 1970\n");
    EXPECT_EQ(instance_.user_slots[3], first);

    put_fields(200, {7, 14, 3, 19, 0, 138, 2, 18, 0});
    uint64_t second = call(native_asctime, {200});
    EXPECT_EQ(string_at(second), "Tue Jan 19 03:14:07 2038\n");
    EXPECT_EQ(instance_.user_slots[3], second);
    EXPECT_EQ(heap_blocks(), 2u);
}

// Each field is clamped into its range on its own, without normalising. For example, sec 99
// becomes 60, min -5 becomes 0, hour 30 becomes 23, mday 0 becomes 1, mon 12 becomes December and
// wday 7 becomes Saturday. The printed year stays within 0..9999.
TEST_F(ClibTime, AsctimeClampsHostileFields) {
    struct Case {
        Fields fields;
        const char* text;
    } cases[] = {
        {{99, -5, 30, 0, 12, kMax, 7, 400, 5}, "Sat Dec  1 23:00:60 9999\n"},
        {{kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax}, "Sat Dec 31 23:59:60 9999\n"},
        {{kMin, kMin, kMin, kMin, kMin, kMin, kMin, kMin, kMin}, "Sun Jan  1 00:00:00 0\n"},
        {{0, 0, 0, 1, -1, 70, -1, 0, 0}, "Sun Jan  1 00:00:00 1970\n"},
    };
    for (const Case& c : cases) {
        put_fields(200, c.fields);
        uint64_t text = call(native_asctime, {200});
        ASSERT_NE(text, 0u) << c.text;
        EXPECT_EQ(string_at(text), c.text);
        EXPECT_EQ(fields_at(200), c.fields);  // the module's fields unchanged
    }
}

// ctime answers the same text as asctime of localtime, but keeps it in slot 4, apart from
// asctime's slot 3.
TEST_F(ClibTime, CtimeIsAsctimeOfLocaltime) {
    put_u32(100, 1234567890);
    uint64_t local = call(native_localtime, {100});
    std::string expected = string_at(call(native_asctime, {local}));
    uint64_t text = call(native_ctime, {100});
    ASSERT_NE(text, 0u);
    EXPECT_EQ(string_at(text), expected);
    EXPECT_EQ(instance_.user_slots[4], text);
    EXPECT_NE(instance_.user_slots[3], text);  // each text in its own slot
}

// The arguments are destination, max, format and fields. The 19-character text needs 20 bytes with
// its terminator, so max 19 answers 0 with code 0. From kMemorySize - 19, the max bytes would pass
// the end and are refused with code 5.
TEST_F(ClibTime, StrftimeWritesAtMostMax) {
    put_fields(200, {0, 0, 0, 29, 1, 100, 2, 59, 0});
    put_string(300, "%Y-%m-%d %H:%M:%S");
    const std::string text = "2000-02-29 00:00:00";
    struct Case {
        uint32_t dst;
        uint64_t max;
        uint64_t result;
        int code;
    } cases[] = {
        {1000, 20, 19, 0},
        {1000, 19, 0, 0},  // no room for the terminator: 0
        {1000, 0, 0, 0},
        {kMemorySize - 20, 20, 19, 0},
        {kMemorySize - 19, 20, 0, 5},  // max bytes must lie in memory
        {1000, integer(-1), 0, 5},
    };
    for (const Case& c : cases) {
        // Everything from the destination to the end of memory is marked with '#'.
        memset(&memory_[c.dst], '#', kMemorySize - c.dst);
        EXPECT_EQ(call(native_strftime, {c.dst, c.max, 300, 200}), c.result)
            << c.dst << " " << c.max;
        EXPECT_EQ(get_last_error(), c.code);
        if (c.result) {
            EXPECT_EQ(string_at(c.dst), text);
        }
        // Nothing beyond the max bytes.
        if (c.dst + c.max < kMemorySize && c.max <= 20) {
            EXPECT_EQ(memory_[c.dst + c.max], '#');
        }
    }
    // Called with three arguments, strftime answers 0.
    EXPECT_EQ(call(native_strftime, {1000, 20, 300}), 0u);
}

// Clamped fields give the largest values: weekday Saturday, month December, day 31, hour 23, yday
// 365 printed as 366, and year 9999.
TEST_F(ClibTime, StrftimeClampsHostileFields) {
    put_string(300, "%a %b %d %H %j %Y");
    struct Case {
        Fields fields;
        const char* text;
    } cases[] = {
        {{kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax}, "Sat Dec 31 23 366 9999"},
        {{kMin, kMin, kMin, kMin, kMin, kMin, kMin, kMin, kMin}, "Sun Jan 01 00 001 0"},
        {{0, 0, 0, 1, 12, 70, 7, 0, 0}, "Sat Dec 01 00 001 1970"},
    };
    for (const Case& c : cases) {
        put_fields(200, c.fields);
        uint64_t length = call(native_strftime, {1000, 64, 300, 200});
        EXPECT_EQ(string_at(1000), c.text);
        EXPECT_EQ(length, strlen(c.text));
    }
    // Every field's widest text, many times over, still stops at max.
    std::string wide;
    // Forty copies of the widest conversions far exceed 100 bytes. The call answers 0 and leaves
    // byte 1100, one past max, untouched.
    for (int i = 0; i < 40; ++i) wide += "%c %Z %A %B ";
    put_string(3000, wide);
    put_fields(200, {kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax});
    memset(&memory_[1000], '#', 200);
    EXPECT_EQ(call(native_strftime, {1000, 100, 3000, 200}), 0u);
    EXPECT_EQ(memory_[1100], '#');
}

TEST_F(ClibTime, StrftimeFormatInsideTheDestination) {
    put_fields(200, {0, 0, 0, 29, 1, 100, 2, 59, 0});
    put_string(1000, "%Y/%m/%d");
    // The format lies at the destination itself. The expected text shows the whole format took
    // effect even though the output overwrote it.
    EXPECT_EQ(call(native_strftime, {1000, 32, 1000, 200}), 10u);
    EXPECT_EQ(string_at(1000), "2000/02/29");
}

// The stored time must fall between host readings taken before and after the call.
TEST_F(ClibTime, TimeStoresWhenGivenAPlace) {
    int32_t before = (int32_t)time(nullptr);
    uint64_t now = call(native_time, {100});
    int32_t after = (int32_t)time(nullptr);
    EXPECT_GE((int32_t)now, before);
    EXPECT_LE((int32_t)now, after);
    EXPECT_EQ(u32_at(100), (uint32_t)now);

    EXPECT_GE((int32_t)call(native_time, {0}), before);
    // When the store is refused with code 5, time still answers the current time.
    EXPECT_GE((int32_t)call(native_time, {kMemorySize - 3}), before);  // no place: still the time
    EXPECT_EQ(get_last_error(), 5);
    EXPECT_EQ(call(native_time, {}), 0u);
}

// The values are milliseconds on the platform clock. After a 20 ms sleep, the second reading is at
// least 20 past the first and no later than a fresh clock_ms.
TEST_F(ClibTime, ClockCountsMillisecondsOfTheProcess) {
    uint32_t before = clock_ms();
    uint64_t first = call(native_clock, {});
    sleep_ms(20);
    uint64_t second = call(native_clock, {});
    EXPECT_GE((uint32_t)first, before);
    EXPECT_GE((uint32_t)second, (uint32_t)first + 20);
    EXPECT_LE((uint32_t)second, clock_ms());
}

TEST_F(ClibTime, Difftime) {
    EXPECT_EQ(as_real(call(native_difftime, {10, 3})), 7.0);
    // kMin - kMax is -4294967295, which shows both times are taken as signed 32-bit values and the
    // difference as a real.
    EXPECT_EQ(as_real(call(native_difftime, {integer(kMin), integer(kMax)})), -4294967295.0);
    // With one argument, difftime answers 0.
    EXPECT_EQ(call(native_difftime, {10}), 0u);
}

}  // namespace
