// Debug commands: the memory-card slots and buffers, the SPU's state, voices, sound RAM and event
// ring, the audio taps, events and host output, the SIO byte ring, the guest kernel's event blocks, and the fixed answers of the traces
// this system does not record.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "debug_server_internal.h"
#include "psx/cpu_state.h"
#include "psx/debug_server.h"
#include "psx/frame_count.h"
#include "psx/memcard.h"
#include "psx/memory.h"
#include "psx/sio_diag.h"
#include "psx/spu.h"
#include "psx/audio_trace.h"

// The host audio output lives in the audio library, which not every program links (all zero then).
extern "C" int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflows,
                                   double* adjust, int* legacy, int* host_rate) __attribute__((weak));

namespace {

// Size of one 128 KiB card image. The buffer dump bounds both the offset and the length by it.
constexpr uint32_t kCardBytes = 131072;

// Pulls a requested count to the nearest limit instead of refusing it, so the sizes computed from
// it stay bounded. With limits 1 and 4096, a request for 0 or -5 becomes 1 and one for 9999
// becomes 4096.
int clamp_range(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Failure reply whose text field has a name picked by the caller; the audio and SPU handlers pass
// "err". Neither string is escaped here, so both must be plain text without quotes or backslashes.
void send_error_key(int id, const char* key, const char* text)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"%s\":\"%s\"}", id, key, text);
}

// Two hex digits per byte into out (2 * n + 1 bytes).
void hex_bytes(const uint8_t* bytes, size_t n, char* out, bool upper)
{
    static const char kLower[] = "0123456789abcdef", kUpper[] = "0123456789ABCDEF";
    const char* digits = upper ? kUpper : kLower;
    for (size_t i = 0; i < n; ++i) {
        // High nibble first, so the text reads in the usual order: 0x3F becomes '3' and then 'f'
        // or 'F'.
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    // With n at 0 this is the sole write, which leaves a valid empty string.
    out[2 * n] = '\0';
}

// A card path as a JSON string body: quote and backslash escaped, control bytes as \u00XX, at
// most 1023 bytes, ending before the first escape that would not fit.
void escape_path(const char* path, char out[1024])
{
    size_t n = 0;
    // A null path reads as an empty one. The bytes are taken as unsigned so that values from 0x80
    // up do not turn negative and pass for control bytes below; they are copied as they are.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path ? path : ""); *p; ++p) {
        char piece[8];
        size_t len;
        if (*p == '"' || *p == '\\') {
            piece[0] = '\\';
            piece[1] = char(*p);
            len = 2;
        } else if (*p < 0x20) {
            std::snprintf(piece, sizeof piece, "\\u00%02X", *p);
            len = 6;
        } else {
            piece[0] = char(*p);
            len = 1;
        }
        // The piece is tested as a whole, so an escape is never cut in half. At n = 1020 a
        // six-byte escape would reach 1026, so the text ends at 1020; the limit of 1023 keeps one
        // byte for the terminator.
        if (n + len > 1023)
            break;
        std::memcpy(out + n, piece, len);
        n += len;
    }
    out[n] = '\0';
}

// Sends one ring record as a complete JSON object without a separator. The callers send the comma
// first, because they alone know whether an entry went out before this one.
void send_sio_entry(const SioTraceEntry& e)
{
    debug_server_send_fmt("{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%u,\"mc_post\":%u,\"dev_pre\":%u,"
                          "\"dev_post\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%u,\"irq_cd\":%u,"
                          "\"in_exc\":%u,\"ctr\":%u,\"sr\":\"0x%08X\",\"slot0\":%u,\"slot1\":%u}",
                          e.seq, e.tx, e.rx, e.card_state_before, e.card_state_after, e.device_before, e.device_after,
                          e.ctrl, e.func, e.card_aborted, e.countdown, e.in_exception, e.ram_7514, e.sr,
                          e.saved_state[0], e.saved_state[1]);
}

// Builds a little-endian word from four single byte reads, so the address needs no alignment.
// Bytes 78 56 34 12 in rising order give 0x12345678. The mask keeps anything above the low eight
// bits of a read out of its neighbours.
uint32_t guest_word(uint32_t addr)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i)
        v |= (psx_read_byte(addr + i) & 0xFFu) << (8 * i);
    return v;
}

// Kind 0 and any number past the table give "?", so an unexpected record still prints. The bound
// is the last index of the table and has to grow together with it.
const char* spu_event_kind(unsigned kind)
{
    static const char* const kNames[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return kind <= 5 ? kNames[kind] : "?";
}

// Works like spu_event_kind with its own table, whose last index is 10. The longest name also
// counts towards the space per event that handle_audio_events reserves.
const char* audio_event_kind(unsigned kind)
{
    static const char* const kNames[] = {"?",      "REG",     "RENDER", "SKIP",    "UNDERRUN", "MUTE",
                                         "UNMUTE", "CD_PUSH", "DMA",    "XA_ZERO", "SINK_DROP"};
    return kind <= 10 ? kNames[kind] : "?";
}

// A base-prefix integer given quoted or bare; def when absent or not a number.
long long text_int(const char* line, const char* key, long long def)
{
    char text[32];
    if (!json_get_str(line, key, text, sizeof text) || !text[0])
        return def;
    char* end = nullptr;
    // Base 0 lets the prefix choose: "0x10" gives 16, "010" gives 8 and "10" gives 10. Text after
    // the digits is ignored, so "12abc" gives 12, and a number too large for the type is held at
    // its limit.
    const long long v = std::strtoll(text, &end, 0);
    return end == text ? def : v;
}

}  // namespace

// Joins three sources in one reply: the counters of the audio trace, the state of the host output,
// and the SPU's own output queue. The first part leaves its JSON object open, and the last add
// closes it.
void handle_audio_stats(int id, const char*)
{
    AudioTraceStats st{};
    audio_trace_get_stats(&st);
    char text[2048];
    DebugText t{text, sizeof text, 0};
    t.add("{\"id\":%d,\"ok\":true,\"taps\":[", id);
    static const char* const kTaps[3] = {"spu_out", "cd_in", "host"};
    for (int i = 0; i < 3; ++i)
        t.add("%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%u,\"rate\":%d}", i ? "," : "",
              kTaps[i], (unsigned long long)st.frames[i], (unsigned long long)st.nonzero[i],
              (unsigned long long)st.loud[i], st.peak[i], audio_trace_tap_rate(i));
    t.add("],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,\"queue_lowater\":%u,"
          "\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,",
          (unsigned long long)st.pump_calls, (unsigned long long)st.pump_skips, (unsigned long long)st.underruns,
          st.high_water, st.low_water, (unsigned long long)st.mute_events, (unsigned long long)st.unmute_events,
          (unsigned long long)st.event_total);
    // These starting values are what the reply shows when the host output function is not linked.
    double fill = 0, target = 0, adjust = 0;
    uint64_t underruns = 0, overflows = 0;
    int legacy = 0, host_rate = 0;
    // A weak function that is not linked has a null address, so it must be tested before the call.
    // Without it the reply says active 0, host rate 0 and, as legacy stays 0, mode "bridge-pull".
    const int active = psx_audio_out_stats ? psx_audio_out_stats(&fill, &target, &underruns, &overflows, &adjust,
                                                                 &legacy, &host_rate)
                                           : 0;
    // The "underruns" in this object comes from the host output, while the field of the same name
    // at the top level comes from the trace counters. The two are separate counts and need not
    // agree.
    t.add("\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,"
          "\"overflow_drops\":%llu,\"correction\":%.5f},\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
          active, legacy ? "legacy-push" : "bridge-pull", host_rate, fill, target, (unsigned long long)underruns,
          (unsigned long long)overflows, adjust, spu_output_available(), (unsigned long long)spu_output_overflow_drops());
    debug_server_send_line(text);
}

void handle_audio_wav(int id, const char* line)
{
    char path[512];
    if (!json_get_str(line, "path", path, sizeof path) || !path[0]) {
        send_error_key(id, "err", "missing path");
        return;
    }
    const int tap = debug_req_int(line, "tap", 0);
    // Read as a wide number so that it can be given quoted, in hex, or beyond the range of an int.
    // An absent count is passed on as 0.
    const long long count = text_int(line, "count", 0);
    (void)text_int(line, "start", -1);  // this build's dump takes the newest frames only
    // The count is bounded before it is narrowed. A negative one becomes 0 and a huge one
    // 0xFFFFFFFF, whereas a bare cast would turn 4294967297 into 1.
    const int frames = audio_trace_dump_wav(tap, path, count < 0 ? 0u : uint32_t(std::min<long long>(count, 0xFFFFFFFFll)));
    // A negative result is the failure signal. A result of 0 frames would still be answered with
    // ok.
    if (frames < 0) {
        send_error_key(id, "err", "dump failed (bad tap/path or empty ring)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%d,\"rate\":%d,\"tap_total\":%llu}", id, tap,
                          frames, audio_trace_tap_rate(tap), (unsigned long long)audio_trace_tap_total(tap));
}

void handle_audio_events(int id, const char* line)
{
    const uint32_t count = uint32_t(clamp_range(debug_req_int(line, "count", 256), 1, 8192));
    DebugHeap<AudioTraceEvent> events = debug_heap<AudioTraceEvent>(count);
    if (!events) {
        send_error_key(id, "err", "alloc");
        return;
    }
    // The returned number is held to what was allocated, so the loop below stays inside the array
    // whatever the call reports.
    const uint32_t n = std::min(audio_trace_events_get(events.get(), count), count);
    // An event takes about 130 characters with all its numbers at full width, so 192 each leaves a
    // margin, and the extra 256 covers the header and the closing text. The largest request, 8192
    // events, comes to 1573120 bytes. Longer names or new fields have to be weighed against this.
    const size_t size = size_t(n) * 192 + 256;
    DebugHeap<char> buf = debug_heap<char>(size);
    if (!buf) {
        send_error_key(id, "err", "alloc");
        return;
    }
    DebugText t{buf.get(), size, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
          (unsigned long long)audio_trace_events_total(), n);
    for (uint32_t i = 0; i < n; ++i) {
        const AudioTraceEvent& e = events.get()[i];
        // "smp" is the frame count of the first tap at the time of the event, which places it on
        // the audio time line. "a" shows the low 32 bits of the value as unsigned hex, so -1 reads
        // as 0xFFFFFFFF.
        t.add("%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}", i ? "," : "",
              (unsigned long long)e.seq, (unsigned long long)e.tap0_frames, e.frame, audio_event_kind(e.type),
              uint32_t(e.value), e.extra);
    }
    t.add("]}");
    debug_server_send_line(t.buf);
}

void handle_mc_status(int id, const char*)
{
    // Holds an escaped path of up to 1023 characters plus the fixed keys and numbers around it,
    // which need well under 200 more.
    char slots[2][1400];
    for (int s = 0; s < 2; ++s) {
        const char* path = nullptr;
        uint8_t header[2] = {0, 0};
        int present = 0, dirty = 0;
        memcard_debug_info(s, &path, header, &present, &dirty);
        char escaped[1024];
        escape_path(path, escaped);
        char magic[3];
        // Bytes outside printable ASCII show as '?', while magic_hex keeps the real values. Header
        // bytes 4D 43 give "MC" and "4D43"; bytes 00 43 give "?C" and "0043".
        for (int i = 0; i < 2; ++i)
            magic[i] = header[i] >= 32 && header[i] <= 126 ? char(header[i]) : '?';
        magic[2] = '\0';
        // the magic is escaped too: a quote or backslash in the header stays valid JSON
        char magic_json[8];
        // Two printable characters grow to four at most when both are escaped, so 8 bytes are
        // enough.
        debug_json_escape(magic, magic_json, sizeof magic_json);
        std::snprintf(slots[s], sizeof slots[s],
                      "{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\","
                      "\"flush_result\":%d}",
                      present ? "true" : "false", dirty ? "true" : "false", escaped, magic_json, header[0], header[1],
                      memcard_last_flush_result(s));
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot0\":%s,\"slot1\":%s}", id, slots[0], slots[1]);
}

// Sends part of a card's buffer as hex. The checks run in a fixed order, slot, offset, then
// length, so a request with several bad values gets the error of the first one.
void handle_card_buffer_dump(int id, const char* line)
{
    const int slot = debug_req_int(line, "slot", 0);
    if (slot < 0 || slot > 1) {
        debug_send_error(id, "bad slot");
        return;
    }
    const int offset = debug_req_int(line, "offset", 0);
    // An offset equal to the card size passes here, but nothing is left to read behind it, so the
    // request still ends in an error reply further down.
    if (offset < 0 || uint32_t(offset) > kCardBytes) {
        debug_send_error(id, "bad offset");
        return;
    }
    int len = debug_req_int(line, "len", 256);
    if (len <= 0) {
        debug_send_error(id, "bad len");
        return;
    }
    // Cuts the length at the end of the card: offset 131000 with len 256 leaves 72 bytes. The
    // subtraction cannot wrap, because the offset was checked against the card size above.
    const uint32_t want = std::min<uint32_t>(std::min<uint32_t>(uint32_t(len), kCardBytes), kCardBytes - uint32_t(offset));
    DebugHeap<uint8_t> bytes = debug_heap<uint8_t>(want);
    // Two digits for each byte and one place for the terminator, as hex_bytes requires.
    DebugHeap<char> text = debug_heap<char>(size_t(want) * 2 + 1);
    if (!bytes || !text) {
        debug_send_error(id, "alloc failed");
        return;
    }
    const uint32_t got = want ? memcard_debug_read_buffer(slot, uint32_t(offset), want, bytes.get()) : 0;
    if (got == 0) {
        debug_send_error(id, "slot empty or read failed");
        return;
    }
    // The digits and the "len" in the reply use the same smaller number, so they agree when the
    // read returns fewer bytes than asked for.
    hex_bytes(bytes.get(), std::min(got, want), text.get(), false);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%u,\"hex\":\"%s\"}", id, slot, offset,
                          std::min(got, want), text.get());
}

// Reads two snapshots one after the other: the first supplies the volumes and the running
// counters, the second the register state such as masks, reverb and noise. Neither call changes
// anything in this handler's reply to the other, so a field has to be looked up in the right one.
void handle_spu_status(int id, const char*)
{
    SpuDebugInfo d{};
    spu_debug_info(&d);
    SpuGlobalState g{};
    spu_get_global_state(&g);
    // The masks carry one bit per voice for 24 voices, hence the cut to 0xFFFFFF and six digits.
    // Addresses are cut to five digits and the capture position to three, so the hex fields keep
    // their width.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
        "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%d,\"peak\":%d,"
        "\"cd_frames\":%llu,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
        "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
        "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
        "\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
        "\"sweep_main\":%u}",
        id, d.spucnt, d.active_mask & 0xFFFFFFu, d.main_vol_l, d.main_vol_r, d.cd_vol_l, d.cd_vol_r, d.key_on_count,
        (unsigned long long)d.frames_rendered, (unsigned long long)d.frames_nonzero, d.last_peak, d.peak,
        (unsigned long long)d.cd_queued, (unsigned long long)d.cd_pushed, (unsigned long long)d.cd_overflow,
        (unsigned long long)d.cd_underflow, g.pitch_mod & 0xFFFFFFu, g.noise_mode & 0xFFFFFFu,
        g.reverb_enable & 0xFFFFFFu, g.endx & 0xFFFFFFu, g.irq_flag, g.irq_addr & 0xFFFFFu, g.reverb_on,
        g.reverb_start & 0xFFFFFu, g.reverb_cur & 0xFFFFFu, g.capture_pos & 0xFFFu, g.noise,
        g.sweep_l_mask & 0xFFFFFFu, g.sweep_r_mask & 0xFFFFFFu, g.main_sweep_bits);
}

void handle_spu_voices(int id, const char*)
{
    // A voice takes under 400 characters even with all numbers at full width, so 24 of them and
    // the header stay below 10000. New fields have to fit in what remains.
    constexpr size_t kSize = 16384;
    DebugHeap<char> buf = debug_heap<char>(kSize);
    if (!buf) {
        send_error_key(id, "err", "alloc");
        return;
    }
    SpuGlobalState g{};
    spu_get_global_state(&g);
    DebugText t{buf.get(), kSize, 0};
    t.add("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
          "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
          "\"active_mask\":\"0x%06X\",\"voices\":[",
          id, g.spucnt, g.main_vol_l, g.main_vol_r, g.kon_latch & 0xFFFFFFu, g.koff_latch & 0xFFFFFFu,
          g.pitch_mod & 0xFFFFFFu, g.noise_mode & 0xFFFFFFu, g.reverb_enable & 0xFFFFFFu, g.endx & 0xFFFFFFu,
          g.active_mask & 0xFFFFFFu);
    for (uint32_t v = 0; v < 24; ++v) {
        SpuVoiceState s{};
        spu_get_voice_state(v, &s);
        // "start" and "loop" are multiplied by 8 because the SPU's address registers count in
        // units of 8 bytes: 0x0200 prints as 0x01000. "cur_addr" and "repeat_addr" are printed as
        // they come. Mind the names: "loop" comes from repeat, while "repeat_addr" comes from
        // loop_addr.
        t.add("%s{\"v\":%u,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
              "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
              "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%u,"
              "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%u,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
              v ? "," : "", v, s.active, s.vol_l, s.vol_r, s.pitch, uint32_t(s.start) * 8, uint32_t(s.repeat) * 8,
              s.adsr1, s.adsr2, s.block_addr, s.loop_addr, s.block_flags, s.position, s.pitch_counter, s.env_level,
              s.env_phase, s.cur_vol_l, s.cur_vol_r);
    }
    t.add("]}");
    debug_server_send_line(t.buf);
}

void handle_spu_ram(int id, const char* line)
{
    const uint32_t addr = uint32_t(debug_req_int(line, "addr", 0));
    const uint32_t len = uint32_t(clamp_range(debug_req_int(line, "len", 16), 1, 4096));
    DebugHeap<uint8_t> bytes = debug_heap<uint8_t>(len);
    DebugHeap<char> text = debug_heap<char>(size_t(len) * 2 + 1);
    if (!bytes || !text) {
        send_error_key(id, "err", "alloc");
        return;
    }
    // The "len" in the reply is this number, which can be smaller than the length asked for.
    const uint32_t got = std::min(spu_ram_peek(addr, bytes.get(), len), len);
    // Capital digits here, small ones in the card dump. A client that compares the two texts has
    // to fold the case.
    hex_bytes(bytes.get(), got, text.get(), true);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id, addr, got,
                          text.get());
}

void handle_spu_events(int id, const char* line)
{
    const uint32_t count = uint32_t(clamp_range(debug_req_int(line, "count", 256), 1, 4096));
    DebugHeap<SpuEvent> events = debug_heap<SpuEvent>(count);
    if (!events) {
        send_error_key(id, "err", "alloc");
        return;
    }
    const uint32_t n = std::min(spu_event_get(events.get(), count), count);
    // The voice registers make these events longer than the audio ones, so each gets 256 bytes
    // instead of 192.
    const size_t size = size_t(n) * 256 + 256;
    DebugHeap<char> buf = debug_heap<char>(size);
    if (!buf) {
        send_error_key(id, "err", "alloc");
        return;
    }
    DebugText t{buf.get(), size, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, (unsigned long long)spu_event_total(), n);
    for (uint32_t i = 0; i < n; ++i) {
        const SpuEvent& e = events.get()[i];
        // The key-on details, pitch, address, envelope and volumes, are printed for each kind of
        // event, so the entries all have the same shape and clients need not look at the kind
        // before reading them.
        t.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%u,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
              "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
              i ? "," : "", (unsigned long long)e.seq, e.frame, spu_event_kind(e.kind), e.voice, e.pitch, e.addr,
              e.adsr1, e.adsr2, e.vol_l, e.vol_r);
    }
    t.add("]}");
    debug_server_send_line(t.buf);
}

void handle_spu_events_reset(int id, const char*)
{
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// Sends the newest entries of the SIO ring, oldest first, as a header, the entries with commas
// between them, and a closing piece. Since nothing is collected in a buffer, the count needs no
// allocation.
void handle_sio_trace(int id, const char* line)
{
    const uint32_t count = uint32_t(clamp_range(debug_req_int(line, "count", 64), 1, int(SIO_TRACE_ENTRIES)));
    const SioTraceEntry* ring = nullptr;
    uint32_t index = 0;
    const uint32_t total = sio_get_trace(&ring, &index);
    // Held to what was asked for, what was ever recorded and what the ring can hold. A missing
    // ring gives 0, and then just the empty frame of the reply is sent.
    const uint32_t n = ring ? std::min({count, total, SIO_TRACE_ENTRIES}) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, n);
    // Steps back n places from the index, where the ring continues. With 8 slots, index 2 and n 5,
    // start is (2 + 8 - 5) % 8 = 5, and slots 5, 6, 7, 0, 1 follow. Adding the size first keeps
    // the unsigned subtraction from wrapping; a full ring has n % size = 0 and starts at the index
    // itself.
    const uint32_t start = (index + SIO_TRACE_ENTRIES - n % SIO_TRACE_ENTRIES) % SIO_TRACE_ENTRIES;
    for (uint32_t k = 0; k < n; ++k) {
        if (k)
            debug_server_send_line(",");
        send_sio_entry(ring[(start + k) % SIO_TRACE_ENTRIES]);
    }
    debug_server_send_line("]}\n");
}

// Sends the entries around one sequence number, for looking at what led up to a byte and what
// followed. Unlike handle_sio_trace it goes by sequence number and not by the write position.
void handle_sio_trace_window(int id, const char* line)
{
    const int seq = debug_req_int(line, "seq", -1);
    if (seq < 0) {
        debug_send_error(id, "missing seq");
        return;
    }
    // A negative distance counts as 0, so the cast cannot turn it into a huge one.
    const uint32_t before = uint32_t(std::max(debug_req_int(line, "before", 8), 0));
    const uint32_t after = uint32_t(std::max(debug_req_int(line, "after", 16), 0));
    const SioTraceEntry* ring = nullptr;
    uint32_t index = 0;
    const uint64_t total = sio_get_trace(&ring, &index);
    // The first sequence number the ring can still hold; older ones have been overwritten.
    const uint64_t oldest = total > SIO_TRACE_ENTRIES ? total - SIO_TRACE_ENTRIES : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq\":%d,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)oldest, seq);
    unsigned emitted = 0;
    // The test for total matters because total - 1 below would wrap to the largest number on an
    // empty trace.
    if (total > 0 && ring) {
        // With seq 100, before 8, after 16 and total 110, the window runs from 92 to 109. With seq
        // 3 and before 8 it starts at 0 instead of wrapping. A window wholly outside the recorded
        // range gives lo above hi, and the loop does not run.
        const uint64_t lo = std::max<uint64_t>(before > uint32_t(seq) ? 0 : uint64_t(seq) - before, oldest);
        const uint64_t hi = std::min<uint64_t>(uint64_t(seq) + after, total - 1);
        for (uint64_t i = lo; i <= hi; ++i) {
            const SioTraceEntry& e = ring[i % SIO_TRACE_ENTRIES];
            // The slot has to carry the sequence number looked for; one that holds a different
            // entry is left out.
            if (e.seq != uint32_t(i))
                continue;
            // The comma depends on what was sent and not on i, because entries can be skipped, the
            // first ones included.
            if (emitted)
                debug_server_send_line(",");
            send_sio_entry(e);
            ++emitted;
        }
    }
    // The count comes last since it is known only after the walk.
    debug_server_send_fmt("],\"emitted\":%u}\n", emitted);
}

// ---- traces this system does not record: fixed shapes, keys accepted ----

void handle_chain_trace(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

// Pieces: header, then the closing text.
void handle_empty_trace_pieces(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
    debug_server_send_line("]}\n");
}

void handle_empty_byte_seq_window(int id, const char* line)
{
    // The key is still required, so a request without it gets an error here and not an empty list.
    const int byte_seq = debug_req_int(line, "byte_seq", -1);
    if (byte_seq < 0) {
        debug_send_error(id, "missing byte_seq");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[", id,
                          byte_seq);
    debug_server_send_line("],\"emitted\":0}\n");
}

// There is nothing to clear, so the request is simply acknowledged.
void handle_empty_clear(int id, const char*) { send_ok(id); }

void handle_restore_trace(int id, const char*)
{
    DebugHeap<char> buf = debug_heap<char>(256);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    std::snprintf(buf.get(), 256, "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
    debug_server_send_line(buf.get());
}

void handle_restore_trace_window(int id, const char* line)
{
    const int byte_seq = debug_req_int(line, "byte_seq", -1);
    if (byte_seq < 0) {
        debug_send_error(id, "missing byte_seq");
        return;
    }
    DebugHeap<char> buf = debug_heap<char>(size_t(4) << 20);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    // The text is bounded to 256 bytes whatever the size of the allocation, which decides nothing
    // but whether "oom" is answered.
    std::snprintf(buf.get(), 256,
                  "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[],\"emitted\":0}", id,
                  byte_seq);
    debug_server_send_line(buf.get());
}

void handle_thread_trace(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,"
                          "\"oldest_seq\":0}",
                          id);
}

void handle_sreg_trace_dump(int id, const char* line)
{
    // The count affects the size of the allocation and nothing in the reply. Its lower limit of 1
    // keeps the buffer at 1280 bytes or more, above the 256 that are written.
    const size_t count = size_t(clamp_range(debug_req_int(line, "count", 256), 1, 4096));
    DebugHeap<char> buf = debug_heap<char>(count * 1024 + 256);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    std::snprintf(buf.get(), 256,
                  "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}",
                  id);
    debug_server_send_line(buf.get());
}

void handle_sreg_trace_find(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
}

void handle_sreg_trace_stats(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}", id);
}

void handle_card_trace_dump(int id, const char* line)
{
    // Bounded at the top only; the number is echoed in the reply and sizes nothing.
    int count = debug_req_int(line, "count", 200);
    if (count > 65536)
        count = 65536;
    // Looks for the quoted key names anywhere in the request. The presence of one of them sets the
    // flag, and their values are not read.
    const int filtered = std::strstr(line, "\"addr_lo\"") || std::strstr(line, "\"addr_hi\"") ? 1 : 0;
    DebugHeap<char> buf = debug_heap<char>(size_t(2) << 20);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    std::snprintf(buf.get(), 256, "{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}\n", id,
                  count, filtered);
    debug_server_send_line(buf.get());
}

void handle_evcb_walk_dump(int id, const char*)
{
    // A reply with an empty list means the ring exists but holds nothing; without the ring the
    // request fails. handle_evcb_walk_stats makes no such check.
    if (!debug_rings_evcb_allocated()) {
        debug_send_error(id, "evcb ring not allocated");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,"
                          "\"snapshots\":[",
                          id);
    debug_server_send_line("]}\n");
}

void handle_evcb_walk_stats(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
                          "\"pending_active\":0,\"ring_cap\":4096,\"max_entries\":32}\n",
                          id);
}

// Reads the event control blocks live from guest memory, along with three registers and a few
// kernel variables. The reply is sent in pieces, so once the header is out there is no way back to
// an error reply; the check for the CPU has to come first.
void handle_evcb_snapshot(int id, const char*)
{
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) {
        debug_send_error(id, "no cpu ptr");
        return;
    }
    // The kernel keeps the address of the table at 0x120 and its size in bytes at 0x124.
    const uint32_t base = guest_word(0x120), size = guest_word(0x124);
    // A block is 28 bytes, so a size of 448 gives 16 entries. The limit of 32 keeps the list short
    // when the size word holds garbage, as it can before the kernel has set it up.
    const uint32_t entries = std::min<uint32_t>(size / 28, 32);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    // Both sequence fields hold 2^64 - 1, since this snapshot is read on the spot and has no place
    // in a ring. Registers 4, 5 and 2 are a0, a1 and v0 in the MIPS convention. flag_755A is a
    // single byte, though it prints with eight digits.
    debug_server_send_fmt("{\"seq\":18446744073709551615,\"fn_entry_seq\":18446744073709551615,\"tag\":\"entry\","
                          "\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,\"entry_count\":%u,\"a0\":\"0x%08X\","
                          "\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,\"flag_755A\":\"0x%08X\","
                          "\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
                          base, size, entries, cpu->gpr[4], cpu->gpr[5], cpu->gpr[2], guest_word(0x7514),
                          psx_read_byte(0x755A) & 0xFFu, guest_word(0x75C0), uint32_t(s_frame_count));
    if (size >= 28) {
        // Physical offset of the table inside RAM; blocks that would run past its end read as zero.
        const uint32_t phys = base & g_psx_ram_mask & 0x7FFFFFu;
        for (uint32_t i = 0; i < entries; ++i) {
            uint32_t f[5] = {};
            // Kept in 64 bits so that the end test below cannot wrap. With a RAM mask of 0x1FFFFF
            // and base 0xA000E028, phys is 0xE028 and block 2 lies at 0xE060.
            const uint64_t at = uint64_t(phys) + 28ull * i;
            if (at + 28 <= g_psx_ram_size)
                for (int k = 0; k < 5; ++k)
                    f[k] = guest_word(0x80000000u | uint32_t(at + 4 * k));
            if (i)
                debug_server_send_line(",");
            // The first five words of the block, 20 of its 28 bytes; the remaining two words are
            // not reported.
            debug_server_send_fmt("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\","
                                  "\"mode\":\"0x%08X\",\"fhandler\":\"0x%08X\"}",
                                  i, f[0], f[1], f[2], f[3], f[4]);
        }
    }
    // Closes the list and the snapshot object; the next piece closes the reply itself.
    debug_server_send_line("]}");
    debug_server_send_line("}\n");
}
