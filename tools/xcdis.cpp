// xcdis: prints a module file as assembler source.
//
//   xcdis MODULE.xc
//
// The output assembles back to the same bytes with xcasm.
#include <cstdio>
#include <string>
#include <vector>

#include "xc_disassemble.h"

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        fputs("usage: xcdis MODULE.xc\n", stderr);
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        fprintf(stderr, "xcdis: cannot open '%s'\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    bool read_ok = !ferror(f);
    fclose(f);
    if (!read_ok) {
        fprintf(stderr, "xcdis: cannot read '%s'\n", argv[1]);
        return 1;
    }
    std::string text, error;
    if (!xc_disassemble(bytes.data(), bytes.size(), &text, &error)) {
        fprintf(stderr, "xcdis: '%s' is not a module: %s\n", argv[1], error.c_str());
        return 1;
    }
    fputs(text.c_str(), stdout);
    return 0;
}
