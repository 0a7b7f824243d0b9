// Netplay datagram codec. Encoders write header, fields and trailer; the decoder checks length,
// magic, trailer and the type's layout before it trusts any count in the datagram.
#include "psx/rnet_proto.h"

#include <cstring>

// This fixes the size in memory only. On the wire a frame takes 6 bytes plus its actual payload,
// written field by field.
static_assert(sizeof(RNetInputFrame) == 40, "input frames are 40-byte records");

namespace {

// The standard 32-bit FNV offset basis and prime. Both peers must use the same pair or every
// datagram fails its trailer check.
constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 0x01000193u;
// Size of the optional epoch that rnet_proto_tag_rb_epoch inserts in front of the trailer.
constexpr int kTagBytes = 2;
constexpr int kTrailerBytes = 4;
constexpr int kInputFrameHeader = 6;  // u32 tick, u16 payload length
// A 16-bit word followed by 7 raw bytes.
constexpr int kSealRowBytes = 9;
// Type numbers from here up are refused before their layout is looked at.
constexpr int kTypeLimit = 28;

// Integers travel low byte first whatever the host's byte order: 0x1234 is written as 34 12.
// Writing single bytes also lets fields sit at odd offsets.
void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

uint32_t get32(const uint8_t* p)
{
    // Each byte is widened to unsigned before shifting, so a top byte of 0x80 or more does not
    // shift into a sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Zeroes the body, writes the header and returns the start of the fields.
uint8_t* begin(uint8_t* buf, int length, uint32_t magic, uint16_t type, uint32_t session)
{
    // length covers the whole datagram with its trailer. Clearing it gives gap bytes that an
    // encoder does not set a fixed value, so old buffer contents neither go out nor alter the
    // checksum.
    std::memset(buf, 0, size_t(length));
    put32(buf, magic);
    put16(buf + 4, type);
    put32(buf + 6, session);
    return buf + RNET_WIRE_HEADER_BYTES;
}

// Must be the last step of an encoder, as the checksum covers everything before the trailer and a
// later change to those bytes would make the decoder refuse the datagram.
int finish(uint8_t* buf, int length)
{
    put32(buf + length - kTrailerBytes, rnet_proto_checksum(buf, size_t(length - kTrailerBytes)));
    return length;
}

bool fits(const uint8_t* buf, int cap, int need) { return buf && cap >= need; }

// The fixed 18-byte form: header, sender and three zero bytes (READY, BYE).
int encode_sender_only(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint16_t type, uint8_t sender)
{
    // 18 is 10 header bytes, 4 body bytes and the 4-byte trailer.
    if (!fits(buf, cap, 18))
        return -1;
    begin(buf, 18, magic, type, session)[0] = sender;
    return finish(buf, 18);
}

// The confirmation layout (INPUT_CONFIRM, a confirming BYE): sender, epoch, a zero byte, tick, hash.
int encode_confirm(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint16_t type, uint8_t sender,
                   uint16_t rb_epoch, uint32_t tick, uint32_t hash)
{
    // 28 bytes of room are required although 26 are written, so a buffer of exactly 26 is refused.
    if (!fits(buf, cap, 28))
        return -1;
    uint8_t* f = begin(buf, 26, magic, type, session);
    f[0] = sender;
    // The epoch fills bytes 1 and 2; byte 3 stays zero, so tick starts at offset 4.
    put16(f + 1, rb_epoch);
    put32(f + 4, tick);
    put32(f + 8, hash);
    return finish(buf, 26);
}

// Probe types share one layout: sender, op, value, a flag byte, size, checksum.
int encode_probe(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint16_t type, uint8_t sender,
                 uint8_t op, uint8_t value, uint8_t flag, uint32_t size, uint32_t checksum)
{
    if (!fits(buf, cap, 28))
        return -1;
    uint8_t* f = begin(buf, 26, magic, type, session);
    f[0] = sender;
    f[1] = op;
    f[2] = value;
    // The flag byte's meaning depends on the type: a replied mask for a probe, the agreement for a
    // reply, and 0 for done.
    f[3] = flag;
    put32(f + 4, size);
    put32(f + 8, checksum);
    return finish(buf, 26);
}

int encode_text(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint16_t type, uint8_t sender,
                uint8_t status, const char* text, size_t max_len)
{
    // Text beyond max_len is cut, not refused, and null counts as empty. At most max_len bytes are
    // examined, so longer text needs no terminator within that range.
    size_t n = text ? strnlen(text, max_len) : 0;
    int length = 18 + int(n);
    if (!fits(buf, cap, length))
        return -1;
    uint8_t* f = begin(buf, length, magic, type, session);
    f[0] = sender;
    f[1] = status;
    // The length goes ahead of the text and no terminator is sent: "abc" makes an 18 + 3 = 21-byte
    // datagram.
    put16(f + 2, uint16_t(n));
    if (n)
        std::memcpy(f + 4, text, n);
    return finish(buf, length);
}

// Bytes between header and trailer that each type needs at least; 0 for unused types.
int min_body(uint16_t type)
{
    // For types of variable length this is the fixed part alone; decode_fields checks the rest. A
    // new type needs an entry here, or the 0 makes the decoder refuse it.
    switch (type) {
    // BYE is listed with its short form; the longer confirming form is told apart by length in
    // decode_fields.
    case RNET_MSG_HELLO: case RNET_MSG_READY: case RNET_MSG_START: case RNET_MSG_BYE:
    case RNET_MSG_MODSET: case RNET_MSG_MODSET_ACK:
        return 4;
    case RNET_MSG_RB_RESOLVED:
        return 6;
    case RNET_MSG_INPUT: case RNET_MSG_DELAY_SYNC:
        return 8;
    case RNET_MSG_SIO_MULTI_XFER: case RNET_MSG_RB_FRAME_COMMIT:
        return 10;
    case RNET_MSG_INPUT_CONFIRM: case RNET_MSG_STATE_ACK: case RNET_MSG_STATE_PROBE:
    case RNET_MSG_STATE_PROBE_REPLY: case RNET_MSG_STATE_PROBE_DONE:
        return 12;
    case RNET_MSG_STATE_BEGIN: case RNET_MSG_STATE_CHUNK:
        return 16;
    case RNET_MSG_RB_POST:
        return 18;
    case RNET_MSG_RB_SYNC: case RNET_MSG_RB_SEAL_ROWS:
        return 20;
    case RNET_MSG_RB_BASELINE:
        return 26;
    default:
        return 0;
    }
}

// INPUT: frames, then either the trailer or an ack block of exactly 1 + 4k bytes.
bool decode_input(const uint8_t* d, int body_end, RNetWireMsg* m)
{
    // Fields are stored before the count is checked, so a refused datagram can leave the message
    // partly filled.
    m->sender = d[10];
    uint8_t n = d[11];
    m->rb_epoch = get16(d + 12);
    m->ack_tick = get32(d + 14);
    if (n < 1 || n > RNET_INPUT_MAX_FRAMES)
        return false;
    m->frame_count = n;
    int p = 18;
    for (int i = 0; i < n; ++i) {
        // The 6 header bytes must be present before tick and length are read; otherwise the read
        // would run into the trailer or past the end.
        if (body_end - p < kInputFrameHeader)
            return false;
        RNetInputFrame& f = m->frames[i];
        f.tick = get32(d + p);
        f.payload_len = get16(d + p + 4);
        p += kInputFrameHeader;
        // Two limits apply: the payload must fit the frame's own array and must also lie before
        // the trailer.
        if (f.payload_len > RNET_INPUT_MAX_PAYLOAD || f.payload_len > body_end - p)
            return false;
        std::memcpy(f.payload, d + p, f.payload_len);
        p += f.payload_len;
    }
    // Ending exactly at the trailer means that no acks were sent, and ack_count keeps the 0 from
    // the decoder's clearing.
    if (p == body_end)
        return true;
    uint8_t k = d[p++];
    // The block must fill the rest exactly: a count of 3 needs 12 bytes after the count byte, and
    // one byte more or less refuses the whole datagram.
    if (k < RNET_INPUT_MIN_ACKS || k > RNET_INPUT_MAX_ACKS || body_end - p != 4 * k)
        return false;
    m->ack_count = k;
    for (int i = 0; i < k; ++i)
        m->acks[i] = get32(d + p + 4 * i);
    return true;
}

// Unpacks the type's fields; returns the offset after them (the rb tag check needs it) or -1.
int decode_fields(const uint8_t* d, int body_end, RNetWireMsg* m)
{
    const uint8_t* f = d + RNET_WIRE_HEADER_BYTES;
    // START and DELAY_SYNC carry no sender. Their first byte belongs to the tick or is the delay,
    // so sender stays 0.
    if (m->type != RNET_MSG_START && m->type != RNET_MSG_DELAY_SYNC)
        m->sender = f[0];
    switch (m->type) {
    case RNET_MSG_HELLO:
        m->hello_seats = f[1];
        m->hello_delay = f[2];
        m->hello_version = f[3];
        return 14;
    case RNET_MSG_READY:
        return 14;
    case RNET_MSG_BYE:
        // Length tells the two BYE forms apart. In 18 bytes the body is 14 - 10 = 4, a plain
        // goodbye; in 26 bytes it is 22 - 10 = 12, which carries a confirmation.
        if (body_end - RNET_WIRE_HEADER_BYTES < 12)
            return 14;
        m->bye_confirm = 1;
        m->rb_epoch = get16(f + 1);
        m->confirm_tick = get32(f + 4);
        m->confirm_hash = get32(f + 8);
        return 22;
    case RNET_MSG_START:
        m->start_tick = get32(f);
        return 14;
    case RNET_MSG_INPUT:
        // decode_input accepts only a fully consumed body, so its end is body_end.
        return decode_input(d, body_end, m) ? body_end : -1;
    case RNET_MSG_DELAY_SYNC:
        m->delay = f[0];
        m->delay_tick = get32(f + 4);
        return 18;
    case RNET_MSG_INPUT_CONFIRM:
        m->rb_epoch = get16(f + 1);
        m->confirm_tick = get32(f + 4);
        m->confirm_hash = get32(f + 8);
        return 22;
    case RNET_MSG_STATE_BEGIN:
        m->state_op = f[1];
        m->state_value = f[2];
        m->xfer_id = get32(f + 4);
        m->state_size = get32(f + 8);
        m->state_checksum = get32(f + 12);
        return 26;
    case RNET_MSG_STATE_CHUNK: {
        m->xfer_id = get32(f + 4);
        m->chunk_offset = get32(f + 8);
        uint16_t len = get16(f + 12);
        // Empty chunks are refused, as are lengths beyond the array or beyond the bytes that
        // arrived. Data starts at offset 26, after two zero bytes that follow the length.
        if (len < 1 || len > RNET_STATE_CHUNK_MAX || body_end - 26 < len)
            return -1;
        m->chunk_len = len;
        std::memcpy(m->chunk_data, d + 26, len);
        return 26 + len;
    }
    case RNET_MSG_STATE_ACK:
        m->xfer_id = get32(f + 4);
        m->acked_bytes = get32(f + 8);
        return 22;
    case RNET_MSG_STATE_PROBE: case RNET_MSG_STATE_PROBE_REPLY: case RNET_MSG_STATE_PROBE_DONE:
        m->state_op = f[1];
        m->state_value = f[2];
        // Byte 3 goes to a different field for each type; for STATE_PROBE_DONE it is not stored.
        if (m->type == RNET_MSG_STATE_PROBE)
            m->probe_replied_mask = f[3];
        else if (m->type == RNET_MSG_STATE_PROBE_REPLY)
            m->probe_agree = f[3];
        m->state_size = get32(f + 4);
        m->state_checksum = get32(f + 8);
        return 22;
    case RNET_MSG_SIO_MULTI_XFER:
        m->sio_channel = f[1];
        // This 32-bit value sits at offset 2 of the fields, so it is read bytewise and not through
        // a pointer cast.
        m->sio_value = get32(f + 2);
        m->sio_half1 = get16(f + 6);
        m->sio_half2 = get16(f + 8);
        return 20;
    case RNET_MSG_RB_SYNC:
        m->rb_corrected_slot = f[1];
        m->rb_kind = f[2];
        m->rb_flags = f[3];
        m->rb_epoch_id = get32(f + 4);
        m->rb_mismatch_tick = get32(f + 8);
        m->rb_load_tick = get32(f + 12);
        m->rb_target_tick = get32(f + 16);
        return 30;
    case RNET_MSG_RB_SEAL_ROWS: {
        m->seal_slot = f[1];
        uint16_t n = get16(f + 2);
        m->rb_epoch_id = get32(f + 4);
        m->rb_mismatch_tick = get32(f + 8);
        m->rb_target_tick = get32(f + 12);
        m->seal_first_row = get32(f + 16);
        // Rows start at offset 30. Two rows need 18 bytes there and end at 48; the count is tested
        // before any row is written to the array.
        if (n > RNET_SEAL_MAX_ROWS || body_end - 30 < kSealRowBytes * n)
            return -1;
        m->seal_count = n;
        for (int i = 0; i < n; ++i) {
            const uint8_t* r = d + 30 + kSealRowBytes * i;
            m->seal_rows[i].word = get16(r);
            std::memcpy(m->seal_rows[i].bytes, r + 2, 7);
        }
        return 30 + kSealRowBytes * n;
    }
    case RNET_MSG_RB_BASELINE:
        // Byte 1 of this layout is a zero gap that the decoder skips, so the epoch starts at
        // offset 2.
        m->rb_epoch_id = get32(f + 2);
        m->rb_load_tick = get32(f + 6);
        m->rb_digest = get32(f + 10);
        m->baseline_ready = get32(f + 14);
        m->baseline_digest2 = get32(f + 18);
        m->baseline_aux = get32(f + 22);
        return 36;
    case RNET_MSG_RB_POST:
        m->post_flag = f[1];
        m->rb_epoch_id = get32(f + 2);
        m->rb_target_tick = get32(f + 6);
        m->rb_digest = get32(f + 10);
        m->post_digest2 = get32(f + 14);
        return 28;
    case RNET_MSG_RB_FRAME_COMMIT:
        m->commit_tick = get32(f + 2);
        m->commit_digest = get32(f + 6);
        return 20;
    case RNET_MSG_RB_RESOLVED:
        m->resolved_tick = get32(f + 2);
        return 16;
    case RNET_MSG_MODSET: case RNET_MSG_MODSET_ACK: {
        bool ack = m->type == RNET_MSG_MODSET_ACK;
        uint16_t n = get16(f + 2);
        // Each of the two types has its own text limit, the same one its encoder cuts to.
        if (n > (ack ? RNET_MODSET_ACK_MAX_TEXT : RNET_MODSET_MAX_TEXT) || body_end - 14 < n)
            return -1;
        m->modset_ack_status = f[1];
        // The text arrives without a terminator, so text_len is what gives its extent.
        m->text_len = n;
        std::memcpy(ack ? m->modset_ack_text : m->modset_text, d + 14, n);
        return 14 + n;
    }
    default:
        return -1;
    }
}

}  // namespace

extern "C" {

// This is FNV-1a: each byte is xored in before the multiplication. Null data and size 0 both
// return the basis.
uint32_t rnet_proto_checksum(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t h = kFnvBasis;
    if (!p)
        return h;
    size_t i = 0;
    // Four bytes per step; the hash itself stays byte-serial.
    for (; i + 4 <= size; i += 4) {
        h = (h ^ p[i]) * kFnvPrime;
        h = (h ^ p[i + 1]) * kFnvPrime;
        h = (h ^ p[i + 2]) * kFnvPrime;
        h = (h ^ p[i + 3]) * kFnvPrime;
    }
    // Takes the up to three bytes left over. Its step must stay identical to the one above, or
    // sizes that are no multiple of 4 would hash differently.
    for (; i < size; ++i)
        h = (h ^ p[i]) * kFnvPrime;
    return h;
}

uint32_t rnet_checksum(const void* data, size_t size) { return rnet_proto_checksum(data, size); }

int rnet_proto_is_rb_control(uint16_t type)
{
    // This is a range test, so any type numbered between the two ends counts as rollback control
    // and may carry an epoch tag. Renumbering the types must keep that true.
    return type >= RNET_MSG_RB_SYNC && type <= RNET_MSG_RB_RESOLVED ? 1 : 0;
}

// Works on a datagram that is already encoded. A 20-byte one gets the epoch at offsets 16 and 17,
// over the old trailer, and a new checksum of the first 18 bytes at 18, and becomes 22 bytes long.
// Apply it once, and only to rollback control types, as the decoder reads the tag for those alone.
int rnet_proto_tag_rb_epoch(uint8_t* buf, int length, int capacity, uint16_t epoch)
{
    if (!buf || length < RNET_WIRE_MIN_BYTES || capacity < length + kTagBytes)
        return -1;
    put16(buf + length - kTrailerBytes, epoch);
    put32(buf + length - 2, rnet_proto_checksum(buf, size_t(length - 2)));
    return length + kTagBytes;
}

// Returns 0 for an accepted datagram and -1 otherwise. The message is cleared first, so fields its
// type does not carry read as 0; after -1 its contents may be partial and should be ignored.
int rnet_proto_decode(const uint8_t* data, int length, uint32_t magic, RNetWireMsg* out)
{
    if (!data || !out || length < RNET_WIRE_MIN_BYTES)
        return -1;
    std::memset(out, 0, sizeof *out);
    if (get32(data) != magic)
        return -1;
    out->type = get16(data + 4);
    out->session_id = get32(data + 6);
    int body_end = length - kTrailerBytes;
    // The whole body is verified before any field beyond the header is used.
    if (rnet_proto_checksum(data, size_t(body_end)) != get32(data + body_end))
        return -1;
    if (out->type >= kTypeLimit)
        return -1;
    int need = min_body(out->type);
    // Passing this test lets decode_fields read a type's fixed fields without further bounds
    // checks, so the minimum and the offsets read there must agree.
    if (need == 0 || length - RNET_WIRE_MIN_BYTES < need)
        return -1;
    int end = decode_fields(data, body_end, out);
    if (end < 0)
        return -1;
    if (rnet_proto_is_rb_control(out->type)) {
        // What follows the fields must be nothing or exactly one 2-byte tag. For other types
        // except INPUT, extra bytes after the fields are tolerated.
        int rest = body_end - end;
        // The tag fills the 16-bit rb_epoch, which is separate from the 32-bit rb_epoch_id in the
        // fields.
        if (rest == kTagBytes)
            out->rb_epoch = get16(data + end);
        else if (rest != 0)
            return -1;
    }
    return 0;
}

int rnet_proto_encode_hello(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                            uint8_t seats, uint8_t delay)
{
    // As in the START encoder, 20 bytes of room are asked for and 18 are written.
    if (!fits(buf, cap, 20))
        return -1;
    uint8_t* f = begin(buf, 18, magic, RNET_MSG_HELLO, session);
    f[0] = sender;
    f[1] = seats;
    f[2] = delay;
    // The version is added here, not passed in. The decoder merely reports it in hello_version, so
    // comparing it is up to the caller.
    f[3] = RNET_WIRE_VERSION;
    return finish(buf, 18);
}

int rnet_proto_encode_ready(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender)
{
    return encode_sender_only(buf, cap, magic, session, RNET_MSG_READY, sender);
}

int rnet_proto_encode_bye(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender)
{
    return encode_sender_only(buf, cap, magic, session, RNET_MSG_BYE, sender);
}

int rnet_proto_encode_start(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint32_t start_tick)
{
    if (!fits(buf, cap, 20))
        return -1;
    // With no sender in this layout, the tick takes the first four field bytes.
    put32(begin(buf, 18, magic, RNET_MSG_START, session), start_tick);
    return finish(buf, 18);
}

int rnet_proto_encode_input_acks(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                 uint16_t rb_epoch, uint32_t ack_tick, const RNetInputFrame* frames, int count,
                                 const uint32_t* acks, int ack_count)
{
    // 32 bytes are required even for the smallest message, one frame with an empty payload, which
    // takes 18 + 6 + 4 = 28.
    if (!fits(buf, cap, 32) || !frames || count < 1 || count > RNET_INPUT_MAX_FRAMES)
        return -1;
    // An ack_count of 0 means no block and allows null acks; any other count must lie in the range
    // the decoder accepts.
    if (ack_count != 0 && (!acks || ack_count < RNET_INPUT_MIN_ACKS || ack_count > RNET_INPUT_MAX_ACKS))
        return -1;
    // The first pass measures and validates everything before the buffer is touched, so a refusal
    // leaves it unchanged. One frame with 8 payload bytes and 3 acks comes to 18 + 14 + 13 + 4 =
    // 49.
    int length = 18;
    for (int i = 0; i < count; ++i) {
        if (frames[i].payload_len > RNET_INPUT_MAX_PAYLOAD)
            return -1;
        length += kInputFrameHeader + frames[i].payload_len;
        if (length + kTrailerBytes > cap)
            return -1;
    }
    if (ack_count)
        length += 1 + 4 * ack_count;
    length += kTrailerBytes;
    if (length > cap)
        return -1;
    uint8_t* f = begin(buf, length, magic, RNET_MSG_INPUT, session);
    f[0] = sender;
    f[1] = uint8_t(count);
    put16(f + 2, rb_epoch);
    put32(f + 4, ack_tick);
    uint8_t* p = buf + 18;
    // The second pass repeats the same sizes, so p ends where the ack block or the trailer
    // belongs.
    for (int i = 0; i < count; ++i) {
        put32(p, frames[i].tick);
        put16(p + 4, frames[i].payload_len);
        std::memcpy(p + kInputFrameHeader, frames[i].payload, frames[i].payload_len);
        p += kInputFrameHeader + frames[i].payload_len;
    }
    // Without acks even the count byte is left out; a 0 there would be refused by the decoder.
    if (ack_count) {
        *p++ = uint8_t(ack_count);
        for (int i = 0; i < ack_count; ++i, p += 4)
            put32(p, acks[i]);
    }
    return finish(buf, length);
}

int rnet_proto_encode_input(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                            uint16_t rb_epoch, uint32_t ack_tick, const RNetInputFrame* frames, int count)
{
    return rnet_proto_encode_input_acks(buf, cap, magic, session, sender, rb_epoch, ack_tick, frames, count,
                                        nullptr, 0);
}

int rnet_proto_encode_delay_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t delay,
                                 uint32_t effective_tick)
{
    if (!fits(buf, cap, 24))
        return -1;
    uint8_t* f = begin(buf, 22, magic, RNET_MSG_DELAY_SYNC, session);
    // The delay takes the place of the sender, and three zero bytes separate it from the tick.
    f[0] = delay;
    put32(f + 4, effective_tick);
    return finish(buf, 22);
}

int rnet_proto_encode_input_confirm(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                    uint16_t rb_epoch, uint32_t tick, uint32_t hash)
{
    return encode_confirm(buf, cap, magic, session, RNET_MSG_INPUT_CONFIRM, sender, rb_epoch, tick, hash);
}

int rnet_proto_encode_bye_confirm(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                  uint16_t rb_epoch, uint32_t tick, uint32_t hash)
{
    // Differs from INPUT_CONFIRM in type alone; its 12-byte body is what makes the decoder set
    // bye_confirm.
    return encode_confirm(buf, cap, magic, session, RNET_MSG_BYE, sender, rb_epoch, tick, hash);
}

int rnet_proto_encode_state_begin(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                  uint8_t op, uint8_t value, uint32_t xfer_id, uint32_t size, uint32_t checksum)
{
    if (!fits(buf, cap, 32))
        return -1;
    uint8_t* f = begin(buf, 30, magic, RNET_MSG_STATE_BEGIN, session);
    f[0] = sender;
    f[1] = op;
    f[2] = value;
    put32(f + 4, xfer_id);
    put32(f + 8, size);
    put32(f + 12, checksum);
    return finish(buf, 30);
}

int rnet_proto_encode_state_chunk(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                  uint32_t xfer_id, uint32_t offset, const uint8_t* data, int length)
{
    // The length range is tested before 30 + length is formed, so the sum cannot overflow. The 30
    // is 26 bytes ahead of the data and 4 of trailer.
    if (!data || length < 1 || length > RNET_STATE_CHUNK_MAX || !fits(buf, cap, 30 + length))
        return -1;
    uint8_t* f = begin(buf, 30 + length, magic, RNET_MSG_STATE_CHUNK, session);
    f[0] = sender;
    put32(f + 4, xfer_id);
    put32(f + 8, offset);
    put16(f + 12, uint16_t(length));
    std::memcpy(buf + 26, data, size_t(length));
    return finish(buf, 30 + length);
}

int rnet_proto_encode_state_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                uint32_t xfer_id, uint32_t acked_bytes)
{
    if (!fits(buf, cap, 26))
        return -1;
    uint8_t* f = begin(buf, 26, magic, RNET_MSG_STATE_ACK, session);
    f[0] = sender;
    put32(f + 4, xfer_id);
    put32(f + 8, acked_bytes);
    return finish(buf, 26);
}

int rnet_proto_encode_state_probe_ex(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                     uint8_t op, uint8_t value, uint32_t size, uint32_t checksum,
                                     uint8_t replied_mask)
{
    return encode_probe(buf, cap, magic, session, RNET_MSG_STATE_PROBE, sender, op, value, replied_mask, size,
                        checksum);
}

int rnet_proto_encode_state_probe(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                  uint8_t op, uint8_t value, uint32_t size, uint32_t checksum)
{
    // A plain probe is an extended one with an empty replied mask.
    return rnet_proto_encode_state_probe_ex(buf, cap, magic, session, sender, op, value, size, checksum, 0);
}

int rnet_proto_encode_state_probe_reply(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                        uint8_t op, uint8_t value, int agree, uint32_t size, uint32_t checksum)
{
    // Any non-zero agree is sent as 1.
    return encode_probe(buf, cap, magic, session, RNET_MSG_STATE_PROBE_REPLY, sender, op, value, agree ? 1 : 0,
                        size, checksum);
}

int rnet_proto_encode_state_probe_done(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                       uint8_t op, uint8_t value, uint32_t size, uint32_t checksum)
{
    return encode_probe(buf, cap, magic, session, RNET_MSG_STATE_PROBE_DONE, sender, op, value, 0, size,
                        checksum);
}

int rnet_proto_encode_sio_multi_xfer(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                     uint8_t channel, uint32_t value, uint16_t half1, uint16_t half2)
{
    if (!fits(buf, cap, 24))
        return -1;
    uint8_t* f = begin(buf, 24, magic, RNET_MSG_SIO_MULTI_XFER, session);
    f[0] = sender;
    f[1] = channel;
    put32(f + 2, value);
    put16(f + 6, half1);
    put16(f + 8, half2);
    return finish(buf, 24);
}

int rnet_proto_encode_rb_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                              uint32_t epoch_id, uint32_t mismatch_tick, uint32_t load_tick, uint32_t target_tick,
                              uint8_t corrected_slot, uint8_t kind, uint8_t flags)
{
    // Slot, kind and flags come last in the parameters but first on the wire, right after the
    // sender. 36 bytes of room are asked for and 34 written.
    if (!fits(buf, cap, 36))
        return -1;
    uint8_t* f = begin(buf, 34, magic, RNET_MSG_RB_SYNC, session);
    f[0] = sender;
    f[1] = corrected_slot;
    f[2] = kind;
    f[3] = flags;
    put32(f + 4, epoch_id);
    put32(f + 8, mismatch_tick);
    put32(f + 12, load_tick);
    put32(f + 16, target_tick);
    return finish(buf, 34);
}

int rnet_proto_encode_rb_seal_rows(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                   uint32_t epoch_id, uint32_t seal_base_tick, uint32_t target_tick, uint8_t slot,
                                   uint32_t first_row, const RNetSealRow* rows, int count)
{
    if (count < 0 || (count > 0 && !rows))
        return -1;
    // Extra rows are left out without an error. The caller can get the number sent from the
    // returned length: 61 means (61 - 34) / 9 = 3 rows. The remainder needs another call with a
    // later first_row.
    if (count > RNET_SEAL_MAX_ROWS)
        count = RNET_SEAL_MAX_ROWS;
    int length = 34 + kSealRowBytes * count;
    if (!fits(buf, cap, length))
        return -1;
    uint8_t* f = begin(buf, length, magic, RNET_MSG_RB_SEAL_ROWS, session);
    f[0] = sender;
    f[1] = slot;
    put16(f + 2, uint16_t(count));
    put32(f + 4, epoch_id);
    // The decoder delivers this value in rb_mismatch_tick.
    put32(f + 8, seal_base_tick);
    put32(f + 12, target_tick);
    put32(f + 16, first_row);
    for (int i = 0; i < count; ++i) {
        // The row position must match the decoder's: 30 plus 9 per row.
        uint8_t* r = buf + 30 + kSealRowBytes * i;
        put16(r, rows[i].word);
        std::memcpy(r + 2, rows[i].bytes, 7);
    }
    return finish(buf, length);
}

int rnet_proto_encode_rb_baseline(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                  uint32_t epoch_id, uint32_t load_tick, uint32_t digest, uint32_t ready,
                                  uint32_t digest2, uint32_t aux)
{
    // Exactly the 40 bytes written are needed here; adding an epoch tag afterwards takes 2 more.
    if (!fits(buf, cap, 40))
        return -1;
    uint8_t* f = begin(buf, 40, magic, RNET_MSG_RB_BASELINE, session);
    f[0] = sender;
    put32(f + 2, epoch_id);
    put32(f + 6, load_tick);
    put32(f + 10, digest);
    // ready lies between the two digests on the wire, so keep this order in step with the decoder.
    put32(f + 14, ready);
    put32(f + 18, digest2);
    put32(f + 22, aux);
    return finish(buf, 40);
}

int rnet_proto_encode_rb_post(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                              uint32_t epoch_id, uint32_t tip_tick, uint32_t digest, uint32_t digest2, int flag)
{
    if (!fits(buf, cap, 32))
        return -1;
    uint8_t* f = begin(buf, 32, magic, RNET_MSG_RB_POST, session);
    f[0] = sender;
    f[1] = flag ? 1 : 0;
    put32(f + 2, epoch_id);
    // The decoder delivers the tip tick in rb_target_tick.
    put32(f + 6, tip_tick);
    put32(f + 10, digest);
    put32(f + 14, digest2);
    return finish(buf, 32);
}

int rnet_proto_encode_rb_frame_commit(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                      uint32_t tick, uint32_t digest)
{
    if (!fits(buf, cap, 24))
        return -1;
    uint8_t* f = begin(buf, 24, magic, RNET_MSG_RB_FRAME_COMMIT, session);
    // Byte 1 remains zero, which puts both 32-bit values at offsets 2 and 6.
    f[0] = sender;
    put32(f + 2, tick);
    put32(f + 6, digest);
    return finish(buf, 24);
}

int rnet_proto_encode_rb_resolved(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                  uint32_t resolved_tick)
{
    if (!fits(buf, cap, 20))
        return -1;
    uint8_t* f = begin(buf, 20, magic, RNET_MSG_RB_RESOLVED, session);
    f[0] = sender;
    put32(f + 2, resolved_tick);
    return finish(buf, 20);
}

int rnet_proto_encode_modset(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                             const char* text)
{
    // The status byte is sent as 0, and the decoder still stores it in modset_ack_status.
    return encode_text(buf, cap, magic, session, RNET_MSG_MODSET, sender, 0, text, RNET_MODSET_MAX_TEXT);
}

int rnet_proto_encode_modset_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t sender,
                                 uint8_t status, const char* text)
{
    // Shares the MODSET layout but cuts the text to the ack's own limit.
    return encode_text(buf, cap, magic, session, RNET_MSG_MODSET_ACK, sender, status, text,
                       RNET_MODSET_ACK_MAX_TEXT);
}

}  // extern "C"
