// The instance side of the stream connection, shared by the execution loops
// and the receive instructions (internal to the virtual machine).
#pragma once

#include <cstdint>

struct Instance;

// Data receive: moves length bytes to target, first from the instance's
// pending bytes, then straight from the stream connection. A receive that
// would block is retried; any other failure abandons the rest (the target
// keeps what it had).
void stream_receive_data(Instance* instance, uint8_t* target, uint32_t length);
