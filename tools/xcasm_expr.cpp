// The assembler's constant expressions. A recursive descent over sums of
// terms; values are 128 bits wide so that every signed and unsigned 64-bit
// value and their differences are exact, and only the use decides the range.
#include "xcasm_expr.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "vm/vmfloat.h"
#include "xc_syntax.h"  // text_printf

// Caps the nesting of terms, counting unary signs and parentheses, so that deep input fails with a
// message instead of deep recursion.
enum { MAX_EXPRESSION_DEPTH = 200 };

// Digits are built least significant first by inserting at the front. The magnitude is negated as
// unsigned, so even the most negative value works, and the do-while makes 0 print as "0".
std::string xcasm_wide_text(XcasmWide value) {
    bool negative = value < 0;
    unsigned __int128 magnitude = negative ? -(unsigned __int128)value : (unsigned __int128)value;
    std::string digits;
    do {
        digits.insert(digits.begin(), (char)('0' + (int)(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    return negative ? "-" + digits : digits;
}

namespace {

// The state of one evaluation. text refers to the caller's string, and depth is the current
// parse_term nesting.
struct Parser {
    XcasmSymbols* symbols;
    const std::string& text;
    size_t pos;
    int depth;
    std::string* error;  // stays empty when the failure was already reported
};

void skip_spaces(Parser* p) {
    while (p->pos < p->text.size() && isspace((unsigned char)p->text[p->pos])) ++p->pos;
}

// Returns false, so that callers can write return fail(...).
bool fail(Parser* p, const std::string& text) {
    *p->error = text;
    return false;
}

bool parse_sum(Parser* p, XcasmWide* value);

// Reads an unsigned decimal or 0x-hex magnitude, since a minus sign is a unary term. After each
// digit the 128-bit total is compared with UINT64_MAX, so 18446744073709551616 fails on its last
// digit without wrapping.
bool parse_number(Parser* p, XcasmWide* value) {
    const std::string& t = p->text;
    size_t start = p->pos;
    unsigned __int128 v = 0;
    const unsigned __int128 limit = (unsigned __int128)UINT64_MAX;
    bool hex = t[p->pos] == '0' && p->pos + 1 < t.size() && (t[p->pos + 1] == 'x' || t[p->pos + 1] == 'X');
    if (hex) {
        p->pos += 2;
        size_t digits = p->pos;
        while (p->pos < t.size() && xcasm_hex_digit(t[p->pos]) >= 0) {
            v = v * 16 + (unsigned)xcasm_hex_digit(t[p->pos++]);
            if (v > limit) return fail(p, text_printf("number '%s' is too large", t.substr(start).c_str()));
        }
        if (p->pos == digits) return fail(p, "'0x' needs hex digits");
    } else {
        while (p->pos < t.size() && isdigit((unsigned char)t[p->pos])) {
            v = v * 10 + (unsigned)(t[p->pos++] - '0');
            if (v > limit) return fail(p, text_printf("number '%s' is too large", t.substr(start).c_str()));
        }
    }
    // A trailing identifier character or '.' makes the whole run an error, so 12ab and 1.5 are
    // rejected instead of being read as 12 or 1.
    if (p->pos < t.size() && (xcasm_is_identifier_char(t[p->pos]) || t[p->pos] == '.')) {
        size_t end = p->pos;
        while (end < t.size() && (xcasm_is_identifier_char(t[end]) || t[end] == '.')) ++end;
        return fail(p, text_printf("bad number '%s'", t.substr(start, end - start).c_str()));
    }
    *value = (XcasmWide)v;
    return true;
}

bool parse_char(Parser* p, XcasmWide* value) {
    const std::string& t = p->text;
    ++p->pos;  // opening quote
    // The case '' is caught here, before escape decoding. xcasm_decode_char advances pos past one
    // possibly escaped character.
    if (p->pos >= t.size() || t[p->pos] == '\'') return fail(p, "empty character literal");
    uint8_t c;
    if (!xcasm_decode_char(t, &p->pos, &c, p->error)) return false;
    if (p->pos >= t.size() || t[p->pos] != '\'')
        return fail(p, "character literal holds more than one character or has no closing quote");
    ++p->pos;
    *value = c;
    return true;
}

// f4(1.5), f8(-2.25): the VM float bits of a number.
bool parse_float_literal(Parser* p, int size, XcasmWide* value) {
    const std::string& t = p->text;
    // The text ends at the first ')', so the number itself cannot contain parentheses. Here p->pos
    // is on the '('.
    size_t close = t.find(')', p->pos);
    if (close == std::string::npos) return fail(p, text_printf("f%d( has no closing ')'", size));
    std::string number = xcasm_trim(t.substr(p->pos + 1, close - p->pos - 1));
    char* end = nullptr;
    errno = 0;
    // The empty case never calls strtod, so end is not read while it is null. Otherwise all of the
    // trimmed text must be consumed.
    double d = number.empty() ? 0 : strtod(number.c_str(), &end);
    if (number.empty() || *end != 0)
        return fail(p, text_printf("f%d() needs a number like 1.5 or -2e3, not '%s'", size, number.c_str()));
    // Rejects inf and nan, including an overflow such as f8(1e999), which strtod turns into
    // infinity.
    if (!std::isfinite(d)) return fail(p, text_printf("f%d(%s) is not a finite number", size, number.c_str()));
    p->pos = close + 1;
    *value = (XcasmWide)vmf_from_double(d, size);
    return true;
}

// Labels and section numbers return their stored value. A constant is evaluated on first use and
// then cached.
bool symbol_value(Parser* p, const std::string& name, XcasmWide* value) {
    XcasmSymbols* symbols = p->symbols;
    auto it = symbols->table.find(name);
    if (it == symbols->table.end()) {
        if (symbols->first_pass)
            return fail(p, text_printf("unknown symbol '%s' (a .zero count can only use symbols defined above it)",
                                  name.c_str()));
        return fail(p, text_printf("unknown symbol '%s'", name.c_str()));
    }
    XcasmSymbol& s = it->second;
    if (s.kind != SYMBOL_CONST) {
        *value = s.value;
        return true;
    }
    switch (s.state) {
        case SYMBOL_KNOWN: *value = s.value; return true;
        case SYMBOL_FAILED: return false;  // reported at its definition
        // Meeting a constant that is still being evaluated means a cycle: with a = b and b = a,
        // looking up a reaches a again here.
        case SYMBOL_EVALUATING:
            return fail(p, text_printf("constant '%s' is defined in terms of itself", name.c_str()));
        case SYMBOL_UNEVALUATED: break;
    }
    s.state = SYMBOL_EVALUATING;
    std::string inner;
    XcasmWide v = 0;
    // The map does not move its nodes, so s stays valid across the nested evaluation.
    if (xcasm_evaluate(symbols, s.expression, &v, &inner)) {
        s.state = SYMBOL_KNOWN;
        s.value = v;
        *value = v;
        return true;
    }
    // In the first pass a failure may be caused by a symbol that is not defined yet, so the
    // constant is reset and nothing is reported.
    if (symbols->first_pass) {
        // Maybe known in the second pass: let the .zero that asked report it.
        s.state = SYMBOL_UNEVALUATED;
        return fail(p, inner);
    }
    // Marked failed so that later uses return false with no new message. An empty inner message
    // means a constant further in was already reported.
    s.state = SYMBOL_FAILED;
    if (!inner.empty()) symbols->report(symbols->report_user, s.where, inner);
    return false;
}

bool parse_term(Parser* p, XcasmWide* value) {
    // Every term deepens the count and undoes it at the end.
    if (++p->depth > MAX_EXPRESSION_DEPTH) return fail(p, "expression is nested too deeply");
    skip_spaces(p);
    const std::string& t = p->text;
    if (p->pos >= t.size()) return fail(p, "missing value");
    char c = t[p->pos];
    bool ok;
    // The sign applies to a single term, so -2+3 is 1 and -(2+3) is -5.
    if (c == '-' || c == '+') {
        ++p->pos;
        XcasmWide inner = 0;
        ok = parse_term(p, &inner);
        *value = c == '-' ? -inner : inner;
    } else if (c == '(') {
        ++p->pos;
        ok = parse_sum(p, value);
        skip_spaces(p);
        if (ok && (p->pos >= t.size() || t[p->pos] != ')')) ok = fail(p, "missing ')'");
        if (ok) ++p->pos;
    } else if (isdigit((unsigned char)c)) {
        ok = parse_number(p, value);
    } else if (c == '\'') {
        ok = parse_char(p, value);
    } else if (xcasm_is_identifier_start(c)) {
        size_t start = p->pos;
        while (p->pos < t.size() && xcasm_is_identifier_char(t[p->pos])) ++p->pos;
        std::string name = t.substr(start, p->pos - start);
        size_t after = p->pos;
        while (after < t.size() && isspace((unsigned char)t[after])) ++after;
        // f4 and f8 mean a float literal only when a '(' follows, so other uses of those names are
        // symbol lookups. name[1]-'0' gives the size, 4 or 8.
        if ((name == "f4" || name == "f8") && after < t.size() && t[after] == '(') {
            p->pos = after;
            ok = parse_float_literal(p, name[1] - '0', value);
        } else {
            ok = symbol_value(p, name, value);
        }
    } else {
        ok = fail(p, text_printf("unexpected '%c' in an expression", c));
    }
    --p->depth;
    return ok;
}

// Folds left to right, so 10-3-2 is 5. The bound is checked after each step, and since each term
// stays well inside 128 bits the sum cannot overflow before the check.
bool parse_sum(Parser* p, XcasmWide* value) {
    if (!parse_term(p, value)) return false;
    for (;;) {
        skip_spaces(p);
        if (p->pos >= p->text.size()) return true;
        char c = p->text[p->pos];
        if (c != '+' && c != '-') return true;
        ++p->pos;
        XcasmWide right = 0;
        if (!parse_term(p, &right)) return false;
        *value = c == '+' ? *value + right : *value - right;
        // Keep far inside the type; no module value comes close.
        const XcasmWide bound = (XcasmWide)1 << 100;
        if (*value > bound || *value < -bound) return fail(p, "value is far too large");
    }
}

// Accepts both signed and unsigned readings of the width: 1 byte allows -128 to 255, and 8 bytes
// allow INT64_MIN to UINT64_MAX.
bool fits(XcasmWide value, int bytes) {
    if (bytes >= 8) return value >= (XcasmWide)INT64_MIN && value <= (XcasmWide)UINT64_MAX;
    XcasmWide span = (XcasmWide)1 << (8 * bytes);
    return value >= -(span / 2) && value < span;
}

}  // namespace

bool xcasm_evaluate(XcasmSymbols* symbols, const std::string& text, XcasmWide* value,
                    std::string* error) {
    // Cleared so that an empty error after a failure can only mean the failure was already
    // reported.
    error->clear();
    Parser p{symbols, text, 0, 0, error};
    if (!parse_sum(&p, value)) return false;
    skip_spaces(&p);
    // The whole text must be a single sum, so "1 2" fails at the 2.
    if (p.pos < text.size())
        return fail(&p, text_printf("unexpected '%s' after the value", text.substr(p.pos).c_str()));
    return true;
}

bool xcasm_symbol_value(XcasmSymbols* symbols, const std::string& name, XcasmWide* value,
                        std::string* error) {
    // The name is looked up directly, without going through expression parsing.
    Parser p{symbols, name, 0, 0, error};
    return symbol_value(&p, name, value);
}

// Gives the two's complement bits, which the emitter cuts to size: -1 for 2 bytes becomes all ones
// and is written as 0xFFFF. 300 for 1 byte is reported as out of range, -128 to 255.
uint64_t xcasm_sized_value(XcasmSymbols* symbols, XcasmLocation where, const std::string& text,
                           int bytes) {
    XcasmWide v = 0;
    std::string error;
    if (!xcasm_evaluate(symbols, text, &v, &error)) {
        if (!error.empty()) symbols->report(symbols->report_user, where, error);
        return 0;
    }
    if (!fits(v, bytes)) {
        XcasmWide span = (XcasmWide)1 << (8 * bytes);
        symbols->report(symbols->report_user, where,
                        text_printf("value %s is out of range for %d byte%s (%s to %s)",
                                    xcasm_wide_text(v).c_str(), bytes, bytes == 1 ? "" : "s",
                                    xcasm_wide_text(-(span / 2)).c_str(),
                                    xcasm_wide_text(span - 1).c_str()));
        return 0;
    }
    return (uint64_t)v;
}
