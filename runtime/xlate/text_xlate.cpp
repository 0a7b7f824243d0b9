// Text translation: tables loaded from the translations folder, applied to guest RAM (labels,
// in-place messages, separators), to string arguments of dispatched functions (a translated copy
// below the stack) and to glyph pictures in VRAM.
#include "psx/text_xlate.h"

#include "psx/cpu_state.h"
#include "psx/dirty_ram.h"
#include "psx/gr_backend.h"
#include "psx/guest_events.h"
#include "psx/memory.h"
#include "psx/ram_pages.h"
#include "psx/toml_document.h"
#include "psx/xlate_upcalls.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>

namespace text_xlate {

namespace {

// These two switches decide whether text work happens at all. With either one set, each reported
// function entry runs text_xlate_on_dispatch, which scans the argument registers for strings;
// capture records what it finds and apply swaps in translations. Apply also drives the RAM passes
// and the VRAM patches. Both are atomics because the entry path reads them before it takes g_mtx.
std::atomic<bool> g_capture_on{false};
std::atomic<bool> g_apply_armed{false};

void entered(void*, CPUState* ctx, uint32_t address) { text_xlate_on_dispatch(ctx, address); }

// The function-local static makes the subscription happen once, on the first call, whichever
// caller comes first. Later calls just return the stored id, so watch_entries can use it freely.
int events_id()
{
    static const int id = psx_guest_subscribe("text translation", PSX_GUEST_ORDER_OBSERVE, [](PsxGuestSubscriber& s) {
        s.entered = entered;
    });
    return id;
}

// The translator sees function entries while it captures or has something to apply.
void watch_entries() { psx_guest_events_watch_entries(events_id(), g_capture_on.load() || g_apply_armed.load()); }

// Initialising this at namespace scope forces the subscription during static initialisation.
// Entries are still not watched until watch_entries runs with one of the switches on.
[[maybe_unused]] const bool s_subscribed = events_id() >= 0;

// Here term 0 stands for "none", 1 for "nul" and 2 for "ffff". In redirect, 1 means "end the copy
// as the guest string ended", so one entry serves both kinds of string.
struct TableEntry {
    std::string text;
    int term = 1;
};
// A text overwritten where it lies in guest RAM. src is both the bytes that must be found there
// before writing and the limit on the translation's length. patched latches after one write, until
// the tables are reloaded.
struct MsgInplace {
    uint32_t ram_addr;
    std::vector<uint8_t> src;
    std::string text;
    int term;
    uint8_t patched;
};
// width is the label's room in bytes and may exceed src, but load_file refuses one smaller than
// src. The room beyond the translation is filled with full-width spaces.
struct GlyphLabel {
    uint32_t addr, width;
    std::vector<uint8_t> src;
    std::string text;
    uint8_t patched;
};
// src and dst hold w * h halfwords each, row by row. applied is a counter and not a latch: a game
// that uploads the source picture again gets it patched again.
struct VramPatch {
    int32_t x, y, w, h;
    std::vector<uint16_t> src, dst;
    uint64_t applied;
};
struct NulSep {
    uint32_t addr;
    uint8_t done;
};
// len is the full string length, while bytes keeps at most the first 96 of them. xl tells whether
// the current table holds a translation, and each table load works it out again.
struct CaptureEntry {
    uint8_t bytes[96];
    uint8_t stored_len;
    uint16_t len;
    uint32_t addr, pc, ra;
    uint64_t count;
    uint32_t term;
    uint8_t xl;
};

constexpr size_t kMaxCaptures = 60000;
constexpr uint32_t kScratchSlots = 32;
// A redirected copy is at most 512 bytes plus a two-byte terminator, 514 in all, so this span
// covers a whole copy when scan_arguments tests whether a pointer falls inside one.
constexpr uint32_t kScratchSpan = 516;

// Keyed by source_hash of the source bytes without their terminator. g_inv uses the same key, so
// captured strings can be matched against the table directly.
std::unordered_map<uint64_t, TableEntry> g_table;
std::unordered_map<uint64_t, CaptureEntry> g_inv;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<MsgInplace> g_msg_inplace;
std::vector<NulSep> g_msg_seps;
std::string g_lang = "en";
std::string g_dir;
// Guards the tables, the captures, g_lang and g_dir. Functions ending in _locked expect the caller
// to hold it already; it is not recursive, so they must not take it again.
std::mutex g_mtx;
// Copies of the amount of work left, kept as atomics so that the dispatch and upload paths can
// skip the mutex when there is nothing to do.
std::atomic<int> g_glyph_pending{0}, g_msg_inplace_pending{0}, g_msg_sep_pending{0}, g_vram_patch_n{0};
std::atomic<uint64_t> g_calls{0}, g_hits{0};
// Addresses of the latest redirected copies, where zero marks an unused slot. scan_arguments
// consults it to recognise its own output.
uint32_t g_scratch_ring[kScratchSlots];
std::atomic<uint32_t> g_scratch_pos{0};

// Looks at the first character alone, so "1" and "10" both switch the option on, while "true" does
// not.
bool env_first_is_one(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] == '1';
}
// Read once and cached, because redirect asks for it on the dispatch path. Changing the variable
// after the first call has no effect.
bool little_endian_codes()
{
    static const bool le = env_first_is_one("PSX_XLATE_LE");
    return le;
}
bool allow_nul()
{
    static const bool on = env_first_is_one("PSX_XLATE_ALLOW_NUL");
    return on;
}

// These languages need no translation. load_file then keeps just the entries, so captures can
// still be marked as translated, and apply stays off.
bool native_language(const std::string& l) { return l.empty() || l == "jp" || l == "off"; }

// ---- guest RAM, limited to the 8 MiB window ----

bool in_window(uint32_t a) { return (a & 0x1FFFFFFFu) <= 0x7FFFFFu; }
// An address outside the window reads as 0, which the string code takes for a terminator. Segment
// bits are stripped first, so 0x80010000 and 0x00010000 name the same byte.
uint8_t ram_rd(const uint8_t* ram, uint32_t a) { return in_window(a) ? ram[(a & 0x1FFFFFFFu) & g_psx_ram_mask] : 0; }
void ram_wr(uint8_t* ram, uint32_t a, uint8_t v)
{
    // Writes outside the window are dropped. The others are reported byte by byte, because the RAM
    // pointer used here bypasses tracking and the rest of the emulator would not learn of the
    // change.
    if (in_window(a)) {
        const uint32_t off = (a & 0x1FFFFFFFu) & g_psx_ram_mask;
        ram[off] = v;
        psx_ram_note_host_store(off, 1);
    }
}
// This comparison is the guard before a write: a translation lands only where the expected source
// bytes are present, not over other data the game has loaded at that address.
bool ram_equals(const uint8_t* ram, uint32_t a, const std::vector<uint8_t>& bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i)
        if (ram_rd(ram, a + uint32_t(i)) != bytes[i])
            return false;
    return true;
}
void ram_write(uint8_t* ram, uint32_t a, const std::vector<uint8_t>& bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i)
        ram_wr(ram, a + uint32_t(i), bytes[i]);
}
// Tells the text guard that these bytes are ours, never past the end of the RAM block.
void bless(uint8_t* ram, uint32_t a, uint32_t len)
{
    if (!in_window(a))
        return;
    const uint32_t off = (a & 0x1FFFFFFFu) & g_psx_ram_mask;
    dirty_ram_text_bless(a & 0x1FFFFFFFu, ram + off, std::min(len, g_psx_ram_mask + 1 - off));
}

// Shift-JIS byte classes. Lead and trail ranges overlap with single bytes, so text must be walked
// from its start, taking pairs first. The trail range leaves out 0x7F.
bool is_lead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool is_trail(uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }
bool is_single_printable(uint8_t c) { return (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c <= 0xDF); }

// ---- TOML records ----

const toml::value* find_key(const toml::table& t, const char* key)
{
    const auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}
std::string str_or(const toml::table& t, const char* key, const char* dflt)
{
    const toml::value* v = find_key(t, key);
    return v && v->is_string() ? v->as_string().str : std::string(dflt);
}
uint32_t u32_or(const toml::table& t, const char* key, uint32_t dflt)
{
    // Integers are cut to 32 bits, so -1 becomes 0xFFFFFFFF. The vram_patch reader depends on this
    // round trip: a missing or negative x turns back into a negative int32_t and is refused.
    const toml::value* v = find_key(t, key);
    return v && v->is_integer() ? uint32_t(uint64_t(v->as_integer())) : dflt;
}
// The current language's text when its key is present, else "en", else empty.
std::string lang_text(const toml::table& t, const std::string& suffix)
{
    // The presence of the key decides, not its content. An empty text in the current language
    // gives an empty result and does not fall back to English, which lets a translator switch one
    // record off.
    const std::string own = g_lang + suffix, en = "en" + suffix;
    if (find_key(t, own.c_str()))
        return str_or(t, own.c_str(), "");
    return str_or(t, en.c_str(), "");
}
int term_of(const std::string& s)
{
    // Any other word, "nul" included, gives 1, so a misspelt terminator behaves like the default.
    if (s == "ffff" || s == "FFFF")
        return 2;
    return s == "none" ? 0 : 1;
}

// shape_fault checks these names before load_file reads them. An array that load_file learns to
// read should be listed here too, so that a bad element rejects the file before any of its records
// are added.
constexpr const char* kArrays[4] = {"entry", "glyph_label", "vram_patch", "msg_sep"};

struct LoadCounts {
    size_t entries = 0, labels = 0, patches = 0, files = 0;
};

void load_file(const toml::table& root, bool native, LoadCounts& n)
{
    auto each = [&](const char* name, auto&& fn) {
        const toml::value* arr = find_key(root, name);
        if (!arr || !arr->is_array())
            return;
        for (const toml::value& v : arr->as_array())
            fn(v.as_table());
    };
    each("entry", [&](const toml::table& t) {
        const auto src = hex_to_bytes(str_or(t, "src_hex", ""));
        if (src.empty())
            return;
        std::string text = lang_text(t, "");
        if (text.empty())
            return;
        const int term = term_of(str_or(t, "term", "nul"));
        const uint32_t ram_addr = u32_or(t, "ram_addr", 0);
        // An entry with an address is used in both ways: written in place and looked up for
        // arguments. The in-place record copies the text here because the next statement moves it
        // away.
        if (ram_addr)
            g_msg_inplace.push_back({ram_addr, src, text, term, 0});
        // Assignment overwrites an earlier entry with the same source, which is how later files
        // win.
        g_table[source_hash(src.data(), src.size())] = {std::move(text), term};
        ++n.entries;
    });
    if (native)
        return;
    each("glyph_label", [&](const toml::table& t) {
        const uint32_t addr = u32_or(t, "addr", 0);
        const auto src = hex_to_bytes(str_or(t, "src_hex", ""));
        std::string text = lang_text(t, "");
        if (!addr || src.empty() || text.empty())
            return;
        const uint32_t width = u32_or(t, "width", uint32_t(src.size()));
        if (width == 0 || width < src.size())
            return;
        g_glyph_labels.push_back({addr, width, src, std::move(text), 0});
        ++n.labels;
    });
    each("vram_patch", [&](const toml::table& t) {
        const auto x = int32_t(u32_or(t, "x", uint32_t(-1))), y = int32_t(u32_or(t, "y", uint32_t(-1)));
        const auto w = int32_t(u32_or(t, "w", 0)), h = int32_t(u32_or(t, "h", 0));
        // The rectangle must lie inside the 1024 by 512 VRAM. Comparing w with 1024 - x instead of
        // adding x + w avoids overflow; at x = 1000, for example, w may be at most 24.
        if (x < 0 || y < 0 || w <= 0 || h <= 0 || w > 1024 - x || h > 512 - y)
            return;
        auto src = hex_to_halfwords(str_or(t, "src_hex", ""));
        auto dst = hex_to_halfwords(lang_text(t, "_hex"));
        const size_t px = size_t(w) * size_t(h);
        // Both pictures must fill the rectangle exactly, since the apply loops index them without
        // further checks. A 16 by 8 patch needs 128 halfwords, which is 512 hex digits in each
        // string.
        if (src.size() != px || dst.size() != px)
            return;
        g_vram_patches.push_back({x, y, w, h, std::move(src), std::move(dst), 0});
        ++n.patches;
    });
    each("msg_sep", [&](const toml::table& t) {
        if (const uint32_t addr = u32_or(t, "addr", 0))
            g_msg_seps.push_back({addr, 0});
    });
}

// Why the document cannot be loaded as a whole (an array element that is not a table), or empty.
std::string shape_fault(const toml::value& doc)
{
    if (!doc.is_table())
        return "the document is not a table";
    for (const char* name : kArrays) {
        const toml::value* arr = find_key(doc.as_table(), name);
        if (!arr || !arr->is_array())
            continue;
        const auto& a = arr->as_array();
        for (size_t i = 0; i < a.size(); ++i)
            if (!a[i].is_table())
                return "element " + std::to_string(i + 1) + " of \"" + name + "\" is not a table";
    }
    return {};
}

// The caller holds g_mtx. Tables are rebuilt from nothing, so patched flags and applied counts
// start over, while captures survive with fresh xl marks. What earlier tables wrote to guest RAM
// or VRAM is not undone.
void load_tables_locked()
{
    g_table.clear();
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_inplace.clear();
    g_msg_seps.clear();
    g_glyph_pending = 0;
    g_vram_patch_n = 0;
    g_msg_inplace_pending = 0;
    g_msg_sep_pending = 0;
    for (auto& [h, e] : g_inv)
        e.xl = 0;

    namespace fs = std::filesystem;
    std::error_code ec;
    if (g_dir.empty() || !fs::exists(fs::path(g_dir), ec) || ec) {
        // With no folder the tables stay empty, so apply goes off; entries remain watched if
        // capture is on.
        g_apply_armed.exchange(false);
        watch_entries();
        return;
    }
    const bool native = native_language(g_lang);

    // Later files win duplicates, so the order must not depend on the file system's listing.
    std::vector<fs::path> files;
    // The error_code forms keep a failing directory from throwing. If listing breaks off midway,
    // the files found so far are still loaded.
    for (fs::directory_iterator it(g_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->is_regular_file(sec) && !sec && it->path().extension().string() == ".toml")
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });

    LoadCounts n;
    for (const fs::path& file : files) {
        toml::value doc;
        try {
            doc = VelmoraV4::toml_parse_file(file);
        } catch (const std::exception&) {
            continue;  // unreadable or not TOML: skipped like a missing file
        }
        const std::string fault = shape_fault(doc);
        if (!fault.empty()) {
            std::fprintf(stderr, "[xlate] skipped %s: %s\n", file.string().c_str(), fault.c_str());
            continue;
        }
        // load_file appends as it reads, so if it throws midway the records already added stay in
        // the tables; the file is just not counted as loaded.
        try {
            load_file(doc.as_table(), native, n);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[xlate] skipped %s: %s\n", file.string().c_str(), e.what());
            continue;
        }
        ++n.files;
    }

    // The pending counters are set after all files are in, and before apply is armed, so a
    // dispatch that sees apply on also finds the final counts.
    g_glyph_pending = int(g_glyph_labels.size());
    g_vram_patch_n = int(g_vram_patches.size());
    g_msg_inplace_pending = int(g_msg_inplace.size());
    g_msg_sep_pending = int(g_msg_seps.size());
    g_apply_armed.exchange(!native && (!g_glyph_labels.empty() || !g_table.empty() || !g_vram_patches.empty() ||
                                       !g_msg_inplace.empty() || !g_msg_seps.empty()));
    // Must follow the change of g_apply_armed, because it reads that flag to decide whether
    // entries are reported.
    watch_entries();
    for (auto& [h, e] : g_inv)
        e.xl = g_table.count(h) ? 1 : 0;

    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu "
                 "file(s) in %s (lang=%s apply=%s)\n",
                 n.entries, n.labels, n.patches, g_msg_inplace.size(), n.files, g_dir.c_str(), g_lang.c_str(),
                 g_apply_armed.load() ? "on" : "off");
}

// ---- RAM passes ----

void glyph_labels_patch_locked(uint8_t* ram)
{
    int pending = 0;
    for (GlyphLabel& g : g_glyph_labels) {
        if (g.patched || g.text.empty() || g.width == 0)
            continue;
        // The masked bits are clear just for the first 8 MiB, with or without the 0x80000000
        // segment bit; both the first and the last byte are tested. A label whose source is not in
        // RAM yet stays pending and is tried again on a later pass.
        if ((g.addr & 0x1F800000u) || ((g.addr + g.width - 1) & 0x1F800000u) || g.src.size() > g.width ||
            !ram_equals(ram, g.addr, g.src)) {
            ++pending;
            continue;
        }
        // Rounded down to an even number so that cutting the text to the room never splits a
        // two-byte code.
        const size_t room = g.width & ~1u;
        std::vector<uint8_t> out = sj_transcode(g.text, Form::Label);
        out.resize(std::min(out.size(), room));
        // 0x40 0x81 is the full-width space, low byte first as in the rest of a label. "AB" in a
        // room of 10 bytes takes 4 and gets three spaces, which wipes out what was left of the
        // source.
        while (out.size() + 2 <= room) {
            out.push_back(0x40);
            out.push_back(0x81);
        }
        if (out.empty()) {
            ++pending;
            continue;
        }
        ram_write(ram, g.addr, out);
        // Blessing passes the bytes now in RAM to the guard, so it has to come after the write.
        bless(ram, g.addr, uint32_t(out.size()));
        g.patched = 1;
    }
    g_glyph_pending = pending;
}

// A translator sees in the log what became of an in-place text: the game's room holds only
// two-byte full-width codes, so its length doubles and what does not fit is cut.
static void log_inplace_written(const MsgInplace& m, size_t converted, size_t kept)
{
    std::string name;
    for (char c : m.text)
        name += c == '\n' ? std::string("\\n") : std::string(1, c);
    if (kept == 0)
        std::fprintf(stderr,
                     "[xlate] in-place \"%s\" at 0x%08X: %zu bytes as full-width codes do not fit the source's %zu; "
                     "nothing written\n",
                     name.c_str(), m.ram_addr, converted, m.src.size());
    else if (kept < converted)
        std::fprintf(stderr,
                     "[xlate] in-place \"%s\" at 0x%08X: %zu bytes as full-width codes, cut to the source's %zu "
                     "(%zu of %zu characters kept)\n",
                     name.c_str(), m.ram_addr, converted, m.src.size(), kept / 2, converted / 2);
    else
        std::fprintf(stderr, "[xlate] in-place \"%s\" at 0x%08X: written as %zu bytes of full-width codes\n",
                     name.c_str(), m.ram_addr, kept);
}

void msg_inplace_patch_locked(uint8_t* ram)
{
    int pending = 0;
    for (MsgInplace& m : g_msg_inplace) {
        if (m.patched || m.text.empty() || m.src.empty())
            continue;
        const uint32_t len = uint32_t(m.src.size());
        if ((m.ram_addr & 0x1F800000u) || ((m.ram_addr + len - 1) & 0x1F800000u) || !ram_equals(ram, m.ram_addr, m.src)) {
            ++pending;
            continue;
        }
        // This form gives two bytes for each character, line controls included, so the size is
        // even and the cut below can find a character boundary by parity. With 12 bytes for a room
        // of 7, the excess 5 is odd, so one more byte goes and 6 remain.
        std::vector<uint8_t> out = sj_transcode(m.text, Form::Inplace);
        const size_t converted = out.size();
        // Drop whole two-byte characters from the end until the text fits the source's room.
        if (out.size() > len)
            out.erase(out.begin() + std::ptrdiff_t(len - ((out.size() - len) & 1u)), out.end());
        log_inplace_written(m, converted, out.size());
        // This happens when the source is a single byte, too small for any code. Marking it
        // patched stops later passes from trying, and logging, the same text again.
        if (out.empty()) {
            m.patched = 1;
            continue;
        }
        // With term 0 neither padding nor a terminator is written, so the tail of a longer source
        // stays as it was.
        if (m.term != 0)
            while (out.size() + 2 <= len) {
                out.push_back(0x40);
                out.push_back(0x81);
            }
        ram_write(ram, m.ram_addr, out);
        // The terminator goes directly after the text and its padding. When these fill an
        // even-sized source, that is just past the source bytes, so the address is tested again
        // before writing.
        const uint32_t end = m.ram_addr + uint32_t(out.size());
        if (m.term == 1 && !(end & 0x1F800000u))
            ram_wr(ram, end, 0);
        else if (m.term == 2 && !((end + 1) & 0x1F800000u)) {
            ram_wr(ram, end, 0xFF);
            ram_wr(ram, end + 1, 0xFF);
        }
        // The two extra bytes cover the longest terminator, whichever kind was written.
        bless(ram, m.ram_addr, uint32_t(out.size()) + 2);
        m.patched = 1;
    }
    g_msg_inplace_pending = pending;
}

void msg_seps_patch_locked(uint8_t* ram)
{
    int pending = 0;
    for (NulSep& s : g_msg_seps) {
        if (s.done)
            continue;
        // Waits for a full-width space stored low byte first, and then turns it into the 0xFF 0xFF
        // end mark, splitting one message into two.
        if ((s.addr & 0x1F800000u) || ((s.addr + 1) & 0x800000u) || ram_rd(ram, s.addr) != 0x40 ||
            ram_rd(ram, s.addr + 1) != 0x81) {
            ++pending;
            continue;
        }
        ram_wr(ram, s.addr, 0xFF);
        ram_wr(ram, s.addr + 1, 0xFF);
        bless(ram, s.addr, 2);
        s.done = 1;
    }
    g_msg_sep_pending = pending;
}

int vram_patches_apply_locked(int x, int y, int w, int h, bool all)
{
    int written = 0;
    for (VramPatch& p : g_vram_patches) {
        // A patch is considered when it lies wholly inside the uploaded rectangle. The sums are
        // made in 64 bits so that large upload coordinates cannot overflow.
        if (!all && !(p.x >= x && p.y >= y && int64_t(p.x) + p.w <= int64_t(x) + w && int64_t(p.y) + p.h <= int64_t(y) + h))
            continue;
        // The whole picture is compared before the first pixel is written, so a different image in
        // the same place is left untouched and no patch is half applied.
        bool match = true;
        for (int r = 0; r < p.h && match; ++r)
            for (int c = 0; c < p.w; ++c)
                if (gr_vram_read(p.x + c, p.y + r) != p.src[size_t(r) * size_t(p.w) + size_t(c)]) {
                    match = false;
                    break;
                }
        if (!match)
            continue;
        for (int r = 0; r < p.h; ++r)
            for (int c = 0; c < p.w; ++c)
                gr_vram_write(p.x + c, p.y + r, p.dst[size_t(r) * size_t(p.w) + size_t(c)]);
        ++p.applied;
        ++written;
    }
    return written;
}

// ---- argument strings ----

struct GuestString {
    // The loop in read_string may start a two-byte character at offset 511, which stores byte 513
    // before the length test stops it; the buffer allows for that.
    uint8_t bytes[514];
    uint32_t len = 0, pairs = 0, printable = 0;
    uint32_t term = 1;
};

// Reads the string at v (at most 511 bytes before its terminator); false when it has none.
bool read_string(const uint8_t* ram, uint32_t v, GuestString& s)
{
    uint32_t i = 0;
    while (i < 512) {
        const uint32_t a = v + i;
        // Reaching the end of the 8 MiB range counts as a terminator, so the string so far is
        // accepted.
        if ((a & 0xFFFFFFu) > 0x7FFFFFu)
            return true;
        const uint8_t c = ram_rd(ram, a);
        if (c == 0)
            return true;
        // Two 0xFF bytes end a string; a single one is kept as an ordinary byte.
        if (c == 0xFF && ram_rd(ram, a + 1) == 0xFF) {
            s.term = 2;
            return true;
        }
        if (is_lead(c)) {
            // A lead byte without a valid trail byte falls through and is stored alone, so the
            // bytes hashed are still exactly those in RAM.
            const uint8_t t = ram_rd(ram, a + 1);
            if (is_trail(t)) {
                s.bytes[s.len++] = c;
                s.bytes[s.len++] = t;
                ++s.pairs;
                ++s.printable;
                i += 2;
                continue;
            }
        }
        s.bytes[s.len++] = c;
        if (is_single_printable(c))
            ++s.printable;
        ++i;
    }
    return false;
}

bool looks_japanese(const GuestString& s)
{
    // p counts two-byte characters, j those in common Japanese ranges, and k kana along with
    // full-width digits and letters.
    uint32_t p = 0, j = 0, k = 0;
    for (uint32_t i = 0; i + 2 <= s.len;) {
        const uint8_t c = s.bytes[i], t = s.bytes[i + 1];
        if (is_lead(c) && is_trail(t)) {
            ++p;
            if ((c >= 0x81 && c <= 0x83) || (c >= 0x88 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEA))
                ++j;
            if ((c == 0x82 && t >= 0x4F) || c == 0x83)
                ++k;
            i += 2;
        } else {
            ++i;
        }
    }
    // At least 80 percent of the pairs must be in the common ranges, and those must make up half
    // of the bytes. Four pairs and two ASCII bytes, all pairs common, pass with 20 >= 16 and 16 >=
    // 10; with three common pairs, 15 >= 16 fails.
    return k >= 2 && p >= 1 && 5 * j >= 4 * p && 4 * j >= s.len;
}

bool has_stray_control(const GuestString& s)
{
    for (uint32_t i = 0; i < s.len;) {
        const uint8_t c = s.bytes[i];
        if (i + 1 < s.len && is_lead(c) && is_trail(s.bytes[i + 1])) {
            i += 2;
            continue;
        }
        // Line feed and 0x10 are accepted as text controls. Other control bytes suggest binary
        // data that happens to match, which redirect refuses for NUL-terminated strings unless
        // PSX_XLATE_ALLOW_NUL is set.
        if (c < 0x20 && c != 0x0A && c != 0x10)
            return true;
        ++i;
    }
    return false;
}

void capture(const uint8_t* ram, const GuestString& s, uint64_t hash, uint32_t v, uint32_t target, uint32_t ra)
{
    // A string counts as starting here if it follows a NUL, an 0xFF 0xFF pair or the edge of RAM.
    // Otherwise a pointer advancing through one message would record each of its tails as a new
    // string.
    const bool boundary = ((v - 1) & 0x1F800000u) || ram_rd(ram, v - 1) == 0 ||
                          (ram_rd(ram, v - 2) == 0xFF && ram_rd(ram, v - 1) == 0xFF);
    if (!boundary || s.len < 4 || !looks_japanese(s))
        return;
    std::lock_guard<std::mutex> lock(g_mtx);
    // A known string keeps its stored bytes and updates its count and latest place of use. This
    // still works when the inventory is full, as the size limit applies to new strings alone.
    if (const auto it = g_inv.find(hash); it != g_inv.end()) {
        ++it->second.count;
        it->second.addr = v;
        it->second.pc = target;
        it->second.ra = ra;
        return;
    }
    if (g_inv.size() >= kMaxCaptures)
        return;
    CaptureEntry e{};
    // The hash covers the whole string but the stored bytes stop at 96. The hex of a longer
    // string, as listed for debugging, is therefore not enough to build a matching src_hex.
    e.stored_len = uint8_t(std::min<uint32_t>(s.len, 96));
    std::memcpy(e.bytes, s.bytes, e.stored_len);
    e.len = uint16_t(s.len);
    e.addr = v;
    e.pc = target;
    e.ra = ra;
    e.count = 1;
    e.term = s.term;
    e.xl = g_table.count(hash) ? 1 : 0;
    g_inv.emplace(hash, e);
}

void redirect(CPUState* ctx, uint8_t* ram, int reg, const GuestString& s, uint64_t hash)
{
    // Copied out under the lock so that transcoding and the RAM writes run without it, and a
    // reload meanwhile cannot invalidate the text.
    TableEntry entry;
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        const auto it = g_table.find(hash);
        if (it == g_table.end())
            return;
        entry = it->second;
    }
    if (s.term != 2 && !allow_nul() && has_stray_control(s))
        return;
    const std::vector<uint8_t> first = sj_transcode(entry.text, Form::Redirect, little_endian_codes());
    if (first.empty())
        return;
    // A table value of 1 follows the guest string, so text read up to 0xFF 0xFF gets the same
    // ending again. A value of 0 still ends the copy with a single NUL below.
    const int term = entry.term == 1 ? int(s.term) : entry.term;
    const std::vector<uint8_t> out = redirect_finish(first, term);
    const uint32_t sp = ctx->gpr[29];
    // The copy goes 0x900 bytes below the stack pointer, aligned to 8: a stack pointer of
    // 0x801FFF00 gives 0x801FF600. If the place or the size does not fit, the register is left
    // alone and the game shows its own text.
    const uint32_t f = (sp & ~7u) - 0x900u;
    if ((f & 0x1F800000u) || sp < 0x80001000u || out.size() > 512 ||
        ((f + uint32_t(out.size()) + 2) & ((1u << 23) | (1u << 24))))
        return;
    ram_write(ram, f, out);
    const uint32_t end = f + uint32_t(out.size());
    if (term == 2) {
        ram_wr(ram, end, 0xFF);
        ram_wr(ram, end + 1, 0xFF);
    } else {
        ram_wr(ram, end, 0);
    }
    g_scratch_ring[g_scratch_pos.fetch_add(1) % kScratchSlots] = f;
    ctx->gpr[reg] = f;
    g_hits.fetch_add(1);
}

void scan_arguments(CPUState* ctx, uint8_t* ram, uint32_t target, bool cap, bool apply)
{
    // Registers 4 to 7 are the MIPS argument registers a0 to a3. Whether one holds a pointer is
    // unknown, so the tests below run from cheapest to dearest.
    for (int reg = 4; reg <= 7; ++reg) {
        const uint32_t v = ctx->gpr[reg];
        if (v & 0x1F800000u)
            continue;
        const uint8_t b0 = ram_rd(ram, v);
        if (!is_single_printable(b0) && !is_lead(b0))
            continue;
        // A function often passes its argument on to another. Without this test the translated
        // copy would be scanned, and perhaps captured, as if it were game text.
        bool own_copy = false;
        for (uint32_t e : g_scratch_ring)
            if (e && v >= e && v - e < kScratchSpan)
                own_copy = true;
        if (own_copy)
            continue;
        GuestString s;
        // Asks for two double-byte characters or three printable ones, so "OK" is too short while
        // "YES" is looked up.
        if (!read_string(ram, v, s) || (s.pairs < 2 && s.printable < 3))
            continue;
        const uint64_t hash = source_hash(s.bytes, s.len);
        if (cap)
            capture(ram, s, hash, v, target, ctx->gpr[31]);
        if (apply)
            redirect(ctx, ram, reg, s, hash);
    }
}

// ---- debug text ----

struct Out {
    char* buf;
    int cap;
    // Counts the full length, even past the end of the buffer, as snprintf does. Once the buffer
    // is full, add measures the text without writing it.
    long long pos = 0;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        int n;
        if (pos < cap)
            n = std::vsnprintf(buf + pos, size_t(cap - pos), fmt, ap);
        else
            n = std::vsnprintf(nullptr, 0, fmt, ap);
        va_end(ap);
        if (n > 0)
            pos += n;
    }
};

std::string json_escaped(const std::string& s)
{
    std::string r;
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays intact in the JSON.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            r += '\\';
            r += char(c);
        } else if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            r += u;
        } else {
            r += char(c);
        }
    }
    return r;
}

void capture_list(Out& o, bool todo_only)
{
    o.add("[");
    bool first = true;
    for (const auto& [hash, e] : g_inv) {
        if (todo_only && e.xl)
            continue;
        // An entry needs up to 192 hex digits plus its fields, so the list stops while 512 bytes
        // remain and can still be closed properly. A buffer under 512 bytes gets an empty list.
        if (o.pos > o.cap - 512)
            break;
        o.add("%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
              "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
              first ? "" : ",", (unsigned long long)hash, e.addr, e.pc, e.ra, unsigned(e.len),
              (unsigned long long)e.count, e.term == 2 ? "ffff" : "nul", e.xl ? "true" : "false");
        first = false;
        for (unsigned i = 0; i < e.stored_len && o.pos < o.cap - 4; ++i)
            o.add("%02x", e.bytes[i]);
        o.add("\"}");
    }
    o.add("]");
}

}  // namespace

std::vector<uint8_t> hex_to_bytes(std::string_view hex)
{
    auto nib = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> out;
    if (hex.size() < 2)
        return out;
    out.reserve(hex.size() / 2);
    // A leftover odd digit is ignored, so "83418" gives 83 41, but one character that is not a hex
    // digit, spaces included, makes the whole result empty.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = nib(hex[i]), lo = nib(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return {};
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

std::vector<uint16_t> hex_to_halfwords(std::string_view hex)
{
    const std::vector<uint8_t> b = hex_to_bytes(hex);
    std::vector<uint16_t> out;
    if (b.empty() || (b.size() & 1))
        return out;
    // Low byte first: "4081" becomes 0x8140. An odd number of bytes was already turned into an
    // empty result.
    for (size_t i = 0; i < b.size(); i += 2)
        out.push_back(uint16_t(b[i] | b[i + 1] << 8));
    return out;
}

// Tables and guest strings meet through this value alone, so both sides must hash the same bytes:
// the string without its terminator. The multiplication wraps at 64 bits by design.
uint64_t source_hash(const uint8_t* p, size_t n)
{
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

uint16_t fw_sjis_for_ascii(unsigned c)
{
    if (c >= 'A' && c <= 'Z')
        return uint16_t(c + 0x821F);
    // Lower case needs an offset one higher than upper case and digits: 'A' (0x41) gives 0x8260,
    // while 'a' (0x61) gives 0x8281.
    if (c >= 'a' && c <= 'z')
        return uint16_t(c + 0x8220);
    if (c >= '0' && c <= '9')
        return uint16_t(c + 0x821F);
    switch (c) {
    case '!': return 0x8149;
    case '"': return 0x8168;
    case '$': return 0x8190;
    case '%': return 0x8193;
    case '&': return 0x8195;
    case '\'': return 0x8166;
    case '(': return 0x8169;
    case ')': return 0x816A;
    case '*': return 0x8196;
    case '+': return 0x817B;
    case ',': return 0x8143;
    case '-': return 0x817C;
    case '.': return 0x8144;
    case '/': return 0x815E;
    case ':': return 0x8146;
    case ';': return 0x8147;
    case '<': return 0x8183;
    case '=': return 0x8181;
    case '>': return 0x8184;
    case '?': return 0x8148;
    case '@': return 0x8197;
    case '[': return 0x816D;
    case ']': return 0x816E;
    case '_': return 0x8151;
    default: return 0x8140;  // space, '#', '\', '^', controls and the rest
    }
}

// Turns UTF-8 into full-width Shift-JIS codes in the byte order the destination needs. What has no
// ASCII counterpart becomes a space, Japanese characters included.
std::vector<uint8_t> sj_transcode(const std::string& text, Form form, bool little_endian)
{
    std::vector<uint8_t> out;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = s[i];
        uint32_t c;
        if (b < 0x80) {
            c = b;
            i += 1;
        } else if (b >= 0xC0 && b <= 0xDF && i + 1 < n) {
            c = uint32_t(b & 0x1F) << 6 | (s[i + 1] & 0x3F);
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF && i + 2 < n) {
            // The mask drops the length marker of the first byte: E3 81 82 gives 0x3000 | 0x40 |
            // 0x02, which is 0x3042.
            c = (uint32_t(b) << 12 & 0xFFFF) | uint32_t(s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
            i += 3;
        } else {
            // Covers stray continuation bytes, cut-off sequences and four-byte characters. One
            // byte is consumed at a time, so a four-byte character leaves four spaces.
            c = 0x20;
            i += 1;
        }
        // Redirect keeps these as single bytes for redirect_finish, since their final form depends
        // on the terminator. In place they become two-byte controls at once, and in a label they
        // end up as spaces.
        if (form != Form::Label && (c == 0x0D || c == 0x0C || c == 0x0A)) {
            if (form == Form::Redirect) {
                out.push_back(uint8_t(c));
            } else {
                out.push_back(c == 0x0D ? 0x10 : c == 0x0C ? 0x30 : 0xFE);
                out.push_back(c == 0x0A ? 0xFF : 0xFC);
            }
            continue;
        }
        // Full-width forms are folded back to ASCII first, so U+FF21 and a plain 'A' give the same
        // code.
        if (c >= 0xFF01 && c <= 0xFF5E)
            c -= 0xFEE0;
        else if (c == 0x3000 || c >= 0x7F)
            c = 0x20;
        const uint16_t code = fw_sjis_for_ascii(c);
        if (form == Form::Redirect && !little_endian) {
            out.push_back(uint8_t(code >> 8));
            out.push_back(uint8_t(code));
        } else {
            out.push_back(uint8_t(code));
            out.push_back(uint8_t(code >> 8));
        }
    }
    return out;
}

std::vector<uint8_t> redirect_finish(const std::vector<uint8_t>& first, int term)
{
    std::vector<uint8_t> out;
    out.reserve(first.size() + 8);
    // Looking at single bytes is enough, because no byte of a two-byte code made by sj_transcode
    // is below 0x40, so a control value here is really a control.
    for (uint8_t b : first) {
        if (b == 0x0A) {
            // A line feed has a form just in strings ended by 0xFF 0xFF; for the others it is
            // dropped. The other two controls grow from one byte to two, which is why redirect
            // checks the size after this step.
            if (term == 2) {
                out.push_back(0xFE);
                out.push_back(0xFF);
            }
        } else if (b == 0x0D) {
            out.push_back(0x10);
            out.push_back(0xFC);
        } else if (b == 0x0C) {
            out.push_back(0x30);
            out.push_back(0xFC);
        } else {
            out.push_back(b);
        }
    }
    return out;
}

}  // namespace text_xlate

using namespace text_xlate;

extern "C" void text_xlate_init(const char* dir, const char* default_lang)
{
    // PSX_LANG outranks the caller's default, and without either the language stays as it was,
    // "en" at start-up.
    const char* env = std::getenv("PSX_LANG");
    std::lock_guard<std::mutex> lock(g_mtx);
    if (env && *env)
        g_lang = env;
    else if (default_lang && *default_lang)
        g_lang = default_lang;
    if (dir && *dir)
        g_dir = (std::filesystem::path(dir) / "translations").string();
    const char* cap = std::getenv("PSX_XLATE_CAPTURE");
    if (cap && cap[0] == '0')
        g_capture_on.exchange(false);
    else if (cap && cap[0] == '1')
        g_capture_on.exchange(true);
    load_tables_locked();
    watch_entries();
}

extern "C" void text_xlate_set_language(const char* lang)
{
    const char* env = std::getenv("PSX_LANG");
    // The environment also wins over a choice made at run time. A null language counts as empty,
    // which is a native language and turns apply off.
    const std::string want = env && *env ? env : lang ? lang : "";
    std::lock_guard<std::mutex> lock(g_mtx);
    if (want == g_lang)
        return;
    g_lang = want;
    load_tables_locked();
}

extern "C" void text_xlate_on_dispatch(CPUState* ctx, uint32_t target)
{
    const bool cap = g_capture_on.load(std::memory_order_relaxed);
    const bool apply = g_apply_armed.load(std::memory_order_relaxed);
    if (!cap && !apply)
        return;
    uint8_t* ram = memory_ram_untracked();  // every write goes through ram_wr
    if (!ram)
        return;
    // The RAM passes compare many bytes, so they run on one counted dispatch in 512, beginning
    // with the first. Argument strings are still handled on each dispatch that gets this far.
    const uint64_t n = g_calls.fetch_add(1, std::memory_order_relaxed);
    if (apply && (n & 511) == 0) {
        // Tested before locking, so a finished pass costs one atomic read. Each pass recounts what
        // is still waiting for its source bytes.
        if (g_glyph_pending > 0) {
            std::lock_guard<std::mutex> lock(g_mtx);
            glyph_labels_patch_locked(ram);
        }
        if (g_msg_inplace_pending > 0) {
            std::lock_guard<std::mutex> lock(g_mtx);
            msg_inplace_patch_locked(ram);
        }
        if (g_msg_sep_pending > 0) {
            std::lock_guard<std::mutex> lock(g_mtx);
            msg_seps_patch_locked(ram);
        }
    }
    scan_arguments(ctx, ram, target, cap, apply);
}

extern "C" int text_xlate_vram_upload(int x, int y, int w, int h)
{
    // The return value is the number of patches written. Matching reads VRAM itself, so a patch
    // can apply only if the uploaded pixels are already there.
    if (g_vram_patch_n <= 0 || !g_apply_armed.load(std::memory_order_relaxed))
        return 0;
    std::lock_guard<std::mutex> lock(g_mtx);
    return vram_patches_apply_locked(x, y, w, h, false);
}

namespace {

// The GPU tells every CPU-to-VRAM upload through its translation table.
[[maybe_unused]] const bool s_upcalls_filled = [] {
    const PsxXlateUpcalls upcalls = {text_xlate_vram_upload};
    psx_set_xlate_upcalls(&upcalls);
    return true;
}();

}  // namespace

extern "C" int text_xlate_debug_json(const char* what, char* out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    const std::string w = what ? what : "stats";
    // Held for the whole request, so the lists cannot change while they are printed; "reload"
    // relies on it too.
    std::lock_guard<std::mutex> lock(g_mtx);
    Out o{out, cap};
    if (w == "stats") {
        size_t glyph_patched = 0, inplace_patched = 0;
        unsigned long long vram_applied = 0;
        for (const auto& g : g_glyph_labels)
            glyph_patched += g.patched;
        for (const auto& m : g_msg_inplace)
            inplace_patched += m.patched;
        for (const auto& p : g_vram_patches)
            vram_applied += p.applied;
        o.add("{\"lang\":\"%s\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,"
              "\"calls\":%llu,\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,"
              "\"vram_patches\":%zu,\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,"
              "\"msg_inplace_pending\":%d}",
              json_escaped(g_lang).c_str(), g_apply_armed.load() ? "true" : "false",
              g_capture_on.load() ? "true" : "false", g_table.size(), g_inv.size(),
              (unsigned long long)g_calls.load(), (unsigned long long)g_hits.load(), g_glyph_labels.size(),
              glyph_patched, g_glyph_pending.load(), g_vram_patches.size(), vram_applied, g_msg_inplace.size(),
              inplace_patched, g_msg_inplace_pending.load());
    } else if (w == "glyph") {
        o.add("[");
        bool first = true;
        for (const auto& g : g_glyph_labels) {
            if (o.pos > o.cap - 256)
                break;
            o.add("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"%s\"}", first ? "" : ",", g.addr, g.width,
                  g.patched ? "true" : "false", json_escaped(g.text).c_str());
            first = false;
        }
        o.add("]");
    } else if (w == "reload") {
        load_tables_locked();
        o.add("{\"reloaded\":true,\"entries\":%zu}", g_table.size());
    } else if (w == "vpatch") {
        // Tries each patch against the present VRAM and ignores the empty rectangle, which helps
        // when the picture was uploaded before the table was loaded.
        const int now = g_apply_armed.load() ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
        o.add("{\"applied_now\":%d,\"patches\":[", now);
        bool first = true;
        for (const auto& p : g_vram_patches) {
            if (o.pos > o.cap - 160)
                break;
            o.add("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
                  (unsigned long long)p.applied);
            first = false;
        }
        o.add("]}");
    } else {
        capture_list(o, w == "todo");
    }
    // This is the length the text needed, so a result of cap or more tells the caller that the
    // output was cut.
    return int(std::min<long long>(o.pos, 0x7FFFFFFF));
}
