// Runs of the virtual machine talk over Connection records: the operations
// are the socket layer's own, and the state marks tell the connection's
// other users that an instance holds it.
#include "net/vm_link.h"

#include "net/connection.h"
#include "vm/link.h"

static void bind_to_run(Connection* connection) { connection->state = CONNECTION_CONNECTED; }

static void receive_begin(Connection* connection) {
    connection->saved_state = connection->state;
    connection->state = CONNECTION_RECEIVING;
}

static void receive_end(Connection* connection) { connection->state = connection->saved_state; }

static const VmLink k_connection_link = {
    connection_send, connection_send_byte, connection_receive, connection_peer_gone,
    bind_to_run,     receive_begin,        receive_end,
};

const VmLink* connection_vm_link() { return &k_connection_link; }
