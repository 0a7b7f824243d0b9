#include "psx/crash_report.h"

#include "psx/cpu_state.h"
#include "psx/debug_server.h"
#include "psx/host_fs.h"
#include "psx/host_shell.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>


namespace {

std::atomic<bool> s_halted{false};
char s_reason[1024];  // the caller's text may live on a stack that is about to go

UnknownDispatchRecord s_unknown_ring[PSX_UNKNOWN_RING_SIZE];
uint64_t s_unknown_seq = 0;
struct UniqueSlot {
    uint32_t phys;  // 0 = empty
    uint64_t count;
};
UniqueSlot s_unknown_unique[PSX_UNKNOWN_UNIQUE_SLOTS];
uint32_t s_unknown_unique_count = 0;

// Copies text with backslash and quote escaped and control characters dropped.
void escape_json(char* out, size_t cap, const char* text)
{
    size_t n = 0;
    for (const char* p = text ? text : ""; *p && n + 3 <= cap; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20)
            continue;
        if (c == '\\' || c == '"')
            out[n++] = '\\';
        out[n++] = char(c);
    }
    out[n] = '\0';
    if (n == 0)
        std::snprintf(out, cap, "(unknown)");
}

}  // namespace

extern "C" void psx_fatal_halt(const char* reason)
{
    if (s_halted.exchange(true)) {
        // A second halt (another thread, or an exit handler of the first) keeps the first
        // reason; exit() must not be entered twice.
        std::fflush(stderr);
        _exit(1);
    }
    std::snprintf(s_reason, sizeof s_reason, "%s", reason ? reason : "(fatal)");
    g_psx_fatal_reason = s_reason;
    std::fprintf(stderr, "FATAL: %s\n", s_reason);
    std::fflush(stderr);
    std::exit(1);
}

extern "C" void psx_crash_trace_dump(const char* reason, const void*)
{
    static char buf[8192];
    char escaped[384];
    escape_json(escaped, sizeof escaped, reason);
    int n = std::snprintf(buf, sizeof buf, "{\n  \"reason\": \"%s\",\n  \"frame\": %llu,\n  \"dispatch_depth\": %d,\n",
                          escaped, static_cast<unsigned long long>(s_frame_count), int(g_psx_dispatch_depth));
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) {
        n += std::snprintf(buf + n, sizeof buf - n, "  \"cpu\": null\n}\n");
    } else {
        n += std::snprintf(buf + n, sizeof buf - n,
                           "  \"cpu\": {\n    \"pc\": \"0x%08X\",\n    \"hi\": \"0x%08X\",\n    \"lo\": \"0x%08X\",\n"
                           "    \"sr\": \"0x%08X\",\n    \"cause\": \"0x%08X\",\n    \"epc\": \"0x%08X\",\n    \"gpr\": [",
                           cpu->pc, cpu->hi, cpu->lo, cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE],
                           cpu->cop0[PSX_COP0_EPC]);
        for (int i = 0; i < 32; ++i)
            n += std::snprintf(buf + n, sizeof buf - n, "%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]);
        n += std::snprintf(buf + n, sizeof buf - n, "]\n  }\n}\n");
    }
    host_fs_publish(PSX_RUN_REPORT_FILE, buf, size_t(n), nullptr, 0);
}

extern "C" void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1)
{
    UnknownDispatchRecord& r = s_unknown_ring[s_unknown_seq % PSX_UNKNOWN_RING_SIZE];
    r = {s_unknown_seq, addr, phys, ra, a0, a1, uint32_t(s_frame_count)};
    ++s_unknown_seq;

    // Open addressing over distinct targets; a full index stops counting new ones.
    uint32_t slot = (phys * 0x9E3779B1u) >> 22;
    for (uint32_t probe = 0; probe < PSX_UNKNOWN_UNIQUE_SLOTS; ++probe, slot = (slot + 1) % PSX_UNKNOWN_UNIQUE_SLOTS) {
        UniqueSlot& u = s_unknown_unique[slot];
        if (u.phys == phys && u.count) {
            ++u.count;
            return;
        }
        if (u.count == 0) {
            u = {phys, 1};
            ++s_unknown_unique_count;
            return;
        }
    }
}

extern "C" void crash_trace_unknown_get(UnknownDispatchRecord* out, uint32_t index)
{
    *out = s_unknown_ring[index & 0xFFFF];
}

extern "C" uint64_t crash_trace_unknown_seq_get(void) { return s_unknown_seq; }

extern "C" uint64_t crash_trace_unknown_hits(uint32_t phys)
{
    uint32_t slot = (phys * 0x9E3779B1u) >> 22;
    for (uint32_t probe = 0; probe < PSX_UNKNOWN_UNIQUE_SLOTS; ++probe, slot = (slot + 1) % PSX_UNKNOWN_UNIQUE_SLOTS) {
        const UniqueSlot& u = s_unknown_unique[slot];
        if (u.count == 0)
            return 0;
        if (u.phys == phys)
            return u.count;
    }
    return 0;
}

extern "C" uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
extern "C" uint32_t crash_trace_dispatch_ring_get(uint16_t) { return 0; }

extern "C" uint32_t crash_trace_unknown_unique_count(void) { return s_unknown_unique_count; }
