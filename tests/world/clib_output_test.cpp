// What module code writes to the standard output and error reaches the
// terminal (or a server's log) escaped: no escape sequence, bell or carriage
// return acts, and bytes that are not UTF-8 show as \xNN, while text, tabs,
// line breaks and UTF-8 split over several writes come out as written. Files
// modules open are data and keep every byte.
#include "world/clib/clib_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "world/clib/clib.h"
#include "world/clib/clib_file_table.h"
#include "world/clib/clib_state.h"
#include "world/native_fixture.h"

namespace {

// Instance-memory offsets: text and formats are written at 100 and raw bytes for fwrite at 2000,
// far enough apart that no text here reaches the buffer.
constexpr uint32_t kText = 100, kBuffer = 2000;

class ClibOutput : public NativeFixture {
protected:
    // Each writer checks that the module is told its whole text was written.
    void print(const std::string& format) {
        put_string(kText, format);
        // The text is passed as the format with no values, so texts given to print must hold no
        // '%' directive; otherwise format.size() would not be the count printf reports.
        EXPECT_EQ(call(native_printf, {kText}), integer((int64_t)format.size()));
    }
    void fprint(int32_t handle, const std::string& format) {
        put_string(kText, format);
        EXPECT_EQ(call(native_fprintf, {(uint64_t)handle, kText}), integer((int64_t)format.size()));
    }
    void put(int32_t handle, const std::string& text) {
        put_string(kText, text);
        // fputs only promises some value other than EOF on success, so nothing stricter is
        // checked.
        EXPECT_NE(call(native_fputs, {kText, (uint64_t)handle}), integer(EOF));
    }
    void line(const std::string& text) {
        put_string(kText, text);
        EXPECT_NE(call(native_puts, {kText}), integer(EOF));
    }
    void character(int32_t handle, uint8_t c) {
        EXPECT_EQ(call(native_fputc, {c, (uint64_t)handle}), integer(c));
    }
    void write(int32_t handle, const std::string& bytes) {
        // The bytes are copied with memcpy rather than put_string so that embedded zero bytes and
        // invalid UTF-8 reach the native unchanged; with an element size of 1 the result is the
        // byte count.
        memcpy(&memory_[kBuffer], bytes.data(), bytes.size());
        EXPECT_EQ(call(native_fwrite, {kBuffer, 1, bytes.size(), (uint64_t)handle}),
                  integer((int64_t)bytes.size()));
    }
};

TEST_F(ClibOutput, StandardStreamsShowWhatATerminalWouldObey) {
    const int32_t out = FILE_HANDLE_STDOUT, err = FILE_HANDLE_STDERR;
    const struct {
        const char* what;
        std::function<void()> writes;
        std::string out, err;
    } cases[] = {
        {"plain lines stay as written",
         [&] {
             print("score\t42\n");
             line("done");
         },
         "score\t42\ndone\n", ""},
        {"a colour sequence", [&] { print("\x1b[31mred\x1b[0m\n"); }, "\\x1B[31mred\\x1B[0m\n", ""},
        {"a title sequence and a bell on standard error", [&] { fprint(err, "\x1b]0;owned\x07"); },
         "", "\\x1B]0;owned\\x07"},
        {"a bell by putchar", [&] { EXPECT_EQ(call(native_putchar, {7}), integer(7)); }, "\\x07",
         ""},
        {"a carriage return over a line", [&] { put(out, "100%\rfake"); }, "100%\\x0Dfake", ""},
        {"bytes that are not UTF-8", [&] { write(out, "\xff\xc0\x9b[2J"); }, "\\xFF\\xC0\\x9B[2J",
         ""},
        {"a C1 control in UTF-8", [&] { write(err, "\xc2\x9b[2J"); }, "", "\\xC2\\x9B[2J"},
        {"a zero byte", [&] { write(out, std::string("a\0b", 3)); }, "a\\x00b", ""},
        {"UTF-8 stays", [&] { line("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"); },
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82\n", ""},
        {"UTF-8 one byte at a time",
         [&] {
             // The euro sign is 3 bytes and the emoji 4; sent one byte at a time they still come
             // out unescaped, so the stream holds an incomplete sequence until its last byte
             // arrives.
             for (uint8_t c : std::string("\xe2\x82\xac\xf0\x9f\x99\x82!")) character(out, c);
         },
         "\xe2\x82\xac\xf0\x9f\x99\x82!", ""},
        {"a character split between printf and fwrite",
         [&] {
             // printf ends on the lead byte 0xC3 and fwrite supplies its continuation 0xA9, so the
             // held byte belongs to the stream and not to one native.
             print("caf\xc3");
             write(out, "\xa9\n");
         },
         "caf\xc3\xa9\n", ""},
        {"a C1 control split in two",
         [&] {
             // Together 0xC2 0x9B decode to U+009B, a C1 control, so both bytes are escaped once
             // the sequence is complete.
             character(out, 0xC2);
             character(out, 0x9B);
         },
         "\\xC2\\x9B", ""},
        {"a character left unfinished",
         [&] {
             // 'A' is not a continuation byte, so the held 0xC3 is written escaped and 'A' passes
             // as plain text.
             character(out, 0xC3);
             character(out, 'A');
         },
         "\\xC3A", ""},
        {"each stream keeps its own unfinished character",
         [&] {
             // Writing to standard error does not push out standard output's held 0xC3, which 0xA9
             // then completes as é.
             character(out, 0xC3);
             put(err, "e\n");
             character(out, 0xA9);
         },
         "\xc3\xa9", "e\n"},
        {"fflush writes out an unfinished character",
         [&] {
             // fflush writes the held 0xE2 escaped, so the following 0x82 starts nothing and is
             // escaped on its own.
             character(out, 0xE2);
             EXPECT_EQ(call(native_fflush, {(uint64_t)out}), 0u);
             character(out, 0x82);
         },
         "\\xE2\\x82", ""},
        {"perror's text",
         [&] {
             put_string(kText, "\x1b[2Jx");
             // The expected text uses the host's strerror(ERANGE), so native_perror is expected to
             // describe the host's errno set here.
             errno = ERANGE;
             call(native_perror, {kText});
         },
         "", std::string("\\x1B[2Jx: ") + strerror(ERANGE) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Host output still buffered from earlier work would otherwise land in this case's
        // capture.
        fflush(stdout);
        fflush(stderr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        c.writes();
        // This must run before the host flush and the reads below so that any held bytes land in
        // this case's captured text.
        clib_output_finish(clib_state_process(), 0);  // nothing carried into the next case
        fflush(stdout);
        fflush(stderr);
        std::string err_text = testing::internal::GetCapturedStderr();
        std::string out_text = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out_text, c.out);
        EXPECT_EQ(err_text, c.err);
    }
}

TEST_F(ClibOutput, FilesKeepEveryByte) {
    // The raw bytes end in a lone lead byte 0xC3; a file must store it at once and untouched, with
    // the escape, carriage return and bell, before the fprintf text follows.
    const std::string bytes("\x1b[2J\r\x07\xff\xc3"), printed("\x1b]0;t\x07");
    uint64_t handle = call(native_tmpfile, {});
    // Handles below FILE_HANDLE_FIRST_OPEN are the standard streams; tmpfile must give a real
    // file.
    ASSERT_GE(handle, (uint64_t)FILE_HANDLE_FIRST_OPEN);
    write((int32_t)handle, bytes);
    fprint((int32_t)handle, printed);
    call(native_rewind, {handle});
    memset(&memory_[kBuffer], 0, 64);
    const std::string all = bytes + printed;
    // 64 bytes are asked for but only the 8 written plus the 6 printed, 14 in all, exist.
    EXPECT_EQ(call(native_fread, {kBuffer, 1, 64, handle}), integer((int64_t)all.size()));
    EXPECT_EQ(std::string((const char*)&memory_[kBuffer], all.size()), all);
    call(native_fclose, {handle});
}

struct Collected {
    std::string out, err;
};

void collect(void* context, int32_t handle, const char* text, size_t length) {
    Collected* collected = static_cast<Collected*>(context);
    (handle == FILE_HANDLE_STDOUT ? collected->out : collected->err).append(text, length);
}

// A server's sessions: their standard streams go to the sink only, escaped,
// and what they hold back comes out when the session's state ends.
TEST_F(ClibOutput, AStatesSinkTakesItsStandardStreams) {
    // Sink and context are set before the state is entered, so every write made while it is
    // entered goes to collect.
    ClibState* state = clib_state_create({100, 100, 8});
    ASSERT_NE(state, nullptr);
    Collected collected;
    state->output_sink = collect;
    state->output_context = &collected;
    fflush(stdout);
    // Standard output is captured only to prove that nothing from the session reaches the
    // process's own stream.
    testing::internal::CaptureStdout();
    ClibState* previous = clib_state_enter(state);
    print("x\nu3d-server: forged\x1b[2J\n");
    put(FILE_HANDLE_STDERR, "warn\t\r");
    // 0xF0 opens a 4-byte sequence and is held back, so leaving the state below does not emit it.
    character(FILE_HANDLE_STDOUT, 0xF0);
    clib_state_enter(previous);
    EXPECT_EQ(collected.out, "x\nu3d-server: forged\\x1B[2J\n");
    // Releasing the state writes the held 0xF0 to the sink, escaped, since no sequence can
    // complete it now.
    clib_state_release(state);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(collected.out, "x\nu3d-server: forged\\x1B[2J\n\\xF0");
    // The tab is kept and the carriage return escaped; fputs adds no line break.
    EXPECT_EQ(collected.err, "warn\t\\x0D");
}

}  // namespace
