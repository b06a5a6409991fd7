// xcc: C to modules for the virtual machine (docs/xcc.md).
//
//   xcc [-o OUT] [-I DIR] [-D NAME[=VALUE]] [-O0|-O1|-O2] [-S]
//       [--kind program|entity|client|server|stream] [--stack BYTES]
//       [--memory BYTES] [--stats] FILE.c...
//
// clang parses each file and optimises it; the results are linked into one
// LLVM module, optimised together, and handed to the back end, whose
// assembly the assembler turns into the module. Exit status 0 when the
// module was written, 1 on any error (no output is left behind), 2 for bad
// usage.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Linker/Linker.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Transforms/IPO/AlwaysInliner.h>
#include <llvm/Transforms/IPO/GlobalDCE.h>
#include <llvm/Transforms/IPO/Internalize.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Mem2Reg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xc_assemble.h"
#include "xcc_backend.h"
#include "xcc_passes.h"

// posix_spawn is given this environment, so clang runs with the same variables as xcc.
extern char** environ;

namespace {

const char kUsage[] =
    "usage: xcc [-o OUT] [-I DIR] [-D NAME[=VALUE]] [-O0|-O1|-O2] [-S] [-w] [-W...]\n"
    "           [--kind program|entity|client|server|stream] [--stack BYTES]\n"
    "           [--memory BYTES] [--stats] FILE.c...\n";

// optimisation holds 0, 1 or 2, and 2 is the default. target collects the kind and the sizes for
// the back end.
struct Options {
    std::string output;
    std::vector<std::string> includes, defines, files, warnings;
    int optimisation = 2;
    bool assembly = false;
    bool stats = false;
    XccOptions target;
};

// The directory of the running executable comes from /proc/self/exe, or "." when that link can't
// be read. readlink does not end the text with a zero byte, so one byte is kept free and the zero
// is written by hand.
std::string program_dir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string p = path;
    return p.substr(0, p.rfind('/'));
}

std::string clang_path() {
    // XCC_CLANG, when set, overrides the clang chosen at build time.
    if (const char* from_env = getenv("XCC_CLANG")) return from_env;
    return XCC_CLANG_PATH;
}

std::string header_dir() {
    // XCC_INCLUDE, when set, overrides the include directory beside the executable.
    if (const char* from_env = getenv("XCC_INCLUDE")) return from_env;
    return program_dir() + "/include";
}

// Runs a program and waits; its output and errors go where ours go.
int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // posix_spawn does not search PATH, so argv[0] must name the program's path.
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        fprintf(stderr, "xcc: cannot run %s: %s\n", args[0], strerror(errno));
        return -1;
    }
    int status = 0;
    // waitpid is retried while it is interrupted by a signal.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The child's exit status is returned. -1 means a failed start, or a child ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// strtoull with base 0 also accepts 0x hexadecimal and leading-zero octal. Empty text, trailing
// characters and values above max are rejected. "-1" wraps to a huge value and so fails the max
// test.
bool parse_size(const char* text, uint32_t max, uint32_t* value) {
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, 0);
    if (!*text || *end || v > max) return false;
    *value = (uint32_t)v;
    return true;
}

// Returns 2 for bad usage and 0 otherwise. At least one input file is required.
int parse_options(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // "-Iinc" yields "inc" from the same argument. A bare "-I" takes the next argument and
        // advances i past it, and yields null when there is none.
        auto value = [&](const char* option) -> const char* {
            if (a.size() > strlen(option) && a.compare(0, strlen(option), option) == 0 && a[1] != '-')
                return argv[i] + strlen(option);
            if (i + 1 >= argc) return nullptr;
            return argv[++i];
        };
        if (a == "-o") {
            if (i + 1 >= argc) return 2;
            options->output = argv[++i];
        } else if (a.rfind("-I", 0) == 0) {
            const char* v = value("-I");
            if (!v) return 2;
            options->includes.push_back(v);
        } else if (a.rfind("-D", 0) == 0) {
            const char* v = value("-D");
            if (!v) return 2;
            options->defines.push_back(v);
        } else if (a == "-O0" || a == "-O1" || a == "-O2") {
            // The digit after "-O" becomes the level: "-O1" gives 1.
            options->optimisation = a[2] - '0';
        } else if (a == "-O" || a == "-Os" || a == "-O3") {
            // The other usual spellings all run as -O2.
            options->optimisation = 2;
        } else if (a == "-w" || (a.rfind("-W", 0) == 0 && a.size() > 2) || a == "-g") {
            // -g is kept here but dropped when clang is run, since clang always gets line tables.
            options->warnings.push_back(a);  // warning flags go to clang as they are
        } else if (a == "-S") {
            options->assembly = true;
        } else if (a == "--stats") {
            options->stats = true;
        } else if (a == "--kind") {
            if (i + 1 >= argc) return 2;
            std::string k = argv[++i];
            const XccKindInfo* named = nullptr;
            // Kinds are matched by name against kXccKinds. An unknown name is bad usage.
            for (const XccKindInfo& info : kXccKinds)
                if (k == info.name) named = &info;
            if (!named) return 2;
            options->target.kind = named->kind;
        } else if (a == "--stack") {
            // --stack and --memory both take at most 1 << 28.
            if (i + 1 >= argc || !parse_size(argv[++i], 1 << 28, &options->target.stack_size)) return 2;
        } else if (a == "--memory") {
            if (i + 1 >= argc || !parse_size(argv[++i], 1 << 28, &options->target.memory_size)) return 2;
        } else if (a == "-h" || a == "--help") {
            fputs(kUsage, stdout);
            exit(0);
        } else if (!a.empty() && a[0] == '-') {
            fprintf(stderr, "xcc: unknown option %s\n", a.c_str());
            return 2;
        } else {
            options->files.push_back(a);
        }
    }
    // With no files named, parsing returns 2.
    return options->files.empty() ? 2 : 0;
}

// A temporary file that goes away with this record.
struct TempFile {
    std::string path;
    // mkstemp creates the file, which is closed at once so clang can write it by name. path stays
    // empty when creation fails.
    TempFile() {
        char name[] = "/tmp/xcc-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) {
            close(fd);
            path = name;
        }
    }
    ~TempFile() {
        if (!path.empty()) unlink(path.c_str());
    }
};

// One C file to bitcode with clang; false when clang reported errors.
bool compile_file(const Options& options, const std::string& file, const std::string& output) {
    // Each file is compiled freestanding for a 32-bit i386 target with 64-bit long double, without
    // the system headers. The kind's macro is defined to 1.
    std::vector<std::string> argv = {clang_path(),
                                     "--target=i386-unknown-unknown",
                                     "-mlong-double-64",
                                     "-ffreestanding",
                                     "-nostdinc",
                                     "-fno-common",
                                     "-fno-pic",
                                     "-fno-stack-protector",
                                     "-fno-exceptions",
                                     "-fno-asynchronous-unwind-tables",
                                     "-fno-vectorize",
                                     "-fno-slp-vectorize",
                                     "-fno-jump-tables",
                                     "-Werror=vla",
                                     "-gline-tables-only",
                                     "-gcolumn-info",
                                     "-D__XCC__=1",
                                     std::string("-D") + xcc_kind_info(options.target.kind).macro + "=1"};
    if (options.optimisation == 0) {
        // -disable-O0-optnone keeps clang from marking functions optnone at -O0, so the passes run
        // later in optimise still act on them.
        argv.insert(argv.end(), {"-O0", "-Xclang", "-disable-O0-optnone"});
    } else {
        argv.push_back(options.optimisation == 1 ? "-O1" : "-O2");
    }
    // User -I directories come before xcc's own headers, which are added as a system directory.
    for (const std::string& dir : options.includes) argv.push_back("-I" + dir);
    argv.push_back("-isystem");
    argv.push_back(header_dir());
    for (const std::string& d : options.defines) argv.push_back("-D" + d);
    for (const std::string& w : options.warnings)
        if (w != "-g") argv.push_back(w);
    // With -emit-llvm and -c, clang writes bitcode to the temporary path.
    argv.insert(argv.end(), {"-emit-llvm", "-c", "-o", output, file});
    return run(argv) == 0;
}

void optimise(llvm::Module& module, const Options& options) {
    using namespace llvm;
    // Only the kind's entry stays external, so everything else can be inlined or dropped as
    // unused.
    const char* entry = xcc_kind_info(options.target.kind).entry;
    std::string kept = entry;
    // A program's start code also calls the atexit functions <stdlib.h> keeps.
    internalizeModule(module, [&](const GlobalValue& g) {
        // For a program, __xc_run_atexit also stays external.
        return g.getName() == kept || (options.target.kind == XCC_PROGRAM && g.getName() == "__xc_run_atexit");
    });
    // For a stream, every defined function but the entry is marked always inline, after removing
    // the attributes that would block it.
    if (options.target.kind == XCC_STREAM) {
        // A stream cannot call: everything goes into startup.
        for (Function& f : module)
            if (!f.isDeclaration() && f.getName() != kept) {
                f.removeFnAttr(Attribute::NoInline);
                f.removeFnAttr(Attribute::OptimizeNone);
                f.addFnAttr(Attribute::AlwaysInline);
            }
    }
    PipelineTuningOptions tuning;
    tuning.LoopVectorization = false;
    tuning.SLPVectorization = false;
    PassBuilder builder(nullptr, tuning);
    XccAnalyses analyses;
    analyses.register_with(builder);
    ModulePassManager passes;
    // At -O0, only inlining of always-inline functions, promotion of allocas to registers and
    // removal of dead globals are run. A stream takes the default pipeline even at -O0 so its
    // inlining still happens.
    if (options.optimisation == 0 && options.target.kind != XCC_STREAM) {
        passes.addPass(AlwaysInlinerPass());
        passes.addPass(createModuleToFunctionPassAdaptor(PromotePass()));
        passes.addPass(GlobalDCEPass());
    } else {
        passes = builder.buildPerModuleDefaultPipeline(options.optimisation == 1 ? OptimizationLevel::O1
                                                                                   : OptimizationLevel::O2);
    }
    passes.run(module, analyses.modules);
    // Strength reduction runs only at -O2, and never for a stream.
    if (options.optimisation == 2 && options.target.kind != XCC_STREAM) xcc_reduce_strength(module);
    // Critical edges are split in every defined function after all the passes.
    for (Function& f : module)
        if (!f.isDeclaration()) SplitAllCriticalEdges(f);
}

// file:line:column: error: message, the source line and a caret, as the
// common C compilers write them.
void report(const XccError& error) {
    // An error with no file is printed with xcc's own prefix only.
    if (error.file.empty()) {
        fprintf(stderr, "xcc: error: %s\n", error.what());
        return;
    }
    if (error.column)
        fprintf(stderr, "%s:%u:%u: error: %s\n", error.file.c_str(), error.line, error.column, error.what());
    else
        fprintf(stderr, "%s:%u: error: %s\n", error.file.c_str(), error.line, error.what());
    std::ifstream in(error.file);
    std::string text;
    // The source is read line by line until error.line. Nothing more is printed when the file
    // can't be read or is shorter.
    for (unsigned n = 1; std::getline(in, text); ++n) {
        if (n != error.line) continue;
        fprintf(stderr, "%5u | %s\n", n, text.c_str());
        if (error.column) {
            // The caret follows column - 1 spaces. Tabs in the source line are copied into the
            // padding so the caret lines up under tabbed text.
            std::string caret(error.column > 0 ? error.column - 1 : 0, ' ');
            for (size_t k = 0; k < caret.size() && k < text.size(); ++k)
                if (text[k] == '\t') caret[k] = '\t';
            fprintf(stderr, "      | %s^\n", caret.c_str());
        }
        break;
    }
}

std::string default_output(const Options& options) {
    std::string first = options.files[0];
    size_t slash = first.rfind('/');
    size_t dot = first.rfind('.');
    // The extension is stripped only when its dot follows the last slash: "dir.v1/prog" keeps its
    // whole name.
    std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                           ? first.substr(0, dot)
                           : first;
    // The name comes from the first input file only.
    if (options.assembly) return stem + ".xcs";
    return stem + (options.target.kind == XCC_STREAM ? ".xcstream" : ".xc");
}

// The code bytes of a module image: what follows its section list.
uint32_t code_bytes(const std::vector<uint8_t>& image, bool stream) {
    // A stream's whole image counts as code.
    if (stream) return (uint32_t)image.size();
    size_t at = 0;
    // Sections are 4-byte little-endian lengths, each followed by that many bytes. A zero length
    // ends the list, and the bytes after it are code. A list that runs past the end leaves 0.
    while (at + 4 <= image.size()) {
        uint32_t length = image[at] | image[at + 1] << 8 | image[at + 2] << 16 | (uint32_t)image[at + 3] << 24;
        at += 4;
        if (!length) break;
        at += length;
    }
    return (uint32_t)(image.size() - std::min(at, image.size()));
}

// Writes the module (or with -S its assembly) to path; false when it can't.
bool write_made(const std::string& path, const Options& options, const std::string& assembly,
                const std::vector<uint8_t>& image) {
    // The file is truncated first. A failed write or close is reported through the stream state.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (options.assembly)
        out << assembly;
    else
        out.write((const char*)image.data(), (std::streamsize)image.size());
    out.close();
    return (bool)out;
}

// The path names a plain file, or nothing yet.
bool plain_file_or_none(const std::string& path) {
    struct stat info;
    // lstat does not follow links, so a symbolic link counts as not a plain file. A path that
    // doesn't exist counts as replaceable.
    return lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (parse_options(argc, argv, &options) != 0) {
        fputs(kUsage, stderr);
        return 2;
    }
    std::string output = options.output.empty() ? default_output(options) : options.output;
    // A failed build leaves no module behind, not even an old one. Only a
    // plain file is removed or replaced: a device, pipe or link named as the
    // output (/dev/null, /dev/stdout) is written through, and stays.
    const bool replace_output = plain_file_or_none(output);
    // The old output is removed before anything is built.
    if (replace_output) unlink(output.c_str());

    llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> linked;
    bool failed = false;
    for (const std::string& file : options.files) {
        // Each file's temporary bitcode is removed at the end of its own iteration, after it has
        // been parsed.
        TempFile bitcode;
        if (bitcode.path.empty()) {
            fprintf(stderr, "xcc: cannot make a temporary file\n");
            return 1;
        }
        if (!compile_file(options, file, bitcode.path)) {
            failed = true;
            // Compiling goes on after a failure, so clang reports the errors of every file.
            continue;
        }
        llvm::SMDiagnostic diagnostic;
        std::unique_ptr<llvm::Module> module = llvm::parseIRFile(bitcode.path, diagnostic, context);
        if (!module) {
            fprintf(stderr, "xcc: %s: cannot read clang's output\n", file.c_str());
            failed = true;
            continue;
        }
        // The first module becomes the link target. linkModules returns true on failure.
        if (!linked) {
            linked = std::move(module);
        } else if (llvm::Linker::linkModules(*linked, std::move(module))) {
            fprintf(stderr, "xcc: %s: cannot be linked with the files before it\n", file.c_str());
            failed = true;
        }
    }
    if (failed || !linked) return 1;

    std::string assembly;
    XccStats stats;
    // Optimising and generating report errors by throwing XccError, which is printed with its
    // source line.
    try {
        optimise(*linked, options);
        assembly = xcc_generate(*linked, options.target, &stats);
    } catch (const XccError& error) {
        report(error);
        return 1;
    }

    std::vector<uint8_t> image;
    std::string messages;
    bool stream = options.target.kind == XCC_STREAM;
    // A stream and a module are assembled by different entry points. Errors here mean the back end
    // wrote assembly the assembler rejects.
    int errors = stream ? xc_assemble_stream_text(output, assembly, {}, &image, &messages)
                        : xc_assemble_text(output, assembly, {}, &image, &messages);
    if (errors) {
        fprintf(stderr, "xcc: internal error: the generated assembly does not assemble:\n%s", messages.c_str());
        // With XCC_KEEP set, the rejected assembly is dumped to stderr.
        if (getenv("XCC_KEEP")) fputs(assembly.c_str(), stderr);
        return 1;
    }
    // The limit is memory_size * 64 bytes.
    if (!stream && image.size() > (size_t)options.target.memory_size * 64) {
        fprintf(stderr, "xcc: error: the module is too large\n");
        return 1;
    }
    // Through a temporary beside it, so that a failed write leaves no
    // half module; straight into what is not a plain file.
    std::string written = replace_output ? output + ".tmp" : output;
    // The rename happens only after a complete write. On failure the temporary is removed and no
    // output is left.
    if (!write_made(written, options, assembly, image) ||
        (replace_output && rename(written.c_str(), output.c_str()) != 0)) {
        fprintf(stderr, "xcc: cannot write %s\n", output.c_str());
        if (replace_output) unlink(written.c_str());
        return 1;
    }
    // Code bytes are what follows the image's section list, and data bytes come from the
    // generator's stats.
    if (options.stats) {
        printf("%s: code %u bytes, data %u bytes, ", output.c_str(), code_bytes(image, stream),
               stats.data_bytes);
        if (stream)
            printf("no stack (a stream)\n");
        else if (stats.stack_known)
            printf("deepest C stack %u of %u bytes\n", stats.deepest_stack, options.target.stack_size);
        else
            printf("deepest C stack unknown (recursion or calls through pointers), %u bytes reserved\n",
                   options.target.stack_size);
    }
    return 0;
}
