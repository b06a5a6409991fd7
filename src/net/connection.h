// The socket layer: one TCP or UDP connection over IPv4 with the results and
// last-error codes that the session, the file transfer and the virtual
// machine rely on. Every operation returns an int and leaves a code in the
// calling thread's last-error value (platform/last_error.h).
#pragma once

#include <netinet/in.h>

#include <cstdint>

enum ConnectionKind {
    CONNECTION_TCP_NONBLOCKING = 1,  // non-blocking between calls
    CONNECTION_UDP = 2,              // datagrams, non-blocking between calls
    CONNECTION_TCP = 3,              // blocking throughout
};

enum ConnectionState {
    CONNECTION_IDLE = 0,       // closed, or the peer closed it
    CONNECTION_CONNECTED = 2,  // connected, or bound to an instance
    CONNECTION_RECEIVING = 4,  // an instance's receive instruction waits for data
};

struct Connection {
    int32_t type;
    int32_t state;
    int32_t saved_state;  // kept by the virtual machine while state is 4
    sockaddr_in address;
    int socket;  // read and written atomically: another thread may close it
};

// Also gives the virtual machine its link to connections (net/vm_link.h):
// call it before any run that is given a connection.
int connection_init();
int connection_create(Connection* connection, int kind);
int connection_connect(Connection* connection, const char* host, int port);
int connection_close(Connection* connection);
// Ends what the connection is doing without closing it: a receive or send
// waiting in another thread fails at once, as if the peer had gone. Safe
// from any thread; the owner closes the connection afterwards (closing a
// descriptor another thread may still use could hand its number to a new
// file or socket).
int connection_interrupt(Connection* connection);
// 1 when a TCP connection's peer has gone (it closed or reset the
// connection, or it was interrupted or closed here), without waiting and
// without reading: a busy instance that never receives learns it this way.
// 0 while it is open, and for datagram connections.
int connection_peer_gone(Connection* connection);
int connection_send(Connection* connection, const void* data, int length);
int connection_send_byte(Connection* connection, int value);
int connection_receive(Connection* connection, void* buffer, int size);
int connection_shutdown();
