// Selection of LLVM's intrinsics: the ones C needs (memory blocks, variable
// arguments, min and max, overflow checks, maths), the rest refused by name.
#include "xcc_selector.h"

// Dispatches on the intrinsic's ID. Cases with a result bind it to the call through define, which
// sets vreg_of for the call. Pure markers return without defining anything. Any ID not listed here
// reaches the default case and fails with the callee's name.
void XccSelector::select_intrinsic(IntrinsicInst& call) {
    Intrinsic::ID id = call.getIntrinsicID();
    auto define = [&](int v) { vreg_of[&call] = v; };
    switch (id) {
    // These carry no work for the VM: debug records, lifetime and invariant markers, assumptions,
    // scope declarations and va_end. They emit nothing, and none of them has a value that other
    // instructions read.
    case Intrinsic::dbg_declare: case Intrinsic::dbg_value: case Intrinsic::dbg_label:
    case Intrinsic::lifetime_start: case Intrinsic::lifetime_end: case Intrinsic::assume:
    case Intrinsic::experimental_noalias_scope_decl: case Intrinsic::vaend:
    case Intrinsic::invariant_start: case Intrinsic::invariant_end: case Intrinsic::donothing:
    case Intrinsic::sideeffect:
        return;
    // The hint is dropped. The call's value is simply the register of its first operand, so no
    // copy or instruction is emitted.
    case Intrinsic::expect:
        define(get(call.getArgOperand(0)));
        return;
    // All three trap kinds emit the same kTrap instruction, with a comment in the assembly.
    case Intrinsic::trap: case Intrinsic::debugtrap: case Intrinsic::ubsantrap:
        emit(std::string(kTrap) + "   ; trap");
        return;
    case Intrinsic::vastart:
        // A negative va_pointer means the function has no block of variable arguments to point at.
        if (va_pointer < 0) fail("va_start outside a variadic function");
        // va_start writes the 4-byte address held in va_pointer into the va_list that operand 0
        // points to.
        emit("store.4 [{0}], {1}", {get(call.getArgOperand(0)), va_pointer}, {XCC_USE, XCC_USE});
        return;
    // va_copy copies the one 4-byte word of the list. It loads from the list that operand 1 points
    // to and stores into the one that operand 0 points to.
    case Intrinsic::vacopy: {
        int from = new_vreg();
        emit("load.4 {0}, [{1}]", {from, get(call.getArgOperand(1))}, {XCC_DEF, XCC_USE});
        emit("store.4 [{0}], {1}", {get(call.getArgOperand(0)), from}, {XCC_USE, XCC_USE});
        return;
    }
    // Both forms become a single copy instruction: destination, source, then the length in a
    // register.
    case Intrinsic::memcpy: case Intrinsic::memcpy_inline: {
        int length = get(call.getArgOperand(2));
        emit("copy {0}, {1}, {2}", {get(call.getArgOperand(0)), get(call.getArgOperand(1)), length},
             {XCC_USE, XCC_USE, XCC_USE});
        return;
    }
    // memmove goes to a native with destination, source and length, each as a 4-byte argument. A
    // result register of -1 means the call returns nothing.
    case Intrinsic::memmove:
        call_native_values(NATIVE_MEMMOVE,
                           {{get(call.getArgOperand(0)), 4}, {get(call.getArgOperand(1)), 4},
                            {get(call.getArgOperand(2)), 4}},
                           -1);
        return;
    case Intrinsic::memset:
        // memset takes the same shape. The fill value goes through widened with 8 and unsigned
        // before it is passed as the 4-byte second argument.
        call_native_values(NATIVE_MEMSET,
                           {{get(call.getArgOperand(0)), 4},
                            {widened(get(call.getArgOperand(1)), 8, false), 4},
                            {get(call.getArgOperand(2)), 4}},
                           -1);
        return;
    case Intrinsic::smax: case Intrinsic::smin: case Intrinsic::umax: case Intrinsic::umin: {
        Type* type = call.getType();
        unsigned bits = bits_of(type), bytes = bytes_of(type);
        bool is_signed = id == Intrinsic::smax || id == Intrinsic::smin;
        // Both operands are normalized to the type's width and signedness before the register
        // compare.
        int a = normalized(get(call.getArgOperand(0)), bits, is_signed);
        int b = normalized(get(call.getArgOperand(1)), bits, is_signed);
        int d = copy_of(a);
        // d = a; if a is not the one wanted, d = b.
        std::string jump = id == Intrinsic::smax || id == Intrinsic::umax ? "jge" : "jlt";
        // The compare, jump, move and {L} label stay in one template. d is marked use and def
        // because it keeps a's copy on the path where the move is skipped.
        emit(std::string(is_signed ? "cmps" : "cmpu") + sz(bytes) + " {0}, {1}\n" + jump +
                 " {L}\nmov.8 {2}, {1}\n{L}:",
             {a, b, d}, {XCC_USE, XCC_USE, XCC_USE | XCC_DEF});
        define(d);
        return;
    }
    case Intrinsic::abs: {
        Type* type = call.getType();
        unsigned bits = bits_of(type), bytes = bytes_of(type);
        // abs tests the sign and skips the negation for a non-negative value: -5 becomes 5 and 5
        // stays 5.
        int d = copy_of(normalized(get(call.getArgOperand(0)), bits, true));
        emit("tests" + sz(bytes) + " {0}\njge {L}\nneg" + sz(bytes) + " {0}\n{L}:", {d}, {XCC_USE | XCC_DEF});
        define(d);
        return;
    }
    case Intrinsic::fshl: case Intrinsic::fshr: {
        // Rotates and funnel shifts by a constant amount.
        Type* type = call.getType();
        unsigned bits = bits_of(type), bytes = bytes_of(type);
        auto* amount = dyn_cast<ConstantInt>(call.getArgOperand(2));
        // Only a constant amount is handled, and only when exact holds for the width.
        if (!amount || !exact(bits)) fail("funnel shifts by a variable amount are not supported");
        // The amount is taken modulo the width, as the intrinsic defines it: an i32 funnel shift
        // by 36 becomes a shift by 4.
        unsigned s = (unsigned)(amount->getZExtValue() % bits);
        int a = get(call.getArgOperand(0)), b = get(call.getArgOperand(1));
        // A zero amount returns an operand unchanged: a for fshl, b for fshr. This also keeps the
        // shifts below from being by the full width.
        if (s == 0) {
            define(id == Intrinsic::fshl ? a : b);
            return;
        }
        // left is how far a moves up, and b moves down by the rest. For example, fshr on an i32 by
        // 8 gives left 24: a is shifted left 24, b right 8, and the two are ored.
        unsigned left = id == Intrinsic::fshl ? s : bits - s;
        int high = copy_of(a);
        op2("shl" + sz(bytes), high, constant(left, 1));
        int low = copy_of(b);
        op2("shr" + sz(bytes), low, constant(bits - left, 1));
        op2("or" + sz(bytes), high, low);
        define(high);
        return;
    }
    case Intrinsic::fmuladd: case Intrinsic::fma: {
        // a * b + c as two operations: the VM has no fused one.
        unsigned bytes = bytes_of(call.getType());
        // The product is rounded before the addition, so the result can differ from a true fused
        // operation.
        int d = copy_of(get(call.getArgOperand(0)));
        op2("fmul" + sz(bytes), d, get(call.getArgOperand(1)));
        op2("fadd" + sz(bytes), d, get(call.getArgOperand(2)));
        define(d);
        return;
    }
    case Intrinsic::fabs: {
        unsigned bytes = bytes_of(call.getType());
        int d = copy_of(get(call.getArgOperand(0)));
        // The mask clears only the top bit, the sign, of a 4- or 8-byte value.
        op2("and" + sz(bytes), d, constant(bytes == 8 ? INT64_MAX : 0x7fffffff, bytes));
        define(d);
        return;
    }
    case Intrinsic::sqrt: case Intrinsic::floor: case Intrinsic::ceil: case Intrinsic::pow:
    case Intrinsic::exp: case Intrinsic::log: case Intrinsic::log10: case Intrinsic::sin:
    case Intrinsic::cos: {
        // There is one entry for each case label above, so at() always finds the ID.
        static const std::map<Intrinsic::ID, int> natives = {
            {Intrinsic::sqrt, NATIVE_SQRT}, {Intrinsic::floor, NATIVE_FLOOR}, {Intrinsic::ceil, NATIVE_CEIL},
            {Intrinsic::pow, NATIVE_POW},   {Intrinsic::exp, NATIVE_EXP},     {Intrinsic::log, NATIVE_LOG},
            {Intrinsic::log10, NATIVE_LOG10}, {Intrinsic::sin, NATIVE_SIN},   {Intrinsic::cos, NATIVE_COS}};
        unsigned bytes = bytes_of(call.getType());
        std::vector<std::pair<int, unsigned>> args;
        for (Value* argument : call.args()) {
            int v = get(argument);
            // Every argument goes to the native as an 8-byte double. A float is widened first, and
            // the result is narrowed back: sqrtf runs as sqrt.
            if (bytes == 4) v = convert(v, 4, CVT_FLOAT, 8, CVT_FLOAT);
            args.push_back({v, 8});
        }
        int d = new_vreg();
        call_native_values(natives.at(id), args, d);
        define(bytes == 4 ? convert(d, 8, CVT_FLOAT, 4, CVT_FLOAT) : d);
        return;
    }
    case Intrinsic::uadd_with_overflow: case Intrinsic::usub_with_overflow:
    case Intrinsic::sadd_with_overflow: case Intrinsic::ssub_with_overflow: {
        // Two results in consecutive registers: the value, then the flag.
        Type* type = call.getType()->getStructElementType(0);
        unsigned bits = bits_of(type), bytes = bytes_of(type);
        if (!exact(bits)) fail("overflow checks on odd integer widths are not supported");
        bool add = id == Intrinsic::uadd_with_overflow || id == Intrinsic::sadd_with_overflow;
        bool is_signed = id == Intrinsic::sadd_with_overflow || id == Intrinsic::ssub_with_overflow;
        int a = get(call.getArgOperand(0)), b = get(call.getArgOperand(1));
        // value and flag come from two new_vreg calls in a row. The check below relies on them
        // being consecutive registers.
        int value = new_vreg(), flag = new_vreg();
        // value is a full copy of a, then gets b added or subtracted at the type's size.
        emit("mov.8 {0}, {1}", {value, a}, {XCC_DEF, XCC_USE});
        op2((add ? "add" : "sub") + sz(bytes), value, b);
        if (!is_signed) {
            // Carry: the sum below an operand; borrow: a below b.
            std::string text = add ? "cmpu" + sz(bytes) + " {0}, {1}" : "cmpu" + sz(bytes) + " {1}, {2}";
            emit(text + "\nmovi.1 {3}, 1\njlt {L}\nmovi.1 {3}, 0\n{L}:", {value, a, b, flag},
                 {XCC_USE, XCC_USE, XCC_USE, XCC_DEF});
        } else {
            // Overflow: the operands' signs (b's flipped for a subtraction)
            // agree and the result's differs.
            int x = copy_of(value);
            op2("xor" + sz(bytes), x, a);
            int y = copy_of(value);
            op2("xor" + sz(bytes), y, b);
            if (!add) op1("not" + sz(bytes), y);
            op2("and" + sz(bytes), x, y);
            emit("tests" + sz(bytes) + " {0}\nmovi.1 {1}, 1\njlt {L}\nmovi.1 {1}, 0\n{L}:", {x, flag},
                 {XCC_USE, XCC_DEF});
        }
        // The flag is only ever 0 or 1, so it is recorded as a clean bool.
        clean_bools.insert(flag);
        if (flag != value + 1) fail("internal: overflow results out of order");
        define(value);
        return;
    }
    default:
        fail("the intrinsic " + call.getCalledFunction()->getName().str() + " is not supported");
    }
}
