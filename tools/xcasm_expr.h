// The assembler's constant expressions and the symbols they name. A value is
// a number (decimal or 0x-hex), a character literal ('a', '\n'), the VM float
// bits of a number (f4(1.5), f8(-2e3)) or a symbol (label, section number or
// constant), joined by + and - with parentheses. Constants keep their text
// and are evaluated when first needed, so they may use symbols defined below.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "xcasm_lex.h"

// Expression values: wide enough for every signed and unsigned 64-bit value.
typedef __int128 XcasmWide;

enum XcasmSymbolKind { SYMBOL_LABEL, SYMBOL_CONST, SYMBOL_SECTION };
enum XcasmSymbolState { SYMBOL_UNEVALUATED, SYMBOL_EVALUATING, SYMBOL_KNOWN, SYMBOL_FAILED };

struct XcasmSymbol {
    XcasmSymbolKind kind;
    XcasmLocation where;
    XcasmWide value;
    std::string expression;  // constants, evaluated when first needed
    XcasmSymbolState state;
};

struct XcasmSymbols {
    std::map<std::string, XcasmSymbol> table;
    // In the first pass the symbols further down are not defined yet: a
    // constant that fails then is tried again when next needed.
    bool first_pass = true;
    // Where errors found at a line other than the caller's go (a constant
    // that fails is reported once, at its definition), and the sized values'
    // errors.
    void (*report)(void* user, XcasmLocation where, const std::string& text) = nullptr;
    void* report_user = nullptr;
};

// false with *error set, or with *error empty when the failure has already
// been reported (a broken constant).
bool xcasm_evaluate(XcasmSymbols* symbols, const std::string& text, XcasmWide* value,
                    std::string* error);
// The value of one symbol, with the same failures as xcasm_evaluate.
bool xcasm_symbol_value(XcasmSymbols* symbols, const std::string& name, XcasmWide* value,
                        std::string* error);
// Evaluates an operand to a value of the given size (signed or unsigned);
// reports at where and gives 0 on failure.
uint64_t xcasm_sized_value(XcasmSymbols* symbols, XcasmLocation where, const std::string& text,
                           int bytes);

// Decimal text of a value, for messages.
std::string xcasm_wide_text(XcasmWide value);
