// Debug commands: the frame counter and fingerprint ring, the one-frame access recording, guest
// registers and memory, the GPU's display and drawing state, geometry and texture correction, the
// precise-vertex engine and its rings, and the host sampling profile, span and frame-wall rings.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_server_internal.h"
#include "psx/cpu_state.h"
#include "psx/debug_server.h"
#include "psx/frame_count.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gpu_diag.h"
#include "psx/gpu_ws_config.h"
#include "psx/gte_neighbours.h"
#include "psx/host_span.h"
#include "psx/memory.h"
#include "psx/pgxp.h"

namespace {

// Room kept behind the entries of a dump for its closing text.
constexpr size_t kTail = 16;

// The low bound is tested first, so with lo above hi a value under lo still comes back as lo.
// Request numbers pass through here before they size a buffer, which keeps the later
// multiplications small.
int clamp_range(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Entries go into a text that keeps kTail bytes free; the close always fits.
DebugText dump_text(char* buf, size_t size) { return DebugText{buf, size - kTail, 0}; }
// Writes behind the capacity that dump_text gave the text, so it must come after the last add. The
// tails in use are at most three characters plus the terminator, well inside the 16 reserved
// bytes; a tail longer than 15 characters would need a larger kTail.
void close_dump(DebugText& t, const char* tail)
{
    // The terminator is copied too but not counted in len, so the buffer can be sent as a plain C
    // string.
    std::memcpy(t.buf + t.len, tail, std::strlen(tail) + 1);
    t.len += std::strlen(tail);
}

// Callers pass a test on what was already emitted, not on the loop index, wherever records can be
// filtered out. That way a skipped first record leaves no leading comma in the JSON array.
const char* sep(bool first) { return first ? "" : ","; }

// The position in the table is the numeric kind of the record, and also the number a client sends
// as "kind" to filter a dump. Kind 3, which handle_record_reads_dump selects, is therefore
// "mmior".
const char* access_kind_name(unsigned kind)
{
    static const char* const kNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind < 5 ? kNames[kind] : "?";
}

// Reason 0 and any number past the table both print as "?", so the two can't be told apart in a
// reply.
const char* miss_reason_name(unsigned reason)
{
    static const char* const kNames[] = {"?", "untracked", "mismatch", "partial", "no_z"};
    return reason < 5 ? kNames[reason] : "?";
}

}  // namespace

// Names the loaded module that contains addr: "(exe)" for the module holding this very function,
// otherwise the bare file name, or "(unknown)" if the loader can't place the address. Each path
// writes a terminated string, cut to size if needed. handle_host_profile groups its samples by
// this text, so modules with equal file names merge into one row.
void debug_host_module_name(const void* addr, char* out, size_t size)
{
    Dl_info info{};
    if (!dladdr(addr, &info)) {
        std::snprintf(out, size, "(unknown)");
        return;
    }
    Dl_info self{};
    // The load bases are compared rather than the paths, so the result does not depend on how the
    // loader spells the file name.
    if (dladdr(reinterpret_cast<void*>(&debug_host_module_name), &self) && self.dli_fbase == info.dli_fbase) {
        std::snprintf(out, size, "(exe)");
        return;
    }
    if (!info.dli_fname || !*info.dli_fname) {
        std::snprintf(out, size, "(unknown)");
        return;
    }
    // Moves past the last separator of either style: "/usr/lib/libm.so.6" becomes "libm.so.6", and
    // a name with no separator is kept whole.
    const char* name = info.dli_fname;
    for (const char* p = info.dli_fname; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    std::snprintf(out, size, "%s", name);
}

void handle_frame(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)s_frame_count);
}

// Works in two modes. A non-zero "reset_on_load" only arms the reset and answers at once;
// otherwise the ring is walked from its oldest record and the matching entries are returned.
void handle_frame_fingerprint(int id, const char* line)
{
    if (debug_req_int(line, "reset_on_load", 0) != 0) {
        debug_hooks_fingerprint_reset_on_load();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
        return;
    }
    const int count = clamp_range(debug_req_int(line, "count", 1024), 1, DEBUG_FINGERPRINT_RING);
    // A negative bound means open on that side, so sending only frame_lo selects everything from
    // that frame on. Both bounds are inclusive.
    const int64_t lo = debug_req_int64(line, "frame_lo", -1), hi = debug_req_int64(line, "frame_hi", -1);
    // The longest entry takes 284 characters with every number at full width, so 320 per entry
    // leaves slack. A new field in the format must be paid for here, or long dumps will end early.
    const size_t size = size_t(count) * 320 + 512;
    auto buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    uint32_t head = 0;
    uint64_t total = 0;
    const DebugFingerprint* ring = debug_hooks_fingerprints(&head, &total);
    const uint64_t available = total < DEBUG_FINGERPRINT_RING ? total : uint64_t(DEBUG_FINGERPRINT_RING);
    DebugText t = dump_text(buf.get(), size);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)available);
    int emitted = 0;
    // The walk runs oldest to newest and stops at count, so an unfiltered request smaller than the
    // ring gets the oldest records. To reach recent frames a client has to send frame_lo.
    for (uint64_t j = 0; j < available && emitted < count; ++j) {
        // Until the ring has filled, the oldest record is in slot 0. After that it is in slot
        // head: with head at 5, j = 0 reads slot 5 and the last j reads slot 4.
        const DebugFingerprint& r = ring[total < DEBUG_FINGERPRINT_RING ? j : (j + head) % DEBUG_FINGERPRINT_RING];
        if ((lo >= 0 && r.frame < lo) || (hi >= 0 && r.frame > hi))
            continue;
        if (!t.add("%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
                   "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
                   sep(emitted == 0), r.frame, (unsigned long long)r.wr, (unsigned long long)r.pc,
                   (unsigned long long)r.wc, (unsigned long long)r.ws, (unsigned long long)r.mmio,
                   (unsigned long long)r.mc, (unsigned long long)r.sp, (unsigned long long)r.sc,
                   (unsigned long long)r.qc, (unsigned long long)r.cyc))
            break;
        ++emitted;
    }
    close_dump(t, "]}\n");
    debug_server_send_line(buf.get());
}

void handle_record_frame(int id, const char* line)
{
    // A missing frame and any negative one are both stored as -1. The reply echoes the stored
    // value beside the current frame, so a client can see whether the frame it asked for is still
    // ahead.
    int64_t frame = debug_req_int64(line, "frame", -1);
    if (frame < 0)
        frame = -1;
    debug_hooks_set_record_frame(frame);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id, (long long)frame,
                          (unsigned long long)s_frame_count);
}

// Pages through the recording by raw position: offset counts records before the kind filter is
// applied. The next page starts at the last returned "i" plus 1, not at offset plus the number of
// entries, since filtered records leave gaps in "i".
void handle_record_frame_dump(int id, const char* line)
{
    int offset = debug_req_int(line, "offset", 0);
    if (offset < 0)
        offset = 0;
    const int count = clamp_range(debug_req_int(line, "count", 1500), 1, 4000);
    // -1 means no filter; other values are the indexes of access_kind_name. A number that matches
    // no record gives an empty list, not an error.
    const int kind = debug_req_int(line, "kind", -1);
    const size_t size = size_t(count) * 160 + 512;
    auto buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    int64_t frame = -1;
    uint32_t total = 0, overflow = 0;
    const DebugAccessRecord* recs = debug_hooks_recording(&frame, &total, &overflow);
    DebugText t = dump_text(buf.get(), size);
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
          (long long)frame, total, overflow, offset);
    int emitted = 0;
    // An offset at or past total simply yields no entries. The total in the header tells the
    // client where the recording ends.
    for (uint32_t i = uint32_t(offset); i < total && emitted < count; ++i) {
        const DebugAccessRecord& r = recs[i];
        if (kind != -1 && kind != int(r.kind))
            continue;
        if (!t.add("%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\","
                   "\"ra\":\"0x%08X\",\"cyc\":%llu}",
                   sep(emitted == 0), i, access_kind_name(r.kind), r.addr, r.val, r.pc, r.ra,
                   (unsigned long long)r.cyc))
            break;
        ++emitted;
    }
    close_dump(t, "]}\n");
    debug_server_send_line(buf.get());
}

// Returns only records of kind 3. Unlike handle_record_frame_dump, offset here counts matching
// records, so the next page is the old offset plus the number of entries received. The "i" in an
// entry is still the raw position and can be used as offset in the other dump to see the
// neighbouring accesses.
void handle_record_reads_dump(int id, const char* line)
{
    int offset = debug_req_int(line, "offset", 0);
    if (offset < 0)
        offset = 0;
    const int count = clamp_range(debug_req_int(line, "count", 1500), 1, 4000);
    const size_t size = size_t(count) * 112 + 512;
    auto buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    int64_t frame = -1;
    uint32_t total = 0;
    const DebugAccessRecord* recs = debug_hooks_recording(&frame, &total, nullptr);
    DebugText t = dump_text(buf.get(), size);
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id, (long long)frame,
          total, offset);
    int skipped = 0, emitted = 0;
    // Has to start at record 0 on every page, because the position of the nth match is only known
    // by counting the earlier ones.
    for (uint32_t i = 0; i < total && emitted < count; ++i) {
        const DebugAccessRecord& r = recs[i];
        if (r.kind != 3)
            continue;
        // Matches that belong to earlier pages are counted and dropped. With offset 2, the first
        // two kind 3 records are passed over and the third is the first one printed.
        if (skipped < offset) {
            ++skipped;
            continue;
        }
        if (!t.add("%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", sep(emitted == 0), i,
                   r.addr, r.val, r.pc))
            break;
        ++emitted;
    }
    close_dump(t, "]}\n");
    debug_server_send_line(buf.get());
}

// Builds the reply in three parts in one buffer, header, the 32 general registers, then the rest,
// with pos carrying the write position between them. Without a CPU state the client gets an error
// reply instead of zeros.
void handle_get_registers(int id, const char*)
{
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) {
        debug_send_error(id, "no cpu");
        return;
    }
    constexpr size_t kSize = 4096;
    auto buf = debug_heap<char>(kSize);
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    size_t pos = size_t(std::snprintf(buf.get(), kSize, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":", id,
                                      (unsigned long long)s_frame_count));
    // Advances pos past the array it writes; the closing snprintf depends on that to continue in
    // the right place.
    append_word_array(buf.get(), kSize, &pos, cpu->gpr, 32);
    // i_stat and i_mask are read from globals, not from the CPU state like the values around them.
    std::snprintf(buf.get() + pos, kSize - pos,
                  ",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
                  "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                  cpu->hi, cpu->lo, cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC], i_stat,
                  i_mask, cpu->pc);
    debug_server_send_line(buf.get());
}

// Also serves dump_ram.
void handle_read_ram(int id, const char* line)
{
    uint32_t addr = 0;
    if (!debug_req_hex(line, "addr", &addr)) {
        debug_send_error(id, "missing addr");
        return;
    }
    // The length is handled as an int, so a RAM size above its range is cut to 0x7FFFFFFF before
    // the conversion, which could otherwise turn negative.
    const int ram = int(g_psx_ram_size > 0x7FFFFFFFu ? 0x7FFFFFFFu : g_psx_ram_size);
    // A length of 0 or less becomes 1, and the reply carries the length actually used. The upper
    // bound stays at least 1 even if the RAM size is 0, so the clamp keeps a valid range.
    const int len = clamp_range(debug_req_int(line, "len", 1), 1, ram > 0 ? ram : 1);
    // Two hex digits per byte, plus room for the header, the closing quote and brace, and the
    // terminator. The loop below writes without checking pos, so this size must stay in step with
    // what it emits.
    const size_t size = size_t(len) * 2 + 256;
    auto buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    char* out = buf.get();
    size_t pos = size_t(std::snprintf(out, size, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"",
                                      id, addr, len));
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < len; ++i) {
        const uint32_t b = psx_read_byte(addr + uint32_t(i)) & 0xFFu;
        // High digit first: the byte 0x4F is written as "4f". Bytes follow one another in address
        // order with no separators, so byte n starts at character 2n.
        out[pos++] = kHex[b >> 4];
        out[pos++] = kHex[b & 15];
    }
    out[pos++] = '"';
    out[pos++] = '}';
    out[pos] = '\0';
    debug_server_send_line(out);
}

// Writes a single byte per command. Both addr and val are required, and each has its own error
// reply, so nothing is written when either is missing.
void handle_write_ram(int id, const char* line)
{
    uint32_t addr = 0, val = 0;
    if (!debug_req_hex(line, "addr", &addr)) {
        debug_send_error(id, "missing addr");
        return;
    }
    if (!debug_req_hex(line, "val", &val)) {
        debug_send_error(id, "missing val");
        return;
    }
    // Only the low eight bits of val count: 0x1234 stores 0x34.
    psx_host_write_byte(addr, val & 0xFFu);
    send_ok(id);
}

// Collects a snapshot from several separate getters and only reports it; no drawing or display
// state is set here. The locals start at zero, so a field that a getter leaves alone reads as 0.
void handle_gpu_state(int id, const char*)
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    int hx1 = 0, hx2 = 0, vy1 = 0, vy2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&hx1, &hx2, &vy1, &vy2, &hres1, &hres2);
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    // One array carries two things: elements 0 to 3 are printed unsigned as draw_area, elements 4
    // and 5 signed as draw_offset, since an offset may be negative.
    int area[6] = {};
    gpu_get_draw_area(area);
    int split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split, &left_age, &right_age);
    WsDebugInfo w{};
    gpu_ws_get_debug(&w);
    using ull = unsigned long long;
    // Values are matched to names by position alone, so a field must be added to the format and to
    // the argument list at the same place. The 64-bit counters are cast to match %llu. The eight
    // aspect_cone counters follow the order of their names: index 0 is "calls", index 5
    // "hysteresis_keep", index 7 "queue_reject".
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_y\":%d,"
        "\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,"
        "\"hres2\":%u,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,"
        "\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],"
        "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},"
        "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
        "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,"
        "\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],\"bg2d_generations\":%u,"
        "\"cur_frame\":%llu,\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_frame\":%u,"
        "\"ovh_prims\":%u,\"last_ovh_frame\":%u,"
        "\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%u,\"candidates\":%llu,"
        "\"transforms\":%llu},"
        "\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,"
        "\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,\"queue_reject\":%llu,"
        "\"queue_highwater\":[%u,%u,%u]},"
        "\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u},"
        "\"backdrop\":{\"veto\":%d,\"eval_frame\":%u,\"rects\":%u,\"full\":%d,\"short\":%d,\"x\":[%d,%d],"
        "\"reveal\":%d,\"canon_pct\":%u,\"left_pct\":%u,\"right_pct\":%u,\"last_short\":%u,\"evaluations\":%llu,"
        "\"short_frames\":%llu}}}",
        id, int(d.display_x), int(d.display_y), int(d.width), int(d.height), d.screen_offset_y, d.depth24 ? 24 : 15,
        int(d.depth24), int(d.disabled), unsigned(hx1), unsigned(hx2), unsigned(vy1), unsigned(vy2), unsigned(hres1),
        unsigned(hres2), gpu_read_gpustat(), (ull)gpu_get_gp0_count(), (ull)nop, (ull)fill, (ull)draw, (ull)env,
        (ull)copy, unsigned(area[0]), unsigned(area[1]), unsigned(area[2]), unsigned(area[3]), area[4], area[5], split,
        left_age, right_age, w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin,
        w.activation_margin, w.squash[0], w.squash[1], w.mode, w.nw_extra, w.view_anchor, w.view.left, w.view.right,
        w.view.shift, w.view.pad_left, w.view.pad_right, w.bg2d_generations, (ull)w.cur_frame, w.last_tag_frame,
        w.last_3d_frame, w.gte_verts, w.last_world3d_frame, w.ovh_prims, w.last_ovh_frame, w.auto_ui_configured,
        w.auto_ui_in_place, w.auto_ui_dense, unsigned(w.auto_ui_ot_rank), (ull)w.auto_ui_candidates,
        (ull)w.auto_ui_transforms, (ull)w.aspect_cone[0], (ull)w.aspect_cone[1], (ull)w.aspect_cone[2],
        (ull)w.aspect_cone[3], (ull)w.aspect_cone[4], (ull)w.aspect_cone[5], (ull)w.aspect_cone[6],
        (ull)w.aspect_cone[7], w.aspect_cone_high[0], w.aspect_cone_high[1], w.aspect_cone_high[2],
        (ull)w.angle_calls, (ull)w.angle_43_identity, w.angle_max_vanilla, w.angle_max_widened, w.bd_veto,
        w.bd_eval_frame, w.bd_rects, w.bd_full, w.bd_short, w.bd_x[0], w.bd_x[1], w.bd_reveal, w.bd_canon_pct,
        w.bd_left_pct, w.bd_right_pct, w.bd_last_short, (ull)w.bd_evaluations, (ull)w.bd_short_frames);
}

// Puts three separate sets of counters into one reply: geometry lookups, texture correction
// attempts, and the precise-vertex engine's own statistics. It reads them without changing any
// switch, which is handle_pgxp's job.
void handle_geom_correction(int id, const char*)
{
    uint32_t lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    uint64_t attempts = 0, armed = 0, off = 0, no_source = 0, no_depth = 0;
    gpu_texture_correction_stats(&attempts, &armed, &off, &no_source, &no_depth);
    PgxpStats s{};
    pgxp_get_stats(&s);
    using ull = unsigned long long;
    // The name "lookups" occurs three times with different sources: at the top level for geometry
    // correction, inside "pgxp" for the engine, and inside "word" for its word lookups. Likewise
    // "geometry_vertex_hits" belongs with the top-level lookups, although it is printed well
    // before them.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
        "\"perspective_triangles\":%llu,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
        "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,"
        "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
        "\"preserve_projection\":%d,\"culling\":%d,\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,"
        "\"native\":%llu,\"value_mismatch\":%llu,\"trunc_reject\":%llu,\"tolerance_reject\":%llu,"
        "\"depth_only\":%llu,\"w_valid\":%llu,\"produced\":%llu,\"swc2_stores\":%llu,\"ppp_produced\":%llu,"
        "\"ppp_window_fallback\":%llu,\"tri_precise\":%llu,\"tri_mixed\":%llu,\"tri_native\":%llu,"
        "\"rect_bypass\":%llu,\"rect_partial\":%llu,\"nclip_precise\":%llu,\"nclip_disagree\":%llu,"
        "\"nclip_corrected\":%llu,\"word\":{\"lookups\":%llu,\"hit\":%llu,\"untracked\":%llu,\"mismatch\":%llu,"
        "\"partial\":%llu,\"no_z\":%llu}}}",
        id, gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), hits,
        (ull)gpu_texture_correction_hits(), (ull)attempts, (ull)armed, (ull)off, (ull)no_source, (ull)no_depth,
        lookups, unrecorded, ambiguous, pgxp_enabled(), pgxp_cpu_mode(), double(pgxp_tolerance()),
        pgxp_position_fallback(), pgxp_preserve_projection(), pgxp_culling(), (ull)s.lookups, (ull)s.dataflow_hit,
        (ull)s.fallback_hit, (ull)s.native, (ull)s.value_mismatch, (ull)s.trunc_reject, (ull)s.tolerance_reject,
        (ull)s.depth_only, (ull)s.w_valid, (ull)s.produced, (ull)s.swc2_stores, (ull)s.ppp_produced,
        (ull)s.ppp_window_fallback, (ull)s.tri_precise, (ull)s.tri_mixed, (ull)s.tri_native, (ull)s.rect_bypass,
        (ull)s.rect_partial, (ull)s.nclip_precise, (ull)s.nclip_disagree, (ull)s.nclip_corrected,
        (ull)s.word_lookups, (ull)s.word_hit, (ull)s.word_untracked, (ull)s.word_mismatch, (ull)s.word_partial,
        (ull)s.word_no_z);
}

// Both sets and reports. A key that is absent reads as -1 and leaves its switch alone, so a
// request with no keys is a plain query. Zero turns a switch off and any positive number turns it
// on.
void handle_pgxp(int id, const char* line)
{
    const int geometry = debug_req_int(line, "geometry", -1);
    const int texture = debug_req_int(line, "texture", -1);
    if (geometry >= 0)
        gte_geometry_correction_set(geometry != 0);
    // When only geometry is given, the texture setter still runs, with the value read back after
    // the geometry change. An explicit texture value takes precedence over that.
    if (texture >= 0)
        gpu_texture_correction_set(texture != 0);
    else if (geometry >= 0)
        gpu_texture_correction_set(gpu_texture_correction_enabled());
    struct Switch {
        const char* key;
        void (*set)(int);
    };
    // Each key is also the name under which the reply reports the switch. A further on/off setting
    // needs one row here and one field in the reply.
    static const Switch kSwitches[] = {{"cpu_mode", pgxp_set_cpu_mode},
                                       {"position_fallback", pgxp_set_position_fallback},
                                       {"preserve_projection", pgxp_set_preserve_projection},
                                       {"culling", pgxp_set_culling}};
    for (const Switch& s : kSwitches) {
        const int v = debug_req_int(line, s.key, -1);
        if (v >= 0)
            s.set(v != 0);
    }
    // The tolerance is a fraction, so it is parsed here rather than with the integer helper.
    // Skipping spaces, quotes and colons lets both 0.5 and "0.5" through.
    if (const char* k = std::strstr(line, "\"tolerance\"")) {
        const char* p = k + std::strlen("\"tolerance\"");
        while (*p == ' ' || *p == '"' || *p == ':')
            ++p;
        // The first character must look like the start of a number. Without this check, strtod
        // would turn a value such as null into 0 and overwrite the tolerance; as it is, the old
        // one stays. A minus sign passes, so negative numbers do reach the setter.
        if ((*p >= '0' && *p <= '9') || *p == '.' || *p == '-')
            pgxp_set_tolerance(float(std::strtod(p, nullptr)));
    }
    // Read after the switches are applied, as are the getters in the reply, so the answer shows
    // the resulting state and not the one before the command. The five reasons are printed in
    // array order: config, area, fill, threshold, present.
    uint64_t tris = 0, clears = 0, seams = 0, reasons[5] = {};
    gl_renderer_pgxp_render_stats(&tris, &clears, &seams);
    gl_renderer_pgxp_depth_clear_reasons(reasons);
    using ull = unsigned long long;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
        "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,"
        "\"depth_tris\":%llu,\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,"
        "\"area\":%llu,\"fill\":%llu,\"threshold\":%llu,\"present\":%llu}}",
        id, pgxp_enabled(), pgxp_cpu_mode(), double(pgxp_tolerance()), pgxp_position_fallback(),
        pgxp_preserve_projection(), pgxp_culling(), unsigned(pgxp_test_suppress_depth()), pgxp_test_active(),
        gl_renderer_get_pgxp_depth(), (ull)tris, (ull)clears, (ull)seams, (ull)reasons[0], (ull)reasons[1],
        (ull)reasons[2], (ull)reasons[3], (ull)reasons[4]);
}

// Works in two passes. The first goes from the newest triangle backwards and notes the sequence
// numbers that match, so count keeps the latest ones; the second prints them in reverse, oldest
// first. Selecting first also lets the text buffer be sized by the real number of matches.
void handle_pgxp_tri_ring(int id, const char* line)
{
    const PgxpTriangleRecord* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_tri_ring(&ring, &capacity);
    const int64_t frame = debug_req_int64(line, "frame", -1);
    const int pass = debug_req_int(line, "pass", -1);
    // Only the presence of "x0" turns the box filter on. A request with other corners but no x0 is
    // not filtered by position; once x0 is there, missing corners take the wide defaults.
    const bool box = std::strstr(line, "\"x0\"") != nullptr;
    const int x0 = debug_req_int(line, "x0", -2048), y0 = debug_req_int(line, "y0", -2048);
    const int x1 = debug_req_int(line, "x1", 2047), y1 = debug_req_int(line, "y1", 2047);
    const int count = clamp_range(debug_req_int(line, "count", 4096), 1, 16384);
    auto sel = debug_heap<uint64_t>(size_t(count));
    if (!sel) {
        debug_send_error(id, "oom");
        return;
    }
    int selected = 0;
    // A null ring or a zero capacity gives a span of 0. Both loops are then skipped, so there is
    // no modulo by zero and the reply is a valid empty list.
    const uint64_t span = ring && capacity ? (total < capacity ? total : capacity) : 0;
    for (uint64_t k = 0; k < span && selected < count; ++k) {
        // Sequence numbers count from 0 over all records ever written, and the slot is the number
        // modulo the capacity. With total 10 and capacity 4, the walk visits 9, 8, 7 and 6 in
        // slots 1, 0, 3 and 2.
        const uint64_t seq = total - 1 - k;
        const PgxpTriangleRecord& r = ring[seq % capacity];
        if (frame != -1 && int64_t(r.frame) != frame)
            continue;
        if (pass != -1 && pass != int(r.checkpoint))
            continue;
        if (box) {
            // One vertex within the inclusive bounds is enough. A large triangle that covers the
            // box but has all three corners outside it is not selected.
            bool inside = false;
            for (int v = 0; v < 3; ++v)
                inside |= x0 <= r.x[v] && r.x[v] <= x1 && y0 <= r.y[v] && r.y[v] <= y1;
            if (!inside)
                continue;
        }
        sel.get()[selected++] = seq;
    }
    const size_t size = size_t(selected) * 400 + 256;
    auto buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    DebugText t = dump_text(buf.get(), size);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"tris\":[", id, (unsigned long long)total, selected);
    // The selection is newest first, so it is read from its end. The first entry printed is
    // therefore index selected - 1, which is what the separator test looks for.
    for (int i = selected - 1; i >= 0; --i) {
        const uint64_t seq = sel.get()[i];
        const PgxpTriangleRecord& r = ring[seq % capacity];
        // Each vertex is formatted on its own as index, packet word, x, y, px, py, its bit of the
        // precise mask, and z, with z at or below zero shown as 0. The longest form is 77
        // characters, so 128 is enough.
        char verts[3][128];
        for (int v = 0; v < 3; ++v)
            std::snprintf(verts[v], sizeof verts[v], "[%d,\"0x%08X\",%d,%d,%d,%d,%u,%u]", v, r.words[v], r.x[v], r.y[v],
                          r.px[v], r.py[v], (r.precise_mask >> v) & 1u, unsigned(r.z[v] > 0 ? r.z[v] : 0));
        if (!t.add("%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[%s,%s,%s]}",
                   sep(i == selected - 1), (unsigned long long)seq, r.frame, r.source, unsigned(r.opcode),
                   unsigned(r.checkpoint), verts[0], verts[1], verts[2]))
            break;
    }
    close_dump(t, "]}");
    debug_server_send_line(buf.get());
}

// Selects newest first and prints oldest first, like handle_pgxp_tri_ring, but answers an
// unallocated ring with an error. That check also guarantees a non-zero capacity for the modulo
// further down.
void handle_pgxp_store_ring(int id, const char* line)
{
    const PgxpStoreRecord* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_store_ring(&ring, &capacity);
    if (capacity == 0 || !ring) {
        debug_send_error(id, "pgxp store ring not allocated (engine never armed)");
        return;
    }
    // The starting values serve as the filter when a key is absent. The address range is half
    // open: addr_lo 0x1000 with addr_hi 0x1004 matches stores at 0x1000 to 0x1003.
    uint32_t lo = 0, hi = 0xFFFFFFFFu, pc = 0;
    debug_req_hex(line, "addr_lo", &lo);
    debug_req_hex(line, "addr_hi", &hi);
    // Whether a pc was sent is kept apart from its value, so 0 can be used as a real filter.
    const bool by_pc = debug_req_hex(line, "pc", &pc) != 0;
    const int64_t frame = debug_req_int64(line, "frame", -1);
    const int count = clamp_range(debug_req_int(line, "count", 1024), 1, 65536);
    auto sel = debug_heap<uint64_t>(size_t(count));
    if (!sel) {
        debug_send_error(id, "oom");
        return;
    }
    int selected = 0;
    const uint64_t span = total < capacity ? total : capacity;
    for (uint64_t k = 0; k < span && selected < count; ++k) {
        const uint64_t seq = total - 1 - k;
        const PgxpStoreRecord& r = ring[seq % capacity];
        if ((frame != -1 && int64_t(r.frame) != frame) || r.addr < lo || r.addr >= hi || (by_pc && r.pc != pc))
            continue;
        sel.get()[selected++] = seq;
    }
    const size_t size = size_t(selected) * 200 + 256;
    auto buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    DebugText t = dump_text(buf.get(), size);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"stores\":[", id, (unsigned long long)total,
          selected);
    for (int i = selected - 1; i >= 0; --i) {
        const uint64_t seq = sel.get()[i];
        const PgxpStoreRecord& r = ring[seq % capacity];
        if (!t.add("%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\","
                   "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
                   sep(i == selected - 1), (unsigned long long)seq, r.frame, r.pc, r.addr, r.value,
                   unsigned(r.opcode), unsigned(r.reg), unsigned(r.reg_current), unsigned(r.reg_flags),
                   unsigned(r.word_flags), r.x, r.y))
            break;
    }
    close_dump(t, "]}");
    debug_server_send_line(buf.get());
}

// Lists consecutive shadow slots from one of three spaces. The list may be shorter than count: it
// ends when the engine rejects a key, when an entry doesn't fit, or when the text grows past 28671
// bytes. A client should go by the keys it receives.
void handle_pgxp_shadow(int id, const char* line)
{
    static char s_buf[28800];
    char space_text[16] = "";
    json_get_str(line, "space", space_text, sizeof space_text);
    // 1 stands for "gpr" and 2 for "gte". Anything else, including a missing space, means 0, which
    // is addressed by memory address.
    const int space = std::strcmp(space_text, "gpr") == 0 ? 1 : std::strcmp(space_text, "gte") == 0 ? 2 : 0;
    uint32_t key = 0;
    // Registers are picked by a decimal "index", memory by a hexadecimal "addr"; both start at 0
    // when absent.
    if (space)
        key = uint32_t(debug_req_int(line, "index", 0));
    else
        debug_req_hex(line, "addr", &key);
    const int count = clamp_range(debug_req_int(line, "count", 1), 1, 256);
    DebugText t = dump_text(s_buf, sizeof s_buf);
    t.add("{\"id\":%d,\"ok\":true,\"slots\":[", id);
    // Keys step by 1 through registers and by 4 through memory words: from address 0x1000 with
    // count 3 the keys are 0x1000, 0x1004 and 0x1008.
    for (int n = 0; n < count && t.len <= 28671; ++n, key += space ? 1 : 4) {
        int live = 0;
        uint32_t value = 0, flags = 0;
        int32_t x = 0, y = 0, z = 0;
        if (!pgxp_debug_shadow(space, key, &live, &value, &flags, &x, &y, &z))
            break;
        if (!t.add("%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,"
                   "\"z\":%u}",
                   sep(n == 0), key, live, value, flags, x, y, unsigned(z)))
            break;
    }
    close_dump(t, "]}");
    debug_server_send_line(s_buf);
}

// Builds a histogram in stages: filter the samples, count them per code offset, add the offsets up
// per module, then print the most frequent offsets and all module rows. The order matters, because
// printing the top list destroys the counts.
void handle_host_profile(int id, const char* line)
{
    struct Bin {
        uint64_t offset;
        uint32_t count;
    };
    struct Module {
        char name[96];
        uint64_t total;
    };
    // Static because of its size. Old contents do no harm: bins starts at 0 on each call, and a
    // slot is filled before it is read.
    static Bin s_bins[4096];
    constexpr uint64_t kSamples = 1048576;
    int bins = 0;
    const uint64_t seq = host_sampler_seq();
    const int64_t since = debug_req_int64(line, "since", -1);
    // Looks back over at most the last 1048576 sequence numbers. "since" can only move the start
    // forward, so a client that sends back the "seq" of its previous reply gets just the newer
    // samples.
    uint64_t first = seq > kSamples ? seq - kSamples : 0;
    if (since >= 0 && uint64_t(since) > first)
        first = uint64_t(since);
    const int frames = debug_req_int(line, "frames", -1);
    const int64_t frame_lo = debug_req_int64(line, "frame_lo", -1), frame_hi = debug_req_int64(line, "frame_hi", -1);
    const int pass = debug_req_int(line, "pass", -1);
    const int top = clamp_range(debug_req_int(line, "top", 60), 1, 400);
    const uint32_t now = uint32_t(s_frame_count);
    uint64_t samples = 0, unbinned = 0;
    for (uint64_t n = first; n < seq; ++n) {
        HostSample s{};
        if (!host_sampler_get(n, &s))
            continue;
        // The frame test uses wrapping 32-bit arithmetic, so it holds across a counter overflow.
        // With now at 100 and frames at 10, frame 90 gives 0 and stays while frame 89 gives -1 and
        // is dropped. All filters must pass together.
        if ((frames > 0 && int32_t(s.frame + uint32_t(frames) - now) < 0) ||
            (frame_lo >= 0 && s.frame < uint64_t(frame_lo)) || (frame_hi >= 0 && s.frame > uint64_t(frame_hi)) ||
            (pass >= 0 && s.pass != uint32_t(pass)))
            continue;
        ++samples;
        int b = 0;
        while (b < bins && s_bins[b].offset != s.rva)
            ++b;
        if (b == bins) {
            // With the table full, offsets already known are still counted and only new ones go to
            // unbinned. The samples total therefore equals the sum of all bins plus unbinned.
            if (bins == 4096) {
                ++unbinned;
                continue;
            }
            s_bins[bins++] = {s.rva, 0};
        }
        ++s_bins[b].count;
    }
    Module modules[24];
    int module_count = 0;
    const uintptr_t base = reinterpret_cast<uintptr_t>(host_sampler_image_base());
    for (int b = 0; b < bins; ++b) {
        char name[96];
        // Offset 0 marks a sample outside the known image, so it gets a fixed label instead of
        // being resolved as the image base.
        if (s_bins[b].offset == 0)
            std::snprintf(name, sizeof name, "(non-image pc)");
        else
            debug_host_module_name(reinterpret_cast<const void*>(base + uintptr_t(s_bins[b].offset)), name, sizeof name);
        int m = 0;
        while (m < module_count && std::strcmp(modules[m].name, name) != 0)
            ++m;
        if (m == module_count) {
            // Once 24 names are in use, counts for further modules go into the last row. The sum
            // over all rows still equals the binned samples, but that row may then hold more than
            // its name says.
            if (module_count == 24) {
                modules[23].total += s_bins[b].count;
                continue;
            }
            std::memcpy(modules[m].name, name, sizeof name);
            modules[m].total = 0;
            ++module_count;
        }
        modules[m].total += s_bins[b].count;
    }
    const size_t size = size_t(top) * 48 + 3328;
    auto buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    DebugText t = dump_text(buf.get(), size);
    t.add("{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":%llu,"
          "\"unbinned\":%llu,\"top\":[",
          id, host_sampler_supported(), (unsigned long long)seq, (unsigned long long)base,
          (unsigned long long)samples, (unsigned long long)unbinned);
    // Picks the largest remaining bin each time and zeroes it so the next round finds the
    // runner-up. On equal counts the offset seen first wins. At most 400 rounds over 4096 bins
    // makes a full sort unnecessary.
    for (int k = 0; k < top; ++k) {
        int best = -1;
        for (int b = 0; b < bins; ++b)
            if (s_bins[b].count && (best < 0 || s_bins[b].count > s_bins[best].count))
                best = b;
        if (best < 0)
            break;
        t.add("%s[\"0x%llX\",%u]", sep(k == 0), (unsigned long long)s_bins[best].offset, s_bins[best].count);
        s_bins[best].count = 0;
    }
    t.add("],\"modules\":[");
    for (int m = 0; m < module_count; ++m) {
        char shown[96 * 6];
        debug_json_escape(modules[m].name, shown, sizeof shown);
        t.add("%s[\"%s\",%llu]", sep(m == 0), shown, (unsigned long long)modules[m].total);
    }
    close_dump(t, "]}");
    debug_server_send_line(buf.get());
}

void handle_host_span_ring(int id, const char* line)
{
    constexpr uint64_t kSpans = 65536;
    const uint64_t total = host_span_total();
    const int n = clamp_range(debug_req_int(line, "n", 4096), 1, 65536);
    const int64_t from = debug_req_int64(line, "from", -1);
    const size_t size = size_t(n) * 96 + 160;
    auto buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    const uint64_t now = host_clock_us();
    // The ring keeps the last 65536 spans: with total at 70000 the oldest is 4464. A start before
    // that is moved up to it, and a client continues with the last sequence number it received
    // plus 1.
    const uint64_t oldest = total > kSpans ? total - kSpans : 0;
    DebugText t = dump_text(buf.get(), size);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"now_us\":%llu,\"events\":[", id,
          (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)now);
    int emitted = 0;
    for (uint64_t s = from >= 0 && uint64_t(from) > oldest ? uint64_t(from) : oldest;
         s < total && emitted < n && size - t.len >= 128; ++s) {
        // A span that can't be fetched is skipped without an entry, so sequence numbers in the
        // reply may have gaps. For that reason each event carries its own number as the first
        // element.
        HostSpan span{};
        if (!host_span_get(s, &span))
            continue;
        if (!t.add("%s[%llu,\"%s\",%llu,%u,%u,%u,%u]", sep(emitted == 0), (unsigned long long)s,
                   host_span_kind_name(span.kind), (unsigned long long)span.start_us, span.dur_us, span.frame,
                   span.on_emu_thread ? 1u : 0u, span.arg))
            break;
        ++emitted;
    }
    close_dump(t, "]}");
    debug_server_send_line(buf.get());
}

// Returns frame stamps as one flat array to keep long replies short. "stride" tells the client how
// to cut it: value k of entry i is at f[i * 6 + k]. Changing the fields per stamp means changing
// the stride in the header too.
void handle_frame_wall_ring(int id, const char* line)
{
    constexpr uint64_t kStamps = 131072;
    const uint64_t total = host_frame_stamp_total();
    const int n = clamp_range(debug_req_int(line, "n", 20000), 1, 131072);
    const int64_t req_from = debug_req_int64(line, "from", -1);
    const size_t size = size_t(n) * 64 + 192;
    auto buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    const uint64_t now = host_clock_us();
    const uint64_t oldest = total > kStamps ? total - kStamps : 0;
    // The start after clamping is also sent back as "from". If it is higher than the client asked
    // for, the stamps in between have already left the ring.
    const uint64_t from = req_from >= 0 && uint64_t(req_from) > oldest ? uint64_t(req_from) : oldest;
    DebugText t = dump_text(buf.get(), size);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,\"stride\":6,\"f\":[",
          id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)from,
          (unsigned long long)now);
    int emitted = 0;
    for (uint64_t s = from; s < total && emitted < n && size - t.len >= 96; ++s) {
        uint32_t frame = 0, a = 0, b = 0, faults = 0, kib = 0;
        uint64_t us = 0;
        if (!host_frame_stamp_get(s, &frame, &us, &a, &b, &faults, &kib))
            continue;
        if (!t.add("%s%u,%llu,%u,%u,%u,%u", sep(emitted == 0), frame, (unsigned long long)us, a, b, faults, kib))
            break;
        ++emitted;
    }
    close_dump(t, "]}");
    debug_server_send_line(buf.get());
}

void handle_pgxp_miss_ring(int id, const char* line)
{
    const PgxpWordMiss* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_word_miss_ring(&ring, &capacity);
    // Zero is a valid count here and returns just the total; negative numbers are treated the same
    // way.
    int count = debug_req_int(line, "count", 256);
    if (count < 0)
        count = 0;
    // k ends up as the smallest of total, capacity and count, so total - k below can't go under
    // zero and every entry read is still in the ring.
    uint64_t k = total < capacity ? total : capacity;
    if (k > uint64_t(count))
        k = uint64_t(count);
    // With no ring there is nothing to read; k = 0 keeps the loop from touching the pointer, and
    // the reply is an empty list.
    if (!ring)
        k = 0;
    const size_t size = size_t(k) * 160 + 256;
    auto buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    DebugText t = dump_text(buf.get(), size);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    for (uint64_t j = 0; j < k; ++j) {
        // Prints the newest k misses, oldest first. With total 10, capacity 4 and k 3, the
        // positions 7, 8 and 9 fall in slots 3, 0 and 1.
        const PgxpWordMiss& r = ring[(total - k + j) % capacity];
        if (!t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,"
                   "\"live\":%u,\"reason\":\"%s\"}",
                   sep(j == 0), (unsigned long long)r.seq, r.addr, r.wanted, r.shadow_word, unsigned(r.flags),
                   unsigned(r.current), miss_reason_name(r.reason)))
            break;
    }
    close_dump(t, "]}");
    debug_server_send_line(buf.get());
}
