/* <threads.h> for modules compiled by xcc: refused. Each event runs on one
   thread in an instance of its own, and the VM has no way to start
   another; any use of these names is a compile error that says so. */
#ifndef __XC_THREADS_H
#define __XC_THREADS_H

#define __XC_NO_THREADS \
    __attribute__((unavailable("xcc: threads cannot be expressed by the VM (a module runs on one thread)")))

typedef int thrd_t __XC_NO_THREADS;
typedef int mtx_t __XC_NO_THREADS;
typedef int cnd_t __XC_NO_THREADS;
typedef int tss_t __XC_NO_THREADS;
typedef int once_flag __XC_NO_THREADS;
int thrd_create(void *thread, int (*function)(void *), void *argument) __XC_NO_THREADS;
int thrd_join(int thread, int *result) __XC_NO_THREADS;
int thrd_detach(int thread) __XC_NO_THREADS;
int mtx_init(void *mutex, int type) __XC_NO_THREADS;
int mtx_lock(void *mutex) __XC_NO_THREADS;
int mtx_unlock(void *mutex) __XC_NO_THREADS;
int cnd_init(void *condition) __XC_NO_THREADS;
int cnd_wait(void *condition, void *mutex) __XC_NO_THREADS;
int cnd_signal(void *condition) __XC_NO_THREADS;
void call_once(void *flag, void (*function)(void)) __XC_NO_THREADS;

#endif
