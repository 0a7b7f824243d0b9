// Debug command: the machine's state digests, now or as they were at the end of a frame. Frames are
// recorded only once asked for (a range of frames still to come), at the frame end the host and the
// runner mark with debug_server_record_frame, so two runs compare the same guest moments whatever
// the timing of the requests.
#include <cinttypes>
#include <cstring>

#include "debug_server_internal.h"
#include "psx/cycles.h"
#include "psx/debug_server.h"
#include "psx/frame_count.h"
#include "psx/state_digest.h"

namespace {

enum DigestPart {
    kCpu,
    kClk,
    kTimers,
    kRam,
    kDirty,
    kMod,
    kCore,
    kAv,
    kSpu,
    kMdec,
    kAux,
    kCdrom,
    kSpad,
    kDma,
    kSio,
    kExt,
    kMaster,
    kParts
};

const char* const kPartNames[kParts] = {"cpu", "clk", "timers", "ram", "dirty", "mod",  "core", "av",    "spu",
                                        "mdec", "aux", "cdrom",  "spad", "dma",  "sio",  "ext",  "master"};

struct DigestRecord {
    uint64_t frame = UINT64_MAX;  // no frame recorded in the slot
    uint64_t cycles = 0;
    uint32_t part[kParts] = {};
};

constexpr uint64_t kRecordSlots = 4096;
constexpr int64_t kMaxArmed = int64_t(kRecordSlots);

DigestRecord s_records[kRecordSlots];
uint64_t s_record_from = 0, s_record_end = 0;  // frames [from, end) are recorded at their ends

void capture(DigestRecord& r, uint64_t frame)
{
    r.frame = frame;
    r.cycles = psx_get_cycle_count();
    CoreDigestParts core{};
    netplay_core_digest_parts(debug_cpu_ptr, &core);
    const uint32_t values[kParts] = {core.cpu,
                                     core.clk,
                                     core.timers,
                                     core.ram,
                                     core.dirty,
                                     core.mod,
                                     core.core,
                                     netplay_av_digest(),
                                     netplay_spu_digest(),
                                     netplay_mdec_digest(),
                                     netplay_aux_digest(),
                                     netplay_cdrom_digest(),
                                     netplay_spad_digest(),
                                     netplay_dma_digest(),
                                     netplay_sio_digest(),
                                     netplay_baseline_ext_digest(),
                                     debug_cpu_ptr ? netplay_master_digest(debug_cpu_ptr) : 0u};
    std::memcpy(r.part, values, sizeof values);
}

void send_record(int id, const DigestRecord& r)
{
    char buf[1024];
    DebugText t{buf, sizeof buf, 0};
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%" PRIu64 ",\"cycles\":%" PRIu64, id, r.frame, r.cycles);
    for (int i = 0; i < kParts; ++i)
        t.add(",\"%s\":\"0x%08X\"", kPartNames[i], r.part[i]);
    t.add("}");
    debug_server_send_line(buf);
}

}  // namespace

void debug_digest_frame_end(uint64_t frame)
{
    if (frame < s_record_from || frame >= s_record_end)
        return;
    capture(s_records[frame % kRecordSlots], frame);
}

// No keys: the digests now, with the frame count and the guest cycle count. "record_from" F with
// "count" N (1..4096, default 1): the ends of frames F .. F+N-1 are recorded (F must lie ahead).
// "frame" F: the digests recorded at the end of frame F.
void handle_digest(int id, const char* line)
{
    if (!debug_cpu_ptr) {
        debug_send_error(id, "no machine");
        return;
    }
    const int64_t from = debug_req_int64(line, "record_from", -1);
    const int64_t frame = debug_req_int64(line, "frame", -1);
    char text[160];
    if (from >= 0) {
        const int64_t count = debug_req_int64(line, "count", 1);
        if (count < 1 || count > kMaxArmed) {
            std::snprintf(text, sizeof text, "count must be 1..%" PRId64, kMaxArmed);
            debug_send_error(id, text);
            return;
        }
        if (uint64_t(from) <= s_frame_count) {
            std::snprintf(text, sizeof text, "frame %" PRId64 " is not ahead (now %" PRIu64 ")", from, s_frame_count);
            debug_send_error(id, text);
            return;
        }
        s_record_from = uint64_t(from);
        s_record_end = uint64_t(from + count);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"record_from\":%" PRId64 ",\"count\":%" PRId64 "}", id, from,
                              count);
        return;
    }
    if (frame >= 0) {
        const DigestRecord& r = s_records[uint64_t(frame) % kRecordSlots];
        if (r.frame != uint64_t(frame)) {
            if (uint64_t(frame) > s_frame_count)
                std::snprintf(text, sizeof text, "frame %" PRId64 " not reached (now %" PRIu64 ")", frame,
                              s_frame_count);
            else
                std::snprintf(text, sizeof text, "frame %" PRId64 " not recorded", frame);
            debug_send_error(id, text);
            return;
        }
        send_record(id, r);
        return;
    }
    DigestRecord now;
    capture(now, s_frame_count);
    send_record(id, now);
}
