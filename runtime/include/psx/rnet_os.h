// The netplay library's only access to the operating system: IPv4 UDP sockets, readiness waits,
// clocks, sleeps, random bytes, host:port texts and name resolution. Failures are results, never logs.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int RNetSocket;
#define RNET_INVALID_SOCKET (-1)
#define RNET_RECV_BUFFER_BYTES 262144

int rnet_os_startup(void);
int rnet_os_socket_valid(RNetSocket s);
RNetSocket rnet_os_socket_create_dgram(void);
void rnet_os_socket_destroy(RNetSocket* s);
int rnet_os_setsockopt_reuseaddr(RNetSocket s, int flag);
int rnet_os_setsockopt_broadcast(RNetSocket s, int flag);
int rnet_os_setsockopt_recvbuf(RNetSocket s, int bytes);
int rnet_os_bind(RNetSocket s, const struct sockaddr_in* addr);
int rnet_os_set_nonblocking(RNetSocket s);
// One datagram's length, or -1. On -1, *would_block is 1 when the socket merely had nothing to
// read. A datagram longer than the capacity is dropped whole and the next one is read.
int rnet_os_recvfrom(RNetSocket s, void* buf, int capacity, struct sockaddr_in* from, int* would_block);
// The kernel stamps each datagram with the time it arrived (off by default).
int rnet_os_setsockopt_arrival_stamps(RNetSocket s, int flag);
// rnet_os_recvfrom, and *arrived_ms the monotonic time the datagram arrived: its kernel stamp when
// the socket stamps arrivals, else now.
int rnet_os_recvfrom_stamped(RNetSocket s, void* buf, int capacity, struct sockaddr_in* from, int* would_block,
                             uint64_t* arrived_ms);
int rnet_os_sendto(RNetSocket s, const void* data, int length, const struct sockaddr_in* to);
// 1 readable (data, error or hang-up), 0 time-out, -1 error or invalid socket.
int rnet_os_poll_recv(RNetSocket s, int timeout_ms);
int rnet_os_last_error(void);

uint64_t rnet_os_wall_ms(void);
uint64_t rnet_os_monotonic_ms(void);
// Replaces the monotonic clock (tests step time instead of waiting); null restores the system clock.
typedef uint64_t (*RNetClockFn)(void);
void rnet_os_set_monotonic_source(RNetClockFn fn);
void rnet_os_sleep_micros(uint32_t micros);
int rnet_os_random_bytes(void* buf, size_t length);

// Splits "host:port" at the last colon; an empty host becomes "0.0.0.0". 0 or -1.
int rnet_os_parse_hostport(const char* text, char* host, size_t host_size, uint16_t* port);
// Dotted literals and the wildcard never reach the resolver. 0 or -1.
int rnet_os_resolve_sockaddr(const char* host, uint16_t port, struct sockaddr_in* out);

#ifdef __cplusplus
}
#endif
