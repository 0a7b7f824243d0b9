// IPS, IPS32 and BPS patching over patches built here: a tiny BPS encoder, hand-made IPS records,
// every truncation, forged checksums, absurd sizes, and random and mutated patches. malloc and
// realloc are wrapped for this binary, so the largest block the patch code asks for is seen.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "launcher/recompui_digest.h"
#include "launcher/rom_patch.h"
#include "support/test_scale.h"

extern "C" {
// These names belong to the linker's --wrap option: calls to malloc go to __wrap_malloc, and
// __real_malloc reaches the allocator itself. The test needs that option for both functions when
// linking. Blocks still come from the real allocator, so plain free releases them.
void* __real_malloc(size_t size);
void* __real_realloc(void* p, size_t size);
}

namespace {

// Holds the largest single request since a test last set it to 0, not a running total. It is
// initialised at compile time, so allocations made before main can already update it.
std::atomic<size_t> g_largest{0};

// Raises the maximum without a lock. It runs inside malloc, so it must not allocate, or it would
// call itself.
void note_size(size_t size)
{
    size_t seen = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the size is compared again. With 300 to store over 100,
    // another thread may store 500 first; seen becomes 500 and the loop ends without lowering it.
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

}  // namespace

extern "C" void* __wrap_malloc(size_t size)
{
    // The size is noted before the call, so a huge request counts even when the allocator turns it
    // down.
    note_size(size);
    return __real_malloc(size);
}

extern "C" void* __wrap_realloc(void* p, size_t size)
{
    // The full new size is noted, not the growth: going from 100 to 300 bytes counts as 300.
    note_size(size);
    return __real_realloc(p, size);
}

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Applies with the given function; the output (when any) is copied out and freed.
struct Result {
    // Success needs its own flag because an empty output is a valid result, for example from a
    // patch with target size 0.
    bool ok = false;
    Bytes out;
};

template <typename Fn>
Result run(Fn fn, const Bytes& src, const Bytes& patch)
{
    // Values no real call would produce, so the failure branch can tell whether the function
    // touched its outputs.
    uint8_t* out = reinterpret_cast<uint8_t*>(uintptr_t{1});
    size_t size = 12345;
    Result r;
    // Empty vectors are passed as a null pointer with size 0, which makes that pair part of what
    // is tested.
    r.ok = fn(src.empty() ? nullptr : src.data(), src.size(), patch.empty() ? nullptr : patch.data(), patch.size(),
              &out, &size);
    if (r.ok) {
        r.out.assign(out, out + size);
        // On success the caller owns the block and frees it with free, so the patch code has to
        // allocate with malloc or realloc.
        std::free(out);
    } else {
        // A refused patch must leave both outputs exactly as they were.
        EXPECT_EQ(out, reinterpret_cast<uint8_t*>(uintptr_t{1}));
        EXPECT_EQ(size, 12345u);
    }
    return r;
}

// Goes through the common entry point, so the magic in the patch picks the format.
Result patch_it(const Bytes& src, const Bytes& patch) { return run(rom_patch_apply, src, patch); }

// IPS records: address, payload (empty with run > 0 or fill: a run record).
struct IpsRecord {
    // IPS stores just the low 24 bits of this, IPS32 all 32.
    uint32_t address;
    Bytes payload;
    // Used when the payload is empty. A run of 0 is allowed and still writes a run header.
    uint16_t run = 0;
    uint8_t fill = 0;
};

// Builds the patch byte by byte without checking the records, so tests can also make patches that
// have to be refused. Leaving out the end marker gives a patch that stops right after its last
// record.
Bytes ips(const std::vector<IpsRecord>& records, bool wide = false, bool end_marker = true)
{
    Bytes p = bytes_of(wide ? "IPS32" : "PATCH");
    for (const IpsRecord& r : records) {
        // The high byte goes first, three bytes for IPS and four for IPS32. Address 2 becomes 00
        // 00 02 in IPS.
        for (int i = wide ? 3 : 2; i >= 0; --i)
            p.push_back(static_cast<uint8_t>(r.address >> (8 * i)));
        const size_t n = r.payload.size();
        p.push_back(static_cast<uint8_t>(n >> 8));
        p.push_back(static_cast<uint8_t>(n));
        // A size of 0 is what marks a run record, so the run length and the fill byte follow in
        // place of data. The record {1, {}, 3, '*'} becomes 00 00 01, 00 00, 00 03, 2A.
        if (n) {
            p.insert(p.end(), r.payload.begin(), r.payload.end());
        } else {
            p.push_back(static_cast<uint8_t>(r.run >> 8));
            p.push_back(static_cast<uint8_t>(r.run));
            p.push_back(r.fill);
        }
    }
    if (end_marker) {
        const Bytes m = bytes_of(wide ? "EEOF" : "EOF");
        p.insert(p.end(), m.begin(), m.end());
    }
    return p;
}

// A minimal BPS writer: numbers, actions and the footer as the format defines them.
class BpsWriter {
public:
    // Writes the header in its fixed order: magic, source size, target size, metadata length,
    // metadata. The sizes are not compared with the actions added later, which lets the failure
    // tests declare wrong ones.
    BpsWriter(uint64_t source_size, uint64_t target_size, const std::string& meta = "")
    {
        p_ = bytes_of("BPS1");
        number(source_size);
        number(target_size);
        number(meta.size());
        p_.insert(p_.end(), meta.begin(), meta.end());
    }
    // Writes seven bits at a time, lowest first, and sets the high bit on the last byte. So 127 is
    // the single byte FF.
    void number(uint64_t v)
    {
        for (;;) {
            const uint8_t low = v & 0x7f;
            v >>= 7;
            if (v == 0) {
                p_.push_back(0x80 | low);
                return;
            }
            p_.push_back(low);
            // Each continuation takes one off the rest, so no value has two encodings. For 128 the
            // rest is 1, which drops to 0, giving 00 80. Without this step a reader would get 256.
            --v;
        }
    }
    // The low two bits hold the command and the bits above hold the length minus one: a read of 4
    // gives 12, written as 8C. A length of 0 cannot be expressed and would wrap around.
    void source_read(uint64_t length) { number((length - 1) << 2 | 0); }
    void target_read(const Bytes& data)
    {
        number((data.size() - 1) << 2 | 1);
        p_.insert(p_.end(), data.begin(), data.end());
    }
    // The delta counts from where the last copy of the same command ended, with source and target
    // positions kept apart.
    void copy(int command, uint64_t length, int64_t delta)
    {
        number((length - 1) << 2 | static_cast<uint64_t>(command));
        // The sign sits in bit 0 and the magnitude above it, so 10 is written as 20 and -11 as 23.
        number(delta < 0 ? (static_cast<uint64_t>(-delta) << 1 | 1) : static_cast<uint64_t>(delta) << 1);
    }
    void source_copy(uint64_t length, int64_t delta) { copy(2, length, delta); }
    void target_copy(uint64_t length, int64_t delta) { copy(3, length, delta); }
    // Adds bytes with no action header, for bodies the other methods would not produce.
    void raw(const Bytes& b) { p_.insert(p_.end(), b.begin(), b.end()); }
    // Appends the footer for source and target; the patch CRC covers everything before it.
    Bytes finish(const Bytes& source, const Bytes& target) const
    {
        // Works on a copy, so the writer itself stays without a footer. The two buffers are not
        // checked against the header either, so a test can pass a target that does not fit.
        Bytes p = p_;
        put32(p, recompui_crc32_compute(source.data(), source.size()));
        put32(p, recompui_crc32_compute(target.data(), target.size()));
        // This has to come last, because it also covers the two checksums just added.
        put32(p, recompui_crc32_compute(p.data(), p.size()));
        return p;
    }
    // Lowest byte first, as the BPS footer stores its checksums: 0x12345678 becomes 78 56 34 12.
    static void put32(Bytes& p, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            p.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // Rewrites the patch checksum after an edit of the body.
    static void reseal(Bytes& p)
    {
        // Drops the old checksum and computes a new one over the rest, so the length stays the
        // same. The patch needs at least 4 bytes, or the size would wrap around.
        p.resize(p.size() - 4);
        put32(p, recompui_crc32_compute(p.data(), p.size()));
    }

private:
    Bytes p_;
};

// 43 bytes long. The BPS tests depend on its offsets: "quick" starts at 4 and "brown" at 10.
const Bytes kSource = bytes_of("The quick brown fox jumps over the lazy dog");

TEST(IpsPatch, RecordTable)
{
    const Bytes src = bytes_of("ABCDEFGH");
    // Several rows sit right at a limit. "IPS32EOF" has 8 bytes where the shortest IPS32 patch has
    // 9, and "PATCX" is followed by EOF so that it fails on the magic and not on its length. The
    // cut run header has one of its three bytes left after address and size.
    struct Case {
        const char* what;
        Bytes patch;
        Bytes src;
        bool ok;
        Bytes want;
    } cases[] = {
        {"magic then end marker is a copy", bytes_of("PATCHEOF"), src, true, src},
        {"one record", ips({{2, bytes_of("xy")}}), src, true, bytes_of("ABxyEFGH")},
        {"last record without EOF", ips({{0, bytes_of("z")}}, false, false), src, true, bytes_of("zBCDEFGH")},
        {"record beyond the end zero-fills the gap", ips({{10, bytes_of("!")}}), src, true,
         Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0, 0, '!'}},
        {"run record", ips({{1, {}, 3, '*'}}), src, true, bytes_of("A***EFGH")},
        {"run of length 0 changes nothing", ips({{1, {}, 0, '*'}}), src, true, src},
        {"bytes after EOF are ignored", [] { Bytes p = ips({{0, bytes_of("q")}}); p.push_back(0x55); return p; }(),
         src, true, bytes_of("qBCDEFGH")},
        {"empty source yields what the records reach", ips({{3, bytes_of("ab")}}), {}, true, Bytes{0, 0, 0, 'a', 'b'}},
        {"empty source, magic and EOF", bytes_of("PATCHEOF"), {}, true, {}},
        {"IPS32 with EEOF", ips({{0x10, bytes_of("w")}}, true), Bytes(4, 'a'),
         true, [] { Bytes b(17, 0); std::fill(b.begin(), b.begin() + 4, 'a'); b[16] = 'w'; return b; }()},
        {"IPS32 with a 3-byte EOF is too short", bytes_of("IPS32EOF"), src, false, {}},
        // "EOF" then 0x00 reads as the address 0x454F4600 and a record size that is not there.
        {"IPS32 reads EOF as an address", [] { Bytes p = bytes_of("IPS32EOF"); p.push_back(0); return p; }(), src,
         false, {}},
        {"IPS shorter than 8 bytes", bytes_of("PATCHEO"), src, false, {}},
        {"unknown magic", bytes_of("PATCX" "EOF"), src, false, {}},
        {"payload past the patch end", [] { Bytes p = ips({{0, bytes_of("abcd")}}, false, false); p.pop_back(); return p; }(),
         src, false, {}},
        {"run header past the patch end", bytes_of(std::string("PATCH\0\0\0\0\0\0", 11)), src, false, {}},
    };
    for (const Case& c : cases) {
        const Result r = patch_it(c.src, c.patch);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        // A refused patch has no output to compare; run has already checked that the outputs were
        // left alone.
        if (c.ok) {
            EXPECT_EQ(r.out, c.want) << c.what;
        }
    }
}

TEST(IpsPatch, EveryTruncationFailsOrStopsAtARecordBoundary)
{
    // Record ends fall at bytes 13, 21 and 29, and the end marker brings the patch to 32 bytes.
    const Bytes full = ips({{0, bytes_of("one")}, {5, {}, 4, 'r'}, {40, bytes_of("far")}});
    const Result whole = patch_it(kSource, full);
    // The uncut patch has to work first, or failures in the loop would say nothing about the cuts.
    ASSERT_TRUE(whole.ok);
    for (size_t n = 0; n < full.size(); ++n) {
        const Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
        const Result r = patch_it(kSource, cut);
        // A cut that lands at a record end (fewer than three bytes left) is a patch without EOF.
        if (r.ok) {
            // The output starts as a copy of the source and records can only make it longer, so an
            // accepted cut is never shorter than the source.
            EXPECT_GE(r.out.size(), kSource.size()) << n;
        }
    }
    // Nine bytes are the magic, a full address and half of the record size, so this cut is inside
    // a header and must fail.
    EXPECT_FALSE(patch_it(kSource, Bytes(full.begin(), full.begin() + 9)).ok);
}

TEST(IpsPatch, RecordEndsBeyondTheCapAreRefusedWithoutAllocating)
{
    // 0xFFFFFFFF + 0xFFFF in IPS32 and 16 MiB + 64 KiB in IPS stay below or far above the cap.
    const Bytes huge32 = ips({{0xFFFFFFF0u, {}, 0xFFFF, 1}}, true);
    // Reset after the patch is built, so its own buffers do not count.
    g_largest = 0;
    EXPECT_FALSE(patch_it(kSource, huge32).ok);
    EXPECT_LT(g_largest.load(), size_t{1} << 20);
    // One byte at the address equal to the cap ends one past it, the smallest end that must be
    // refused.
    const Bytes just_over = ips({{static_cast<uint32_t>(ROM_PATCH_OUTPUT_CAP), bytes_of("x")}}, true);
    EXPECT_FALSE(patch_it(kSource, just_over).ok);
    // The highest 24-bit address with one byte ends at exactly 0x1000000. This is the opposite
    // case: a large output that is still allowed.
    const Result big = patch_it({}, ips({{0xFFFFFF, bytes_of("x")}}));
    ASSERT_TRUE(big.ok);
    EXPECT_EQ(big.out.size(), 0x1000000u);
    EXPECT_EQ(big.out.back(), 'x');
}

TEST(IpsPatch, NullArgumentsAndDetection)
{
    uint8_t* out = nullptr;
    size_t size = 0;
    const Bytes p = bytes_of("PATCHEOF");
    EXPECT_FALSE(ips_apply(kSource.data(), kSource.size(), p.data(), p.size(), nullptr, &size));
    EXPECT_FALSE(ips_apply(kSource.data(), kSource.size(), p.data(), p.size(), &out, nullptr));
    // A null source is refused when its size is not 0; with size 0 it counts as an empty source.
    EXPECT_FALSE(ips_apply(nullptr, 4, p.data(), p.size(), &out, &size));
    EXPECT_FALSE(rom_patch_apply(kSource.data(), kSource.size(), nullptr, 0, &out, &size));
    EXPECT_FALSE(bps_apply(nullptr, 4, p.data(), p.size(), &out, &size));

    // The size decides how much of the text may be looked at, so "PATCH" with size 4 is not
    // recognised although the fifth letter is there.
    const struct {
        const char* bytes;
        size_t size;
        int want;
    } detect[] = {{"BPS1", 4, ROM_PATCH_BPS}, {"PATCH", 4, ROM_PATCH_NONE}, {"PATCH", 5, ROM_PATCH_IPS},
                  {"IPS32", 5, ROM_PATCH_IPS32}, {"IPS32", 4, ROM_PATCH_NONE}, {"BPS", 3, ROM_PATCH_NONE},
                  {"XXXXX", 5, ROM_PATCH_NONE}};
    for (const auto& d : detect)
        EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>(d.bytes), d.size), d.want) << d.bytes << d.size;
    EXPECT_EQ(ips_detect_format(nullptr, 8), ROM_PATCH_NONE);
}

TEST(BpsNumber, EncodingsRoundTripAndLongOnesAreRefused)
{
    // The values sit on the edges of the encoding: 127 is the last one-byte number, 16511 the last
    // with two bytes and 16512 the first with three. The largest 64-bit value takes ten bytes.
    for (uint64_t v : {uint64_t{0}, uint64_t{1}, uint64_t{127}, uint64_t{128}, uint64_t{16511}, uint64_t{16512},
                       uint64_t{1} << 40, (uint64_t{1} << 63) - 1, uint64_t{1} << 63, ~uint64_t{0}}) {
        // The encoding is written out again here because BpsWriter would put a header in front of
        // it.
        Bytes enc;
        {
            uint64_t x = v;
            for (;;) {
                const uint8_t low = x & 0x7f;
                x >>= 7;
                if (x == 0) {
                    enc.push_back(0x80 | low);
                    break;
                }
                enc.push_back(low);
                --x;
            }
        }
        size_t off = 0;
        uint64_t got = 0;
        const bool ok = bps_read_number(enc.data(), enc.size(), &off, &got);
        // The tenth byte counts in steps of 2 to the power 63, so it has to be 0x80, meaning
        // nothing more to add. The encoding of the largest value ends this way.
        if (enc.size() <= 10 && (enc.size() < 10 || enc[9] == 0x80)) {
            EXPECT_TRUE(ok) << v;
            EXPECT_EQ(got, v);
            EXPECT_EQ(off, enc.size());
        } else {
            EXPECT_FALSE(ok) << v;
        }
        // The limit is never reached or passed.
        size_t short_off = 0;
        // Without its last byte the number has no end inside the limit. The reader must fail and
        // leave the offset where it was, so a caller never continues from the middle of a number.
        EXPECT_FALSE(bps_read_number(enc.data(), enc.size() - 1, &short_off, &got)) << v;
        EXPECT_EQ(short_off, 0u);
    }
    // Ten continuation bytes are already too many, whatever the eleventh says.
    Bytes eleven(10, 0x00);
    eleven.push_back(0x80);
    size_t off = 0;
    uint64_t v = 0;
    EXPECT_FALSE(bps_read_number(eleven.data(), eleven.size(), &off, &v));
    Bytes tenth_other(9, 0x00);
    // A tenth byte of 0x81 adds 2 to the power 63 to a value already above that, which no longer
    // fits in 64 bits.
    tenth_other.push_back(0x81);
    EXPECT_FALSE(bps_read_number(tenth_other.data(), tenth_other.size(), &off, &v));
    EXPECT_FALSE(bps_read_number(nullptr, 4, &off, &v));
}

// One patch using every action: source read, target read, source copy back and forth, and an
// overlapping target copy.
Bytes every_action_target()
{
    // The target is put together from the source by hand, without the patch code, so it can serve
    // as the expected output. It has 4 + 4 + 5 + 5 + 6 = 24 bytes.
    Bytes t;
    t.insert(t.end(), kSource.begin(), kSource.begin() + 4);            // "The "
    const Bytes slow = bytes_of("slow");
    t.insert(t.end(), slow.begin(), slow.end());                        // target read
    t.insert(t.end(), kSource.begin() + 10, kSource.begin() + 15);      // source copy "brown"
    t.insert(t.end(), kSource.begin() + 4, kSource.begin() + 9);        // source copy back "quick"
    for (int i = 0; i < 6; ++i)
        t.push_back('k');                                               // target copy repeating 'k'
    return t;
}

Bytes every_action_patch()
{
    const Bytes t = every_action_target();
    BpsWriter w(kSource.size(), t.size(), "meta");
    w.source_read(4);
    w.target_read(bytes_of("slow"));
    // The source copy position starts at 0, so +10 reaches "brown" and leaves the position at 15.
    // From there -11 leads back to 4, where "quick" starts.
    w.source_copy(5, 10);
    w.source_copy(5, -11);
    // The position becomes 17, the last of the 18 bytes written so far. Six bytes are wanted and
    // one exists, so each further byte read is one this same action has just written. Copying must
    // go forward byte by byte; a block copy would read bytes not yet written.
    w.target_copy(6, static_cast<int64_t>(4 + 4 + 5 + 5 - 1));
    return w.finish(kSource, t);
}

TEST(BpsPatch, EveryActionAndTheOverlappingTargetCopy)
{
    const Result r = patch_it(kSource, every_action_patch());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, every_action_target());
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "The slowbrownquickkkkkkk");

    // With target size 0 there are no actions and the footer follows the header directly. This
    // must succeed with an empty output, not count as a failure.
    BpsWriter empty(kSource.size(), 0);
    const Result nothing = patch_it(kSource, empty.finish(kSource, {}));
    ASSERT_TRUE(nothing.ok);
    EXPECT_TRUE(nothing.out.empty());
}

TEST(BpsPatch, FailureTable)
{
    const Bytes good = every_action_patch();
    const Bytes t = every_action_target();
    struct Case {
        const char* what;
        Bytes src;
        Bytes patch;
    };
    std::vector<Case> cases;
    cases.push_back({"wrong source", bytes_of("The quick brown fox jumps over the lazy cat"), good});
    {
        Bytes p = good;
        // Byte 6 is the metadata length, after the magic and two one-byte sizes.
        p[6] ^= 1;  // inside the body: the patch CRC no longer matches
        cases.push_back({"flipped byte", kSource, p});
    }
    {
        Bytes p = good;
        // The footer is 12 bytes: source, target and patch checksum. Eight from the end is the
        // first byte of the target checksum, so the mismatch shows up once the whole output has
        // been built.
        p[p.size() - 8] ^= 1;  // forged target CRC, patch CRC resealed
        BpsWriter::reseal(p);
        cases.push_back({"forged target checksum", kSource, p});
    }
    {
        // The header says 44 bytes while the source has 43. The source checksum itself matches, so
        // the size has to be compared too.
        BpsWriter w(kSource.size() + 1, 1);
        w.source_read(1);
        cases.push_back({"source size differs", kSource, w.finish(kSource, Bytes{kSource[0]})});
    }
    {
        BpsWriter w(kSource.size(), 8);
        w.source_read(4);  // ends before the output is full, at the footer
        cases.push_back({"actions end early", kSource, w.finish(kSource, Bytes(kSource.begin(), kSource.begin() + 8))});
    }
    {
        BpsWriter w(kSource.size(), 4);
        w.source_read(4);
        w.raw(Bytes{0x81});  // a spare action after the output is full
        cases.push_back({"bytes left before the footer", kSource, w.finish(kSource, Bytes(kSource.begin(), kSource.begin() + 4))});
    }
    {
        BpsWriter w(kSource.size(), 4);
        w.source_read(8);
        cases.push_back({"action longer than the output left", kSource, w.finish(kSource, Bytes(8, 0))});
    }
    {
        BpsWriter w(kSource.size(), kSource.size() + 4);
        w.source_read(kSource.size() + 4);
        cases.push_back({"source read past the source", kSource, w.finish(kSource, Bytes(kSource.size() + 4, 0))});
    }
    {
        BpsWriter w(kSource.size(), 4);
        // The action is written by hand because target_read takes the length from its data. It
        // claims 4 bytes and supplies 2, so the other two would come out of the footer.
        w.number((4 - 1) << 2 | 1);
        w.raw(bytes_of("ab"));  // target read running into the footer
        cases.push_back({"target read into the footer", kSource, w.finish(kSource, bytes_of("ab"))});
    }
    {
        BpsWriter w(kSource.size(), 4);
        w.source_copy(4, -1);
        cases.push_back({"source copy before the start", kSource, w.finish(kSource, Bytes(4, 0))});
    }
    {
        BpsWriter w(kSource.size(), 4);
        // The copy starts at 40 and wants 4 bytes, up to 44, one more than the 43 there are.
        w.source_copy(4, static_cast<int64_t>(kSource.size()) - 3);
        cases.push_back({"source copy past the end", kSource, w.finish(kSource, Bytes(4, 0))});
    }
    {
        BpsWriter w(kSource.size(), 4);
        w.source_read(1);
        // One byte is written, so position 1 is the first that does not exist yet. A target copy
        // must start before the write position.
        w.target_copy(3, 1);  // reads at the write position
        cases.push_back({"target copy ahead of the output", kSource, w.finish(kSource, Bytes(4, 0))});
    }
    {
        BpsWriter w(kSource.size(), 4);
        w.source_read(1);
        w.target_copy(3, -1);
        cases.push_back({"target copy before the start", kSource, w.finish(kSource, Bytes(4, 0))});
    }
    {
        BpsWriter w(kSource.size(), 2);
        w.source_copy(1, INT64_MAX);
        w.source_copy(1, INT64_MAX);  // the relative offset would overflow
        cases.push_back({"relative offset overflow", kSource, w.finish(kSource, Bytes(2, 0))});
    }
    {
        // The size must be refused before it is used for an allocation; the limit checked in the
        // loop below would show it.
        BpsWriter w(kSource.size(), uint64_t{1} << 62);
        w.source_read(1);
        cases.push_back({"absurd target size", kSource, w.finish(kSource, Bytes(1, 0))});
    }
    {
        BpsWriter w(kSource.size(), ROM_PATCH_OUTPUT_CAP + 1);
        cases.push_back({"target one byte over the cap", kSource, w.finish(kSource, {})});
    }
    {
        // Built without BpsWriter, whose numbers always end with a high-bit byte.
        Bytes p = bytes_of("BPS1");
        p.push_back(0x80);
        p.insert(p.end(), 10, 0x00);  // a target-size number that never ends
        BpsWriter::put32(p, recompui_crc32_compute(kSource.data(), kSource.size()));
        BpsWriter::put32(p, 0);
        BpsWriter::put32(p, recompui_crc32_compute(p.data(), p.size()));
        cases.push_back({"endless number", kSource, p});
    }
    {
        // The length 100 stays in the header while 50 bytes behind it are removed, so the metadata
        // would run beyond the end of the patch.
        BpsWriter w(kSource.size(), 1, std::string(100, 'm'));
        Bytes p = w.finish(kSource, Bytes(1, 0));
        // Claim 100 metadata bytes but cut them to 50.
        p.erase(p.begin() + 60, p.begin() + 110);
        BpsWriter::reseal(p);
        cases.push_back({"metadata past the footer", kSource, p});
    }
    // Nineteen bytes are the least a BPS patch can have: 4 for the magic, three one-byte numbers
    // and 12 for the footer.
    cases.push_back({"shorter than 19 bytes", kSource, Bytes(good.begin(), good.begin() + 18)});
    for (const Case& c : cases) {
        // Reset for each row, so a large request is reported for the patch that caused it.
        g_largest = 0;
        EXPECT_FALSE(patch_it(c.src, c.patch).ok) << c.what;
        // None of the sources or patches here is near 1 MiB, so a larger block could only come
        // from trusting a size in the patch.
        EXPECT_LE(g_largest.load(), size_t{1} << 20) << c.what;
    }
    (void)t;
}

TEST(BpsPatch, SourceChecksumIsCheckedBeforeAnyAction)
{
    // With a wrong source, even a body that would read past every limit allocates nothing.
    BpsWriter w(kSource.size(), ROM_PATCH_OUTPUT_CAP);
    w.source_read(ROM_PATCH_OUTPUT_CAP);
    const Bytes p = w.finish(kSource, {});
    g_largest = 0;
    EXPECT_FALSE(patch_it(bytes_of("other"), p).ok);
    // 1 KiB leaves room for the small test vectors and nothing like an output buffer.
    EXPECT_LT(g_largest.load(), size_t{1} << 10);
}

TEST(BpsPatch, EveryTruncationFails)
{
    const Bytes good = every_action_patch();
    for (size_t n = 0; n < good.size(); ++n) {
        const Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
        EXPECT_FALSE(patch_it(kSource, cut).ok) << n;
        // Resealed, the cut body passes the patch checksum and must fail on its own structure.
        if (n >= 19) {
            Bytes sealed = cut;
            BpsWriter::reseal(sealed);
            EXPECT_FALSE(patch_it(kSource, sealed).ok) << n;
        }
    }
}

// Random bytes behind each magic and mutations of valid patches (BPS resealed so the body is
// parsed): no crash, and no block above the cap. Addresses are mostly small so a run stays quick.
TEST(PatchFuzz, RandomAndMutatedPatchesStayInBounds)
{
    // The whole million on demand; CI runs a quarter of it (a twentieth under the sanitizers).
    const char* full = std::getenv("VELMORA_PATCH_FUZZ_FULL");
    const size_t iterations = full && full[0] == '1' ? 1000000 : velmora::test::sized<size_t>(250000, 50000);
    // Large outputs are zero-filled; keeping them on the heap spares a fresh mapping each time.
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    // The fixed seed gives the same patches on each run, so a failure can be repeated. Adding or
    // removing a draw changes all that follow.
    std::mt19937_64 rng(0x1badb002);
    // The order matters: kind picks the seed by index, and resealing below applies to kind 0, the
    // BPS patch.
    const Bytes seeds[] = {every_action_patch(), ips({{0, bytes_of("one")}, {5, {}, 4, 'r'}, {40, bytes_of("far")}}),
                           ips({{0x10, bytes_of("w")}, {2, {}, 9, 'z'}}, true)};
    const char* magics[] = {"PATCH", "IPS32", "BPS1"};
    g_largest = 0;
    size_t accepted = 0;
    for (size_t i = 0; i < iterations; ++i) {
        Bytes p;
        // Kinds 0 to 2 change a valid patch and kind 3 puts random bytes behind a magic, so about
        // a quarter of the patches are random.
        const unsigned kind = static_cast<unsigned>(rng() % 4);
        if (kind == 3) {
            p = bytes_of(magics[rng() % 3]);
            const size_t n = rng() % 48;
            for (size_t k = 0; k < n; ++k)
                p.push_back(static_cast<uint8_t>(rng()));
            // Keep most addresses small: a zero high byte after an IPS magic.
            if (p.size() > 6 && p[0] != 'B' && rng() % 512)
                p[5] = 0;
            // An IPS32 address has four bytes, starting at byte 5. Clearing bytes 5 and 6 keeps
            // the first address below 65536. About one patch in 512 skips a clearing, so large
            // addresses still occur.
            if (p.size() > 7 && p[0] == 'I' && rng() % 512)
                p[6] = 0;
        } else {
            p = seeds[kind];
            const size_t edits = 1 + rng() % 4;
            for (size_t k = 0; k < edits; ++k) {
                switch (rng() % 4) {
                case 0: p[rng() % p.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
                case 1: p[rng() % p.size()] = static_cast<uint8_t>(rng()); break;
                // The new size can be anything from 0 to the present one, so the patch may end up
                // empty.
                case 2: p.resize(rng() % (p.size() + 1)); break;
                default: p.insert(p.begin() + static_cast<long>(rng() % (p.size() + 1)), static_cast<uint8_t>(rng()));
                }
                // The next edit would take a remainder by size 0, so an empty patch ends the
                // edits. It is still passed on as null.
                if (p.empty())
                    break;
            }
            // Three in four BPS patches get a matching checksum, so their changed body is parsed.
            // The rest test the checksum check itself. The length test keeps reseal within its
            // limits.
            if (kind == 0 && p.size() >= 19 && rng() % 4)
                BpsWriter::reseal(p);
        }
        // One in eight runs uses an empty source. The reference keeps the temporary alive until
        // the end of this round.
        const Bytes& src = (rng() % 8) ? kSource : Bytes{};
        uint8_t* out = nullptr;
        size_t size = 0;
        if (rom_patch_apply(src.empty() ? nullptr : src.data(), src.size(), p.empty() ? nullptr : p.data(), p.size(),
                            &out, &size)) {
            ++accepted;
            std::free(out);
        }
    }
    // Puts both limits back to 128 KiB, so tests that run later in this process do not keep the
    // large ones.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
    // Checked once for the whole run: g_largest keeps the peak, so one oversized request in any
    // round is enough to fail.
    EXPECT_LE(g_largest.load(), ROM_PATCH_OUTPUT_CAP);
    // If nothing were accepted, the patches would all be failing early and the loop would say
    // little about applying them.
    EXPECT_GT(accepted, 0u);
}

}  // namespace
