// CD audio into the sound processor: XA-ADPCM sectors of a read stream are decoded, resampled to
// 44,100 Hz and mixed through the CD volume matrix; CD-DA tracks play one sector per single-speed
// period with their position reports and end-of-track interrupt.
#include "cdrom_state.h"

#include "psx/audio_trace.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace cdrom {
namespace {

constexpr int kOutRate = 44'100;
constexpr int kXaUnitSamples = 28;
// A group is 16 header bytes and then 28 words of 4 bytes: 16 + 28 * 4 = 128. Each unit owns one
// nibble in every word.
constexpr int kXaGroupDataOffset = 16;
constexpr int kXaGroupParamOffset = 4;
constexpr int kSilentRunMin = 64;
// Lies just above the 28 bits that hold a run's length and start, so adding it marks a run found
// after resampling without disturbing them.
constexpr uint32_t kSilentRunResampled = 0x10000000;
constexpr int kReportEvery = 10;  // sectors within a second

// Predictor weights in 64ths for the last sample and the one before it, indexed by the filter
// number.
constexpr int32_t kK0[4] = {0, 60, 115, 98};
constexpr int32_t kK1[4] = {0, 0, -52, -55};

// Module buffers rather than stack ones: device service can run on a guest thread's fiber stack.
int16_t s_decoded[kXaMaxDecoded * 2];
int16_t s_resampled[kXaMaxResampled * 2];
int16_t s_cdda[kCddaFrames * 2];

int16_t clamp16(int32_t v) { return int16_t(std::clamp(v, -32'768, 32'767)); }

// One unit of 28 samples from the nibbles of bytes data[4k] (high or low half), into every
// step-th sample of out.
void decode_unit(const uint8_t* data, bool high, uint8_t param, int32_t hist[2], int16_t* out, int step)
{
    // The low four bits are a range, the next two the filter. Param 0x12 gives shift 10 and filter
    // 1; ranges 13 to 15 would go negative and are held at shift 0.
    const int shift = std::max(0, 12 - (param & 0x0F));
    const int filter = (param >> 4) & 3;
    const int32_t k0 = kK0[filter], k1 = kK1[filter];
    int32_t h1 = hist[0], h2 = hist[1];
    for (int k = 0; k < kXaUnitSamples; ++k) {
        const uint8_t byte = data[4 * k];
        // The nibble is moved to the top of a byte so that the cast and the right shift extend its
        // sign: byte 0xF3 gives -1 from the high half and 3 from the low.
        const int32_t nibble = int32_t(int8_t(uint8_t(high ? byte & 0xF0 : byte << 4))) >> 4;
        // With param 0x12, nibble 3 and a history of 1000 and 0, this is 3072 + ((60000 + 32) >>
        // 6) = 4010. The clamped value enters the history, so saturation also shapes the samples
        // that follow.
        const int32_t sample = clamp16(nibble * (1 << shift) + ((h1 * k0 + h2 * k1 + 32) >> 6));
        h2 = h1;
        h1 = sample;
        out[k * step] = int16_t(sample);
    }
    hist[0] = h1;
    hist[1] = h2;
}

// Reports runs of at least 64 all-zero frames to the audio trace.
void report_silent_runs(const int16_t* frames, int count, int32_t lba, uint32_t tag)
{
    int run_start = -1;
    // One step past the last frame counts as not silent, which closes a run that reaches the end
    // of the buffer.
    for (int i = 0; i <= count; ++i) {
        const bool silent = i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
        if (silent) {
            if (run_start < 0)
                run_start = i;
            continue;
        }
        if (run_start >= 0 && i - run_start >= kSilentRunMin) {
            // Length takes bits 0 to 13 and start bits 14 to 27: 64 frames from frame 100 become
            // 0x190040.
            const uint32_t len = uint32_t(std::min(i - run_start, 0x3FFF));
            audio_trace_event(AUDIO_EV_CD_SILENT_RUN, lba, (len | ((uint32_t(run_start) << 14) & 0x0FFFC000u)) + tag);
        }
        run_start = -1;
    }
}

uint8_t bcd(uint32_t v) { return to_bcd(v); }

// The 8-byte position report of a CD-DA sector: stat, track, index, position, peak.
void report_cdda_position(const int16_t* frames)
{
    // Disc positions start two seconds, or 150 sectors, before LBA 0, so LBA 0 is reported as
    // 00:02:00.
    const int32_t absolute = cd.cdda_lba + 150;
    const int32_t sector = absolute % 75;
    const int32_t start = int32_t(iso_cdda_track_start_lba(iso_handle, cd.cdda_track));
    int32_t peak = 0;
    for (int i = 0; i < kCddaFrames * 2; ++i)
        peak = std::max(peak, std::abs(int32_t(frames[i])));
    // A sample of -32768 has magnitude 32768, which is brought back into 15 bits.
    peak = std::min(peak, 0x7FFF);
    uint8_t pos[3];
    // The caller reports at sectors 0, 10, 20 and so on, so reports alternate: even tens give the
    // disc position, odd tens the position within the track.
    if ((sector / kReportEvery) & 1) {
        // Before the track's start the distance counts down towards it, and the index byte below
        // is 0 there.
        const int32_t rel = std::abs(cd.cdda_lba - start);
        pos[0] = bcd(uint32_t(rel / 4500));
        // The added 0x80 marks the position as track-relative; BCD seconds stop at 0x59, so it
        // can't carry.
        pos[1] = uint8_t(bcd(uint32_t(rel / 75 % 60)) + 0x80);
        pos[2] = bcd(uint32_t(rel % 75));
    } else {
        pos[0] = bcd(uint32_t(absolute / 4500));
        pos[1] = bcd(uint32_t(absolute / 75 % 60));
        pos[2] = bcd(uint32_t(sector));
    }
    respond({cd.stat_reg, bcd(uint32_t(cd.cdda_track)), uint8_t(cd.cdda_lba >= start ? 1 : 0), pos[0], pos[1], pos[2],
             uint8_t(peak), uint8_t(peak >> 8)});
    set_irq(1);
}

// Whether the playing track still holds cdda_lba.
bool cdda_track_goes_on(int track, int tracks)
{
    // A track ends where the next one's pregap begins; the last track, or a number outside the
    // table, ends with the disc. A bound of 0 counts as unknown and lets play go on.
    if (track >= 1 && track < tracks) {
        const uint32_t next = iso_cdda_track_pregap_lba(iso_handle, track + 1);
        return next == 0 || int64_t(cd.cdda_lba) < int64_t(next);
    }
    const uint32_t total = iso_cdda_sector_count(iso_handle);
    return total == 0 || int64_t(cd.cdda_lba) < int64_t(total);
}

void play_cdda_sector()
{
    if (!iso_read_cdda_sector(iso_handle, cd.cdda_lba, reinterpret_cast<char*>(s_cdda), kRawSectorBytes))
        std::memset(s_cdda, 0, sizeof s_cdda);  // unreadable: silence
    // Samples are little-endian on the disc.
    for (int16_t& v : s_cdda) {
        uint8_t b[2];
        std::memcpy(b, &v, 2);
        v = int16_t(uint16_t(b[0] | b[1] << 8));
    }
    // A report is skipped, not postponed, while an interrupt is unacknowledged; the next chance
    // comes with the next multiple of ten sectors or the next second.
    if ((cd.mode_reg & kModeReport) && !cd.irq_flag && (cd.cdda_lba + 150) % 75 % kReportEvery == 0)
        report_cdda_position(s_cdda);
    // Muting comes after the report, so the peak still shows the disc's level. The silent sector
    // is pushed all the same, which keeps the sound processor supplied.
    if (cd.cd_muted)
        std::memset(s_cdda, 0, sizeof s_cdda);
    apply_volume_matrix(s_cdda, kCddaFrames);
    spu_cd_audio_push(s_cdda, kCddaFrames);
    ++cd.cdda_sectors_played;
    trace_cdrom('d', 0, cd.cdda_lba, cd.cdda_track);
    // Added rather than assigned, so lateness carries over and the average rate holds: a delay of
    // -100 becomes 451,484.
    cd.cdda_delay = int32_t(std::min<int64_t>(int64_t(cd.cdda_delay) + kSector1x, INT32_MAX));
    ++cd.cdda_lba;

    const int track = cd.cdda_track;
    const int tracks = iso_cdda_track_count(iso_handle);
    if (cdda_track_goes_on(track, tracks))
        return;
    // Play stops at a track's end under auto-pause, after the last track, or before a data track.
    if ((cd.mode_reg & kModeAutoPause) || track >= tracks || !iso_cdda_track_is_audio(iso_handle, track + 1)) {
        cd.cdda_playing = 0;
        cd.cdda_track = 0;
        cd.cdda_delay = 0;
        cd.stat_reg &= uint8_t(~kStatPlaying);
        // The playing state is already cleared and the end marked as pending when the delivery
        // step runs.
        cd.cdda_data_end_pending = 1;
        deliver_cdda_data_end();
    } else {
        // cdda_lba is left alone, so the next track's pregap is played through without a gap.
        cd.cdda_track = track + 1;
    }
}

}  // namespace

// Reads raw up to byte 2327 and writes 2,016 stereo or 4,032 mono frames, two values each. The
// histories carry the predictor from one sector to the next, so a stream's sectors must be decoded
// in order.
int xa_decode_sector(const uint8_t* raw, bool stereo, int32_t hist_l[2], int32_t hist_r[2], int16_t* out)
{
    const uint8_t* groups = raw + kXaDataOffset;
    int frames = 0;
    for (int g = 0; g < kXaGroups; ++g) {
        const uint8_t* group = groups + g * kXaGroupBytes;
        const uint8_t* params = group + kXaGroupParamOffset;
        const uint8_t* data = group + kXaGroupDataOffset;
        if (stereo) {
            for (int j = 0; j < 4; ++j) {
                int16_t* at = out + 2 * (frames + j * kXaUnitSamples);
                // Low nibbles hold the left channel and high nibbles the right, each with its own
                // parameter and history; step 2 interleaves them.
                decode_unit(data + j, false, params[2 * j], hist_l, at, 2);
                decode_unit(data + j, true, params[2 * j + 1], hist_r, at + 1, 2);
            }
            frames += 4 * kXaUnitSamples;
        } else {
            for (int unit = 0; unit < 8; ++unit) {
                int16_t* at = out + 2 * frames;
                // Two units share each byte column: unit 5 is the high half of column 2.
                decode_unit(data + unit / 2, unit & 1, params[unit], hist_l, at, 2);
                for (int k = 0; k < kXaUnitSamples; ++k)
                    at[2 * k + 1] = at[2 * k];
                frames += kXaUnitSamples;
            }
        }
    }
    if (!stereo) {
        hist_r[0] = hist_l[0];
        hist_r[1] = hist_l[1];
    }
    return frames;
}

// p / wrap is the position between input frames j and j + 1. At 37,800 Hz the step is 6 of 7, so
// 2,016 frames become 2,352; at 18,900 Hz it is 3 of 7, so 4,032 become 9,408. Those counts use up
// whole cycles, so restarting p at 0 for each sector loses no phase.
int xa_resample(const int16_t* in, int count, int rate, int16_t* out)
{
    // Both XA rates are multiples of 6,300 = 44,100 / 7, so the phase p is too: (b - a) * p / 44,100
    // equals (b - a) * (p / 6,300) / 7, truncated alike, in 32-bit arithmetic.
    constexpr int kUnit = kOutRate / 7;
    const bool sevenths = rate > 0 && rate % kUnit == 0;
    const int32_t step = sevenths ? rate / kUnit : rate;
    const int32_t wrap = sevenths ? 7 : kOutRate;
    int n = 0;
    int32_t p = 0;
    int j = 0;
    // The output bound protects the buffer and also ends the loop for a rate of 0, where j would
    // never move.
    while (j < count && n < kXaMaxResampled) {
        // The last frame is paired with itself, so nothing is read past the input.
        const int next = j + 1 < count ? j + 1 : j;
        for (int c = 0; c < 2; ++c) {
            const int32_t a = in[2 * j + c], b = in[2 * next + c];
            // In sevenths the product is at most 65,535 * 6, which fits 32 bits; with a wrap of
            // 44,100 it may not, hence the wider type.
            const int32_t delta = sevenths ? (b - a) * p / 7 : int32_t(int64_t(b - a) * p / kOutRate);
            out[2 * n + c] = int16_t(a + delta);
        }
        ++n;
        p += step;
        while (p >= wrap) {
            p -= wrap;
            ++j;
        }
    }
    return n;
}

void apply_volume_matrix(int16_t* frames, int count)
{
    const int32_t ll = cd_decode_vol[0], lr = cd_decode_vol[1], rl = cd_decode_vol[2], rr = cd_decode_vol[3];
    // 0x80 is unity gain, so this matrix would change nothing.
    if (ll == 0x80 && rr == 0x80 && lr == 0 && rl == 0)
        return;
    for (int i = 0; i < count; ++i) {
        const int32_t l = frames[2 * i], r = frames[2 * i + 1];
        // Both inputs were copied first because the left result overwrites its source. Gains reach
        // almost 2, so the sum can saturate: 20,000 at 0xFF gives 39,843, clamped to 32,767.
        frames[2 * i] = clamp16(((l * ll) >> 7) + ((r * rl) >> 7));
        frames[2 * i + 1] = clamp16(((l * lr) >> 7) + ((r * rr) >> 7));
    }
}

bool play_xa_sector(const uint8_t* raw, const uint8_t sub[4], int32_t lba)
{
    const uint8_t file = sub[0], channel = sub[1], coding = sub[3];
    const uint32_t identity = uint32_t(file) << 16 | uint32_t(channel) << 8 | coding;
    if ((cd.mode_reg & kModeXaFilter) && (file != cd.filter_file || channel != cd.filter_channel)) {
        trace_cdrom('a', 0, int(identity), 0);
        return false;
    }
    if (coding & 0x38) {  // 8-bit samples or a rate other than 37,800 / 18,900 Hz
        trace_cdrom('X', 0, int(identity), 0);
        return false;
    }
    const int rate = (coding & 0x04) ? 18'900 : 37'800;
    const bool stereo = coding & 0x01;
    // A new file, channel or coding starts from a zero history, since predicting from another
    // stream's samples would distort its first units. Refused sectors returned earlier and leave
    // the current stream's history intact.
    if (!cd.xa_stream_active || file != cd.xa_stream_file || channel != cd.xa_stream_channel ||
        coding != cd.xa_stream_coding) {
        cd.xa_hist_l[0] = cd.xa_hist_l[1] = cd.xa_hist_r[0] = cd.xa_hist_r[1] = 0;
        cd.xa_stream_file = file;
        cd.xa_stream_channel = channel;
        cd.xa_stream_coding = coding;
        cd.xa_stream_active = 1;
    }
    const int decoded = xa_decode_sector(raw, stereo, cd.xa_hist_l, cd.xa_hist_r, s_decoded);
    report_silent_runs(s_decoded, decoded, lba, 0);
    const int frames = xa_resample(s_decoded, decoded, rate, s_resampled);
    apply_volume_matrix(s_resampled, frames);
    // Checked again after the volume matrix, so sound silenced by zero volumes shows up here but
    // not in the first check.
    report_silent_runs(s_resampled, frames, lba, kSilentRunResampled);
    spu_cd_audio_push(s_resampled, frames);
    trace_cdrom('A', 0, int(uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(coding) << 8 | ((frames / 32) & 0xFF)),
                0);
    return true;
}

// Counts n down in the units of kSector1x and plays what has fallen due. From a delay of 1,000, n
// = 500,000 leaves -499,000: one sector brings it to -47,416, a second to 404,168, and the loop
// ends.
void advance_cdda(uint32_t n)
{
    const int64_t left = int64_t(cd.cdda_delay) - n;
    // The countdown runs even when nothing plays, so it is floored rather than allowed to wrap
    // round to a positive delay.
    cd.cdda_delay = int32_t(std::max<int64_t>(left, INT32_MIN));
    if (cd.cdda_delay > 0)
        return;
    for (int played = 0; played < 16 && cd.cdda_playing && cd.cdda_delay < 1; ++played)
        play_cdda_sector();
    if (cd.cdda_playing && cd.cdda_delay < 1)
        cd.cdda_delay = int32_t(kSector1x);  // more than 16 sectors behind: the backlog is dropped
}

}  // namespace cdrom
