/* <time.h> for modules compiled by xcc: natives 117 to 125. Times are
   4-byte seconds since 1970 (to 2038); a struct tm is nine 4-byte ints in
   ISO C's order.

   Where it differs from ISO C:
   - mktime's native leaves the struct as it was, so mktime here is C that
     then fills it in from localtime, as ISO C requires (the fields brought
     into their ranges, tm_wday and tm_yday set);
   - clock answers the milliseconds since the host started (wall time, not
     processor time);
   - gmtime and localtime answer a new heap block at each call (free it, or
     let the event's end take it); asctime's and ctime's texts live in
     blocks that their next calls reuse. */
#ifndef __XC_TIME_H
#define __XC_TIME_H

#ifndef __XC_SIZE_T
#define __XC_SIZE_T
typedef __SIZE_TYPE__ size_t;
#endif
#ifndef NULL
#define NULL ((void *)0)
#endif

typedef int time_t;
typedef int clock_t;
#define CLOCKS_PER_SEC 1000

struct tm {
    int tm_sec;
    int tm_min;
    int tm_hour;
    int tm_mday;
    int tm_mon;
    int tm_year;
    int tm_wday;
    int tm_yday;
    int tm_isdst;
};

clock_t clock(void) __asm__("__xc_native_117");
double difftime(time_t t1, time_t t0) __asm__("__xc_native_118");
time_t time(time_t *stored) __asm__("__xc_native_120");
char *asctime(const struct tm *broken_down) __asm__("__xc_native_121");
char *ctime(const time_t *time) __asm__("__xc_native_122");
struct tm *gmtime(const time_t *time) __asm__("__xc_native_123");
struct tm *localtime(const time_t *time) __asm__("__xc_native_124");

time_t __xc_mktime(struct tm *broken_down) __asm__("__xc_native_119");
void __xc_time_free(void *block) __asm__("__xc_native_82");
static inline time_t mktime(struct tm *broken_down) {
    time_t seconds = __xc_mktime(broken_down);
    if (seconds != -1) {
        struct tm *normal = localtime(&seconds);
        if (normal) {
            *broken_down = *normal;
            __xc_time_free(normal);
        }
    }
    return seconds;
}
size_t strftime(char *dst, size_t max, const char *format, const struct tm *broken_down)
    __asm__("__xc_native_125");

#endif
