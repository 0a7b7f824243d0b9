// Session BIOS agreement between players and the user texts of a netplay match. Stateless; any
// thread may call them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What one player can boot.
typedef struct NetplayBiosOffer {
    int32_t present;
    int32_t can_openbios;
    int32_t can_retail;
    int32_t prefers_openbios;
    uint32_t retail_crc;  // 0 none
    int32_t is_host;
} NetplayBiosOffer;

enum { NETPLAY_BIOS_OPENBIOS = 0, NETPLAY_BIOS_RETAIL = 1, NETPLAY_BIOS_REFUSED = 2 };

// The BIOS a match boots; first/second name the offers that explain a refusal (-1 otherwise).
typedef struct NetplayBiosSettled {
    int32_t kind;
    uint32_t crc;
    int32_t first;
    int32_t second;
} NetplayBiosSettled;

void netplay_bios_settle(NetplayBiosSettled* out, const NetplayBiosOffer* offers, int count);
const char* netplay_bios_token(int kind);
void netplay_bios_format_crc(uint32_t crc, char* buf, size_t size);
uint32_t netplay_bios_parse_crc(const char* text);
void netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size);
void netplay_bios_describe_refusal(const NetplayBiosSettled* settled, const NetplayBiosOffer* offers, int count,
                                   char* buf, size_t size);
// The text of a match-end reason code, or null for null or an unknown code.
const char* netplay_exit_reason_text(const char* reason);
// 1 when the match ended by a failure (it could not start, connect, load or stay in step), 0 when a
// player left or stopped it.
int netplay_exit_reason_failed(const char* reason);
// The text of a failed start. stage (for answer -3): 1 the UDP bind failed with sys_errno, 2 the
// bind text is not an address and a port, 3 no socket, 4 the peer text is unusable, 0 none.
void netplay_start_failure_text(int answer, int has_netplay, const char* bind, const char* peer, int stage,
                                int sys_errno, const char* sys_text, char* buf, size_t size);
// 1 address in use, 2 access denied, 3 address not available, 0 otherwise.
int bind_error_kind(int sys_errno);
int netplay_boot_mismatch_final(uint32_t first_mismatch_ms, uint32_t now_ms, uint32_t hold_ms);
const char* psx_ice_hub_map_error_text(int code);

#ifdef __cplusplus
}
#endif
