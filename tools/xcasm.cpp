// xcasm: assembles a module source file into a module file.
//
//   xcasm [--stream] [-o OUT] [-I DIR]... SOURCE.xcs
//
// With --stream the output is a bare instruction stream (OUT defaults to
// SOURCE.xcstream), as a server streams instructions to a client.
// The output appears only when the whole source assembled: it is written to
// a temporary file beside it and renamed into place, and a failed run removes
// an output left by an earlier run, so that a build never picks up a stale
// module. Two hidden options print the opcode table and the native list as
// markdown for docs/xcasm.md.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vm/opcodes.h"
#include "world/natives.h"
#include "xc_assemble.h"
#include "xc_syntax.h"

namespace {

const char kUsage[] = "usage: xcasm [--stream] [-o OUT] [-I DIR]... SOURCE.xcs\n";

// Markdown cells must not contain a bare '|'.
std::string cell(const char* text) {
    std::string out;
    for (const char* c = text; *c; ++c) {
        if (*c == '|') out += '\\';
        out += *c;
    }
    return out;
}

// One row per family or run of alike opcodes.
void list_opcodes() {
    printf("| opcodes | mnemonic | operands | bytes | effect |\n");
    printf("|---|---|---|---|---|\n");
    int op = 0;
    while (op < 256) {
        const OpcodeInfo& first = kOpcodes[op];
        int last = op;
        if (first.size == 1) last = op + 3;  // a size family
        while (!first.mnemonic && last + 1 < 256 && !kOpcodes[last + 1].mnemonic &&
               kOpcodes[last + 1].length == first.length)
            ++last;
        std::string range = last == op ? std::to_string(op) : std::to_string(op) + "-" + std::to_string(last);
        std::string names, lengths;
        for (int i = op; i <= last; ++i) {
            const OpcodeInfo& info = kOpcodes[i];
            if (info.mnemonic) {
                if (!names.empty()) names += ", ";
                names += "`" + std::string(info.mnemonic) + (info.size ? "." + std::to_string(info.size) : "") + "`";
            }
            // Never-framed opcodes still execute as one byte.
            std::string length = std::to_string(info.length ? info.length : 1);
            if (lengths.empty() || lengths.substr(lengths.rfind(' ') + 1) != length)
                lengths += (lengths.empty() ? "" : ", ") + length;
        }
        if (!first.mnemonic) names = "(none)";
        const char* summary = first.length == 0 ? "undefined: one-byte no-op, never framed" : first.summary;
        printf("| %s | %s | %s | %s | %s |\n", range.c_str(), names.c_str(),
               cell(xc_operand_syntax(first.format)).c_str(), lengths.c_str(), cell(summary).c_str());
        op = last + 1;
    }
}

void list_natives() {
    printf("| index | name | arguments | result; failure |\n");
    printf("|---|---|---|---|\n");
    for (int i = 0; i < native_list_size(); ++i) {
        const char* name = native_name(i);
        bool first = native_index(name) == i;
        printf("| %d | `%s`%s | %s | %s |\n", i, name,
               first ? "" : " (write its index: the name means the first one)",
               cell(native_arguments(i)).c_str(), cell(native_result_text(i)).c_str());
    }
}

std::string default_output(const std::string& source, const char* extension) {
    size_t slash = source.rfind('/');
    size_t dot = source.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return source + extension;
    return source.substr(0, dot) + extension;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return a == b;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Writes the bytes to a temporary file in the output's directory and renames
// it over the output.
bool write_output(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        fprintf(stderr, "xcasm: cannot create a file beside '%s': %s\n", path.c_str(), strerror(errno));
        return false;
    }
    mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += (size_t)n;
    }
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(name.data(), path.c_str()) == 0;
    if (!ok) {
        fprintf(stderr, "xcasm: cannot write '%s': %s\n", path.c_str(), strerror(errno));
        unlink(name.data());
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::string output, source;
    std::vector<std::string> include_dirs;
    bool stream = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--stream") {
            stream = true;
            continue;
        }
        if (arg == "--list-opcodes") {
            list_opcodes();
            return 0;
        }
        if (arg == "--list-natives") {
            list_natives();
            return 0;
        }
        if (arg == "-h" || arg == "--help") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "-o" || arg == "-I") {
            if (i + 1 >= argc) {
                fprintf(stderr, "xcasm: '%s' needs a value\n%s", arg.c_str(), kUsage);
                return 2;
            }
            if (arg == "-o")
                output = argv[++i];
            else
                include_dirs.push_back(argv[++i]);
            continue;
        }
        if (arg.size() > 2 && arg.compare(0, 2, "-I") == 0) {
            include_dirs.push_back(arg.substr(2));
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            fprintf(stderr, "xcasm: unknown option '%s'\n%s", arg.c_str(), kUsage);
            return 2;
        }
        if (!source.empty()) {
            fprintf(stderr, "xcasm: one source file at a time\n%s", kUsage);
            return 2;
        }
        source = arg;
    }
    if (source.empty()) {
        fputs(kUsage, stderr);
        return 2;
    }
    if (output.empty()) output = default_output(source, stream ? ".xcstream" : ".xc");
    if (same_file(output, source)) {
        fprintf(stderr, "xcasm: the output '%s' would overwrite the source\n", output.c_str());
        return 2;
    }

    std::vector<uint8_t> module;
    std::string messages;
    int errors = stream ? xc_assemble_stream_file(source.c_str(), include_dirs, &module, &messages)
                        : xc_assemble_file(source.c_str(), include_dirs, &module, &messages);
    fputs(messages.c_str(), stderr);
    if (errors == 0 && write_output(output, module)) return 0;
    unlink(output.c_str());  // no stale module from an earlier run
    if (errors > 0) fprintf(stderr, "xcasm: %d error%s, no output written\n", errors, errors == 1 ? "" : "s");
    return 1;
}
