// The last-run report (psx_last_run_report.json), the fatal halt and the crash ring of dispatches
// to addresses without code.
//
// The report may be composed inside a signal handler after heap damage, so this file allocates
// nothing: every buffer is static, /proc/self/maps is read with open/read, and the file is published
// with raw system calls (temporary file, fsync, rename).
#include "psx/crash_report.h"

#include "psx/cpu_state.h"
#include "psx/debug_server.h"
#include "psx/dirty_dispatch.h"
#include "psx/fntrace.h"
#include "psx/frame_count.h"
#include "psx/freeze_watchdog.h"
#include "psx/memory.h"
#include "psx/overlays.h"
#include "psx/pad_ext.h"
#include "psx/present_telemetry.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

// Image bounds provided by the linker.
extern "C" char __executable_start[];
// Only the addresses of these two symbols are used, never their contents. Together they bound the
// code range that append_native_stack accepts as return addresses.
extern "C" char etext[];

// Ring indexed by a running total: append_recent treats g_psx_recent_fn_i as the number of entries
// ever stored and finds entry n at n % 64, so the index must not be wrapped to 64 by whoever
// advances it.
uint32_t g_psx_recent_fn[64];
uint32_t g_psx_recent_fn_i = 0;
uint32_t g_psx_recursion_func = 0;

namespace {

// 8 MiB, or 8388608 bytes. The append helpers keep the write position strictly below this size, so
// there is room for a terminating zero.
constexpr size_t kReportSize = 8u << 20;
constexpr const char* kBuildText = "velmora " __DATE__ " " __TIME__;

// Set by the first halt and never cleared. It separates the one halt that reports from later ones,
// which write nothing.
std::atomic<bool> s_halted{false};
// Held for the whole of psx_crash_trace_dump, because the report, maps and side buffers are shared
// static storage without any other lock.
std::atomic<bool> s_report_busy{false};
char s_reason[1024];  // the caller's text may live on a stack that is about to go
// Shared by calls of psx_crash_signal_reason; a second call overwrites the text returned by the
// first.
char s_signal_reason[64];

char s_buf[kReportSize];
char s_site_buf[8192];
char s_stack_profile_buf[24576];
char s_xprobe_buf[1048576];
char s_ce_buf[49152];

// ---- text helpers -------------------------------------------------------------------------

// Copies text with backslash and quote escaped; characters below `low` are dropped (drop) or
// become a blank. Stops when fewer than three bytes of room remain, so an escape pair is never cut.
size_t escape_into(char* out, size_t cap, const char* text, unsigned char low, bool drop)
{
    // The room test covers an escape pair plus the terminator. With cap 4, a quote at n = 1 gives
    // n = 3 and the zero lands in the last byte; at n = 2 the loop ends. cap must be at least 1,
    // since the terminator is written even for empty text.
    size_t n = 0;
    for (const char* p = text ? text : ""; *p && n + 3 <= cap; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // The comparison is unsigned, so UTF-8 bytes from 0x80 up pass through unchanged instead
        // of counting as control characters.
        if (c < low) {
            if (drop)
                continue;
            out[n++] = ' ';
            continue;
        }
        if (c == '\\' || c == '"')
            out[n++] = '\\';
        out[n++] = char(c);
    }
    out[n] = '\0';
    return n;
}

void escape_reason(char* out, size_t cap, const char* text)
{
    // A length of zero covers null text, empty text and text made only of control characters, so
    // the reason field is not left blank.
    if (escape_into(out, cap, text, 0x20, true) == 0)
        std::snprintf(out, cap, "(unknown)");
}

// ---- report buffer ------------------------------------------------------------------------

void append_lit(uint64_t* pos, const char* text)
{
    const size_t n = std::strlen(text);
    // A piece goes in whole or not at all. The strict comparison keeps one byte for the terminator
    // copied below.
    if (*pos + n < kReportSize) {
        std::memcpy(s_buf + *pos, text, n);
        *pos += n;
        s_buf[*pos] = '\0';
    }
}

// ---- /proc/self/maps in a static buffer ---------------------------------------------------

char s_maps[1 << 19];
// Bytes of the snapshot in s_maps. The parsers rely on its terminating zero rather than on this
// length.
size_t s_maps_len = 0;

// Takes one snapshot of the address space for the whole report. parse_line, maps_find,
// maps_module_base and stack_bounds read only this copy, so it must run before any section that
// looks up an address.
void maps_load()
{
    s_maps_len = 0;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // The kernel hands out this file in pieces, so one read is not enough. End of file and a read
    // error both end the loop and keep what has arrived.
    for (;;) {
        const ssize_t r = ::read(fd, s_maps + s_maps_len, sizeof s_maps - 1 - s_maps_len);
        if (r <= 0)
            break;
        s_maps_len += size_t(r);
        // When the buffer is full the rest of the list is given up; its last line may then be cut
        // in the middle.
        if (s_maps_len >= sizeof s_maps - 1)
            break;
    }
    ::close(fd);
    s_maps[s_maps_len] = '\0';
}

// One mapping, covering lo up to but not including hi. The path is not zero-terminated and stays
// valid only until maps_load runs again.
struct MapRegion {
    uintptr_t lo = 0, hi = 0;
    bool readable = false, executable = false;
    const char* path = nullptr;  // points into s_maps, ends at '\n'
    size_t path_len = 0;
};

// Reads digits up to the first character that is not lower-case hex and leaves p on it: "7f3a-"
// returns 0x7f3a with p at the dash. Upper-case digits would end the number, but the maps file
// prints lower case.
uintptr_t parse_hex(const char*& p)
{
    uintptr_t v = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            v = v * 16 + uintptr_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = v * 16 + uintptr_t(c - 'a' + 10);
        else
            return v;
    }
}

// Parses one line and moves p to the start of the next; false means the end of the snapshot. A
// line such as "1000-3000 r-xp 0 08:01 55 /lib/x" gives lo 0x1000, hi 0x3000, readable and
// executable set, and path_len 6.
bool parse_line(const char*& p, MapRegion& r)
{
    if (!*p)
        return false;
    r.lo = parse_hex(p);
    if (*p == '-')
        ++p;
    r.hi = parse_hex(p);
    while (*p == ' ')
        ++p;
    r.readable = p[0] == 'r';
    // The first two characters are tested before the third is read, so a line cut off at the end
    // of the buffer is not read past its terminator.
    r.executable = p[0] && p[1] && p[2] == 'x';
    // perms, offset, dev, inode, then the path (may be absent).
    for (int field = 0; field < 4 && *p && *p != '\n'; ++field) {
        while (*p && *p != ' ' && *p != '\n')
            ++p;
        while (*p == ' ')
            ++p;
    }
    // Four fields have been skipped by now. An anonymous mapping has nothing after its inode, so p
    // already stands on the newline and path_len becomes 0.
    r.path = p;
    while (*p && *p != '\n')
        ++p;
    r.path_len = size_t(p - r.path);
    if (*p == '\n')
        ++p;
    return true;
}

// Linear search through the snapshot. out is written only on success, so a caller may keep its
// earlier region after a failed lookup.
bool maps_find(uintptr_t addr, MapRegion& out)
{
    const char* p = s_maps;
    MapRegion r;
    while (parse_line(p, r)) {
        if (addr >= r.lo && addr < r.hi) {
            out = r;
            return true;
        }
    }
    return false;
}

// Lowest start address of the mappings of the same file: the module's load base.
uintptr_t maps_module_base(const MapRegion& region)
{
    // Segments are matched by path. If one file is mapped at 0x1000 and 0x5000, an address of
    // 0x5123 yields base 0x1000 and so offset 0x4123. A mapping without a path keeps its own
    // start.
    const char* p = s_maps;
    MapRegion r;
    uintptr_t base = region.lo;
    while (parse_line(p, r)) {
        if (r.path_len == region.path_len && r.path_len && std::memcmp(r.path, region.path, r.path_len) == 0 &&
            r.lo < base)
            base = r.lo;
    }
    return base;
}

// ---- report sections ----------------------------------------------------------------------

// Reads a word of the native stack or image. Stack scans cross other frames' sanitizer red zones on
// purpose, so this load is not instrumented.
__attribute__((no_sanitize("address"))) uintptr_t load_native_word(uintptr_t at)
{
    // volatile forces a real load at this point. Nothing here checks the address; the callers look
    // it up in the maps snapshot first.
    return *reinterpret_cast<const volatile uintptr_t*>(at);
}

__attribute__((no_sanitize("address"))) uint8_t load_native_byte(uintptr_t at)
{
    return *reinterpret_cast<const volatile uint8_t*>(at);
}

// Reads one emulated word without going through the emulated bus. On false, out is left untouched.
bool word_at(uint32_t addr, uint32_t* out)
{
    const uint8_t* spad = memory_get_scratchpad_ptr();
    // Dropping the top three bits folds the MIPS segments together: 0x80010000 and 0xA0010000 both
    // become 0x00010000.
    const uint32_t phys = addr & 0x1FFFFFFF;
    if (spad && phys >= 0x1F800000u && phys + 4 <= 0x1F800400u) {
        std::memcpy(out, spad + (phys - 0x1F800000u), 4);
        return true;
    }
    // The 8 MiB window repeats the RAM, and the mask folds an address back into it. With a mask of
    // 0x1FFFFF, for example, 0x00200010 reads offset 0x10. The size test then rejects a word that
    // would cross the end.
    if (g_psx_ram && phys < 0x800000u) {
        const uint32_t off = phys & g_psx_ram_mask;
        if (off + 4 <= g_psx_ram_size) {
            std::memcpy(out, g_psx_ram + off, 4);
            return true;
        }
    }
    return false;
}

// Opens the root JSON object. Sections that follow end with a comma, and append_tails closes the
// object, so the header has to come first and the tails last.
void append_header(uint64_t* pos, const char* reason)
{
    char escaped[384];
    escape_reason(escaped, sizeof escaped, reason);
    const char* degraded = autocompile_degraded_reason();
    char degraded_text[640];
    degraded_text[0] = '\0';
    // Here the limit is 0x21 and low characters become blanks instead of vanishing, so words
    // separated by a tab or newline stay apart.
    if (degraded)
        escape_into(degraded_text, sizeof degraded_text, degraded, 0x21, false);
    char stamp[32] = "";
    const time_t now = ::time(nullptr);
    struct tm tm_utc;
    // If the conversion fails, the timestamp stays an empty string and the report is still valid
    // JSON.
    if (::gmtime_r(&now, &tm_utc))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm_utc);
    append_fmt(pos,
               "{\n  \"reason\": \"%s\",\n  \"exit_origin\": \"%s\",\n  \"autocompile_degraded\": %d,\n"
               "  \"autocompile_degraded_reason\": \"%s\",\n  \"build\": \"%s\",\n  \"timestamp\": \"%s\",\n"
               "  \"frame\": %llu,\n  \"dispatch_depth\": %d,\n  \"last_func_addr\": \"0x%08X\",\n"
               "  \"last_store_pc\": \"0x%08X\",\n  \"interp_unsupported\": {\n    \"midblock_count\": %llu,\n"
               "    \"pc\": \"0x%08X\",\n    \"insn\": \"0x%08X\",\n    \"reason\": \"%s\",\n"
               "    \"block_entry\": \"0x%08X\",\n    \"entry_ra\": \"0x%08X\",\n    \"entry_sp\": \"0x%08X\",\n"
               "    \"insns_into_block\": %u\n  },\n",
               escaped, psx_crash_trace_exit_origin(), degraded ? 1 : 0, degraded_text, kBuildText, stamp,
               (unsigned long long)s_frame_count, int(g_psx_dispatch_depth), g_debug_current_func_addr,
               g_debug_last_store_pc, (unsigned long long)g_dirty_ram_unsupported_midblock,
               g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn,
               g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "(none)",
               g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
               g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns);
}

// The stack grows downwards, so base is its high end and limit its low end. Both stay 0 when
// nothing can be found. Needs the snapshot of maps_load, because the main thread's bounds are
// taken from it.
void stack_bounds(uintptr_t sp, uintptr_t* base, uintptr_t* limit)
{
    *base = 0;
    *limit = 0;
    // The main thread's attributes come from /proc/self/maps through stdio (which allocates):
    // read its stack mapping here instead.
    if (::syscall(SYS_gettid) == ::getpid()) {
        const char* p = s_maps;
        MapRegion r;
        while (parse_line(p, r)) {
            // The path has no terminator, so the length is compared first; this also keeps longer
            // names that begin with the same seven characters from matching.
            if (r.path_len == 7 && std::memcmp(r.path, "[stack]", 7) == 0) {
                *base = r.hi;
                *limit = r.lo;
                return;
            }
        }
        MapRegion here;
        // Without a mapping labelled as the stack, the mapping that contains sp stands in for it.
        if (maps_find(sp, here)) {
            *base = here.hi;
            *limit = here.lo;
        }
        return;
    }
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
        void* lo = nullptr;
        size_t size = 0;
        if (::pthread_attr_getstack(&attr, &lo, &size) == 0) {
            *limit = uintptr_t(lo);
            *base = uintptr_t(lo) + size;
        }
        ::pthread_attr_destroy(&attr);
    }
}

// Describes the fault from the saved machine context. Without a context, the instruction pointer,
// stack pointer and registers are written as 0 and the stack scan is empty.
void append_fault(uint64_t* pos, const PsxFaultRecord* rec)
{
    const ucontext_t* uc = static_cast<const ucontext_t*>(rec->ucontext);
    const greg_t* g = uc ? uc->uc_mcontext.gregs : nullptr;
    const unsigned long long rip = g ? (unsigned long long)g[REG_RIP] : 0;
    const unsigned long long rsp = g ? (unsigned long long)g[REG_RSP] : 0;
    // For other signals the access kind stays "?" and the fault address 0, since the recorded
    // address need not be that of a failed memory access.
    const bool memory_fault = rec->signal == SIGSEGV || rec->signal == SIGBUS;
    const char* access = "?";
    unsigned long long fault_addr = 0;
    if (memory_fault) {
        const unsigned long long err = g ? (unsigned long long)g[REG_ERR] : 0;
        // This is the x86 page-fault error code: bit 4 marks an instruction fetch and bit 1 a
        // write. So 0x14 gives "execute", 0x6 gives "write" and 0x4 gives "read". The fetch bit is
        // tested first.
        access = (err & 0x10) ? "execute" : (err & 0x2) ? "write" : "read";
        fault_addr = (unsigned long long)(uintptr_t)rec->fault_addr;
    }
    uintptr_t base = 0, limit = 0;
    stack_bounds(uintptr_t(rsp), &base, &limit);
    append_fmt(pos,
               "  \"seh\": {\n    \"code\": \"0x%08lX\",\n    \"address\": \"%016llX\",\n    \"access\": \"%s\",\n"
               "    \"fault_addr\": \"0x%016llX\",\n    \"rip\": \"0x%llX\",\n    \"rsp\": \"0x%llX\",\n"
               "    \"stack_base\": \"0x%llX\",\n    \"stack_limit\": \"0x%llX\",\n",
               (unsigned long)rec->signal, rip, access, fault_addr, rip, rsp, (unsigned long long)base,
               (unsigned long long)limit);
    append_fmt(pos,
               "    \"thread_id\": %lu,\n    \"registers\": {\"rax\":\"0x%llX\",\"rcx\":\"0x%llX\",\"rdx\":\"0x%llX\","
               "\"r8\":\"0x%llX\",\"r9\":\"0x%llX\"},\n",
               (unsigned long)::syscall(SYS_gettid), g ? (unsigned long long)g[REG_RAX] : 0ull,
               g ? (unsigned long long)g[REG_RCX] : 0ull, g ? (unsigned long long)g[REG_RDX] : 0ull,
               g ? (unsigned long long)g[REG_R8] : 0ull, g ? (unsigned long long)g[REG_R9] : 0ull);
    char module[520] = "?";
    unsigned long long module_base = 0;
    Dl_info info;
    // After a jump to a null or unmapped address there is no module to name; the name stays "?"
    // and base and offset stay 0.
    if (rip && ::dladdr(reinterpret_cast<void*>(rip), &info) && info.dli_fname && info.dli_fname[0]) {
        escape_into(module, sizeof module, info.dli_fname, 0x20, true);
        module_base = (unsigned long long)(uintptr_t)info.dli_fbase;
    }
    append_fmt(pos, "    \"module\": \"%s\",\n    \"module_base\": \"%016llX\",\n    \"module_offset\": \"0x%llX\",\n",
               module, module_base, module_base ? rip - module_base : 0ull);
    append_lit(pos, "    \"stack_scan\": [");
    // Values on the faulting stack that point into executable file mappings.
    int entries = 0;
    MapRegion slot_region;
    bool have_slot_region = false;
    // Looks at no more than 512 slots, the 4096 bytes above the stack pointer, and stops early
    // after 24 hits. Stale values left by finished calls can appear too, so this is a list of
    // candidates and not an exact backtrace.
    for (int i = 0; rsp && i < 512 && entries < 24; ++i) {
        const uintptr_t slot = uintptr_t(rsp) + uintptr_t(i) * 8;
        // The region of the last slot is reused while the slot stays inside it, which avoids
        // parsing the maps text again for each word of the stack.
        if (!have_slot_region || slot < slot_region.lo || slot + 8 > slot_region.hi) {
            // Leaving readable memory ends the scan, because loading the next word could raise
            // another fault.
            if (!maps_find(slot, slot_region) || !slot_region.readable || slot + 8 > slot_region.hi)
                break;
            have_slot_region = true;
        }
        const uintptr_t v = load_native_word(slot);
        MapRegion target;
        // Small integers are rejected before the costly lookup. Requiring a path that starts with
        // a slash leaves out anonymous code and kernel entries such as [vdso], for which a file
        // offset would mean nothing.
        if (v < 0x10000 || !maps_find(v, target) || !target.executable || target.path_len == 0 || target.path[0] != '/')
            continue;
        const char* name = target.path;
        for (size_t k = 0; k < target.path_len; ++k)
            if (target.path[k] == '/')
                name = target.path + k + 1;
        char file[520];
        size_t name_len = size_t(target.path + target.path_len - name);
        if (name_len >= sizeof file)
            name_len = sizeof file - 1;
        // The name inside s_maps ends at a newline, while escape_into needs a terminating zero,
        // hence the copy.
        char raw[520];
        std::memcpy(raw, name, name_len);
        raw[name_len] = '\0';
        escape_into(file, sizeof file, raw, 0x20, true);
        append_fmt(pos, "%s\n      {\"module\": \"%s\", \"offset\": \"0x%llX\"}", entries ? "," : "", file,
                   (unsigned long long)(v - maps_module_base(target)));
        ++entries;
    }
    append_lit(pos, "\n    ]\n  },\n");
}

void append_cpu(uint64_t* pos, const CPUState* cpu)
{
    // The key is written even without a CPU, so a reader of the report finds "cpu" in both cases.
    if (!cpu) {
        append_lit(pos, "  \"cpu\": null,\n");
        return;
    }
    // Two status bits are also written out separately: bit 0 is the current interrupt enable and
    // bit 10 the mask of the hardware interrupt line. A value of 0x401 gives iec 1 and im2 1.
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    append_fmt(pos,
               "  \"cpu\": {\n    \"pc\": \"0x%08X\",\n    \"hi\": \"0x%08X\",\n    \"lo\": \"0x%08X\",\n"
               "    \"sr\": \"0x%08X\",\n    \"cause\": \"0x%08X\",\n    \"epc\": \"0x%08X\",\n    \"iec\": %u,\n"
               "    \"im2\": %u,\n    \"gpr\": [",
               cpu->pc, cpu->hi, cpu->lo, sr, cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC], sr & 1u,
               (sr >> 10) & 1u);
    for (int i = 0; i < 32; ++i)
        append_fmt(pos, "%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]);
    append_lit(pos, "]\n  },\n");
}

// Dumps memory around the places the guest was using: the return address, s0, the target of the
// last call, one fixed address and the scratchpad. Without a CPU the registers count as 0.
void append_ram_peeks(uint64_t* pos, const CPUState* cpu)
{
    const uint32_t ra = cpu ? cpu->gpr[PSX_REG_RA] : 0;
    const uint32_t s0 = cpu ? cpu->gpr[16] : 0;
    append_lit(pos, "  \"ram_peeks\": {");
    const uint32_t ra_c = ra & ~3u;
    // The window starts 32 bytes before the return address to show the call itself: ra 0x80012348
    // dumps 64 bytes from 0x80012328. Below 0x20 the subtraction would wrap around, so the window
    // starts at ra. As the first member it takes no leading comma.
    append_ram_peek(pos, "ra", ra < 0x20 ? ra_c : ra_c - 0x20, 64, 0);
    const uint32_t s0_c = s0 & ~3u;
    append_ram_peek(pos, "s0", s0 < 0x10 ? s0_c : s0_c - 0x10, 48, 1);
    uint32_t target = 0;
    if (ra >= 8) {
        // On MIPS the return address lies after the delay slot, so the jump is 8 bytes before it.
        // For ra 0x80012348 the word is at 0x80012340; if it is 0x0C004000, its opcode is 3 and
        // the target is 0x4000 << 2 with the top four address bits kept, or 0x80010000.
        const uint32_t w = ra_c - 8;
        uint32_t word = 0;
        // Opcodes 2 and 3 are J and JAL, which carry their target in the instruction. A call
        // through a register does not, so target stays 0 and an empty entry is written.
        if (word_at(w, &word) && ((word >> 26) == 2 || (word >> 26) == 3))
            target = (w & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
    }
    if (target)
        append_ram_peek(pos, "jal_target", target, 64, 1);
    else
        append_lit(pos, ",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    append_ram_peek(pos, "overlay_80165000", 0x80165000u, 64, 1);
    const uint8_t* spad = memory_get_scratchpad_ptr();
    append_fmt(pos, ",\"scratchpad\":{\"addr\":\"0x1F800000\",\"len\":%d,\"hex\":\"", spad ? 1024 : 0);
    static const char kHex[] = "0123456789abcdef";
    // Each byte takes two digits and the test leaves space for the terminator. If the report runs
    // full, the hex text is shorter than the length given before it.
    for (int i = 0; spad && i < 1024 && *pos + 3 < kReportSize; ++i) {
        s_buf[(*pos)++] = kHex[spad[i] >> 4];
        s_buf[(*pos)++] = kHex[spad[i] & 15];
    }
    // The position is below kReportSize on entry and the loop keeps it there, so this write needs
    // no test of its own.
    s_buf[*pos] = '\0';
    append_lit(pos, "\"}");
    append_lit(pos, "},\n");
}

// Collects the overlay loader's state through its query calls; nullptr is passed for the results
// the report does not use.
void append_overlay_loader(uint64_t* pos)
{
    int active = 0, valid = 0, checked = 0, found = 0;
    uint32_t last_crc = 0;
    overlay_loader_get_status(&active, &valid, &checked, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &last_crc,
                              &found);
    int loads = 0, invalidations = 0, revalidations = 0;
    uint64_t disp_native = 0, disp_interp = 0, stale = 0;
    overlay_loader_get_counters(&loads, &invalidations, nullptr, &disp_native, &disp_interp, &stale, nullptr, nullptr,
                                nullptr, nullptr, &revalidations);
    // loads_allowed in the report is derived from these two values and is 1 only when neither the
    // freeze nor a resimulation is in effect.
    const int frozen = overlay_loader_load_frozen();
    const int resim = psx_netplay_is_resimulating();
    append_fmt(pos,
               "  \"overlay_loader\": {\n    \"inprogress\": \"0x%08X\",\n    \"load_freeze\": %d,\n"
               "    \"resimulating\": %d,\n    \"loads_allowed\": %d,\n    \"active\": %d,\n    \"valid_count\": %d,\n"
               "    \"registered\": %d,\n    \"regions_checked\": %d,\n    \"last_crc\": \"0x%08X\",\n"
               "    \"last_file_found\": %d,\n    \"loads\": %u,\n    \"invalidations\": %u,\n"
               "    \"revalidations\": %u,\n    \"stale_blocked\": %llu,\n    \"disp_native\": %llu,\n"
               "    \"disp_interp\": %llu\n  },\n",
               overlay_loader_get_inprogress(), frozen, resim, (!frozen && !resim) ? 1 : 0, active, valid,
               overlay_loader_registered_count(), checked, last_crc, found, unsigned(loads), unsigned(invalidations),
               unsigned(revalidations), (unsigned long long)stale, (unsigned long long)disp_native,
               (unsigned long long)disp_interp);
}

// Writes the last functions oldest first. With a total of 70 the count is 64 and the first slot is
// (70 - 64) % 64 = 6, the oldest entry left; with a total of 3 the slots are 0, 1 and 2.
void append_recent(uint64_t* pos)
{
    const uint32_t total = g_psx_recent_fn_i;
    const int count = total < 64 ? int(total) : 64;
    append_fmt(pos, "  \"recursion_func\": \"0x%08X\",\n  \"recent_fn\": {\n    \"total\": %u,\n    \"count\": %d,\n"
                    "    \"addrs\": [",
               g_psx_recursion_func, total, count);
    for (int k = 0; k < count; ++k)
        append_fmt(pos, "%s\"0x%08X\"", k ? "," : "", g_psx_recent_fn[(total - uint32_t(count) + uint32_t(k)) % 64]);
    append_lit(pos, "]\n  },\n");
}

// Each producer formats its own JSON into a static buffer, up to 1 MiB, which would be too much
// for a signal stack. A result of zero or less leaves that section out.
void append_side_buffers(uint64_t* pos)
{
    // This text is inserted as it stands, so it has to bring its own key and trailing comma,
    // unlike the three below, where both are added here. Text reported as long as the buffer or
    // longer is discarded.
    int n = dirty_ram_re954_json(s_site_buf, int(sizeof s_site_buf));
    if (n > 0 && size_t(n) < sizeof s_site_buf)
        append_lit(pos, s_site_buf);
    n = stack_profile_json(s_stack_profile_buf, int(sizeof s_stack_profile_buf));
    if (n > 0) {
        append_lit(pos, "  \"stack_profile\": ");
        append_lit(pos, s_stack_profile_buf);
        append_lit(pos, ",\n");
    }
    n = dirty_ram_xprobe_json(s_xprobe_buf, int(sizeof s_xprobe_buf));
    if (n > 0) {
        append_lit(pos, "  \"xprobe\": ");
        append_lit(pos, s_xprobe_buf);
        append_lit(pos, ",\n");
    }
    n = ce_profile_json(s_ce_buf, int(sizeof s_ce_buf));
    if (n > 0) {
        append_lit(pos, "  \"ce_profile\": ");
        append_lit(pos, s_ce_buf);
        append_lit(pos, ",\n");
    }
}

// True when the bytes before v end a call instruction (x86-64: rel32, indirect through a register
// or memory operand).
bool follows_call(uintptr_t v)
{
    // Reads up to 6 bytes before v, so v must lie at least that far inside readable code. It
    // compares byte patterns only, and a constant that happens to look like a call is accepted as
    // well.
    auto b = [v](int back) { return load_native_byte(v - uintptr_t(back)); };
    if (b(5) == 0xE8)
        return true;
    if (b(3) == 0xFF && ((b(2) & 0xF8) == 0x10 || (b(2) & 0xF8) == 0xD0))
        return true;
    // FF 15 is the six-byte call through a pointer at a 32-bit offset from the instruction
    // pointer.
    if (b(5) == 0x15 && b(6) == 0xFF)
        return true;
    return (b(3) & 0xF8) == 0x50 && b(4) == 0xFF;
}

// One histogram row: a return address relative to the image start and the number of stack slots
// that held it.
struct RvaCount {
    uint32_t rva;
    unsigned n;
};
// Holds the first 24 distinct addresses met, not the 24 most frequent. Old rows need no clearing,
// because append_native_stack starts its row count at 0.
RvaCount s_histogram[24];

// Scans from start to the end of its mapping for values that look like return addresses into the
// main executable, and writes them both as runs and as a histogram.
void append_native_stack(uint64_t* pos, uintptr_t start)
{
    const uintptr_t base = uintptr_t(__executable_start);
    const uintptr_t text_lo = uintptr_t(__executable_start);
    const uintptr_t text_hi = uintptr_t(etext);
    append_fmt(pos,
               "  \"native_stack\": {\n    \"module_base\": \"0x%llX\",\n    \"text_lo_rva\": \"0x%llX\",\n"
               "    \"text_hi_rva\": \"0x%llX\",\n    \"frames\": [",
               (unsigned long long)base, (unsigned long long)(text_lo - base), (unsigned long long)(text_hi - base));
    int total = 0, runs = 0, hist_n = 0;
    uint32_t run_rva = 0;
    int run_len = 0;
    // Equal neighbours are merged, so deep recursion stays short: addresses A, A, A, B become A
    // with n 3 and B with n 1. After 256 runs nothing more is written, though total and the
    // histogram go on counting.
    auto flush_run = [&]() {
        if (run_len > 0 && runs < 256) {
            append_fmt(pos, "%s{\"rva\":\"0x%X\",\"n\":%d}", runs ? "," : "", run_rva, run_len);
            ++runs;
        }
    };
    // Return addresses are pushed at 8-byte boundaries, so the scan starts on one.
    start &= ~uintptr_t(7);
    MapRegion region;
    // If start is zero or not in a readable mapping, the section is still written, with empty
    // lists and totals of 0.
    if (start && text_hi > text_lo && maps_find(start, region) && region.readable) {
        for (uintptr_t slot = start; slot + 8 <= region.hi && total < 300000; slot += 8) {
            const uintptr_t v = load_native_word(slot);
            // The lower bound of text_lo + 7 keeps follows_call from reading before the image. The
            // cheap range test comes first, so code bytes are fetched only for plausible values.
            if (v < text_lo + 7 || v >= text_hi || !follows_call(v))
                continue;
            const uint32_t rva = uint32_t(v - base);
            ++total;
            int h = 0;
            while (h < hist_n && s_histogram[h].rva != rva)
                ++h;
            // Once 24 addresses are known, a new one gets no row, so the histogram counts can add
            // up to less than total_frames.
            if (h < hist_n)
                ++s_histogram[h].n;
            else if (hist_n < 24)
                s_histogram[hist_n++] = {rva, 1};
            if (run_len > 0 && rva == run_rva) {
                ++run_len;
            } else {
                flush_run();
                run_rva = rva;
                run_len = 1;
            }
        }
    }
    // The loop writes a run only when a different address follows it; the last run is still
    // pending here.
    flush_run();
    append_fmt(pos, "],\n    \"total_frames\": %d,\n    \"runs_emitted\": %d,\n    \"histogram\": [", total, runs);
    for (int h = 0; h < hist_n; ++h)
        append_fmt(pos, "%s{\"rva\":\"0x%X\",\"n\":%u}", h ? "," : "", s_histogram[h].rva, s_histogram[h].n);
    append_lit(pos, "]\n  },\n");
}

void append_tails(uint64_t* pos)
{
    // Each ring is read through its running total, oldest entry first. With 300 dispatches the
    // count is 256 and the first slot is 44.
    const uint64_t dtotal = crash_trace_dispatch_seq_get();
    const int dcount = int(dtotal < 256 ? dtotal : 256);
    append_fmt(pos, "  \"dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %d,\n    \"addrs\": [",
               (unsigned long long)dtotal, dcount);
    for (int k = 0; k < dcount; ++k)
        append_fmt(pos, "%s\"0x%08X\"", k ? "," : "",
                   crash_trace_dispatch_ring_get(uint16_t((dtotal - uint64_t(dcount) + uint64_t(k)) % 65536)));
    append_lit(pos, "]\n  },\n");

    const uint64_t utotal = crash_trace_unknown_seq_get();
    const int ucount = int(utotal < 50 ? utotal : 50);
    append_fmt(pos, "  \"unknown_dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %d,\n    \"entries\": [",
               (unsigned long long)utotal, ucount);
    for (int k = 0; k < ucount; ++k) {
        // Zeroed first, so each printed field has a defined value whatever the getter fills in.
        UnknownDispatchRecord r{};
        crash_trace_unknown_get(&r, uint32_t((utotal - uint64_t(ucount) + uint64_t(k)) % PSX_UNKNOWN_RING_SIZE));
        append_fmt(pos,
                   "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                   "\"a1\":\"0x%08X\",\"frame\":%u}",
                   k ? "," : "", (unsigned long long)r.seq, r.addr, r.phys, r.ra, r.a0, r.a1, r.frame);
    }
    append_lit(pos, "]\n  },\n");

    append_fmt(pos, "  \"segment_misses\": {\n    \"total\": %llu,\n    \"unique\": %u,\n    \"top\": [",
               (unsigned long long)psx_segment_miss_total(), psx_segment_miss_unique());
    static uint32_t pcs[50], homes[50], kinds[50];
    static uint64_t counts[50];
    const uint32_t n = psx_segment_miss_summary(pcs, homes, counts, kinds, 50);
    // The second bound protects the 50-element arrays in case the returned number is larger than
    // what was asked for.
    for (uint32_t k = 0; k < n && k < 50; ++k)
        append_fmt(pos, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", k ? "," : "",
                   pcs[k], homes[k], (unsigned long long)counts[k], psx_segment_miss_kind_name(kinds[k]));
    append_lit(pos, "]\n  },\n");

    // Only the latest block record is kept, so the list has one entry, or none when no block was
    // logged.
    const uint64_t btotal = g_dirty_ram_block_log_seq;
    append_fmt(pos, "  \"dirty_block_tail\": {\n    \"total\": %llu,\n    \"count\": %d,\n    \"entries\": [",
               (unsigned long long)btotal, btotal ? 1 : 0);
    if (btotal) {
        const DirtyRamBlockLog& b = g_dirty_ram_block_log;
        append_fmt(pos, "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
                   (unsigned long long)b.seq, b.target, b.ra, b.a0, b.a1, b.frame);
    }
    // The last section has no trailing comma and also closes the root object. Any new section has
    // to be added before it.
    append_lit(pos, "]\n  }\n}\n");
}

// Publishes len bytes at path through a temporary file and a rename, with system calls only.
// Nothing is left behind when the folder cannot be written. The bytes are written to an unnamed
// file that gets its temporary name only for the rename, so a process killed while writing
// leaves no name at all; the temporary has the shape the start-up sweep of stale temporaries
// removes (host_fs_remove_stale_temporaries), for a kill between the two steps or a file system
// without unnamed files.
void publish_raw(const char* path, const char* data, size_t len)
{
    char temp[256];
    // The temporary name lies beside the target because rename cannot cross file systems. For
    // "out/r.json" and process 42 it is "out/r.json.tmp-42-0". A name that does not fit ends the
    // attempt before anything is opened.
    const int tn = std::snprintf(temp, sizeof temp, "%s.tmp-%ld-0", path, (long)::getpid());
    if (tn <= 0 || size_t(tn) >= sizeof temp)
        return;
    char folder[256];
    const char* slash = std::strrchr(path, '/');
    // Folder for the unnamed file: "out" for "out/r.json", "/" for "/r.json", where the slash
    // itself must be kept, and "." for a name without a slash.
    const int fn = slash ? std::snprintf(folder, sizeof folder, "%.*s", int(slash == path ? 1 : slash - path), path)
                         : std::snprintf(folder, sizeof folder, ".");
    if (fn <= 0 || size_t(fn) >= sizeof folder)
        return;
    bool unnamed = true;
    int fd = ::open(folder, O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
    // Any failure of the unnamed open leads to the named file, which then needs no linkat later.
    if (fd < 0) {
        unnamed = false;
        fd = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (fd < 0)
        return;
    size_t done = 0;
    bool ok = true;
    // write may accept only part of the data, so the rest is sent again from done. A failure drops
    // the attempt and the earlier report at path remains.
    while (done < len) {
        const ssize_t w = ::write(fd, data + done, len - done);
        if (w <= 0) {
            ok = false;
            break;
        }
        done += size_t(w);
    }
    // The data must reach the disk before the rename; otherwise a power loss could leave the final
    // name on an incomplete file.
    if (ok && ::fsync(fd) != 0)
        ok = false;
    if (ok && unnamed) {
        // linkat follows this link in /proc to give the open unnamed file its name. It does not
        // replace an existing name, which is why a leftover is unlinked first.
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        (void)::unlink(temp);  // a leftover of an earlier process with this id
        ok = ::linkat(AT_FDCWD, self, AT_FDCWD, temp, AT_SYMLINK_FOLLOW) == 0;
    }
    if (::close(fd) != 0)
        ok = false;
    // rename replaces the old report in one step, so a reader sees either the old or the new file.
    // On failure the temporary name is removed; if it was never created, the unlink simply fails.
    if (!ok || ::rename(temp, path) != 0)
        ::unlink(temp);
}

// ---- post-mortem serving ------------------------------------------------------------------

std::atomic<int> s_halt_request{0};
// 0 means no request, 1 requested, and 2 taken over by the emulator thread, which is then inside
// std::exit.
std::atomic<int> s_exit_request{0};
std::atomic<int> s_exit_status{0};
// Set once and never cleared; it keeps the serving loop from being entered a second time.
std::atomic<bool> s_serving{false};

[[noreturn]] void park_forever()
{
    // pause returns after each handled signal, so it has to be called again.
    for (;;)
        ::pause();
}

[[noreturn]] void serve_post_mortem()
{
    // Set before the first poll, because a debug command run by that poll can itself halt or reach
    // psx_fatal_halt_poll, and both test this flag.
    s_serving.store(true);
    for (;;) {
        debug_server_poll();
        ::usleep(1000);
    }
}

// The result tells whether the debug server is listening; the callers use port only when it is
// true.
bool listener_port(int* port)
{
    int listening = 0;
    debug_server_get_status(&listening, port, nullptr);
    return listening != 0;
}

}  // namespace

// Formats directly into s_buf at *pos and advances it. It returns the length added, or 0 if the
// piece was dropped. Arguments for %s are not escaped here, so text from outside must pass through
// escape_into first.
extern "C" int append_fmt(uint64_t* pos, const char* fmt, ...)
{
    if (*pos >= kReportSize)
        return 0;
    const size_t room = kReportSize - *pos;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(s_buf + *pos, room, fmt, ap);
    va_end(ap);
    if (n < 0)
        return 0;
    // vsnprintf returns the length without the terminator, so a piece of exactly room characters
    // does not fit: with 10 bytes left, 9 characters are the most that can be added.
    if (size_t(n) < room) {
        *pos += uint64_t(n);
        return n;
    }
    s_buf[*pos] = '\0';  // dropped: the next piece overwrites the cut text
    return 0;
}

// Writes one named memory window as hex, clipped to 64 bytes and to the end of its memory area. An
// address outside RAM and scratchpad still gives an entry, with len 0 and empty hex. The name is
// written unescaped.
extern "C" void append_ram_peek(uint64_t* pos, const char* name, uint32_t addr, unsigned len, int comma)
{
    uint8_t bytes[64];
    if (len > 64)
        len = 64;
    unsigned got = 0;
    const uint32_t phys = addr & 0x1FFFFFFF;
    const uint8_t* spad = memory_get_scratchpad_ptr();
    // The mask ignores the segment bits and the low 10 bits, so it matches the 1 KiB scratchpad at
    // 0x1F800000 and at 0x9F800000 alike.
    if ((addr & 0x1FFFFC00u) == 0x1F800000u) {
        if (spad) {
            const uint32_t off = phys - 0x1F800000u;
            // Clips at the end of the scratchpad: address 0x1F8003F0 has offset 1008, so of 64
            // requested bytes 16 are copied.
            got = len < 1024 - off ? len : 1024 - off;
            std::memcpy(bytes, spad + off, got);
        }
    } else if (phys < 0x800000u && g_psx_ram) {
        const uint32_t off = phys & g_psx_ram_mask;
        if (off < g_psx_ram_size) {
            got = len < g_psx_ram_size - off ? len : g_psx_ram_size - off;
            std::memcpy(bytes, g_psx_ram + off, got);
        }
    }
    append_fmt(pos, "%s\"%s\":{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", comma ? "," : "", name, addr, int(got));
    static const char kHex[] = "0123456789abcdef";
    for (unsigned i = 0; i < got && *pos + 3 < kReportSize; ++i) {
        s_buf[(*pos)++] = kHex[bytes[i] >> 4];
        s_buf[(*pos)++] = kHex[bytes[i] & 15];
    }
    if (*pos < kReportSize)
        s_buf[*pos] = '\0';
    append_lit(pos, "\"}");
}

// Returns the live static buffer, not a copy; the next dump empties and refills it.
extern "C" const char* psx_crash_report_text(void) { return s_buf; }

// Composes and publishes the report. It returns normally, so the callers decide whether the
// process goes on, and a call made while another dump is running returns without doing anything.
extern "C" void psx_crash_trace_dump(const char* reason, const PsxFaultRecord* fault)
{
    // One report at a time: a fault while composing, or a second fatal event on another thread,
    // leaves the report of the first.
    if (s_report_busy.exchange(true))
        return;
    uint64_t pos = 0;
    s_buf[0] = '\0';
    // Has to precede the fault and native stack sections, which look up addresses in this
    // snapshot.
    maps_load();
    append_header(&pos, reason);
    if (fault)
        append_fault(&pos, fault);
    // The pointer is read once, so the register section and the memory windows describe the same
    // CPU state.
    const CPUState* cpu = debug_cpu_ptr;
    append_cpu(&pos, cpu);
    append_ram_peeks(&pos, cpu);
    append_overlay_loader(&pos);
    append_recent(&pos);
    append_side_buffers(&pos);

    // The file is complete before the native stack is scanned, so a fault in the scan still
    // leaves a whole report.
    static const char kPending[] = "  \"native_stack\": null\n}\n";
    // pos is deliberately not advanced: append_native_stack later overwrites this ending with the
    // real section. sizeof includes the terminating zero, which is copied into the buffer but left
    // out of the published length.
    if (pos + sizeof kPending <= kReportSize) {
        std::memcpy(s_buf + pos, kPending, sizeof kPending);
        publish_raw(PSX_RUN_REPORT_FILE, s_buf, size_t(pos) + sizeof kPending - 1);
    }
    uintptr_t start;
    volatile uintptr_t here = 0;
    start = uintptr_t(&here);
    // After a fault the scan starts at the interrupted code's stack pointer, because the handler
    // may run on a separate stack. Otherwise the address of a local marks the current position.
    if (fault && fault->ucontext)
        start = uintptr_t(static_cast<const ucontext_t*>(fault->ucontext)->uc_mcontext.gregs[REG_RSP]);
    append_native_stack(&pos, start);
    append_tails(&pos);
    // Replaces the preliminary file with the full report. If the scan above faults, this is not
    // reached and s_report_busy stays set, so a nested dump cannot overwrite the first file.
    publish_raw(PSX_RUN_REPORT_FILE, s_buf, size_t(pos));
    s_report_busy.store(false);
}

namespace {

// The first halt writes the report, then either ends the process, when no debug server listens, or
// keeps it alive for queries. It never returns to the caller.
[[noreturn]] void crash_fatal_halt(const char* message)
{
    if (!s_halted.exchange(true)) {
        std::snprintf(s_reason, sizeof s_reason, "%s", message ? message : "(fatal)");
        const char* expected = nullptr;
        // A reason already set elsewhere is kept. The messages below then show that earlier
        // reason, while the report carries this halt's own text.
        g_psx_fatal_reason.compare_exchange_strong(expected, s_reason);
        psx_crash_trace_dump(s_reason, nullptr);
        freeze_heartbeat_fatal_dump(g_psx_fatal_reason.load());
        int port = 0;
        if (!listener_port(&port)) {
            std::fprintf(stderr, "FATAL: %s\n", g_psx_fatal_reason.load());
            std::fflush(stderr);
            std::exit(1);
        }
        std::fprintf(stderr,
                     "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
                     "ring queries.\n",
                     g_psx_fatal_reason.load(), port);
        std::fflush(stderr);
    } else {
        // A halt during a halt (an exit handler, a dump, another thread) writes nothing again;
        // exit() must not be entered twice.
        int port = 0;
        // _exit skips the exit handlers and stream flushing of exit(), hence the explicit flush
        // before it.
        if (!listener_port(&port)) {
            std::fflush(stderr);
            _exit(1);
        }
    }
    // Only the emulator thread runs debug commands: another thread asks it to stop at its next
    // safe point and waits for the end of the process.
    if (!freeze_on_emulator_thread()) {
        // psx_fatal_halt_poll picks this request up on the emulator thread, which then starts
        // serving. The calling thread does not go on.
        s_halt_request.store(1);
        park_forever();
    }
    // A halt raised from within the serving loop, for example by a debug command, ends here
    // instead of nesting a second loop.
    if (s_serving.load())
        park_forever();
    serve_post_mortem();
}

// Every layer's psx_fatal_halt runs this halt once the module is linked.
[[maybe_unused]] const bool s_halt_registered = [] {
    // The constant exists only for the side effect of its initializer, which installs both
    // handlers during static initialization.
    psx_fatal_halt_set_handler(crash_fatal_halt);
    // This second handler only writes a report without fault data and returns; it does not halt.
    psx_fatal_report_set_handler([](const char* reason) { psx_crash_trace_dump(reason, nullptr); });
    return true;
}();

}  // namespace

extern "C" void psx_fatal_halt_poll(void)
{
    // An exit request is handled before a halt request, so a halted process can still be ended
    // from the emulator thread. The flags are read relaxed to keep the frequent case cheap.
    if (s_exit_request.load(std::memory_order_relaxed) == 1 && freeze_on_emulator_thread()) {
        int expected = 1;
        // Only the change from 1 to 2 calls std::exit, so an exit handler that polls again does
        // not enter it a second time.
        if (s_exit_request.compare_exchange_strong(expected, 2))
            std::exit(s_exit_status.load());
    }
    // Serves a halt requested by another thread. This call does not return once serving starts.
    if (s_halt_request.load(std::memory_order_relaxed) && !s_serving.load() && freeze_on_emulator_thread())
        serve_post_mortem();
}

// Store the status before psx_crash_request_exit, because the poll reads it as soon as it takes
// the request.
extern "C" void psx_crash_set_exit_status(int status) { s_exit_status.store(status); }

extern "C" int psx_crash_exit_status(void) { return s_exit_status.load(); }

// Only records the request; the exit itself happens in psx_fatal_halt_poll. Repeated calls change
// nothing and return 1 while it is pending or 2 once the exit has begun.
extern "C" int psx_crash_request_exit(void)
{
    int expected = 0;
    s_exit_request.compare_exchange_strong(expected, 1);
    return s_exit_request.load();
}

// Builds a reason text such as "signal_11" for signal 11. The result is static and must be used or
// copied before the next call.
extern "C" const char* psx_crash_signal_reason(int sig)
{
    std::snprintf(s_signal_reason, sizeof s_signal_reason, "signal_%d", sig);
    return s_signal_reason;
}
