// Files are opened through the confined layer (src/platform/): a plain
// fopen or open elsewhere in the client would take a name from a module or a
// server past the rules. This reads every source file under src/ and names
// each call of the C library's opening functions outside src/platform/ that
// is not one of the few reviewed ones below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The reviewed call sites: file (below src/), function, how many calls, and
// why the name they open can't come from a module or a server.
struct Reviewed {
    const char* file;
    const char* call;
    int count;
    const char* reason;
};
const Reviewed kReviewed[] = {
    {"vm/module.cpp", "fopen", 1,
     "module_read_file: the tools read the module file their user names; the client reads "
     "modules by module_read_confined"},
    {"world/clib/clib_file_table.cpp", "fopen", 1, "the fixed path /dev/null as an empty standard input"},
};

// The text with comments, string and character literals blanked out (line
// breaks kept, so that line numbers stay right).
std::string code_only(const std::string& text) {
    std::string out = text;
    enum { CODE, LINE_COMMENT, BLOCK_COMMENT, STRING, CHARACTER } state = CODE;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i], next = i + 1 < text.size() ? text[i + 1] : 0;
        bool blank = state != CODE;
        switch (state) {
            case CODE:
                if (c == '/' && next == '/') state = LINE_COMMENT, blank = true;
                else if (c == '/' && next == '*') state = BLOCK_COMMENT, blank = true;
                else if (c == '"') state = STRING;
                else if (c == '\'') state = CHARACTER;
                break;
            case LINE_COMMENT:
                if (c == '\n') state = CODE, blank = false;
                break;
            case BLOCK_COMMENT:
                if (c == '*' && next == '/') out[i + 1] = ' ', ++i, state = CODE;
                break;
            case STRING:
            case CHARACTER:
                if (c == '\\') {
                    out[i] = ' ';
                    if (i + 1 < text.size() && text[i + 1] != '\n') out[++i] = ' ';
                    continue;
                }
                if (c == (state == STRING ? '"' : '\'')) state = CODE;
                break;
        }
        if (blank && c != '\n') out[i] = ' ';
    }
    return out;
}

struct Found {
    std::string file;  // below src/
    int line;
    std::string call;
};

// Calls of the opening functions: the name used as a function of the C
// library, not a member (".open(", "->open(", "Face::open("), not a name
// being declared ("bool open(", "LockGuard open(...)"), though "std::" and
// "::" calls count.
std::vector<Found> scan(const std::string& file, const std::string& text) {
    static const std::regex call(R"(\b(fopen|freopen|open|openat|creat|fopen64|open64|openat2)\s*\()");
    static const std::regex keyword(R"(\b(return|else|case|do|co_return|throw)$)");
    std::vector<Found> found;
    const std::string code = code_only(text);
    for (auto it = std::sregex_iterator(code.begin(), code.end(), call); it != std::sregex_iterator(); ++it) {
        size_t at = (size_t)it->position(1);
        size_t before = at;
        while (before > 0 && (code[before - 1] == ' ' || code[before - 1] == '\t' || code[before - 1] == '\n'))
            --before;
        std::string prefix = code.substr(0, before);
        bool counts;
        if (prefix.size() >= 2 && prefix.compare(prefix.size() - 2, 2, "::") == 0) {
            std::smatch owner;
            std::string head = prefix.substr(0, prefix.size() - 2);
            std::regex_search(head, owner, std::regex(R"((\w*)$)"));
            counts = owner[1] == "" || owner[1] == "std";
        } else if (!prefix.empty() && (prefix.back() == '.' || (prefix.size() >= 2 &&
                                                                prefix.compare(prefix.size() - 2, 2, "->") == 0))) {
            counts = false;
        } else if (!prefix.empty() && (isalnum((unsigned char)prefix.back()) || prefix.back() == '_' ||
                                       prefix.back() == '*' || prefix.back() == '&' || prefix.back() == '>')) {
            // After a word or a type: a declaration, unless the word is a
            // keyword that a call may follow.
            counts = std::regex_search(prefix, keyword);
        } else {
            counts = true;
        }
        if (!counts) continue;
        int line = 1 + (int)std::count(code.begin(), code.begin() + (long)at, '\n');
        found.push_back({file, line, (*it)[1]});
    }
    return found;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The scanner itself on the forms it must tell apart.
TEST(RawOpenScan, TellsCallsFromOtherUses) {
    struct Case {
        const char* code;
        size_t calls;
    } cases[] = {
        {"FILE* f = fopen(path, \"r\");", 1},
        {"int fd = ::open(path, O_RDONLY);", 1},
        {"return std::fopen(name, mode);", 1},
        {"return open (path, 0);", 1},
        {"x = cond ? freopen(a, b, s) : nullptr;", 1},
        {"if (creat(p, 0644) < 0) {}", 1},
        {"int fd = openat(dir, leaf, flags);", 1},
        {"// fopen(\"in a comment\")", 0},
        {"/* open(path) */ int a;", 0},
        {"puts(\"fopen(x)\");", 0},
        {"bool open(const char* path);", 0},
        {"LockGuard open(g_locks->open);", 0},
        {"if (!face->open(path)) return;", 0},
        {"bool FontFace::open(const char* path) {", 0},
        {"widget.open(1);", 0},
        {"int reopen(int); int fopened(int);", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(scan("x.cpp", c.code).size(), c.calls) << c.code;
}

TEST(RawOpenScan, FilesOpenOnlyThroughTheConfinedLayerOrReviewedSites) {
    const fs::path src = fs::path(U3D_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(src)) << src;
    std::map<std::pair<std::string, std::string>, std::vector<int>> sites;
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".cc") continue;
        std::string file = fs::relative(entry.path(), src).generic_string();
        if (file.rfind("platform/", 0) == 0) continue;
        ++files;
        for (const Found& found : scan(file, read(entry.path())))
            sites[{found.file, found.call}].push_back(found.line);
    }
    EXPECT_GT(files, 50u) << "the scan found the sources";
    for (const auto& [site, lines] : sites) {
        const Reviewed* reviewed = nullptr;
        for (const Reviewed& r : kReviewed)
            if (site.first == r.file && site.second == r.call) reviewed = &r;
        if (reviewed && (int)lines.size() <= reviewed->count) continue;
        for (int line : lines)
            ADD_FAILURE() << "src/" << site.first << ":" << line << ": " << site.second
                          << " outside src/platform/: open module- and server-named files with "
                             "confined_open or confined_fopen"
                          << (reviewed ? " (more calls than the reviewed ones)" : "");
    }
    // A reviewed site that is gone leaves the list.
    for (const Reviewed& r : kReviewed)
        EXPECT_TRUE(sites.count({r.file, r.call})) << "no " << r.call << " in src/" << r.file << " any more";
}

}  // namespace
