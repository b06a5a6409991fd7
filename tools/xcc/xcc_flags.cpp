// A compare whose result the flags already hold is left out.
//
// Each use of a condition compares again (xcc_isel_conditions.cpp), so two
// selects on one condition test it twice in a row:
//
//     testz.1 r0
//     jne L1
//     inc.4 r1
// L1: testz.1 r0
//
// Only the compares write the flags, so when every way into the second
// compare comes from the first with its registers unchanged, it goes. Works
// on the printed function: its lines in order, a label's state met from the
// line before it and the jumps to it, all of which must come earlier (a
// label reached by a jump back, or named by anything but a jump, starts
// with nothing known). An instruction not known here forgets the flags.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "xcc_machine.h"

namespace {

struct Line {
    std::string text;      // as printed
    std::string label;     // a label line's name, else ""
    std::string mnemonic;  // without the size: "cmpu", "jmp"
    std::vector<std::string> operands;
};

bool is_identifier_char(char c) { return isalnum((unsigned char)c) || c == '_'; }

Line parse(const std::string& text) {
    Line line;
    line.text = text;
    if (!text.empty() && text[0] != ' ' && text.back() == ':') {
        line.label = text.substr(0, text.size() - 1);
        return line;
    }
    std::string body = text.substr(0, text.find(';'));
    size_t start = body.find_first_not_of(' ');
    if (start == std::string::npos) return line;
    size_t end = body.find(' ', start);
    std::string word = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    line.mnemonic = word.substr(0, word.find('.'));
    if (end == std::string::npos) return line;
    std::string rest = body.substr(end + 1);
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    size_t from = 0;
    while (from <= rest.size()) {
        size_t comma = rest.find(", ", from);
        line.operands.push_back(rest.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 2;
    }
    return line;
}

bool is_register(const std::string& operand) {
    return operand.size() >= 2 && operand[0] == 'r' && operand.find_first_not_of("0123456789", 1) == std::string::npos;
}

bool sets_flags(const std::string& m) {
    return m == "cmpu" || m == "cmps" || m == "testz" || m == "tests" || m == "fcmp";
}
bool is_label_jump(const std::string& m) {
    return m == "jmp" || m == "jeq" || m == "jne" || m == "jlt" || m == "jge";
}
// Nothing falls through past these.
bool ends_flow(const std::string& m) { return m == "jmp" || m == "ret" || m == "retv" || m == "jmpr"; }
// Leave the flags alone and write their first operand, a register.
bool writes_first(const std::string& m) {
    static const std::set<std::string> known = {
        "mov",  "movi", "load", "add",  "sub",  "mulu", "muls", "divu",  "divs", "modu",   "rems",
        "shl",  "shr",  "shl1", "shr1", "neg",  "not",  "xor",  "or",    "and",  "lor",    "land",
        "lnot", "inc",  "dec",  "fadd", "fsub", "fmul", "fdiv", "fneg",  "finc", "fdec",   "pop",
        "bext", "bexts", "bins", "binss", "strsize", "alloc"};
    return known.count(m) > 0;
}
// Leave the flags and every register alone.
bool writes_nothing(const std::string& m) {
    return m == "store" || m == "push" || m == "argr" || m == "arg" || m == "nop";
}

}  // namespace

std::string xcc_reuse_flags(const std::string& code) {
    std::vector<Line> lines;
    for (size_t start = 0; start < code.size();) {
        size_t end = code.find('\n', start);
        if (end == std::string::npos) end = code.size();
        lines.push_back(parse(code.substr(start, end - start)));
        start = end + 1;
    }

    // Where each label is jumped to from, and the labels named otherwise
    // (a call, a table's address) or first (the function's entry).
    std::map<std::string, size_t> last_jump;
    std::set<std::string> labels, escaped;
    for (const Line& line : lines)
        if (!line.label.empty()) labels.insert(line.label);
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (!line.label.empty()) {
            if (i == 0) escaped.insert(line.label);
            continue;
        }
        if (is_label_jump(line.mnemonic) && line.operands.size() == 1 && labels.count(line.operands[0])) {
            last_jump[line.operands[0]] = i;
            continue;
        }
        std::string body = line.text.substr(0, line.text.find(';'));
        for (size_t k = 0; k < body.size();) {
            if (!is_identifier_char(body[k])) {
                ++k;
                continue;
            }
            size_t e = k;
            while (e < body.size() && is_identifier_char(body[e])) ++e;
            std::string word = body.substr(k, e - k);
            if (labels.count(word)) escaped.insert(word);
            k = e;
        }
    }

    // The compare the flags hold ("" when unknown), and its registers.
    struct State {
        std::string compare;
        std::vector<std::string> regs;
    };
    State state;
    bool falls_in = true;  // the line before can run into this one
    std::map<std::string, std::vector<State>> at_jumps;
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (!line.label.empty()) {
            std::vector<State> incoming = at_jumps[line.label];
            if (falls_in) incoming.push_back(state);
            auto later = last_jump.find(line.label);
            bool known = !incoming.empty() && !escaped.count(line.label) &&
                         (later == last_jump.end() || later->second < i);
            for (const State& s : incoming)
                if (s.compare.empty() || s.compare != incoming[0].compare) known = false;
            state = known ? incoming[0] : State{};
            falls_in = true;
            out += line.text + "\n";
            continue;
        }
        if (line.mnemonic.empty()) {
            out += line.text + "\n";
            continue;
        }
        if (!falls_in) state = State{};  // reached only through a table's jump
        falls_in = !ends_flow(line.mnemonic);
        const std::string& m = line.mnemonic;
        if (sets_flags(m)) {
            std::string compare = line.text.substr(0, line.text.find(';'));
            if (compare == state.compare) continue;
            state.compare = compare;
            state.regs.clear();
            for (const std::string& operand : line.operands)
                if (is_register(operand)) state.regs.push_back(operand);
        } else if (is_label_jump(m)) {
            if (line.operands.size() == 1) at_jumps[line.operands[0]].push_back(state);
        } else if (writes_first(m) && !line.operands.empty() && is_register(line.operands[0])) {
            // Found first, reset after: resetting frees the list being searched.
            bool clobbered = std::find(state.regs.begin(), state.regs.end(), line.operands[0]) != state.regs.end();
            if (clobbered) state = State{};
        } else if (!writes_nothing(m)) {
            state = State{};
        }
        out += line.text + "\n";
    }
    return out;
}
