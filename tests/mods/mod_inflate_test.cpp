// The archive reader's DEFLATE decoder against zlib, and hand-made streams for the rules where the
// program decides more than RFC 1951 does.
#include "psx/mod_archive.h"
#include "test_scale.h"
#include "zip_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using VelmoraV4::build_huffman;
using VelmoraV4::DeflateHuffman;
using VelmoraV4::inflate_deflate;
using velmora::test::raw_deflate;
using velmora::test::zlib_inflate;

namespace {

// The output string is written only on success, so after a refusal the caller's string is as it
// was.
bool inflate_text(const std::string& stream, size_t expected, std::string* out = nullptr)
{
    std::vector<uint8_t> bytes;
    const bool ok = inflate_deflate(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), expected, bytes);
    if (ok && out)
        out->assign(bytes.begin(), bytes.end());
    return ok;
}

// The same size and seed give the same text on every platform, as mt19937's sequence is fixed by
// the C++ standard. Eight words repeated at random give the compressor plenty of matches; the
// final cut may split a word.
std::string sample_text(size_t size, uint32_t seed)
{
    static const char* words[] = {"mod ", "package ", "disc ", "sector ", "overlay ", "patch ", "guard ", "\n"};
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < size)
        text += words[rng() % 8];
    text.resize(size);
    return text;
}

// Data with next to no repetition, the opposite of sample_text, which leaves a compressor little
// to match.
std::string random_bytes(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = char(rng());
    return bytes;
}

// zlib's output of a stream that ends within max bytes.
std::optional<std::string> zlib_inflate_up_to(const std::string& stream, size_t max)
{
    z_stream zs{};
    // Negative window bits select raw DEFLATE, without the zlib header and checksum, which is the
    // form the program's decoder reads.
    if (inflateInit2(&zs, -15) != Z_OK)
        return std::nullopt;
    std::string out(max, '\0');
    // zlib's input pointer is not const by default, though inflate only reads through it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    zs.avail_in = uInt(stream.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    // One call must do all the work: with Z_FINISH and a fixed buffer, zlib reports Z_STREAM_END
    // only if the final block ended within max bytes. Damaged, cut or longer streams all end as
    // nullopt.
    const int rc = inflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// LSB-first bits, with Huffman codes written most significant bit first as DEFLATE sends them.
struct BitWriter {
    std::string bytes;
    // Bits already filled in the last byte. At 0 the next bit opens a new byte, so code that
    // appends whole bytes directly must set it back to 0.
    unsigned used = 0;
    // The lowest bit goes first into the lowest free position: bits(1, 1) then bits(2, 2) leave 1,
    // 0, 1 from the bottom, which is 0x05.
    void bits(uint32_t value, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            if (used == 0)
                bytes.push_back('\0');
            bytes.back() = char(uint8_t(bytes.back()) | ((value >> i) & 1u) << used);
            used = (used + 1) & 7;
        }
    }
    // Sent from the top bit down, so code(6, 3) writes 1, 1, 0 where bits(6, 3) would write 0, 1,
    // 1.
    void code(uint32_t code, unsigned len)
    {
        for (unsigned i = len; i-- > 0;)
            bits((code >> i) & 1u, 1);
    }
};

// Canonical codes of a length list, as RFC 1951 assigns them.
std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& lengths)
{
    // Indexed by code length, so every length passed in must be at most 15.
    uint32_t count[16] = {}, next[16] = {};
    for (uint8_t l : lengths)
        ++count[l];
    // Symbols of length 0 have no code. Left in the count, they would push up the first code of
    // every length.
    count[0] = 0;
    uint32_t code = 0;
    for (int len = 1; len < 16; ++len) {
        // For lengths 1, 2, 3, 3 the first codes are 0, then (0 + 1) << 1 = 2, then (2 + 1) << 1 =
        // 6, giving the symbols 0, 10, 110 and 111 in binary.
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    // Symbols without a length keep code 0 here, which is not a usable code for them.
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s])
            codes[s] = next[lengths[s]]++;
    return codes;
}

// A final dynamic block header; each item of lengths_seq is (code-length symbol, extra bits). The
// code-length code gives every one of the 19 symbols 5 bits (incomplete, which the program
// allows), or, when complete is set, 4 bits to the plain lengths 0-15 only, as zlib insists.
BitWriter dynamic_header(uint32_t hlit, uint32_t hdist, const std::vector<std::pair<int, uint32_t>>& lengths_seq,
                         bool complete = false)
{
    static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::vector<uint8_t> cl(19);
    // Nineteen codes of 5 bits fill 19 of 32 slots; sixteen codes of 4 bits fill 16 of 16. In
    // complete mode symbols 16 to 18 have length 0 and would write no code bits, so lengths_seq
    // must not use them.
    for (int s = 0; s < 19; ++s)
        cl[size_t(s)] = complete ? (s < 16 ? 4 : 0) : 5;
    const std::vector<uint32_t> cl_codes = canonical_codes(cl);
    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);
    // The fields hold offsets: HLIT from 257, HDIST from 1, and the code-length count from 4, so
    // the 15 below announces all 19 lengths.
    w.bits(hlit - 257, 5);
    w.bits(hdist - 1, 5);
    w.bits(15, 4);
    // The lengths travel in the order of kOrder, while cl itself is indexed by symbol.
    for (int i = 0; i < 19; ++i)
        w.bits(cl[size_t(kOrder[i])], 3);
    for (const auto& [symbol, extra] : lengths_seq) {
        w.code(cl_codes[size_t(symbol)], cl[size_t(symbol)]);
        // The extra value is written raw, without the base a decoder adds: symbol 18 with 127
        // means 11 + 127 = 138 zeros.
        if (symbol == 16)
            w.bits(extra, 2);
        else if (symbol == 17)
            w.bits(extra, 3);
        else if (symbol == 18)
            w.bits(extra, 7);
    }
    return w;
}

// The lengths of a whole list, sent one plain length symbol each.
std::vector<std::pair<int, uint32_t>> plain_lengths(const std::vector<uint8_t>& lengths)
{
    // No repeat symbols are used, so the result also suits a header in complete mode.
    std::vector<std::pair<int, uint32_t>> seq;
    for (uint8_t l : lengths)
        seq.emplace_back(l, 0);
    return seq;
}

// Fixed-code literal/length symbol.
void fixed_symbol(BitWriter& w, int symbol)
{
    // The four ranges of the fixed code: 'a' (97) becomes 0x91 in 8 bits, 256 becomes 0 in 7 bits,
    // and 285 becomes 0xC5 in 8 bits. Symbols 286 and 287 can be written too, which the refusal
    // cases rely on.
    if (symbol < 144)
        w.code(uint32_t(0x30 + symbol), 8);
    else if (symbol < 256)
        w.code(uint32_t(0x190 + symbol - 144), 9);
    else if (symbol < 280)
        w.code(uint32_t(symbol - 256), 7);
    else
        w.code(uint32_t(0xC0 + symbol - 280), 8);
}

BitWriter fixed_header()
{
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    return w;
}

}  // namespace

TEST(ModInflate, DecodesZlibStreamsOfEveryLevelAndStrategy)
{
    const std::vector<std::pair<const char*, std::string>> inputs = {
        {"empty", ""},
        {"one byte", "x"},
        {"text", sample_text(200000, 1)},
        {"random", random_bytes(70000, 2)},
        {"long runs", std::string(100000, 'a') + std::string(3, 'b') + std::string(70000, '\0')},
        {"mixed", sample_text(30000, 3) + random_bytes(30000, 4) + sample_text(30000, 5)},
    };
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (const auto& [name, data] : inputs) {
        // At level 0 zlib stores the data uncompressed. A stored block holds at most 65535 bytes,
        // so the larger inputs also test a chain of several blocks.
        for (int level = 0; level <= 9; ++level) {
            for (int strategy : strategies) {
                const std::string stream = raw_deflate(data, level, strategy);
                std::string out;
                ASSERT_TRUE(inflate_text(stream, data.size(), &out)) << name << " level " << level << " strategy " << strategy;
                ASSERT_EQ(out, data) << name << " level " << level << " strategy " << strategy;
            }
        }
    }
}

TEST(ModInflate, OutputMustBeExactlyTheExpectedSize)
{
    const std::string data = sample_text(5000, 7);
    for (int level : {0, 1, 6}) {
        const std::string stream = raw_deflate(data, level);
        EXPECT_TRUE(inflate_text(stream, data.size())) << level;
        // One byte less than the data must fail rather than return a prefix, and one byte more
        // must fail because the stream ends too early.
        EXPECT_FALSE(inflate_text(stream, data.size() - 1)) << level;
        EXPECT_FALSE(inflate_text(stream, data.size() + 1)) << level;
    }
}

TEST(ModInflate, EveryTruncationFailsAndTrailingBytesAreIgnored)
{
    const std::string data = sample_text(3000, 9) + random_bytes(500, 10);
    for (int level : {0, 6}) {
        const std::string stream = raw_deflate(data, level);
        // The cuts run from no input at all to one byte short; the full length is left out because
        // it decodes.
        for (size_t cut = 0; cut < stream.size(); ++cut)
            ASSERT_FALSE(inflate_text(stream.substr(0, cut), data.size())) << "level " << level << " cut " << cut;
        std::string out;
        EXPECT_TRUE(inflate_text(stream + "trailing garbage", data.size(), &out));
        EXPECT_EQ(out, data);
    }
}

TEST(ModInflate, BuildHuffmanRules)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> lengths;
        bool ok;
    };
    // A code of length n takes 1/2^n of the space. 1, 1, 1 adds up to 3/2 and 2, 2, 2, 2, 3 to
    // 9/8, both too much; 1, 2, 3, 3 fills it exactly; 2, 0, 3 uses only 3/8, which is accepted.
    const std::vector<Case> cases = {
        {"length above 15", {1, 16}, false},
        {"all zero", {0, 0, 0}, false},
        {"empty list", {}, false},
        {"over-subscribed", {1, 1, 1}, false},
        {"over-subscribed deep", {2, 2, 2, 2, 3}, false},
        {"complete", {1, 2, 3, 3}, true},
        {"incomplete single code", {0, 1}, true},
        {"incomplete", {2, 0, 3}, true},
        {"fifteen bits", {1, 15}, true},
    };
    for (const Case& c : cases) {
        DeflateHuffman h;
        EXPECT_EQ(build_huffman(c.lengths, h), c.ok) << c.name;
    }
    // Symbols ordered by length, then value.
    DeflateHuffman h;
    // Symbols 3 and 5 have length 2 and come first, then 0, 1, 4 and 7 with length 3. Symbols 2
    // and 6 have length 0: they are counted in count[0] but missing from the symbol list.
    ASSERT_TRUE(build_huffman({3, 3, 0, 2, 3, 2, 0, 3}, h));
    EXPECT_EQ(h.count[0], 2);
    EXPECT_EQ(h.count[2], 2);
    EXPECT_EQ(h.count[3], 4);
    EXPECT_EQ(h.symbol, (std::vector<uint16_t>{3, 5, 0, 1, 4, 7}));
}

TEST(ModInflate, HandMadeStreams)
{
    struct Case {
        const char* name;
        std::string stream;
        size_t expected;
        bool ok;
        std::string output;
    };
    std::vector<Case> cases;
    // The first byte marks a final stored block, then come length 3 and its complement 0xFFFC, low
    // byte first. The explicit size keeps the zero byte, at which a plain literal would end.
    const std::string stored_ok = std::string("\x01\x03\x00\xFC\xFF", 5) + "abc";
    cases.push_back({"stored", stored_ok, 3, true, "abc"});
    cases.push_back({"stored NLEN not complement", std::string("\x01\x03\x00\xFC\xFE", 5) + "abc", 3, false, ""});
    cases.push_back({"stored longer than output", stored_ok, 2, false, ""});
    cases.push_back({"stored empty", std::string("\x01\x00\x00\xFF\xFF", 5), 0, true, ""});
    cases.push_back({"block type 3", "\x07", 0, false, ""});
    cases.push_back({"no input", "", 0, false, ""});
    {
        // Not final stored block, then a final fixed block: "ab" then a copy of 258 from distance 1.
        BitWriter w;
        w.bits(0, 1);
        w.bits(0, 2);
        // The three header bits leave the first byte part-filled, and a stored block starts at the
        // next byte boundary, so its length, complement and data are appended as whole bytes.
        w.bytes += std::string("\x01\x00\xFE\xFF", 4) + "a";
        // Without this the next header's bits would be or-ed into the stored 'a'.
        w.used = 0;
        w.bits(1, 1);
        w.bits(1, 2);
        fixed_symbol(w, 'b');
        fixed_symbol(w, 285);  // length 258
        w.code(0, 5);          // distance 1
        fixed_symbol(w, 256);
        // One stored byte, one literal and a copy of 258 make 260. At distance 1 each copied byte
        // is the one just written, so the decoder must copy byte by byte from the front.
        cases.push_back({"overlapping copy repeats bytes", w.bytes, 260, true, "ab" + std::string(258, 'b')});
    }
    // Writes 'a' and then a copy of three bytes, so only the distance symbol decides the outcome.
    // Symbol 0 is distance 1 and gives "aaaa"; symbol 1 is distance 2, but only one byte exists to
    // copy from.
    auto fixed_copy = [](int distance_symbol) {
        BitWriter w = fixed_header();
        fixed_symbol(w, 'a');
        fixed_symbol(w, 257);  // length 3
        w.code(uint32_t(distance_symbol), 5);
        fixed_symbol(w, 256);
        return w.bytes;
    };
    cases.push_back({"distance 1 after one byte", fixed_copy(0), 4, true, "aaaa"});
    cases.push_back({"distance beyond the output", fixed_copy(1), 4, false, ""});
    cases.push_back({"distance symbol 30", fixed_copy(30), 4, false, ""});
    cases.push_back({"distance symbol 31", fixed_copy(31), 4, false, ""});
    for (int symbol : {286, 287}) {
        BitWriter w = fixed_header();
        fixed_symbol(w, 'a');
        fixed_symbol(w, symbol);
        // A distance code still follows, so the stream has the shape of a normal copy and the
        // refusal comes from the length symbol.
        w.code(0, 5);
        fixed_symbol(w, 256);
        cases.push_back({symbol == 286 ? "length symbol 286" : "length symbol 287", w.bytes, 4, false, ""});
    }
    {
        BitWriter w = fixed_header();
        fixed_symbol(w, 'a');
        fixed_symbol(w, 'b');
        fixed_symbol(w, 256);
        cases.push_back({"literal past the expected size", w.bytes, 1, false, ""});
    }

    // Dynamic blocks. Literal/length code: 'a' and 256 of two bits (incomplete); distance code:
    // one code of one bit (incomplete).
    std::vector<uint8_t> lit(257, 0);
    lit['a'] = 2;
    lit[256] = 2;
    // The codes are 00 for 'a' and 01 for 256. The patterns 10 and 11 belong to no symbol, and the
    // second case below sends 11.
    const std::vector<uint32_t> lit_codes = canonical_codes(lit);
    {
        std::vector<uint8_t> all = lit;
        // Literal and distance lengths travel as one list, so the single distance length follows
        // the 257 literal ones.
        all.push_back(1);
        BitWriter w = dynamic_header(257, 1, plain_lengths(all));
        w.code(lit_codes['a'], 2);
        w.code(lit_codes['a'], 2);
        w.code(lit_codes[256], 2);
        cases.push_back({"incomplete codes are accepted", w.bytes, 2, true, "aa"});
        BitWriter bad = dynamic_header(257, 1, plain_lengths(all));
        bad.code(lit_codes['a'], 2);
        bad.code(3, 2);  // a code the incomplete set leaves unassigned
        bad.code(lit_codes[256], 2);
        cases.push_back({"an unassigned code fails", bad.bytes, 2, false, ""});
    }
    {
        // Complete codes, so that zlib takes the block: 'a' and 256 of one bit each.
        std::vector<uint8_t> all(257, 0);
        all['a'] = 1;
        all[256] = 1;
        const std::vector<uint32_t> codes = canonical_codes(all);
        all.push_back(0);
        BitWriter w = dynamic_header(257, 1, plain_lengths(all), true);
        w.code(codes['a'], 1);
        w.code(codes[256], 1);
        // zlib takes this block; the program refuses a distance code without any code.
        EXPECT_TRUE(zlib_inflate(w.bytes, 1).has_value());
        cases.push_back({"HDIST 1 with a zero distance length", w.bytes, 1, false, ""});
        // Giving the distance code one entry is the only change from the refused case; the block
        // still holds no copy that would use it.
        all.back() = 1;
        BitWriter one = dynamic_header(257, 1, plain_lengths(all), true);
        one.code(codes['a'], 1);
        one.code(codes[256], 1);
        cases.push_back({"HDIST 1 with one distance code", one.bytes, 1, true, "a"});
    }
    cases.push_back({"repeat with no previous length", dynamic_header(257, 1, {{16, 0}}).bytes, 0, false, ""});
    // Each item stands for 138 zeros, so two make 276 where only 257 + 1 = 258 lengths are
    // announced.
    cases.push_back({"repeat past HLIT + HDIST", dynamic_header(257, 1, {{18, 127}, {18, 127}}).bytes, 0, false, ""});
    {
        std::vector<uint8_t> over(257, 0);
        over[0] = over[1] = over[256] = 1;
        over.push_back(1);
        cases.push_back({"over-subscribed literal code", dynamic_header(257, 1, plain_lengths(over)).bytes, 0, false, ""});
    }
    {
        // Built by hand because dynamic_header always gives the code-length code some non-zero
        // lengths.
        BitWriter w;
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(0, 5);
        w.bits(0, 5);
        w.bits(15, 4);
        for (int i = 0; i < 19; ++i)
            w.bits(0, 3);
        cases.push_back({"all-zero code-length code", w.bytes, 0, false, ""});
    }

    for (const Case& c : cases) {
        std::string out;
        const bool ok = inflate_text(c.stream, c.expected, &out);
        // A mismatch does not stop the loop, so one run reports every case that differs.
        EXPECT_EQ(ok, c.ok) << c.name;
        if (ok && c.ok) {
            EXPECT_EQ(out, c.output) << c.name;
        }
    }
}

// Damaged streams never crash or overrun, and whatever both decoders accept they decode alike.
TEST(ModInflate, DamagedStreamsAgreeWithZlibWhenBothAccept)
{
    // The fixed seed makes each run use the same streams, so a reported round number is enough to
    // reproduce a failure.
    std::mt19937 rng(1234);
    const int rounds = 100000;
    int both = 0;
    std::vector<std::string> seeds;
    for (int level : {1, 6, 9})
        seeds.push_back(raw_deflate(sample_text(600, uint32_t(level)) + random_bytes(60, 7), level));
    seeds.push_back(raw_deflate(sample_text(400, 5), 6, Z_FIXED));
    for (int round = 0; round < rounds; ++round) {
        std::string stream;
        // Every fourth round is pure noise. The others flip one to four bits of a valid stream,
        // which gets much further into the decoder before anything looks wrong.
        if (round % 4 == 0) {
            stream = random_bytes(1 + rng() % 120, uint32_t(rng()));
        } else {
            stream = seeds[rng() % seeds.size()];
            const int flips = 1 + int(rng() % 4);
            for (int f = 0; f < flips; ++f)
                stream[rng() % stream.size()] ^= char(1u << (rng() % 8));
            if (rng() % 5 == 0)
                stream.resize(rng() % stream.size());
        }
        // The size zlib reaches, when it reaches the end, is the size to ask for.
        const std::optional<std::string> natural = zlib_inflate_up_to(stream, 1 << 16);
        // Without a natural size any request will do, so a random one below 1000 is used.
        const size_t expected = natural ? natural->size() : rng() % 1000;
        const std::optional<std::string> reference = zlib_inflate(stream, expected);
        std::string out;
        const bool ok = inflate_text(stream, expected, &out);
        // A stream only one decoder accepts is not a failure: the program takes incomplete codes
        // that zlib refuses, and refuses an empty distance code that zlib takes.
        if (ok && reference) {
            ++both;
            ASSERT_EQ(out, *reference) << "round " << round;
        }
    }
    // If no stream were ever accepted by both, the comparison above would never run and the test
    // would prove nothing.
    EXPECT_GT(both, 0);
}
