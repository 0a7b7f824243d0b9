// The native overlay cache: tier directories of compiled modules with their ".ranges" manifests,
// the index a scan builds over them, and the lazy indexes that demand loads search without
// loading a module. Everything lives in fixed static tables; nothing is freed.
#include "psx/overlay_cache.h"

#include "psx/dirty_ram.h"
#include "psx/env_switch.h"
#include "psx/host_fs.h"
#include "psx/host_modules.h"
#include "psx/memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kSegMask = 0xE0000000u;
constexpr uint32_t kPhysSpace = 0x800000u;  // 8 MiB of physical RAM space
constexpr size_t kLineMax = 159;            // characters a manifest line may hold
constexpr size_t kLineBeforeCrMax = 128;
constexpr const char kProvenancePrefix[] = "# velmora overlay provenance ";
constexpr const char kResidentText[] = "velmora bios resident shard v1";
constexpr const char kModuleSuffix[] = ".so";
constexpr const char kModulePattern[] = "*_*.so";

char s_root[512];
char s_game_id[64];
uint32_t s_config_hash = 0;

OverlayCacheEntry s_cache_idx[OVERLAY_CACHE_IDX_CAP];
int s_cache_idx_count = 0;

OverlayLazyManifest s_lazy_man[OVERLAY_LAZY_MAN_CAP];
int s_lazy_man_n = 0;
int32_t s_lazy_entry_head[OVERLAY_LAZY_ENTRY_CHAINS];
int32_t s_lazy_entry_tail[OVERLAY_LAZY_ENTRY_CHAINS];
int32_t s_lazy_bundle_head[OVERLAY_CACHE_IDX_CAP];
int32_t s_lazy_page_head[OVERLAY_LAZY_PAGES];
int32_t s_lazy_page_tail[OVERLAY_LAZY_PAGES];
OverlayLazyLink s_lazy_range_links[OVERLAY_LAZY_LINK_CAP];
int s_lazy_link_n = 0;
int s_lazy_overflow = 0;
uint32_t s_exact_entry_bitmap[kPhysSpace / 4 / 32];

// Path -> index + 1 of the cache index, open addressing; rebuilt whenever entries move.
constexpr uint32_t kPathSlots = 2 * OVERLAY_CACHE_IDX_CAP;
uint16_t s_path_slot[kPathSlots];

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

uint32_t path_hash(const char* p)
{
    uint32_t h = 2166136261u;
    for (; *p; ++p)
        h = (h ^ uint8_t(*p)) * 16777619u;
    return h;
}

int path_find(const char* path)
{
    for (uint32_t s = path_hash(path) & (kPathSlots - 1);; s = (s + 1) & (kPathSlots - 1)) {
        if (!s_path_slot[s])
            return -1;
        if (std::strcmp(s_cache_idx[s_path_slot[s] - 1].path, path) == 0)
            return s_path_slot[s] - 1;
    }
}

void path_insert(int index)
{
    uint32_t s = path_hash(s_cache_idx[index].path) & (kPathSlots - 1);
    while (s_path_slot[s])
        s = (s + 1) & (kPathSlots - 1);
    s_path_slot[s] = uint16_t(index + 1);
}

void path_rebuild()
{
    std::memset(s_path_slot, 0, sizeof s_path_slot);
    for (int i = 0; i < s_cache_idx_count; ++i)
        path_insert(i);
}

bool ends_with(const char* s, const char* suffix)
{
    const size_t n = std::strlen(s), m = std::strlen(suffix);
    return n >= m && std::memcmp(s + n - m, suffix, m) == 0;
}

// The module path with its ".so" ending replaced; false when it has none or the result is too long.
bool sibling_path(const char* module_path, const char* ending, char* out, size_t size)
{
    if (!ends_with(module_path, kModuleSuffix))
        return false;
    const size_t stem = std::strlen(module_path) - (sizeof kModuleSuffix - 1);
    const int n = std::snprintf(out, size, "%.*s%s", int(stem), module_path, ending);
    return n > 0 && size_t(n) < size;
}

bool read_file(const char* path, size_t limit, std::string* out)
{
    const int fd = host_fs_open_regular(path);
    if (fd < 0)
        return false;
    out->clear();
    char buf[65536];
    for (;;) {
        const size_t want = limit ? std::min(sizeof buf, limit - out->size()) : sizeof buf;
        if (want == 0)
            break;
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        out->append(buf, size_t(n));
    }
    ::close(fd);
    return true;
}

// Sorted names in dir that match pattern; empty when dir cannot be read.
std::vector<std::string> list_dir(const char* dir, const char* pattern)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(dir);
    if (!d)
        return names;
    while (const dirent* e = ::readdir(d))
        if (::fnmatch(pattern, e->d_name, 0) == 0)
            names.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

uint32_t segment_of_dir(const char* dir)
{
    const char* slash = std::strrchr(dir, '/');
    const char* name = slash ? slash + 1 : dir;
    if (strcasecmp(name, "seg-kuseg") == 0)
        return 0x00000000u;
    if (strcasecmp(name, "seg-kseg1") == 0)
        return 0xA0000000u;
    return 0x80000000u;
}

void build_tag_name(char* out, size_t size)
{
    std::snprintf(out, size, "cg%d_%08x_gc%08x_f%u", OVERLAY_CODEGEN_GENERATION, overlay_loader_codegen_hash(),
                  s_config_hash, 0u);
}

// ---- manifest reader --------------------------------------------------------------------------

struct ManifestReader {
    OverlayManifestFunc* recs = nullptr;
    int count = 0;
    int cap = 0;
    uint32_t segment = 0x80000000u;
    uint64_t pair_id = 0;
    bool has_pair = false;
    bool seen_segment = false;
    bool seen_header = false;
    int provenance = 0;
    bool out_of_memory = false;

    ~ManifestReader() { std::free(recs); }

    OverlayManifestFunc* push()
    {
        if (count == cap) {
            const int next = cap ? cap * 2 : 1024;
            void* grown = std::realloc(recs, size_t(next) * sizeof *recs);
            if (!grown) {
                out_of_memory = true;
                return nullptr;
            }
            recs = static_cast<OverlayManifestFunc*>(grown);
            cap = next;
        }
        OverlayManifestFunc* f = &recs[count++];
        std::memset(f, 0, sizeof *f);
        return f;
    }
};

// One field: blanks, then 1..max_digits hex digits ending at a blank or the end of the line.
bool read_field(const char* line, size_t len, size_t* pos, int max_digits, uint64_t* value)
{
    size_t i = *pos;
    if (i >= len || !is_blank(line[i]))
        return false;
    while (i < len && is_blank(line[i]))
        ++i;
    uint64_t v = 0;
    int digits = 0;
    for (; i < len && hex_value(line[i]) >= 0; ++i) {
        if (++digits > max_digits)
            return false;
        v = (v << 4) | uint64_t(hex_value(line[i]));
    }
    if (digits == 0 || (i < len && !is_blank(line[i])))
        return false;
    *pos = i;
    *value = v;
    return true;
}

bool only_blanks_from(const char* line, size_t len, size_t pos)
{
    for (; pos < len; ++pos)
        if (!is_blank(line[pos]))
            return false;
    return true;
}

void read_header(ManifestReader& r, const char* line, size_t len)
{
    size_t n = len;
    if (n && line[n - 1] == '\r')
        --n;
    const std::string text(line, n);
    int value = -1;
    if (text == "# velmora overlay provenance hosted-v1")
        value = 1;
    else if (text == "# velmora overlay provenance orphan-v1")
        value = 2;
    r.provenance = r.seen_header ? -1 : value;
    r.seen_header = true;
}

// false when the line makes the whole manifest invalid.
bool read_line(ManifestReader& r, const char* line, size_t len)
{
    if (len > kLineMax)
        return false;
    const void* cr = std::memchr(line, '\r', len);
    const size_t before_cr = cr ? size_t(static_cast<const char*>(cr) - line) : len;
    if (before_cr > kLineBeforeCrMax)
        return false;
    for (size_t i = 0; i < len; ++i)
        if (line[i] == '\0' || uint8_t(line[i]) >= 0x80)
            return false;
    if (len >= sizeof kProvenancePrefix - 1 && std::memcmp(line, kProvenancePrefix, sizeof kProvenancePrefix - 1) == 0) {
        read_header(r, line, len);
        return true;
    }
    size_t i = 0;
    while (i < len && is_blank(line[i]))
        ++i;
    if (i >= len)
        return true;
    const char kind = line[i];
    if (std::strchr("FPRS", kind) == nullptr || (i + 1 < len && !is_blank(line[i + 1])))
        return true;
    ++i;
    uint64_t a = 0, b = 0;
    switch (kind) {
    case 'S':
        if (!read_field(line, len, &i, 8, &a) || !only_blanks_from(line, len, i))
            return false;
        if (r.seen_segment || r.count > 0)
            return false;
        if (a != 0x00000000u && a != 0x80000000u && a != 0xA0000000u)
            return false;
        r.seen_segment = true;
        r.segment = uint32_t(a);
        return true;
    case 'P':
        if (!read_field(line, len, &i, 16, &a) || !only_blanks_from(line, len, i) || r.has_pair)
            return false;
        r.has_pair = true;
        r.pair_id = a;
        return true;
    case 'F': {
        if (!read_field(line, len, &i, 8, &a) || !read_field(line, len, &i, 8, &b) || !only_blanks_from(line, len, i))
            return false;
        if ((uint32_t(a) & kSegMask) != r.segment)
            return false;
        OverlayManifestFunc* f = r.push();
        if (!f)
            return false;
        f->entry = uint32_t(a);
        f->crc = uint32_t(b);
        f->valid = 1;
        return true;
    }
    default: {  // 'R'
        if (!read_field(line, len, &i, 8, &a) || !read_field(line, len, &i, 8, &b) || !only_blanks_from(line, len, i))
            return false;
        if (r.count == 0)
            return true;
        OverlayManifestFunc* f = &r.recs[r.count - 1];
        if (b == 0 || f->nranges == OVERLAY_MAN_MAX_RANGES)
            return false;
        f->range_start[f->nranges] = uint32_t(a);
        f->range_len[f->nranges] = uint32_t(b);
        ++f->nranges;
        return true;
    }
    }
}

bool manifest_accepted(const ManifestReader& r)
{
    if (r.count == 0 || !man_structurally_valid(&r.recs[r.count - 1]))
        return false;
    std::vector<uint32_t> entries(size_t(r.count));
    for (int k = 0; k < r.count; ++k) {
        const OverlayManifestFunc& f = r.recs[k];
        if (f.nranges < 1)
            return false;
        const uint32_t entry = f.entry & kPhysMask;
        bool inside = false;
        for (int j = 0; j < f.nranges; ++j) {
            const uint32_t start = f.range_start[j] & kPhysMask;
            if (start > kPhysSpace - 1 || uint64_t(start) + f.range_len[j] > kPhysSpace)
                return false;
            inside |= entry >= start && entry - start < f.range_len[j];
        }
        if (!inside)
            return false;
        entries[size_t(k)] = entry;
    }
    std::sort(entries.begin(), entries.end());
    return std::adjacent_find(entries.begin(), entries.end()) == entries.end();
}

// ---- scan -------------------------------------------------------------------------------------

void scan_one_cache_dir(const char* dir, uint8_t tier)
{
    const uint32_t segment = segment_of_dir(dir);
    for (const std::string& name : list_dir(dir, kModulePattern)) {
        uint32_t a = 0, b = 0;
        if (!psx_overlay_cache_name_parse(name.c_str(), &a, &b))
            continue;
        char path[OVERLAY_PATH_MAX];
        const int n = std::snprintf(path, sizeof path, "%s/%s", dir, name.c_str());
        if (n < 0 || size_t(n) >= sizeof path || path_find(path) >= 0)
            continue;
        if (s_cache_idx_count >= OVERLAY_CACHE_IDX_CAP) {
            loader_log("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED \xE2\x80\x94 their regions will "
                       "run interpreted. Raise CACHE_IDX_CAP.",
                       OVERLAY_CACHE_IDX_CAP, dir);
            return;
        }
        OverlayCacheEntry& e = s_cache_idx[s_cache_idx_count];
        std::memset(&e, 0, sizeof e);
        e.region = a;
        e.image_word = b;
        e.segment = segment;
        struct stat st {};
        if (::stat(path, &st) == 0)
            e.write_time = uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec);
        e.tier = tier;
        std::memcpy(e.path, path, size_t(n) + 1);
        e.bios_resident = cache_path_is_bios_resident(path);
        e.loaded_memo_count = -1;
        path_insert(s_cache_idx_count++);
    }
}

// The module's answer to overlay_abi, 0 when it does not load or lacks the export.
uint32_t module_abi(const char* path)
{
    void* h = host_modules_open_fresh(path, -1, RTLD_NOW | RTLD_LOCAL, nullptr, 0);
    if (!h)
        return 0;
    uint32_t abi = 0;
    if (void* sym = ::dlsym(h, "overlay_abi"))
        abi = reinterpret_cast<uint32_t (*)(void)>(sym)();
    ::dlclose(h);
    return abi;
}

void abi_preflight_sweep(const char* dir)
{
    char marker[OVERLAY_PATH_MAX];
    const int mn = std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir, OVERLAY_ABI_WORD);
    if (mn < 0 || size_t(mn) >= sizeof marker || ::access(marker, F_OK) == 0)
        return;
    DIR* probe = ::opendir(dir);
    if (!probe)
        return;
    ::closedir(probe);
    int rejected = 0, kept = 0;
    for (const std::string& name : list_dir(dir, kModulePattern)) {
        uint32_t a = 0, b = 0;
        if (!psx_overlay_cache_name_parse(name.c_str(), &a, &b))
            continue;
        const std::string path = std::string(dir) + "/" + name;
        if (module_abi(path.c_str()) == OVERLAY_ABI_WORD) {
            ++kept;
            continue;
        }
        ++rejected;
        const int i = path.size() < OVERLAY_PATH_MAX ? path_find(path.c_str()) : -1;
        if (i >= 0) {
            s_cache_idx[i] = s_cache_idx[--s_cache_idx_count];
            path_rebuild();
        }
    }
    if (rejected) {
        loader_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir);
        return;
    }
    host_fs_publish(marker, "", 0, nullptr, 0);
}

void scan_tier_cache_dirs(const char* tier_name, uint8_t tier)
{
    char dir[OVERLAY_PATH_MAX];
    if (!overlay_cache_tier_dir(tier_name, dir, sizeof dir))
        return;
    scan_one_cache_dir(dir, tier);
    abi_preflight_sweep(dir);
    for (const char* seg : {"seg-kuseg", "seg-kseg1"}) {
        const std::string sub = std::string(dir) + "/" + seg;
        if (sub.size() >= OVERLAY_PATH_MAX)
            continue;
        scan_one_cache_dir(sub.c_str(), tier);
        abi_preflight_sweep(sub.c_str());
    }
}

void clear_lazy_indexes()
{
    s_lazy_man_n = 0;
    s_lazy_link_n = 0;
    s_lazy_overflow = 0;
    std::fill(std::begin(s_lazy_entry_head), std::end(s_lazy_entry_head), -1);
    std::fill(std::begin(s_lazy_entry_tail), std::end(s_lazy_entry_tail), -1);
    std::fill(std::begin(s_lazy_bundle_head), std::end(s_lazy_bundle_head), -1);
    std::fill(std::begin(s_lazy_page_head), std::end(s_lazy_page_head), -1);
    std::fill(std::begin(s_lazy_page_tail), std::end(s_lazy_page_tail), -1);
    std::memset(s_exact_entry_bitmap, 0, sizeof s_exact_entry_bitmap);
}

uint32_t entry_chain_of(uint32_t entry) { return ((entry & kPhysMask) * 0x79B1u) & 0xFFFFu; }

// The pages the record's ranges touch, each once, into pages[]; returns how many.
int record_pages(const OverlayManifestFunc& f, uint16_t* pages)
{
    static bool seen[OVERLAY_LAZY_PAGES];
    int n = 0;
    for (int j = 0; j < f.nranges; ++j) {
        const uint32_t start = f.range_start[j] & kPhysMask;
        const uint32_t last_byte = start + f.range_len[j] - 1;
        const uint32_t first = std::min<uint32_t>(start >> 12, OVERLAY_LAZY_PAGES - 1);
        const uint32_t last = std::min<uint32_t>(last_byte >> 12, OVERLAY_LAZY_PAGES - 1);
        for (uint32_t p = first; p <= last; ++p)
            if (!seen[p]) {
                seen[p] = true;
                pages[n++] = uint16_t(p);
            }
    }
    for (int i = 0; i < n; ++i)
        seen[pages[i]] = false;
    return n;
}

// false once a limit is reached: the scan stops indexing.
bool index_record(int cache_index, const OverlayManifestFunc& f)
{
    static uint16_t pages[OVERLAY_LAZY_PAGES];
    const int need = record_pages(f, pages);
    if (s_lazy_man_n >= OVERLAY_LAZY_MAN_CAP || s_lazy_link_n + need > OVERLAY_LAZY_LINK_CAP) {
        s_lazy_overflow = 1;
        return false;
    }
    overlay_exact_entry_set(f.entry);
    const int li = s_lazy_man_n++;
    OverlayLazyManifest& m = s_lazy_man[li];
    m.cache_index = cache_index;
    m.func = f;
    m.val_gen = 0;
    m.state = 255;
    m.next_same_module = s_lazy_bundle_head[cache_index];
    s_lazy_bundle_head[cache_index] = li;
    const uint32_t chain = entry_chain_of(f.entry);
    m.next_same_hash = s_lazy_entry_head[chain];
    s_lazy_entry_head[chain] = li;
    if (s_lazy_entry_tail[chain] < 0)
        s_lazy_entry_tail[chain] = li;
    ++s_cache_idx[cache_index].indexed;
    for (int j = 0; j < f.nranges; ++j) {
        const uint32_t start = f.range_start[j] & kPhysMask;
        if (uint64_t(start) + f.range_len[j] <= g_psx_ram_size)
            overlay_watch_set_range(start, f.range_len[j]);
    }
    for (int i = 0; i < need; ++i) {
        const uint32_t p = pages[i];
        const int link = s_lazy_link_n++;
        s_lazy_range_links[link] = {li, -1};
        if (s_lazy_page_tail[p] >= 0)
            s_lazy_range_links[s_lazy_page_tail[p]].next = link;
        else
            s_lazy_page_head[p] = link;
        s_lazy_page_tail[p] = link;
    }
    return true;
}

void index_manifests()
{
    bool indexing = true;
    for (int i = 0; i < s_cache_idx_count; ++i) {
        OverlayCacheEntry& e = s_cache_idx[i];
        e.funcs = 0;
        e.indexed = 0;
        e.manifest_ok = 0;
        char manifest[OVERLAY_PATH_MAX + 8];
        if (!sibling_path(e.path, ".ranges", manifest, sizeof manifest))
            continue;
        int count = 0, has_pair = 0, provenance = 0;
        uint64_t pair = 0;
        uint32_t segment = 0;
        OverlayManifestFunc* recs = parse_manifest(manifest, &count, &pair, &has_pair, &provenance, &segment);
        if (!recs)
            continue;
        if (segment != e.segment) {
            loader_log("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter", manifest,
                       segment, e.segment);
            std::free(recs);
            continue;
        }
        e.manifest_ok = 1;
        e.funcs = count;
        for (int k = 0; k < count && indexing; ++k)
            if (recs[k].valid && recs[k].nranges >= 1)
                indexing = index_record(i, recs[k]);
        std::free(recs);
    }
}

bool dir_holds_modules(const std::string& dir)
{
    return !list_dir(dir.c_str(), kModulePattern).empty();
}

void warn_on_cgtag_mismatch(const char* tier_name)
{
    char arch_dir[OVERLAY_PATH_MAX];
    const int n = std::snprintf(arch_dir, sizeof arch_dir, "%s/%s/%s/%s", s_root, s_game_id, tier_name,
                                overlay_loader_arch_abi());
    if (n < 0 || size_t(n) >= sizeof arch_dir)
        return;
    char mine[64];
    build_tag_name(mine, sizeof mine);
    for (const std::string& name : list_dir(arch_dir, "cg*")) {
        const std::string other = std::string(arch_dir) + "/" + name;
        struct stat st {};
        if (name == mine || ::stat(other.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !dir_holds_modules(other))
            continue;
        loader_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                   "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays "
                   "run INTERPRETED (slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match "
                   "THIS build's framework.",
                   arch_dir, mine, arch_dir, name.c_str());
    }
}

void print_inventory()
{
    static PsxEnvSwitch s_inventory{"PSX_OVERLAY_CACHE_INVENTORY", psx_env_rule_on_when_set};
    if (!psx_env_get(&s_inventory))
        return;
    std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", s_cache_idx_count,
                 overlay_loader_arch_abi());
    for (int i = 0; i < s_cache_idx_count; ++i) {
        const OverlayCacheEntry& e = s_cache_idx[i];
        const char* slash = std::strrchr(e.path, '/');
        std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : e.path, e.region,
                     e.indexed, e.bios_resident ? ", BIOS-resident" : "");
    }
    std::fflush(stderr);
}

}  // namespace

extern "C" void overlay_cache_configure(const char* root, const char* game_id, uint32_t config_hash)
{
    std::snprintf(s_root, sizeof s_root, "%s", root ? root : "");
    std::snprintf(s_game_id, sizeof s_game_id, "%s", game_id ? game_id : "");
    s_config_hash = config_hash;
}

extern "C" int overlay_cache_tier_dir(const char* tier_name, char* out, size_t out_size)
{
    char tag[64];
    build_tag_name(tag, sizeof tag);
    const int n = std::snprintf(out, out_size, "%s/%s/%s/%s/%s", s_root, s_game_id, tier_name ? tier_name : "",
                                overlay_loader_arch_abi(), tag);
    return n > 0 && size_t(n) < out_size;
}

extern "C" int parse_hex8(const char* text, uint32_t* out)
{
    if (!text)
        return 0;
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const int d = hex_value(text[i]);
        if (d < 0)
            return 0;
        v = (v << 4) | uint32_t(d);
    }
    if (out)
        *out = v;
    return 1;
}

extern "C" int psx_overlay_cache_name_parse(const char* name, uint32_t* word_a, uint32_t* word_b)
{
    if (!name)
        return 0;
    const size_t len = std::strlen(name);
    const size_t words = len == 20 ? 2 : len == 29 ? 3 : 0;
    if (!words || std::strcmp(name + len - 3, kModuleSuffix) != 0)
        return 0;
    uint32_t a = 0, b = 0, c = 0;
    if (!parse_hex8(name, &a) || name[8] != '_' || !parse_hex8(name + 9, &b))
        return 0;
    if (words == 3 && (name[17] != '_' || !parse_hex8(name + 18, &c)))
        return 0;
    if (word_a)
        *word_a = a;
    if (word_b)
        *word_b = b;
    return 1;
}

extern "C" OverlayManifestFunc* parse_manifest_text(const char* text, size_t len, int* out_count,
                                                    uint64_t* out_pair_id, int* out_has_pair, int* out_provenance,
                                                    uint32_t* out_segment)
{
    ManifestReader r;
    size_t pos = 0;
    while (pos < len) {
        const void* lf = std::memchr(text + pos, '\n', len - pos);
        const size_t end = lf ? size_t(static_cast<const char*>(lf) - text) : len;
        if (!read_line(r, text + pos, end - pos))
            return nullptr;
        pos = lf ? end + 1 : len;
    }
    if (r.out_of_memory || !manifest_accepted(r))
        return nullptr;
    if (out_count)
        *out_count = r.count;
    if (out_pair_id)
        *out_pair_id = r.pair_id;
    if (out_has_pair)
        *out_has_pair = r.has_pair ? 1 : 0;
    if (out_provenance)
        *out_provenance = r.provenance;
    if (out_segment)
        *out_segment = r.segment;
    OverlayManifestFunc* recs = r.recs;
    r.recs = nullptr;
    return recs;
}

extern "C" OverlayManifestFunc* parse_manifest(const char* path, int* out_count, uint64_t* out_pair_id,
                                               int* out_has_pair, int* out_provenance, uint32_t* out_segment)
{
    std::string text;
    if (!path || !read_file(path, 0, &text))
        return nullptr;
    return parse_manifest_text(text.data(), text.size(), out_count, out_pair_id, out_has_pair, out_provenance,
                               out_segment);
}

extern "C" int man_structurally_valid(const OverlayManifestFunc* f)
{
    if (!f || !f->valid || f->nranges < 1 || f->nranges > OVERLAY_MAN_MAX_RANGES)
        return 0;
    const uint32_t seg = f->entry & kSegMask;
    if ((seg != 0x00000000u && seg != 0x80000000u && seg != 0xA0000000u) || (f->entry & 0x1F800000u) ||
        (f->entry & 3u))
        return 0;
    for (int j = 0; j < f->nranges; ++j) {
        const uint32_t s = f->range_start[j], l = f->range_len[j];
        if (s < 0x80000000u || s > 0x807FFFFFu || (s & 3u) || l < 4 || (l & 3u) ||
            uint64_t(s) + l > 0x80000000u + uint64_t(kPhysSpace))
            return 0;
        for (int k = 0; k < j; ++k) {
            const uint32_t t = f->range_start[k], m = f->range_len[k];
            if (s < t + m && t < s + l)
                return 0;
        }
    }
    const uint32_t entry = f->entry & kPhysMask;
    for (int j = 0; j < f->nranges; ++j) {
        const uint32_t start = f->range_start[j] - 0x80000000u;
        if (entry >= start && entry - start <= f->range_len[j] - 4)
            return 1;
    }
    return 0;
}

extern "C" int cache_path_is_bios_resident(const char* module_path)
{
    char marker[OVERLAY_PATH_MAX + 16];
    if (!module_path || !sibling_path(module_path, ".resident", marker, sizeof marker))
        return 0;
    std::string head;
    if (!read_file(marker, 255, &head))
        return 0;
    return head.find(kResidentText) != std::string::npos ? 1 : 0;
}

extern "C" void scan_cache_dir(void)
{
    scan_tier_cache_dirs("gcc", 2);
    scan_tier_cache_dirs("tcc", 1);
    for (int i = 0; i < s_cache_idx_count; ++i)
        s_cache_idx[i].bios_resident = cache_path_is_bios_resident(s_cache_idx[i].path);
    clear_lazy_indexes();
    index_manifests();
    if (s_cache_idx_count == 0) {
        warn_on_cgtag_mismatch("gcc");
        warn_on_cgtag_mismatch("tcc");
    }
    print_inventory();
}

extern "C" void overlay_cache_forget_all(void)
{
    s_cache_idx_count = 0;
    path_rebuild();
    clear_lazy_indexes();
}

extern "C" int overlay_cache_count(void) { return s_cache_idx_count; }

extern "C" int overlay_cache_find(const char* path)
{
    return path && std::strlen(path) < OVERLAY_PATH_MAX ? path_find(path) : -1;
}

extern "C" uint32_t overlay_cache_segment_of_dir(const char* dir) { return segment_of_dir(dir); }

extern "C" OverlayCacheEntry* overlay_cache_entry(int index)
{
    return index >= 0 && index < s_cache_idx_count ? &s_cache_idx[index] : nullptr;
}

extern "C" int overlay_lazy_count(void) { return s_lazy_man_n; }

extern "C" OverlayLazyManifest* overlay_lazy_record(int index)
{
    return index >= 0 && index < s_lazy_man_n ? &s_lazy_man[index] : nullptr;
}

extern "C" int overlay_lazy_entry_chain(uint32_t entry) { return s_lazy_entry_head[entry_chain_of(entry)]; }

extern "C" int overlay_lazy_module_head(int cache_index)
{
    return cache_index >= 0 && cache_index < s_cache_idx_count ? s_lazy_bundle_head[cache_index] : -1;
}

extern "C" int overlay_lazy_page_head(uint32_t page)
{
    return page < OVERLAY_LAZY_PAGES ? s_lazy_page_head[page] : -1;
}

extern "C" const OverlayLazyLink* overlay_lazy_link(int index)
{
    return index >= 0 && index < s_lazy_link_n ? &s_lazy_range_links[index] : nullptr;
}

extern "C" int overlay_lazy_link_count(void) { return s_lazy_link_n; }

extern "C" int overlay_lazy_overflowed(void) { return s_lazy_overflow; }

extern "C" void overlay_exact_entry_set(uint32_t address)
{
    const uint32_t phys = address & kPhysMask;
    if (phys < kPhysSpace && !(phys & 3u))
        s_exact_entry_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31u);
}

extern "C" int overlay_exact_entry_test(uint32_t address)
{
    const uint32_t phys = address & kPhysMask;
    if (phys >= kPhysSpace || (phys & 3u))
        return 0;
    return (s_exact_entry_bitmap[phys >> 7] >> ((phys >> 2) & 31u)) & 1u;
}
