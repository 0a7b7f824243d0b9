// Debug commands of the mod runtime, the launch timings, the resident content packs and netplay:
// mod counters and commands, launch-stage records, the resident-pack status and event texts, and
// the netplay session's status.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_server_internal.h"
#include "disc/resident.h"
#include "host/launch_timing.h"
#include "psx/debug_server.h"
#include "psx/frame_count.h"
#include "psx/mod_runtime.h"
#include "psx/netplay.h"
#include "psx/netplay_frame.h"
#include "psx/netplay_session.h"

namespace {

// Size of the three arrays in handle_mod_counters, and so the most counters one reply can list.
constexpr int kModCounters = 128;
constexpr size_t kModReply = 1024;
// Output length from which debug_mod_reply_escape starts no further character. A reply of 1023
// quotes doubles to 2046 bytes: its last pair starts at 2044, still below the limit, and fits the
// 2048-byte buffer with its terminator.
constexpr size_t kModReplyShown = 2045;

// Tries the texts in buffers growing by four until one fits; null when none does.
template <typename Fill>
DebugHeap<char> grow_until_fits(const uint32_t* sizes, int n, Fill fill)
{
    // fill returns true only when the whole text fitted; a false return discards the buffer and
    // tries the next size from scratch. A failed allocation ends the search at once, so callers
    // see null in both cases.
    for (int i = 0; i < n; ++i) {
        auto buf = debug_heap<char>(sizes[i]);
        if (!buf)
            return nullptr;
        if (fill(buf.get(), sizes[i]))
            return buf;
    }
    return nullptr;
}

}  // namespace

// Escapes quotes, backslashes and newlines as two characters, drops other control characters and
// copies the rest, bytes from 0x80 up included. Null text counts as empty. The result is always
// terminated when there is a buffer, and the return value is its length without the terminator.
size_t debug_mod_reply_escape(const char* text, char* out, size_t cap)
{
    if (!out || cap == 0)
        return 0;
    size_t n = 0;
    const size_t limit = cap - 1 < kModReplyShown ? cap - 1 : kModReplyShown;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p && n < limit; ++p) {
        if (*p == '\\' || *p == '"') {
            // Checks room for both characters, so a cut never leaves a lone backslash that would
            // swallow the closing quote of the JSON string.
            if (n + 2 > cap - 1)
                break;
            out[n++] = '\\';
            out[n++] = char(*p);
        } else if (*p == '\n') {
            if (n + 2 > cap - 1)
                break;
            out[n++] = '\\';
            out[n++] = 'n';
        } else if (*p >= 0x20) {
            out[n++] = char(*p);
        }
    }
    out[n] = '\0';
    return n;
}

void handle_mod_counters(int id, const char*)
{
    const char* names[kModCounters] = {};
    uint64_t counts[kModCounters] = {}, last[kModCounters] = {}, overflow = 0;
    const int registered = psx_mod_counters_snapshot(names, counts, last, kModCounters, &overflow);
    // The snapshot's return value is not trusted as an array index: a negative one becomes 0 and
    // one above 128 becomes 128, the number of slots provided.
    const int k = registered < 0 ? 0 : registered > kModCounters ? kModCounters : registered;
    const size_t cap = size_t(k) * 160 + 256;
    auto buf = debug_heap<char>(cap);
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    DebugText t{buf.get(), cap, 0};
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id, (unsigned long long)s_frame_count);
    for (int i = 0; i < k; ++i) {
        // Names are filtered, not escaped: quotes, backslashes and control characters vanish, and
        // at most 94 characters remain. One input character yields at most one output character,
        // which keeps the row length predictable.
        char name[95];
        size_t n = 0;
        for (const char* p = names[i] ? names[i] : ""; *p && n < sizeof name - 1; ++p) {
            if (static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\')
                name[n++] = *p;
        }
        name[n] = '\0';
        if (!t.add("%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i ? "," : "", name,
                   (unsigned long long)counts[i], (unsigned long long)last[i]))
            break;
    }
    t.add("],\"overflow\":%llu}", (unsigned long long)overflow);
    debug_server_send_line(buf.get());
}

void handle_mod_cmd(int id, const char* line)
{
    char name[64];
    if (!json_get_str(line, "name", name, sizeof name)) {
        debug_send_error(id, "name required");
        return;
    }
    char args[1024] = "";
    // args is optional; the preset empty string stands in when the key is absent.
    json_get_str(line, "args", args, sizeof args);
    char reply[kModReply] = "";
    const int result = psx_mod_run_command(name, args, reply, int(sizeof reply));
    // Only -1 is reserved for an unknown command. Any other result, other negative numbers
    // included, goes out with ok true, so a client must look at result to learn how the command
    // itself fared.
    if (result == -1) {
        debug_send_error(id, "unknown mod command");
        return;
    }
    char shown[kModReplyShown + 3];
    debug_mod_reply_escape(reply, shown, sizeof shown);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"result\":%d,\"reply\":\"%s\"}\n", id, result, shown);
}

void handle_resident_status(int id, const char*)
{
    static const uint32_t sizes[] = {4096, 16384, 65536, 262144, 1048576, 4194304};
    auto text = grow_until_fits(sizes, 6, [](char* b, uint32_t n) { return psx_resident_status_json(b, n) != 0; });
    if (!text) {
        debug_send_error(id, "resident status too large");
        return;
    }
    // The wrapper needs at most 38 bytes with the longest id and the terminator, so 64 is enough.
    // The status text is inserted as a raw JSON value.
    const size_t cap = std::strlen(text.get()) + 64;
    auto buf = debug_heap<char>(cap);
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    std::snprintf(buf.get(), cap, "{\"id\":%d,\"ok\":true,\"packs\":%s}", id, text.get());
    debug_server_send_line(buf.get());
}

void handle_resident_events(int id, const char* line)
{
    int64_t lo = debug_req_int64(line, "frame_lo", 0), hi = debug_req_int64(line, "frame_hi", -1);
    const int count = debug_req_int(line, "count", 4096);
    // Must be refused before the cast to unsigned below, where -1 would turn into 4294967295.
    if (count <= 0) {
        debug_send_error(id, "count must be positive");
        return;
    }
    if (lo < 0)
        lo = 0;
    // A negative upper frame, the default, means no upper limit, while a negative lower frame was
    // raised to 0.
    const uint64_t frame_hi = hi < 0 ? UINT64_MAX : uint64_t(hi);
    static const uint32_t sizes[] = {65536, 262144, 1048576, 4194304, 16777216};
    auto text = grow_until_fits(sizes, 5, [&](char* b, uint32_t n) {
        return psx_resident_events_json(b, n, uint64_t(lo), frame_hi, uint32_t(count)) != 0;
    });
    // The opening brace is checked because the code below skips exactly one character on the
    // assumption that it is one.
    if (!text || text.get()[0] != '{') {
        debug_send_error(id, "resident events too large");
        return;
    }
    const size_t cap = std::strlen(text.get()) + 64;
    auto buf = debug_heap<char>(cap);
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    // Splices the event object into the reply by dropping its opening brace: {"events":[]} becomes
    // {"id":7,"ok":true,"events":[]}. The object must have at least one member, or the comma would
    // be left dangling.
    std::snprintf(buf.get(), cap, "{\"id\":%d,\"ok\":true,%s", id, text.get() + 1);
    debug_server_send_line(buf.get());
}

void handle_netplay_status(int id, const char*)
{
    char arch[32] = "", stall[64] = "";
    int32_t max_players = 0, players = 0, lead = 0;
    uint32_t tick = 0, desync_tick = 0, local_hash = 0, remote_hash = 0;
    psx_netplay_diag_snapshot(arch, sizeof arch, &max_players, &players);
    psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
    const int desync = psx_netplay_input_desync(&desync_tick, &local_hash, &remote_hash);
    char arch_shown[sizeof arch * 6], stall_shown[sizeof stall * 6];
    debug_json_escape(arch, arch_shown, sizeof arch_shown);
    debug_json_escape(stall, stall_shown, sizeof stall_shown);
    char out[768];
    DebugText t{out, sizeof out, 0};
    t.add("{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
                  "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
                  "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
          id, psx_netplay_active(), psx_netplay_is_host(), psx_netplay_rollback_mode(), arch_shown, max_players,
          players, tick, psx_netplay_resolved_through(), stall_shown, lead, desync, desync_tick, local_hash, remote_hash);
    debug_server_send_line(out);
}

size_t debug_launch_label_escape(const char* text, char* out, size_t cap)
{
    if (!out || cap == 0)
        return 0;
    const size_t limit = cap - 1 < 384 ? cap - 1 : 384;
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        char esc[8];
        size_t len = 0;
        if (*p < 0x20)
            len = size_t(std::snprintf(esc, sizeof esc, "\\u00%02X", *p));
        else if (*p == '"' || *p == '\\')
            esc[0] = '\\', esc[1] = char(*p), len = 2;
        else
            esc[0] = char(*p), len = 1;
        // An escape is copied whole or not at all: with 380 bytes written, a six-byte escape would
        // reach 386, so the text ends at 380.
        if (n + len > limit)
            break;
        std::memcpy(out + n, esc, len);
        n += len;
    }
    out[n] = '\0';
    return n;
}

void handle_host_launch_timings(int id, const char* line)
{
    constexpr int kCapacity = VelmoraV4::HostLaunchTimingRing::kSlots;
    int count = debug_req_int(line, "count", kCapacity);
    // Asks for the whole ring by default and for at least one record, so the allocation below is
    // never of size zero.
    count = count < 1 ? 1 : count > kCapacity ? kCapacity : count;
    auto records = debug_heap<VelmoraV4::HostLaunchTimingEntry>(size_t(count));
    if (!records) {
        debug_send_error(id, "alloc failed");
        return;
    }
    uint64_t total = 0, overwritten = 0;
    // The records are copied out first and formatted from the copy; the reply buffer comes
    // afterwards because its size depends on how many were returned.
    const uint32_t n = VelmoraV4::host_launch_timing_snapshot(records.get(), uint32_t(count), &total, &overwritten);
    // Two labels of up to 384 bytes take 768 of the 1536 bytes per record, leaving the other half
    // for keys, numbers and the stage name.
    const size_t cap = size_t(n) * 1536 + 512;
    auto buf = debug_heap<char>(cap);
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    DebugText t{buf.get(), cap, 0};
    t.add("{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":%d,"
          "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
          id, kCapacity, (unsigned long long)total, (unsigned long long)overwritten);
    for (uint32_t i = 0; i < n; ++i) {
        const VelmoraV4::HostLaunchTimingEntry& e = records.get()[i];
        char package[400], feature[400];
        debug_launch_label_escape(e.package, package, sizeof package);
        debug_launch_label_escape(e.feature, feature, sizeof feature);
        t.add("%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
              "\"duration_us\":%llu,\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%u}",
              i ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.scope_id,
              (unsigned long long)e.parent_id, VelmoraV4::host_launch_timing_stage_name(uint32_t(e.stage)),
              (unsigned long long)e.start_us, (unsigned long long)e.duration_us, e.ok, package, feature,
              e.labels_truncated);
    }
    t.add("]}");
    debug_server_send_line(buf.get());
}
