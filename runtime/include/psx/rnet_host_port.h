// The host's game port: bound, forwarded on the home router (UPnP IGD, then NAT-PMP) or at least
// its public address learned over STUN, all without blocking; the router mapping is deleted again
// when the host leaves. The job also answers reachability probes on the game port.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RNetHostPortStatus {
    int32_t ok;           // the job finished, with or without an endpoint
    char endpoint[64];    // "address:port", empty when none was found
    char method[12];      // "upnp", "nat-pmp", "stun", "env" or empty
    char step[32];        // "upnp", "nat-pmp", "stun", "done"
    char message[200];
    uint16_t port;        // the game port the job bound
    uint8_t reserved[2];
    uint32_t probe_answers;
} RNetHostPortStatus;

typedef struct RNetHostPort RNetHostPort;

// Game port 0 tries 7777..7808. 0 started; -1 bad argument or no memory; -2 no port could be bound.
int rnet_host_port_open(RNetHostPort** out, uint16_t game_port, const char* stun_server, int32_t use_router);
void rnet_host_port_pump(RNetHostPort* job);
void rnet_host_port_status(const RNetHostPort* job, RNetHostPortStatus* out);
// Frees the job, leaving any router mapping in place.
void rnet_host_port_release(RNetHostPort** job);
// Deletes the router mapping (waits at most 600 ms for the router), then frees the job.
void rnet_host_port_unmap_release(RNetHostPort** job);

// Self-contained routines over the formats the job speaks.
// The LOCATION header of an SSDP response: 1 when found and non-empty.
int rnet_hr_ssdp_location(const char* response, char* out, size_t size);
// Text of the first element with that name (namespace prefixes allowed): 1 when found.
int rnet_hr_xml_text(const char* xml, const char* tag, char* out, size_t size);
// Resolves a URL against a base URL: 1 when the result fits.
int rnet_hr_absolute_url(const char* url, const char* base, char* out, size_t size);
// The absolute control URL and type of the preferred WAN connection service: 1 when found.
int rnet_hr_igd_control_url(const char* description, const char* location, char* control_url, size_t url_size,
                            char* service_type, size_t type_size);
// A SOAP 1.1 request body for the action with the (name, value) pairs; 0 when it does not fit.
int rnet_hr_soap_body(const char* service_type, const char* action, const char* const* pairs, int pair_count,
                      char* out, size_t size);
// The default IPv4 gateway as dotted text: 1 when there is one.
int rnet_hr_default_gateway(char* out, size_t size);
// The 12-byte NAT-PMP UDP mapping request.
void rnet_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port,
                                    uint32_t lifetime_s);
// A NAT-PMP UDP mapping response: 1 with the external port when the result is 0; the result code is
// written whenever the datagram has the response's shape.
int rnet_hr_natpmp_parse_mapping(const uint8_t* data, size_t length, uint16_t* external_port, uint16_t* result);
// A NAT-PMP public address response: 1 with the dotted address.
int rnet_hr_natpmp_parse_address(const uint8_t* data, size_t length, char* out, size_t size);
// The default gateway from a route table text in the /proc/net/route form: 1 when found.
int rnet_hr_gateway_from_route(const char* table, char* out, size_t size);
// Splits an HTTP response into its status code and body: 1 when it is one.
int rnet_hr_http_split(const char* response, size_t length, uint32_t* status, const char** body,
                       size_t* body_length);

#ifdef __cplusplus
}
#endif
