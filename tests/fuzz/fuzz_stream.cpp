// The server's instruction stream: the input's bytes arrive on the stream
// connection, cut into pieces, and run either as a stream module (the
// streamed loop) or as what a file module listens to (the loop with
// streams). Framing, compaction, forwarding, the receive instructions and
// every native must hold whatever arrives.
//
// Input:
//   byte 0    settings
//     bits 0-1  stream buffer: 1024, 64, 8 or 0 bytes (0: the default)
//     bit 2     a file module (its code comes next) instead of a stream module
//     bit 3     connection A set
//     bit 4     connection B set (a file module gets A when neither is)
//   byte 1    n (low 4 bits): how many piece lengths follow
//   n bytes   piece lengths, 1 to 256 (the byte + 1), used in turn; none: 255
//   file module only: one byte c, then c bytes of module code
//   the rest  the stream
//
// The instance's end is one end of an AF_UNIX SOCK_SEQPACKET pair, so that
// each receive returns at most one piece, as a TCP receive may return any
// part of the stream. A receive smaller than its piece drops the rest of the
// piece; what the instance reads is still a byte stream a server could send.
// Every piece is queued and the writing side shut down before the run, so
// the run ends when the stream is used up. The instance's end does not block:
// receives never find it empty before the end, and sends (to the peer,
// which never reads) fail once its queue is full, as a failed send does.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "net/connection.h"
#include "platform/last_error.h"
#include "vm/instance.h"
#include "vm/module.h"

enum { kMemorySize = 10240, kDefaultPiece = 255 };

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::set_up_module_runs();
    connection_init();
    return 0;
}

// Queues the stream in pieces; stops early if the peer's queue is full.
static void send_pieces(int fd, const uint8_t* stream, size_t size,
                        const std::vector<size_t>& lengths) {
    size_t position = 0;
    for (size_t i = 0; position < size; ++i) {
        size_t length = lengths.empty() ? kDefaultPiece : lengths[i % lengths.size()];
        if (length > size - position) length = size - position;
        if (send(fd, stream + position, length, MSG_NOSIGNAL) != (ssize_t)length) break;
        position += length;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t* end = data + size;
    uint8_t settings = *data++;
    size_t piece_count = *data++ & 15;
    if ((size_t)(end - data) < piece_count) return 0;
    std::vector<size_t> lengths;
    for (size_t i = 0; i < piece_count; ++i) lengths.push_back((size_t)*data++ + 1);

    static const int32_t kBufferSizes[] = {1024, 64, 8, 0};
    bool file_module = settings & 4;
    Module* module = nullptr;
    if (file_module) {
        if (data == end) return 0;
        size_t code_size = *data++;
        if ((size_t)(end - data) < code_size) return 0;
        std::vector<uint8_t> file(4, 0);
        file.insert(file.end(), data, data + code_size);
        data += code_size;
        module = module_from_bytes(file.data(), file.size());
    } else {
        module = module_create_stream(kBufferSizes[settings & 3]);
    }
    if (!module) abort();

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) abort();
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    send_pieces(fds[1], data, (size_t)(end - data), lengths);
    shutdown(fds[1], SHUT_WR);

    Connection connection{};
    connection.type = CONNECTION_TCP;
    connection.state = CONNECTION_CONNECTED;
    connection.socket = fds[0];
    Connection* a = settings & 8 ? &connection : nullptr;
    Connection* b = settings & 16 ? &connection : nullptr;
    if (file_module && !a && !b) a = &connection;

    fuzz::begin_run();
    RunObserver observer = fuzz::step_limit();
    int created = run_module_observed(module, &fuzz::g_natives, kMemorySize, nullptr, a, b,
                                      &connection, 0, nullptr, &observer);
    if (created != 1) {
        fprintf(stderr, "run_module_observed gave %d, code %d\n", created, get_last_error());
        abort();
    }
    close(fds[0]);
    close(fds[1]);
    module_free(module);
    fuzz::end_run();
    return 0;
}
