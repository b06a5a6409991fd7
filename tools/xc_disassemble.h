// The module disassembler: a module file image back to assembler source that
// assembles to the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A module file image cut into its data sections and its code image.
struct XcModuleParts {
    std::vector<std::vector<uint8_t>> sections;
    std::vector<uint8_t> code;
};

// false with *error set when the image ends inside its section list.
bool xc_split_module(const uint8_t* bytes, size_t size, XcModuleParts* parts, std::string* error);

// The name the disassembler gives a jump or call target.
std::string xc_label_name(uint32_t offset);

// The instruction at code[0], of which `available` bytes exist, in assembler
// syntax (*text) with a remark (*note, empty when there is nothing to say).
// Targets found in `labels` (sorted; may be null) are written as labels.
// Returns the number of bytes the text stands for: 1 or more, at most
// `available` (which must be at least 1).
size_t xc_format_instruction(const uint8_t* code, size_t available, const std::vector<uint32_t>* labels,
                             std::string* text, std::string* note);

// The whole module as source: its sections as ".section" blocks, then
// ".code" with one instruction a line, each with its code offset.
bool xc_disassemble(const uint8_t* bytes, size_t size, std::string* text, std::string* error);
