/*
 * Turns one compressed hunk of a CHD image back into whole CD frames, each a sector followed by
 * its subchannel bytes. Decode checks the hunk size, sizes the shared scratch buffer and picks a
 * path by codec tag: one for FLAC, one for the three codecs that carry an ECC bitmap. Both paths
 * unpack all sectors and then all subchannel data into the scratch buffer, and interleave them
 * into the output once both parts have come out at their exact length. The library contexts and
 * the scratch buffer are reused from hunk to hunk, so an instance can run one decode at a time.
 */
#include "chd_codec.h"

#include "disc/cd_sector.h"
#include "disc/chd_file.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace PS1::detail {

namespace {

// STREAMINFO the FLAC decoder is primed with: the hunk carries bare frames.
constexpr uint32_t kFlacSampleRate = 44100;
constexpr uint32_t kFlacHeaderBytes = 4 + 4 + 34;  // "fLaC", block header, STREAMINFO

// The FLAC block size the CD codec encodes with: a quarter of the sector bytes, halved down to 2048
// samples or fewer.
uint32_t flac_block_size(uint32_t bytes)
{
    // A sample here is a left and right pair of 16-bit values, 4 bytes. For 18816 sector bytes
    // this gives 4704, which is halved to 2352 and then to 1176.
    uint32_t samples = bytes / 4;
    while (samples > 2048)
        samples /= 2;
    return samples;
}

// State the libFLAC callbacks share through their user pointer. The decoder sees the made-up
// header and the hunk's bytes as one stream, and position runs over both.
struct FlacSource {
    uint8_t header[kFlacHeaderBytes];
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint64_t position = 0;  // in header + data
    uint8_t* out = nullptr;
    // Both counts are in stereo samples, so a byte offset in out is four times the count.
    uint64_t samples_wanted = 0;
    uint64_t samples_done = 0;
    bool failed = false;
};

// Writes the 42 bytes a FLAC stream opens with, so libFLAC accepts the bare frames that follow.
// Fields left at zero by the memset read as unknown.
void build_flac_header(uint8_t* h, uint32_t block)
{
    std::memset(h, 0, kFlacHeaderBytes);
    std::memcpy(h, "fLaC", 4);
    h[4] = 0x80;  // last metadata block, type 0 (STREAMINFO)
    // Low byte of the 24-bit block length in h[5] to h[7].
    h[7] = 34;
    // Minimum and then maximum block size, both the same, each big-endian.
    h[8] = uint8_t(block >> 8);
    h[9] = uint8_t(block);
    h[10] = uint8_t(block >> 8);
    h[11] = uint8_t(block);
    // Frame sizes unknown (0); 20 bits of sample rate, 3 of channels - 1, 5 of bits - 1, then a
    // 36-bit sample count of 0 (unknown) and no MD5.
    const uint64_t packed = (uint64_t(kFlacSampleRate) << 44) | (uint64_t(2 - 1) << 41) | (uint64_t(16 - 1) << 36);
    for (int i = 0; i < 8; ++i)
        h[18 + i] = uint8_t(packed >> (56 - 8 * i));
}

// Feeds the decoder from the header first and then the hunk. A request that straddles the two
// takes two turns of the loop: with position 40 and 100 bytes asked for, 2 come from the header
// and 98 from the data, if that many remain.
FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* user)
{
    FlacSource& s = *static_cast<FlacSource*>(user);
    const uint64_t total = uint64_t(kFlacHeaderBytes) + s.length;
    if (s.position >= total) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    size_t n = 0;
    while (n < *bytes && s.position < total) {
        const size_t chunk = size_t(std::min<uint64_t>(*bytes - n, s.position < kFlacHeaderBytes ? kFlacHeaderBytes - s.position : total - s.position));
        const uint8_t* from = s.position < kFlacHeaderBytes ? s.header + s.position : s.data + (s.position - kFlacHeaderBytes);
        std::memcpy(buffer + n, from, chunk);
        n += chunk;
        s.position += chunk;
    }
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// libFLAC needs this callback to work out the decode position, from which DecodeFlac finds where
// the subchannel data starts.
FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* user)
{
    *offset = static_cast<FlacSource*>(user)->position;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

// Samples leave as big-endian 16-bit stereo, the byte order a CHD keeps CD audio in.
FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* user)
{
    FlacSource& s = *static_cast<FlacSource*>(user);
    const uint32_t n = frame->header.blocksize;
    // The last test keeps the writes inside the sector part of the scratch buffer. The subtraction
    // cannot wrap, because samples_done grows only by amounts that passed this test.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 || n > s.samples_wanted - s.samples_done) {
        s.failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    uint8_t* p = s.out + s.samples_done * 4;
    for (uint32_t i = 0; i < n; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            const uint16_t v = uint16_t(buffer[ch][i]);
            *p++ = uint8_t(v >> 8);
            *p++ = uint8_t(v);
        }
    }
    s.samples_done += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// The STREAMINFO came from build_flac_header, so there is nothing to learn from it.
void flac_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}

// libFLAC can resynchronise after a damaged frame and carry on; the flag makes such a hunk fail
// instead.
void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user)
{
    static_cast<FlacSource*>(user)->failed = true;
}

}  // namespace

// Library state kept between hunks. The zlib, zstd and FLAC contexts are created on first use, so
// an image pays only for the codecs it needs.
struct ChdCodecs::Contexts {
    z_stream zlib{};
    bool zlib_ready = false;
    lzma_stream lzma = LZMA_STREAM_INIT;
    ZSTD_DCtx* zstd = nullptr;
    FLAC__StreamDecoder* flac = nullptr;

    ~Contexts()
    {
        // inflateEnd needs a stream that was initialised. lzma_end and ZSTD_freeDCtx accept one
        // that was never used.
        if (zlib_ready)
            inflateEnd(&zlib);
        lzma_end(&lzma);
        ZSTD_freeDCtx(zstd);
        if (flac)
            FLAC__stream_decoder_delete(flac);
    }

    // Raw deflate; the output must fill exactly.
    bool inflate_exact(const uint8_t* src, uint32_t length, uint8_t* out, uint32_t expected)
    {
        if (!zlib_ready) {
            // Negative window bits select deflate data without a zlib header or checksum; 15 gives
            // the full 32 KiB window.
            if (inflateInit2(&zlib, -15) != Z_OK)
                return false;
            zlib_ready = true;
        } else if (inflateReset(&zlib) != Z_OK) {
            return false;
        }
        zlib.next_in = const_cast<Bytef*>(src);
        zlib.avail_in = length;
        zlib.next_out = out;
        zlib.avail_out = expected;
        const int rc = inflate(&zlib, Z_FINISH);
        // With the output full, inflate may stop before it has processed the end of the stream and
        // report Z_BUF_ERROR. The byte count therefore decides, and inflateReset has set it back
        // to zero for each call.
        return (rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR) && zlib.total_out == expected;
    }

    // Raw LZMA without an end marker, properties lc=3 lp=0 pb=2; the dictionary needs to cover no
    // more than the output.
    bool lzma_exact(const uint8_t* src, uint32_t length, uint8_t* out, uint32_t expected)
    {
        lzma_options_lzma opt{};
        // The preset fills in the fields not set below; it returns true on failure.
        if (lzma_lzma_preset(&opt, 0))
            return false;
        opt.dict_size = std::max<uint32_t>(LZMA_DICT_SIZE_MIN, expected);
        opt.lc = 3;
        opt.lp = 0;
        opt.pb = 2;
        // Giving the decoder the uncompressed size lets it report LZMA_STREAM_END after that many
        // bytes with no marker present. The flag also accepts data that does carry one.
        opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        opt.ext_size_low = expected;
        opt.ext_size_high = 0;
        const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
        // Run for every hunk, as it restarts the decoder with this hunk's size. liblzma can reuse
        // the stream's earlier allocations here.
        if (lzma_raw_decoder(&lzma, filters) != LZMA_OK)
            return false;
        lzma.next_in = src;
        lzma.avail_in = length;
        lzma.next_out = out;
        lzma.avail_out = expected;
        const lzma_ret rc = lzma_code(&lzma, LZMA_FINISH);
        return rc == LZMA_STREAM_END && lzma.avail_out == 0;
    }

    bool zstd_exact(const uint8_t* src, uint32_t length, uint8_t* out, uint32_t expected)
    {
        if (!zstd && !(zstd = ZSTD_createDCtx()))
            return false;
        // The output capacity is the expected size, so longer data comes back as an error and
        // shorter data fails the comparison.
        const size_t n = ZSTD_decompressDCtx(zstd, out, expected, src, length);
        return !ZSTD_isError(n) && n == expected;
    }
};

bool chd_codec_supported(uint32_t tag)
{
    return tag == kCodecCdLzma || tag == kCodecCdZlib || tag == kCodecCdZstd || tag == kCodecCdFlac;
}

ChdCodecs::ChdCodecs() : ctx_(std::make_unique<Contexts>()) {}
// Defined here, where Contexts is complete, because unique_ptr needs the full type to delete it.
ChdCodecs::~ChdCodecs() = default;

// The output is untouched when this returns false, since both paths write to it after the last
// step that can fail. regenerated must point to a counter.
bool ChdCodecs::Decode(uint32_t tag, const uint8_t* src, uint32_t length, uint8_t* out, uint32_t hunk_bytes,
                       uint64_t* regenerated)
{
    if (hunk_bytes == 0 || hunk_bytes % kChdFrameBytes != 0)
        return false;
    const uint32_t frames = hunk_bytes / kChdFrameBytes;
    scratch_.resize(size_t(frames) * kChdFrameBytes);
    bool ok = false;
    if (tag == kCodecCdFlac)
        ok = DecodeFlac(src, length, out, frames);
    else if (chd_codec_supported(tag))
        ok = DecodeWithEccMap(tag, src, length, out, frames, regenerated);
    return ok;
}

// Layout: a bitmap of frames stored without sync and ECC, the length of the compressed sector data
// (2 bytes, 3 for hunks of 64 KiB or more), the sector data, then the subchannel data.
bool ChdCodecs::DecodeWithEccMap(uint32_t tag, const uint8_t* src, uint32_t length, uint8_t* out, uint32_t frames,
                                 uint64_t* regenerated)
{
    const uint32_t hunk_bytes = frames * kChdFrameBytes;
    // One bit per frame, rounded up: 8 frames take 1 byte, 9 take 2. With 8 frames and a 2-byte
    // length of 0x1234, sector data fills bytes 3 to 4662 and subchannel data starts at 4663.
    const uint32_t map_bytes = (frames + 7) / 8;
    const uint32_t length_bytes = hunk_bytes < 65536 ? 2 : 3;
    const uint32_t header = map_bytes + length_bytes;
    if (length < header)
        return false;
    uint32_t base = 0;
    for (uint32_t i = 0; i < length_bytes; ++i)
        base = (base << 8) | src[map_bytes + i];
    // header is at most length by now, so the subtraction cannot wrap, and sub_length below cannot
    // either.
    if (base > length - header)
        return false;
    const uint8_t* base_src = src + header;
    const uint8_t* sub_src = base_src + base;
    const uint32_t sub_length = length - header - base;
    uint8_t* sectors = scratch_.data();
    uint8_t* subcode = sectors + size_t(frames) * kChdSectorBytes;
    const uint32_t sector_bytes = frames * kChdSectorBytes;
    const uint32_t subcode_bytes = frames * kChdSubcodeBytes;
    bool ok = false;
    switch (tag) {
    // LZMA covers the sector data only; the subchannel data of this codec is raw deflate.
    case kCodecCdLzma:
        ok = ctx_->lzma_exact(base_src, base, sectors, sector_bytes) &&
             ctx_->inflate_exact(sub_src, sub_length, subcode, subcode_bytes);
        break;
    case kCodecCdZlib:
        ok = ctx_->inflate_exact(base_src, base, sectors, sector_bytes) &&
             ctx_->inflate_exact(sub_src, sub_length, subcode, subcode_bytes);
        break;
    case kCodecCdZstd:
        ok = ctx_->zstd_exact(base_src, base, sectors, sector_bytes) &&
             ctx_->zstd_exact(sub_src, sub_length, subcode, subcode_bytes);
        break;
    default:
        break;
    }
    if (!ok)
        return false;
    for (uint32_t f = 0; f < frames; ++f) {
        uint8_t* frame = out + size_t(f) * kChdFrameBytes;
        std::memcpy(frame, sectors + size_t(f) * kChdSectorBytes, kChdSectorBytes);
        std::memcpy(frame + kChdSectorBytes, subcode + size_t(f) * kChdSubcodeBytes, kChdSubcodeBytes);
        // Bits count from the lowest: frame 10 is bit 2 of byte 1. The sector must already be
        // copied, because the parity is computed from its header and data.
        if (src[f / 8] & (1u << (f % 8))) {
            std::memcpy(frame, kCdSyncPattern, sizeof(kCdSyncPattern));
            cd_generate_ecc(frame);
            ++*regenerated;
        }
    }
    return true;
}

// FLAC frames of the sector data (16-bit stereo), then the deflated subchannel data right after the
// last FLAC frame.
bool ChdCodecs::DecodeFlac(const uint8_t* src, uint32_t length, uint8_t* out, uint32_t frames)
{
    Contexts& c = *ctx_;
    if (!c.flac && !(c.flac = FLAC__stream_decoder_new()))
        return false;
    const uint32_t sector_bytes = frames * kChdSectorBytes;
    FlacSource s;
    // The block size has to be derived from the hunk size, as the hunk itself has no STREAMINFO to
    // give it.
    build_flac_header(s.header, flac_block_size(sector_bytes));
    s.data = src;
    s.length = length;
    s.out = scratch_.data();
    s.samples_wanted = sector_bytes / 4;
    if (FLAC__stream_decoder_init_stream(c.flac, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write,
                                         flac_metadata, flac_error, &s) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return false;
    bool ok = FLAC__stream_decoder_process_until_end_of_metadata(c.flac);
    // Stops on the sample count, not at the end of the stream: the subchannel bytes follow the
    // last frame, and the decoder must not try to read them as audio.
    while (ok && !s.failed && s.samples_done < s.samples_wanted) {
        ok = FLAC__stream_decoder_process_single(c.flac);
        // process_single can succeed at the end of the stream without delivering a sample, so a
        // short hunk would loop forever without this test.
        if (ok && s.samples_done < s.samples_wanted &&
            FLAC__stream_decoder_get_state(c.flac) >= FLAC__STREAM_DECODER_END_OF_STREAM)
            ok = false;
    }
    FLAC__uint64 position = 0;
    // Must come before the finish call, which resets the decoder. The position leaves out bytes
    // that libFLAC has buffered but not consumed, so a position of 5042 means that 5000 bytes of
    // src were frames.
    ok = ok && !s.failed && s.samples_done == s.samples_wanted &&
         FLAC__stream_decoder_get_decode_position(c.flac, &position) && position >= kFlacHeaderBytes &&
         position - kFlacHeaderBytes <= length;
    // Runs on success and failure alike, because the decoder must be back in its uninitialised
    // state before the next hunk can call init.
    FLAC__stream_decoder_finish(c.flac);
    if (!ok)
        return false;
    const uint32_t used = uint32_t(position - kFlacHeaderBytes);
    uint8_t* subcode = scratch_.data() + sector_bytes;
    if (!c.inflate_exact(src + used, length - used, subcode, frames * kChdSubcodeBytes))
        return false;
    // This layout has no bitmap: sectors are stored whole, so no sync or ECC is rebuilt.
    for (uint32_t f = 0; f < frames; ++f) {
        uint8_t* frame = out + size_t(f) * kChdFrameBytes;
        std::memcpy(frame, scratch_.data() + size_t(f) * kChdSectorBytes, kChdSectorBytes);
        std::memcpy(frame + kChdSectorBytes, subcode + size_t(f) * kChdSubcodeBytes, kChdSubcodeBytes);
    }
    return true;
}

}  // namespace PS1::detail
