// The assembler's lexer: source text to lines, a line to its labels, its
// first word and its operands, an operand to its kind (register, memory
// operand, value, string). It knows the syntax, not the meaning: values stay
// expression text for xcasm_expr, mnemonics are matched by the driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A source line: its file (an index into the driver's file names), its line
// number there (0 for the file as a whole) and its place in reading order,
// includes followed.
struct XcasmLocation {
    int file;
    int line;
    int order;
};

enum XcasmOperandKind {
    OPERAND_REGISTER,         // r3
    OPERAND_MEMORY_REGISTER,  // [r3]
    OPERAND_MEMORY_VALUE,     // [expression]
    OPERAND_VALUE,            // expression
    OPERAND_STRING,           // "text" (decoded)
};

struct XcasmOperand {
    XcasmOperandKind kind;
    int reg;
    std::string text;  // expression text, or the decoded string
};

// A line without its comment: the leading labels ("name:"), then the first
// word (a mnemonic or a directive; empty for a blank line) and the rest of
// the line, trimmed.
struct XcasmLine {
    std::vector<std::string> labels;
    std::string word;
    std::string rest;
};

// A mnemonic in lower case, cut at a numeric size suffix: "ADD.4" is base
// "add" with size 4; a suffix of more than two digits has size -1.
struct XcasmMnemonic {
    std::string text;
    std::string base;
    bool has_suffix;
    int size;
};

// The line starting at *start (the lines end at '\n', a '\r' before it is
// dropped; text after the last '\n' is a line too, even when empty); moves
// *start past it. false once the text is used up.
bool xcasm_next_line(const std::string& text, size_t* start, std::string* line);

void xcasm_cut_line(const std::string& raw, XcasmLine* out);
void xcasm_cut_mnemonic(const std::string& word, XcasmMnemonic* out);

bool xcasm_is_identifier_start(char c);
bool xcasm_is_identifier_char(char c);
std::string xcasm_trim(const std::string& text);
// The line up to a ';' that is outside quotes.
std::string xcasm_strip_comment(const std::string& line);
// Splits at the commas that are outside quotes, brackets and parentheses.
std::vector<std::string> xcasm_split_operands(const std::string& text);

// "r0".."r15": 1 with *reg set; 0 if the text is not register-shaped;
// -1 if it is register-shaped but names no register ("r16").
int xcasm_parse_register(const std::string& text, int* reg);

// The value of a hex digit; -1 for any other character.
int xcasm_hex_digit(char c);
// One character of a string or character literal at text[*i] (after the
// opening quote), with the escapes \n \t \r \0 \\ \" \' and \xNN.
bool xcasm_decode_char(const std::string& text, size_t* i, uint8_t* out, std::string* error);
// A whole "..." literal (text starts with the quote) to its bytes.
bool xcasm_decode_string(const std::string& text, std::string* out, std::string* error);

// One operand's text (trimmed, as xcasm_split_operands gives it); false with
// *error set when it is malformed (missing, a bad register, an open bracket,
// a bad string).
bool xcasm_classify_operand(const std::string& text, XcasmOperand* operand, std::string* error);
