// UDP ports for the launcher's direct and LAN matches: whether one can be bound here, a free one,
// the guest's bind endpoint, and the port of an endpoint text "host:port". Each check opens and
// closes a socket at once.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when a UDP socket binds to 0.0.0.0 on the port (1..65535), else 0.
int launcher_udp_port_available(int port);
// The first bindable port from first (7777 when outside 1..65535), trying count ports (32 when 0
// or less) and never above 65535; -1 when none.
int launcher_udp_find_free_port(int first, int count);
// Writes "0.0.0.0:PORT" with the first free port of 7778..7809; 0, or -1 (none free, no buffer,
// under 16 bytes, or the text did not fit).
int launcher_udp_prepare_guest_bind(char* buf, size_t size);
// The port after the last colon when it is a number in 1..65535, else 7777.
int launcher_endpoint_port(const char* endpoint);
// Rewrites endpoint (in place, size bytes) as "host:port", the host being the text before the last
// colon (the whole text without one; "0.0.0.0" when empty; 63 bytes at most); 0, or -1.
int launcher_endpoint_set_port(char* endpoint, size_t size, int port);

#ifdef __cplusplus
}
#endif
