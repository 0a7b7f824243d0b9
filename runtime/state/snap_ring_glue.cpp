// Fills ring slots from the running machine and restores the machine from them, with the snapshot
// telemetry and the optional per-snapshot audit file that peers compare line by line.
#include "psx/boot_state.h"
#include "psx/core_upcalls.h"
#include "psx/rbe_snap_ring.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kTelemetryEvery = 64;
// Last byte offset tried as the start of the section chain. With steps of 4 from 0, that makes at
// most 64 attempts.
constexpr uint64_t kAuditProbeMax = 252;
// Shorter chains are rejected, so a few bytes that happen to parse as one or two records are not
// taken for the real start.
constexpr uint32_t kAuditMinRecords = 6;
constexpr uint64_t kAuditInlineMax = 4096;
constexpr uint32_t kIcacheSection = 16;

// Running totals since process start. They are not reset after a report, so the printed averages
// cover every snapshot so far, not just the last 64.
uint32_t s_tele_count = 0;
double s_tele_ms_sum = 0;
uint64_t s_tele_bytes_sum = 0;
uint64_t s_tele_dirty_sum = 0;
uint32_t s_tele_incremental = 0;

bool s_audit_env_read = false;
FILE* s_audit = nullptr;

// Copies through memcpy because record offsets need not be 8-byte aligned. The value is read in
// host byte order.
uint64_t get64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Counts the section records of a chain starting at `at` when it ends exactly at the buffer end.
uint32_t chain_records(const uint8_t* data, uint64_t size, uint64_t at)
{
    uint32_t n = 0;
    while (at < size) {
        // Each record has a 16-byte header, with the id at 0 and the payload length at 8. This
        // check also keeps the subtraction below from wrapping.
        if (size - at < 16)
            return 0;
        int32_t id;
        std::memcpy(&id, data + at, 4);
        const uint64_t len = get64(data + at + 8);
        // With size 40 and at 0, a length of 24 fits exactly and ends the chain, while 25 rejects
        // the whole chain. Comparing against the remaining bytes avoids overflow in at + 16 + len.
        if (id <= 0 || len > size || len > size - at - 16)
            return 0;
        at += 16 + len;
        ++n;
    }
    return n;
}

// Needs s_audit open. Searches for the first offset from which the records run exactly to the
// buffer end, and writes no line if there is none.
void audit_line(const uint8_t* data, uint64_t size, uint32_t tick)
{
    uint64_t start = 0;
    bool found = false;
    for (uint64_t at = 0; at <= kAuditProbeMax && at < size; at += 4) {
        if (chain_records(data, size, at) >= kAuditMinRecords) {
            start = at;
            found = true;
            break;
        }
    }
    if (!found)
        return;
    std::fprintf(s_audit, "%c %u", g_psx_netplay_upcalls.is_resimulating() ? 'R' : 'L', tick);
    // The chain was already validated from this start, so the walk repeats no bounds checks.
    for (uint64_t at = start; at < size;) {
        uint32_t id;
        std::memcpy(&id, data + at, 4);
        const uint64_t len = get64(data + at + 8);
        const uint8_t* payload = data + at + 16;
        uLong crc = crc32(0L, Z_NULL, 0);
        for (uint64_t done = 0; done < len;) {
            // crc32 takes a uInt length, so a longer payload is fed in pieces of at most 1 GiB.
            const uInt step = uInt(len - done > 0x40000000u ? 0x40000000u : len - done);
            crc = crc32(crc, payload + done, step);
            done += step;
        }
        std::fprintf(s_audit, " %x:%08lx", id, static_cast<unsigned long>(crc));
        // Large sections and the icache section leave only their checksum. The others also get a
        // full hex dump, so a mismatch can be traced to a byte.
        if (len <= kAuditInlineMax && id != kIcacheSection) {
            std::fputc('=', s_audit);
            for (uint64_t i = 0; i < len; ++i)
                std::fprintf(s_audit, "%02x", payload[i]);
        }
        at += 16 + len;
    }
    std::fputc('\n', s_audit);
}

void audit(const uint8_t* data, uint64_t size, uint32_t tick)
{
    if (!s_audit_env_read) {
        // Set before the open, so an unset variable or a failed fopen is not tried again on later
        // snapshots.
        s_audit_env_read = true;
        const char* dir = std::getenv("PSX_RB_SNAP_AUDIT");
        if (dir && *dir) {
            char path[1024];
            std::snprintf(path, sizeof path, "%s/snap-audit-p%d.txt", dir, g_psx_netplay_upcalls.local_slot());
            s_audit = std::fopen(path, "w");
        }
    }
    if (s_audit)
        audit_line(data, size, tick);
}

// Must run right after a save, since the dirty-row and incremental figures describe the last one.
void telemetry(double ms, uint64_t bytes)
{
    const uint32_t dirty = boot_state_last_vram_dirty_rows();
    const int incremental = boot_state_last_vram_incremental();
    ++s_tele_count;
    s_tele_ms_sum += ms;
    s_tele_bytes_sum += bytes;
    s_tele_dirty_sum += dirty;
    if (incremental)
        ++s_tele_incremental;
    if (s_tele_count % kTelemetryEvery)
        return;
    const double n = s_tele_count;
    std::fprintf(stderr,
                 "velmora: rb snap tele n=%u last=%.2fms avg=%.2fms bytes=%zu avg_bytes=%.0f dirty_rows=%u incr=%d "
                 "(avg_dirty=%.1f incr%%=%.0f)\n",
                 s_tele_count, ms, s_tele_ms_sum / n, size_t(bytes), double(s_tele_bytes_sum) / n, dirty, incremental,
                 double(s_tele_dirty_sum) / n, 100.0 * s_tele_incremental / n);
    std::fflush(stderr);
}

}  // namespace

extern "C" {

int netplay_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const CPUState* ctx, uint32_t bios_checksum,
                           uint32_t entry_pc)
{
    if (!ring || !ctx)
        return 0;
    const double t0 = boot_state_mono_ms();
    uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!boot_state_save_buffer_snap(ctx, bios_checksum, entry_pc, &data, &size))
        return 0;
    // The elapsed time is taken before telemetry and audit run, so their own cost is not counted.
    telemetry(boot_state_mono_ms() - t0, size);
    audit(data, size, tick);
    // The buffer goes to the ring last and is neither read nor freed here afterwards.
    return rbe_snap_ring_store(ring, tick, data, size);
}

int netplay_snap_ring_load(RbeSnapRing* ring, uint32_t tick, CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc)
{
    if (!ring || !ctx)
        return 0;
    uint64_t size = 0;
    // The bytes are only borrowed from the ring, so nothing is freed here. A null result means
    // there is nothing to restore, and ctx is left alone.
    const uint8_t* data = rbe_snap_ring_peek(ring, tick, &size);
    if (!data)
        return 0;
    return boot_state_load_buffer(data, size, bios_checksum, entry_pc, ctx);
}

}  // extern "C"
