// The public address and UDP port under which a local socket is seen from outside, asked of a STUN
// server with one Binding request, and the Binding response parser on its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_STUN_DEFAULT_PORT 19302
#define RNET_STUN_DEFAULT_TIMEOUT_MS 750
#define RNET_STUN_MAX_TIMEOUT_MS 1000

typedef struct RNetExternalIpv4Config {
    const char* host;    // absent or empty: the default server
    uint16_t port;       // 0: 19302
    int32_t timeout_ms;  // 0 or negative: 750; above 1,000: 1,000
} RNetExternalIpv4Config;

// 0 with the mapped address (host byte order) and port; 1 for a well-formed response header of
// another transaction; -1 when the datagram is not an acceptable Binding success response.
int rnet_stun_parse_binding_response_ex(const uint8_t* data, size_t length, const uint8_t txid[12],
                                        uint32_t* address, uint16_t* port);
int rnet_stun_parse_binding_response(const uint8_t* data, size_t length, const uint8_t txid[12],
                                     uint32_t* address);

void rnet_external_ipv4_config_init(RNetExternalIpv4Config* config);

// The STUN host used when nothing names one: RNET_DEFAULT_STUN_HOST from the environment when set,
// else the host the build was configured with.
const char* rnet_default_stun_host(void);

// Discovery error codes.
enum {
    RNET_STUN_ERR_BIND_TEXT = -1,
    RNET_STUN_ERR_RESOLVE = -2,
    RNET_STUN_ERR_SOCKET = -3,
    RNET_STUN_ERR_NO_ANSWER = -4,
    RNET_STUN_ERR_MALFORMED = -5,
    RNET_STUN_ERR_RANDOM = -6,
    RNET_STUN_ERR_LOCAL_BIND = -7,
};

// Sends Binding requests from the local bind text ("host:port"; absent: any address and port) and
// waits up to the time budget for the answer. 0 or an error code.
int stun_binding_discover(const RNetExternalIpv4Config* config, const char* local_bind, uint32_t* address,
                          uint16_t* port);
// The public address as dotted text: 0, an error code, or -1 when the text does not fit.
int rnet_external_ipv4_discover(const RNetExternalIpv4Config* config, char* out, size_t size);
// The public "address:port" of the given local bind text: 0 or an error code; -1 also for a
// missing or empty bind text or a text that does not fit (the output is then empty).
int rnet_external_udp_endpoint_discover(const RNetExternalIpv4Config* config, const char* local_bind,
                                        char* out, size_t size);

#ifdef __cplusplus
}
#endif
