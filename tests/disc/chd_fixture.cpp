/*
 * Builds CHD version 5 images in memory, and the small cue/bin discs and hash helpers that the
 * tests compare against. write_chd pads the frames to whole hunks, then appends metadata, hunk
 * bodies and the map behind a fixed header, so each recorded offset is the file size at that
 * moment and the header is patched once an offset is known. encode_cd_hunk turns one hunk into a
 * codec body, and BitWriter packs the compressed map. The sector builders fill header, data, EDC
 * and ECC in that order, because each checksum covers bytes written before it.
 */
#include "chd_fixture.h"

#include "disc/cd_sector.h"
#include "psx/hash.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace velmora::test {

namespace {

// One stored frame is a raw sector followed directly by its subchannel bytes: 2352 + 96 = 2448.
constexpr uint32_t kFrame = 2448;
constexpr uint32_t kSector = 2352;
constexpr uint32_t kSub = 96;

// Fills from the last byte backwards and drops bits that do not fit: 0x1234 in 3 bytes becomes 00
// 12 34.
void put_be(uint8_t* p, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

void append_be(Bytes& out, uint64_t v, int bytes)
{
    const size_t at = out.size();
    // Grow first and take the pointer afterwards, since the resize may move the buffer.
    out.resize(at + size_t(bytes));
    put_be(out.data() + at, v, bytes);
}

uint16_t crc16(const uint8_t* p, size_t n)
{
    return PS1::crc16_ccitt(0xFFFF, p, n);
}

Bytes deflate_raw(const uint8_t* p, size_t n)
{
    z_stream z{};
    // Negative window bits select raw deflate, without zlib header or checksum. The buffer has
    // deflateBound bytes, so a single Z_FINISH call can take all the input.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, uLong(n)));
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = uInt(n);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes zstd_pack(const uint8_t* p, size_t n)
{
    Bytes out(ZSTD_compressBound(n));
    out.resize(ZSTD_compress(out.data(), out.size(), p, n, 3));
    return out;
}

Bytes lzma_raw(const uint8_t* p, size_t n)
{
    lzma_options_lzma opt{};
    lzma_lzma_preset(&opt, 6);
    // Raw LZMA carries no header, so the decoder has to be set up with matching lc, lp and pb from
    // outside the stream. The dictionary limits match distances to 64 KiB.
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    opt.dict_size = 1u << 16;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes out(n + n / 2 + 1024);
    size_t pos = 0;
    lzma_raw_buffer_encode(filters, nullptr, p, n, out.data(), &pos, out.size());
    out.resize(pos);
    return out;
}

// Callback of the FLAC encoder; user is the Bytes given to init_stream. The encoder reports its
// stream marker and metadata blocks with a sample count of 0.
FLAC__StreamEncoderWriteStatus flac_collect(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                            uint32_t samples, uint32_t, void* user)
{
    if (samples > 0)  // frames only: the reader supplies the stream header itself
        static_cast<Bytes*>(user)->insert(static_cast<Bytes*>(user)->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Sector data as 16-bit big-endian stereo FLAC frames (block size as the reader expects), then the
// deflated subchannel data.
Bytes encode_flac_hunk(const uint8_t* hunk, uint32_t frames)
{
    std::vector<FLAC__int32> samples;
    Bytes sub;
    for (uint32_t f = 0; f < frames; ++f) {
        const uint8_t* s = hunk + size_t(f) * kFrame;
        // The cast through int16_t keeps the sign when the value widens to 32 bits: bytes FF 38
        // give -200, not 65336.
        for (uint32_t k = 0; k < kSector; k += 2)
            samples.push_back(int16_t(uint16_t((s[k] << 8) | s[k + 1])));
        sub.insert(sub.end(), s + kSector, s + kFrame);
    }
    // Stereo samples in the hunk, 588 per frame, halved until at most 2048: 8 frames give 4704,
    // 2352, 1176, and 32 frames also end at 1176.
    uint32_t block = frames * kSector / 4;
    while (block > 2048)
        block /= 2;
    Bytes out;
    FLAC__StreamEncoder* enc = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(enc, 2);
    FLAC__stream_encoder_set_bits_per_sample(enc, 16);
    FLAC__stream_encoder_set_sample_rate(enc, 44100);
    FLAC__stream_encoder_set_blocksize(enc, block);
    FLAC__stream_encoder_set_compression_level(enc, 5);
    FLAC__stream_encoder_set_blocksize(enc, block);
    FLAC__stream_encoder_init_stream(enc, flac_collect, nullptr, nullptr, nullptr, &out);
    // The count is per channel, hence half of the interleaved values.
    FLAC__stream_encoder_process_interleaved(enc, samples.data(), uint32_t(samples.size() / 2));
    // Finishing flushes the last FLAC frame into out through the callback, so the subchannel data
    // can only be appended after it. No length is stored between the two parts.
    FLAC__stream_encoder_finish(enc);
    FLAC__stream_encoder_delete(enc);
    const Bytes subc = deflate_raw(sub.data(), sub.size());
    out.insert(out.end(), subc.begin(), subc.end());
    return out;
}

// True only if regenerating the ECC gives back the same 2352 bytes. A sector that differs anywhere
// must keep its bytes, as stripping it would lose them.
bool ecc_valid(const uint8_t* sector)
{
    if (std::memcmp(sector, PS1::kCdSyncPattern, 12) != 0)
        return false;
    uint8_t copy[kSector];
    std::memcpy(copy, sector, kSector);
    PS1::cd_generate_ecc(copy);
    return std::memcmp(copy, sector, kSector) == 0;
}

// The body is a bitmap with one bit per frame, the big-endian length of the packed sectors, the
// packed sectors, then the packed subchannel data, which runs to the end of the body. FLAC bodies
// have neither bitmap nor length, and strip and short_base do not affect them.
Bytes encode_cd_hunk(uint32_t codec, const uint8_t* hunk, uint32_t frames, bool strip, uint32_t short_base)
{
    if (codec == kCdfl)
        return encode_flac_hunk(hunk, frames);
    Bytes sectors(size_t(frames) * kSector), sub(size_t(frames) * kSub);
    Bytes bitmap((frames + 7) / 8, 0);
    for (uint32_t f = 0; f < frames; ++f) {
        uint8_t* s = sectors.data() + size_t(f) * kSector;
        std::memcpy(s, hunk + size_t(f) * kFrame, kSector);
        std::memcpy(sub.data() + size_t(f) * kSub, hunk + size_t(f) * kFrame + kSector, kSub);
        if (strip && ecc_valid(s)) {
            // Lowest bit first: frame 10 sets bit 2 of byte 1. The bit tells the reader to rebuild
            // the sync and ECC that are zeroed here.
            bitmap[f / 8] |= uint8_t(1u << (f % 8));
            std::memset(s, 0, 12);
            std::memset(s + PS1::kCdEccPOffset, 0, kSector - PS1::kCdEccPOffset);
        }
    }
    Bytes base, subc;
    // Cuts the tail of the joined sectors, so short_base must not exceed frames * 2352. With 0 the
    // data stays whole.
    sectors.resize(sectors.size() - short_base);
    if (codec == kCdzl) {
        base = deflate_raw(sectors.data(), sectors.size());
        subc = deflate_raw(sub.data(), sub.size());
    } else if (codec == kCdzs) {
        base = zstd_pack(sectors.data(), sectors.size());
        subc = zstd_pack(sub.data(), sub.size());
    } else {
        base = lzma_raw(sectors.data(), sectors.size());
        subc = deflate_raw(sub.data(), sub.size());
    }
    Bytes out = bitmap;
    // The width follows the unpacked hunk size: 8 frames are 19584 bytes and take 2 bytes, 32
    // frames are 78336 and take 3.
    append_be(out, base.size(), frames * kFrame < 65536 ? 2 : 3);
    out.insert(out.end(), base.begin(), base.end());
    out.insert(out.end(), subc.begin(), subc.end());
    return out;
}

// Bits needed to hold v: 0 needs 0, 12 needs 4, 19584 needs 15. The result is capped at 48.
int bits_for(uint64_t v)
{
    int n = 0;
    while (n < 48 && (v >> n) != 0)
        ++n;
    return n;
}

// Packs values most significant bit first. bits_ counts all bits written, and a new zero byte
// starts whenever it reaches a multiple of 8, so an unfinished last byte is padded with zeros.
// Putting 7 and then 4, each in 4 bits, gives 0x74.
class BitWriter {
public:
    void put(uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (bits_ % 8 == 0)
                bytes_.push_back(0);
            if ((v >> i) & 1)
                bytes_.back() |= uint8_t(0x80 >> (bits_ % 8));
            ++bits_;
        }
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    uint64_t bits_ = 0;
};

}  // namespace

std::string cht2(int track, const std::string& type, uint32_t frames, uint32_t pregap, const std::string& pregap_type)
{
    return "TRACK:" + std::to_string(track) + " TYPE:" + type + " SUBTYPE:NONE FRAMES:" + std::to_string(frames) +
           " PREGAP:" + std::to_string(pregap) + " PGTYPE:" + pregap_type + " PGSUB:NONE POSTGAP:0";
}

// Returns the whole file image. An unfinished last hunk is filled with zero frames, so 12 frames
// at 8 per hunk become 2 hunks and the logical size counts 16 frames.
Bytes write_chd(const Bytes& frames_in, const ChdSpec& spec, ChdLayout* layout)
{
    const uint32_t hunk_bytes = spec.frames_per_hunk * kFrame;
    Bytes frames = frames_in;
    const uint32_t hunks = uint32_t((frames.size() + hunk_bytes - 1) / hunk_bytes);
    const uint64_t logical = uint64_t(hunks) * hunk_bytes;
    frames.resize(logical, 0);

    Bytes file(124, 0);
    std::memcpy(file.data(), "MComprHD", 8);
    put_be(file.data() + 8, 124, 4);
    put_be(file.data() + 12, 5, 4);
    // A flat map is announced by four zero compressors, whatever the spec lists.
    for (int i = 0; i < 4; ++i)
        put_be(file.data() + 16 + 4 * i, spec.compressed_map ? spec.compressors[i] : 0, 4);
    put_be(file.data() + 32, logical, 8);
    put_be(file.data() + 56, hunk_bytes, 4);
    put_be(file.data() + 60, kFrame, 4);

    ChdLayout lay;
    lay.meta_offset = spec.metadata.empty() ? 0 : file.size();
    for (size_t i = 0; i < spec.metadata.size(); ++i) {
        const auto& [tag, text] = spec.metadata[i];
        const size_t at = file.size();
        // The stored length counts the terminating NUL, which the zero fill of the resize
        // supplies.
        const size_t length = text.size() + 1;
        file.resize(at + 16 + length, 0);
        std::memcpy(file.data() + at, tag.data(), 4);
        file[at + 4] = 0x01;
        put_be(file.data() + at + 5, length, 3);
        // Entries lie back to back, so the link is the position where the next entry will be
        // appended; 0 ends the chain.
        put_be(file.data() + at + 8, i + 1 < spec.metadata.size() ? at + 16 + length : 0, 8);
        std::memcpy(file.data() + at + 16, text.data(), text.size());
    }
    put_be(file.data() + 48, lay.meta_offset, 8);

    // kind 0 to 3 is a compressor slot, 4 a stored hunk, 5 a copy. The meaning of offset changes
    // with it: a byte position in a compressed map, a multiple of the hunk size in a flat map, the
    // source hunk's number for a copy.
    struct Entry {
        uint8_t kind;
        uint32_t length;
        uint64_t offset;
        uint16_t crc;
    };
    std::vector<Entry> entries(hunks);
    lay.hunk_offset.assign(hunks, 0);
    lay.hunk_length.assign(hunks, 0);
    for (uint32_t h = 0; h < hunks; ++h) {
        const uint8_t* data = frames.data() + size_t(h) * hunk_bytes;
        if (!spec.compressed_map) {
            // Flat map: hunks at multiples of the hunk size; an all-zero hunk is not stored.
            if (std::all_of(data, data + hunk_bytes, [](uint8_t b) { return b == 0; })) {
                entries[h] = {0, 0, 0, 0};
                continue;
            }
            // Flat entries hold offset / hunk size, so the file is padded to a multiple first. At
            // 19584 bytes per hunk, the first stored hunk after a short metadata block lands at
            // 19584 and gets entry 1.
            file.resize((file.size() + hunk_bytes - 1) / hunk_bytes * hunk_bytes, 0);
            entries[h] = {4, hunk_bytes, file.size() / hunk_bytes, 0};
            lay.hunk_offset[h] = file.size();
            lay.hunk_length[h] = hunk_bytes;
            file.insert(file.end(), data, data + hunk_bytes);
            continue;
        }
        const HunkPlan plan = h < spec.plan.size() ? spec.plan[h] : HunkPlan{};
        // Taken over the original bytes, before ECC is stripped, so it matches only after the
        // reader has rebuilt the full hunk.
        const uint16_t crc = crc16(data, hunk_bytes);
        // Nothing is stored and the contents are not compared; the caller has to make both hunks
        // equal beforehand.
        if (plan.kind == HunkPlan::Self) {
            entries[h] = {5, 0, plan.source, 0};
            continue;
        }
        Bytes body = plan.kind == HunkPlan::Stored
                         ? Bytes(data, data + hunk_bytes)
                         : encode_cd_hunk(spec.compressors[plan.slot], data, spec.frames_per_hunk, spec.strip_ecc,
                                          spec.short_base);
        // The file size is the hunk's offset only until the body is inserted below.
        entries[h] = {uint8_t(plan.kind == HunkPlan::Stored ? 4 : plan.slot), uint32_t(body.size()), file.size(), crc};
        lay.hunk_offset[h] = file.size();
        lay.hunk_length[h] = uint32_t(body.size());
        file.insert(file.end(), body.begin(), body.end());
    }

    lay.map_offset = file.size();
    put_be(file.data() + 40, lay.map_offset, 8);
    if (!spec.compressed_map) {
        for (const Entry& e : entries)
            append_be(file, e.offset, 4);
    } else {
        uint32_t max_length = 0;
        uint64_t first = 0;
        bool have_first = false;
        for (const Entry& e : entries) {
            if (e.kind <= 4) {
                max_length = std::max(max_length, e.length);
                // Only the first offset is stored. Bodies follow one another without gaps, so a
                // reader gets each later offset by adding up lengths.
                if (!have_first) {
                    first = e.offset;
                    have_first = true;
                }
            }
        }
        const int length_bits = bits_for(max_length);
        const int self_bits = bits_for(hunks);
        BitWriter bits;
        for (int i = 0; i < 16; ++i)  // every code 4 bits long: symbol s is code s
            bits.put(4, 4);
        for (uint32_t h = 0; h < hunks;) {
            uint32_t run = 1;
            // The run includes hunk h itself. At 18 the extra count is 15, the most that 4 bits
            // hold.
            while (spec.use_runs && h + run < hunks && entries[h + run].kind == entries[h].kind && run < 18)
                ++run;
            // A run code repeats the previous kind, so the first hunk of a kind needs its own
            // code. Five hunks of kind 0 become 0, then 7 and 1, which stands for the other four.
            if (h > 0 && entries[h - 1].kind == entries[h].kind && run >= 3 && spec.use_runs) {
                bits.put(7, 4);  // a run of 3 + n hunks of the previous kind
                bits.put(run - 3, 4);
                h += run;
                continue;
            }
            bits.put(entries[h].kind, 4);
            ++h;
        }
        // The CRC covers the unpacked 12-byte entries, not the packed bits, so they are built here
        // just as a reader has to rebuild them.
        uint16_t map_crc = 0xFFFF;
        for (const Entry& e : entries) {
            if (e.kind <= 4) {
                // A stored hunk has no length field because its length is the hunk size.
                if (e.kind < 4)
                    bits.put(e.length, length_bits);
                bits.put(e.crc, 16);
            } else {
                bits.put(e.offset, self_bits);
            }
            uint8_t expanded[12];
            expanded[0] = e.kind;
            put_be(expanded + 1, e.kind == 5 ? 0 : e.length, 3);
            put_be(expanded + 4, e.offset, 6);
            put_be(expanded + 10, e.kind == 5 ? 0 : e.crc, 2);
            map_crc = PS1::crc16_ccitt(map_crc, expanded, 12);
        }
        // The map header takes 16 bytes: bit stream length, first offset, CRC, the two field
        // widths and two zero bytes. The damage tests patch these fields by fixed position, so the
        // order matters to them too.
        append_be(file, bits.bytes().size(), 4);
        append_be(file, first, 6);
        append_be(file, map_crc, 2);
        file.push_back(uint8_t(length_bits));
        file.push_back(uint8_t(self_bits));
        file.push_back(0);
        file.push_back(0);
        file.insert(file.end(), bits.bytes().begin(), bits.bytes().end());
    }
    if (layout)
        *layout = lay;
    return file;
}

namespace {

// Holds two decimal digits: 74 becomes 0x74.
uint8_t bcd(uint32_t v)
{
    return uint8_t(((v / 10 % 10) << 4) | (v % 10));
}

void put_header(uint8_t* s, uint32_t lba, uint8_t mode)
{
    std::memcpy(s, PS1::kCdSyncPattern, 12);
    // Disc addresses start 150 frames before LBA 0, at 75 frames per second: LBA 16 becomes frame
    // 166, stored as 00 02 16.
    const uint32_t a = lba + 150;
    s[12] = bcd(a / 4500);
    s[13] = bcd(a / 75 % 60);
    s[14] = bcd(a % 75);
    s[15] = mode;
}

// CRC-32 of the CD EDC: polynomial 0x8001801B, reflected, no inversion.
uint32_t edc(const uint8_t* p, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xD8018001u : 0);
    }
    return crc;
}

void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Fixed pattern that varies with the LBA. The hashes of the rebuilt discs depend on it, so a
// change breaks the comparison with the stored sums.
Bytes user_bytes(uint32_t lba)
{
    Bytes u(2048);
    for (uint32_t i = 0; i < 2048; ++i)
        u[i] = uint8_t(((lba * 7 + i * (lba % 5 + 1)) >> 2) & 0xFF);
    return u;
}

// Quiet triangle waves, distinct per channel and track.
Bytes audio_frames(int seed, uint32_t frames)
{
    Bytes out;
    for (uint32_t i = 0; i < frames * 588; ++i) {
        // Stays within -16 to 16; the conversion to int before the subtraction allows negative
        // steps. With seed 5, sample 0 is 16 and sample 1 is |5 - 32| - 16 = 11.
        const int left = std::abs(int((i * uint32_t(seed)) % 64) - 32) - 16;
        const int right = std::abs(int((i * uint32_t(seed + 2)) % 48) - 24) - 12;
        for (int v : {left, right}) {
            out.push_back(uint8_t(v & 0xFF));
            out.push_back(uint8_t((v >> 8) & 0xFF));
        }
    }
    return out;
}

// LBAs count from 0. Sectors below mode1_sectors are Mode 1 and the rest Mode 2 Form 1.
Bytes data_track(uint32_t sectors, uint32_t mode1_sectors)
{
    Bytes out;
    for (uint32_t i = 0; i < sectors; ++i) {
        const Bytes u = user_bytes(i);
        const Bytes s = i < mode1_sectors ? mode1_sector(i, u.data()) : mode2_form1_sector(i, u.data());
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

}  // namespace

Bytes mode1_sector(uint32_t lba, const uint8_t* user)
{
    Bytes s(kSector, 0);
    put_header(s.data(), lba, 1);
    std::memcpy(s.data() + 16, user, 2048);
    // Mode 1 EDC covers sync, header and user data, 16 + 2048 = 0x810 bytes, so all of these must
    // be in place first.
    put_le32(s.data() + 0x810, edc(s.data(), 0x810));
    PS1::cd_generate_ecc(s.data());
    return s;
}

Bytes mode2_form1_sector(uint32_t lba, const uint8_t* user)
{
    Bytes s(kSector, 0);
    put_header(s.data(), lba, 2);
    const uint8_t subheader[8] = {0, 0, 8, 0, 0, 0, 8, 0};
    std::memcpy(s.data() + 16, subheader, 8);
    std::memcpy(s.data() + 24, user, 2048);
    // The Mode 2 Form 1 EDC starts at the subheader and leaves out sync and header.
    put_le32(s.data() + 0x818, edc(s.data() + 16, 0x818 - 16));
    PS1::cd_generate_ecc(s.data());
    return s;
}

fs::path write_synthetic_disc(const fs::path& dir, const std::string& name)
{
    std::string cue;
    // Track 2 keeps its 8 pregap frames in the file and track 3 does not store its 6. The disc is
    // thus 24 + 24 + 6 + 12 = 66 sectors, with audio starting at LBA 32 and 54. A name other than
    // "synth" gets the tiny disc.
    if (name == "synth") {
        write_bytes(dir / "synth_data.bin", data_track(24, 16));
        write_bytes(dir / "synth_a2.bin", audio_frames(5, 24));
        write_bytes(dir / "synth_a3.bin", audio_frames(11, 12));
        cue = "FILE \"synth_data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
              "FILE \"synth_a2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:08\n"
              "FILE \"synth_a3.bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:00:06\n    INDEX 01 00:00:00\n";
    } else {
        write_bytes(dir / "tiny_data.bin", data_track(4, 4));
        write_bytes(dir / "tiny_a2.bin", audio_frames(3, 4));
        cue = "FILE \"tiny_data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
              "FILE \"tiny_a2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:02\n";
    }
    write_text(dir / (name + ".cue"), cue);
    return dir / (name + ".cue");
}

fs::path chd_fixture(const std::string& name)
{
    return fs::path(VELMORA_CHD_FIXTURE_DIR) / name;
}

// Reads "sum name" lines. If the list cannot be opened or lacks the name, the result is empty and
// cannot equal a real digest.
std::string fixture_sha256(const std::string& file)
{
    std::ifstream in(chd_fixture("SHA256SUMS"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string sum, name;
        ls >> sum >> name;
        if (name == file)
            return sum;
    }
    return {};
}

// Lower-case digits, as the comparison with the sums list is by text.
std::string sha256_hex(const Bytes& bytes)
{
    uint8_t d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

}  // namespace velmora::test
