// Writes xcc's <u3d.h> and <u3d_server.h> from the native lists themselves
// (world/native_list.h, server_natives.h), so that the C names of the
// world's and the server's natives can never call the wrong index: each
// named native is declared once, by its list name, with the list's C
// prototype and the assembler name __xc_native_<index> of its first entry.
//
//     xcc_gen_headers OUT_DIR      (writes OUT_DIR/u3d.h, OUT_DIR/u3d_server.h)
//
// Run by the build (tools/xcc/headers.cmake).
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "server_natives.h"
#include "world/native_list.h"
#include "world/natives.h"

namespace {

struct ListEntry {
    int index;
    const char* name;
    const char* prototype;
    const char* arguments;
    const char* result;
};

#define GEN_ENTRY(index, name, function, prototype, arguments, result) \
    {index, #name, prototype, arguments, result},
const ListEntry kWorldList[] = {U3D_NATIVE_LIST(GEN_ENTRY)};
const ListEntry kServerList[] = {U3D_SERVER_NATIVE_LIST(GEN_ENTRY)};
#undef GEN_ENTRY

struct Header {
    const char* file;
    const char* guard;
    const char* preamble;  // after the guard, before the declarations
    const char* ending;    // after the declarations, before the guard's end
};

const Header kWorldHeader = {
    "u3d.h",
    "U3D_H",
    "/* <u3d.h>: the world's natives (126 to 247) for modules compiled by xcc.\n"
    "   Generated from src/world/native_list.h by xcc_gen_headers: do not edit.\n"
    "   Each native is declared once, by its name in the list; one listed twice\n"
    "   is called by its first index. The comments give what a native takes\n"
    "   and answers, then (after ';') what it answers when it refuses\n"
    "   (docs/xcasm.md). Most act on the run's current entity and part\n"
    "   (docs/world.md). The C library is in the standard headers. */\n",
    "#include \"u3d_helpers.h\"\n",
};

const Header kServerHeader = {
    "u3d_server.h",
    "U3D_SERVER_H",
    "/* <u3d_server.h>: the development server's natives (126 and up) for a\n"
    "   server module compiled by xcc (--kind server, run by u3d-server).\n"
    "   Generated from tools/server/server_natives.h by xcc_gen_headers: do not\n"
    "   edit. The C library is in the standard headers (docs/server.md). */\n",
    "#include \"u3d_server_helpers.h\"\n",
};

// "int (int c)" and a name: "int name(int c)"; "char *(char *b)": "char *name(char *b)".
std::string declaration(const char* name, const char* prototype) {
    std::string text(prototype);
    size_t open = text.find('(');
    std::string result = text.substr(0, open);
    while (!result.empty() && result.back() == ' ') result.pop_back();
    std::string separator = !result.empty() && result.back() == '*' ? "" : " ";
    return result + separator + name + text.substr(open);
}

bool fail(const char* what, const ListEntry& entry) {
    fprintf(stderr, "xcc_gen_headers: native %d (%s) %s\n", entry.index, entry.name, what);
    return false;
}

// The declarations of the entries from `first` on, or false with a message
// when the list does not say what a declaration needs.
bool declarations(const ListEntry* list, size_t count, int first, std::string* out) {
    std::set<std::string> declared;
    std::vector<const ListEntry*> named;
    for (size_t i = 0; i < count; ++i) {
        const ListEntry& entry = list[i];
        if (entry.index < first) continue;
        bool none = strcmp(entry.name, "native_none") == 0;
        if (none) {
            if (*entry.prototype) return fail("is empty but has a C prototype", entry);
            continue;
        }
        if (!*entry.prototype) return fail("has no C prototype in the list", entry);
        if (!strchr(entry.prototype, '(') || strstr(entry.arguments, "*/") ||
            strstr(entry.result, "*/"))
            return fail("has a prototype or a text that cannot go into a C header", entry);
        if (!declared.insert(entry.name).second) {
            // A second index of a native already declared: the same function.
            for (const ListEntry* earlier : named)
                if (strcmp(earlier->name, entry.name) == 0 &&
                    strcmp(earlier->prototype, entry.prototype) != 0)
                    return fail("is listed twice with two prototypes", entry);
            continue;
        }
        named.push_back(&entry);
        *out += "/* " + std::to_string(entry.index) + ": " + entry.arguments + " -> " +
                entry.result + " */\n";
        *out += declaration(entry.name, entry.prototype) + " __asm__(\"__xc_native_" +
                std::to_string(entry.index) + "\");\n";
    }
    return true;
}

bool write_header(const std::string& directory, const Header& header, const std::string& checks,
                  const std::string& body) {
    std::string text = header.preamble;
    text += std::string("#ifndef ") + header.guard + "\n#define " + header.guard + "\n\n";
    text += checks + "\n" + body;
    if (*header.ending) text += std::string("\n") + header.ending;
    text += "\n#endif\n";
    std::string path = directory + "/" + header.file;
    FILE* file = fopen(path.c_str(), "w");
    if (!file) {
        fprintf(stderr, "xcc_gen_headers: cannot write %s\n", path.c_str());
        return false;
    }
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    if (fclose(file) != 0) written = false;
    if (!written) fprintf(stderr, "xcc_gen_headers: cannot write %s\n", path.c_str());
    return written;
}

// From 126 on the client's and the server's tables name different natives,
// so a module may include only the header of the host that runs it.
const char kWorldChecks[] =
    "#ifdef __XCC_KIND_SERVER__\n"
    "#error \"<u3d.h> declares the client's world natives; a server module includes "
    "<u3d_server.h>\"\n"
    "#endif\n"
    "#ifdef U3D_SERVER_H\n"
    "#error \"<u3d.h> and <u3d_server.h> give natives 126 and up to different hosts: "
    "include one of them\"\n"
    "#endif\n";

const char kServerChecks[] =
    "#if defined(__XCC_KIND_PROGRAM__) || defined(__XCC_KIND_ENTITY__) || \\\n"
    "    defined(__XCC_KIND_CLIENT__) || defined(__XCC_KIND_STREAM__)\n"
    "#error \"<u3d_server.h> declares the server's natives; only a server module "
    "(--kind server) can call them\"\n"
    "#endif\n"
    "#ifdef U3D_H\n"
    "#error \"<u3d.h> and <u3d_server.h> give natives 126 and up to different hosts: "
    "include one of them\"\n"
    "#endif\n";

// The indices of the world's natives, for world_call: U3D_WORLD_ENTITY_OPEN
// and so on, each name by its first index.
std::string world_indices(const ListEntry* list, size_t count, int first) {
    std::string out = "/* The world's natives by index, for world_call (docs/server.md). */\n";
    std::set<std::string> named;
    for (size_t i = 0; i < count; ++i) {
        const ListEntry& entry = list[i];
        if (entry.index < first || strcmp(entry.name, "native_none") == 0) continue;
        if (!named.insert(entry.name).second) continue;
        std::string upper = entry.name;
        for (char& c : upper) c = (char)toupper((unsigned char)c);
        out += "#define U3D_WORLD_" + upper + " " + std::to_string(entry.index) + "\n";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: xcc_gen_headers OUT_DIR\n");
        return 2;
    }
    std::string world, server;
    if (!declarations(kWorldList, sizeof kWorldList / sizeof kWorldList[0], C_LIBRARY_NATIVES,
                      &world) ||
        !declarations(kServerList, sizeof kServerList / sizeof kServerList[0], C_LIBRARY_NATIVES,
                      &server))
        return 1;
    server += "\n" + world_indices(kWorldList, sizeof kWorldList / sizeof kWorldList[0], C_LIBRARY_NATIVES);
    if (!write_header(argv[1], kWorldHeader, kWorldChecks, world) ||
        !write_header(argv[1], kServerHeader, kServerChecks, server))
        return 1;
    return 0;
}
