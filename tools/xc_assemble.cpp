// The module assembler's driver. Two passes over the parsed statements: the
// first reads every line (following includes), lays out the code and the
// sections and defines the labels; the second evaluates the operands and
// writes the bytes. An instruction's length depends only on its opcode, so
// the layout never needs a value that is defined further down. The lexer
// (xcasm_lex), the expressions (xcasm_expr) and the encoding (xcasm_emit)
// are pieces of their own; here are the statements, directives, includes
// and messages.
#include "xc_assemble.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vm/module.h"
#include "vm/opcodes.h"
#include "vm/vmfloat.h"
#include "world/natives.h"
#include "xc_syntax.h"
#include "xcasm_emit.h"
#include "xcasm_expr.h"
#include "xcasm_lex.h"

namespace {

// Cap on .include nesting: the top file is read at depth 0 and each .include adds one, so a
// request at depth 33 is refused before any path is tried.
enum { MAX_INCLUDE_DEPTH = 32 };

// One collected error. order is the global line count of the line it concerns, so errors raised
// while encoding can be sorted back among those raised while reading.
struct Message {
    int order;
    std::string text;
};

// INTEGERS and FLOATS keep their operands as text to be evaluated and written at width bytes each
// in the second pass; BYTES already holds its final bytes; CONST writes nothing and exists only so
// its expression is evaluated in the second pass.
enum StatementKind { STATEMENT_INSTRUCTION, STATEMENT_INTEGERS, STATEMENT_FLOATS,
                     STATEMENT_BYTES, STATEMENT_CONST };

// One laid-out item of the first pass; encode_statement turns the statements into bytes in the
// same order, and each must produce exactly the size it was counted with.
struct Statement {
    XcasmLocation where;
    StatementKind kind;
    int section;  // -1: the code
    int opcode;   // instructions
    // For BYTES this holds the flag from kData: 0 for .ascii, 1 for .asciz and -1 for .zero.
    int width;    // bytes per value of .byte, .intN and .floatN
    std::string bytes;  // .ascii, .asciz and .zero: the bytes themselves
    std::string name;   // .const
    std::vector<XcasmOperand> operands;
};

// where is the .section line, used for the empty-section and stream messages; size grows as
// statements are added while this section is current.
struct SectionInfo {
    XcasmLocation where;
    uint64_t size;
};

// State shared by both passes. An XcasmLocation's file is an index into files, and open_files is a
// stack of canonical paths that include_file checks for cycles.
struct Assembler {
    std::vector<std::string> files;       // names used in messages
    std::vector<std::string> include_dirs;
    std::vector<std::string> open_files;  // canonical names of the files being read
    XcasmSymbols symbols;
    std::vector<Statement> statements;
    std::vector<SectionInfo> sections;
    int section = -1;  // where statements go: -1 the code, else a section
    uint64_t code_size = 0;
    int lines_read = 0;
    int errors = 0;
    std::vector<Message> messages;  // sorted into reading order at the end
};

// Counts the error and prefixes "file:line: error: ", leaving out the line when it is 0, as in the
// module size message.
void report(Assembler* a, XcasmLocation where, const std::string& text) {
    ++a->errors;
    std::string line;
    if (where.line > 0)
        line = text_printf("%s:%d: error: ", a->files[where.file].c_str(), where.line);
    else
        line = text_printf("%s: error: ", a->files[where.file].c_str());
    a->messages.push_back(Message{where.order, line + text + "\n"});
}

// Where the symbol table's evaluations report.
void report_to(void* assembler, XcasmLocation where, const std::string& text) {
    // Adapter for the symbol table's callback; assemble_text installs it with report_user pointing
    // at this Assembler.
    report(static_cast<Assembler*>(assembler), where, text);
}

// ---- first pass: lines to statements ---------------------------------------

bool define_symbol(Assembler* a, XcasmLocation where, const std::string& name, XcasmSymbolKind kind,
                   XcasmWide value, const std::string& expression) {
    // A name that parses as a register, or one already in the table, is refused with a message
    // naming the first definition. Otherwise it is stored unevaluated: a label's value is its
    // offset, a section's its index, and a constant's value comes later from its expression text.
    int reg;
    if (xcasm_parse_register(name, &reg) != 0) {
        report(a, where, text_printf("'%s' is a register name", name.c_str()));
        return false;
    }
    auto it = a->symbols.table.find(name);
    if (it != a->symbols.table.end()) {
        const XcasmLocation& first = it->second.where;
        report(a, where, text_printf("'%s' is already defined at %s:%d", name.c_str(),
                                     a->files[first.file].c_str(), first.line));
        return false;
    }
    a->symbols.table[name] = XcasmSymbol{kind, where, value, expression, SYMBOL_UNEVALUATED};
    return true;
}

// Labels take this running size as their offset, so a label inside a section gets its offset
// within that section rather than within the code.
uint64_t* current_size(Assembler* a) {
    return a->section < 0 ? &a->code_size : &a->sections[(size_t)a->section].size;
}

// size must equal what encode_statement later writes for this statement; if it differed, every
// label after it would point at the wrong byte.
void add_statement(Assembler* a, Statement&& statement, uint64_t size) {
    statement.section = a->section;
    a->statements.push_back(std::move(statement));
    *current_size(a) += size;
}

void include_file(Assembler* a, XcasmLocation where, const std::string& name, int depth);

void assemble_directive(Assembler* a, XcasmLocation where, const std::string& word, const std::string& rest,
                        int depth) {
    std::string error;
    // The switch back to the code happens even when stray operands are reported.
    if (word == ".code") {
        if (!rest.empty()) report(a, where, "'.code' takes no operands");
        a->section = -1;
        return;
    }
    if (word == ".section") {
        // Every .section opens a new section, even with a repeated name: a second ".section data"
        // still creates another section and only its name definition is rejected as a duplicate.
        a->sections.push_back(SectionInfo{where, 0});
        a->section = (int)a->sections.size() - 1;
        if (rest.empty()) return;
        // The name must be an identifier; a bad name is reported but the new, unnamed section
        // stays current.
        bool name_ok = xcasm_is_identifier_start(rest[0]);
        for (char c : rest) name_ok = name_ok && xcasm_is_identifier_char(c);
        if (!name_ok) {
            report(a, where, text_printf("bad section name '%s'", rest.c_str()));
            return;
        }
        define_symbol(a, where, rest, SYMBOL_SECTION, a->section, "");
        return;
    }
    if (word == ".const" || word == ".equ") {
        // The name is the leading run of identifier characters and may be followed by '=' or ','.
        // Example: "SIZE=4" gives name "SIZE", tail "=4" and expression "4"; "SIZE 4" fails the
        // check below.
        size_t i = 0;
        while (i < rest.size() && xcasm_is_identifier_char(rest[i])) ++i;
        std::string name = rest.substr(0, i);
        std::string tail = xcasm_trim(rest.substr(i));
        if (name.empty() || !xcasm_is_identifier_start(name[0]) || tail.empty() ||
            (tail[0] != '=' && tail[0] != ',') || xcasm_trim(tail.substr(1)).empty()) {
            report(a, where, text_printf("'%s' expects NAME = value", word.c_str()));
            return;
        }
        Statement s{};
        s.where = where;
        s.kind = STATEMENT_CONST;
        s.name = name;
        // The constant gets a statement only if its name was defined, and it takes no space.
        if (define_symbol(a, where, name, SYMBOL_CONST, 0, xcasm_trim(tail.substr(1))))
            add_statement(a, std::move(s), 0);
        return;
    }
    if (word == ".include") {
        std::string file;
        // A message from decoding the quoted string is reported as is; if there is none, the
        // generic one is used.
        if (rest.empty() || rest[0] != '"' || !xcasm_decode_string(rest, &file, &error)) {
            report(a, where, error.empty() ? "'.include' expects a file name in quotes" : error);
            return;
        }
        include_file(a, where, file, depth + 1);
        return;
    }

    struct DataDirective {
        const char* name;
        StatementKind kind;
        int width;
    };
    // width is the integer or float width in bytes. The BYTES rows use it as a flag: 0 for .ascii,
    // 1 for .asciz, which adds a NUL after each string, and -1 for .zero.
    static const DataDirective kData[] = {
        {".byte", STATEMENT_INTEGERS, 1},  {".int2", STATEMENT_INTEGERS, 2}, {".int4", STATEMENT_INTEGERS, 4},
        {".int8", STATEMENT_INTEGERS, 8},  {".float4", STATEMENT_FLOATS, 4}, {".float8", STATEMENT_FLOATS, 8},
        {".ascii", STATEMENT_BYTES, 0},    {".asciz", STATEMENT_BYTES, 1},   {".zero", STATEMENT_BYTES, -1},
    };
    const DataDirective* d = nullptr;
    // The names are distinct, so at most one entry matches and no break is needed.
    for (const DataDirective& candidate : kData)
        if (word == candidate.name) d = &candidate;
    if (!d) {
        report(a, where, text_printf("unknown directive '%s'", word.c_str()));
        return;
    }
    Statement s{};
    s.where = where;
    s.kind = d->kind;
    s.width = d->width;
    std::vector<std::string> parts = xcasm_split_operands(rest);
    if (parts.empty()) {
        report(a, where, text_printf("'%s' needs at least one operand", word.c_str()));
        return;
    }
    if (d->width < 0) {  // .zero N
        if (parts.size() != 1) {
            report(a, where, "'.zero' takes one count");
            return;
        }
        XcasmWide n = 0;
        // The count is evaluated now, in the first pass, because it decides the layout. A failure
        // that leaves the error text empty is not reported here.
        if (!xcasm_evaluate(&a->symbols, parts[0], &n, &error)) {
            if (!error.empty()) report(a, where, error);
            return;
        }
        // The count may be at most MODULE_MAX_FILE_SIZE, so an oversized .zero is refused before
        // any allocation.
        if (n < 0 || n > MODULE_MAX_FILE_SIZE) {
            report(a, where, text_printf("'.zero' count %s is out of range (0 to %d)",
                                         xcasm_wide_text(n).c_str(), (int)MODULE_MAX_FILE_SIZE));
            return;
        }
        s.bytes.assign((size_t)n, '\0');
        uint64_t size = s.bytes.size();
        add_statement(a, std::move(s), size);
        return;
    }
    for (const std::string& part : parts) {
        XcasmOperand operand;
        if (!xcasm_classify_operand(part, &operand, &error)) {
            report(a, where, error);
            return;
        }
        // String directives take only quoted strings and the numeric ones only plain values, so
        // ".byte r1" or ".byte [4]" is refused along with ".ascii 5".
        bool want_string = s.kind == STATEMENT_BYTES;
        if (want_string != (operand.kind == OPERAND_STRING) ||
            (!want_string && operand.kind != OPERAND_VALUE)) {
            report(a, where, text_printf("'%s' takes %s, not '%s'", word.c_str(),
                                    want_string ? "strings in double quotes" : "values", part.c_str()));
            return;
        }
        if (want_string) {
            s.bytes += operand.text;
            // .asciz ends each string with its own NUL: '.asciz "a", "b"' gives the four bytes a,
            // 0, b, 0.
            if (d->width == 1) s.bytes.push_back('\0');
        } else {
            s.operands.push_back(operand);
        }
    }
    // Example: ".int4 1, 2, 3" counts 3 * 4 = 12 bytes, while an .ascii size is its decoded
    // length.
    uint64_t size = s.kind == STATEMENT_BYTES ? s.bytes.size() : s.operands.size() * (uint64_t)s.width;
    add_statement(a, std::move(s), size);
}

// Checks only the number and kinds of the operands against a format; no value is evaluated here,
// so the choice of opcode never depends on a label defined further down.
bool shape_matches(OperandFormat format, const std::vector<XcasmOperand>& ops) {
    auto is = [&](size_t i, XcasmOperandKind kind) { return ops[i].kind == kind; };
    const XcasmOperandKind R = OPERAND_REGISTER, V = OPERAND_VALUE;
    switch (format) {
        case FORMAT_NONE: return ops.empty();
        case FORMAT_R: return ops.size() == 1 && is(0, R);
        case FORMAT_RR: return ops.size() == 2 && is(0, R) && is(1, R);
        case FORMAT_R_IMM: return ops.size() == 2 && is(0, R) && is(1, V);
        case FORMAT_R_ADDR: return ops.size() == 2 && is(0, R) && is(1, OPERAND_MEMORY_VALUE);
        case FORMAT_ADDR_R: return ops.size() == 2 && is(0, OPERAND_MEMORY_VALUE) && is(1, R);
        case FORMAT_RR_LOAD: return ops.size() == 2 && is(0, R) && is(1, OPERAND_MEMORY_REGISTER);
        case FORMAT_RR_STORE: return ops.size() == 2 && is(0, OPERAND_MEMORY_REGISTER) && is(1, R);
        // These five formats all take one plain value; they differ only in how the value is
        // encoded.
        case FORMAT_IMM:
        case FORMAT_TARGET:
        case FORMAT_IMM32:
        case FORMAT_NATIVE:
        case FORMAT_MODE: return ops.size() == 1 && is(0, V);
        case FORMAT_RRR: return ops.size() == 3 && is(0, R) && is(1, R) && is(2, R);
        case FORMAT_R_FIELD: return ops.size() == 3 && is(0, R) && is(1, V) && is(2, V);
        case FORMAT_RR_FIELD: return ops.size() == 4 && is(0, R) && is(1, R) && is(2, V) && is(3, V);
        case FORMAT_UNDEFINED: return false;
    }
    return false;
}

void assemble_instruction(Assembler* a, XcasmLocation where, const std::string& word,
                          const std::string& rest) {
    XcasmMnemonic m;
    // Splits the word into its base and an optional size suffix, so "add.4" gives base "add" with
    // size 4.
    xcasm_cut_mnemonic(word, &m);
    const std::string& mnemonic = m.text;
    const std::string& base = m.base;
    const int size = m.size;
    const bool has_suffix = m.has_suffix;
    std::vector<int> candidates;
    // Every opcode with this base, in opcode order; the loop below tries them in that order.
    for (int op = 0; op < 256; ++op)
        if (kOpcodes[op].mnemonic && base == kOpcodes[op].mnemonic) candidates.push_back(op);
    if (candidates.empty()) {
        report(a, where, text_printf("unknown mnemonic '%s'", word.c_str()));
        return;
    }
    // The first candidate decides whether the base is a sized family: a non-zero size means a
    // suffix .1, .2, .4 or .8 is required.
    bool family = kOpcodes[candidates[0]].size != 0;
    if (family && !has_suffix) {
        report(a, where, text_printf("'%s' needs a size suffix: %s.1, %s.2, %s.4 or %s.8", base.c_str(), base.c_str(),
                                base.c_str(), base.c_str(), base.c_str()));
        return;
    }
    if (!family && has_suffix) {
        report(a, where, text_printf("'%s' takes no size suffix", base.c_str()));
        return;
    }
    if (family && size != 1 && size != 2 && size != 4 && size != 8) {
        report(a, where, text_printf("bad size suffix in '%s' (use .1, .2, .4 or .8)", word.c_str()));
        return;
    }
    // Instruction lengths are counted into the code size only, so instructions inside a data
    // section are refused.
    if (a->section >= 0) {
        report(a, where, "instructions belong in the code: put '.code' before them");
        return;
    }

    Statement s{};
    s.where = where;
    s.kind = STATEMENT_INSTRUCTION;
    std::string error;
    // All operands are classified before an opcode is chosen, and the first one that fails ends
    // the statement.
    for (const std::string& part : xcasm_split_operands(rest)) {
        XcasmOperand operand;
        if (!xcasm_classify_operand(part, &operand, &error)) {
            report(a, where, error);
            return;
        }
        s.operands.push_back(operand);
    }
    std::string expected;
    // The first candidate with the right size and a matching shape wins. Candidates of another
    // size are skipped silently, and each rejected shape adds its syntax to the list of expected
    // forms.
    for (int op : candidates) {
        if (family && kOpcodes[op].size != size) continue;
        if (shape_matches(kOpcodes[op].format, s.operands)) {
            s.opcode = op;
            // The length comes from the opcode table alone, which is what lets the first pass lay
            // out code without any operand values.
            add_statement(a, std::move(s), kOpcodes[op].length);
            return;
        }
        const char* syntax = xc_operand_syntax(kOpcodes[op].format);
        if (!expected.empty()) expected += " or ";
        // A format whose syntax text is empty is listed as "no operands".
        expected += *syntax ? "'" + mnemonic + " " + syntax + "'" : "no operands";
    }
    report(a, where, text_printf("bad operands for '%s': expected %s", mnemonic.c_str(), expected.c_str()));
}

void assemble_line(Assembler* a, XcasmLocation where, const std::string& raw, int depth) {
    XcasmLine line;
    xcasm_cut_line(raw, &line);
    // Labels are defined before the statement is added, at the current offset. Example: in "loop:
    // add.4 r1, r2" with 12 bytes of code before it, loop gets 12.
    for (const std::string& label : line.labels)
        define_symbol(a, where, label, SYMBOL_LABEL, (XcasmWide)*current_size(a), "");
    if (line.word.empty()) return;
    const std::string& word = line.word;
    const std::string& rest = line.rest;
    if (word[0] == '.') {
        assemble_directive(a, where, word, rest, depth);
        return;
    }
    // Dots are allowed because a size suffix is part of the word.
    for (char c : word) {
        if (!xcasm_is_identifier_char(c) && c != '.') {
            report(a, where, text_printf("unexpected '%s'", word.c_str()));
            return;
        }
    }
    assemble_instruction(a, where, word, rest);
}

void assemble_source(Assembler* a, int file, const std::string& text, int depth) {
    size_t start = 0;
    int line = 0;
    std::string content;
    // line counts from 1 within this file, while lines_read counts across all files, so an
    // included file's lines take order numbers between the .include line and the line after it.
    while (xcasm_next_line(text, &start, &content)) {
        ++line;
        XcasmLocation where{file, line, ++a->lines_read};
        // A line holding a NUL byte is reported and not assembled.
        if (content.find('\0') != std::string::npos)
            report(a, where, "unexpected NUL byte");
        else
            assemble_line(a, where, content, depth);
    }
}

// Only regular files are read, so a directory gives false; the file is read whole in binary mode.
bool read_text(const std::string& path, std::string* text) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    text->clear();
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Examples: "a/b.xcs" gives "a", "b.xcs" gives "." and "/b.xcs" gives "/".
std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// If realpath fails, the path itself serves as the file's identity.
std::string canonical(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string result = resolved;
    free(resolved);
    return result;
}

bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void include_file(Assembler* a, XcasmLocation where, const std::string& name, int depth) {
    if (depth > MAX_INCLUDE_DEPTH) {
        report(a, where, text_printf("includes nested more than %d deep", MAX_INCLUDE_DEPTH));
        return;
    }
    std::vector<std::string> tries;
    // An absolute name is tried only as given. A relative name is tried first beside the including
    // file and then under each include directory in order; the first regular file found wins.
    if (!name.empty() && name[0] == '/') {
        tries.push_back(name);
    } else {
        std::string here = directory_of(a->files[where.file]);
        // Beside a file with no directory part the bare name is tried, so it appears in messages
        // as written.
        tries.push_back(here == "." ? name : here + "/" + name);
        for (const std::string& dir : a->include_dirs) tries.push_back(dir + "/" + name);
    }
    std::string path;
    for (const std::string& candidate : tries) {
        if (file_exists(candidate)) {
            path = candidate;
            break;
        }
    }
    if (path.empty()) {
        report(a, where, text_printf("cannot find include file '%s'", name.c_str()));
        return;
    }
    // Comparing canonical paths catches a cycle even when a file is reached by two spellings. Only
    // files still being read are checked, so the same file may be included twice in a row.
    std::string id = canonical(path);
    for (const std::string& open : a->open_files) {
        if (open == id) {
            report(a, where, text_printf("include cycle: '%s' is already being read", path.c_str()));
            return;
        }
    }
    std::string text;
    if (!read_text(path, &text)) {
        report(a, where, text_printf("cannot read include file '%s'", path.c_str()));
        return;
    }
    // files only grows, so the new index stays valid for the locations of every statement read
    // from this file.
    a->files.push_back(path);
    a->open_files.push_back(id);
    assemble_source(a, (int)a->files.size() - 1, text, depth);
    // The file leaves the open stack once it has been read, so later includes of it are allowed.
    a->open_files.pop_back();
}

// ---- second pass: statements to bytes --------------------------------------

uint64_t native_value(Assembler* a, XcasmLocation where, const std::string& text) {
    // An identifier is first looked up as a native name, giving its index. Otherwise it must be a
    // constant. Non-identifiers, such as "3", and constants are evaluated as a 2-byte value.
    bool identifier = xcasm_is_identifier_start(text[0]);
    for (char c : text) identifier = identifier && xcasm_is_identifier_char(c);
    if (identifier) {
        int index = native_index(text.c_str());
        if (index >= 0) return (uint64_t)index;
        // A constant may name a native (the server's natives come as
        // constants); a label or section never does.
        auto symbol = a->symbols.table.find(text);
        if (symbol == a->symbols.table.end() || symbol->second.kind != SYMBOL_CONST) {
            report(a, where, text_printf("unknown native '%s'", text.c_str()));
            return 0;
        }
    }
    return xcasm_sized_value(&a->symbols, where, text, 2);
}

// Evaluates the operands (every label is known by now) and encodes them.
void encode_instruction(Assembler* a, const Statement& s, std::vector<uint8_t>* out) {
    const uint8_t opcode = (uint8_t)s.opcode;
    // Four slots cover the largest format, FORMAT_RR_FIELD; slots past the operand count stay
    // zero.
    uint64_t values[4] = {};
    for (size_t i = 0; i < s.operands.size(); ++i) {
        const XcasmOperand& o = s.operands[i];
        // Register operands contribute their register number. A native operand goes through
        // native_value, and any other value is evaluated to the byte width that
        // xcasm_operand_bytes gives for this opcode and operand position.
        if (o.kind == OPERAND_REGISTER || o.kind == OPERAND_MEMORY_REGISTER)
            values[i] = (uint64_t)o.reg;
        else if (kOpcodes[opcode].format == FORMAT_NATIVE)
            values[i] = native_value(a, s.where, o.text);
        else
            values[i] = xcasm_sized_value(&a->symbols, s.where, o.text,
                                          xcasm_operand_bytes(opcode, (int)i));
    }
    xcasm_emit_instruction(out, opcode, values);
}

uint64_t float_value(Assembler* a, XcasmLocation where, const std::string& text, int size) {
    char* end = nullptr;
    // strtod must consume the whole text, and infinite or NaN results, including values that
    // overflow to infinity, are refused. Example: "1.5x" is reported and encoded as 0.
    double d = text.empty() ? 0 : strtod(text.c_str(), &end);
    if (text.empty() || *end != 0 || !std::isfinite(d)) {
        report(a, where, text_printf("'.float%d' takes numbers like 1.5 or -2e3, not '%s'", size, text.c_str()));
        return 0;
    }
    return vmf_from_double(d, size);
}

void encode_statement(Assembler* a, const Statement& s, std::vector<uint8_t>* out) {
    switch (s.kind) {
        case STATEMENT_INSTRUCTION: encode_instruction(a, s, out); break;
        case STATEMENT_INTEGERS:
            for (const XcasmOperand& o : s.operands)
                xcasm_put_le(out, xcasm_sized_value(&a->symbols, s.where, o.text, s.width), s.width);
            break;
        case STATEMENT_FLOATS:
            for (const XcasmOperand& o : s.operands)
                xcasm_put_le(out, float_value(a, s.where, o.text, s.width), s.width);
            break;
        case STATEMENT_BYTES: out->insert(out->end(), s.bytes.begin(), s.bytes.end()); break;
        // A constant writes nothing; evaluating it here is what reports its errors.
        case STATEMENT_CONST: {
            // Evaluated here so that a broken constant is reported even when unused.
            XcasmWide v;
            std::string error;
            if (!xcasm_symbol_value(&a->symbols, s.name, &v, &error) && !error.empty())
                report(a, s.where, error);
            break;
        }
    }
}

// A module file, or with `stream` the bare instructions of a stream (no
// data sections: a stream has nowhere to keep them).
int assemble(Assembler* a, const std::string& text, std::vector<uint8_t>* module, bool stream) {
    // The top file is on the open stack while it is read, so it cannot include itself.
    a->open_files.push_back(canonical(a->files[0]));
    assemble_source(a, 0, text, 0);
    a->open_files.pop_back();
    // In a stream, every section is reported, but the pass goes on so that other errors are
    // collected too.
    if (stream)
        for (const SectionInfo& section : a->sections)
            report(a, section.where, "a stream has no data sections (assemble a module for those)");

    std::vector<uint64_t> section_sizes;
    for (const SectionInfo& section : a->sections) {
        // An empty section is reported and still passed on to the size calculation.
        if (section.size == 0)
            report(a, section.where, "empty section (a section needs at least one byte)");
        section_sizes.push_back(section.size);
    }
    uint64_t total = xcasm_module_size(section_sizes, a->code_size);
    if (total > MODULE_MAX_FILE_SIZE) {
        report(a, XcasmLocation{0, 0, INT_MAX},
               text_printf("the module would be %llu bytes, more than the %d the client reads",
                      (unsigned long long)total, (int)MODULE_MAX_FILE_SIZE));
        return a->errors;
    }

    // The symbol table is switched out of first-pass mode before any operand is evaluated.
    a->symbols.first_pass = false;
    std::vector<uint8_t> code;
    std::vector<std::vector<uint8_t>> sections(a->sections.size());
    // Statements are encoded in reading order, each into its own area, so every label's first-pass
    // offset matches where its bytes land.
    for (const Statement& s : a->statements)
        encode_statement(a, s, s.section < 0 ? &code : &sections[(size_t)s.section]);
    // On any error the output is left untouched and the error count is returned.
    if (a->errors > 0) return a->errors;

    if (stream)
        *module = code;
    else
        xcasm_emit_module(sections, code, module);
    return 0;
}

}  // namespace

static int assemble_text(const std::string& name, const std::string& text,
                         const std::vector<std::string>& include_dirs, std::vector<uint8_t>* output,
                         std::string* messages, bool stream) {
    // The callback and its user pointer let expression errors reach this Assembler's message list.
    Assembler a;
    a.symbols.report = report_to;
    a.symbols.report_user = &a;
    a.files.push_back(name);
    a.include_dirs = include_dirs;
    int errors = assemble(&a, text, output, stream);
    // stable_sort keeps messages with the same order, such as two errors on one line, in the order
    // they were reported.
    std::stable_sort(a.messages.begin(), a.messages.end(),
                     [](const Message& x, const Message& y) { return x.order < y.order; });
    for (const Message& m : a.messages) *messages += m.text;
    return errors;
}

static int assemble_file(const char* path, const std::vector<std::string>& include_dirs,
                         std::vector<uint8_t>* output, std::string* messages, bool stream) {
    std::string text;
    // An unreadable top file gives one message and a count of 1, and nothing is assembled.
    if (!read_text(path, &text)) {
        *messages += text_printf("%s: error: cannot read the file\n", path);
        return 1;
    }
    return assemble_text(path, text, include_dirs, output, messages, stream);
}

int xc_assemble_text(const std::string& name, const std::string& text,
                     const std::vector<std::string>& include_dirs, std::vector<uint8_t>* module,
                     std::string* messages) {
    // false builds the full module image with its section list.
    return assemble_text(name, text, include_dirs, module, messages, false);
}

int xc_assemble_file(const char* path, const std::vector<std::string>& include_dirs,
                     std::vector<uint8_t>* module, std::string* messages) {
    return assemble_file(path, include_dirs, module, messages, false);
}

int xc_assemble_stream_text(const std::string& name, const std::string& text,
                            const std::vector<std::string>& include_dirs, std::vector<uint8_t>* stream,
                            std::string* messages) {
    // true emits only the code bytes and reports any section as an error.
    return assemble_text(name, text, include_dirs, stream, messages, true);
}

int xc_assemble_stream_file(const char* path, const std::vector<std::string>& include_dirs,
                            std::vector<uint8_t>* stream, std::string* messages) {
    return assemble_file(path, include_dirs, stream, messages, true);
}
