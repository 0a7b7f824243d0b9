// The LAN beacon of a room hosted on the online lobby: a publisher broadcasts the room's private
// endpoint as an "RNETBC1" text datagram once a second; a listener keeps the last 32 rooms it heard
// and answers lookups by room id while a room was heard within the last 5 s.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_LAN_BEACON_PORT 48777
#define RNET_LAN_BEACON_ROOMS 32

typedef struct RNetLanBeaconRoom {
    char room_id[40];
    char endpoint[64];
    char title[64];
    char tag[32];
    char detail[64];
    int32_t has_password;
    int32_t players;
    int32_t max_players;
    int32_t started;
} RNetLanBeaconRoom;

typedef struct RNetLanBeacon RNetLanBeacon;

int rnet_lan_beacon_publish_open(RNetLanBeacon** out, int port);
int rnet_lan_beacon_listen_open(RNetLanBeacon** out, int port);
void rnet_lan_beacon_close(RNetLanBeacon** beacon);
int rnet_lan_beacon_publish_set(RNetLanBeacon* beacon, const char* room_id, const char* endpoint, const char* title);
int rnet_lan_beacon_publish_set_room(RNetLanBeacon* beacon, const RNetLanBeaconRoom* room);
int rnet_lan_beacon_publish_tick(RNetLanBeacon* beacon);
int rnet_lan_beacon_format_announce(const RNetLanBeaconRoom* room, char* buf, size_t size);
int rnet_lan_beacon_listen_pump(RNetLanBeacon* beacon);
int rnet_lan_beacon_listen_inject(RNetLanBeacon* beacon, const void* bytes, int length);
int rnet_lan_beacon_lookup(RNetLanBeacon* beacon, const char* room_id, char* out, size_t size);
int rnet_lan_beacon_count(RNetLanBeacon* beacon);
int rnet_lan_beacon_get(RNetLanBeacon* beacon, int index, RNetLanBeaconRoom* out);
// The private endpoint rule: dotted IPv4 in 10/8, 172.16/12 or 192.168/16 with a port 1..65535.
int rnet_lan_beacon_endpoint_ok(const char* endpoint);

#ifdef __cplusplus
}
#endif
