/* <setjmp.h> for modules compiled by xcc: refused. A module cannot save
   and restore its place in the VM's call stack, so setjmp and longjmp have
   no translation; any use of them is a compile error that says so. */
#ifndef __XC_SETJMP_H
#define __XC_SETJMP_H

#define __XC_NO_SETJMP \
    __attribute__((unavailable("xcc: setjmp/longjmp cannot be expressed by the VM")))

typedef int jmp_buf[1] __XC_NO_SETJMP;
int setjmp(int *env) __XC_NO_SETJMP;
void longjmp(int *env, int value) __XC_NO_SETJMP;

#endif
