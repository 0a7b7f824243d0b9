/*
 * Builds byte-level input for tests of the netplay decoder. valid_datagrams() runs the real
 * encoders over fixed values, while hostile_datagrams() assembles its datagrams by hand from
 * header(), little-endian body fields and a four-byte checksum trailer. Apart from the too-short
 * and flipped-byte cases, the hostile ones carry a correct checksum, so refusing them takes a
 * check on the contents and not just on the trailer.
 */
#include "wire_fixtures.h"

#include <cstring>

namespace wire_fixtures {

namespace {

void put16(Bytes& d, uint16_t v)
{
    d.push_back(uint8_t(v));
    d.push_back(uint8_t(v >> 8));
}

void put32(Bytes& d, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        d.push_back(uint8_t(v >> (8 * i)));
}

// Appends four placeholder bytes because seal() overwrites the last four, which would otherwise be
// body data. d is a copy, so the caller's datagram stays unsealed.
Bytes sealed(Bytes d)
{
    put32(d, 0);
    seal(d);
    return d;
}

// The fewest body bytes (between header and trailer) each type needs.
int min_body(uint16_t type)
{
    // Indexed by type number. Entries 15 to 19 are zero, which makes the one-byte-short loop skip
    // them; they are sent as unused types instead.
    static const int kMin[28] = {0, 4, 4, 4, 8, 8, 12, 4, 16, 16, 12, 12, 12, 10, 12,
                                 0, 0, 0, 0, 0, 20, 20, 26, 18, 10, 6, 4, 4};
    return type < 28 ? kMin[type] : 0;
}

// Returned unsealed so that callers can still cut it or append an ack block. Eight fixed body
// bytes come first, then six bytes plus payload per frame: input_frames(2, 8) is 10 + 8 + 2 * 14 =
// 46 bytes.
Bytes input_frames(uint8_t count, uint16_t payload_len)
{
    Bytes d = header(RNET_MSG_INPUT);
    d.push_back(1);
    d.push_back(count);
    put16(d, 0);
    put32(d, 0);
    for (int i = 0; i < count; ++i) {
        put32(d, uint32_t(i));
        put16(d, payload_len);
        d.insert(d.end(), payload_len, 0xAB);
    }
    return d;
}

}  // namespace

void seal(Bytes& d)
{
    // The checksum covers the header as well as the body, so any later edit needs another seal()
    // to match.
    uint32_t c = rnet_proto_checksum(d.data(), d.size() - 4);
    for (int i = 0; i < 4; ++i)
        d[d.size() - 4 + i] = uint8_t(c >> (8 * i));
}

// Takes ten bytes, so the body starts at offset 10.
Bytes header(uint16_t type, uint32_t magic, uint32_t session)
{
    Bytes d;
    put32(d, magic);
    put16(d, type);
    put32(d, session);
    return d;
}

std::vector<Bytes> valid_datagrams()
{
    std::vector<Bytes> out;
    uint8_t buf[RNET_WIRE_BUFFER_BYTES];
    // Copies the n bytes the encoder reports, since each call overwrites the same buf.
    auto keep = [&](int n) { out.emplace_back(buf, buf + n); };
    const uint32_t m = RNET_WIRE_MAGIC, s = kSession;
    RNetInputFrame frames[3] = {};
    for (int i = 0; i < 3; ++i) {
        frames[i].tick = 100 + uint32_t(i);
        frames[i].payload_len = 8;
        std::memset(frames[i].payload, 0x10 + i, 8);
    }
    const uint32_t acks[3] = {101, 102, 0xFFFFFFFF};
    RNetSealRow rows[3] = {{0x1234, {1, 2, 3, 4, 5, 6, 7}}, {0x5678, {8, 9, 10, 11, 12, 13, 14}}, {}};
    uint8_t chunk[64];
    for (int i = 0; i < 64; ++i)
        chunk[i] = uint8_t(i * 7);
    keep(rnet_proto_encode_hello(buf, sizeof buf, m, s, 1, 3, 4));
    keep(rnet_proto_encode_ready(buf, sizeof buf, m, s, 2));
    keep(rnet_proto_encode_start(buf, sizeof buf, m, s, 0));
    keep(rnet_proto_encode_input(buf, sizeof buf, m, s, 1, 7, 99, frames, 3));
    keep(rnet_proto_encode_input_acks(buf, sizeof buf, m, s, 1, 7, 99, frames, 3, acks, 3));
    keep(rnet_proto_encode_delay_sync(buf, sizeof buf, m, s, 5, 300));
    keep(rnet_proto_encode_input_confirm(buf, sizeof buf, m, s, 1, 7, 100, 0xCAFEF00D));
    keep(rnet_proto_encode_bye(buf, sizeof buf, m, s, 2));
    keep(rnet_proto_encode_state_begin(buf, sizeof buf, m, s, 0, 1, 2, 9, 4096, 0x12345678));
    keep(rnet_proto_encode_state_chunk(buf, sizeof buf, m, s, 0, 9, 1120, chunk, 64));
    keep(rnet_proto_encode_state_ack(buf, sizeof buf, m, s, 1, 9, 2240));
    keep(rnet_proto_encode_state_probe_ex(buf, sizeof buf, m, s, 0, 3, 4, 4096, 0xABCD, 0x06));
    keep(rnet_proto_encode_state_probe_reply(buf, sizeof buf, m, s, 2, 3, 4, 1, 4096, 0xABCD));
    keep(rnet_proto_encode_sio_multi_xfer(buf, sizeof buf, m, s, 1, 2, 0xDEADBEEF, 0x1111, 0x2222));
    keep(rnet_proto_encode_state_probe_done(buf, sizeof buf, m, s, 0, 3, 4, 4096, 0xABCD));
    keep(rnet_proto_encode_rb_sync(buf, sizeof buf, m, s, 1, 5, 200, 190, 210, 2, 1, 0x80));
    keep(rnet_proto_encode_rb_seal_rows(buf, sizeof buf, m, s, 1, 5, 200, 210, 2, 24, rows, 3));
    keep(rnet_proto_encode_rb_baseline(buf, sizeof buf, m, s, 1, 5, 190, 0x11, 1, 0x22, 0x33));
    keep(rnet_proto_encode_rb_post(buf, sizeof buf, m, s, 1, 5, 210, 0x44, 0x55, 1));
    keep(rnet_proto_encode_rb_frame_commit(buf, sizeof buf, m, s, 1, 150, 0x66));
    keep(rnet_proto_encode_rb_resolved(buf, sizeof buf, m, s, 1, 149));
    keep(rnet_proto_encode_modset(buf, sizeof buf, m, s, 1, "mods: none"));
    keep(rnet_proto_encode_modset_ack(buf, sizeof buf, m, s, 2, 1, "ok"));
    return out;
}

std::vector<Hostile> hostile_datagrams()
{
    std::vector<Hostile> out;
    // These carry no trailer; a length past the header is padded with zeros.
    for (int n = 0; n < RNET_WIRE_MIN_BYTES; ++n) {
        Bytes d = header(RNET_MSG_HELLO);
        d.resize(size_t(n), 0);
        out.push_back({"length " + std::to_string(n), d});
    }
    for (uint16_t type = 1; type < 28; ++type) {
        int need = min_body(type);
        if (need == 0)
            continue;
        Bytes d = header(type);
        // need excludes header and trailer. For type 22 it is 26, so 25 zeros go in and the sealed
        // datagram is 10 + 25 + 4 = 39 bytes.
        d.insert(d.end(), size_t(need - 1), 0);
        out.push_back({"type " + std::to_string(type) + " one byte short", sealed(d)});
    }
    for (uint16_t type : {0, 15, 16, 17, 18, 19, 28, 255, 0xFFFF}) {
        Bytes d = header(type);
        d.insert(d.end(), 40, 1);
        out.push_back({"unused type " + std::to_string(type), sealed(d)});
    }
    {
        Bytes d = header(RNET_MSG_HELLO, 0x54454E52);
        d.insert(d.end(), {1, 3, 4, 2});
        out.push_back({"wrong magic, good trailer", sealed(d)});
    }
    {
        Bytes d = header(RNET_MSG_HELLO);
        d.insert(d.end(), {1, 3, 4, 2});
        d = sealed(d);
        // Offset 12 is the third body byte, so 4 becomes 5. The flip must follow sealing, or the
        // checksum would match it.
        d[12] ^= 0x01;
        out.push_back({"flipped payload byte", d});
    }
    out.push_back({"input count 0", sealed(input_frames(0, 0))});
    out.push_back({"input count 22", sealed(input_frames(22, 32))});
    out.push_back({"input payload 33", sealed(input_frames(1, 33))});
    {
        // Cuts 60 bytes to 56, leaving four of the last frame's eight payload bytes. The four-byte
        // trailer then fills the gap exactly, so a bound that includes the trailer would not
        // notice.
        Bytes d = input_frames(3, 8);
        d.resize(d.size() - 4);  // the last frame's payload runs into the trailer
        out.push_back({"input frame cut short", sealed(d)});
    }
    // Each block holds exactly k words, so its size agrees with the count and the count itself has
    // to be refused.
    for (int k : {0, 1, 2, 9}) {
        Bytes d = input_frames(2, 8);
        d.push_back(uint8_t(k));
        d.insert(d.end(), size_t(4 * k), 0xFF);
        out.push_back({"input ack count " + std::to_string(k), sealed(d)});
    }
    // The count is 3, as in the valid datagram, but 8, 11 or 13 bytes follow where three words
    // need 12.
    for (int extra : {-4, -1, 1}) {
        Bytes d = input_frames(2, 8);
        d.push_back(3);
        d.insert(d.end(), size_t(12 + extra), 0xFF);
        out.push_back({"input ack words off by " + std::to_string(extra), sealed(d)});
    }
    for (uint16_t len : {0, 1121}) {
        Bytes d = header(RNET_MSG_STATE_CHUNK);
        d.insert(d.end(), 12, 0);
        put16(d, len);
        put16(d, 0);
        d.insert(d.end(), len, 0x5A);
        out.push_back({"chunk of " + std::to_string(len), sealed(d)});
    }
    {
        Bytes d = header(RNET_MSG_STATE_CHUNK);
        d.insert(d.end(), 12, 0);
        put16(d, 100);
        put16(d, 0);
        // One byte less than declared, so reading 100 would take the first checksum byte as data.
        d.insert(d.end(), 99, 0x5A);
        out.push_back({"chunk longer than its datagram", sealed(d)});
    }
    for (uint16_t rows : {25, 3}) {
        Bytes d = header(RNET_MSG_RB_SEAL_ROWS);
        d.push_back(1);
        d.push_back(0);
        put16(d, rows);
        d.insert(d.end(), 16, 0);
        // A row takes nine bytes. For 25 all 225 bytes are sent, so only the count can give it
        // away; for 3 just 18 are sent and the third row is missing.
        d.insert(d.end(), size_t(9 * (rows == 3 ? 2 : rows)), 0x33);
        out.push_back({"seal rows " + std::to_string(rows) + (rows == 3 ? " with two sent" : ""), sealed(d)});
    }
    {
        Bytes d = header(RNET_MSG_MODSET);
        d.push_back(1);
        d.push_back(0);
        put16(d, 1024);
        // The text is sent in full, so the declared length agrees with the datagram and must be
        // refused for its size. The ack case below works the same way with 96.
        d.insert(d.end(), 1024, 'm');
        out.push_back({"modset text 1024", sealed(d)});
    }
    {
        Bytes d = header(RNET_MSG_MODSET_ACK);
        d.push_back(1);
        d.push_back(0);
        put16(d, 96);
        d.insert(d.end(), 96, 'a');
        out.push_back({"modset ack text 96", sealed(d)});
    }
    {
        Bytes d = header(RNET_MSG_MODSET);
        d.push_back(1);
        d.push_back(0);
        put16(d, 50);
        d.insert(d.end(), 49, 'm');
        out.push_back({"modset text longer than its datagram", sealed(d)});
    }
    // The body is already complete at six bytes, so the tail is surplus. A tail of two is not in
    // this list, so nothing here requires its refusal.
    for (int tail : {1, 3, 4}) {
        Bytes d = header(RNET_MSG_RB_RESOLVED);
        d.push_back(1);
        d.push_back(0);
        put32(d, 77);
        d.insert(d.end(), size_t(tail), 0x42);
        out.push_back({"rb tail of " + std::to_string(tail), sealed(d)});
    }
    return out;
}

}  // namespace wire_fixtures
