// The virtual machine's link to its connections. A run forwards
// instructions to connections, receives the instruction stream and
// acknowledges it; the VM sees a connection only as an opaque handle and
// reaches it through these operations, which the socket layer supplies
// (net/vm_link.h) when it starts.
#pragma once

struct Connection;  // the socket layer's; opaque here

struct VmLink {
    // The results and last-error codes are the socket layer's: send and
    // send_byte 1 on success; receive the bytes read, -1 when nothing is
    // there yet (non-blocking), 0 or less when the connection has ended.
    int (*send)(Connection* connection, const void* data, int length);
    int (*send_byte)(Connection* connection, int value);
    int (*receive)(Connection* connection, void* buffer, int size);
    // 1 when the peer has gone, without waiting or reading.
    int (*peer_gone)(Connection* connection);
    // The connection's state while a run holds it: bound at the start of
    // the run, and marked while a receive instruction waits on it.
    void (*bind)(Connection* connection);
    void (*receive_begin)(Connection* connection);
    void (*receive_end)(Connection* connection);
};

// Set once, before the first run that has connections; read by every run.
void vm_set_link(const VmLink* link);
// The link set, or none.
const VmLink* vm_link();
