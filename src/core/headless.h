// The headless client: the client without a window or GL, for tests, bots
// and servers that watch a world. Console lines go to standard output, one
// a line, flushed at once; each line of standard input is a line entered in
// the Console. It runs until a shutdown is asked for (native 247, SIGINT or
// SIGTERM); the end of standard input does not end it.
#pragma once

// After init_client: posts the start-up event and runs until the shutdown.
// The exit code.
int run_headless();
