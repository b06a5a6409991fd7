#include "platform/last_error.h"

static thread_local int t_last_error = 0;

void set_last_error(int code) { t_last_error = code; }
int get_last_error() { return t_last_error; }
