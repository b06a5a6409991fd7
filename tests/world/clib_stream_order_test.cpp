// Orders of stream operations that C leaves undefined, as module code may
// make them. The host's library answers several of them by freeing a buffer
// it never allocated (the process aborts), so the table settles each one:
// every sequence below must run to its end with the answers given. The
// first ones are what a hostile stream sent to crash clients and servers.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/client_dir.h"
#include "platform/write_quota.h"
#include "world/clib/clib.h"
#include "world/clib/clib_file_table.h"
#include "world/clib/clib_state.h"
#include "world/client_dir_fixture.h"
#include "world/natives.h"

namespace {


// These are the module addresses of the file name, the fopen mode string and the read buffer. They
// are far enough apart that "data.txt" and the mode strings cannot overlap.
constexpr uint32_t kName = 100, kMode = 400, kBuffer = 1000;
// Stands for the handle of the stream under test in a step's arguments.
constexpr uint64_t H = 0xFFFF0000FFFF0000ull;

// This is where each case's stream comes from. Both files start from the same three bytes, so a
// case's final content shows what its writes did.
enum Stream {
    STANDARD_INPUT,   // handle 1, empty
    READ_FILE,        // "data.txt" holding "abc", mode "r"
    UPDATE_FILE,      // the same, mode "r+"
    TEMPORARY_FILE,   // tmpfile
};

// A step is one native call. Its expected result is written as a 32-bit int, so end of file is
// simply -1.
struct Step {
    const char* what;
    Native native;
    std::vector<uint64_t> arguments;
    int32_t result;
};

// A case is a stream kind and the steps run on it, in order, within one C library state.
struct Case {
    const char* what;
    Stream stream;
    std::vector<Step> steps;
    const char* file_after;  // "data.txt" once the state is released; none: not checked
};

// This is the result the table expects wherever a call reports end of file or failure.
const int32_t kEOF = -1;

std::vector<Case> cases() {
    // On an open stream, the table pins these rules. setvbuf succeeds only while nothing else has
    // used the stream, and a feof or a failed setvbuf counts as use. Standard streams refuse
    // setvbuf. Only one character can be pushed back. A successful seek drops it, while a failed
    // one keeps it. A closed handle refuses reads, writes, seeks and flushes.
    return {
        {"ungetc, setvbuf, getchar, getchar on standard input", STANDARD_INPUT,
         {{"ungetc", native_ungetc, {'A', H}, 'A'},
          {"setvbuf", native_setvbuf, {H, 0, _IONBF, 0}, -1},
          {"getchar", native_getchar, {}, 'A'},
          {"getchar", native_getchar, {}, kEOF}},
         nullptr},
        {"ungetc, setbuf, getchar, getchar on standard input", STANDARD_INPUT,
         {{"ungetc", native_ungetc, {'A', H}, 'A'},
          {"setbuf", native_setbuf, {H, 0}, 0},
          {"getchar", native_getchar, {}, 'A'},
          {"getchar", native_getchar, {}, kEOF}},
         nullptr},
        {"setvbuf on a fresh standard stream", STANDARD_INPUT,
         {{"setvbuf stdin", native_setvbuf, {H, 0, _IOFBF, 64}, -1},
          {"setvbuf stdout", native_setvbuf, {FILE_HANDLE_STDOUT, 0, _IONBF, 0}, -1},
          {"setvbuf stderr", native_setvbuf, {FILE_HANDLE_STDERR, 0, _IOFBF, 64}, -1},
          {"getchar", native_getchar, {}, kEOF}},
         nullptr},
        {"fgetc, ungetc, setvbuf, fgetc, fgetc on a file", READ_FILE,
         {{"fgetc", native_fgetc, {H}, 'a'},
          {"ungetc", native_ungetc, {'X', H}, 'X'},
          {"setvbuf", native_setvbuf, {H, 0, _IONBF, 0}, -1},
          {"fgetc", native_fgetc, {H}, 'X'},
          {"fgetc", native_fgetc, {H}, 'b'}},
         "abc"},
        {"setvbuf before anything else, then ungetc and reads", READ_FILE,
         {{"setvbuf", native_setvbuf, {H, 0, _IONBF, 0}, 0},
          {"fgetc", native_fgetc, {H}, 'a'},
          {"ungetc", native_ungetc, {'X', H}, 'X'},
          {"fgetc", native_fgetc, {H}, 'X'},
          {"fgetc", native_fgetc, {H}, 'b'},
          {"setvbuf again", native_setvbuf, {H, 0, _IOFBF, 0}, -1}},
         nullptr},
        {"a second setvbuf is too late; an unsuccessful one is not", READ_FILE,
         {{"setvbuf, bad mode", native_setvbuf, {H, 0, 99, 0}, -1},
          {"setvbuf", native_setvbuf, {H, 0, _IOLBF, 0}, 0},
          {"setvbuf again", native_setvbuf, {H, 0, _IONBF, 0}, -1},
          {"fgetc", native_fgetc, {H}, 'a'}},
         nullptr},
        {"any operation counts as use: feof, then setbuf", READ_FILE,
         {{"feof", native_feof, {H}, 0},
          {"setbuf", native_setbuf, {H, 0}, 0},
          {"setvbuf", native_setvbuf, {H, 0, _IONBF, 0}, -1},
          {"fgetc", native_fgetc, {H}, 'a'}},
         nullptr},
        {"ungetc twice", READ_FILE,
         {{"ungetc", native_ungetc, {'X', H}, 'X'},
          {"ungetc", native_ungetc, {'Y', H}, kEOF},
          {"fgetc", native_fgetc, {H}, 'X'},
          {"fgetc", native_fgetc, {H}, 'a'}},
         nullptr},
        {"ungetc after the end of the file", READ_FILE,
         {{"fseek to the end", native_fseek, {H, 0, SEEK_END}, 0},
          {"fgetc", native_fgetc, {H}, kEOF},
          {"feof", native_feof, {H}, 16},
          {"ungetc", native_ungetc, {'Z', H}, 'Z'},
          {"feof", native_feof, {H}, 0},
          {"fgetc", native_fgetc, {H}, 'Z'},
          {"fgetc", native_fgetc, {H}, kEOF}},
         nullptr},
        {"fflush after ungetc on a stream being read", UPDATE_FILE,
         {{"fgetc", native_fgetc, {H}, 'a'},
          {"ungetc", native_ungetc, {'X', H}, 'X'},
          {"fflush", native_fflush, {H}, 0},
          {"fgetc", native_fgetc, {H}, 'X'},
          {"fgetc", native_fgetc, {H}, 'b'}},
         "abc"},
        {"read, ungetc, write: the write goes where the pushed-back character was", UPDATE_FILE,
         {{"fgetc", native_fgetc, {H}, 'a'},
          {"ungetc", native_ungetc, {'X', H}, 'X'},
          {"fputc", native_fputc, {'W', H}, 'W'},
          {"fgetc", native_fgetc, {H}, 'b'}},
         "Wbc"},
        {"write, ungetc, read", UPDATE_FILE,
         {{"fputc", native_fputc, {'W', H}, 'W'},
          {"ungetc", native_ungetc, {'X', H}, 'X'},
          {"fgetc", native_fgetc, {H}, 'X'},
          {"fgetc", native_fgetc, {H}, 'b'},
          {"fputc", native_fputc, {'V', H}, 'V'}},
         "WbV"},
        {"ungetc, then fread", READ_FILE,
         {{"fgetc", native_fgetc, {H}, 'a'},
          {"ungetc", native_ungetc, {'X', H}, 'X'},
          {"fread", native_fread, {kBuffer, 1, 3, H}, 3},
          {"fgetc", native_fgetc, {H}, kEOF}},
         nullptr},
        {"ungetc, then a seek drops the character", STANDARD_INPUT,
         {{"ungetc", native_ungetc, {'Q', H}, 'Q'},
          {"fseek", native_fseek, {H, 0, SEEK_SET}, 0},
          {"getchar", native_getchar, {}, kEOF}},
         nullptr},
        {"ungetc, then gets reads the character", STANDARD_INPUT,
         {{"ungetc", native_ungetc, {'Q', H}, 'Q'},
          {"gets", native_gets, {kBuffer}, (int32_t)kBuffer},
          {"ungetc", native_ungetc, {'\n', H}, '\n'},
          {"gets", native_gets, {kBuffer}, (int32_t)kBuffer},
          {"gets at the end", native_gets, {kBuffer}, 0}},
         nullptr},
        // Found by the interpreter fuzzer: a seek that failed still counted as
        // one, so the write before it was taken as settled and the push-back
        // after it went into the host's write buffer (a double free at fclose).
        {"write, a seek that fails, ungetc, read, close", UPDATE_FILE,
         {{"fputc", native_fputc, {'W', H}, 'W'},
          {"fseek with no such origin", native_fseek, {H, (uint64_t)-3, 0x98000002}, kEOF},
          {"ungetc", native_ungetc, {'u', H}, 'u'},
          {"fgetc", native_fgetc, {H}, 'u'},
          {"fgetc", native_fgetc, {H}, 'b'},
          {"fclose", native_fclose, {H}, 0}},
         "Wbc"},
        {"a seek that fails keeps the pushed-back character", READ_FILE,
         {{"fgetc", native_fgetc, {H}, 'a'},
          {"ungetc", native_ungetc, {'X', H}, 'X'},
          {"fseek with no such origin", native_fseek, {H, 0, 77}, kEOF},
          {"a second ungetc", native_ungetc, {'Y', H}, kEOF},
          {"fgetc", native_fgetc, {H}, 'X'},
          {"fseek done", native_fseek, {H, 0, SEEK_SET}, 0},
          {"ungetc after the seek", native_ungetc, {'Z', H}, 'Z'},
          {"fgetc", native_fgetc, {H}, 'Z'}},
         "abc"},
        {"every operation on a closed stream", READ_FILE,
         {{"fclose", native_fclose, {H}, 0},
          {"fgetc", native_fgetc, {H}, kEOF},
          {"ungetc", native_ungetc, {'X', H}, kEOF},
          {"setvbuf", native_setvbuf, {H, 0, _IONBF, 0}, 0},
          {"setbuf", native_setbuf, {H, 0}, 0},
          {"fflush", native_fflush, {H}, kEOF},
          {"fputc", native_fputc, {'x', H}, kEOF},
          {"fseek", native_fseek, {H, 0, SEEK_SET}, kEOF},
          {"ftell", native_ftell, {H}, kEOF},
          {"feof", native_feof, {H}, kEOF},
          {"fclose again", native_fclose, {H}, kEOF}},
         "abc"},
        {"reading the standard output and error", STANDARD_INPUT,
         {{"fgetc stdout", native_fgetc, {FILE_HANDLE_STDOUT}, kEOF},
          {"ferror stdout", native_ferror, {FILE_HANDLE_STDOUT}, 0},
          {"fgets stderr", native_fgets, {kBuffer, 8, FILE_HANDLE_STDERR}, 0},
          {"fread stdout", native_fread, {kBuffer, 1, 1, FILE_HANDLE_STDOUT}, 0},
          {"ungetc stdout", native_ungetc, {'x', FILE_HANDLE_STDOUT}, kEOF}},
         nullptr},
        {"freopen makes a fresh stream that may be buffered", READ_FILE,
         {{"fgetc", native_fgetc, {H}, 'a'},
          {"ungetc", native_ungetc, {'X', H}, 'X'},
          {"freopen", native_freopen, {kName, kMode, H}, -2},  // -2: the handle itself
          {"setvbuf", native_setvbuf, {H, 0, _IONBF, 0}, 0},
          {"fgetc", native_fgetc, {H}, 'a'}},
         nullptr},
        {"a temporary file: buffering first, then writes and reads", TEMPORARY_FILE,
         {{"setvbuf", native_setvbuf, {H, 0, _IOLBF, 0}, 0},
          {"fputc", native_fputc, {'t', H}, 't'},
          {"ungetc", native_ungetc, {'u', H}, 'u'},
          {"fgetc", native_fgetc, {H}, 'u'},
          {"rewind", native_rewind, {H}, 0},
          {"fgetc", native_fgetc, {H}, 't'},
          {"setvbuf", native_setvbuf, {H, 0, _IONBF, 0}, -1}},
         nullptr},
    };
}

// This fixture works in the client directory that ClientDirFixture provides, where each case
// writes data.txt before opening it.
class ClibStreamOrder : public ClientDirFixture {
protected:
    // This always writes the name and mode, then returns the standard input handle, a tmpfile
    // handle, or the result of opening data.txt with mode "r+" for UPDATE_FILE and "r" otherwise.
    uint64_t open_stream(Stream stream) {
        put_string(kName, "data.txt");
        put_string(kMode, stream == UPDATE_FILE ? "r+" : "r");
        switch (stream) {
        case STANDARD_INPUT: return FILE_HANDLE_STDIN;
        case TEMPORARY_FILE: return call(native_tmpfile, {});
        default: return call(native_fopen, {kName, kMode});
        }
    }
    // This reads data.txt from directory_ in binary and returns all of it.
    std::string data() {
        std::ifstream in(directory_ + "data.txt", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Each sequence runs in a C library state of its own, so that what one
// leaves on a standard stream cannot help or hide another.
TEST_F(ClibStreamOrder, UndefinedOrdersAreSettled) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // The file is rewritten to "abc" for every case, since update cases change it.
        std::ofstream(directory_ + "data.txt", std::ios::binary) << "abc";
        // Each case gets a new state, so push-backs and buffering left on a standard stream by an
        // earlier case cannot affect it.
        ClibState* state = clib_state_create({WRITE_FILE_LIMIT_DEFAULT, WRITE_TOTAL_LIMIT_DEFAULT, 16});
        ASSERT_NE(state, nullptr);
        // clib_state_enter returns the state that was current. It is entered again before the new
        // state is released, so the release never applies to the state in use.
        ClibState* previous = clib_state_enter(state);
        uint64_t handle = open_stream(c.stream);
        ASSERT_NE(handle, 0u);
        for (const Step& step : c.steps) {
            // The arguments are copied so that the shared table stays unchanged for later cases.
            std::vector<uint64_t> arguments = step.arguments;
            for (uint64_t& argument : arguments)
                if (argument == H) argument = handle;
            int32_t expected = step.result == -2 ? (int32_t)handle : step.result;
            // Results are compared as 32-bit ints against the table, and any mismatch is reported
            // with the step's name.
            EXPECT_EQ(arg_int(call(step.native, arguments)), expected) << step.what;
        }
        clib_state_enter(previous);
        clib_state_release(state);
        // For example: read 'a', push back 'X', then write 'W'. The write lands where the
        // pushed-back character stood, at offset 0, giving "Wbc".
        if (c.file_after) {
            EXPECT_EQ(data(), c.file_after);
        }
    }
}

}  // namespace
