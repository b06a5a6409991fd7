// The socket layer as the virtual machine's link (vm/link.h).
#pragma once

struct VmLink;

// The operations over Connection records.
const VmLink* connection_vm_link();
