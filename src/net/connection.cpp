// The socket layer on POSIX sockets. Callers see only the results and the
// last-error codes; errno never leaks out, apart from "would block" becoming
// code 16.
#include "net/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "net/vm_link.h"
#include "platform/last_error.h"
#include "vm/link.h"

// The descriptor is read by the thread that uses the connection while
// another may close or interrupt it: every access is atomic.
static std::atomic_ref<int> socket_of(Connection* connection) {
    return std::atomic_ref<int>(connection->socket);
}

// Set by the first successful create and never cleared. POSIX sockets need no
// library start-up, so the "can't initialise" failure (code 3) cannot happen
// here; the flag is kept only so the layer's state matches its contract.
static std::atomic<bool> g_initialised{false};

// Source-address length for datagram receives; connection_init sets it.
// Each receive works on a copy so threads never write the shared value.
static std::atomic<int> g_datagram_address_length{0};

static bool valid_kind(int kind) {
    return kind >= CONNECTION_TCP_NONBLOCKING && kind <= CONNECTION_TCP;
}

static bool valid_connection(const Connection* connection) {
    return connection != nullptr && valid_kind(connection->type);
}

// Flags are read and written per socket, so no process-wide mode word is
// shared between threads.
static void set_blocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        return;
    }
    int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (wanted != flags) {
        fcntl(fd, F_SETFL, wanted);
    }
}

static bool host_is_dotted(const char* host) {
    for (const char* c = host; *c != '\0'; ++c) {
        if (!((*c >= '0' && *c <= '9') || *c == '.' || *c == ' ')) {
            return false;
        }
    }
    return true;
}

// getaddrinfo rather than gethostbyname: several threads connect at once and
// gethostbyname returns a shared static result.
static bool resolve_host(const char* host, in_addr* out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr) {
        return false;
    }
    *out = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return true;
}

// A blocking connect interrupted by a signal keeps going in the background and
// cannot simply be retried (EALREADY), so wait for it and read its outcome.
static bool connect_blocking(int fd, const sockaddr_in* address) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(address), sizeof(*address)) == 0) {
        return true;
    }
    if (errno != EINTR) {
        return false;
    }
    pollfd p{fd, POLLOUT, 0};
    while (poll(&p, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    int error = 0;
    socklen_t length = sizeof(error);
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// Callers treat one successful send as "the whole block went". A blocking
// stream send can still return short (a signal after part of the data was
// queued), so the rest is sent here. MSG_NOSIGNAL: a peer that went away must
// give code 9, not a SIGPIPE that ends the process.
static bool send_all(int fd, const char* data, size_t length) {
    size_t sent = 0;
    do {
        ssize_t n = send(fd, data + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<size_t>(n);
    } while (sent < length);
    return true;
}

// A datagram goes whole or not at all.
static bool send_datagram(int fd, const void* data, size_t length, const sockaddr_in* to) {
    for (;;) {
        ssize_t n = sendto(fd, data, length, MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(to), sizeof(*to));
        if (n >= 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

int connection_init() {
    g_datagram_address_length.store(static_cast<int>(sizeof(sockaddr_in)));
    // From now on the virtual machine's runs can talk over connections.
    vm_set_link(connection_vm_link());
    return 1;
}

int connection_create(Connection* connection, int kind) {
    if (!valid_kind(kind) || connection == nullptr) {
        set_last_error(ERROR_INVALID_FUNCTION);
        return 0;
    }
    // A record used again (a session started anew): the socket it still
    // holds goes once the new one exists. A fresh record's fields are zero.
    bool used_before = valid_kind(connection->type);
    connection->type = kind;
    int type = kind == CONNECTION_UDP ? SOCK_DGRAM : SOCK_STREAM;
    if (kind != CONNECTION_TCP) {
        type |= SOCK_NONBLOCK;
    }
    // CLOEXEC: a command run by a module must not inherit the session sockets.
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        set_last_error(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    g_initialised.store(true, std::memory_order_relaxed);
    int previous = socket_of(connection).exchange(fd);
    if (used_before && previous >= 0 && previous != fd) close(previous);
    return 1;
}

int connection_connect(Connection* connection, const char* host, int port) {
    if (!valid_connection(connection)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (host == nullptr) {
        host = "";
    }
    std::memset(&connection->address, 0, sizeof(connection->address));
    connection->address.sin_family = AF_INET;
    if (host_is_dotted(host)) {
        // inet_addr semantics: a malformed address becomes INADDR_NONE and the
        // connect that follows fails.
        connection->address.sin_addr.s_addr = inet_addr(host);
    } else if (!resolve_host(host, &connection->address.sin_addr)) {
        set_last_error(ERROR_NOT_SAME_DEVICE);
        return 0;
    }
    connection->address.sin_port = htons(static_cast<uint16_t>(port));

    if (connection->type != CONNECTION_UDP) {
        int fd = socket_of(connection).load();
        bool switch_mode = connection->type == CONNECTION_TCP_NONBLOCKING;
        if (switch_mode) {
            set_blocking(fd, true);
        }
        bool connected = connect_blocking(fd, &connection->address);
        if (switch_mode) {
            set_blocking(fd, false);
        }
        if (!connected) {
            set_last_error(ERROR_BAD_FORMAT);
            return 0;
        }
    }
    connection->state = CONNECTION_CONNECTED;
    return 1;
}

int connection_close(Connection* connection) {
    if (!valid_connection(connection)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    int fd = socket_of(connection).exchange(-1);
    if (fd >= 0) {
        // close() alone does not wake a recv blocked in another thread on
        // Linux; shutdown() does.
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
    connection->state = CONNECTION_IDLE;
    return 1;
}

int connection_interrupt(Connection* connection) {
    if (!valid_connection(connection)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    int fd = socket_of(connection).load();
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    return 1;
}

int connection_peer_gone(Connection* connection) {
    if (!valid_connection(connection) || connection->type == CONNECTION_UDP) return 0;
    int fd = socket_of(connection).load();
    if (fd < 0) return 1;
    // POLLRDHUP: the peer's FIN, even with its last bytes still unread.
    pollfd watched{fd, POLLRDHUP, 0};
    if (poll(&watched, 1, 0) != 1) return 0;
    return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) ? 1 : 0;
}

int connection_send(Connection* connection, const void* data, int length) {
    if (!valid_connection(connection)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (length < 0 || (data == nullptr && length > 0)) {
        set_last_error(ERROR_INVALID_BLOCK);
        return 0;
    }
    int fd = socket_of(connection).load();
    size_t size = static_cast<size_t>(length);
    bool sent;
    switch (connection->type) {
        case CONNECTION_TCP:
            sent = send_all(fd, static_cast<const char*>(data), size);
            break;
        case CONNECTION_TCP_NONBLOCKING:
            set_blocking(fd, true);
            sent = send_all(fd, static_cast<const char*>(data), size);
            set_blocking(fd, false);
            break;
        default:
            set_blocking(fd, true);
            sent = send_datagram(fd, data, size, &connection->address);
            set_blocking(fd, false);
            break;
    }
    // Cleared on success as well: callers test the code after a send.
    set_last_error(sent ? ERROR_SUCCESS : ERROR_INVALID_BLOCK);
    return sent ? 1 : 0;
}

int connection_send_byte(Connection* connection, int value) {
    unsigned char byte = static_cast<unsigned char>(value & 0xff);
    return connection_send(connection, &byte, 1);
}

int connection_receive(Connection* connection, void* buffer, int size) {
    if (!valid_connection(connection)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    // A zero-byte receive would read as "peer closed"; refuse it instead.
    if (size <= 0 || buffer == nullptr) {
        set_last_error(ERROR_BAD_ENVIRONMENT);
        return 0;
    }
    int fd = socket_of(connection).load();
    ssize_t n;
    for (;;) {
        if (connection->type == CONNECTION_UDP) {
            socklen_t length = static_cast<socklen_t>(g_datagram_address_length.load());
            n = recvfrom(fd, buffer, static_cast<size_t>(size), 0,
                         reinterpret_cast<sockaddr*>(&connection->address), &length);
        } else {
            n = recv(fd, buffer, static_cast<size_t>(size), 0);
        }
        if (n >= 0 || errno != EINTR) {
            break;
        }
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            set_last_error(ERROR_CURRENT_DIRECTORY);
            return -1;
        }
        set_last_error(ERROR_BAD_ENVIRONMENT);
        return 0;
    }
    if (n == 0) {
        connection->state = CONNECTION_IDLE;
        set_last_error(ERROR_INVALID_ACCESS);
        return 0;
    }
    set_last_error(ERROR_SUCCESS);
    return static_cast<int>(n);
}

int connection_shutdown() {
    // Nothing to release on POSIX; the initialised flag stays set.
    return 1;
}
