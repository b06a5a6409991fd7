// Selection of calls: to module functions (through the value stack), to
// natives (their arguments collected, their result popped), and the calls
// a client module forwards to the server.
#include "xcc_selector.h"


// Arguments are passed with argr in the given order, each at its own size. A result is always
// popped after the native call, into r14 when the caller wants none.
void XccSelector::call_native_values(int index, const std::vector<std::pair<int, unsigned>>& args, int result) {
    for (auto& [v, bytes] : args) emit("argr" + sz(bytes) + " {0}", {v}, {XCC_USE});
    emit("native " + std::to_string(index));
    if (result >= 0)
        emit("pop.8 {0}", {result}, {XCC_DEF});
    else
        emit("pop.8 r14");
}

void XccSelector::select_native(CallBase& call, int index) {
    // Calling the qsort or bsearch natives sets calls_back on the function.
    if (index == NATIVE_QSORT || index == NATIVE_BSEARCH) out.calls_back = true;
    for (Value* argument : call.args()) {
        Type* t = argument->getType();
        unsigned bytes = xcc_native_argument_bytes(t);
        std::string text;
        // Constants with a textual form are passed as immediates. Function constants are excluded
        // and always go through a register.
        if (auto* c = dyn_cast<Constant>(argument); c && !isa<Function>(c) && constant_text(c, &text)) {
            emit("arg" + sz(bytes) + " " + text);
            continue;
        }
        int v = get(argument);
        // Integers narrower than 32 bits are sign-extended before being passed.
        if (t->isIntegerTy() && bits_of(t) < 32) v = widened(v, bits_of(t), true);
        emit("argr" + sz(bytes) + " {0}", {v}, {XCC_USE});
    }
    emit("native " + std::to_string(index));
    // The native's result is popped even when it is void or unused, into r14, so the value stack
    // stays balanced.
    if (!call.getType()->isVoidTy() && !call.use_empty()) {
        int d = new_vreg();
        emit("pop.8 {0}", {d}, {XCC_DEF});
        vreg_of[&call] = d;
    } else {
        emit("pop.8 r14");
    }
}

// Four values forwarded to the server one at a time: each is moved to r14
// here, and a forwarded receive sends it along for the server's r14.
void XccSelector::select_server_call(CallBase& call) {
    // Each argument, in order, goes through the same forward sequence. The server's message native
    // is then called once, and its result is discarded into r14.
    if (options.kind != XCC_CLIENT) fail("u3d_server_call can only be used in a client module");
    for (Value* argument : call.args()) {
        int v = get(argument);
        emit("mov.8 r14, {0}\nfwds\nrecv r14\nargr.4 r14\nleave", {v}, {XCC_USE});
    }
    emit("fwds\nnative " + std::to_string(SERVER_MESSAGE_NATIVE) + "\npop.8 r14\nleave");
}

// A block of memory for the server: its length goes first (received into
// the server's r14), then the forwarded receive sends the bytes at r13 here
// into the server's buffer at SERVER_TEXT_BUFFER.
void XccSelector::select_server_send(CallBase& call) {
    // Three values cross in a fixed order: first the type, then the length, then the data address.
    if (options.kind != XCC_CLIENT) fail("u3d_server_send can only be used in a client module");
    int type = get(call.getArgOperand(0));
    int data = get(call.getArgOperand(1));
    int length = get(call.getArgOperand(2));
    emit("mov.8 r14, {0}\nfwds\nrecv r14\nargr.4 r14\nleave", {type}, {XCC_USE});
    emit("mov.8 r14, {0}\nfwds\nrecv r14\nleave", {length}, {XCC_USE});
    // In the third sequence, r13 holds the data address here. On the server side, r13 is set to
    // SERVER_TEXT_BUFFER, and recvblk copies r14 bytes into it, r14 being the length received in
    // the step before. The buffer and length are then passed to the send native.
    emit("mov.8 r13, {0}\nfwds\nmovi.4 r13, " + std::to_string(SERVER_TEXT_BUFFER) +
             "\nrecvblk r13, r14\nargr.4 r13\nargr.4 r14\nnative " + std::to_string(SERVER_SEND_NATIVE) +
             "\npop.8 r14\nleave",
         {data}, {XCC_USE});
}

// The order of checks matters: inline assembly, intrinsics, then by callee name natives, the two
// server calls and undefined declarations. Only then does it build a call to a module function. An
// indirect call skips every name check.
void XccSelector::select_call(CallBase& call) {
    if (call.isInlineAsm()) fail("inline assembly is not supported");
    if (auto* intrinsic = dyn_cast<IntrinsicInst>(&call)) {
        select_intrinsic(*intrinsic);
        return;
    }
    Function* callee = call.getCalledFunction();
    if (callee) {
        int native = xcc_native_index(*callee);
        if (native >= 0) {
            select_native(call, native);
            return;
        }
        if (callee->getName() == "__xc_server_call") {
            select_server_call(call);
            return;
        }
        if (callee->getName() == "__xc_server_send") {
            select_server_send(call);
            return;
        }
        if (callee->isDeclaration()) {
            std::string name = callee->getName().str();
            if (name == "setjmp" || name == "_setjmp" || name == "longjmp" || name == "__builtin_setjmp")
                fail("setjmp and longjmp are not supported");
            fail("undefined reference to '" + name + "'");
        }
    }
    // Only module calls reach this point; natives, intrinsics and server calls return earlier.
    if (out.is_stream) fail("a stream cannot call a function of its own that was not inlined");
    out.makes_calls = true;
    FunctionType* type = call.getFunctionType();
    XccInstr instr;
    instr.pseudo = XCC_CALL;
    unsigned fixed = type->getNumParams();
    // The call pseudo's registers are the fixed arguments in order, then the vararg block if any,
    // then the target of an indirect call.
    for (unsigned i = 0; i < call.arg_size(); ++i) {
        Value* argument = call.getArgOperand(i);
        // Arguments past the fixed parameters are left to the vararg block below.
        if (i >= fixed) break;
        int v;
        // A byval argument is copied into a new 4-aligned frame block of its alloc size, and the
        // copy's address is passed in place of the original.
        if (call.isByValArgument(i)) {
            Type* byval = call.getParamByValType(i);
            int size = (int)layout.getTypeAllocSize(byval);
            v = memory_block(size, 4);
            int length = constant(size, 4);
            emit("copy {0}, {1}, {2}", {v, get(argument), length}, {XCC_USE, XCC_USE, XCC_USE});
        } else {
            v = get(argument);
        }
        instr.regs.push_back(v);
        instr.roles.push_back(XCC_USE);
    }
    if (type->isVarArg()) {
        // The variable arguments, one after another at multiples of 4.
        std::vector<std::pair<Value*, unsigned>> extras;
        // Each variable argument starts at the running offset, and its size is rounded up to 4. An
        // int, a double and a char land at offsets 0, 4 and 12, for a block of 16 bytes.
        unsigned size = 0;
        for (unsigned i = fixed; i < call.arg_size(); ++i) {
            Value* argument = call.getArgOperand(i);
            unsigned bytes = (unsigned)layout.getTypeStoreSize(argument->getType());
            if (call.isByValArgument(i)) bytes = (unsigned)layout.getTypeAllocSize(call.getParamByValType(i));
            extras.push_back({argument, size});
            size += (bytes + 3) / 4 * 4;
        }
        // The block is at least 4 bytes even with no variable arguments, so a pointer is always
        // passed.
        int block = memory_block(size ? (int)size : 4, 4);
        for (unsigned i = fixed, k = 0; i < call.arg_size(); ++i, ++k) {
            Value* argument = call.getArgOperand(i);
            int address = copy_of(block);
            if (extras[k].second) op2("add.4", address, constant(extras[k].second, 4));
            if (call.isByValArgument(i)) {
                int length = constant((int)layout.getTypeAllocSize(call.getParamByValType(i)), 4);
                emit("copy {0}, {1}, {2}", {address, get(argument), length}, {XCC_USE, XCC_USE, XCC_USE});
            } else {
                store(get(argument), address, (unsigned)layout.getTypeStoreSize(argument->getType()));
            }
        }
        instr.regs.push_back(block);
        instr.roles.push_back(XCC_USE);
    }
    if (callee) {
        // A direct callee is named by its symbol and recorded in out.callees. An indirect target's
        // register goes last.
        instr.callee = symbols.names.at(callee);
        out.callees.push_back(instr.callee);
    } else {
        instr.regs.push_back(get(call.getCalledOperand()));
        instr.roles.push_back(XCC_USE);
        out.calls_indirectly = true;
    }
    // returns_value follows the function type; a result register is made only when the result has
    // uses.
    instr.returns_value = !call.getType()->isVoidTy();
    if (instr.returns_value && !call.use_empty()) {
        instr.result = new_vreg();
        vreg_of[&call] = instr.result;
    }
    current->instrs.push_back(instr);
}

unsigned xcc_native_argument_bytes(const llvm::Type* type) {
    // Doubles and integers wider than 32 bits take 8 bytes. Everything else takes 4, including
    // floats, pointers and narrower integers.
    return type->isDoubleTy() || (type->isIntegerTy() && type->getIntegerBitWidth() > 32) ? 8 : 4;
}
