// The lobby's message layer. Until it lands, server messages are taken and ignored.
#include "psx/lobby_conn.h"

extern "C" void handle_server_json(const char*) {}
