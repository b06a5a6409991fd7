// Native names by index and indices by name, for the tools and the docs. Kept
// apart from the registration so that a program that only needs the names
// does not link the natives themselves.
#include <cstring>

#include "world/native_list.h"
#include "world/natives.h"

#define U3D_NATIVE_NAME(index, name, function, prototype, arguments, result) #name,
static const char* const kNativeNames[] = {U3D_NATIVE_LIST(U3D_NATIVE_NAME)};
#undef U3D_NATIVE_NAME

#define U3D_NATIVE_INDEX(index, name, function, prototype, arguments, result) index,
static constexpr int kNativeIndices[] = {U3D_NATIVE_LIST(U3D_NATIVE_INDEX)};
#undef U3D_NATIVE_INDEX

#define U3D_NATIVE_ARGUMENTS(index, name, function, prototype, arguments, result) arguments,
static const char* const kNativeArguments[] = {U3D_NATIVE_LIST(U3D_NATIVE_ARGUMENTS)};
#undef U3D_NATIVE_ARGUMENTS

#define U3D_NATIVE_RESULT(index, name, function, prototype, arguments, result) result,
static const char* const kNativeResults[] = {U3D_NATIVE_LIST(U3D_NATIVE_RESULT)};
#undef U3D_NATIVE_RESULT

enum { kNativeListSize = sizeof kNativeNames / sizeof kNativeNames[0] };

// The list is its own index: entry i must be native i.
static_assert([] {
    for (int i = 0; i < kNativeListSize; ++i)
        if (kNativeIndices[i] != i) return false;
    return true;
}());

int native_list_size() { return kNativeListSize; }

const char* native_name(int index) {
    if (index < 0 || index >= kNativeListSize) return nullptr;
    return kNativeNames[index];
}

const char* native_arguments(int index) {
    if (index < 0 || index >= kNativeListSize) return nullptr;
    return kNativeArguments[index];
}

const char* native_result_text(int index) {
    if (index < 0 || index >= kNativeListSize) return nullptr;
    return kNativeResults[index];
}

int native_index(const char* name) {
    for (int i = 0; i < kNativeListSize; ++i)
        if (strcmp(kNativeNames[i], name) == 0) return i;
    return -1;
}
