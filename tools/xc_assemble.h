// The module assembler: readable source (".xcs") to a module file image.
//
// One statement a line: labels ("name:"), instructions ("add.4 r1, r2"),
// directives (".section", ".code", ".byte", ".ascii", ".const", ...).
// docs/xcasm.md describes the language.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Assembles the source file at path into *module (the whole file image:
// sections, terminator, code). Every problem is appended to *messages as a
// line "file:line: error: text". Returns the number of errors; *module is
// filled only when it is 0.
int xc_assemble_file(const char* path, const std::vector<std::string>& include_dirs,
                     std::vector<uint8_t>* module, std::string* messages);

// The same for source text already in memory; name stands for the file in
// messages, and relative includes are looked up beside it.
int xc_assemble_text(const std::string& name, const std::string& text,
                     const std::vector<std::string>& include_dirs, std::vector<uint8_t>* module,
                     std::string* messages);

// The same for an instruction stream: the bare bytes of the instructions,
// as a server streams them to a client, with no section list (data sections
// are an error). Labels are offsets from the stream's first byte.
int xc_assemble_stream_file(const char* path, const std::vector<std::string>& include_dirs,
                            std::vector<uint8_t>* stream, std::string* messages);
int xc_assemble_stream_text(const std::string& name, const std::string& text,
                            const std::vector<std::string>& include_dirs, std::vector<uint8_t>* stream,
                            std::string* messages);
