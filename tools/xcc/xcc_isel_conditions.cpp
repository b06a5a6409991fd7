// Conditions used only to decide: a compare, or an and, or, not of them,
// whose uses in its own block are branches, selects and counts
// (x + (a < b)) is never made into a 0 or 1. Each use compares again and
// jumps, which costs less than making the value (a compare, two movi and
// a jump) and testing it.
#include "xcc_selector.h"

namespace {

// A logical not: xor with true.
bool is_not(const Value* v) {
    auto* x = dyn_cast<BinaryOperator>(v);
    return x && x->getOpcode() == Instruction::Xor && x->getType()->isIntegerTy(1) &&
           isa<ConstantInt>(x->getOperand(1)) && cast<ConstantInt>(x->getOperand(1))->isOne();
}

// An i1 and or or, also in the select form clang writes for && and ||:
// select a, true, b is a || b; select a, b, false is a && b.
bool logical(const Value* v_const, bool* is_or, Value** a, Value** b) {
    Value* v = const_cast<Value*>(v_const);
    if (!v->getType()->isIntegerTy(1)) return false;
    if (auto* x = dyn_cast<BinaryOperator>(v)) {
        if (x->getOpcode() != Instruction::Or && x->getOpcode() != Instruction::And) return false;
        *is_or = x->getOpcode() == Instruction::Or;
        *a = x->getOperand(0);
        *b = x->getOperand(1);
        return true;
    }
    if (auto* s = dyn_cast<SelectInst>(v)) {
        auto* t = dyn_cast<ConstantInt>(s->getTrueValue());
        auto* f = dyn_cast<ConstantInt>(s->getFalseValue());
        if (t && t->isOne()) {
            *is_or = true;
            *a = s->getCondition();
            *b = s->getFalseValue();
            return true;
        }
        if (f && f->isZero()) {
            *is_or = false;
            *a = s->getCondition();
            *b = s->getTrueValue();
            return true;
        }
    }
    return false;
}

// A count: a zext of an i1 whose every use adds it (or subtracts it).
bool counts_only(const Instruction* zext) {
    if (!isa<ZExtInst>(zext) || !zext->getOperand(0)->getType()->isIntegerTy(1) || zext->use_empty())
        return false;
    for (const User* user : zext->users()) {
        auto* op = dyn_cast<BinaryOperator>(user);
        if (!op || op->getParent() != zext->getParent()) return false;
        bool add = op->getOpcode() == Instruction::Add && op->getOperand(0) != op->getOperand(1);
        bool sub = op->getOpcode() == Instruction::Sub && op->getOperand(1) == zext && op->getOperand(0) != zext;
        if (!add && !sub) return false;
    }
    return true;
}

}  // namespace

bool XccSelector::deferred(const Value* v) {
    auto known = deferred_known.find(v);
    if (known != deferred_known.end()) return known->second;
    auto* instruction = dyn_cast<Instruction>(v);
    bool is_or;
    Value *a, *b;
    bool candidate = instruction && (isa<CmpInst>(instruction) || is_not(instruction) ||
                                     logical(instruction, &is_or, &a, &b) || counts_only(instruction));
    // Each use compares again: a few uses at most.
    if (candidate && (instruction->use_empty() || instruction->getNumUses() > 4)) candidate = false;
    if (candidate && !isa<ZExtInst>(instruction)) {
        for (const User* user : instruction->users()) {
            auto* u = dyn_cast<Instruction>(user);
            bool fine = false;
            if (u && u->getParent() == instruction->getParent()) {
                if (auto* branch = dyn_cast<BranchInst>(u))
                    fine = branch->isConditional();
                else if (auto* select = dyn_cast<SelectInst>(u))
                    fine = select->getCondition() == instruction && select->getTrueValue() != instruction &&
                           select->getFalseValue() != instruction;
                else
                    fine = (is_not(u) || counts_only(u) || logical(u, &is_or, &a, &b)) && deferred(u);
            }
            if (!fine) {
                candidate = false;
                break;
            }
        }
    }
    deferred_known[v] = candidate;
    return candidate;
}

void XccSelector::branch_on(Value* condition, bool when, const std::string& label) {
    bool is_or;
    Value *a, *b;
    if (auto* cmp = dyn_cast<CmpInst>(condition); cmp && deferred(cmp)) {
        Condition c = condition_of(cmp);
        if (c.constant >= 0) {
            if ((c.constant == 1) == when) emit("jmp " + label);
            return;
        }
        emit(c.compare, c.regs, std::vector<uint8_t>(c.regs.size(), XCC_USE));
        emit((when ? c.jump : inverse(c.jump)) + " " + label);
        return;
    }
    if (is_not(condition) && deferred(condition)) {
        branch_on(cast<Instruction>(condition)->getOperand(0), !when, label);
        return;
    }
    if (logical(condition, &is_or, &a, &b) && deferred(condition)) {
        // a || b is true when either is; a && b false when either is.
        if (is_or == when) {
            branch_on(a, when, label);
            branch_on(b, when, label);
            return;
        }
        std::string past = new_label();
        branch_on(a, !when, past);
        branch_on(b, when, label);
        emit(past + ":");
        return;
    }
    emit("testz.1 {0}", {clean_bool(get(condition))}, {XCC_USE});
    emit((when ? "jne " : "jeq ") + label);
}

// The uses of deferred conditions: a select, a count, a branch. False when
// the instruction is none of them.
bool XccSelector::select_deferred_use(Instruction& instruction) {
    if (auto* select = dyn_cast<SelectInst>(&instruction); select && deferred(select->getCondition())) {
        if (deferred(select)) return true;  // an && or || itself
        int d = copy_of(get(select->getFalseValue()));
        int t = get(select->getTrueValue());
        std::string past = new_label();
        branch_on(select->getCondition(), false, past);
        emit("mov.8 {0}, {1}", {d, t}, {XCC_USE | XCC_DEF, XCC_USE});
        emit(past + ":");
        if (clean_bools.count(t) && clean_bools.count(get(select->getFalseValue()))) clean_bools.insert(d);
        vreg_of[&instruction] = d;
        return true;
    }
    if (auto* op = dyn_cast<BinaryOperator>(&instruction);
        op && (op->getOpcode() == Instruction::Add || op->getOpcode() == Instruction::Sub)) {
        int counted = -1;
        for (int k = 0; k < 2 && counted < 0; ++k)
            if (auto* z = dyn_cast<ZExtInst>(op->getOperand(k)); z && deferred(z)) counted = k;
        if (counted < 0) return false;
        bool up = op->getOpcode() == Instruction::Add;
        unsigned bytes = bytes_of(op->getType());
        auto count = [&](int d, Value* zext, bool up) {
            std::string past = new_label();
            branch_on(cast<ZExtInst>(zext)->getOperand(0), false, past);
            op1((up ? "inc" : "dec") + sz(bytes), d);
            emit(past + ":");
        };
        Value* other = op->getOperand(1 - counted);
        int d;
        if (isa<ZExtInst>(other) && deferred(other)) {  // (a < b) + (c < d)
            d = fresh_constant(0, bytes);
            count(d, other, true);
        } else {
            d = copy_of(get(other));
        }
        count(d, op->getOperand(counted), up);
        vreg_of[&instruction] = d;
        return true;
    }
    return false;
}
