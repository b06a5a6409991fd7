// Native names by index and indices by name, for the tools and the docs. Kept
// apart from the registration so that a program that only needs the names
// does not link the natives themselves.
#include <cstring>

#include "world/native_list.h"
#include "world/natives.h"

#define U3D_NATIVE_NAME(index, name, function) #name,
static const char* const kNativeNames[] = {U3D_NATIVE_LIST(U3D_NATIVE_NAME)};
#undef U3D_NATIVE_NAME

#define U3D_NATIVE_INDEX(index, name, function) index,
static constexpr int kNativeIndices[] = {U3D_NATIVE_LIST(U3D_NATIVE_INDEX)};
#undef U3D_NATIVE_INDEX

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

int native_index(const char* name) {
    for (int i = 0; i < kNativeListSize; ++i)
        if (strcmp(kNativeNames[i], name) == 0) return i;
    return -1;
}
