#include "player_queue.h"

#include <cstring>

namespace {

// Sends what is queued, in the order it came, until the queue closes or a
// send fails (the player is gone, or took nothing for the send time-out).
void write_loop(PlayerQueue* queue) {
    std::vector<uint8_t> sending;
    for (;;) {
        {
            UniqueLock hold(queue->lock);
            while (queue->open && queue->waiting.empty()) hold.wait(queue->changed);
            if (!queue->open) return;
            sending.swap(queue->waiting);
            queue->waiting.clear();
        }
        if (connection_send(queue->connection, sending.data(), (int)sending.size())) {
            if (queue->total) queue->total->fetch_add(sending.size());
            continue;
        }
        LockGuard hold(queue->lock);
        queue->open = false;
        queue->waiting.clear();
        connection_interrupt(queue->connection);
        return;
    }
}

}  // namespace

void player_queue_start(PlayerQueue* queue, Connection* connection, size_t limit,
                        std::atomic<uint64_t>* total) {
    queue->connection = connection;
    queue->limit = limit;
    queue->total = total;
    queue->writer = std::thread(write_loop, queue);
}

bool player_queue_append(PlayerQueue* queue, const uint8_t* bytes, size_t length) {
    LockGuard hold(queue->lock);
    if (!queue->open) return false;
    if (length == 0) return true;
    if (queue->waiting.size() + length > queue->limit) {
        queue->open = false;
        queue->overflowed = true;
        queue->waiting.clear();
        queue->waiting.shrink_to_fit();
        connection_interrupt(queue->connection);
        queue->changed.notify_all();
        return false;
    }
    queue->waiting.insert(queue->waiting.end(), bytes, bytes + length);
    queue->changed.notify_all();
    return true;
}

void player_queue_stop(PlayerQueue* queue) {
    {
        LockGuard hold(queue->lock);
        queue->open = false;
        queue->waiting.clear();
        queue->changed.notify_all();
    }
    // A writer blocked in a send to a player who reads nothing ends now.
    connection_interrupt(queue->connection);
    if (queue->writer.joinable()) queue->writer.join();
}

bool player_queue_overflowed(PlayerQueue* queue) {
    LockGuard hold(queue->lock);
    return queue->overflowed;
}
