// Overlay capture store: the code images the game DMAs from disc, the executed and dispatched word
// marks over them, and one JSON snapshot file (plus a content-addressed history) that the overlay
// compiler reads. Autocapture writes a snapshot on a worker thread when the interpreter has been busy
// and asks the code provider to compile it.
#include "psx/overlays.h"

#include "psx/cdrom.h"
#include "psx/dirty_dispatch.h"
#include "psx/dirty_ram.h"
#include "psx/fntrace.h"
#include "psx/frame_count.h"
#include "psx/hash.h"
#include "psx/host_fs.h"
#include "psx/interp.h"
#include "psx/memory.h"
#include "psx/overlay_loader.h"

#include <SDL.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace {

// A 4096-byte page holds 1024 words, so its marks take 128 bytes. The dispatch, segment and
// executed planes share this layout, which lets one byte offset serve them all.
constexpr uint32_t kMarkPlane = PSX_RAM_PAGES * 128;  // one bit per word of 8 MiB
constexpr uint32_t kPage = 4096;
constexpr int kMaxEntries = 4096;
constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// Store settings.
char s_capture_path[768];
// Held while the capture path is copied or replaced, and while a finished snapshot is published.
// It is not held while the JSON is built and written, since that is the slow part.
std::mutex s_commit_mutex;
int s_enabled = 0;
// Latched by the first DMA seen after the game has started. Until then nothing is stored and no
// snapshot can be written.
int s_active = 0;
// Sequence number of the snapshot now in the latest file. A snapshot with a lower number may still
// enter the history but must not replace that file.
uint64_t s_latest_commit_seq = 0;
std::atomic<int> s_snapshot_seq{0};

// Durable history; the two writer threads append under s_history_mutex.
std::mutex s_history_mutex;
int s_history_enabled = 0;
char s_history_persist_dir[600];
char s_history_game_id[64] = "UNKNOWN";
char s_history_session[64];
char s_history_addendum[600];
uint32_t s_history_sequence = 0;
uint64_t s_history_last_sig = 0;
// Tells "nothing logged yet" apart from a last signature that merely happens to hold its initial
// value.
int s_history_written = 0;

// One DMA image, keyed by its exact load address. The entry owns data, which comes from malloc and
// is freed when the image is replaced or the store is reset.
struct CaptureEntry {
    uint32_t address;
    uint32_t length;
    uint8_t* data;
    uint32_t flag;
};
CaptureEntry s_entries[kMaxEntries];
int s_count = 0;

// A private copy of RAM and marks, so a worker can write it while the game goes on changing the
// live ones. It has one owner at a time: the autocapture job, the preserve queue, or the thread
// that took it off the queue.
struct CaptureSnapshot {
    std::unique_ptr<uint8_t[]> ram, dispatch, seg, exec;
    std::unique_ptr<uint32_t[]> pages;
    uint32_t word_count = 0;
    // Content hash of the committed snapshot. Zero means the commit failed, and every retry
    // decision rests on that.
    uint64_t result = 0;
    uint64_t sequence = 0;
    uint64_t retry_frame = 0;
    uint32_t retry_count = 0;
    CaptureSnapshot* next = nullptr;
    uint32_t preserve_retries = 0;
};

// Preserve writer.
std::mutex s_preserve_mutex;
// Used with s_preserve_mutex, which guards the queue ends and the two flags below. Notified when a
// snapshot is queued or a stop is requested.
std::condition_variable s_preserve_cond;
std::thread s_preserve_thread;
bool s_preserve_running = false;
bool s_preserve_stop = false;
CaptureSnapshot* s_preserve_head = nullptr;
CaptureSnapshot* s_preserve_tail = nullptr;

// Autocapture.
int s_autocap_enabled = 0;
// 0 is idle, 1 is a writer thread at work, 2 is a finished writer that still has to be joined. The
// worker makes only the step to 2; the other changes come from the code that starts and joins it.
std::atomic<int> s_autocap_write_state{0};
// Stays set after a failed write so that the same snapshot can be tried again. While it is set, no
// new capture is taken.
CaptureSnapshot* s_autocap_write_job = nullptr;
std::thread s_autocap_write_thread;
// Hash of a committed snapshot for which the provider has not yet accepted a compile request; zero
// means there is none.
uint64_t s_autocap_provider_sig_pending = 0;
uint64_t s_autocap_provider_retry_frame = 0;
uint32_t s_autocap_provider_attempts = 0;
uint64_t s_autocap_sig_at_req = 0;
int s_autocap_reg_at_req = -1;
// Multiplier for the wait after a request that would bring nothing new. It doubles from 1 up to 64
// and returns to 1 when the provider accepts a request.
uint32_t s_autocap_backoff = 1;
uint32_t s_autocap_futile = 0;
uint32_t s_autocap_triggers = 0;
uint64_t s_autocap_next_ok = 0, s_autocap_next_ok_ms = 0;
uint64_t s_autocap_last_check = 0, s_autocap_last_check_ms = 0, s_autocap_last_sample_ms = 0;
uint64_t s_autocap_last_disp = 0, s_autocap_last_insns = 0;
uint64_t s_autocap_last_delta = 0, s_autocap_last_insns_delta = 0;
int s_autocap_gate_hit = 0;

// A process that ends without the shutdown steps still stops its writers before their threads are
// destroyed (destroying a running std::thread ends the process); queued snapshots are still written.
struct WritersAtExit {
    // Declared after the mutexes, queue and thread objects, so it is destroyed before them and the
    // workers can still use them while they finish.
    ~WritersAtExit()
    {
        if (s_autocap_write_thread.joinable())
            s_autocap_write_thread.join();
        {
            std::lock_guard<std::mutex> lock(s_preserve_mutex);
            s_preserve_stop = true;
            s_preserve_cond.notify_all();
        }
        if (s_preserve_thread.joinable())
            s_preserve_thread.join();
    }
} s_writers_at_exit;

// Eight words share a mark byte, and bit 0 is the lowest word. Offset 0x1234 is word 0x48D, so its
// mark is bit 5 of byte 0x91.
inline bool mark_set(const uint8_t* plane, uint32_t offset) { return plane[offset >> 5] & (1u << ((offset >> 2) & 7)); }

// Capped at what the mark planes cover, so an offset below this value always has a mark bit.
uint32_t ram_size() { return std::min<uint32_t>(g_psx_ram_size, PSX_RAM_PAGES * kPage); }

void low_priority_thread(const char* name)
{
    // Linux rejects thread names longer than 15 characters instead of cutting them, so
    // "overlay-preserve-write" is set as "overlay-preserv".
    pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_LOW);
}

uint64_t now_ms() { return SDL_GetTicks64(); }

// Any exec mark among the words of [start, end)?
bool any_exec_mark(const uint8_t* exec, uint32_t start, uint32_t end)
{
    // Each step tests one mark byte, which covers 32 bytes of RAM. Start and end must be multiples
    // of 32 or words outside the range get counted; the callers pass page boundaries.
    for (uint32_t a = start; a < end; a += 32)
        if (exec[a >> 5])
            return true;
    return false;
}

// Builds a bitmap of the pages in [start, end) that hold at least one executed word. The bitmap is
// cleared first, so an empty range leaves no page selected.
void capture_executed_pages(uint32_t* pages, uint32_t word_count, const uint8_t* exec, uint32_t start, uint32_t end,
                            bool widen)
{
    std::fill(pages, pages + word_count, 0u);
    end = std::min(end, ram_size());
    if (start >= end)
        return;
    uint32_t first = start / kPage, last = (end - 1) / kPage;
    const uint32_t last_page = ram_size() / kPage - 1;
    // Widening looks at one more page on each side, so code that ran across the edge is kept with
    // its neighbour. For 0x10000 to 0x12000 it checks pages 15 to 18 instead of 16 and 17. The
    // added pages still need an exec mark of their own.
    if (widen) {
        first = first ? first - 1 : 0;
        last = std::min(last + 1, last_page);
    }
    // The second bound keeps the write inside the bitmap when it has fewer bits than RAM has
    // pages.
    for (uint32_t p = first; p <= last && p < word_count * 32; ++p)
        if (any_exec_mark(exec, p * kPage, (p + 1) * kPage))
            pages[p >> 5] |= 1u << (p & 31);
}

void snapshot_free(CaptureSnapshot* s) { delete s; }

// Copies all of RAM and all marks; start and end only choose which pages will be written out.
// Returns null if any allocation fails, and otherwise the caller owns the result.
CaptureSnapshot* capture_snapshot_create(uint32_t start, uint32_t end)
{
    auto* s = new (std::nothrow) CaptureSnapshot;
    if (!s)
        return nullptr;
    const uint32_t size = ram_size();
    s->word_count = dirty_ram_get_bitmap_word_count();
    s->ram.reset(new (std::nothrow) uint8_t[size]);
    s->dispatch.reset(new (std::nothrow) uint8_t[kMarkPlane]);
    s->seg.reset(new (std::nothrow) uint8_t[3 * kMarkPlane]);
    s->exec.reset(new (std::nothrow) uint8_t[kMarkPlane]);
    s->pages.reset(new (std::nothrow) uint32_t[std::max<uint32_t>(s->word_count, 1)]);
    if (!s->ram || !s->dispatch || !s->seg || !s->exec || !s->pages) {
        delete s;
        return nullptr;
    }
    std::memcpy(s->ram.get(), g_psx_ram, size);
    std::memcpy(s->dispatch.get(), g_dirty_ram_dispatch_pc_bitmap, kMarkPlane);
    std::memcpy(s->seg.get(), g_dirty_ram_dispatch_seg_bitmap, 3 * kMarkPlane);
    std::memcpy(s->exec.get(), g_dirty_ram_exec_pc_bitmap, kMarkPlane);
    // Reads the copied exec plane rather than the live one, so the selected pages agree with the
    // marks that get written.
    capture_executed_pages(s->pages.get(), s->word_count, s->exec.get(), start, end, true);
    // Numbers start at 1 and rise in the order snapshots are taken. The commit step compares them,
    // because two writer threads may finish in another order.
    s->sequence = uint64_t(s_snapshot_seq.fetch_add(1) + 1);
    return s;
}

// Clears the live marks of the words of [start, end) and the exec bits of its pages.
void clear_live_marks(uint32_t start, uint32_t end)
{
    // With end at 0, end - 1 would wrap to a huge page number, so an empty range must skip this
    // loop.
    if (start < end)
        for (uint32_t p = start / kPage; p <= (end - 1) / kPage; ++p)
            ++g_dirty_ram_exec_clear_gens[p];
    ++g_dirty_ram_links_moved;
    // One mark byte covers eight words, so both bounds must be multiples of 32 or neighbouring
    // marks are lost or kept by mistake. Callers pass whole pages.
    const uint32_t b0 = start >> 5, b1 = end >> 5;
    std::memset(g_dirty_ram_exec_pc_bitmap + b0, 0, b1 - b0);
    std::memset(g_dirty_ram_dispatch_pc_bitmap + b0, 0, b1 - b0);
    // The three segment planes lie one after another, so the same byte range is cleared in each of
    // them.
    for (uint32_t plane = 0; plane < 3; ++plane)
        std::memset(g_dirty_ram_dispatch_seg_bitmap + plane * kMarkPlane + b0, 0, b1 - b0);
    for (uint32_t p = start / kPage; p < end / kPage; ++p)
        g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
}

// --- JSON -----------------------------------------------------------------------------------------

void append_base64(std::string& out, const uint8_t* p, size_t n)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left. The missing ones count as zero and '=' fills the group to four
    // characters: the single byte 0x4D becomes "TQ==".
    if (i < n) {
        const uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0u);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
}

// The quotes are part of the output, because JSON has no hexadecimal numbers and addresses are
// therefore stored as strings.
void append_hex32(std::string& out, uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "\"0x%08X\"", v);
    out += buf;
}

// Borrowed pointers, either into a CaptureSnapshot or to the live arrays, which must stay valid
// until the JSON text is built. The seg pointer covers three planes in the order kuseg, kseg0,
// kseg1.
struct Marks {
    const uint8_t* dispatch;
    const uint8_t* seg;
    const uint8_t* exec;
    const uint8_t* ram;
};

// Lists the marked words of [lo, hi) as a JSON array, "[]" if there are none. When a second plane
// is given, a word must be marked in both. The or_bits value adds the segment base, so offset
// 0x10000 with 0xA0000000 prints as "0xA0010000".
void append_pc_list(std::string& out, const uint8_t* plane, const uint8_t* also, uint32_t lo, uint32_t hi,
                    uint32_t or_bits)
{
    out += '[';
    bool first = true;
    for (uint32_t a = lo; a < hi; a += 4) {
        if (!mark_set(plane, a) || (also && !mark_set(also, a)))
            continue;
        if (!first)
            out += ", ";
        first = false;
        append_hex32(out, a | or_bits);
    }
    out += ']';
}

// Joins neighbouring selected pages into runs and writes one JSON object per run. A run stops at
// end_page even if the next page is selected too, so windows never share an entry. The first_entry
// flag carries over between windows to keep the commas right.
void write_json_window(std::string& out, uint32_t first_page, uint32_t end_page, bool& first_entry,
                       const uint32_t* pages, const Marks& m)
{
    const uint32_t size_ram = ram_size();
    auto page_set = [&](uint32_t p) { return (pages[p >> 5] >> (p & 31)) & 1u; };
    uint32_t p = first_page;
    while (p < end_page) {
        if (!page_set(p)) {
            ++p;
            continue;
        }
        uint32_t run_end = p;
        while (run_end < end_page && page_set(run_end))
            ++run_end;
        const uint32_t offset = p * kPage;
        uint32_t size = (run_end - p) * kPage;
        p = run_end;
        // One word past the run is added to the bytes when RAM still has one. A single page at
        // 0x10000 gives size 4100 and guard_bytes 4; a run that reaches the top of RAM gets no
        // guard.
        const uint32_t guard = uint64_t(offset) + size <= uint64_t(size_ram) - 4 ? 4 : 0;
        size += guard;
        // The mark lists stop before the guard word. It belongs to the next page and is there only
        // as data.
        const uint32_t lo = offset, hi = offset + size - guard;
        bool exec_any = false, disp_any = false;
        for (uint32_t a = lo; a < hi && !(exec_any && disp_any); a += 4) {
            exec_any = exec_any || mark_set(m.exec, a);
            disp_any = disp_any || mark_set(m.dispatch, a);
        }
        if (!exec_any && !disp_any)
            continue;
        if (!first_entry)
            out += ",\n";
        first_entry = false;
        char buf[96];
        out += "  {\n";
        out += "    \"schema\": \"velmora overlay capture v3\",\n";
        // The offset is turned into a kseg0 address, the same form the executed and dispatch lists
        // use.
        std::snprintf(buf, sizeof buf, "    \"load_addr\": \"0x%08X\",\n",
                      (offset & g_psx_ram_mask & 0x7FF000u) | 0x80000000u);
        out += buf;
        std::snprintf(buf, sizeof buf, "    \"size\": %u,\n    \"guard_bytes\": %u,\n", size, guard);
        out += buf;
        out += "    \"bytes_b64\": \"";
        append_base64(out, m.ram + offset, size);
        out += "\",\n    \"executed_pcs\": ";
        append_pc_list(out, m.exec, nullptr, lo, hi, 0x80000000u);
        out += ",\n    \"dispatch_entry_pcs\": ";
        // The dispatch list is needed again as the seeds, so its text is copied back out of the
        // output instead of scanning the plane twice.
        const size_t disp_at = out.size();
        append_pc_list(out, m.dispatch, nullptr, lo, hi, 0x80000000u);
        const std::string disp_list = out.substr(disp_at);
        out += ",\n    \"dispatch_entry_segments\": {\"kuseg\": ";
        append_pc_list(out, m.dispatch, m.seg, lo, hi, 0);
        out += ", \"kseg0\": ";
        append_pc_list(out, m.dispatch, m.seg + kMarkPlane, lo, hi, 0x80000000u);
        out += ", \"kseg1\": ";
        append_pc_list(out, m.dispatch, m.seg + 2 * kMarkPlane, lo, hi, 0xA0000000u);
        out += "},\n    \"function_entry_pcs\": [],\n    \"seeds\": ";
        out += disp_list;
        out += "\n  }";
    }
}

// Splits RAM into three windows: the first 16 pages (64 KiB), from there to the overlay floor, and
// the rest. Code that ran across a border yields two entries. With a floor of 0x80000, executed
// pages 127 and 128 are written separately.
std::string snapshot_json(uint32_t word_count, const uint32_t* pages, const Marks& m)
{
    std::string out = "[\n";
    out.reserve(1 << 16);
    // A floor below page 16 is raised to 16. The middle window is then empty and the other two
    // still do not overlap.
    const uint32_t floor_page = std::max<uint32_t>(g_overlay_region_floor / kPage, 16);
    const uint32_t total = word_count * 32;
    bool first = true;
    write_json_window(out, 0, std::min(16u, total), first, pages, m);
    write_json_window(out, 16, std::min(floor_page, total), first, pages, m);
    write_json_window(out, std::min(floor_page, total), total, first, pages, m);
    out += "\n]\n";
    return out;
}

// --- files ----------------------------------------------------------------------------------------

bool write_file_synced(const char* path, const std::string& data)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = std::fflush(f) == 0 && ok;
    // The data must be on disk before the rename gives it the final name; otherwise a power loss
    // could leave that name on an incomplete file.
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

// An empty file counts as success with empty output. False means the file could not be opened or a
// read error occurred, and out may then hold part of the data.
bool read_file(const char* path, std::string& out)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    out.clear();
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// The value becomes part of the history file names, so changing the order of the xor and the
// multiply would store known content again under new names.
uint64_t fnv1a(const std::string& data)
{
    uint64_t h = kFnvBasis;
    for (const unsigned char c : data)
        h = (h ^ c) * kFnvPrime;
    return h;
}

std::string dir_part(const char* path)
{
    const char* slash = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            slash = p;
    if (!slash)
        return ".";
    return std::string(path, std::min<size_t>(size_t(slash - path), 511));
}

// A rename lasts through a power loss only once its directory is flushed as well. This is best
// effort: a failure is ignored, as the file itself is already in place.
void sync_dir_of(const char* path)
{
    const int fd = open(dir_part(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// JSON string escaping of the addendum's snapshot path.
std::string json_string(const std::string& s)
{
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            if (c == '"' || c == '\\')
                out += '\\';
            out += char(c);
        }
    }
    return out + "\"";
}

// The array with every blank outside string literals removed; false when it ends inside a string.
bool compact_json(const std::string& in, std::string& out)
{
    // The character after a backslash is copied without a test, so an escaped quote does not end
    // the string. Output is appended to what out already holds, which lets the caller put its line
    // head there first.
    bool in_str = false, esc = false;
    for (const char c : in) {
        if (in_str) {
            out += c;
            if (esc)
                esc = false;
            else if (c == '\\')
                esc = true;
            else if (c == '"')
                in_str = false;
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            out += c;
            in_str = c == '"';
        }
    }
    return !in_str;
}

// Adds one line to the history log and flushes it. Returns false if any step fails, a partial
// write included.
bool append_addendum_line(const std::string& line)
{
    // Opened for reading as well as appending, since the last byte is checked before the new line
    // is added.
    const int fd = open(s_history_addendum, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = true;
    const off_t end = lseek(fd, 0, SEEK_END);
    std::string text;
    if (end > 0) {
        char last = '\n';
        if (pread(fd, &last, 1, end - 1) != 1)
            ok = false;
        // A previous write that was cut short leaves a line without its newline. Starting on a
        // fresh line confines the damage to that one record.
        if (last != '\n')
            text += '\n';
    }
    text += line;
    text += '\n';
    // Line and newline go out in a single write on an append descriptor, so the record is not
    // built up in pieces.
    ok = ok && write(fd, text.data(), text.size()) == ssize_t(text.size());
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    return ok;
}

// Logs one record per change of content. Only a repeat of the last logged hash is skipped:
// contents A, A, B, A give three records. With a persist directory the record names a copy of the
// snapshot; without one, or when the copy fails, it carries the captures inline.
void record_history(uint64_t hash, const char* reason, const std::string& history_file, const std::string& content)
{
    std::lock_guard<std::mutex> lock(s_history_mutex);
    if (!s_history_enabled || (s_history_written && s_history_last_sig == hash))
        return;
    // Raised before anything is written, so a record that fails leaves a gap in the numbers rather
    // than reusing one.
    ++s_history_sequence;
    if (!reason || !*reason)
        reason = "snapshot";
    char head[512];
    char fnv[20];
    std::snprintf(fnv, sizeof fnv, "%016llX", (unsigned long long)hash);
    bool copy_failed = false;
    std::string line;
    if (s_history_persist_dir[0]) {
        char copy[1024];
        std::snprintf(copy, sizeof copy, "%s/%s_%s_%04u_%016llX.json", s_history_persist_dir, s_history_game_id,
                      s_history_session, s_history_sequence, (unsigned long long)hash);
        std::string bytes;
        // The copy is made from the published history file, so it also shows that this file can be
        // read back.
        if (read_file(history_file.c_str(), bytes) && host_fs_publish(copy, bytes.data(), bytes.size(), nullptr, 0)) {
            std::snprintf(head, sizeof head,
                          "{\"schema\":\"velmora overlay capture addendum v2\",\"game\":\"%s\",\"session\":\"%s\","
                          "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%s\",\"snapshot\":",
                          s_history_game_id, s_history_session, s_history_sequence, reason, fnv);
            line = std::string(head) + json_string(copy) + "}";
        } else {
            std::fprintf(stderr, "velmora: failed to persist overlay capture snapshot %s\n", copy);
            copy_failed = true;
        }
    }
    if (line.empty()) {
        // Game and session are inserted without escaping. That works because configuration limits
        // the game id to letters, digits, '-' and '_'; reason must likewise be plain text.
        std::snprintf(head, sizeof head,
                      "{\"schema\":\"velmora overlay capture addendum v1\",\"game\":\"%s\",\"session\":\"%s\","
                      "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%s\",\"captures\":",
                      s_history_game_id, s_history_session, s_history_sequence, reason, fnv);
        line = head;
        if (!compact_json(content, line)) {
            std::fprintf(stderr, "velmora: failed to append overlay capture history %s\n", s_history_addendum);
            return;
        }
        line += "}";
    }
    if (!append_addendum_line(line)) {
        std::fprintf(stderr, "velmora: failed to append overlay capture history %s\n", s_history_addendum);
        return;
    }
    // After a failed copy the inline record exists but the signature is not stored, so the next
    // commit of the same content tries the copy again.
    if (!copy_failed) {
        s_history_last_sig = hash;
        s_history_written = 1;
    }
}

// Writes a temporary file and reads it back, stores the content in the history directory under its
// hash, then renames the temporary file over the latest one. Returns the hash, or zero if the
// snapshot did not reach the history. Failing to replace the latest file is only reported, since
// the history already holds the content.
uint64_t write_and_commit_snapshot(uint32_t word_count, const uint32_t* pages, const uint8_t* dispatch,
                                   const uint8_t* seg, const uint8_t* exec, const uint8_t* ram, const char* reason,
                                   uint64_t sequence)
{
    char store[sizeof s_capture_path];
    {
        std::lock_guard<std::mutex> lock(s_commit_mutex);
        std::memcpy(store, s_capture_path, sizeof store);
    }
    if (!store[0])
        return 0;
    char tmp[900];
    // Process id and sequence keep concurrent writers apart. The name extends the store path, so
    // both lie in one directory and the rename replaces the old file in a single step.
    std::snprintf(tmp, sizeof tmp, "%s.%lu.%llu.tmp", store, (unsigned long)getpid(), (unsigned long long)sequence);
    const std::string content = snapshot_json(word_count, pages, Marks{dispatch, seg, exec, ram});
    if (!write_file_synced(tmp, content)) {
        std::remove(tmp);
        return 0;
    }
    // The hash is taken over what reached the file, so a short write can never pass for the snapshot.
    std::string back;
    const uint64_t hash = read_file(tmp, back) && back == content ? fnv1a(back) : 0;
    if (!hash) {
        std::remove(tmp);
        return 0;
    }
    bool history_ok = true;
    std::string history_file;
    {
        std::lock_guard<std::mutex> lock(s_commit_mutex);
        const std::string dir = std::string(store) + ".d";
        // The result is ignored because the directory usually exists already; a real failure shows
        // up when publishing into it fails.
        mkdir(dir.c_str(), 0777);
        // The first free name is used, and an existing file with the same content is taken as is.
        // Should another content own the hash, the search goes on with "-1", "-2" and so on, so no
        // stored file is overwritten.
        for (unsigned n = 0;; ++n) {
            char cand[1024];
            if (n == 0)
                std::snprintf(cand, sizeof cand, "%s/%016llX.json", dir.c_str(), (unsigned long long)hash);
            else
                std::snprintf(cand, sizeof cand, "%s/%016llX-%u.json", dir.c_str(), (unsigned long long)hash, n);
            struct stat st;
            if (stat(cand, &st) != 0) {
                if (!host_fs_publish(cand, content.data(), content.size(), nullptr, 0)) {
                    std::fprintf(stderr, "velmora: ERROR: additive capture history write failed: %s\n", cand);
                    history_ok = false;
                }
                history_file = cand;
                break;
            }
            std::string existing;
            if (read_file(cand, existing) && existing == content) {
                history_file = cand;
                break;
            }
        }
        // If snapshot 6 was committed while 5 was still being written, 5 stays in the history
        // only. An equal number passes, which lets a retry of the same snapshot replace the latest
        // file.
        if (sequence < s_latest_commit_seq) {
            std::remove(tmp);
        } else if (std::rename(tmp, store) != 0) {
            std::fprintf(stderr, "velmora: ERROR: latest capture write failed: %s\n", store);
            std::remove(tmp);
        } else {
            sync_dir_of(store);
            s_latest_commit_seq = sequence;
        }
    }
    if (!history_ok)
        return 0;
    // Called after the commit lock is released. The configuration code takes the history lock
    // first and the commit lock inside it, so nesting them the other way round here could
    // deadlock.
    record_history(hash, reason, history_file, content);
    return hash;
}

uint64_t commit_snapshot(CaptureSnapshot* s, const char* reason)
{
    return write_and_commit_snapshot(s->word_count, s->pages.get(), s->dispatch.get(), s->seg.get(), s->exec.get(),
                                     s->ram.get(), reason, s->sequence);
}

// --- preserve writer ------------------------------------------------------------------------------

void preserve_write_thread_main()
{
    low_priority_thread("overlay-preserve-write");
    std::unique_lock<std::mutex> lock(s_preserve_mutex);
    for (;;) {
        // A stop request alone does not end the thread: it leaves only when the queue is empty, so
        // snapshots already queued still get their turn.
        s_preserve_cond.wait(lock, [] { return s_preserve_head || s_preserve_stop; });
        if (!s_preserve_head)
            break;
        CaptureSnapshot* s = s_preserve_head;
        s_preserve_head = s->next;
        if (!s_preserve_head)
            s_preserve_tail = nullptr;
        s->next = nullptr;
        // The commit does slow disk work, so the lock is dropped to let the game thread queue more
        // snapshots. The entry is already unlinked and belongs to this thread.
        lock.unlock();
        s->result = commit_snapshot(s, "preserve-outgoing");
        lock.lock();
        if (s->result) {
            snapshot_free(s);
            continue;
        }
        ++s->preserve_retries;
        // While running, a snapshot is retried without limit, as its marks are gone from live
        // memory. Once a stop is requested, the fifth or any later failure drops it so that
        // shutdown can end.
        if (s_preserve_stop && s->preserve_retries > 4) {
            std::fprintf(stderr,
                         "velmora: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
            snapshot_free(s);
            continue;
        }
        // A failed snapshot goes to the back of the queue, so one that keeps failing does not
        // block the others.
        if (s_preserve_tail)
            s_preserve_tail->next = s;
        else
            s_preserve_head = s;
        s_preserve_tail = s;
        // Waits of 100, 200 and 300 ms follow the first three failures, and one second each later
        // one. The value is read before the lock is released.
        const uint32_t ms = s->preserve_retries >= 4 ? 1000 : s->preserve_retries * 100;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        lock.lock();
    }
}

// May be called again at any time: a running writer is left alone, and one ended by
// overlay_capture_wait_pending is started anew. The new thread first waits for the mutex held
// here, so it sees the flags already set.
bool preserve_writer_start()
{
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    if (s_preserve_running)
        return true;
    s_preserve_stop = false;
    try {
        s_preserve_thread = std::thread(preserve_write_thread_main);
    } catch (...) {
        return false;
    }
    s_preserve_running = true;
    return true;
}

// On true the queue owns the snapshot. On false there is no writer, and the caller must free it or
// save it in another way.
bool preserve_enqueue(CaptureSnapshot* s)
{
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    if (!s_preserve_running)
        return false;
    s->next = nullptr;
    if (s_preserve_tail)
        s_preserve_tail->next = s;
    else
        s_preserve_head = s;
    s_preserve_tail = s;
    s_preserve_cond.notify_one();
    return true;
}

// --- autocapture ----------------------------------------------------------------------------------

void autocap_write_thread_main(CaptureSnapshot* job)
{
    low_priority_thread("overlay-capture-write");
    // The result has to be stored before the state becomes 2, because the tick reads it as soon as
    // it sees that value.
    job->result = commit_snapshot(job, "autocap");
    s_autocap_write_state.store(2);
}

bool autocap_start_thread(CaptureSnapshot* job)
{
    // Set before the thread exists. If it came afterwards, a quick worker could already have
    // stored 2, and this 1 would overwrite it and leave the job waiting forever.
    s_autocap_write_state.store(1);
    try {
        s_autocap_write_thread = std::thread(autocap_write_thread_main, job);
    } catch (...) {
        s_autocap_write_state.store(0);
        return false;
    }
    return true;
}

// Keeps the job and sets its next try 6 frames later per failure, at most 60: 6 after the first,
// 12 after the second, 60 from the tenth on.
void autocap_job_failed(uint64_t frame)
{
    ++s_autocap_write_job->retry_count;
    s_autocap_write_job->retry_frame =
        frame + std::min<uint64_t>(6ull * std::max<uint32_t>(s_autocap_write_job->retry_count, 1), 60);
}

void autocap_drop_request()
{
    s_autocap_provider_sig_pending = 0;
    s_autocap_provider_retry_frame = 0;
    s_autocap_provider_attempts = 0;
}

// Asks the provider to compile the pending snapshot. A busy provider is simply tried again on a
// later tick and does not count as a failed attempt.
void autocap_provider_request_try(const CodeProvider* provider, uint64_t frame)
{
    if (!s_autocap_provider_sig_pending || frame < s_autocap_provider_retry_frame)
        return;
    if (provider && provider->busy && provider->busy())
        return;
    const int n = overlay_loader_registered_count();
    // Same content and same number of registered overlays as at the last accepted request: another
    // compile would add nothing. The request is dropped and the wait doubled, first to 600 frames
    // or 10 seconds and at most to 19200 frames or 320 seconds.
    if (s_autocap_provider_sig_pending == s_autocap_sig_at_req && n == s_autocap_reg_at_req) {
        ++s_autocap_futile;
        if (s_autocap_backoff <= 63)
            s_autocap_backoff *= 2;
        s_autocap_next_ok = frame + uint64_t(s_autocap_backoff) * 300;
        s_autocap_next_ok_ms = now_ms() + uint64_t(s_autocap_backoff) * 5000;
        autocap_drop_request();
        return;
    }
    // A missing provider is treated like a refusal, so the request stays pending and holds back
    // new captures until one accepts it.
    if (!provider || !provider->request || !provider->request()) {
        ++s_autocap_provider_attempts;
        s_autocap_provider_retry_frame =
            frame + std::min<uint64_t>(6ull * std::max<uint32_t>(s_autocap_provider_attempts, 1), 60);
        return;
    }
    s_autocap_backoff = 1;
    s_autocap_sig_at_req = s_autocap_provider_sig_pending;
    // The count was read before the request was made, so overlays registered as a result of it
    // show up as progress next time.
    s_autocap_reg_at_req = n;
    ++s_autocap_triggers;
    autocap_drop_request();
}

void join_autocap_thread()
{
    if (s_autocap_write_thread.joinable())
        s_autocap_write_thread.join();
}

}  // namespace

extern "C" int overlay_capture_set_path(const char* path)
{
    if (!path || !*path)
        path = "overlay_captures.json";
    const size_t len = std::strlen(path);
    // The limit leaves room for the terminating zero. A path that is too long is refused and the
    // previous one stays in use.
    if (len >= sizeof s_capture_path) {
        std::fprintf(stderr, "velmora: overlay capture path is too long (%zu bytes)\n", len);
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(s_commit_mutex);
        std::memcpy(s_capture_path, path, len + 1);
    }
    preserve_writer_start();
    return 1;
}

// Null means the current directory. The second start is harmless when the writer already runs, and
// it reports a failure that overlay_capture_set_path ignores.
extern "C" int overlay_capture_set_out_dir(const char* dir)
{
    const std::string path = std::string(dir ? dir : ".") + "/overlay_captures.json";
    if (!overlay_capture_set_path(path.c_str()))
        return 0;
    return preserve_writer_start() ? 1 : 0;
}

extern "C" int overlay_capture_init(const char* dir) { return overlay_capture_set_out_dir(dir); }

extern "C" void overlay_capture_set_enabled(int enabled) { s_enabled = enabled; }

// Starts a new history session with its own numbering. The log goes next to the capture file, so
// the capture path must be set before this call; a later change of path does not move the log.
extern "C" void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id)
{
    std::lock_guard<std::mutex> lock(s_history_mutex);
    s_history_sequence = 0;
    s_history_last_sig = 0;
    s_history_written = 0;
    s_history_persist_dir[0] = 0;
    if (!game_id || !*game_id)
        game_id = "UNKNOWN";
    size_t i = 0;
    for (; game_id[i] && i < sizeof s_history_game_id - 1; ++i) {
        const unsigned char c = static_cast<unsigned char>(game_id[i]);
        // The id ends up in file names and in unescaped JSON, so anything but letters, digits and
        // '-' becomes '_': "AB 1.2" turns into "AB_1_2". It is cut at 63 characters.
        s_history_game_id[i] = std::isalnum(c) || c == '-' ? char(c) : '_';
    }
    s_history_game_id[i] = 0;
    if (persist_dir && *persist_dir)
        std::snprintf(s_history_persist_dir, sizeof s_history_persist_dir, "%s", persist_dir);
    std::string store;
    {
        std::lock_guard<std::mutex> commit(s_commit_mutex);
        store = s_capture_path;
    }
    std::snprintf(s_history_addendum, sizeof s_history_addendum, "%s/overlay_captures.addendum.jsonl",
                  dir_part(store.c_str()).c_str());
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    std::snprintf(s_history_session, sizeof s_history_session, "%s-p%d", stamp, int(getpid()));
    s_history_enabled = enabled;
    if (enabled)
        std::printf("velmora: durable overlay capture history enabled (%s%s%s)\n", s_history_addendum,
                    s_history_persist_dir[0] ? "; immutable dir=" : "", s_history_persist_dir);
}

// Keeps one copy of the newest image for each load address and tells the overlay loader about new
// content. A repeat of the same bytes returns early without calling the loader.
extern "C" void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* data)
{
    if (!length || !s_enabled || !data)
        return;
    if (!s_active) {
        if (!fntrace_is_game_started())
            return;
        s_active = 1;
    }
    for (int i = 0; i < s_count; ++i) {
        CaptureEntry& e = s_entries[i];
        if (e.address != address)
            continue;
        // The lengths are compared first, so memcmp never reads past the shorter of the two
        // buffers.
        if (e.length == length && std::memcmp(e.data, data, length) == 0)
            return;
        // The copy is made before the old image is freed, so when memory runs out the entry keeps
        // its previous, complete image.
        auto* copy = static_cast<uint8_t*>(std::malloc(length));
        if (!copy)
            return;
        std::memcpy(copy, data, length);
        std::free(e.data);
        e.data = copy;
        e.length = length;
        e.flag = 0;
        overlay_loader_check_cache(address, length, data);
        return;
    }
    // A full table turns away new addresses only; known ones were handled above and are still
    // updated.
    if (s_count >= kMaxEntries)
        return;
    auto* copy = static_cast<uint8_t*>(std::malloc(length));
    if (!copy)
        return;
    std::memcpy(copy, data, length);
    s_entries[s_count++] = CaptureEntry{address, length, copy, 0};
    overlay_loader_check_cache(address, length, data);
}

// Saves the code that is about to be overwritten together with its marks, then clears those marks.
// It must run while RAM still holds the old bytes, or the marks would be stored with the wrong
// code.
extern "C" void overlay_capture_before_dma(uint32_t address, uint32_t length)
{
    if (!length || !s_enabled || !s_active)
        return;
    const uint32_t size = ram_size();
    const uint32_t start = address & g_psx_ram_mask & 0x7FFFFFu;
    if (start >= size)
        return;
    // Summed in 64 bits so a huge length cannot wrap, then limited to the end of RAM.
    const uint64_t stop = std::min<uint64_t>(uint64_t(start) + length, size);
    // Marks are handled in whole pages. With start 0x10800 and length 0x1000 the range becomes
    // 0x10000 to 0x12000.
    const uint32_t lo = start & ~(kPage - 1);
    const uint32_t hi = uint32_t(((stop - 1) / kPage + 1) * kPage);
    if (!any_exec_mark(g_dirty_ram_exec_pc_bitmap, lo, hi))
        return;
    CaptureSnapshot* s = preserve_writer_start() ? capture_snapshot_create(lo, hi) : nullptr;
    // Without memory for a copy or a running writer, the snapshot is written directly on this
    // thread, which delays the game but keeps the data.
    if (!s || !preserve_enqueue(s)) {
        snapshot_free(s);
        if (!overlay_capture_write_current("preserve-sync-fallback", lo, hi, 1))
            std::fprintf(stderr, "velmora: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
    }
    // Runs even when saving failed, because marks left in place would describe the old code while
    // RAM holds the new.
    clear_live_marks(lo, hi);
}

// Writes from live RAM and marks on the calling thread, with no copy in between, so nothing may
// change them until it returns. Zero means nothing was saved, as also happens before capturing has
// become active.
extern "C" uint64_t overlay_capture_write_current(const char* reason, uint32_t start, uint32_t end, int widen)
{
    if (s_active != 1)
        return 0;
    const uint32_t wc = dirty_ram_get_bitmap_word_count();
    std::unique_ptr<uint32_t[]> pages(new (std::nothrow) uint32_t[std::max<uint32_t>(wc, 1)]);
    if (!pages)
        return 0;
    capture_executed_pages(pages.get(), wc, g_dirty_ram_exec_pc_bitmap, start, end, widen != 0);
    const uint64_t seq = uint64_t(s_snapshot_seq.fetch_add(1) + 1);
    return write_and_commit_snapshot(wc, pages.get(), g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_seg_bitmap,
                                     g_dirty_ram_exec_pc_bitmap, g_psx_ram, reason, seq);
}

extern "C" uint64_t overlay_capture_write_json(void)
{
    return overlay_capture_write_current("shutdown-or-manual", 0, ram_size(), 0);
}

extern "C" int overlay_capture_count(void) { return s_count; }

extern "C" uint32_t overlay_capture_get_region_crc(uint32_t offset, uint32_t size)
{
    // Bytes that no image covers count as zero. Images are laid down in table order, so where two
    // overlap the later entry wins.
    std::string buf(size, '\0');
    for (int i = 0; i < s_count; ++i) {
        const CaptureEntry& e = s_entries[i];
        if (e.address < offset || e.address - offset >= size)
            continue;
        const uint32_t at = e.address - offset;
        // Cut at the end of the region: for offset 0x1000 and size 0x100, an image at 0x10F0 with
        // length 0x40 supplies only 0x10 bytes.
        std::memcpy(buf.data() + at, e.data, std::min(e.length, size - at));
    }
    return crc32_compute(buf.data(), buf.size());
}

// Finishes all pending writes and stops the preserve writer. The autocapture job comes first,
// because a failed one is handed to the preserve queue and needs that writer still running.
extern "C" void overlay_capture_wait_pending(void)
{
    if (s_autocap_write_job) {
        join_autocap_thread();
        CaptureSnapshot* job = s_autocap_write_job;
        s_autocap_write_job = nullptr;
        s_autocap_write_state.store(0);
        if (job->result) {
            snapshot_free(job);
        } else if (!preserve_enqueue(job)) {
            std::fprintf(stderr, "velmora: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
            snapshot_free(job);
        }
    }
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(s_preserve_mutex);
        if (!s_preserve_running)
            return;
        s_preserve_stop = true;
        s_preserve_cond.notify_all();
        // The thread is moved out so that it can be joined without the lock. The writer needs the
        // same mutex to finish, so joining while holding it would deadlock.
        t = std::move(s_preserve_thread);
    }
    t.join();
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    // Cleared only after the join, so no second writer can start while the first is still emptying
    // the queue.
    s_preserve_running = false;
}

extern "C" void overlay_autocapture_set_enabled(int enabled) { s_autocap_enabled = enabled; }

// Does at most one stage per call: collect a finished write, retry a failed one, pass a request to
// the provider, or sample the load and perhaps start a capture. Earlier stages return, so a new
// capture begins only when the previous one is fully dealt with.
extern "C" void overlay_autocapture_tick(void)
{
    const CodeProvider* provider = code_provider_active();
    const uint64_t frame = s_frame_count;
    const uint64_t now = now_ms();
    if (s_autocap_write_state.load() == 2) {
        s_autocap_gate_hit = 1;
        join_autocap_thread();
        s_autocap_write_state.store(0);
        if (s_autocap_write_job && s_autocap_write_job->result) {
            s_autocap_provider_sig_pending = s_autocap_write_job->result;
            s_autocap_provider_retry_frame = frame;
            s_autocap_provider_attempts = 0;
            autocap_provider_request_try(provider, frame);
            snapshot_free(s_autocap_write_job);
            s_autocap_write_job = nullptr;
        } else if (s_autocap_write_job) {
            // The job is kept because its marks were cleared from live memory when it started; the
            // snapshot is now their only record.
            autocap_job_failed(frame);
        }
        return;
    }
    if (s_autocap_write_job) {
        s_autocap_gate_hit = 2;
        if (s_autocap_write_state.load() != 0 || frame < s_autocap_write_job->retry_frame)
            return;
        s_autocap_write_job->result = 0;
        join_autocap_thread();
        if (!autocap_start_thread(s_autocap_write_job))
            autocap_job_failed(frame);
        return;
    }
    if (s_autocap_provider_sig_pending) {
        s_autocap_gate_hit = 3;
        autocap_provider_request_try(provider, frame);
        return;
    }
    if (!s_autocap_enabled || !s_active) {
        s_autocap_gate_hit = 4;
        return;
    }
    if (s_autocap_write_state.load() != 0) {
        s_autocap_gate_hit = 5;
        return;
    }
    // Samples are taken after 120 frames or 2 seconds, whichever comes first, so slow frames do
    // not stretch the interval.
    if (s_autocap_last_sample_ms && frame < s_autocap_last_check + 120 && now < s_autocap_last_check_ms + 2000) {
        s_autocap_gate_hit = 6;
        return;
    }
    s_autocap_gate_hit = 0;
    s_autocap_last_check = frame;
    s_autocap_last_check_ms = now;
    // Zero stands for "never sampled", so a clock reading of 0 is stored as 1.
    s_autocap_last_sample_ms = std::max<uint64_t>(now, 1);
    s_autocap_last_delta = g_dirty_window_dispatches - s_autocap_last_disp;
    s_autocap_last_insns_delta = g_dirty_ram_insns_run - s_autocap_last_insns;
    s_autocap_last_disp = g_dirty_window_dispatches;
    s_autocap_last_insns = g_dirty_ram_insns_run;
    // Either 128 dispatches or 100000 interpreted instructions since the last sample are enough to
    // go on; 127 and 99999 together are not.
    if (s_autocap_last_delta < 128 && s_autocap_last_insns_delta < 100000)
        return;
    // The counters were already taken over above, so a sample that falls into a disc load or a
    // compile is used up, and the next one counts from here.
    if (cdrom_load_in_progress() || (provider && provider->busy && provider->busy()))
        return;
    // Both limits must still lie ahead to hold the capture back; reaching either one ends the
    // wait.
    if (frame < s_autocap_next_ok && now < s_autocap_next_ok_ms)
        return;
    // Set before the snapshot is made, so a failed allocation or thread start also waits before
    // the next full copy of RAM.
    s_autocap_next_ok = frame + 300;
    s_autocap_next_ok_ms = now + 5000;
    CaptureSnapshot* job = capture_snapshot_create(0, ram_size());
    if (!job)
        return;
    s_autocap_write_job = job;
    // If the thread cannot start, the snapshot is dropped but the live marks are still there, so a
    // later capture will include them.
    if (!autocap_start_thread(job)) {
        s_autocap_write_job = nullptr;
        snapshot_free(job);
        return;
    }
    // Done only once the worker has its copy. Each snapshot therefore holds the marks gathered
    // since the previous one.
    clear_live_marks(0, ram_size());
}

extern "C" void overlay_autocapture_shutdown(void)
{
    // A job waiting for a retry has state 0 and is left alone here; overlay_capture_wait_pending
    // picks it up.
    if (s_autocap_write_state.load() == 0)
        return;
    join_autocap_thread();
    snapshot_free(s_autocap_write_job);
    s_autocap_write_job = nullptr;
    s_autocap_write_state.store(0);
}

// Any pointer may be null. Here active is the autocapture switch, while
// overlay_autocapture_get_gates uses the same name for whether the store has begun capturing.
extern "C" void overlay_autocapture_get_status(uint32_t* triggers, uint64_t* last_dispatch_delta, int* active)
{
    if (triggers)
        *triggers = s_autocap_triggers;
    if (last_dispatch_delta)
        *last_dispatch_delta = s_autocap_last_delta;
    if (active)
        *active = s_autocap_enabled;
}

extern "C" void overlay_autocapture_get_gates(int* active, int* write_state, int* job_present, uint32_t* job_retries,
                                              int* request_pending, uint32_t* request_attempts)
{
    if (active)
        *active = s_active;
    if (write_state)
        *write_state = s_autocap_write_state.load();
    if (job_present)
        *job_present = s_autocap_write_job != nullptr;
    if (job_retries)
        *job_retries = s_autocap_write_job ? s_autocap_write_job->retry_count : 0;
    if (request_pending)
        *request_pending = s_autocap_provider_sig_pending != 0;
    if (request_attempts)
        *request_attempts = s_autocap_provider_attempts;
}

extern "C" void overlay_autocapture_get_futility(uint32_t* backoff, uint32_t* futile)
{
    if (backoff)
        *backoff = s_autocap_backoff;
    if (futile)
        *futile = s_autocap_futile;
}

extern "C" const char* overlay_autocapture_gate_name(void)
{
    // The order must match the gate numbers set in overlay_autocapture_tick. Number 0, where the
    // last tick passed all gates, reads "none".
    static const char* const kNames[] = {"none",   "write-join", "write-retry", "provider-pending",
                                         "disabled", "write-busy", "interval"};
    return s_autocap_gate_hit >= 1 && s_autocap_gate_hit <= 6 ? kNames[s_autocap_gate_hit] : "none";
}

extern "C" uint64_t overlay_autocapture_ms_since_sample(void)
{
    // Returns 0 both before the first sample and right after one, so the value alone does not tell
    // the two apart.
    return s_autocap_last_sample_ms ? now_ms() - s_autocap_last_check_ms : 0;
}

extern "C" uint64_t overlay_autocapture_last_insns_delta(void) { return s_autocap_last_insns_delta; }

extern "C" void overlay_capture_reset_for_tests(void)
{
    // Both writers must have ended before the entries are freed and the plain variables reset. The
    // preserve writer stays stopped until a path is set or a DMA needs it.
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    for (int i = 0; i < s_count; ++i)
        std::free(s_entries[i].data);
    s_count = 0;
    s_active = 0;
    s_enabled = 0;
    s_autocap_enabled = 0;
    s_latest_commit_seq = 0;
    s_autocap_backoff = 1;
    s_autocap_futile = s_autocap_triggers = 0;
    s_autocap_sig_at_req = 0;
    s_autocap_reg_at_req = -1;
    autocap_drop_request();
    s_autocap_next_ok = s_autocap_next_ok_ms = 0;
    s_autocap_last_check = s_autocap_last_check_ms = s_autocap_last_sample_ms = 0;
    // The emulator counters are not reset, so their present values become the baseline; otherwise
    // the first sample would count all earlier activity.
    s_autocap_last_disp = g_dirty_window_dispatches;
    s_autocap_last_insns = g_dirty_ram_insns_run;
    s_autocap_gate_hit = 0;
    std::lock_guard<std::mutex> lock(s_history_mutex);
    s_history_enabled = 0;
}
