// Debug commands: the GPU's opcode counts, command ring, VRAM upload and read-back histories and
// shaded-quad capture, and the geometry coprocessor's registers and rings.
#include <cstdio>
#include <cstring>

#include "debug_server_internal.h"
#include "psx/cpu_state.h"
#include "psx/debug_server.h"
#include "psx/gpu_diag.h"
#include "psx/gte_neighbours.h"

namespace {

using ull = unsigned long long;

// Turns a requested count into a usable one: zero and negative values become 1, and values above
// hi become hi. With hi 65536, -5 gives 1 and 70000 gives 65536.
int clamp_low1(int v, int hi) { return v < 2 ? 1 : v > hi ? hi : v; }

// The separator goes in front of an item, so a list needs no trailing comma removed when its loop
// stops early.
const char* sep(bool first) { return first ? "" : ","; }

// A ring dump: the owner writes its entries into an entry text, the reply wraps them.
struct RingDump {
    // The owner fills entries first; the reply is then a second text that holds the fixed keys
    // around a copy of it, so both exist at once.
    DebugHeap<char> entries, reply;
    size_t entries_size = 0, reply_size = 0;
    // Sizes both texts from the largest number of entries asked for. With n 64, per_entry 720 and
    // tail 512, entries gets 46336 bytes and reply 46592; tail is the room for the reply's fixed
    // keys.
    bool alloc(int n, size_t per_entry, size_t tail)
    {
        entries_size = size_t(n) * per_entry + 256;
        reply_size = size_t(n) * per_entry + tail;
        entries = debug_heap<char>(entries_size);
        reply = debug_heap<char>(reply_size);
        // An empty string from the start, so that entries can be printed with %s even if nothing
        // gets written to it.
        if (entries)
            entries.get()[0] = '\0';
        // One failed allocation is enough to fail the dump; callers must not touch either text
        // after false.
        return entries && reply;
    }
};

}  // namespace

void handle_gpu_opcodes(int id, const char*)
{
    // The text is told of 4 bytes fewer than the buffer has. They are kept for the closing braces
    // and the terminator, which are written past t.len at the end.
    char buf[4096];
    DebugText t{buf, sizeof buf - 4, 0};
    t.add("{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    bool first = true;
    // Opcodes with a count of zero are left out, so a missing key means zero. That is why first is
    // cleared at the first opcode printed and not taken from op == 0.
    for (uint32_t op = 0; op < 256; ++op) {
        const uint32_t n = gpu_get_opcode_count(op);
        if (!n)
            continue;
        t.add("%s\"0x%02X\":%u", sep(first), op, n);
        first = false;
    }
    // Copied directly instead of added, so the object is closed however full the text is: three
    // bytes, two braces and the terminator.
    std::memcpy(buf + t.len, "}}", 3);
    debug_server_send_fmt("%s", buf);
}

void handle_gpu_ring_stats(int id, const char*)
{
    // Both frames start at 0, which is what the reply shows if the call below leaves them unset.
    uint32_t oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
                          "\"newest_frame\":%u}",
                          id, (ull)gpu_gp0_ring_total(), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), oldest,
                          newest);
}

void handle_gpu_frame_dump(int id, const char* line)
{
    // The frame has no default: an absent key reads as -1 and is refused together with negative
    // numbers.
    const int64_t frame = debug_req_int64(line, "frame", -1);
    if (frame < 0) {
        debug_send_error(id, "missing frame");
        return;
    }
    // The count sets the size of the buffers and is not passed to the GPU, whose dump call is
    // bounded by the bytes it is given. The count in the reply is the number of records written.
    const int count = clamp_low1(debug_req_int(line, "count", 8192), 65536);
    RingDump d;
    if (!d.alloc(count, 400, 256)) {
        debug_send_error(id, "alloc failed");
        return;
    }
    // The GPU writes the frame's command records as JSON items and answers how many it wrote.
    int a = gpu_gp0_ring_dump_frame(uint32_t(frame), d.entries.get(), int(d.entries_size));
    if (a < 0)
        a = 0;
    // With no records the text is emptied again, so the reply carries an empty list and nothing a
    // failed dump may have left there.
    if (a == 0)
        d.entries.get()[0] = '\0';
    std::snprintf(d.reply.get(), d.reply_size,
                  "{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%d,\"max_words\":%u,\"entries\":[%s]}", id,
                  uint32_t(frame), a, gpu_gp0_ring_max_words(), d.entries.get());
    debug_server_send_line(d.reply.get());
}

void handle_a0_history(int id, const char*)
{
    constexpr size_t kSize = 65536;
    auto buf = debug_heap<char>(kSize);
    if (!buf) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
        return;
    }
    DebugText t{buf.get(), kSize - 4, 0};
    const int n = gpu_get_a0_count();
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, n);
    // An entry is begun only while more than 496 of the 65532 usable characters are free, room for
    // one long entry. The count in the header is n, so it can exceed the number of uploads listed.
    for (int i = 0; i < n && t.len < 65036; ++i) {
        int x = 0, y = 0, w = 0, h = 0;
        uint32_t fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, stk[10] = {}, s2 = 0, a0 = 0, a1 = 0,
                 frame = 0;
        // One upload is put together from three calls that must use the same index i. The
        // variables start at zero for each entry, so nothing carries over from the one before.
        gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words);
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        t.add("%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
              "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
              "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\","
              "\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
              sep(i == 0), i, x, y, w, h, fw0, fw1, int(words), func, sp, ra, s1, s2, a0, a1, frame, stk[0], stk[1],
              stk[2], stk[3], stk[4], stk[5], stk[6], stk[7], stk[8], stk[9]);
    }
    std::memcpy(buf.get() + t.len, "]}", 3);
    debug_server_send_fmt("%s", buf.get());
}

void handle_c0_history(int id, const char*)
{
    constexpr size_t kSize = 65536;
    auto buf = debug_heap<char>(kSize);
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    // As with the uploads, 4 bytes stay outside the text for the closing written after the loop.
    DebugText t{buf.get(), kSize - 4, 0};
    const int n = gpu_get_c0_count();
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, n, (ull)gpu_get_c0_total());
    // These entries are shorter than the upload ones, so the loop runs closer to the end: more
    // than 296 characters must be free. A list cut here still reports the full n as its count.
    for (int i = 0; i < n && t.len < 65236; ++i) {
        int x = 0, y = 0, w = 0, h = 0;
        uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, words = 0;
        gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &words);
        t.add("%s{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
              "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
              sep(i == 0), i, gpu_get_c0_frame(i), x, y, w, h, func, sp, s1, fw0, fw1, int(words));
    }
    std::memcpy(buf.get() + t.len, "]}", 3);
    debug_server_send_fmt("%s", buf.get());
}

void handle_capture_quads(int id, const char*)
{
    // Only arms the capture; the reply does not wait for quads to be drawn. They are fetched later
    // with handle_get_quads.
    gpu_arm_shaded_quad_capture();
    send_ok(id);
}

void handle_get_quads(int id, const char*)
{
    const GpuShadedQuad* quads = nullptr;
    int n = gpu_get_shaded_quad_capture(&quads);
    // No array or a negative count is answered as an empty list with count 0, not as an error.
    if (!quads || n < 0)
        n = 0;
    char buf[8192];
    DebugText t{buf, sizeof buf - 4, 0};
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, n);
    for (int i = 0; i < n && t.len < 7936; ++i) {
        const GpuShadedQuad& q = quads[i];
        // The masks keep the low 24 bits of each colour so that six digits are enough: 0x30FF8040
        // is printed as 0xFF8040.
        t.add("%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}", sep(i == 0),
              q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3], q.c[0] & 0xFFFFFFu, q.c[1] & 0xFFFFFFu,
              q.c[2] & 0xFFFFFFu, q.c[3] & 0xFFFFFFu);
    }
    std::memcpy(buf + t.len, "]}", 3);
    debug_server_send_fmt("%s", buf);
}

void handle_gte_state(int id, const char*)
{
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) {
        debug_send_error(id, "no cpu");
        return;
    }
    char buf[2048];
    // The whole buffer is usable here because the closing goes through add. The 64 register values
    // take at most 13 characters each, 832 in all, which leaves ample room in 2048.
    DebugText t{buf, sizeof buf, 0};
    t.add("{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":[", id, (ull)gte_get_exec_count());
    for (int i = 0; i < 32; ++i)
        t.add("%s\"0x%08X\"", sep(i == 0), cpu->gte_ctrl[i]);
    t.add("],\"gte_data\":[");
    for (int i = 0; i < 32; ++i)
        t.add("%s\"0x%08X\"", sep(i == 0), cpu->gte_data[i]);
    t.add("]}");
    debug_server_send_fmt("%s", buf);
}

// The geometry coprocessor's dump calls take only the count; intpl reports the requested offset back.
void handle_gte_ring_dump(int id, const char* line)
{
    const int count = clamp_low1(debug_req_int(line, "count", 64), 4096);
    RingDump d;
    if (!d.alloc(count, 720, 512)) {
        debug_send_error(id, "oom");
        return;
    }
    int emitted = gte_rtp_ring_dump_json(d.entries.get(), d.entries_size, uint32_t(count));
    // Zero and negative answers are treated alike: the reply is still ok, with emitted 0 and an
    // empty list.
    if (emitted <= 0) {
        emitted = 0;
        d.entries.get()[0] = '\0';
    }
    std::snprintf(d.reply.get(), d.reply_size, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"entries\":[%s]}",
                  id, (ull)gte_rtp_ring_total(), emitted, d.entries.get());
    debug_server_send_line(d.reply.get());
}

void handle_gte_intpl_dump(int id, const char* line)
{
    const int count = clamp_low1(debug_req_int(line, "count", 64), 512);
    int offset = debug_req_int(line, "offset", 0);
    // A negative offset is reported back as 0.
    if (offset < 0)
        offset = 0;
    RingDump d;
    if (!d.alloc(count, 420, 512)) {
        debug_send_error(id, "oom");
        return;
    }
    int emitted = gte_intpl_ring_dump_json(d.entries.get(), d.entries_size, uint32_t(count));
    if (emitted <= 0) {
        emitted = 0;
        d.entries.get()[0] = '\0';
    }
    std::snprintf(d.reply.get(), d.reply_size,
                  "{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}", id,
                  (ull)gte_intpl_ring_total(), emitted, offset, d.entries.get());
    debug_server_send_line(d.reply.get());
}

void handle_gte_frame_stats(int id, const char* line)
{
    // The number of frames is not passed on; it limits the dump through the buffer size alone. The
    // default of 120 gives 120 * 96 + 256 = 11776 bytes.
    const int frames = clamp_low1(debug_req_int(line, "frames", 120), 512);
    RingDump d;
    if (!d.alloc(frames, 96, 384)) {
        debug_send_error(id, "oom");
        return;
    }
    int emitted = gte_fstat_dump_json(d.entries.get(), d.entries_size);
    if (emitted <= 0) {
        emitted = 0;
        d.entries.get()[0] = '\0';
    }
    std::snprintf(d.reply.get(), d.reply_size, "{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, emitted,
                  d.entries.get());
    debug_server_send_line(d.reply.get());
}

void handle_gte_latch_dump(int id, const char* line)
{
    // The count is used twice, for the buffer size and as the limit given to the dump call, so the
    // two cannot disagree.
    const int count = clamp_low1(debug_req_int(line, "count", 64), 256);
    RingDump d;
    if (!d.alloc(count, 720, 384)) {
        debug_send_error(id, "oom");
        return;
    }
    int emitted = gte_latch_dump_json(d.entries.get(), d.entries_size, uint32_t(count));
    if (emitted <= 0) {
        emitted = 0;
        d.entries.get()[0] = '\0';
    }
    std::snprintf(d.reply.get(), d.reply_size,
                  "{\"id\":%d,\"ok\":true,\"latch_total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id,
                  (ull)gte_latch_total(), emitted, d.entries.get());
    debug_server_send_line(d.reply.get());
}
