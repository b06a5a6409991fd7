// SIGINT and SIGTERM as a request to end: a flag the program's main loop
// looks at (a handler can do nothing else safely). SIGPIPE is ignored, so a
// peer that goes away is a failed send, not the end of the process.
#pragma once

void quit_signals_install();
bool quit_signal_received();
