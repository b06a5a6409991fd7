/*
 * Gives, for each operand layout, the operand text that the assembler's messages and the opcode
 * listing print. It also builds printf-style text into a std::string through format_text.
 */
#include "xc_syntax.h"

#include <cstdarg>

#include "platform/printable.h"

const char* xc_operand_syntax(OperandFormat format) {
    switch (format) {
        case FORMAT_UNDEFINED: return "";
        case FORMAT_NONE: return "";
        case FORMAT_R: return "r";
        case FORMAT_RR: return "rA, rB";
        case FORMAT_R_IMM: return "r, value";
        case FORMAT_R_ADDR: return "r, [address]";
        case FORMAT_ADDR_R: return "[address], r";
        case FORMAT_RR_LOAD: return "rA, [rB]";
        case FORMAT_RR_STORE: return "[rA], rB";
        case FORMAT_IMM: return "value";
        case FORMAT_TARGET: return "label";
        case FORMAT_IMM32: return "value";
        case FORMAT_NATIVE: return "native";
        case FORMAT_RRR: return "rA, rB, rC";
        case FORMAT_MODE: return "mode";
        case FORMAT_R_FIELD: return "r, shift, width";
        case FORMAT_RR_FIELD: return "rA, rB, shift, width";
    }
    // Reached only for a value outside the enumerators, and gives the same empty text as the
    // operand-less layouts.
    return "";
}

std::string text_printf(const char* pattern, ...) {
    va_list list;
    va_start(list, pattern);
    // format_text consumes the list, so va_end must follow it and the list must not be reused.
    std::string text = format_text(pattern, list);
    va_end(list);
    return text;
}
