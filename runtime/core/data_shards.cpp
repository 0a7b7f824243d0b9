// Data shards: recording, poisoning and replay of memoised guest calls, and their "PDS1" files.
// Everything runs on the thread that runs guest code.
#include "psx/data_shards.h"

#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/dirty_ram.h"
#include "psx/hash.h"
#include "psx/host_fs.h"
#include "psx/interrupts.h"
#include "psx/memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

// Memoises guest calls: a call is recorded once, and a later one with the same key, arguments and
// input bytes gets its memory, registers and cycle cost put back instead of running.
// psx_datashard_enter replays a matching shard or arms a recording. While one is armed, the
// ds_note_* functions flag the bytes read and written, or poison the recording when something
// happens that a replay could not repeat. psx_datashard_ret turns the flags into a shard, kept in
// a hash table and, when a cache directory is set, in a file. There is one recording at a time,
// and its state is shared by these functions.
int32_t g_ds_recording = 0;

namespace {

// Tracked positions: RAM offsets below 8 MiB, then the 1 KiB scratchpad.
constexpr uint32_t kScratchPos = 0x800000u;
// Sizes the flag arrays: 8 MiB of RAM plus 0x400 scratchpad bytes, which makes 2048 whole pages
// and a last one of 1 KiB.
constexpr uint32_t kPositions = 0x800400u;
constexpr uint32_t kPageCount = 2049;        // 4 KiB pages of the position space, the last one partial
// A byte that is read and later written counts twice, once for each flag array.
constexpr uint32_t kBudget = 0x400000u;      // distinct bytes a recording may flag
constexpr uint32_t kMaxKeys = 256;
constexpr uint32_t kBuckets = 64;
constexpr uint32_t kMagic = 0x31534450u;     // "PDS1"
// 48 bytes of magic, key, cycles, counts and arguments, then 19 registers of 4 bytes each.
constexpr size_t kHeaderBytes = 124;
// Registers 16-23 and 26-31 are left out, so a replay leaves the caller's values in them. For 29
// and 31 psx_datashard_ret has already checked that they are back at their entry values.
constexpr int kSavedRegs = 19;               // registers 1-15, 24, 25, hi, lo
// Longest call a shard file may replay (about two minutes of guest time): a damaged count must not
// hold the guest in the charging loop for ever.
constexpr uint64_t kMaxShardCycles = 0xFFFFFFFFull;

// Covers [start, start + len). With 8 MiB of RAM a run may go straight on into the scratchpad, so
// testing start alone does not tell where every byte lies.
struct DsRange {
    uint32_t start;
    uint32_t len;
};

// One recorded call. The byte vectors hold the contents of their ranges end to end, so the range
// lengths must add up to the byte count: ranges {0x100, 4} and {0x200, 2} need six bytes. Once
// listed, a shard belongs to its bucket's chain and is freed by free_shards.
struct DataShardFile {
    DataShardFile* next = nullptr;
    uint32_t key = 0;
    uint32_t args[4] = {};
    uint32_t input_crc = 0;
    std::vector<DsRange> in_ranges;
    std::vector<uint8_t> in_bytes;
    std::vector<DsRange> out_ranges;
    std::vector<uint8_t> out_bytes;
    uint32_t regs[kSavedRegs] = {};
    uint64_t cycles = 0;
    uint32_t replays = 0;
};

struct DsStats {
    uint64_t enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail;
    uint32_t shards;
    uint64_t bytes_replayed, cyc_credited;
    uint32_t last_key, last_poison_key;
    uint32_t poison_mmio, poison_dma, poison_thread, poison_budget, poison_stale;
};

int s_enabled = 0;
bool s_poisoned = false;
// s_rd_orig holds a byte's value at its first read and has meaning only where s_rd_flag is set, so
// clearing the two flag arrays is enough between recordings.
std::unique_ptr<uint8_t[]> s_rd_flag, s_wr_flag, s_rd_orig;
uint8_t s_page_touched[kPageCount];
uint32_t s_pages[kPageCount];
uint32_t s_npages = 0;
uint32_t s_bytes_touched = 0;
uint32_t s_arm_key = 0;
CPUState* s_arm_cpu = nullptr;
// Entry values of registers 29 and 31, by which psx_datashard_ret tells the recorded call's own
// return from that of an inner call.
uint32_t s_arm_sp = 0, s_arm_ra = 0;
uint32_t s_arm_args[4] = {};
uint64_t s_arm_cyc0 = 0;
std::string s_cache_dir;
uint32_t s_loaded_keys[kMaxKeys];
uint32_t s_loaded_n = 0;
DataShardFile* s_buckets[kBuckets];
DsStats s_stats = {};

constexpr int kSavedRegIndex[kSavedRegs - 2] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25};

// Drops the low two bits and keeps the next six: key 0x80012344 goes to bucket 17.
uint32_t bucket_of(uint32_t key) { return (key >> 2) & (kBuckets - 1); }

// The position must be below kPositions; nothing is checked here. 0x800010 is scratchpad byte
// 0x10.
const uint8_t* position_byte(uint32_t pos)
{
    return pos < kScratchPos ? memory_ram_view() + pos : memory_get_scratchpad_ptr() + (pos - kScratchPos);
}

// A guest address as a tracked position: -1 for BIOS ROM (not tracked), -2 for anything a replay
// could not reproduce.
int64_t position_of(uint32_t address)
{
    // Dropping the top three bits gives the cached and uncached views of an address one position:
    // 0x80001000 and 0xA0001000 both become 0x1000.
    const uint32_t phys = address & 0x1FFFFFFFu;
    // With a RAM mask of 0x1FFFFF the mirror 0x00201000 folds onto 0x1000, so a byte reached
    // through a mirror shares the same flag.
    if (phys < kScratchPos)
        return phys & g_psx_ram_mask;
    // 0x1F800010 becomes 0x800010, directly after the RAM positions.
    if ((phys & 0x1FFFFC00u) == 0x1F800000u)
        return phys - 0x1F000000u;
    if (phys >= 0x1FC00000u)
        return -1;
    return -2;
}

// Gives the recording up but leaves g_ds_recording set, so no other call is armed until this one
// returns or ds_init runs. Just the first cause is counted, which makes the poison_* counters add
// up to captures_poisoned.
void poison(uint32_t* cause)
{
    if (s_poisoned)
        return;
    s_poisoned = true;
    ++s_stats.captures_poisoned;
    s_stats.last_poison_key = s_arm_key;
    ++*cause;
}

// Lists a page once, so s_pages cannot outgrow its kPageCount entries, and later scans and clears
// visit the pages in use instead of the whole 8 MiB.
void touch_page(uint32_t pos)
{
    const uint32_t page = pos >> 12;
    if (!s_page_touched[page]) {
        s_page_touched[page] = 1;
        s_pages[s_npages++] = page;
    }
}

// Clips the last page: page 2048 ends at 0x800400, not 0x801000, which keeps scans and clears
// inside the flag arrays.
uint32_t page_end(uint32_t page) { return std::min((page + 1) << 12, kPositions); }

// Also lifts the poison mark, so psx_datashard_ret has to look at s_poisoned before calling this.
void clear_touched_pages()
{
    for (uint32_t i = 0; i < s_npages; ++i) {
        const uint32_t begin = s_pages[i] << 12, end = page_end(s_pages[i]);
        std::memset(&s_rd_flag[begin], 0, end - begin);
        std::memset(&s_wr_flag[begin], 0, end - begin);
        s_page_touched[s_pages[i]] = 0;
    }
    s_npages = 0;
    s_bytes_touched = 0;
    s_poisoned = false;
}

// The buffer test matters because g_ds_recording is visible outside this file, while the arrays
// exist only after a successful arm_recording.
bool note_active() { return g_ds_recording && !s_poisoned && s_rd_flag; }

// Runs of set flags over the touched pages in ascending order; a run crosses into the next
// listed page only when that page follows directly. Bytes come from first_read when given,
// else from memory as it is now.
void ds_build_ranges(const uint8_t* flags, std::vector<DsRange>* ranges, std::vector<uint8_t>* bytes,
                     const uint8_t* first_read)
{
    // Sorting the shared list in place does no harm, since clear_touched_pages does not depend on
    // its order.
    std::sort(s_pages, s_pages + s_npages);
    ranges->clear();
    ranges->reserve(64);
    bool open = false;
    uint32_t run_start = 0, prev_page = 0;
    for (uint32_t i = 0; i < s_npages; ++i) {
        const uint32_t page = s_pages[i];
        // Flags set from 0x1FFE to 0x2001 give one range {0x1FFE, 4} when pages 1 and 2 are both
        // listed. If page 5 came after page 1, the run would close at 0x2000 as {0x1FFE, 2}.
        if (open && page != prev_page + 1) {
            ranges->push_back({run_start, page_end(prev_page) - run_start});
            open = false;
        }
        for (uint32_t pos = page << 12, end = page_end(page); pos < end; ++pos) {
            if (flags[pos] && !open) {
                run_start = pos;
                open = true;
            } else if (!flags[pos] && open) {
                ranges->push_back({run_start, pos - run_start});
                open = false;
            }
        }
        prev_page = page;
    }
    // A run reaching the end of the last listed page has met no clear flag to end it, so it is
    // closed here.
    if (open)
        ranges->push_back({run_start, page_end(prev_page) - run_start});
    bytes->clear();
    for (const DsRange& r : *ranges)
        for (uint32_t p = r.start; p < r.start + r.len; ++p)
            bytes->push_back(first_read ? first_read[p] : *position_byte(p));
}

// Low byte first on any host, so kMagic lands in the file as the characters P, D, S, 1.
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::vector<uint8_t> encode_ranges(const std::vector<DsRange>& ranges)
{
    std::vector<uint8_t> out(ranges.size() * 8);
    for (size_t i = 0; i < ranges.size(); ++i) {
        put32(&out[i * 8], ranges[i].start);
        put32(&out[i * 8 + 4], ranges[i].len);
    }
    return out;
}

// Offsets: magic 0, key 4, cycles 8 (low word first), range counts 16 and 20, byte counts 24 and
// 28, arguments 32, registers 48. Input ranges and bytes follow, then output ranges and bytes.
// load_shard_file reads the same layout, so the two must change together.
void write_shard_file(const DataShardFile& s)
{
    uint8_t header[kHeaderBytes] = {};
    put32(header, kMagic);
    put32(header + 4, s.key);
    put32(header + 8, uint32_t(s.cycles));
    put32(header + 12, uint32_t(s.cycles >> 32));
    put32(header + 16, uint32_t(s.in_ranges.size()));
    put32(header + 20, uint32_t(s.out_ranges.size()));
    put32(header + 24, uint32_t(s.in_bytes.size()));
    put32(header + 28, uint32_t(s.out_bytes.size()));
    for (int i = 0; i < 4; ++i)
        put32(header + 32 + 4 * i, s.args[i]);
    for (int i = 0; i < kSavedRegs; ++i)
        put32(header + 48 + 4 * i, s.regs[i]);
    const std::vector<uint8_t> in_ranges = encode_ranges(s.in_ranges), out_ranges = encode_ranges(s.out_ranges);
    const HostFsPart parts[] = {{header, sizeof header},
                                {in_ranges.data(), in_ranges.size()},
                                {s.in_bytes.data(), s.in_bytes.size()},
                                {out_ranges.data(), out_ranges.size()},
                                {s.out_bytes.data(), s.out_bytes.size()}};
    char name[32];
    // The input checksum lets shards of one key with different input bytes lie side by side;
    // load_key finds them by the key part.
    std::snprintf(name, sizeof name, "/%08X_%08X.dss", s.key, s.input_crc);
    host_fs_publish_parts((s_cache_dir + name).c_str(), parts, sizeof parts / sizeof parts[0], nullptr, 0);
}

// Every position of the range lies in this session's RAM or in the scratchpad.
bool range_in_memory(uint32_t start, uint32_t len)
{
    // Added in 64 bits, because start 0xFFFFFFFF with len 2 would wrap to 1 in 32 bits and pass as
    // a low address.
    const uint64_t end = uint64_t(start) + len;
    const uint32_t ram = std::min(memory_get_ram_bytes(), kScratchPos);
    if (len == 0)
        return false;
    if (end <= ram)
        return true;
    if (start >= kScratchPos && end <= kPositions)
        return true;
    // A range may span both areas only when RAM fills all 8 MiB, since only then do the positions
    // just below the scratchpad exist.
    return ram == kScratchPos && end <= kPositions;
}

// Reads count ranges at p and checks them against memory; their lengths add up to *total.
bool decode_ranges(const uint8_t* p, uint32_t count, std::vector<DsRange>* out, uint64_t* total)
{
    out->resize(count);
    *total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const DsRange r{get32(p + 8 * i), get32(p + 8 * i + 4)};
        if (!range_in_memory(r.start, r.len))
            return false;
        (*out)[i] = r;
        *total += r.len;
    }
    return true;
}

// Continues after short reads and retries interrupted ones; the end of the file before len bytes
// is a failure. A len of 0 succeeds, which a shard without any ranges needs.
bool read_all(int fd, uint8_t* buf, size_t len)
{
    while (len) {
        const ssize_t n = ::read(fd, buf, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buf += n;
        len -= size_t(n);
    }
    return true;
}

// A shard file of this key, whole and with every count and range checked, or null.
DataShardFile* load_shard_file(const std::string& path, uint32_t key)
{
    const int fd = host_fs_open_regular(path.c_str());
    if (fd < 0)
        return nullptr;
    // The unique_ptr owns the shard until the release at the end, so a failed check frees it.
    std::unique_ptr<DataShardFile> s(new (std::nothrow) DataShardFile);
    struct stat st {};
    uint8_t h[kHeaderBytes];
    // The order of the && chain matters: h is looked at only after read_all has filled it.
    bool ok = s && ::fstat(fd, &st) == 0 && read_all(fd, h, sizeof h) && get32(h) == kMagic && get32(h + 4) == key;
    ok = ok && (uint64_t(get32(h + 8)) | uint64_t(get32(h + 12)) << 32) <= kMaxShardCycles;
    if (ok) {
        // Counts are bounded before memory is sized from them, and the file size must fit exactly:
        // one 4-byte input range and one 4-byte output range make 124 + 8 + 4 + 8 + 4 = 148 bytes.
        const uint32_t ni = get32(h + 16), no = get32(h + 20), nb_in = get32(h + 24), nb_out = get32(h + 28);
        // Each range holds at least one byte, and no recording flags more than the budget.
        ok = nb_in <= kBudget && nb_out <= kBudget && ni <= nb_in && no <= nb_out &&
             uint64_t(st.st_size) == kHeaderBytes + 8ull * ni + nb_in + 8ull * no + nb_out;
        std::vector<uint8_t> body;
        if (ok) {
            try {
                body.resize(size_t(st.st_size) - kHeaderBytes);
                ok = read_all(fd, body.data(), body.size());
                uint64_t in_total = 0, out_total = 0;
                const uint8_t* p = body.data();
                // Without the sum test, inputs_match and ds_apply, which walk the bytes range by
                // range, could run past the end of the vector.
                ok = ok && decode_ranges(p, ni, &s->in_ranges, &in_total) && in_total == nb_in;
                p += 8ull * ni;
                if (ok)
                    s->in_bytes.assign(p, p + nb_in);
                p += nb_in;
                ok = ok && decode_ranges(p, no, &s->out_ranges, &out_total) && out_total == nb_out;
                p += 8ull * no;
                if (ok)
                    s->out_bytes.assign(p, p + nb_out);
            } catch (const std::bad_alloc&) {
                // Caught here so that the descriptor is still closed below and the shard simply
                // does not load.
                ok = false;
            }
        }
    }
    ::close(fd);
    if (!ok)
        return nullptr;
    s->key = key;
    s->cycles = uint64_t(get32(h + 8)) | uint64_t(get32(h + 12)) << 32;
    for (int i = 0; i < 4; ++i)
        s->args[i] = get32(h + 32 + 4 * i);
    for (int i = 0; i < kSavedRegs; ++i)
        s->regs[i] = get32(h + 48 + 4 * i);
    s->input_crc = crc32_compute(s->in_bytes.data(), s->in_bytes.size());
    return s.release();
}

// Takes ownership. The new shard goes to the front of its chain, so the latest is tried first.
void push_shard(DataShardFile* s)
{
    s->next = s_buckets[bucket_of(s->key)];
    s_buckets[bucket_of(s->key)] = s;
    ++s_stats.shards;
}

// Reads a key's files at its first entry after ds_init. The key is listed before any file work, so
// a missing directory is not tried again and shards recorded later are not loaded a second time
// from their own files.
void load_key(uint32_t key)
{
    for (uint32_t i = 0; i < s_loaded_n; ++i)
        if (s_loaded_keys[i] == key)
            return;
    // Keys beyond the list never load files: loading them at every entry would duplicate shards.
    if (s_loaded_n == kMaxKeys)
        return;
    s_loaded_keys[s_loaded_n++] = key;
    if (s_cache_dir.empty())
        return;
    DIR* d = ::opendir(s_cache_dir.c_str());
    if (!d)
        return;
    char pattern[32];
    std::snprintf(pattern, sizeof pattern, "%08X_*.dss", key);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d))
        if (::fnmatch(pattern, e->d_name, 0) == 0)
            names.emplace_back(e->d_name);
    ::closedir(d);
    // Directory order is arbitrary; sorting fixes the order of the chain, and with it which shard
    // wins when several match.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
        if (DataShardFile* s = load_shard_file(s_cache_dir + "/" + n, key))
            push_shard(s);
}

// Stops at the first difference. A shard without input ranges matches at once, so key and
// arguments alone decide.
bool inputs_match(const DataShardFile& s)
{
    size_t at = 0;
    for (const DsRange& r : s.in_ranges) {
        for (uint32_t p = r.start; p < r.start + r.len; ++p)
            if (*position_byte(p) != s.in_bytes[at++])
                return false;
    }
    return true;
}

// Memory first, then registers, then time: an interrupt taken in the charging loop must find the
// call's results in place, as if it had just returned.
void ds_apply(CPUState* ctx, DataShardFile* s)
{
    size_t at = 0;
    for (const DsRange& r : s->out_ranges) {
        // Turns positions back into guest addresses: 0x100 is written at 0x80000100 and 0x800010
        // at 0x1F800010.
        for (uint32_t p = r.start; p < r.start + r.len; ++p)
            psx_write_byte(p < kScratchPos ? 0x80000000u + p : 0x1F000000u + p, s->out_bytes[at++]);
        // Replayed bytes may be code, so the RAM part of the range is marked; the min cuts off a
        // tail that runs into the scratchpad.
        if (r.start < kScratchPos)
            dirty_ram_mark_executable_range(r.start, std::min(r.start + r.len, kScratchPos) - r.start);
    }
    for (int i = 0; i < kSavedRegs - 2; ++i)
        ctx->gpr[kSavedRegIndex[i]] = s->regs[i];
    ctx->hi = s->regs[kSavedRegs - 2];
    ctx->lo = s->regs[kSavedRegs - 1];
    s_stats.bytes_replayed += s->out_bytes.size();
    s_stats.cyc_credited += s->cycles;
    // Charged in slices so that interrupts due inside the call are taken close to their time.
    for (uint64_t left = s->cycles; left;) {
        // 5000 cycles are charged as 2048, 2048 and 904.
        const uint32_t step = uint32_t(std::min<uint64_t>(left, 2048));
        psx_advance_cycles(step);
        psx_check_interrupts_at(ctx, ctx->gpr[31]);
        left -= step;
    }
}

// The arrays are allocated at first use and kept. If one allocation fails all are dropped, so that
// s_rd_flag alone tells whether the set exists. psx_datashard_enter ignores a false result, and
// the call runs unrecorded.
bool arm_recording(CPUState* ctx, uint32_t key)
{
    if (!s_rd_flag) {
        s_rd_flag.reset(new (std::nothrow) uint8_t[kPositions]());
        s_wr_flag.reset(new (std::nothrow) uint8_t[kPositions]());
        s_rd_orig.reset(new (std::nothrow) uint8_t[kPositions]());
        if (!s_rd_flag || !s_wr_flag || !s_rd_orig) {
            s_rd_flag.reset();
            s_wr_flag.reset();
            s_rd_orig.reset();
            return false;
        }
    }
    clear_touched_pages();
    s_arm_cpu = ctx;
    s_arm_key = key;
    s_arm_sp = ctx->gpr[29];
    s_arm_ra = ctx->gpr[31];
    for (int i = 0; i < 4; ++i)
        s_arm_args[i] = ctx->gpr[4 + i];
    s_arm_cyc0 = psx_get_cycle_count();
    g_ds_recording = 1;
    ++s_stats.captures_armed;
    return true;
}

bool make_shard(CPUState* ctx)
{
    try {
        std::unique_ptr<DataShardFile> s(new DataShardFile);
        s->key = s_arm_key;
        std::memcpy(s->args, s_arm_args, sizeof s->args);
        // Inputs take the value seen at the first read, because the call may have overwritten it
        // since. Outputs are taken from memory now, so a byte written several times keeps its last
        // value.
        ds_build_ranges(s_rd_flag.get(), &s->in_ranges, &s->in_bytes, s_rd_orig.get());
        ds_build_ranges(s_wr_flag.get(), &s->out_ranges, &s->out_bytes, nullptr);
        s->input_crc = crc32_compute(s->in_bytes.data(), s->in_bytes.size());
        for (int i = 0; i < kSavedRegs - 2; ++i)
            s->regs[i] = ctx->gpr[kSavedRegIndex[i]];
        s->regs[kSavedRegs - 2] = ctx->hi;
        s->regs[kSavedRegs - 1] = ctx->lo;
        s->cycles = psx_get_cycle_count() - s_arm_cyc0;
        ++s_stats.captures_ok;
        if (!s_cache_dir.empty())
            write_shard_file(*s);
        push_shard(s.release());
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void free_shards()
{
    for (DataShardFile*& head : s_buckets)
        while (head) {
            DataShardFile* next = head->next;
            delete head;
            head = next;
        }
}

}  // namespace

// Starts a new session: shards are freed, the key list is emptied so that the new directory's
// files get read, and a recording in progress is dropped. With a null or empty cache_root,
// recording and replay go on in memory alone.
extern "C" void ds_init(const char* cache_root, const char* game_id)
{
    free_shards();
    s_loaded_n = 0;
    if (g_ds_recording && s_rd_flag)
        clear_touched_pages();
    g_ds_recording = 0;
    s_cache_dir.clear();
    if (!cache_root || !*cache_root)
        return;
    std::string dir = std::string(cache_root) + "/" + (game_id ? game_id : "") + "/datashards";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    s_cache_dir = std::move(dir);
}

// Switching off stops new recordings and replays; a recording already armed still runs to its
// return.
extern "C" void ds_set_enabled(int on) { s_enabled = on ? 1 : 0; }

// Returns 1 when the call was replayed and ctx->pc is already its return address, 0 when the guest
// code has to run.
extern "C" int psx_datashard_enter(CPUState* ctx, uint32_t key)
{
    if (!s_enabled || !ctx)
        return 0;
    ++s_stats.enters;
    s_stats.last_key = key;
    if (g_ds_recording) {
        // Accesses of an inner call simply join the outer recording. The same key again, or
        // another CPU, means that the recorded call recursed or was left without returning, so the
        // recording is poisoned.
        if (ctx == s_arm_cpu && key != s_arm_key)
            return 0;  // a callee of the recorded call
        poison(&s_stats.poison_stale);
        return 0;
    }
    load_key(key);
    for (DataShardFile* s = s_buckets[bucket_of(key)]; s; s = s->next) {
        if (s->key != key || !std::equal(s->args, s->args + 4, ctx->gpr + 4))
            continue;
        // Here key and arguments agree but input memory differs. The search goes on, as another
        // shard may hold these inputs.
        if (!inputs_match(*s)) {
            ++s_stats.verify_fail;
            continue;
        }
        ++s->replays;
        ++s_stats.replays;
        ds_apply(ctx, s);
        ctx->pc = ctx->gpr[31];
        return 1;
    }
    arm_recording(ctx, key);
    return 0;
}

// Returns of inner calls fail the register test and leave the recording on. The flags are cleared
// last because make_shard builds its ranges from them.
extern "C" void psx_datashard_ret(CPUState* ctx)
{
    if (!g_ds_recording || ctx != s_arm_cpu || ctx->gpr[29] != s_arm_sp || ctx->gpr[31] != s_arm_ra)
        return;
    g_ds_recording = 0;
    if (!s_poisoned)
        make_shard(ctx);
    clear_touched_pages();
}

extern "C" void ds_note_read(uint32_t address, uint32_t width)
{
    if (!note_active())
        return;
    for (uint32_t i = 0; i < width; ++i) {
        const int64_t at = position_of(address + i);
        // ROM contents are taken as fixed, so reading them adds no input.
        if (at == -1)
            continue;
        if (at < 0) {
            poison(&s_stats.poison_mmio);
            return;
        }
        const uint32_t pos = uint32_t(at);
        // A byte the call has already written is no input, since the read sees the call's own
        // value; a byte already flagged as read keeps its first value.
        if (s_rd_flag[pos] || s_wr_flag[pos])
            continue;
        s_rd_flag[pos] = 1;
        s_rd_orig[pos] = *position_byte(pos);
        touch_page(pos);
        if (++s_bytes_touched > kBudget) {
            poison(&s_stats.poison_budget);
            return;
        }
    }
}

// Notes just that the byte was written; make_shard fetches the final value at the return. A byte
// read earlier stays an input and becomes an output as well.
extern "C" void ds_note_write(uint32_t address, uint32_t width)
{
    if (!note_active())
        return;
    for (uint32_t i = 0; i < width; ++i) {
        const int64_t at = position_of(address + i);
        if (at == -1)
            continue;
        if (at < 0) {
            poison(&s_stats.poison_mmio);
            return;
        }
        const uint32_t pos = uint32_t(at);
        if (s_wr_flag[pos])
            continue;
        s_wr_flag[pos] = 1;
        touch_page(pos);
        if (++s_bytes_touched > kBudget) {
            poison(&s_stats.poison_budget);
            return;
        }
    }
}

// No address comes with the note, so the bytes cannot be flagged and the recording is given up.
extern "C" void ds_note_dma_write(void)
{
    if (note_active())
        poison(&s_stats.poison_dma);
}

extern "C" void ds_note_thread_switch(void)
{
    if (note_active())
        poison(&s_stats.poison_thread);
}

extern "C" void ds_note_mmio(void)
{
    if (note_active())
        poison(&s_stats.poison_mmio);
}

// Writes the members without enclosing braces. Returns the length of the text, which is size - 1
// when it was cut short.
extern "C" int ds_stats_json(char* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    const DsStats& s = s_stats;
    const int n = std::snprintf(
        buf, size_t(size),
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,"
        "\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        s_enabled, (unsigned long long)s.enters, (unsigned long long)s.replays, (unsigned long long)s.captures_armed,
        (unsigned long long)s.captures_ok, (unsigned long long)s.captures_poisoned, (unsigned long long)s.verify_fail,
        s.shards, (unsigned long long)s.bytes_replayed, (unsigned long long)s.cyc_credited, int(g_ds_recording),
        s.last_key, s.last_poison_key, s.poison_mmio, s.poison_dma, s.poison_thread, s.poison_budget, s.poison_stale);
    return n < 0 ? 0 : n >= size ? size - 1 : n;
}
