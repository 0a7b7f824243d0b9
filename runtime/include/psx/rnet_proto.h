// The netplay datagram format: one encoder per message type, one validating decoder into a flat
// record, the FNV-1a-32 checksum of the trailer and the rollback epoch tag. Pure functions, no state.
// Every multi-byte field is little-endian and packed; each datagram is a 10-byte header (magic,
// type, session id), the type's fields and a 4-byte trailer (FNV-1a-32 of all bytes before it).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_WIRE_MAGIC 0x524E4554u
#define RNET_WIRE_VERSION 2
#define RNET_WIRE_HEADER_BYTES 10
#define RNET_WIRE_MIN_BYTES 14  // header and trailer
#define RNET_WIRE_BUFFER_BYTES 1200
#define RNET_INPUT_MAX_FRAMES 21
#define RNET_INPUT_MAX_PAYLOAD 32
#define RNET_INPUT_MAX_ACKS 8
#define RNET_INPUT_MIN_ACKS 3
#define RNET_STATE_CHUNK_MAX 1120
#define RNET_SEAL_MAX_ROWS 24
#define RNET_MODSET_MAX_TEXT 1023
#define RNET_MODSET_ACK_MAX_TEXT 95

enum RNetWireType {
    RNET_MSG_HELLO = 1,
    RNET_MSG_READY = 2,
    RNET_MSG_START = 3,
    RNET_MSG_INPUT = 4,
    RNET_MSG_DELAY_SYNC = 5,
    RNET_MSG_INPUT_CONFIRM = 6,
    RNET_MSG_BYE = 7,
    RNET_MSG_STATE_BEGIN = 8,
    RNET_MSG_STATE_CHUNK = 9,
    RNET_MSG_STATE_ACK = 10,
    RNET_MSG_STATE_PROBE = 11,
    RNET_MSG_STATE_PROBE_REPLY = 12,
    RNET_MSG_SIO_MULTI_XFER = 13,
    RNET_MSG_STATE_PROBE_DONE = 14,
    RNET_MSG_RB_SYNC = 20,
    RNET_MSG_RB_SEAL_ROWS = 21,
    RNET_MSG_RB_BASELINE = 22,
    RNET_MSG_RB_POST = 23,
    RNET_MSG_RB_FRAME_COMMIT = 24,
    RNET_MSG_RB_RESOLVED = 25,
    RNET_MSG_MODSET = 26,
    RNET_MSG_MODSET_ACK = 27,
};

// One tick of one seat's input.
typedef struct RNetInputFrame {
    uint32_t tick;
    uint16_t payload_len;
    uint8_t payload[RNET_INPUT_MAX_PAYLOAD];
    uint8_t valid;
} RNetInputFrame;

// One sealed row of the rollback engine: a word and seven pad bytes, opaque to the codec.
typedef struct RNetSealRow {
    uint16_t word;
    uint8_t bytes[7];
} RNetSealRow;

// A decoded datagram. The decoder zero-fills it first, so fields the type does not carry read 0.
typedef struct RNetWireMsg {
    uint16_t type;
    uint32_t session_id;
    uint8_t sender;
    uint8_t hello_seats, hello_delay, hello_version;
    uint32_t start_tick;
    uint32_t ack_tick;
    uint8_t ack_count;
    uint32_t acks[RNET_INPUT_MAX_ACKS];
    uint8_t delay;
    uint32_t delay_tick;
    uint32_t confirm_tick, confirm_hash;
    // A BYE that carries the sender's confirmation of its last admitted tick (confirm_* and rb_epoch).
    uint8_t bye_confirm;
    uint16_t rb_epoch;
    uint32_t frame_count;
    RNetInputFrame frames[RNET_INPUT_MAX_FRAMES];
    uint8_t state_op, state_value;
    uint32_t xfer_id;
    uint32_t state_size, state_checksum;
    uint32_t chunk_offset;
    uint16_t chunk_len;
    uint32_t acked_bytes;
    uint8_t chunk_data[RNET_STATE_CHUNK_MAX];
    uint8_t probe_agree;
    uint8_t probe_replied_mask;
    uint32_t rb_epoch_id;
    uint32_t rb_mismatch_tick;
    uint32_t rb_load_tick;
    uint32_t rb_target_tick;
    uint8_t rb_corrected_slot, rb_kind, rb_flags;
    uint8_t seal_slot;
    uint32_t seal_first_row;
    uint16_t seal_count;
    RNetSealRow seal_rows[RNET_SEAL_MAX_ROWS];
    uint32_t rb_digest;
    uint32_t baseline_ready, baseline_digest2, baseline_aux;
    uint32_t post_digest2;
    uint8_t post_flag;
    uint32_t commit_tick, commit_digest;
    uint32_t resolved_tick;
    char modset_text[RNET_MODSET_MAX_TEXT + 1];
    uint16_t text_len;
    uint8_t modset_ack_status;
    char modset_ack_text[RNET_MODSET_ACK_MAX_TEXT + 1];
    uint8_t sio_channel;
    uint32_t sio_value;
    uint16_t sio_half1, sio_half2;
} RNetWireMsg;

uint32_t rnet_proto_checksum(const void* data, size_t size);
uint32_t rnet_checksum(const void* data, size_t size);
int rnet_proto_is_rb_control(uint16_t type);
int rnet_proto_tag_rb_epoch(uint8_t* buf, int length, int capacity, uint16_t epoch);
int rnet_proto_decode(const uint8_t* data, int length, uint32_t magic, RNetWireMsg* out);

// Encoders: buffer, capacity, magic, session id, then the type's fields. Each returns the datagram's
// length (trailer included) or -1 (argument out of range or buffer too small; send nothing then).
int rnet_proto_encode_hello(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                            uint8_t seats, uint8_t delay);
int rnet_proto_encode_ready(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender);
int rnet_proto_encode_start(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint32_t start_tick);
int rnet_proto_encode_input(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                            uint16_t rb_epoch, uint32_t ack_tick, const RNetInputFrame* frames, int count);
int rnet_proto_encode_input_acks(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                 uint16_t rb_epoch, uint32_t ack_tick, const RNetInputFrame* frames, int count,
                                 const uint32_t* acks, int ack_count);
int rnet_proto_encode_delay_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t delay,
                                 uint32_t effective_tick);
int rnet_proto_encode_input_confirm(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                    uint16_t rb_epoch, uint32_t tick, uint32_t hash);
int rnet_proto_encode_bye(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender);
// A BYE with the INPUT_CONFIRM fields appended: whoever receives the goodbye also gets the last
// confirmation, which may be all a peer still lacks to play the match's last tick.
int rnet_proto_encode_bye_confirm(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                  uint16_t rb_epoch, uint32_t tick, uint32_t hash);
int rnet_proto_encode_state_begin(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                  uint8_t op, uint8_t value, uint32_t xfer_id, uint32_t size, uint32_t checksum);
int rnet_proto_encode_state_chunk(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                  uint32_t xfer_id, uint32_t offset, const uint8_t* data, int length);
int rnet_proto_encode_state_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                uint32_t xfer_id, uint32_t acked_bytes);
int rnet_proto_encode_state_probe(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                  uint8_t op, uint8_t value, uint32_t size, uint32_t checksum);
int rnet_proto_encode_state_probe_ex(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                     uint8_t op, uint8_t value, uint32_t size, uint32_t checksum,
                                     uint8_t replied_mask);
int rnet_proto_encode_state_probe_reply(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                        uint8_t op, uint8_t value, int agree, uint32_t size, uint32_t checksum);
int rnet_proto_encode_state_probe_done(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                       uint8_t op, uint8_t value, uint32_t size, uint32_t checksum);
int rnet_proto_encode_sio_multi_xfer(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                     uint8_t channel, uint32_t value, uint16_t half1, uint16_t half2);
int rnet_proto_encode_rb_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                              uint32_t epoch_id, uint32_t mismatch_tick, uint32_t load_tick, uint32_t target_tick,
                              uint8_t corrected_slot, uint8_t kind, uint8_t flags);
int rnet_proto_encode_rb_seal_rows(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                   uint32_t epoch_id, uint32_t seal_base_tick, uint32_t target_tick, uint8_t slot,
                                   uint32_t first_row, const RNetSealRow* rows, int count);
int rnet_proto_encode_rb_baseline(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                  uint32_t epoch_id, uint32_t load_tick, uint32_t digest, uint32_t ready,
                                  uint32_t digest2, uint32_t aux);
int rnet_proto_encode_rb_post(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                              uint32_t epoch_id, uint32_t tip_tick, uint32_t digest, uint32_t digest2, int flag);
int rnet_proto_encode_rb_frame_commit(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                      uint32_t tick, uint32_t digest);
int rnet_proto_encode_rb_resolved(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                  uint32_t resolved_tick);
int rnet_proto_encode_modset(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                             const char* text);
int rnet_proto_encode_modset_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                 uint8_t status, const char* text);

#ifdef __cplusplus
}
#endif
