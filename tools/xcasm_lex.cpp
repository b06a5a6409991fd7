// The assembler's lexer. Quotes are skipped as a whole wherever the text is
// cut, so that ';', ',' and brackets inside literals stay literal.
#include "xcasm_lex.h"

#include <cctype>
#include <cstdlib>

#include "vm/instance.h"
#include "xc_syntax.h"  // text_printf

// An identifier starts with a letter or '_' and goes on with letters, digits or '_'; the cast to
// unsigned char keeps bytes above 127 from reaching the <cctype> tests as negative values.
bool xcasm_is_identifier_start(char c) { return isalpha((unsigned char)c) || c == '_'; }
bool xcasm_is_identifier_char(char c) { return isalnum((unsigned char)c) || c == '_'; }

// All-space or empty text gives "", because begin reaches end before the second loop starts.
std::string xcasm_trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isspace((unsigned char)text[begin])) ++begin;
    while (end > begin && isspace((unsigned char)text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Skips a quoted literal starting at text[i] (a quote); returns the index
// after the closing quote, or text.size() if it is not closed.
static size_t skip_quoted(const std::string& text, size_t i) {
    // A backslash steps over itself and the next character, so an escaped quote never closes the
    // literal. For "a\"b" (six characters, quote at 0), the escape moves i from 2 to 4 and the
    // final quote returns 6.
    char quote = text[i++];
    while (i < text.size()) {
        if (text[i] == '\\') {
            i += 2;
            continue;
        }
        if (text[i++] == quote) return i;
    }
    return text.size();
}

std::string xcasm_strip_comment(const std::string& line) {
    size_t i = 0;
    while (i < line.size()) {
        // The literal is skipped as a whole, so a ';' inside it stays. An unclosed quote runs to
        // the end and the whole line is kept.
        if (line[i] == '"' || line[i] == '\'') {
            i = skip_quoted(line, i);
        } else if (line[i] == ';') {
            return line.substr(0, i);
        } else {
            ++i;
        }
    }
    return line;
}

std::vector<std::string> xcasm_split_operands(const std::string& text) {
    std::vector<std::string> parts;
    // Blank text gives no operands rather than one empty operand. A trailing comma still gives an
    // empty last part ("r1," gives "r1" and ""), which xcasm_classify_operand reports as missing.
    if (xcasm_trim(text).empty()) return parts;
    int depth = 0;
    size_t start = 0, i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            i = skip_quoted(text, i);
            continue;
        }
        if (c == '[' || c == '(') ++depth;
        // A stray closer at depth 0 does not push the depth below zero, so later commas still
        // split. For example, "[r1+2], (a,b)" gives "[r1+2]" and "(a,b)".
        if ((c == ']' || c == ')') && depth > 0) --depth;
        if (c == ',' && depth == 0) {
            parts.push_back(xcasm_trim(text.substr(start, i - start)));
            start = i + 1;
        }
        ++i;
    }
    parts.push_back(xcasm_trim(text.substr(start)));
    return parts;
}

int xcasm_parse_register(const std::string& text, int* reg) {
    // Register-shaped means 'r' or 'R' followed by one or more digits only. So "r" and "rx" give 0
    // and are left to be read as values.
    if (text.size() < 2 || (text[0] != 'r' && text[0] != 'R')) return 0;
    for (size_t i = 1; i < text.size(); ++i)
        if (!isdigit((unsigned char)text[i])) return 0;
    // Three or more digits give -1 before atoi runs. "r007" is refused, while "r07" reads as
    // register 7.
    if (text.size() > 3) return -1;
    int n = atoi(text.c_str() + 1);
    if (n >= INSTANCE_REGISTERS) return -1;
    *reg = n;
    return 1;
}

int xcasm_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The caller must ensure *i < text.size(). On success *i has moved past the character and its
// whole escape.
bool xcasm_decode_char(const std::string& text, size_t* i, uint8_t* out, std::string* error) {
    char c = text[(*i)++];
    if (c != '\\') {
        *out = (uint8_t)c;
        return true;
    }
    if (*i >= text.size()) {
        *error = "unfinished escape at the end of a literal";
        return false;
    }
    char e = text[(*i)++];
    switch (e) {
        case 'n': *out = '\n'; return true;
        case 't': *out = '\t'; return true;
        case 'r': *out = '\r'; return true;
        case '0': *out = 0; return true;
        case '\\': *out = '\\'; return true;
        case '"': *out = '"'; return true;
        case '\'': *out = '\''; return true;
        case 'x': {
            // Both digits are bounds-checked before they are read, and *i moves only when both are
            // valid. For example, "\x4A" gives 4*16+10 = 74.
            int high = *i < text.size() ? xcasm_hex_digit(text[*i]) : -1;
            int low = *i + 1 < text.size() ? xcasm_hex_digit(text[*i + 1]) : -1;
            if (high < 0 || low < 0) {
                *error = "'\\x' needs two hex digits";
                return false;
            }
            *i += 2;
            *out = (uint8_t)(high * 16 + low);
            return true;
        }
        default:
            *error = text_printf("unknown escape '\\%c'", e);
            return false;
    }
}

bool xcasm_decode_string(const std::string& text, std::string* out, std::string* error) {
    // Index 1 skips the opening quote. xcasm_decode_char consumes escapes whole, so the loop stops
    // only at an unescaped '"'.
    size_t i = 1;
    out->clear();
    while (i < text.size() && text[i] != '"') {
        uint8_t c;
        if (!xcasm_decode_char(text, &i, &c, error)) return false;
        out->push_back((char)c);
    }
    if (i >= text.size()) {
        *error = "string has no closing '\"'";
        return false;
    }
    // The closing quote must be the last character: "\"ab\" x" is refused.
    if (i + 1 != text.size()) {
        *error = text_printf("unexpected text after the string: '%s'", text.substr(i + 1).c_str());
        return false;
    }
    return true;
}

bool xcasm_classify_operand(const std::string& text, XcasmOperand* operand, std::string* error) {
    // reg and text are reset first, so an operand struct reused from an earlier call keeps nothing
    // from it.
    operand->reg = 0;
    operand->text.clear();
    if (text.empty()) {
        *error = "missing operand";
        return false;
    }
    int registered;
    if (text[0] == '"') {
        operand->kind = OPERAND_STRING;
        return xcasm_decode_string(text, &operand->text, error);
    }
    if (text[0] == '[') {
        if (text.back() != ']') {
            *error = text_printf("missing ']' in '%s'", text.c_str());
            return false;
        }
        // The inside is trimmed, so "[ r3 ]" is a memory register. "[]" reaches the empty check
        // because xcasm_parse_register gives 0 for "".
        std::string inside = xcasm_trim(text.substr(1, text.size() - 2));
        registered = xcasm_parse_register(inside, &operand->reg);
        if (registered < 0) {
            *error = text_printf("no register '%s' (registers are r0 to r15)", inside.c_str());
            return false;
        }
        if (registered > 0) {
            operand->kind = OPERAND_MEMORY_REGISTER;
            return true;
        }
        if (inside.empty()) {
            *error = "missing address between '[' and ']'";
            return false;
        }
        operand->kind = OPERAND_MEMORY_VALUE;
        operand->text = inside;
        return true;
    }
    registered = xcasm_parse_register(text, &operand->reg);
    if (registered < 0) {
        *error = text_printf("no register '%s' (registers are r0 to r15)", text.c_str());
        return false;
    }
    operand->kind = registered > 0 ? OPERAND_REGISTER : OPERAND_VALUE;
    // Only value text is kept; a register operand leaves text empty.
    if (registered == 0) operand->text = text;
    return true;
}

bool xcasm_next_line(const std::string& text, size_t* start, std::string* line) {
    // After the last line, *start is text.size()+1. So "a\n" gives "a", then "", then false, and
    // empty text gives one empty line.
    if (*start > text.size()) return false;
    size_t end = text.find('\n', *start);
    if (end == std::string::npos) end = text.size();
    *line = text.substr(*start, end - *start);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    *start = end + 1;
    return true;
}

void xcasm_cut_line(const std::string& raw, XcasmLine* out) {
    out->labels.clear();
    out->word.clear();
    out->rest.clear();
    std::string line = xcasm_trim(xcasm_strip_comment(raw));
    // Leading labels: "name:".
    for (;;) {
        if (line.empty() || !xcasm_is_identifier_start(line[0])) break;
        size_t i = 0;
        while (i < line.size() && xcasm_is_identifier_char(line[i])) ++i;
        size_t colon = i;
        while (colon < line.size() && isspace((unsigned char)line[colon])) ++colon;
        // A word that is not followed by ':' is left as the mnemonic. In "loop: add r1, r2" the
        // label is "loop", the word is "add" and the rest is "r1, r2".
        if (colon >= line.size() || line[colon] != ':') break;
        out->labels.push_back(line.substr(0, i));
        line = xcasm_trim(line.substr(colon + 1));
    }
    if (line.empty()) return;
    size_t end = 0;
    while (end < line.size() && !isspace((unsigned char)line[end])) ++end;
    out->word = line.substr(0, end);
    out->rest = xcasm_trim(line.substr(end));
}

void xcasm_cut_mnemonic(const std::string& word, XcasmMnemonic* out) {
    std::string mnemonic = word;
    for (char& c : mnemonic) c = (char)tolower((unsigned char)c);
    out->text = mnemonic;
    out->base = mnemonic;
    out->size = 0;
    out->has_suffix = false;
    size_t dot = mnemonic.rfind('.');
    // The suffix counts only when the last '.' is followed by at least one character and all of
    // them are digits. "ld.b" and "x." keep their full text as base. Three or more digits give
    // size -1 without atoi, so "add.123" has size -1.
    if (dot != std::string::npos && dot + 1 < mnemonic.size() &&
        mnemonic.find_first_not_of("0123456789", dot + 1) == std::string::npos) {
        out->base = mnemonic.substr(0, dot);
        out->has_suffix = true;
        out->size = mnemonic.size() - dot - 1 > 2 ? -1 : atoi(mnemonic.c_str() + dot + 1);
    }
}
