// The C program's view of an xcrun run: the command line it reads through
// program_args and the status it leaves through program_exit
// (xcrun_natives.h). One run per process, so the state is the process's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Instance;
struct NativeTable;

// argv as the program sees it: the module's path, then the ARGs. Set
// before the run.
void xcrun_program_set_arguments(const std::vector<std::string>& arguments);
// true once the run called program_exit; *status is what it passed.
bool xcrun_program_exited(int32_t* status);
// Appends the natives of XCRUN_NATIVE_LIST to a table that holds the
// client's natives.
void xcrun_natives_add(NativeTable* table);

uint64_t native_program_args(Instance* instance, int32_t argument_count, const uint64_t* arguments);
uint64_t native_program_exit(Instance* instance, int32_t argument_count, const uint64_t* arguments);
