// Inside the port job: its record, the non-blocking HTTP/1.1 client it talks to the router with, and
// the URL and address helpers. Shared by the job, the router formats and their tests.
#pragma once

#include "psx/rnet_host_port.h"
#include "psx/rnet_os.h"

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_HTTP_RESPONSE_BYTES 65536

enum {
    RNET_HTTP_IDLE = 0,
    RNET_HTTP_CONNECTING = 1,
    RNET_HTTP_SENDING = 2,
    RNET_HTTP_RECEIVING = 3,
    RNET_HTTP_COMPLETE = 4,
    RNET_HTTP_FAILED = 5,
};

typedef struct RNetHttpRequest {
    uint32_t state;
    int socket;  // TCP, -1 when closed
    char* request;
    size_t request_length;
    size_t sent;
    char* response;  // RNET_HTTP_RESPONSE_BYTES, kept across requests
    size_t received;
    size_t content_length;  // 0 unknown
    size_t header_length;   // 0 until the blank line is seen
    uint64_t deadline;
    uint32_t status;
} RNetHttpRequest;

enum {
    RNET_HP_SSDP = 0,
    RNET_HP_DESCRIPTION = 1,
    RNET_HP_ADD_MAPPING = 2,
    RNET_HP_EXTERNAL_ADDRESS = 3,
    RNET_HP_NATPMP_ADDRESS = 4,
    RNET_HP_NATPMP_MAPPING = 5,
    RNET_HP_STUN = 6,
    RNET_HP_DONE = 7,
};

struct RNetHostPort {
    RNetSocket game_socket;
    RNetSocket discovery_socket;
    RNetSocket natpmp_socket;
    RNetHttpRequest http;
    uint32_t stage;
    uint32_t use_router;
    uint64_t stage_deadline;
    uint64_t next_stun_send;
    uint32_t stun_sends;
    uint8_t stun_txid[12];
    struct sockaddr_in stun_server_address;
    char stun_server[128];
    char location[512];
    char control_url[512];
    char service_type[96];
    char local_address[48];
    char gateway[48];
    char public_address[48];
    struct sockaddr_in gateway_address;
    uint16_t mapped_port;
    int32_t natpmp_mapped;
    // External port of the UPnP mapping, kept apart from mapped_port: a router that maps over UPnP
    // but gives no address falls through to NAT-PMP, and both mappings must be deleted on leave.
    uint16_t upnp_port;
    RNetHostPortStatus status;
    // A STUN server named by host name is looked up off the pumping thread; null otherwise.
    void* stun_lookup;
};

// Closes the job's sockets but keeps what its router mappings need for their deletion; 0 when the
// job holds no mapping (the caller then frees it).
int hp_park(RNetHostPort* job);

// 0 started, -1 failed. A null action makes a GET, otherwise a SOAP POST of the body.
int http_begin(RNetHttpRequest* req, const char* url, const char* soap_action, const char* body, uint32_t timeout_ms);
// Advances the exchange without waiting; answers its state.
uint32_t http_pump(RNetHttpRequest* req);
// Closes the connection and drops the request text; the response buffer is kept.
void http_reset(RNetHttpRequest* req);
void http_scan_headers(RNetHttpRequest* req);
// Frees both buffers (after a reset).
void http_free(RNetHttpRequest* req);
// Splits an "http://" URL; host holds 128 bytes and path 512. 1 on success.
int url_parts(const char* url, char* host, uint16_t* port, char* path);
// The local IPv4 address the system would use toward the host, as text (48 bytes). 1 on success.
int local_ip_toward(const char* host, char* out);

#ifdef __cplusplus
}
#endif
