// Module files: section list, code image and its padding, and refusal of
// files that end inside their section list or are too large.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "vm/module.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lets unique_ptr release modules through module_free, so every parsed module is freed even when
// an ASSERT returns early from a test.
struct ModuleDeleter {
    void operator()(Module* module) const { module_free(module); }
};
using ModulePtr = std::unique_ptr<Module, ModuleDeleter>;

// Hands the whole vector to module_from_bytes. A null result becomes an empty ModulePtr, which the
// first assertion of expect_module then rejects.
ModulePtr parse(const Bytes& file) { return ModulePtr(module_from_bytes(file.data(), file.size())); }

// Checks everything a parsed file module must hold.
void expect_module(const Module* module, size_t file_size, const std::vector<Bytes>& sections,
                   const Bytes& image) {
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->kind, MODULE_FILE);
    EXPECT_EQ(module->size, (int32_t)file_size);
    // code_end is one past the file size. For the 12-byte "one section" file it is 13, although
    // that file's code image holds just 2 bytes.
    EXPECT_EQ(module->code_end, file_size + 1);
    EXPECT_EQ(module->section_count, (int32_t)sections.size());
    EXPECT_EQ(module->sections, sections);
    // The code buffer must reach code_end plus CODE_PADDING, so it is at least the file size + 1 +
    // CODE_PADDING bytes long.
    ASSERT_GE(module->code.size(), (size_t)module->code_end + CODE_PADDING);
    EXPECT_EQ(Bytes(module->code.begin(), module->code.begin() + (ptrdiff_t)image.size()), image);
    // The byte after the image and everything up to code_end + padding is 0.
    for (size_t i = image.size(); i < module->code.size(); ++i)
        ASSERT_EQ(module->code[i], 0) << "code byte " << i;
}

// name feeds SCOPED_TRACE, file is the input, sections are the payloads expected in order, and
// image is the code expected at the start of the code buffer.
struct ParseCase {
    const char* name;
    Bytes file;
    std::vector<Bytes> sections;
    Bytes image;
};

// Each section is a 4-byte little-endian length followed by that many bytes, and a zero length
// ends the list. In "two sections, no code" the lengths 1 and 3 give payloads {7} and {1,2,3}. The
// four zero bytes after them end the list and leave no code.
const ParseCase kParseCases[] = {
    {"terminator only", {0, 0, 0, 0}, {}, {}},
    {"one section", {2, 0, 0, 0, 0x41, 0x42, 0, 0, 0, 0, 0xA0, 0x05}, {{0x41, 0x42}}, {0xA0, 0x05}},
    {"two sections, no code", {1, 0, 0, 0, 7, 3, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0}, {{7}, {1, 2, 3}}, {}},
    // After the terminator everything is code, even what looks like a length.
    {"terminator ends the list", {0, 0, 0, 0, 1, 0, 0, 0, 9}, {}, {1, 0, 0, 0, 9}},
};

TEST(ModuleFromBytes, ParsesSectionsAndCode) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.name);
        ModulePtr module = parse(c.file);
        expect_module(module.get(), c.file.size(), c.sections, c.image);
    }
}

// Read little-endian, the bytes 0,1,0,0 give 256. Read big-endian they would give 65536, more than
// the 265-byte file holds.
TEST(ModuleFromBytes, SectionLengthIsLittleEndian) {
    Bytes file = {0, 1, 0, 0};  // 256
    Bytes data(256);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)i;
    file.insert(file.end(), data.begin(), data.end());
    file.insert(file.end(), {0, 0, 0, 0, 0xA0});
    ModulePtr module = parse(file);
    expect_module(module.get(), file.size(), {data}, {0xA0});
}

TEST(ModuleFromBytes, EveryCutInsideTheSectionListIsRefused) {
    const Bytes file = {2, 0, 0, 0, 'A', 'B', 3, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0xA0, 0xA0};
    // 4 + 2 + 4 + 3 + 4 = 17: two length fields, two payloads and the terminator.
    const size_t list_end = 17;  // just past the terminator
    // Every prefix shorter than 17 bytes stops inside a length field, a payload or the terminator,
    // and each must fail.
    for (size_t length = 0; length < list_end; ++length) {
        SCOPED_TRACE(length);
        // Cleared first, so the check below proves that this call set the code.
        set_last_error(0);
        EXPECT_EQ(module_from_bytes(file.data(), length), nullptr);
        EXPECT_EQ(get_last_error(), ERROR_INVALID_DATA);
    }
    // From 17 bytes on, both sections are complete and the bytes after the terminator, possibly
    // none, become the image. At length 19 the image is {0xA0, 0xA0}.
    for (size_t length = list_end; length <= file.size(); ++length) {
        SCOPED_TRACE(length);
        ModulePtr module(module_from_bytes(file.data(), length));
        expect_module(module.get(), length, {{'A', 'B'}, {1, 2, 3}},
                      Bytes(file.begin() + list_end, file.begin() + (ptrdiff_t)length));
    }
}

// Lengths larger than what is left must be refused before anything the
// size of the length is allocated (which would fail with 2 or succeed).
TEST(ModuleFromBytes, SectionLongerThanTheRestIsRefused) {
    // The first two lengths are far beyond the 4 bytes left. In the last case 9 is the payload of
    // length 1, and only three bytes remain for the next length.
    const Bytes cases[] = {
        {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
        {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0},
        {5, 0, 0, 0, 1, 2, 3, 4},           // one byte short
        {4, 0, 0, 0, 1, 2, 3, 4},           // data fits, terminator missing
        {1, 0, 0, 0, 9, 0xFF, 0xFF, 0xFF},  // second length cut short
    };
    for (const Bytes& file : cases) {
        set_last_error(0);
        EXPECT_EQ(parse(file).get(), nullptr);
        EXPECT_EQ(get_last_error(), ERROR_INVALID_DATA);
    }
}

// A stream module keeps the requested size but gets no code buffer and no sections.
TEST(ModuleCreateStream, HasNoCodeAndKeepsItsSize) {
    ModulePtr module(module_create_stream(1024));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->kind, MODULE_STREAM);
    EXPECT_EQ(module->size, 1024);
    EXPECT_TRUE(module->code.empty());
    EXPECT_EQ(module->section_count, 0);
    // release hands ownership back, so module_free runs here exactly once and its return of 1 can
    // be checked; unique_ptr does not call the deleter on null.
    EXPECT_EQ(module_free(module.release()), 1);
}

class ModuleFile : public ::testing::Test {
protected:
    std::string directory_;

    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the created directory's
    // name.
    void SetUp() override {
        char pattern[] = "/tmp/u3d_module_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        // Removes the temporary directory together with every file written into it.
        std::string command = "rm -rf '" + directory_ + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    std::string write(const char* name, const Bytes& bytes) {
        std::string path = directory_ + "/" + name;
        FILE* file = fopen(path.c_str(), "wb");
        // The path is returned even when the open fails, so the read under test fails on it
        // instead.
        if (!file) return path;
        // An empty vector leaves a zero-length file.
        if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
        return path;
    }
    // A file of the given size that takes no disk space (all zero bytes).
    std::string sparse(const char* name, off_t size) {
        std::string path = directory_ + "/" + name;
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        // Extends the newly created empty file to size bytes, all of which read as zero.
        EXPECT_EQ(ftruncate(fd, size), 0);
        close(fd);
        return path;
    }
};

TEST_F(ModuleFile, ReadsLikeTheBytes) {
    const ParseCase& c = kParseCases[1];
    // Reading the file from disk must give the same module as parsing its bytes directly.
    ModulePtr module(module_read_file(write("one.xc", c.file).c_str()));
    expect_module(module.get(), c.file.size(), c.sections, c.image);
}

// Paths that cannot be read as a file give ERROR_INVALID_FUNCTION. Files that open but are empty,
// cut off or one byte over MODULE_MAX_FILE_SIZE give ERROR_INVALID_DATA.
TEST_F(ModuleFile, FailuresGiveTheirCodes) {
    struct Case {
        const char* name;
        std::string path;
        int code;
    } cases[] = {
        {"missing", directory_ + "/missing.xc", ERROR_INVALID_FUNCTION},
        {"directory", directory_, ERROR_INVALID_FUNCTION},
        {"empty", write("empty.xc", {}), ERROR_INVALID_DATA},
        {"ends inside a section", write("cut.xc", {9, 0, 0, 0, 1, 2}), ERROR_INVALID_DATA},
        {"too large", sparse("huge.xc", (off_t)MODULE_MAX_FILE_SIZE + 1), ERROR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_last_error(0);
        EXPECT_EQ(module_read_file(c.path.c_str()), nullptr);
        EXPECT_EQ(get_last_error(), c.code);
    }
}

TEST_F(ModuleFile, LargestFileIsRead) {
    // All zeros: the terminator, then code of zero bytes.
    std::string path = sparse("largest.xc", MODULE_MAX_FILE_SIZE);
    // A file of exactly MODULE_MAX_FILE_SIZE bytes is accepted.
    ModulePtr module(module_read_file(path.c_str()));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->size, MODULE_MAX_FILE_SIZE);
    EXPECT_EQ(module->code_end, (uint32_t)MODULE_MAX_FILE_SIZE + 1);
    EXPECT_GE(module->code.size(), (size_t)module->code_end + CODE_PADDING);
    EXPECT_EQ(module->section_count, 0);
}

}  // namespace
