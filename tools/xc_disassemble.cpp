// The module disassembler. Instructions are cut with the framing length of
// their opcode, the same cut the stream reader makes. Whatever the normal
// syntax cannot say exactly (undefined opcodes, stray bits in register bytes,
// an instruction cut off by the end of the code) becomes ".byte" lines, so
// that the text always assembles back to the same bytes.
#include "xc_disassemble.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "vm/opcodes.h"
#include "xc_syntax.h"
#include "world/natives.h"

namespace {

// Reads n bytes little-endian, with n at most 8. Example: bytes 0x34, 0x12 with n = 2 give 0x1234.
uint64_t load_le(const uint8_t* bytes, int n) {
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) value |= (uint64_t)bytes[i] << (8 * i);
    return value;
}

// Small numbers in decimal, the rest in hex.
std::string number(uint64_t value) {
    // Example: 9 prints as "9" and 10 as "0xa".
    if (value < 10) return text_printf("%llu", (unsigned long long)value);
    return text_printf("0x%llx", (unsigned long long)value);
}

// Only the low 4 bits name the register, so a whole byte passed in prints its low nibble.
std::string reg(int r) { return text_printf("r%d", r & 15); }

std::string byte_list(const uint8_t* bytes, size_t n) {
    std::string text = ".byte ";
    for (size_t i = 0; i < n; ++i) {
        if (i) text += ", ";
        text += text_printf("0x%02x", bytes[i]);
    }
    return text;
}

// labels must be sorted for binary_search. A null list, as in the first framing pass, always gives
// hex.
std::string target(uint32_t offset, const std::vector<uint32_t>* labels) {
    if (labels && std::binary_search(labels->begin(), labels->end(), offset)) return xc_label_name(offset);
    return text_printf("0x%x", offset);
}

std::string native_operand(uint32_t index) {
    const char* name = native_name((int)index);
    // A name used twice in the list stands for its first index only.
    if (name && native_index(name) == (int)index) return name;
    return text_printf("%u", index);
}

// The normal syntax of a defined instruction whose bytes are all present.
std::string instruction_text(const uint8_t* code, const std::vector<uint32_t>* labels) {
    // The caller has checked that the opcode is defined and all of its bytes are present.
    const OpcodeInfo& info = kOpcodes[code[0]];
    std::string text = info.mnemonic;
    if (info.size) text += text_printf(".%d", info.size);
    // The register byte, where the instruction has one.
    const uint8_t a = info.length > 1 ? code[1] >> 4 : 0, b = info.length > 1 ? code[1] & 15 : 0;
    std::string operands;
    switch (info.format) {
        case FORMAT_NONE:
        case FORMAT_UNDEFINED: break;
        case FORMAT_R: operands = reg(code[1]); break;
        case FORMAT_RR: operands = reg(a) + ", " + reg(b); break;
        // The immediate is as wide as the opcode's size, so an 8-byte immediate follows the
        // register byte.
        case FORMAT_R_IMM: operands = reg(code[1]) + ", " + number(load_le(code + 2, info.size)); break;
        case FORMAT_R_ADDR: operands = reg(code[1]) + ", [" + number(load_le(code + 2, 4)) + "]"; break;
        case FORMAT_ADDR_R: operands = "[" + number(load_le(code + 1, 4)) + "], " + reg(code[5]); break;
        case FORMAT_RR_LOAD: operands = reg(a) + ", [" + reg(b) + "]"; break;
        case FORMAT_RR_STORE: operands = "[" + reg(a) + "], " + reg(b); break;
        case FORMAT_IMM: operands = number(load_le(code + 1, info.size)); break;
        case FORMAT_TARGET: operands = target((uint32_t)load_le(code + 1, 4), labels); break;
        case FORMAT_IMM32: operands = number(load_le(code + 1, 4)); break;
        case FORMAT_NATIVE: operands = native_operand((uint32_t)load_le(code + 1, 2)); break;
        case FORMAT_RRR: operands = reg(a) + ", " + reg(b) + ", " + reg(code[2]); break;
        case FORMAT_MODE: operands = text_printf("0x%02x", code[1]); break;
        case FORMAT_R_FIELD: operands = reg(code[1]) + text_printf(", %d, %d", code[2], code[3]); break;
        case FORMAT_RR_FIELD: operands = reg(a) + ", " + reg(b) + text_printf(", %d, %d", code[2], code[3]); break;
    }
    if (!operands.empty()) text += " " + operands;
    return text;
}

// Where an instruction has a byte that names one register in its low 4 bits
// (the high 4 bits are ignored when it executes): its index, else 0.
int single_register_byte(OperandFormat format) {
    switch (format) {
        case FORMAT_R:
        case FORMAT_R_IMM:
        case FORMAT_R_ADDR:
        case FORMAT_R_FIELD: return 1;
        case FORMAT_RRR: return 2;
        case FORMAT_ADDR_R: return 5;
        default: return 0;
    }
}

bool printable(uint8_t c) { return c >= 0x20 && c < 0x7f; }

// How many printable bytes start at data[i].
size_t printable_run(const std::vector<uint8_t>& data, size_t i) {
    size_t n = 0;
    while (i + n < data.size() && printable(data[i + n])) ++n;
    return n;
}

// A section's bytes: runs of text as .ascii, everything else as .byte.
void section_text(const std::vector<uint8_t>& data, std::string* out) {
    // Runs of at least 4 printable bytes become .ascii lines of up to 64 characters, with quotes
    // and backslashes escaped. Other bytes go out up to 12 per .byte line, and a line ends early
    // where such a run begins. Example: 61 62 01 "text" gives ".byte 0x61, 0x62, 0x01" then
    // ".ascii "text"".
    enum { MIN_TEXT = 4, TEXT_WIDTH = 64, BYTES_PER_LINE = 12 };
    size_t i = 0;
    while (i < data.size()) {
        size_t run = printable_run(data, i);
        if (run >= MIN_TEXT) {
            size_t n = std::min<size_t>(run, TEXT_WIDTH);
            std::string line = "    .ascii \"";
            for (size_t k = 0; k < n; ++k) {
                char c = (char)data[i + k];
                if (c == '"' || c == '\\') line += '\\';
                line += c;
            }
            *out += line + "\"\n";
            i += n;
            continue;
        }
        size_t n = 0;
        while (i + n < data.size() && n < BYTES_PER_LINE && printable_run(data, i + n) < MIN_TEXT) ++n;
        *out += "    " + byte_list(&data[i], n) + "\n";
        i += n;
    }
}

}  // namespace

// The section list is a series of 4-byte little-endian lengths, each followed by that many bytes
// and ended by a zero length; everything after the zero is code. at never passes size, so the
// subtractions cannot wrap.
bool xc_split_module(const uint8_t* bytes, size_t size, XcModuleParts* parts, std::string* error) {
    parts->sections.clear();
    parts->code.clear();
    size_t at = 0;
    for (;;) {
        if (size - at < 4) {
            *error = "the file ends inside its section list";
            return false;
        }
        uint32_t length = (uint32_t)load_le(bytes + at, 4);
        at += 4;
        if (length == 0) break;
        if (size - at < length) {
            *error = text_printf("section %zu is cut off by the end of the file", parts->sections.size());
            return false;
        }
        parts->sections.emplace_back(bytes + at, bytes + at + length);
        at += length;
    }
    parts->code.assign(bytes + at, bytes + size);
    return true;
}

std::string xc_label_name(uint32_t offset) { return text_printf("L_%04x", offset); }

// Returns how many bytes it consumed: 1 for an opcode that is never framed, all available bytes
// for a cut-off instruction, else the frame length. code[0] is read, so available must be at least
// 1.
size_t xc_format_instruction(const uint8_t* code, size_t available, const std::vector<uint32_t>* labels,
                             std::string* text, std::string* note) {
    const uint8_t op = code[0];
    const OpcodeInfo& info = kOpcodes[op];
    const size_t length = (size_t)frame_length(op);
    note->clear();
    if (length == 0) {
        *text = byte_list(code, 1);
        *note = text_printf("opcode %d: no instruction, never framed", op);
        return 1;
    }
    if (length > available) {
        *text = byte_list(code, available);
        *note = text_printf("opcode %d cut off: %zu of its %zu bytes", op, available, length);
        return available;
    }
    if (info.format == FORMAT_UNDEFINED) {
        *text = byte_list(code, length);
        *note = text_printf("undefined opcode %d, framed as %zu byte%s", op, length, length == 1 ? "" : "s");
        return length;
    }
    int at = single_register_byte(info.format);
    // Set high bits in a single-register byte would be lost by the normal syntax, so the bytes are
    // printed raw and the readable form goes into the note.
    if (at > 0 && (code[at] >> 4) != 0) {
        *text = byte_list(code, length);
        *note = instruction_text(code, labels) + ", with unused register bits set";
        return length;
    }
    *text = instruction_text(code, labels);
    return length;
}

bool xc_disassemble(const uint8_t* bytes, size_t size, std::string* text, std::string* error) {
    XcModuleParts parts;
    if (!xc_split_module(bytes, size, &parts, error)) return false;
    const std::vector<uint8_t>& code = parts.code;

    // The instruction starts, then the targets that fall on one.
    std::vector<uint32_t> starts;
    std::string line, note;
    // The first pass frames the code without labels only to collect instruction starts, which come
    // out in ascending order for binary_search.
    for (size_t at = 0; at < code.size();) {
        starts.push_back((uint32_t)at);
        at += xc_format_instruction(&code[at], code.size() - at, nullptr, &line, &note);
    }
    std::vector<uint32_t> labels;
    for (uint32_t at : starts) {
        uint8_t op = code[at];
        // A jump cut off by the end of the code has no complete target and is skipped.
        if (kOpcodes[op].format != FORMAT_TARGET || at + frame_length(op) > code.size()) continue;
        uint32_t to = (uint32_t)load_le(&code[at + 1], 4);
        // Only targets that fall on an instruction start get labels; any other target stays a hex
        // number, so the text still reassembles to the same bytes.
        if (std::binary_search(starts.begin(), starts.end(), to)) labels.push_back(to);
    }
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());

    text->clear();
    *text += text_printf("; %zu section%s, %zu bytes of code\n", parts.sections.size(),
                         parts.sections.size() == 1 ? "" : "s", code.size());
    for (size_t i = 0; i < parts.sections.size(); ++i) {
        *text += text_printf(".section  ; section %zu, %zu bytes\n", i, parts.sections[i].size());
        section_text(parts.sections[i], text);
    }
    *text += ".code\n";
    for (uint32_t at : starts) {
        if (std::binary_search(labels.begin(), labels.end(), at)) *text += xc_label_name(at) + ":\n";
        xc_format_instruction(&code[at], code.size() - at, &labels, &line, &note);
        std::string body = "    " + line;
        // The body is padded to 36 columns so that the offset comments line up.
        if (body.size() < 36) body.resize(36, ' ');
        *text += body + text_printf(" ; %04x", at);
        if (!note.empty()) *text += "  " + note;
        *text += "\n";
    }
    return true;
}
