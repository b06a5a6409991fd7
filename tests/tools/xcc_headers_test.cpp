// xcc's headers (build/bin/include): the C library headers must compile
// cleanly for the target, give each function the type the native list says
// and reach the native of its index; <u3d.h> and <u3d_server.h>, generated
// from the lists, must declare every named native once by its first index;
// the refusing headers must fail with a message naming what they refuse.
// Compiled with clang 16 as xcc runs it; skipped where it is missing.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "server_natives.h"
#include "tool_process.h"
#include "world/clib/clib_file_table.h"
#include "world/events.h"
#include "world/native_list.h"
#include "world/natives.h"
#include "xcrun_natives.h"

namespace {

const char kClang[] = "/usr/lib/llvm-16/bin/clang";
const std::string kIncludeDir = std::string(U3D_BIN_DIR) + "/include";

struct ListEntry {
    int index;
    std::string name;
    std::string function;
    std::string prototype;
    std::string arguments;
    std::string result;
};

#define TEST_ENTRY(index, name, function, prototype, arguments, result) \
    {index, #name, #function, prototype, arguments, result},
const std::vector<ListEntry> kWorldList = {U3D_NATIVE_LIST(TEST_ENTRY)};
const std::vector<ListEntry> kServerList = {U3D_SERVER_NATIVE_LIST(TEST_ENTRY)};
#undef TEST_ENTRY

// Runs clang on the C text as xcc does, with the extra arguments.
ToolResult compile(const ScratchDir& dir, const std::string& source,
                   const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = {"--target=i386-unknown-unknown",
                                          "-mlong-double-64",
                                          "-ffreestanding",
                                          "-nostdinc",
                                          "-isystem",
                                          kIncludeDir,
                                          "-Wall",
                                          "-Wextra",
                                          "-Werror"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(dir.write("module.c", source));
    return run_program(kClang, arguments);
}

// The LLVM IR of the C text at -O0, or "" (with a failure) when it does not compile.
std::string compile_to_ir(const std::string& source, const std::vector<std::string>& extra) {
    ScratchDir dir;
    std::vector<std::string> arguments = {"-S", "-emit-llvm", "-O0", "-o", dir.file("module.ll")};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    ToolResult result = compile(dir, source, arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.status == 0 ? read_file(dir.file("module.ll")) : "";
}

class XccHeaders : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kClang)) GTEST_SKIP() << kClang << " is not installed";
        ASSERT_TRUE(file_exists(kIncludeDir + "/u3d.h")) << "build the target xcc_headers";
    }
};

// The hand-written headers, each included once (u3d.h brings its helpers).
std::vector<std::string> hand_written_headers() {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(U3D_SOURCE_DIR) + "/tools/xcc/include"))
        if (entry.path().extension() == ".h" && entry.path().filename() != "u3d_helpers.h")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every header together, as each kind of module would include them: no
// warning under -Wall -Wextra, in C99 and in C11. A server module takes
// <u3d_server.h> where the others take <u3d.h>.
TEST_F(XccHeaders, EveryHeaderCompilesWithoutAWarningForEveryKind) {
    std::vector<std::string> headers = hand_written_headers();
    ASSERT_GE(headers.size(), 19u);
    for (const char* kind : {"", "PROGRAM", "ENTITY", "CLIENT", "SERVER", "STREAM"}) {
        for (const char* standard : {"-std=c99", "-std=c11"}) {
            std::string kind_name = *kind ? kind : "(none)";
            SCOPED_TRACE(kind_name + " " + standard);
            std::string source;
            for (const std::string& header : headers) source += "#include <" + header + ">\n";
            source +=
                std::string(kind) == "SERVER" ? "#include <u3d_server.h>\n" : "#include <u3d.h>\n";
            source += "int module_function(void) { return 0; }\n";
            std::vector<std::string> extra = {"-fsyntax-only", "-Wstrict-prototypes", standard};
            if (*kind) extra.push_back(std::string("-D__XCC_KIND_") + kind + "__");
            ScratchDir dir;
            ToolResult result = compile(dir, source, extra);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
        }
    }
}

// The natives a function of the IR reaches: its own name when it is a
// native, else the natives of the functions it calls, transitively.
class IrCalls {
public:
    explicit IrCalls(const std::string& ir) {
        static const std::regex define(R"re(^define [^@]*@"?(?:\\01)?([\w.]+)"?\()re");
        static const std::regex reference(R"re(@"?(?:\\01)?([\w.]+)"?)re");
        std::istringstream lines(ir);
        std::string line, current;
        std::smatch m;
        while (std::getline(lines, line)) {
            if (std::regex_search(line, m, define)) {
                current = m[1];
                bodies_[current];
            } else if (line == "}") {
                current.clear();
            } else if (!current.empty()) {
                for (auto it = std::sregex_iterator(line.begin(), line.end(), reference);
                     it != std::sregex_iterator(); ++it)
                    bodies_[current].insert((*it)[1]);
            }
        }
    }
    std::set<int> natives_of(const std::string& symbol) const {
        std::set<int> natives;
        std::set<std::string> seen;
        collect(symbol, &natives, &seen);
        return natives;
    }

private:
    void collect(const std::string& symbol, std::set<int>* natives,
                 std::set<std::string>* seen) const {
        if (!seen->insert(symbol).second) return;
        static const std::regex native(R"(__xc_native_(\d+))");
        std::smatch m;
        if (std::regex_match(symbol, m, native)) {
            natives->insert(std::stoi(m[1]));
            return;
        }
        auto body = bodies_.find(symbol);
        if (body == bodies_.end()) return;
        for (const std::string& callee : body->second) collect(callee, natives, seen);
    }
    std::map<std::string, std::set<std::string>> bodies_;
};

// name -> the symbol the IR's global use_<name> holds (the function's address).
std::map<std::string, std::string> used_symbols(const std::string& ir) {
    static const std::regex use(R"re(^@use_(\w+) = [^@]*@"?(?:\\01)?([\w.]+)"?)re");
    std::map<std::string, std::string> symbols;
    std::istringstream lines(ir);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line))
        if (std::regex_search(line, m, use)) symbols[m[1]] = m[2];
    return symbols;
}

// Each C library function of the list has the list's prototype and reaches
// the native of its index (directly, or through C that mends what the
// native does differently); a program's exit and abort are xcrun's
// program_exit.
TEST_F(XccHeaders, EachCLibraryFunctionHasItsListedTypeAndReachesItsNative) {
    std::string source =
        "#include <ctype.h>\n#include <math.h>\n#include <stdio.h>\n#include <stdlib.h>\n"
        "#include <string.h>\n#include <time.h>\n";
    std::vector<const ListEntry*> functions;
    for (const ListEntry& entry : kWorldList)
        if (entry.index < C_LIBRARY_NATIVES && !entry.prototype.empty())
            functions.push_back(&entry);
    ASSERT_GT(functions.size(), 100u);
    for (const ListEntry* entry : functions) {
        source += "_Static_assert(__builtin_types_compatible_p(__typeof__(" + entry->name + "), " +
                  entry->prototype + "), \"" + entry->name + " has the list's prototype\");\n";
        source +=
            "void (*const use_" + entry->name + ")(void) = (void (*)(void))" + entry->name + ";\n";
    }
    for (bool program : {false, true}) {
        SCOPED_TRACE(program ? "a program" : "no kind");
        std::string ir =
            compile_to_ir(source, program ? std::vector<std::string>{"-D__XCC_KIND_PROGRAM__"}
                                          : std::vector<std::string>{});
        ASSERT_NE(ir, "");
        IrCalls calls(ir);
        std::map<std::string, std::string> symbols = used_symbols(ir);
        for (const ListEntry* entry : functions) {
            SCOPED_TRACE(entry->name);
            ASSERT_EQ(symbols.count(entry->name), 1u);
            std::set<int> reached = calls.natives_of(symbols[entry->name]);
            // A program keeps its atexit functions itself: no native.
            if (program && entry->name == "atexit") {
                EXPECT_EQ(reached.count(entry->index), 0u);
                continue;
            }
            // A program ends through xcrun's program_exit, abort with 134.
            bool ends_program = program && (entry->name == "exit" || entry->name == "abort");
            int expected = ends_program ? XCRUN_NATIVE_program_exit : entry->index;
            EXPECT_EQ(reached.count(expected), 1u)
                << "reaches " << ::testing::PrintToString(reached);
            if (ends_program) {
                EXPECT_EQ(reached.count(entry->index), 0u);
            }
        }
    }
}

// (name, index) of each declaration with an assembler name __xc_native_N
// (one a line, the name right before its parameters).
std::vector<std::pair<std::string, int>> declared_natives(const std::string& header) {
    static const std::regex declaration(R"re((\w+)\([^;\n]*\)\s*__asm__\("__xc_native_(\d+)"\))re");
    std::vector<std::pair<std::string, int>> found;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration);
         it != std::sregex_iterator(); ++it)
        found.emplace_back((*it)[1], std::stoi((*it)[2]));
    std::sort(found.begin(), found.end());
    return found;
}

// What a generated header must declare: every named native from 126 on,
// once, by the index of its first entry.
std::vector<std::pair<std::string, int>> expected_natives(const std::vector<ListEntry>& list) {
    std::vector<std::pair<std::string, int>> expected;
    std::set<std::string> seen;
    for (const ListEntry& entry : list)
        if (entry.index >= C_LIBRARY_NATIVES && entry.name != "native_none" &&
            seen.insert(entry.name).second)
            expected.emplace_back(entry.name, entry.index);
    std::sort(expected.begin(), expected.end());
    return expected;
}

TEST_F(XccHeaders, GeneratedHeadersDeclareEachNamedNativeOnceByItsFirstIndex) {
    struct Case {
        const char* header;
        const std::vector<ListEntry>* list;
        size_t at_least;
    } cases[] = {{"u3d.h", &kWorldList, 90}, {"u3d_server.h", &kServerList, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        std::string text = read_file(kIncludeDir + "/" + c.header);
        std::vector<std::pair<std::string, int>> expected = expected_natives(*c.list);
        EXPECT_GE(expected.size(), c.at_least);
        std::vector<std::pair<std::string, int>> declared = declared_natives(text), missing, extra;
        std::set_difference(expected.begin(), expected.end(), declared.begin(), declared.end(),
                            std::back_inserter(missing));
        std::set_difference(declared.begin(), declared.end(), expected.begin(), expected.end(),
                            std::back_inserter(extra));
        EXPECT_TRUE(missing.empty()) << "not declared: " << ::testing::PrintToString(missing);
        EXPECT_TRUE(extra.empty())
            << "declared but not in the list: " << ::testing::PrintToString(extra);
    }
    // console_print (196, 197) and entity_open (142, 231) are called by their first index.
    std::string world = read_file(kIncludeDir + "/u3d.h");
    EXPECT_NE(world.find("console_print(const char *text) __asm__(\"__xc_native_196\")"),
              std::string::npos);
    EXPECT_EQ(world.find("__xc_native_231"), std::string::npos);
}

// The kinds of argument a C parameter or a documented argument is.
enum class Kind { Integer, Float, Real, String, Address, Handle, Code, Variadic, Any };

std::string trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(' '), end = text.find_last_not_of(' ');
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// The parameters of a prototype "result (parameters)", split at the commas
// outside parentheses.
std::vector<std::string> parameters(const std::string& prototype) {
    size_t open = prototype.find('(');
    std::string inside = prototype.substr(open + 1, prototype.rfind(')') - open - 1);
    std::vector<std::string> parts;
    int depth = 0;
    std::string part;
    for (char c : inside) {
        if (c == ',' && depth == 0) {
            parts.push_back(trimmed(part));
            part.clear();
            continue;
        }
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        part += c;
    }
    parts.push_back(trimmed(part));
    if (parts.size() == 1 && parts[0] == "void") parts.clear();
    return parts;
}

Kind parameter_kind(const std::string& parameter) {
    if (parameter == "...") return Kind::Variadic;
    if (parameter.find("(*") != std::string::npos) return Kind::Code;
    if (parameter.find("FILE") != std::string::npos) return Kind::Handle;
    size_t stars = std::count(parameter.begin(), parameter.end(), '*');
    if (stars == 1 && parameter.find("char") != std::string::npos) return Kind::String;
    if (stars > 0) return Kind::Address;
    if (parameter.rfind("float", 0) == 0) return Kind::Float;
    if (parameter.rfind("double", 0) == 0) return Kind::Real;
    return Kind::Integer;
}

// The arguments a list's documentation text names ("int c", "f x, f y",
// "address of 14 bytes, or 0", "9 f: ...", "- (server entity only)"); a
// piece that does not begin with a kind's word continues the one before.
bool documented_kinds(std::string text, std::vector<Kind>* kinds) {
    kinds->clear();
    text = trimmed(text);
    if (text == "-" || text.rfind("- ", 0) == 0) return true;
    if (text.rfind("(", 0) == 0 || text.rfind("one argument", 0) == 0) {
        kinds->push_back(Kind::Any);
        return true;
    }
    text = std::regex_replace(text, std::regex(R"(\([^)]*\)|\[|\])"), "");
    std::smatch m;
    if (std::regex_match(text, m, std::regex(R"((\d+) f:.*)"))) {
        kinds->assign(std::stoi(m[1]), Kind::Float);
        return true;
    }
    static const std::map<std::string, Kind> words = {{"int", Kind::Integer},
                                                      {"unsigned", Kind::Integer},
                                                      {"f", Kind::Float},
                                                      {"real", Kind::Real},
                                                      {"string", Kind::String},
                                                      {"address", Kind::Address},
                                                      {"handle", Kind::Handle},
                                                      {"code", Kind::Code},
                                                      {"values...", Kind::Variadic},
                                                      {"addresses...", Kind::Variadic}};
    std::istringstream pieces(text);
    std::string piece;
    while (std::getline(pieces, piece, ',')) {
        std::string word = trimmed(piece).substr(0, trimmed(piece).find(' '));
        auto found = words.find(word);
        if (found != words.end())
            kinds->push_back(found->second);
        else if (kinds->empty())
            return false;
    }
    return true;
}

bool kinds_agree(Kind documented, Kind parameter) {
    if (documented == Kind::Any) return true;
    // A char buffer the native writes is documented as an address.
    if (documented == Kind::Address && parameter == Kind::String) return true;
    return documented == parameter;
}

// The C prototypes the headers are made from agree with what the docs say
// each native takes and answers: the same number of arguments, ints as
// integers, "f" as float, "real" as double, strings, addresses, handles and
// code offsets as pointers of their kinds. Only the empty places have none.
TEST(NativeListPrototypes, AgreeWithTheDocumentedArgumentsAndResults) {
    std::vector<const ListEntry*> entries;
    for (const ListEntry& entry : kWorldList) entries.push_back(&entry);
    for (const ListEntry& entry : kServerList) entries.push_back(&entry);
    for (const ListEntry* entry : entries) {
        SCOPED_TRACE(std::to_string(entry->index) + " " + entry->name + ": " + entry->prototype);
        EXPECT_EQ(entry->prototype.empty(), entry->function == "native_none");
        if (entry->prototype.empty()) continue;
        std::vector<Kind> documented;
        ASSERT_TRUE(documented_kinds(entry->arguments, &documented)) << entry->arguments;
        std::vector<std::string> declared = parameters(entry->prototype);
        ASSERT_EQ(declared.size(), documented.size()) << entry->arguments;
        for (size_t i = 0; i < declared.size(); ++i)
            EXPECT_TRUE(kinds_agree(documented[i], parameter_kind(declared[i])))
                << "argument " << i << ": " << declared[i] << " for \"" << entry->arguments << "\"";
        std::string returned = trimmed(entry->prototype.substr(0, entry->prototype.find('(')));
        bool real =
            entry->result.rfind("real", 0) == 0 || entry->result.rfind("the fraction", 0) == 0;
        bool single = entry->result.rfind("f ", 0) == 0;
        EXPECT_EQ(returned == "double", real) << entry->result;
        EXPECT_EQ(returned == "float", single) << entry->result;
    }
}

// What the headers refuse fails to compile with a message that names it;
// a module may include only the native header of the host that runs it.
TEST_F(XccHeaders, RefusedConstructsFailWithAMessageNamingThem) {
    struct Case {
        const char* kind;  // "" for none
        const char* source;
        std::vector<const char*> message;
    } cases[] = {
        {"",
         "#include <setjmp.h>\nint f(int *env) { return setjmp(env); }\n",
         {"'setjmp' is unavailable", "xcc: setjmp/longjmp cannot be expressed by the VM"}},
        {"",
         "#include <setjmp.h>\nvoid f(int *env) { longjmp(env, 1); }\n",
         {"'longjmp' is unavailable", "cannot be expressed by the VM"}},
        {"", "#include <setjmp.h>\njmp_buf saved;\n", {"'jmp_buf' is unavailable"}},
        {"",
         "#include <threads.h>\nthrd_t worker;\n",
         {"'thrd_t' is unavailable", "xcc: threads cannot be expressed by the VM"}},
        {"",
         "#include <threads.h>\nint f(void *m) { return mtx_lock(m); }\n",
         {"'mtx_lock' is unavailable"}},
        {"",
         "#include <stdatomic.h>\natomic_int counter;\n",
         {"'atomic_int' is unavailable", "xcc: atomics cannot be expressed by the VM"}},
        {"",
         "#include <stdatomic.h>\nint f(int *p) { return atomic_load(p); }\n",
         {"xcc: atomics cannot be expressed by the VM"}},
        {"SERVER", "#include <u3d.h>\n", {"a server module includes <u3d_server.h>"}},
        {"ENTITY", "#include <u3d_server.h>\n", {"only a server module (--kind server)"}},
        {"PROGRAM", "#include <u3d_server.h>\n", {"only a server module (--kind server)"}},
        {"", "#include <u3d.h>\n#include <u3d_server.h>\n", {"include one of them"}},
        {"", "#include <u3d_server.h>\n#include <u3d.h>\n", {"include one of them"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + "\n" + c.source);
        std::vector<std::string> extra = {"-fsyntax-only"};
        if (*c.kind) extra.push_back(std::string("-D__XCC_KIND_") + c.kind + "__");
        ScratchDir dir;
        ToolResult result = compile(dir, c.source, extra);
        EXPECT_NE(result.status, 0);
        for (const char* part : c.message)
            EXPECT_NE(result.err.find(part), std::string::npos) << result.err;
    }
}

// Values the headers must share with the target (clang's own macros), with
// the host that the natives pass them to (<cstdio>, <cerrno>, <ctime>,
// OpenGL) and with the client (its event types, its file table).
TEST_F(XccHeaders, ValuesMatchTheTargetTheHostAndTheClient) {
    auto text = [](long long value) { return std::to_string(value); };
    const std::pair<std::string, std::string> checks[] = {
        // the target
        {"(char)-1 < 0", "1"},
        {"CHAR_MIN", "(-__SCHAR_MAX__ - 1)"},
        {"CHAR_MAX", "__SCHAR_MAX__"},
        {"SHRT_MAX", "__SHRT_MAX__"},
        {"INT_MAX", "__INT_MAX__"},
        {"UINT_MAX", "(__INT_MAX__ * 2U + 1U)"},
        {"LONG_MAX", "__LONG_MAX__"},
        {"ULONG_MAX", "(__LONG_MAX__ * 2UL + 1UL)"},
        {"LLONG_MAX", "__LONG_LONG_MAX__"},
        {"LLONG_MIN", "(-__LONG_LONG_MAX__ - 1)"},
        {"SIZE_MAX", "__SIZE_MAX__"},
        {"PTRDIFF_MAX", "__PTRDIFF_MAX__"},
        {"INTPTR_MAX", "__INTPTR_MAX__"},
        {"UINTPTR_MAX", "__UINTPTR_MAX__"},
        {"INTMAX_MAX", "__INTMAX_MAX__"},
        {"UINTMAX_MAX", "__UINTMAX_MAX__"},
        {"INT64_MAX", "__INT64_MAX__"},
        {"UINT64_MAX", "__UINT64_MAX__"},
        {"INT_FAST16_MAX", "__INT_FAST16_MAX__"},
        {"WCHAR_MAX", "__WCHAR_MAX__"},
        {"sizeof(int64_t) * 10 + sizeof(int32_t)", "84"},
        {"sizeof(intptr_t)", "sizeof(void *)"},
        {"sizeof(size_t)", "sizeof(void *)"},
        {"sizeof(wchar_t)", "__SIZEOF_WCHAR_T__"},
        {"FLT_MAX", "__FLT_MAX__"},
        {"FLT_MIN", "__FLT_MIN__"},
        {"FLT_EPSILON", "__FLT_EPSILON__"},
        {"FLT_DIG", "__FLT_DIG__"},
        {"FLT_MANT_DIG", "__FLT_MANT_DIG__"},
        {"FLT_MIN_EXP", "__FLT_MIN_EXP__"},
        {"FLT_MAX_EXP", "__FLT_MAX_EXP__"},
        {"FLT_MIN_10_EXP", "__FLT_MIN_10_EXP__"},
        {"FLT_MAX_10_EXP", "__FLT_MAX_10_EXP__"},
        {"DBL_MAX", "__DBL_MAX__"},
        {"DBL_MIN", "__DBL_MIN__"},
        {"DBL_EPSILON", "__DBL_EPSILON__"},
        {"DBL_DIG", "__DBL_DIG__"},
        {"DBL_MANT_DIG", "__DBL_MANT_DIG__"},
        {"DBL_MIN_EXP", "__DBL_MIN_EXP__"},
        {"DBL_MAX_EXP", "__DBL_MAX_EXP__"},
        {"DBL_MIN_10_EXP", "__DBL_MIN_10_EXP__"},
        {"DBL_MAX_10_EXP", "__DBL_MAX_10_EXP__"},
        {"LDBL_MAX", "__LDBL_MAX__"},
        {"LDBL_MIN", "__LDBL_MIN__"},
        {"LDBL_EPSILON", "__LDBL_EPSILON__"},
        {"LDBL_MANT_DIG", "__LDBL_MANT_DIG__"},
        {"LDBL_MIN_EXP", "__LDBL_MIN_EXP__"},
        {"LDBL_MAX_EXP", "__LDBL_MAX_EXP__"},
        {"DECIMAL_DIG", "__DECIMAL_DIG__"},
        {"HUGE_VAL > DBL_MAX", "1"},
        // the host, which the natives hand these to unchanged
        {"SEEK_SET", text(SEEK_SET)},
        {"SEEK_CUR", text(SEEK_CUR)},
        {"SEEK_END", text(SEEK_END)},
        {"_IOFBF", text(_IOFBF)},
        {"_IOLBF", text(_IOLBF)},
        {"_IONBF", text(_IONBF)},
        {"EOF", text(EOF)},
        {"EDOM", text(EDOM)},
        {"ERANGE", text(ERANGE)},
        {"EILSEQ", text(EILSEQ)},
        {"offsetof(struct tm, tm_sec)", text(offsetof(struct tm, tm_sec))},
        {"offsetof(struct tm, tm_min)", text(offsetof(struct tm, tm_min))},
        {"offsetof(struct tm, tm_hour)", text(offsetof(struct tm, tm_hour))},
        {"offsetof(struct tm, tm_mday)", text(offsetof(struct tm, tm_mday))},
        {"offsetof(struct tm, tm_mon)", text(offsetof(struct tm, tm_mon))},
        {"offsetof(struct tm, tm_year)", text(offsetof(struct tm, tm_year))},
        {"offsetof(struct tm, tm_wday)", text(offsetof(struct tm, tm_wday))},
        {"offsetof(struct tm, tm_yday)", text(offsetof(struct tm, tm_yday))},
        {"offsetof(struct tm, tm_isdst)", text(offsetof(struct tm, tm_isdst))},
        {"sizeof(struct tm)", text(offsetof(struct tm, tm_isdst) + 4)},
        {"sizeof(time_t) + sizeof(clock_t) + sizeof(fpos_t)", "12"},
        {"GL_POINTS", text(GL_POINTS)},
        {"GL_LINES", text(GL_LINES)},
        {"GL_LINE_LOOP", text(GL_LINE_LOOP)},
        {"GL_LINE_STRIP", text(GL_LINE_STRIP)},
        {"GL_TRIANGLES", text(GL_TRIANGLES)},
        {"GL_TRIANGLE_STRIP", text(GL_TRIANGLE_STRIP)},
        {"GL_TRIANGLE_FAN", text(GL_TRIANGLE_FAN)},
        {"GL_QUADS", text(GL_QUADS)},
        {"GL_QUAD_STRIP", text(GL_QUAD_STRIP)},
        {"GL_POLYGON", text(GL_POLYGON)},
        {"GL_CULL_FACE", text(GL_CULL_FACE)},
        {"GL_LIGHTING", text(GL_LIGHTING)},
        {"GL_COLOR_MATERIAL", text(GL_COLOR_MATERIAL)},
        {"GL_DEPTH_TEST", text(GL_DEPTH_TEST)},
        {"GL_NORMALIZE", text(GL_NORMALIZE)},
        {"GL_BLEND", text(GL_BLEND)},
        {"GL_TEXTURE_2D", text(GL_TEXTURE_2D)},
        {"GL_FRONT", text(GL_FRONT)},
        {"GL_BACK", text(GL_BACK)},
        {"GL_FRONT_AND_BACK", text(GL_FRONT_AND_BACK)},
        {"GL_AMBIENT", text(GL_AMBIENT)},
        {"GL_DIFFUSE", text(GL_DIFFUSE)},
        {"GL_SPECULAR", text(GL_SPECULAR)},
        {"GL_EMISSION", text(GL_EMISSION)},
        {"GL_SHININESS", text(GL_SHININESS)},
        {"GL_AMBIENT_AND_DIFFUSE", text(GL_AMBIENT_AND_DIFFUSE)},
        // the client
        {"(int)stdin", text(FILE_HANDLE_STDIN)},
        {"(int)stdout", text(FILE_HANDLE_STDOUT)},
        {"(int)stderr", text(FILE_HANDLE_STDERR)},
        {"U3D_CLIENT_EVENT_STEER", text(CLIENT_EVENT_STEER)},
        {"U3D_CLIENT_EVENT_LINE", text(CLIENT_EVENT_LINE)},
        {"U3D_CLIENT_EVENT_PICK", text(CLIENT_EVENT_PICK)},
        {"U3D_CLIENT_EVENT_START", text(CLIENT_EVENT_START)},
        {"U3D_CLIENT_EVENT_OUTPUT", text(CLIENT_EVENT_OUTPUT)},
        {"U3D_CLIENT_EVENT_NO_LOGIN", text(CLIENT_EVENT_NO_LOGIN)},
        {"U3D_LOGIN_FAILED_CONNECT", text(LOGIN_FAILED_CONNECT)},
        {"U3D_LOGIN_FAILED_REFUSED", text(LOGIN_FAILED_REFUSED)},
        {"U3D_LOGIN_FAILED_BROKEN", text(LOGIN_FAILED_BROKEN)},
    };
    std::string source =
        "#include <errno.h>\n#include <float.h>\n#include <limits.h>\n#include <math.h>\n"
        "#include <stddef.h>\n#include <stdint.h>\n#include <stdio.h>\n#include <time.h>\n"
        "#include <u3d.h>\n";
    for (const auto& [expression, value] : checks)
        source += "_Static_assert((" + expression + ") == (" + value + "), \"" + expression +
                  " is " + value + "\");\n";
    ScratchDir dir;
    ToolResult result = compile(dir, source, {"-fsyntax-only", "-Wno-pointer-to-int-cast"});
    EXPECT_EQ(result.status, 0) << result.err;
}

// A program compiled by xcc and run by xcrun gets what ISO C promises
// where the headers put C around a native (memset's result, div and ldiv,
// mktime filling in the struct, a program's exit status, assert), and one
// errno for all its files.
TEST_F(XccHeaders, ProgramsGetWhatIsoCPromisesWhereTheHeadersMendANative) {
    ScratchDir dir;
    const std::string main_source = R"(#include <assert.h>
#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

void set_errno(void);

int main(int argc, char **argv) {
    char buffer[16];
    char *answer = memset(buffer, 'x', sizeof buffer);
    printf("memset %d %c\n", answer == buffer, buffer[15]);
    div_t d = div(-7, 2);
    ldiv_t l = ldiv(7L, -2L);
    lldiv_t ll = lldiv(-9000000000LL, 7LL);
    printf("div %d %d, ldiv %ld %ld, lldiv %d %d\n", d.quot, d.rem, l.quot, l.rem,
           (int)(ll.quot + 1285714000), (int)ll.rem);
    printf("llabs %d, isblank %d %d, strcoll %d\n", (int)(llabs(-5000000000LL) / 1000000),
           isblank('\t') != 0, isblank('x') != 0, strcoll("a", "b"));
    printf("%.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f\n", fabsf(-1.5f), floorf(-1.5f), ceilf(-1.5f),
           trunc(-2.75), truncf(2.75f), fmin(1.0, 2.0), fmaxf(1.0f, 2.0f), (double)strtold("2.5", 0));
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = 100;
    t.tm_mday = 32;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    int made = mktime(&t) != -1;
    printf("mktime %d: month %d day %d weekday %d yday %d\n", made, t.tm_mon, t.tm_mday, t.tm_wday,
           t.tm_yday);
    set_errno();
    printf("errno %d\n", errno == ERANGE);
    assert(argc == 1);
    printf("%s ends\n", argv[0][0] ? "it" : "");
    exit(7);
}
)";
    dir.write("main.c", main_source);
    dir.write("other.c", "#include <errno.h>\nvoid set_errno(void) { errno = ERANGE; }\n");
    ToolResult compiled =
        run_tool("xcc", {"-o", dir.file("program.xc"), dir.file("main.c"), dir.file("other.c")});
    ASSERT_EQ(compiled.status, 0) << compiled.err;

    ToolResult run = run_tool("xcrun", {dir.file("program.xc")});
    EXPECT_EQ(run.status, 7) << run.err;
    EXPECT_EQ(run.out,
              "memset 1 x\n"
              "div -3 -1, ldiv -3 1, lldiv -285 -5\n"
              "llabs 5000, isblank 1 0, strcoll -1\n"
              "1.50 -2.00 -1.00 -2.00 2.00 1.00 2.00 2.50\n"
              "mktime 1: month 1 day 1 weekday 2 yday 31\n"
              "errno 1\n"
              "it ends\n");

    // With an argument the assertion fails: its message, and no further.
    run = run_tool("xcrun", {dir.file("program.xc"), "1"});
    EXPECT_EQ(run.status, 134);
    size_t assert_at = main_source.find("assert(argc");
    std::string line =
        std::to_string(1 + std::count(main_source.begin(), main_source.begin() + assert_at, '\n'));
    EXPECT_NE(run.out.find(dir.file("main.c") + ":" + line + ": assertion failed: argc == 1\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("ends"), std::string::npos);
}

}  // namespace
