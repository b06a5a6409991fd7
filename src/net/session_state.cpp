#include "net/session_state.h"

SessionState g_session;
