/*
 * Checks the datagram encoders, the decoder, the checksum and the epoch tag against fixed bytes,
 * lengths and return codes. An encoder call here gives the datagram length or -1, and a decode
 * gives 0 or -1. The wire_fixtures corpus feeds the round-trip, refusal, zero-fill and fuzz tests,
 * and several of them pick datagrams by index, so its order is part of what they rely on. Each
 * test builds its own buffers and records, so the tests can run in any order.
 */
#include "psx/rnet_proto.h"

#include "wire_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

using wire_fixtures::Bytes;

namespace {

// The reference for rnet_proto_checksum: 32-bit FNV-1a, one byte per step. The xor comes before
// the multiplication, and the product wraps modulo 2^32. With n = 0 the loop does not run and the
// start value 0x811C9DC5 comes back.
uint32_t fnv_bytewise(const uint8_t* p, size_t n)
{
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x01000193u;
    return h;
}

// Hands back the record even when the datagram is refused, so the caller must look at *rc first.
// make_unique zeroes a plain struct, so a zero field read through this helper does not prove that
// the decoder cleared it; the 0xEE fill in ZeroFillsFieldsTheTypeDoesNotCarry is there for that.
std::unique_ptr<RNetWireMsg> decode(const uint8_t* d, int n, int* rc)
{
    auto m = std::make_unique<RNetWireMsg>();
    *rc = rnet_proto_decode(d, n, RNET_WIRE_MAGIC, m.get());
    return m;
}

// A refusal is only an EXPECT failure: the test goes on, and the pointer is still valid to read.
std::unique_ptr<RNetWireMsg> decode_ok(const uint8_t* d, int n)
{
    int rc = 0;
    auto m = decode(d, n, &rc);
    EXPECT_EQ(rc, 0);
    return m;
}

}  // namespace

TEST(NetProtoChecksum, KnownVectorsAndFourByteStepsMatchTheByteDefinition)
{
    EXPECT_EQ(rnet_proto_checksum("", 0), 0x811C9DC5u);
    EXPECT_EQ(rnet_proto_checksum("a", 1), 0xE40C292Cu);
    EXPECT_EQ(rnet_proto_checksum("foobar", 6), 0xBF9CF968u);
    // The second entry point must agree with the first on the same bytes.
    EXPECT_EQ(rnet_checksum("foobar", 6), 0xBF9CF968u);
    // A fixed seed gives the same bytes on each run, so a failing start/length pair can be
    // repeated.
    std::mt19937 rng(42);
    // From offset 0 the lengths run from 0 to 80, from offset 3 only to 77; the n + start bound
    // below keeps the reads inside the buffer.
    uint8_t buf[80];
    for (auto& b : buf)
        b = uint8_t(rng());
    // Every length and every start alignment, so the byte tail and unaligned loads are covered.
    for (size_t start = 0; start < 4; ++start)
        for (size_t n = 0; n + start <= sizeof buf; ++n)
            ASSERT_EQ(rnet_proto_checksum(buf + start, n), fnv_bytewise(buf + start, n)) << start << "/" << n;
}

TEST(NetProtoEncode, HelloBytesAreHeaderFieldsAndTrailer)
{
    uint8_t buf[32];
    // 18 bytes are 14 bytes of header and fields plus the 4-byte checksum. The capacity passed is
    // 32 because the encoder refuses some capacities that would hold the result, as "hello cap 19"
    // shows further down.
    ASSERT_EQ(rnet_proto_encode_hello(buf, sizeof buf, RNET_WIRE_MAGIC, 1, 1, 3, 4), 18);
    const uint8_t want[14] = {0x54, 0x45, 0x4E, 0x52, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x03, 0x04, 0x02};
    EXPECT_EQ(std::memcmp(buf, want, 14), 0);
    // Put together by hand, lowest byte first, so the check holds whatever the byte order of the
    // host.
    uint32_t trailer = uint32_t(buf[14]) | uint32_t(buf[15]) << 8 | uint32_t(buf[16]) << 16 | uint32_t(buf[17]) << 24;
    EXPECT_EQ(trailer, 0x2486485Cu);
    // The checksum covers only the 14 bytes ahead of it, not itself.
    EXPECT_EQ(trailer, fnv_bytewise(buf, 14));
}

TEST(NetProtoEncode, EveryTypeRoundTripsItsFields)
{
    auto all = wire_fixtures::valid_datagrams();
    // Entry i of both arrays belongs to datagram i. Type 4 stands twice, at index 3 without acks
    // and at index 4 with them, and the types jump from 14 to 20, so an index is not a type
    // number. A datagram added to the corpus in the middle shifts all the indices used below.
    const uint16_t types[] = {1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 25, 26, 27};
    const int lengths[] = {18, 18, 18, 64, 77, 22, 26, 18, 30, 94, 26, 26, 26, 24, 26, 34, 61, 40, 32, 24, 20, 28, 20};
    // This must be an ASSERT: the loop indexes both arrays up to all.size() and would read past
    // their ends on a mismatch.
    ASSERT_EQ(all.size(), std::size(types));
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE("datagram " + std::to_string(i));
        EXPECT_EQ(int(all[i].size()), lengths[i]);
        auto m = decode_ok(all[i].data(), int(all[i].size()));
        EXPECT_EQ(m->type, types[i]);
        EXPECT_EQ(m->session_id, wire_fixtures::kSession);
    }
    auto m = decode_ok(all[0].data(), 18);
    EXPECT_EQ(m->sender, 1);
    EXPECT_EQ(m->hello_seats, 3);
    EXPECT_EQ(m->hello_delay, 4);
    // The version is not an argument of rnet_proto_encode_hello; the encoder writes it.
    EXPECT_EQ(m->hello_version, 2);

    m = decode_ok(all[4].data(), int(all[4].size()));
    EXPECT_EQ(m->rb_epoch, 7);
    EXPECT_EQ(m->ack_tick, 99u);
    // Stops the test before frames[2] is read if fewer frames came back.
    ASSERT_EQ(m->frame_count, 3u);
    EXPECT_EQ(m->frames[2].tick, 102u);
    EXPECT_EQ(m->frames[2].payload_len, 8);
    EXPECT_EQ(m->frames[2].payload[7], 0x12);
    // Decoding leaves the frame's valid flag at 0, so frame_count, not this flag, tells which
    // entries arrived.
    EXPECT_EQ(m->frames[2].valid, 0);
    ASSERT_EQ(m->ack_count, 3);
    // An ack with all bits set passes through unchanged.
    EXPECT_EQ(m->acks[2], 0xFFFFFFFFu);
    EXPECT_EQ(decode_ok(all[3].data(), int(all[3].size()))->ack_count, 0);

    m = decode_ok(all[5].data(), 22);
    EXPECT_EQ(m->sender, 0);
    EXPECT_EQ(m->delay, 5);
    EXPECT_EQ(m->delay_tick, 300u);

    m = decode_ok(all[6].data(), 26);
    EXPECT_EQ(m->rb_epoch, 7);
    EXPECT_EQ(m->confirm_tick, 100u);
    EXPECT_EQ(m->confirm_hash, 0xCAFEF00Du);

    // A plain goodbye carries no confirmation; a confirming one the INPUT_CONFIRM fields.
    EXPECT_EQ(decode_ok(all[7].data(), 18)->bye_confirm, 0);
    uint8_t bye[32];
    // 27 bytes are refused although the finished datagram takes 26, so a caller must offer more
    // than the returned length.
    ASSERT_EQ(rnet_proto_encode_bye_confirm(bye, 27, RNET_WIRE_MAGIC, wire_fixtures::kSession, 1, 7, 100, 1), -1);
    ASSERT_EQ(rnet_proto_encode_bye_confirm(bye, sizeof bye, RNET_WIRE_MAGIC, wire_fixtures::kSession, 1, 7, 199,
                                            0xCAFEF00Du),
              26);
    m = decode_ok(bye, 26);
    // Both goodbyes carry the same type; only bye_confirm tells a reader whether the confirm
    // fields mean anything.
    EXPECT_EQ(m->type, RNET_MSG_BYE);
    EXPECT_EQ(m->sender, 1);
    EXPECT_EQ(m->bye_confirm, 1);
    EXPECT_EQ(m->rb_epoch, 7);
    EXPECT_EQ(m->confirm_tick, 199u);
    EXPECT_EQ(m->confirm_hash, 0xCAFEF00Du);

    m = decode_ok(all[8].data(), 30);
    EXPECT_EQ(m->state_op, 1);
    EXPECT_EQ(m->state_value, 2);
    EXPECT_EQ(m->xfer_id, 9u);
    EXPECT_EQ(m->state_size, 4096u);
    EXPECT_EQ(m->state_checksum, 0x12345678u);

    m = decode_ok(all[9].data(), 94);
    EXPECT_EQ(m->chunk_offset, 1120u);
    ASSERT_EQ(m->chunk_len, 64);
    // 63 * 7 is 441, which wraps to 185 in a byte; the cast wraps the expected value in the same
    // way.
    EXPECT_EQ(m->chunk_data[63], uint8_t(63 * 7));

    EXPECT_EQ(decode_ok(all[10].data(), 26)->acked_bytes, 2240u);
    EXPECT_EQ(decode_ok(all[11].data(), 26)->probe_replied_mask, 0x06);
    m = decode_ok(all[12].data(), 26);
    EXPECT_EQ(m->probe_agree, 1);
    // The field is shared: the state datagram at index 8 fills state_checksum as well, so its
    // meaning depends on the type.
    EXPECT_EQ(m->state_checksum, 0xABCDu);

    m = decode_ok(all[13].data(), 24);
    EXPECT_EQ(m->sio_channel, 2);
    EXPECT_EQ(m->sio_value, 0xDEADBEEFu);
    EXPECT_EQ(m->sio_half1, 0x1111);
    EXPECT_EQ(m->sio_half2, 0x2222);

    m = decode_ok(all[15].data(), 34);
    EXPECT_EQ(m->rb_epoch_id, 5u);
    EXPECT_EQ(m->rb_mismatch_tick, 200u);
    EXPECT_EQ(m->rb_load_tick, 190u);
    EXPECT_EQ(m->rb_target_tick, 210u);
    EXPECT_EQ(m->rb_corrected_slot, 2);
    EXPECT_EQ(m->rb_kind, 1);
    EXPECT_EQ(m->rb_flags, 0x80);
    // rb_epoch_id is a field of the datagram, while rb_epoch comes from the optional tag. This
    // datagram is untagged, so rb_epoch stays 0 beside an rb_epoch_id of 5.
    EXPECT_EQ(m->rb_epoch, 0);

    m = decode_ok(all[16].data(), 61);
    EXPECT_EQ(m->seal_slot, 2);
    EXPECT_EQ(m->seal_first_row, 24u);
    // Three rows of 9 bytes after 34 fixed bytes give the length of 61 in the table above.
    ASSERT_EQ(m->seal_count, 3);
    EXPECT_EQ(m->seal_rows[1].word, 0x5678);
    EXPECT_EQ(m->seal_rows[1].bytes[6], 14);

    m = decode_ok(all[17].data(), 40);
    EXPECT_EQ(m->rb_load_tick, 190u);
    EXPECT_EQ(m->rb_digest, 0x11u);
    EXPECT_EQ(m->baseline_ready, 1u);
    EXPECT_EQ(m->baseline_digest2, 0x22u);
    EXPECT_EQ(m->baseline_aux, 0x33u);

    m = decode_ok(all[18].data(), 32);
    EXPECT_EQ(m->post_flag, 1);
    EXPECT_EQ(m->rb_target_tick, 210u);
    EXPECT_EQ(m->post_digest2, 0x55u);

    m = decode_ok(all[19].data(), 24);
    EXPECT_EQ(m->commit_tick, 150u);
    EXPECT_EQ(m->commit_digest, 0x66u);
    EXPECT_EQ(decode_ok(all[20].data(), 20)->resolved_tick, 149u);

    m = decode_ok(all[21].data(), 28);
    EXPECT_STREQ(m->modset_text, "mods: none");
    // text_len leaves out the terminator: 28 bytes are 18 fixed ones plus 10 characters. The
    // string comparison also needs the record to end the text with a zero.
    EXPECT_EQ(m->text_len, 10);
    m = decode_ok(all[22].data(), 20);
    EXPECT_STREQ(m->modset_ack_text, "ok");
    EXPECT_EQ(m->modset_ack_status, 1);
}

TEST(NetProtoEncode, RefusesOutOfRangeArgumentsAndSmallBuffers)
{
    uint8_t buf[RNET_WIRE_BUFFER_BYTES];
    const uint32_t m = RNET_WIRE_MAGIC;
    // One frame more than the limit of 21, so the "input count 22" case has a real array behind
    // it. The 9 acks and 1121 data bytes serve their cases in the same way.
    RNetInputFrame f[22] = {};
    for (auto& x : f)
        x.payload_len = 32;
    const uint32_t acks[9] = {};
    uint8_t data[1121] = {};
    // The initialiser makes all the encoder calls before the first check; they share buf, whose
    // contents do not matter here. Three frames of 32 bytes need 22 + 3 * 38 = 136 bytes, over the
    // 100 given. One frame takes 60 and leaves 4 of the 64, too few for three acks. Ack counts
    // have a lower limit too: 2 is refused just as 9 is.
    struct Case {
        const char* name;
        int result;
    } cases[] = {
        {"hello cap 19", rnet_proto_encode_hello(buf, 19, m, 1, 0, 2, 0)},
        {"ready cap 17", rnet_proto_encode_ready(buf, 17, m, 1, 0)},
        {"start cap 19", rnet_proto_encode_start(buf, 19, m, 1, 0)},
        {"input cap 31", rnet_proto_encode_input(buf, 31, m, 1, 0, 0, 0, f, 1)},
        {"input no frames", rnet_proto_encode_input(buf, sizeof buf, m, 1, 0, 0, 0, nullptr, 1)},
        {"input count 0", rnet_proto_encode_input(buf, sizeof buf, m, 1, 0, 0, 0, f, 0)},
        {"input count 22", rnet_proto_encode_input(buf, sizeof buf, m, 1, 0, 0, 0, f, 22)},
        {"input frames overflow", rnet_proto_encode_input(buf, 100, m, 1, 0, 0, 0, f, 3)},
        {"acks absent", rnet_proto_encode_input_acks(buf, sizeof buf, m, 1, 0, 0, 0, f, 1, nullptr, 3)},
        {"acks 2", rnet_proto_encode_input_acks(buf, sizeof buf, m, 1, 0, 0, 0, f, 1, acks, 2)},
        {"acks 9", rnet_proto_encode_input_acks(buf, sizeof buf, m, 1, 0, 0, 0, f, 1, acks, 9)},
        {"ack block overflow", rnet_proto_encode_input_acks(buf, 22 + 38 + 4, m, 1, 0, 0, 0, f, 1, acks, 3)},
        {"delay cap 23", rnet_proto_encode_delay_sync(buf, 23, m, 1, 2, 0)},
        {"confirm cap 27", rnet_proto_encode_input_confirm(buf, 27, m, 1, 0, 0, 0, 0)},
        {"bye cap 17", rnet_proto_encode_bye(buf, 17, m, 1, 0)},
        {"begin cap 31", rnet_proto_encode_state_begin(buf, 31, m, 1, 0, 0, 0, 0, 0, 0)},
        {"chunk 0", rnet_proto_encode_state_chunk(buf, sizeof buf, m, 1, 0, 0, 0, data, 0)},
        {"chunk 1121", rnet_proto_encode_state_chunk(buf, sizeof buf, m, 1, 0, 0, 0, data, 1121)},
        {"chunk no data", rnet_proto_encode_state_chunk(buf, sizeof buf, m, 1, 0, 0, 0, nullptr, 10)},
        {"chunk cap", rnet_proto_encode_state_chunk(buf, 39, m, 1, 0, 0, 0, data, 10)},
        {"ack cap 25", rnet_proto_encode_state_ack(buf, 25, m, 1, 0, 0, 0)},
        {"probe cap 27", rnet_proto_encode_state_probe(buf, 27, m, 1, 0, 0, 0, 0, 0)},
        {"reply cap 27", rnet_proto_encode_state_probe_reply(buf, 27, m, 1, 0, 0, 0, 1, 0, 0)},
        {"done cap 27", rnet_proto_encode_state_probe_done(buf, 27, m, 1, 0, 0, 0, 0, 0)},
        {"sio cap 23", rnet_proto_encode_sio_multi_xfer(buf, 23, m, 1, 0, 0, 0, 0, 0)},
        {"rb sync cap 35", rnet_proto_encode_rb_sync(buf, 35, m, 1, 0, 0, 0, 0, 0, 0, 0, 0)},
        {"seal rows absent", rnet_proto_encode_rb_seal_rows(buf, sizeof buf, m, 1, 0, 0, 0, 0, 0, 0, nullptr, 1)},
        {"seal cap", rnet_proto_encode_rb_seal_rows(buf, 33, m, 1, 0, 0, 0, 0, 0, 0, nullptr, 0)},
        {"baseline cap 39", rnet_proto_encode_rb_baseline(buf, 39, m, 1, 0, 0, 0, 0, 0, 0, 0)},
        {"post cap 31", rnet_proto_encode_rb_post(buf, 31, m, 1, 0, 0, 0, 0, 0, 1)},
        {"commit cap 23", rnet_proto_encode_rb_frame_commit(buf, 23, m, 1, 0, 0, 0)},
        {"resolved cap 19", rnet_proto_encode_rb_resolved(buf, 19, m, 1, 0, 0)},
        {"modset cap", rnet_proto_encode_modset(buf, 20, m, 1, 0, "abc")},
        {"modset ack cap", rnet_proto_encode_modset_ack(buf, 20, m, 1, 0, 0, "abc")},
        {"null buffer", rnet_proto_encode_bye(nullptr, 100, m, 1, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, -1) << c.name;
    // Changed only after the table is built. Set earlier, it would spoil the input cases above:
    // they would get their -1 from the payload and no longer test their own limit.
    f[0].payload_len = 33;
    EXPECT_EQ(rnet_proto_encode_input(buf, sizeof buf, m, 1, 0, 0, 0, f, 1), -1) << "payload 33";
}

TEST(NetProtoEncode, LimitsAtTheLargestDatagrams)
{
    uint8_t buf[2048];
    RNetInputFrame f[21] = {};
    for (auto& x : f)
        x.payload_len = 32;
    int n = rnet_proto_encode_input(buf, sizeof buf, RNET_WIRE_MAGIC, 1, 0, 0, 0, f, 21);
    // 22 fixed bytes and 38 per frame, 6 of them ahead of the 32 payload bytes: 820 in all. One
    // byte less of capacity is refused below.
    EXPECT_EQ(n, 22 + 21 * 38);
    EXPECT_EQ(decode_ok(buf, n)->frame_count, 21u);
    EXPECT_EQ(rnet_proto_encode_input(buf, n - 1, RNET_WIRE_MAGIC, 1, 0, 0, 0, f, 21), -1);

    uint8_t data[RNET_STATE_CHUNK_MAX] = {};
    n = rnet_proto_encode_state_chunk(buf, sizeof buf, RNET_WIRE_MAGIC, 1, 0, 1, 0, data, RNET_STATE_CHUNK_MAX);
    // 30 bytes surround the chunk data, so the largest chunk of 1120 bytes makes 1150.
    EXPECT_EQ(n, 1150);
    EXPECT_EQ(decode_ok(buf, n)->chunk_len, RNET_STATE_CHUNK_MAX);

    RNetSealRow rows[30] = {};
    // Marks the last row that survives: 30 rows go in and 24 come out. Too many rows are cut off
    // here, whereas too many frames or chunk bytes are refused.
    rows[23].word = 0xBEEF;
    n = rnet_proto_encode_rb_seal_rows(buf, sizeof buf, RNET_WIRE_MAGIC, 1, 0, 0, 0, 0, 0, 0, rows, 30);
    EXPECT_EQ(n, 34 + 9 * 24);
    auto m = decode_ok(buf, n);
    EXPECT_EQ(m->seal_count, 24);
    EXPECT_EQ(m->seal_rows[23].word, 0xBEEF);

    std::string text(2000, 'x');
    // Index 1022 is the last character kept of the 2000, so the mark shows that the cut falls
    // after it and not before.
    text[1022] = 'y';
    n = rnet_proto_encode_modset(buf, sizeof buf, RNET_WIRE_MAGIC, 1, 0, text.c_str());
    EXPECT_EQ(n, 18 + 1023);
    m = decode_ok(buf, n);
    EXPECT_EQ(m->text_len, 1023);
    EXPECT_EQ(std::strlen(m->modset_text), 1023u);
    EXPECT_EQ(m->modset_text[1022], 'y');
    n = rnet_proto_encode_modset_ack(buf, sizeof buf, RNET_WIRE_MAGIC, 1, 0, 3, text.c_str());
    // The ack text is cut much shorter, to 95 characters.
    EXPECT_EQ(n, 18 + 95);
    EXPECT_EQ(decode_ok(buf, n)->text_len, 95);
    // A null text is encoded as an empty one, 18 bytes with no characters, instead of being
    // refused.
    EXPECT_EQ(rnet_proto_encode_modset(buf, sizeof buf, RNET_WIRE_MAGIC, 1, 0, nullptr), 18);
}

TEST(NetProtoEpochTag, TagsOnlyCompleteDatagramsWithRoomAndDecodesBothForms)
{
    uint8_t buf[64];
    int n = rnet_proto_encode_rb_sync(buf, sizeof buf, RNET_WIRE_MAGIC, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(n, 34);
    // The tag adds two bytes, so 34 bytes need a capacity of 36, and 35 is one short.
    EXPECT_EQ(rnet_proto_tag_rb_epoch(buf, n, 35, 0x1234), -1);
    // Plenty of room, but a length of 13 is too short to be tagged.
    EXPECT_EQ(rnet_proto_tag_rb_epoch(buf, 13, 64, 0x1234), -1);
    ASSERT_EQ(rnet_proto_tag_rb_epoch(buf, n, 36, 0x1234), 36);
    EXPECT_EQ(decode_ok(buf, 36)->rb_epoch, 0x1234);

    n = rnet_proto_encode_rb_resolved(buf, sizeof buf, RNET_WIRE_MAGIC, 1, 3, 500);
    ASSERT_EQ(n, 20);
    // Without a tag the epoch reads 0, so a reader cannot tell from rb_epoch alone whether a tag
    // was there.
    EXPECT_EQ(decode_ok(buf, 20)->rb_epoch, 0);
    ASSERT_EQ(rnet_proto_tag_rb_epoch(buf, n, sizeof buf, 9), 22);
    auto m = decode_ok(buf, 22);
    EXPECT_EQ(m->rb_epoch, 9);
    EXPECT_EQ(m->resolved_tick, 500u);

    // The control types run from 20 to 25, both ends included; 26 and 27 carry the modset texts.
    EXPECT_EQ(rnet_proto_is_rb_control(19), 0);
    EXPECT_EQ(rnet_proto_is_rb_control(20), 1);
    EXPECT_EQ(rnet_proto_is_rb_control(25), 1);
    EXPECT_EQ(rnet_proto_is_rb_control(26), 0);

    // Other types ignore what follows their fields.
    uint8_t hello[22];
    n = rnet_proto_encode_hello(hello, sizeof hello, RNET_WIRE_MAGIC, 1, 1, 3, 4);
    // The tag function takes a hello as well, so a caller has to choose the types it tags;
    // rnet_proto_is_rb_control answers that question.
    ASSERT_EQ(rnet_proto_tag_rb_epoch(hello, n, sizeof hello, 0xFFFF), 20);
    EXPECT_EQ(decode_ok(hello, 20)->hello_version, 2);
}

TEST(NetProtoDecode, RefusesEveryHostileDatagram)
{
    for (const auto& h : wire_fixtures::hostile_datagrams()) {
        // Starts at the success value, so only a real refusal can satisfy the check.
        int rc = 0;
        decode(h.bytes.data(), int(h.bytes.size()), &rc);
        EXPECT_EQ(rc, -1) << h.name;
    }
    RNetWireMsg m;
    auto valid = wire_fixtures::valid_datagrams();
    EXPECT_EQ(rnet_proto_decode(nullptr, 18, RNET_WIRE_MAGIC, &m), -1);
    EXPECT_EQ(rnet_proto_decode(valid[0].data(), 18, RNET_WIRE_MAGIC, nullptr), -1);
    // The expected magic comes from the caller: the same bytes are accepted with RNET_WIRE_MAGIC
    // and refused with another value.
    EXPECT_EQ(rnet_proto_decode(valid[0].data(), 18, 0x11111111, &m), -1);
}

TEST(NetProtoDecode, ZeroFillsFieldsTheTypeDoesNotCarry)
{
    auto valid = wire_fixtures::valid_datagrams();
    RNetWireMsg m;
    // Fills the record with non-zero bytes, so a field that the decoder skips shows up as 0xEE
    // instead of passing as zero.
    std::memset(&m, 0xEE, sizeof m);
    ASSERT_EQ(rnet_proto_decode(valid[1].data(), 18, RNET_WIRE_MAGIC, &m), 0);
    EXPECT_EQ(m.sender, 2);
    EXPECT_EQ(m.hello_seats, 0);
    EXPECT_EQ(m.frame_count, 0u);
    EXPECT_EQ(m.modset_text[0], 0);
    // The last ack slot, to see that the clearing reaches the end of the array.
    EXPECT_EQ(m.acks[7], 0u);
    EXPECT_EQ(m.sio_half2, 0);
}

// Seeded mutations of valid datagrams; about half get a fresh trailer so the layout checks are
// reached. Whatever decodes must hold only counts within the record's arrays.
TEST(NetProtoDecode, MutationFuzzKeepsCountsInsideTheRecord)
{
    auto corpus = wire_fixtures::valid_datagrams();
    std::mt19937 rng(0x5EED);
    auto m = std::make_unique<RNetWireMsg>();
    // The corpus datagrams may grow by edits; the extra 64 bytes leave them room beyond the normal
    // buffer size.
    uint8_t buf[RNET_WIRE_BUFFER_BYTES + 64];
    uint32_t accepted = 0;
    for (uint32_t i = 0; i < 1000000; ++i) {
        const Bytes& base = corpus[rng() % corpus.size()];
        size_t n = base.size();
        std::memcpy(buf, base.data(), n);
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // The two low bits choose the edit and the bits from 8 up give its value, so one draw
            // serves both.
            uint32_t r = rng();
            switch (r % 4) {
            // The remainder is taken before the shift, so exactly one bit flips: r = 0x500 chooses
            // this case and flips bit 5, mask 0x20.
            case 0: buf[rng() % n] ^= uint8_t(1u << (r >> 8) % 8); break;
            case 1: buf[rng() % n] = uint8_t(r >> 8); break;
            // The new length lies between 1 and n + 16, and below the buffer size. It cannot
            // become 0, which later edits in the same round need for their rng() % n.
            case 2: n = 1 + rng() % (n + 16 < sizeof buf ? n + 16 : sizeof buf - 1); break;
            // Writes to bytes 10 to 15 whatever n is. After a shortening edit the byte may lie
            // behind the datagram and change nothing.
            case 3: buf[10 + rng() % 6] = uint8_t(r >> 8); break;  // counts, types and lengths live here
            }
        }
        // The length check comes before n - 4, which would wrap to a huge size for a datagram of
        // fewer than 4 bytes.
        if ((rng() & 1) && n >= 4) {
            uint32_t c = rnet_proto_checksum(buf, n - 4);
            std::memcpy(buf + n - 4, &c, 4);
        }
        if (rnet_proto_decode(buf, int(n), RNET_WIRE_MAGIC, m.get()) != 0)
            continue;
        ++accepted;
        // Must come first: the loop below trusts frame_count as its bound into frames.
        ASSERT_LE(m->frame_count, uint32_t(RNET_INPUT_MAX_FRAMES));
        for (uint32_t f = 0; f < m->frame_count; ++f)
            ASSERT_LE(m->frames[f].payload_len, RNET_INPUT_MAX_PAYLOAD);
        ASSERT_LE(m->ack_count, RNET_INPUT_MAX_ACKS);
        ASSERT_LE(m->chunk_len, RNET_STATE_CHUNK_MAX);
        ASSERT_LE(m->seal_count, RNET_SEAL_MAX_ROWS);
        // The slot behind the longest text must stay zero, or a full-length text would run on when
        // read as a string.
        ASSERT_EQ(m->modset_text[RNET_MODSET_MAX_TEXT], 0);
        ASSERT_EQ(m->modset_ack_text[RNET_MODSET_ACK_MAX_TEXT], 0);
    }
    // If almost nothing decoded, the limits above would hardly be tested, so the run also demands
    // more than 1000 accepted datagrams.
    EXPECT_GT(accepted, 1000u);
}
