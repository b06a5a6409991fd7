// Data receive for the receive instructions: the bytes after a framed recv or
// recvblk are data, taken first from what the stream reader already holds.
#include "vm/stream.h"

#include <climits>
#include <cstring>

#include "platform/last_error.h"
#include "vm/instance.h"
#include "vm/link.h"

void stream_receive_data(Instance* instance, uint8_t* target, uint32_t length) {
    if (!instance || !target || length == 0) return;
    // Failures are not reported to the instruction: the code it had stays.
    int saved_error = get_last_error();
    instance->receive_target = target;
    instance->receive_remaining = length;

    uint32_t from_pending = (uint32_t)instance->pending_count < length
                                ? (uint32_t)instance->pending_count
                                : length;
    memcpy(target, instance->pending, from_pending);
    memmove(instance->pending, instance->pending + from_pending,
            (size_t)instance->pending_count - from_pending);
    instance->pending_count -= (int32_t)from_pending;
    instance->receive_target += from_pending;
    instance->receive_remaining -= from_pending;

    while (instance->receive_remaining > 0 && instance->stream_connection) {
        int ask = instance->receive_remaining > (uint32_t)INT_MAX
                      ? INT_MAX
                      : (int)instance->receive_remaining;
        int got = instance->link->receive(instance->stream_connection, instance->receive_target, ask);
        if (got == -1) {
            // Would block: retried at once, but a stop must still get through.
            if (vm_instance_stopped(instance)) break;
            continue;
        }
        // A closed or failed connection abandons the rest; the stream reader
        // meets the closure at its next receive.
        if (got <= 0) break;
        instance->steps_since_receive = 0;
        instance->receive_target += got;
        instance->receive_remaining -= (uint32_t)got;
    }
    instance->receive_target = nullptr;
    instance->receive_remaining = 0;
    set_last_error(saved_error);
}
