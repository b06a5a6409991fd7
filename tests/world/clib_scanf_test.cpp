// The input engine through sscanf, fscanf and scanf: stored widths (always
// 4 bytes for numbers), strings and scan sets, "%c" widths, the total that
// "%n" stores, the step-by-step total at mismatches and the end of input, and
// destinations at the edge of instance memory.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "world/clib/clib.h"
#include "world/clib/clib_file_table.h"
#include "world/native_fixture.h"

namespace {

constexpr uint32_t kInput = 100, kFormat = 1200, kDestination = 2400, kStride = 64;

class ClibScanf : public NativeFixture {
protected:
    uint64_t sscanf_(const std::string& input, const std::string& format,
                     std::vector<uint64_t> addresses) {
        put_string(kInput, input);
        put_string(kFormat, format);
        addresses.insert(addresses.begin(), {kInput, kFormat});
        return call(native_sscanf, addresses);
    }
    static uint64_t destination(size_t i) { return kDestination + kStride * i; }

    // A destination as the case expects it: 'i' 4-byte integer, 'f' 4-byte
    // VM float, 's' string, 'c' the expected bytes and nothing after them,
    // 'u' untouched.
    std::string stored(char kind, size_t i, size_t length) const {
        uint32_t address = (uint32_t)destination(i);
        switch (kind) {
        case 'i':
            return std::to_string((int32_t)u32_at(address));
        case 'f': {
            char text[64];
            snprintf(text, sizeof text, "%g", vmf_to_double(u32_at(address), 4));
            return text;
        }
        case 's':
            return string_at(address);
        case 'c':
            return memory_[address + length] == 'x'
                       ? std::string((const char*)&memory_[address], length)
                       : "(written past the width)";
        default:
            return u32_at(address) == 0x78787878u ? "" : "(written)";
        }
    }
};

TEST_F(ClibScanf, ConversionsStoreTheirValues) {
    struct Case {
        const char* input;
        const char* format;
        const char* kinds;
        int32_t total;
        std::vector<std::string> expected;
    } cases[] = {
        {"12 -7", "%d %d", "ii", 2, {"12", "-7"}},
        {"0x1f 017 ff 0XA", "%i %i %x %X", "iiii", 4, {"31", "15", "255", "10"}},
        {"3.5 -0.25 1e2", "%f %lf %e", "fff", 3, {"3.5", "-0.25", "100"}},
        {"hello world", "%s %s", "ss", 2, {"hello", "world"}},
        {"abc123", "%[a-z]%d", "si", 2, {"abc", "123"}},
        {"xyz!rest", "%[^!]!%s", "ss", 2, {"xyz", "rest"}},
        {"abcdef", "%3c%s", "cs", 2, {"abc", "def"}},
        {"ab", "%5c", "c", 1, {"ab"}},  // cut short by the end of input
        {"a b", "%c %c", "cc", 2, {"a", "b"}},
        {"10 20", "%*d %d", "i", 1, {"20"}},
        {"ab1", "%*[a-z]%d", "i", 1, {"1"}},
        {"xyz5", "%*3c%d", "i", 1, {"5"}},
        // "%n" stores the total so far, not a character count.
        {"12 34", "%d%n %d", "iii", 2, {"12", "1", "34"}},
        // Numbers are stored as 4 bytes whatever the size prefix.
        {"7", "%hd", "i", 1, {"7"}},
        {"-2", "%hhd", "i", 1, {"-2"}},
        {"4294967297", "%lld", "i", 1, {"1"}},
        {"  42", "%p", "i", 1, {"66"}},
        {"%5", "%%%d", "i", 1, {"5"}},
        {"5", "%d%", "i", 1, {"5"}},  // a format ending inside a directive
        // Each step adds the host's result and the scan goes on: a mismatch
        // adds 0, the end of input -1.
        {"abc", "%d%s", "us", 1, {"", "abc"}},
        {"", "%d", "u", -1, {""}},
        {"5", "%d,%d", "iu", -1, {"5", ""}},
        {"  ", " %d", "u", -1, {""}},
    };
    for (const Case& c : cases) {
        memset(&memory_[kDestination], 'x', kStride * 8);
        std::vector<uint64_t> addresses;
        for (size_t i = 0; c.kinds[i]; ++i) addresses.push_back(destination(i));
        EXPECT_EQ(sscanf_(c.input, c.format, addresses), integer(c.total))
            << "'" << c.input << "' '" << c.format << "'";
        for (size_t i = 0; c.kinds[i]; ++i)
            EXPECT_EQ(stored(c.kinds[i], i, c.expected[i].size()), c.expected[i])
                << "'" << c.input << "' '" << c.format << "' #" << i;
    }
}

TEST_F(ClibScanf, RefusedConversionsReturnZeroAndStoreNothing) {
    const uint32_t edge = kMemorySize - 8;
    struct Case {
        const char* name;
        const char* input;
        std::string format;
        std::vector<uint64_t> addresses;
        bool access_denied;
        bool edge_kept;  // false where a first conversion rightly stored there
    } cases[] = {
        {"integer past the end", "5", "%d", {kMemorySize - 2}, true, true},
        {"integer at 0", "5", "%d", {0}, false, true},
        {"float past the end", "1.5", "%f", {kMemorySize - 3}, true, true},
        {"string past the end", "hello", "%s", {kMemorySize - 5}, true, true},
        {"scan set past the end", "hello", "%[a-z]", {kMemorySize - 5}, true, true},
        {"chars past the end", "abcde", "%5c", {kMemorySize - 4}, true, true},
        {"count past the end", "5", "%d%n", {edge, kMemorySize - 2}, true, false},
        {"char width over 1023", "a", "%2000c", {edge}, false, true},
        {"positional", "5", "%1$d", {edge}, false, true},
        {"allocating", "5", "%ms", {edge}, false, true},
        {"empty scan set", "]", "%[]", {edge}, false, true},
        {"directive over 1023", "5", "%" + std::string(1100, '1') + "d", {edge}, false, true},
        {"missing address", "5 6", "%d %d", {edge}, false, false},
    };
    for (const Case& c : cases) {
        memset(&memory_[edge], 'y', 8);
        EXPECT_EQ(sscanf_(c.input, c.format, c.addresses), 0u) << c.name;
        EXPECT_EQ(get_last_error() == ERROR_ACCESS_DENIED, c.access_denied) << c.name;
        if (c.edge_kept) {
            EXPECT_EQ(std::string((const char*)&memory_[edge], 8), "yyyyyyyy") << c.name;
        }
    }
    // Exactly fitting at the end is fine.
    EXPECT_EQ(sscanf_("hello", "%s", {kMemorySize - 6}), 1u);
    EXPECT_EQ(std::string((const char*)&memory_[kMemorySize - 6], 6), std::string("hello\0", 6));
    EXPECT_EQ(sscanf_("abcd", "%4c", {kMemorySize - 4}), 1u);
    EXPECT_EQ(std::string((const char*)&memory_[kMemorySize - 4], 4), "abcd");
}

TEST_F(ClibScanf, StringsAreReadAtMost1023CharactersAtATime) {
    const uint32_t input = 4200, first = 6000, second = 7100;
    put_string(input, std::string(1500, 'a'));
    put_string(kFormat, "%s%s");
    EXPECT_EQ(call(native_sscanf, {input, kFormat, first, second}), 2u);
    EXPECT_EQ(string_at(first), std::string(1023, 'a'));
    EXPECT_EQ(string_at(second), std::string(477, 'a'));
}

TEST_F(ClibScanf, StoresOverTheInputDoNotUnterminateIt) {
    // "%4c" writes over the input's terminator; the engine reads a copy, so
    // the next conversion sees the end of input rather than memory beyond.
    memset(&memory_[0], 'z', 200);
    put_string(kInput, "abcd");
    put_string(kFormat, "%4c%s");
    EXPECT_EQ(call(native_sscanf, {kInput, kFormat, kInput + 2, kDestination}), 0u);
}

TEST_F(ClibScanf, MissingArgumentsAndBadStringsFail) {
    put_string(kInput, "5");
    put_string(kFormat, "%d");
    EXPECT_EQ(call(native_sscanf, {kInput}), 0u);
    EXPECT_EQ(call(native_sscanf, {0, kFormat, kDestination}), 0u);
    EXPECT_EQ(call(native_sscanf, {kInput, kMemorySize + 4, kDestination}), 0u);
    EXPECT_EQ(call(native_fscanf, {99, kFormat, kDestination}), 0u);
    EXPECT_EQ(call(native_fscanf, {1}), 0u);
    EXPECT_EQ(call(native_scanf, {}), 0u);
}

TEST_F(ClibScanf, FscanfReadsItsStream) {
    uint64_t handle = call(native_tmpfile, {});
    ASSERT_GE(handle, 4u);
    put_string(kInput, "42 abc xy");
    EXPECT_GE(arg_int(call(native_fputs, {kInput, handle})), 0);
    EXPECT_EQ(call(native_rewind, {handle}), 0u);
    memset(&memory_[kDestination], 'x', kStride * 3);
    put_string(kFormat, "%d %s %5c");
    EXPECT_EQ(call(native_fscanf,
                   {handle, kFormat, destination(0), destination(1), destination(2)}),
              3u);
    EXPECT_EQ(u32_at(destination(0)), 42u);
    EXPECT_EQ(string_at(destination(1)), "abc");
    EXPECT_EQ(std::string((const char*)&memory_[destination(2)], 3), "xyx");  // 2 read
    put_string(kFormat, "%d");
    EXPECT_EQ(call(native_fscanf, {handle, kFormat, destination(0)}), integer(-1));
    EXPECT_EQ(call(native_fclose, {handle}), 0u);
}

TEST_F(ClibScanf, ScanfReadsStandardInput) {
    char path[] = "/tmp/u3d_scanf_stdin_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::ofstream(path) << "7 eight\n";
    ASSERT_NE(freopen(path, "r", stdin), nullptr);
    file_table_use_host_input(true);
    put_string(kFormat, "%d %s");
    EXPECT_EQ(call(native_scanf, {kFormat, destination(0), destination(1)}), 2u);
    EXPECT_EQ(u32_at(destination(0)), 7u);
    EXPECT_EQ(string_at(destination(1)), "eight");
    close(fd);
    remove(path);
}

}  // namespace
