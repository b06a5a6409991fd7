// Date and time natives (117-125). Time values are 32-bit seconds; a
// broken-down time is nine consecutive 4-byte ints in ISO C order.
//
// Broken-down times come from module memory and may hold anything; the
// host's asctime and strftime index name tables with the month and weekday,
// so the fields are clamped into their ranges before the host sees them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "vm/native.h"
#include "world/clib/clib.h"

enum { SLOT_ASCTIME = 3, SLOT_CTIME = 4 };
enum { TM_FIELDS = 9, TM_BYTES = TM_FIELDS * 4 };

static int32_t field_at(Instance* instance, const uint8_t* at, int index) {
    return (int32_t)(uint32_t)vm_load_value(instance, at + 4 * index, 4);
}

static void read_tm(Instance* instance, const uint8_t* at, struct tm* tm) {
    memset(tm, 0, sizeof *tm);
    tm->tm_sec = field_at(instance, at, 0);
    tm->tm_min = field_at(instance, at, 1);
    tm->tm_hour = field_at(instance, at, 2);
    tm->tm_mday = field_at(instance, at, 3);
    tm->tm_mon = field_at(instance, at, 4);
    tm->tm_year = field_at(instance, at, 5);
    tm->tm_wday = field_at(instance, at, 6);
    tm->tm_yday = field_at(instance, at, 7);
    tm->tm_isdst = field_at(instance, at, 8);
}

static void write_tm(Instance* instance, uint8_t* at, const struct tm& tm) {
    const int fields[TM_FIELDS] = {tm.tm_sec,  tm.tm_min,  tm.tm_hour,
                                   tm.tm_mday, tm.tm_mon,  tm.tm_year,
                                   tm.tm_wday, tm.tm_yday, tm.tm_isdst};
    for (int i = 0; i < TM_FIELDS; ++i)
        vm_store_value(instance, at + 4 * i, (uint64_t)(uint32_t)fields[i], 4);
}

static int clamp(int value, int low, int high) {
    return value < low ? low : (value > high ? high : value);
}

// Years 0 to 9999: every field then fits the host's fixed-size texts.
static void clamp_tm(struct tm* tm) {
    tm->tm_sec = clamp(tm->tm_sec, 0, 60);
    tm->tm_min = clamp(tm->tm_min, 0, 59);
    tm->tm_hour = clamp(tm->tm_hour, 0, 23);
    tm->tm_mday = clamp(tm->tm_mday, 1, 31);
    tm->tm_mon = clamp(tm->tm_mon, 0, 11);
    tm->tm_year = clamp(tm->tm_year, -1900, 9999 - 1900);
    tm->tm_wday = clamp(tm->tm_wday, 0, 6);
    tm->tm_yday = clamp(tm->tm_yday, 0, 365);
    tm->tm_isdst = clamp(tm->tm_isdst, -1, 1);
}

static bool tm_arg(Instance* instance, uint64_t address, struct tm* tm) {
    const uint8_t* at = arg_pointer(instance, address, TM_BYTES);
    if (!at) return false;
    read_tm(instance, at, tm);
    return true;
}

static bool time_arg(Instance* instance, uint64_t address, time_t* seconds) {
    const uint8_t* at = arg_pointer(instance, address, 4);
    if (!at) return false;
    *seconds = (int32_t)(uint32_t)vm_load_value(instance, at, 4);
    return true;
}

// The asctime text of a clamped time, kept in a user slot.
static uint64_t slot_asctime(Instance* instance, int slot, struct tm* tm) {
    clamp_tm(tm);
    char text[64];
    if (!asctime_r(tm, text)) return 0;
    return clib_slot_text(instance, slot, text);
}

uint64_t native_clock(Instance*, int32_t, const uint64_t*) {
    return result_int((int32_t)clock_ms());
}

uint64_t native_difftime(Instance*, int32_t count, const uint64_t* args) {
    if (count < 2) return 0;
    return result_float64((double)arg_int(args[0]) - (double)arg_int(args[1]));
}

// Works on a copy: the module's fields stay as they were. A time that does
// not fit 32 bits is mktime's own failure, -1.
uint64_t native_mktime(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 0;
    struct tm tm;
    if (!tm_arg(instance, args[0], &tm)) return 0;
    time_t seconds = mktime(&tm);
    if (seconds < INT32_MIN || seconds > INT32_MAX) return result_int(-1);
    return result_int((int32_t)seconds);
}

uint64_t native_time(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 0;
    int32_t now = (int32_t)time(nullptr);
    uint8_t* at = arg_pointer(instance, args[0], 4);
    if (at) vm_store_value(instance, at, (uint64_t)(uint32_t)now, 4);
    return result_int(now);
}

uint64_t native_asctime(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 0;
    struct tm tm;
    if (!tm_arg(instance, args[0], &tm)) return 0;
    return slot_asctime(instance, SLOT_ASCTIME, &tm);
}

uint64_t native_ctime(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 0;
    time_t seconds;
    if (!time_arg(instance, args[0], &seconds)) return 0;
    struct tm tm;
    if (!localtime_r(&seconds, &tm)) return 0;
    return slot_asctime(instance, SLOT_CTIME, &tm);
}

// A new block per call, left to the module to free.
static uint64_t new_broken_down(Instance* instance, const uint64_t* args,
                                struct tm* (*convert)(const time_t*, struct tm*)) {
    time_t seconds;
    if (!time_arg(instance, args[0], &seconds)) return 0;
    struct tm tm;
    if (!convert(&seconds, &tm)) return 0;
    uint8_t* block = vm_alloc(instance, TM_BYTES);
    if (!block) return 0;
    write_tm(instance, block, tm);
    return vm_address(instance, block);
}

uint64_t native_gmtime(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 0;
    return new_broken_down(instance, args, gmtime_r);
}

uint64_t native_localtime(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 0;
    return new_broken_down(instance, args, localtime_r);
}

// The host writes at most max bytes, all inside the checked destination. The
// format is copied out first: it may lie inside the destination, and the
// output must not overwrite the text still being read.
uint64_t native_strftime(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 4) return 0;
    uint64_t max = (uint32_t)arg_int(args[1]);
    char* dst = (char*)arg_pointer(instance, args[0], max);
    if (!dst) return 0;
    const char* format = arg_string(instance, args[2]);
    if (!format) return 0;
    struct tm tm;
    if (!tm_arg(instance, args[3], &tm)) return 0;
    clamp_tm(&tm);
    char* format_copy = strdup(format);
    if (!format_copy) return 0;
    size_t length = strftime(dst, max, format_copy, &tm);
    free(format_copy);
    return result_int((int32_t)length);
}
