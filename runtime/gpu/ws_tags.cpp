// Widescreen packet tags: the tables that mods, overlays and the host fill with guest GPU packet
// addresses, their per-primitive lookups, the backdrop class, the native-wide switches, the split
// screen detector and the ordering-table rank markers.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "gpu_state.h"
#include "psx/cpu_state.h"
#include "psx/gpu_linked_list.h"
#include "psx/gpu_ws_config.h"
#include "psx/log.h"
#include "psx/memory.h"
#include "psx/mod_memory.h"
#include "ws_state.h"

extern "C" {
int ws_nw_hud_corners = 0, ws_nw_hud_tag_rects = 0, ws_nw_backdrop = 0, ws_nw_flat_backdrop = 0,
    ws_nw_phase_backdrop = 0, ws_nw_textured_edges = 0;
int g_ws_tex_edge_pct = 0;
uint32_t ws_nw_left_hud_packet_lo = 0, ws_nw_left_hud_packet_hi = 0;
int g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0, g_dbg_clut = 0;
uint32_t g_dbg_match_n = 0, g_dbg_match_tagged = 0;
uint32_t g_bdg_src_lo = 0, g_bdg_src_hi = 0;
// 0xFFFF means that no empty node has been met in the current linked list yet; the next increment
// wraps it to rank 0.
uint16_t gp0_ot_rank = 0xFFFF;
}

namespace {

// Value of gp0_cmd_source_addr for a command with no guest address. The lookups treat it as
// untagged, because there is no packet to derive a key from.
constexpr uint32_t kNoSource = 0xFFFFFFFF;
constexpr uint64_t kGuardSeed = 0x14650FB0739D0383ull;
constexpr uint64_t kGuardPrime = 0x100000001B3ull;

// Tags in the tables with a used byte.
struct UsedTag {
    // stamp is the frame of tagging. Lookups accept an age of 0 to 2 frames and insertion may
    // evict from age 3, so the two limits have to change together.
    uint32_t key, stamp;
    // Meaning depends on the table: the repeat count for repeat rects, 1 for feedback rects, 0
    // elsewhere.
    int32_t value;
    int8_t sign;
    uint8_t used;
    // Word count and hash of the packet as it was when tagged. A lookup compares both with the
    // command being drawn, so a tag does not carry over to a new packet built at the same address.
    uint32_t words;
    uint64_t guard;
    // Carries the radial mask factor; the other tables store 0 here.
    float factor;
};

// Sprite (kind 0) and screen (kind 1) tags.
struct WsTag {
    // There is no used byte: key 0 marks a free slot, which is why setters bail out when the
    // packet key is 0.
    uint32_t key, stamp;
    int32_t anchor, period, tile_w;
    // words and guard are filled for kind 1 only. Sprite tags leave them 0 and match on key and
    // age alone.
    uint32_t kind, words;
    uint64_t guard;
    // Written by gpu_ws_tag_stretched_prim after the common fields; zero for other tags.
    int32_t sx0, sx1, left_anchor, right_anchor;
};

struct RoleTag {
    // Holds two independent roles for one packet, a sign and a world flag, which tag_role merges
    // when both are set in the same frame.
    uint32_t key, stamp;
    int8_t sign;
    uint8_t world;
};

// Sizes must be powers of two, because probing wraps with & (size - 1).
constexpr uint32_t kBig = 4096, kSmall = 256;

WsTag ws_tags[kBig];
RoleTag ws_primitive_roles[kBig];
UsedTag ws_hud_anchor_tags[kBig], ws_background_tags[kBig], ws_reveal_clear_tags[kBig], ws_screen_mask_tags[kBig],
    ws_radial_screen_mask_tags[kBig];
UsedTag ws_repeat_rect_tags[kSmall], ws_feedback_rect_tags[kSmall];

// The 64-entry blocks of each used-byte table that took an entry since the last clear: every
// snapshot load clears the tables, and most of their 800 KiB is never written.
struct UsedTable {
    UsedTag* entries;
    uint32_t size;
    // Bit i covers entries i * 64 to i * 64 + 63, so the 4096-entry tables need exactly 64 bits.
    uint64_t touched;
};
constexpr uint32_t kTouchBlock = 64;
// The first condition keeps block numbers inside the 64-bit mask; the second makes the last block
// whole, so clearing a full block cannot run past a small table.
static_assert(kBig / kTouchBlock <= 64 && kSmall % kTouchBlock == 0);
// Each table written through store_used has to be listed here, otherwise its writes are not noted
// and gpu_ws_clear_tag_tables skips it.
UsedTable s_used_tables[] = {{ws_hud_anchor_tags, kBig, 0},   {ws_background_tags, kBig, 0},
                             {ws_reveal_clear_tags, kBig, 0}, {ws_screen_mask_tags, kBig, 0},
                             {ws_radial_screen_mask_tags, kBig, 0}, {ws_repeat_rect_tags, kSmall, 0},
                             {ws_feedback_rect_tags, kSmall, 0}};

void note_used_entry(const UsedTag* t, const UsedTag* e)
{
    // The table is found by its base address. Entry 130, for example, lies in block 130 / 64 = 2
    // and sets bit 2.
    for (UsedTable& u : s_used_tables)
        if (u.entries == t)
            u.touched |= uint64_t(1) << (uint32_t(e - t) / kTouchBlock);
}

WsTagStats ws_hud_tag_stats = {}, ws_background_tag_stats = {};
int ws_background_tags_used = 0;
uint32_t ws_background_tag_frame = 0;
// Stays false until the first role tag, letting role_of_current return before it computes a key or
// probes.
bool s_roles_used = false;
bool s_hud_anchor_used = false;
// Frame for which g_bdg_src_lo and g_bdg_src_hi were collected; a different current frame restarts
// the range.
uint32_t bdg_src_frame = 0xFFFFFFFF;
// Running counts for the frame in progress. psx_ws_dbg_gate_frame_snapshot copies them to the g_
// variables and zeroes them, so readers see totals of a finished interval.
uint32_t s_dbg_match_n = 0, s_dbg_match_tagged = 0;

uint32_t s_vp_gate_addr = 0;
int s_vp_gate_count = 0;
uint32_t s_vp_gate_values[16];

uint64_t s_refusals = 0;

// Counts a refused setter call; the first few are logged so that a broken mod is visible.
void refuse(const char* what, uint32_t addr)
{
    // The counter advances on every refusal, while logging ends after the sixteenth.
    if (++s_refusals <= 16)
        psx_log("widescreen tag refused: %s (address 0x%08X, refusal %llu)", what, addr,
                static_cast<unsigned long long>(s_refusals));
}

// The address is a node header and must be word aligned. The upper bound keeps addr + 4, where the
// packet's first command word sits, from wrapping to 0.
bool gate(uint32_t addr) { return ws_mode == 2 && ws_aspect_wide() && !(addr & 3) && addr < 0xFFFFFFFC; }

// Probing: home (key >> 2) mod size, `probes` slots; a free or same-key slot is taken, else the
// highest-numbered stale probe (1..probes-1), else home.
template <class E, class Free, class Same>
E* insert_slot(E* t, uint32_t size, int probes, uint32_t key, uint32_t f, Free is_free, Same same)
{
    // Key 0x12348 gives 0x48D2, masked for 4096 entries to slot 0x8D2; eight probes then cover
    // 0x8D2 to 0x8D9, wrapping at the table end.
    const uint32_t home = (key >> 2) & (size - 1);
    for (int i = 0; i < probes; ++i) {
        E& e = t[(home + uint32_t(i)) & (size - 1)];
        // Reusing the slot of an equal key keeps a key from appearing twice in its probe window,
        // which lets lookup_result stop at the first key it finds.
        if (is_free(e) || same(e))
            return &e;
    }
    for (int i = probes - 1; i >= 1; --i) {
        E& e = t[(home + uint32_t(i)) & (size - 1)];
        // Unsigned subtraction survives counter wrap: stamp 0xFFFFFFFF at frame 1 has age 2. A
        // stamp ahead of the current frame yields a huge age and counts as stale.
        if (f - e.stamp >= 3)
            return &e;
    }
    // Reached when no probe after home is stale. Home is overwritten even if its tag is still
    // live, so a crowded window loses a tag instead of failing the insert.
    return &t[home];
}

UsedTag* used_insert(UsedTag* t, uint32_t size, uint32_t key, uint32_t f)
{
    return insert_slot(
        t, size, 8, key, f, [](const UsedTag& e) { return !e.used; },
        [key](const UsedTag& e) { return e.key == key; });
}

// Writes a whole used-byte entry for the packet at addr + 4; false when it cannot be stored.
bool store_used(UsedTag* t, uint32_t size, uint32_t addr, const uint32_t* words, uint32_t n, int8_t sign,
                int32_t value, float factor)
{
    // Keyed by the first command word, not the node header, to agree with lookups that use
    // gp0_cmd_source_addr directly. Role and screen tags are keyed by the header instead.
    const uint32_t key = psx_gpu_packet_key(addr + 4);
    if (!key)
        return false;
    const uint32_t f = ws_frame();
    UsedTag* e = used_insert(t, size, key, f);
    *e = {key, f, value, sign, 1, n, ws_packet_guard(words, n), factor};
    // Must follow every write, since the clear visits only blocks noted here.
    note_used_entry(t, e);
    return true;
}

// The current command's guard, computed once per lookup.
struct CurrentGuard {
    bool have = false;
    uint64_t g = 0;
    uint64_t get()
    {
        // Hashing is put off until a key, age and word count have already agreed, so most commands
        // are never hashed.
        if (!have) {
            const int n = gp0_words_needed;
            g = ws_packet_guard(gp0_cmd_buf, n > 0 && n <= kGp0CmdWords ? uint32_t(n) : 0);
            have = true;
        }
        return g;
    }
};

uint32_t current_words()
{
    // Returns 0 for a count outside the command buffer. Stored tags have at least one word, so 0
    // cannot match any of them.
    const int n = gp0_words_needed;
    return n > 0 && n <= kGp0CmdWords ? uint32_t(n) : 0;
}

// 0 no entry, -1 stale, -2 changed packet, 1 match (sign stored).
int lookup_result(const UsedTag* t, uint32_t size, uint32_t key, uint32_t n, uint32_t f, const UsedTag** hit)
{
    if (!key)
        return 0;
    // The start slot and the eight probes must equal those of used_insert, or stored tags would
    // not be found.
    const uint32_t home = (key >> 2) & (size - 1);
    for (uint32_t i = 0; i < 8; ++i) {
        const UsedTag& e = t[(home + i) & (size - 1)];
        // Free slots are skipped rather than ending the search, as the remaining probes are
        // checked anyway.
        if (!e.used || e.key != key)
            continue;
        // Keys are unique within the window, so a stale or changed entry settles the result and no
        // further slot is tried.
        if (f - e.stamp > 2)
            return -1;
        CurrentGuard g;
        if (e.words != n || e.guard != g.get())
            return -2;
        if (hit)
            *hit = &e;
        return 1;
    }
    return 0;
}

void count(WsTagStats& s, int r, uint32_t f)
{
    // Result 0, no entry for the key, is deliberately left uncounted: it is the ordinary case of
    // an untagged command.
    if (r == 1) {
        ++s.hits;
        s.last_hit_frame = f;
    } else if (r == -1) {
        ++s.stale;
    } else if (r == -2) {
        ++s.mismatched;
    }
}

bool source_in_packet_memory(uint32_t src, uint32_t bytes)
{
    // Masking with 0x1FFFFFFF drops the segment bits, so 0x80010000 and 0x00010000 name the same
    // RAM byte. The size test subtracts from the RAM size instead of adding to the address, so a
    // large byte count cannot overflow past it. Addresses outside RAM are accepted when the mod
    // GPU memory contains the whole span.
    if (src & 3)
        return false;
    const uint32_t p = src & 0x1FFFFFFF;
    if (p < g_psx_ram_size && bytes <= g_psx_ram_size - p)
        return true;
    return psx_mod_gpu_dma_memory_contains(src, bytes) != 0;
}

// Matching over ws_tags (Algorithm "lookups in ws_tags"): two passes, node header then packet.
const WsTag* ws_tags_match(bool screen_in_first_pass)
{
    const uint32_t src = gp0_cmd_source_addr;
    const uint32_t f = ws_frame();
    CurrentGuard g;
    const uint32_t n = current_words();
    // Pass 0 treats the word before the command as the node header, where screen tags and
    // header-keyed sprite tags sit. Pass 1 tries the command address itself and can return sprite
    // tags only.
    for (int pass = 0; pass < 2; ++pass) {
        const uint32_t key = psx_gpu_packet_key(pass == 0 ? src - 4 : src);
        if (!key)
            continue;
        const uint32_t home = (key >> 2) & (kBig - 1);
        for (uint32_t i = 0; i < 8; ++i) {
            const WsTag& e = ws_tags[(home + i) & (kBig - 1)];
            if (e.key != key || f - e.stamp > 2)
                continue;
            if (e.kind == 0)
                return &e;
            // A screen tag that fails here does not end the search; a later probe or the second
            // pass may still yield a sprite tag.
            if (pass == 0 && screen_in_first_pass && e.words == n && e.guard == g.get())
                return &e;
        }
    }
    return nullptr;
}

WsTag* ws_tag_screen_packet(uint32_t addr, int32_t anchor_x, int32_t period, int32_t tile_w)
{
    // addr is the node header: it forms the key, while the guarded words start at addr + 4. The
    // result points into ws_tags, so finish filling it before another insert can reuse the slot.
    // Null means there was no key or no readable drawing command.
    const uint32_t key = psx_gpu_packet_key(addr);
    uint32_t words[kGp0CmdWords], n = 0;
    if (!key || !ws_hud_command_words(addr + 4, words, &n))
        return nullptr;
    const uint32_t f = ws_frame();
    WsTag* e = insert_slot(
        ws_tags, kBig, 8, key, f, [](const WsTag& t) { return t.key == 0; },
        [key](const WsTag& t) { return t.key == key; });
    // Clears the stretch fields that a previous tag in this slot may have left.
    std::memset(e, 0, sizeof *e);
    e->key = key;
    e->stamp = f;
    e->anchor = anchor_x;
    e->period = period;
    e->tile_w = tile_w;
    e->kind = 1;
    e->words = n;
    e->guard = ws_packet_guard(words, n);
    return e;
}

void tag_role(uint32_t addr, bool world, int32_t value)
{
    const uint32_t key = psx_gpu_packet_key(addr);
    if (!key) {
        refuse("role tag", addr);
        return;
    }
    const uint32_t f = ws_frame();
    RoleTag* e = insert_slot(
        ws_primitive_roles, kBig, 4, key, f, [](const RoleTag& t) { return t.key == 0; },
        [key](const RoleTag& t) { return t.key == key; });
    // Has to be evaluated before key and stamp are overwritten. When the same packet was already
    // tagged this frame, the other role is kept; otherwise it is reset. A world flag and a sign of
    // -1 both set in frame 100 coexist, but setting only the sign in frame 101 drops the world
    // flag to 0.
    const bool keep = e->key == key && e->stamp == f;
    e->key = key;
    e->stamp = f;
    if (world) {
        e->world = value != 0;
        if (!keep)
            e->sign = 0;
    } else {
        e->sign = int8_t(value > 0 ? 1 : (value < 0 ? -1 : 0));
        if (!keep)
            e->world = 0;
    }
    s_roles_used = true;
}

const RoleTag* role_of_current()
{
    if (!s_roles_used || gp0_cmd_source_addr == kNoSource)
        return nullptr;
    // Role tags are keyed by the node header, one word before the command. They have no guard, so
    // key and age alone decide, and the four probes match those in tag_role.
    const uint32_t key = psx_gpu_packet_key(gp0_cmd_source_addr - 4);
    if (!key)
        return nullptr;
    const uint32_t f = ws_frame();
    const uint32_t home = (key >> 2) & (kBig - 1);
    for (uint32_t i = 0; i < 4; ++i) {
        const RoleTag& e = ws_primitive_roles[(home + i) & (kBig - 1)];
        if (e.key == key && f - e.stamp <= 2)
            return &e;
    }
    return nullptr;
}

// Value of a live tag on the current command in a small table (repeat, feedback).
const UsedTag* current_used(const UsedTag* t, uint32_t size)
{
    if (gp0_cmd_source_addr == kNoSource)
        return nullptr;
    // Stale and changed packets both come back as null, just like untagged ones, and no statistics
    // are counted on this path.
    const UsedTag* hit = nullptr;
    return lookup_result(t, size, psx_gpu_packet_key(gp0_cmd_source_addr), current_words(), ws_frame(), &hit) == 1
               ? hit
               : nullptr;
}

void new_phase_frame(uint32_t f)
{
    // Reopens the backdrop phase on the first query or note of a new frame. Both users call it
    // before touching s_bg_phase_over, so the result does not depend on which runs first.
    if (uint32_t(s_bg_phase_frame) != f) {
        s_bg_phase_over = 0;
        s_bg_phase_frame = int32_t(f);
    }
}

// Opcodes 0x20 to 0x3F are polygons and bit 2 selects texturing: 0x2C masks to 0x24 and passes,
// the flat quad 0x28 masks to 0x20 and fails.
bool textured_polygon(uint32_t op) { return (op & 0xE4) == 0x24; }

}  // namespace

extern "C" {

uint64_t ws_packet_guard(const uint32_t* words, uint32_t n)
{
    // Bytes are mixed from the low end of each word, xor first and multiply second, as in FNV-1a.
    // The word count goes in last. Setters and lookups share this function, so changing it affects
    // both sides equally.
    uint64_t h = kGuardSeed;
    for (uint32_t i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b)
            h = (h ^ ((words[i] >> (8 * b)) & 0xFF)) * kGuardPrime;
    return (h ^ n) * kGuardPrime;
}

int ws_hud_command_words(uint32_t addr, uint32_t* words, uint32_t* count)
{
    // Checks the first word before reading it, because the packet length is known only from its
    // opcode; the full span is then checked before the rest is read. The caller's array must hold
    // kGp0CmdWords words. On failure neither output is written.
    if ((addr & 3) || !source_in_packet_memory(addr, 4))
        return 0;
    const uint32_t first = psx_read_word(addr);
    // Opcodes below 0x20 are not drawing primitives, so they cannot be tagged.
    if (first < 0x20000000)
        return 0;
    const int n = gp0_command_word_count(uint8_t(first >> 24));
    if (n <= 0 || n > kGp0CmdWords || !source_in_packet_memory(addr, uint32_t(n) * 4))
        return 0;
    words[0] = first;
    for (int i = 1; i < n; ++i)
        words[i] = psx_read_word(addr + uint32_t(i) * 4);
    *count = uint32_t(n);
    return 1;
}

uint64_t gpu_ws_tag_refusals(void) { return s_refusals; }

// --- setters -------------------------------------------------------------------------------------

void gpu_ws_tag_hud_prim(uint32_t addr, int32_t anchor)
{
    WsTagStats& s = ws_hud_tag_stats;
    ++s.calls;
    uint32_t w[kGp0CmdWords], n = 0;
    // Besides the usual gate, HUD tags are accepted whenever the x scale is not 1:1, whatever
    // ws_mode is. An attempt outside both conditions counts as rejected but is not logged as a
    // refusal.
    const bool open = gate(addr) || (ws_xnum != ws_xden && !(addr & 3) && addr < 0xFFFFFFFC);
    if (!open || !ws_hud_command_words(addr + 4, w, &n) ||
        !store_used(ws_hud_anchor_tags, kBig, addr, w, n, int8_t(anchor > 0 ? 1 : (anchor < 0 ? -1 : 0)), 0, 0.f)) {
        ++s.rejected;
        if (open)
            refuse("hud anchor", addr);
        return;
    }
    s.last_tag_frame = ws_frame();
    s_hud_anchor_used = true;
}

void gpu_ws_tag_background_prim(uint32_t addr)
{
    WsTagStats& s = ws_background_tag_stats;
    ++s.calls;
    uint32_t w[kGp0CmdWords], n = 0;
    bool ok = gate(addr) && ws_hud_command_words(addr + 4, w, &n);
    if (ok) {
        const uint32_t op = w[0] >> 24;
        // Accepts polygons with the semi-transparency bit clear and the opaque variable-size
        // textured rectangles 0x64 and 0x65.
        ok = (op >= 0x20 && op <= 0x3F && !(w[0] & (1u << 25))) || op == 0x64 || op == 0x65;
    }
    if (!ok || !store_used(ws_background_tags, kBig, addr, w, n, 0, 0, 0.f)) {
        ++s.rejected;
        return;
    }
    ws_background_tags_used = 1;
    // The frame of the newest background tag lets lookups skip the table once it is more than 2
    // frames old, since every tag in it is then stale.
    ws_background_tag_frame = s.last_tag_frame = ws_frame();
}

void gpu_ws_tag_black_reveal_rect(uint32_t addr)
{
    uint32_t w[kGp0CmdWords], n = 0;
    if (!gate(addr) || !ws_hud_command_words(addr + 4, w, &n))
        return;
    const uint32_t op = w[0] >> 24;
    if (op == 0x64 || op == 0x65)
        store_used(ws_reveal_clear_tags, kBig, addr, w, n, 0, 0, 0.f);
}

void gpu_ws_tag_repeat_rect(uint32_t addr, int32_t repeats)
{
    uint32_t w[kGp0CmdWords], n = 0;
    if (!gate(addr) || repeats < 1 || repeats > 4096 || !ws_hud_command_words(addr + 4, w, &n))
        return;
    const uint32_t op = w[0] >> 24;
    if (op != 0x64 && op != 0x65)
        return;
    const uint32_t size = w[3], width = size & 0xFFFF, u = w[2] & 0xFF;
    // The size word holds height above width: the limits allow heights 1 to 511 and widths 1 to
    // 256. The texture span must stay inside one 256-texel row, so u = 200 allows width 56 but not
    // 57.
    if (size < 0x00010000 || size > 0x01FFFFFF || width < 1 || width > 256 || u + width > 256)
        return;
    store_used(ws_repeat_rect_tags, kSmall, addr, w, n, 0, repeats, 0.f);
}

void gpu_ws_tag_feedback_rect(uint32_t addr)
{
    uint32_t w[kGp0CmdWords], n = 0;
    if (!gate(addr) || !ws_hud_command_words(addr + 4, w, &n)) {
        if (ws_mode == 2)
            refuse("feedback rect", addr);
        return;
    }
    const uint32_t op = w[0] >> 24;
    if (op < 0x64 || op > 0x67) {
        refuse("feedback rect opcode", addr);
        return;
    }
    // The stored 1 is what ws_feedback_rect_tag returns for a match.
    store_used(ws_feedback_rect_tags, kSmall, addr, w, n, 0, 1, 0.f);
}

void gpu_ws_tag_screen_mask_quad(uint32_t addr)
{
    uint32_t w[kGp0CmdWords], n = 0;
    if (!gate(addr) || !ws_hud_command_words(addr + 4, w, &n)) {
        if (ws_mode == 2)
            refuse("screen mask", addr);
        return;
    }
    const uint32_t op = w[0] >> 24;
    // Only flat, untextured quads qualify: one command word plus four vertices, opaque 0x28 or
    // semi-transparent 0x2A.
    if (n != 5 || (op != 0x28 && op != 0x2A)) {
        refuse("screen mask packet", addr);
        return;
    }
    store_used(ws_screen_mask_tags, kBig, addr, w, n, 0, 0, 0.f);
}

void gpu_ws_tag_radial_screen_mask_quad(uint32_t addr, float factor)
{
    uint32_t w[kGp0CmdWords], n = 0;
    if (!gate(addr) || !ws_hud_command_words(addr + 4, w, &n)) {
        if (ws_mode == 2)
            refuse("radial mask", addr);
        return;
    }
    const uint32_t op = w[0] >> 24;
    const bool flat = n == 5 && (op == 0x28 || op == 0x2A);
    // A Gouraud quad has four colours and four vertices, with the first colour sharing the command
    // word, hence 8 words.
    const bool shaded = n == 8 && (op == 0x38 || op == 0x3A);
    if (!flat && !shaded) {
        refuse("radial mask packet", addr);
        return;
    }
    // The finite test is needed on its own account: NaN compares false with both limits and would
    // otherwise pass.
    if (!std::isfinite(factor) || factor < 1.0f || factor > 64.0f) {
        refuse("radial mask factor", addr);
        return;
    }
    store_used(ws_radial_screen_mask_tags, kBig, addr, w, n, 0, 0, factor);
}

void gpu_ws_tag_screen_prim(uint32_t addr, int32_t anchor_x)
{
    if (ws_mode != 0)
        ws_tag_screen_packet(addr, anchor_x, 0, 0);
}

void gpu_ws_tag_tiled_strip(uint32_t addr, int32_t anchor_x, int32_t period, int32_t tile_w)
{
    // period may not be smaller than the tile width, so successive tiles cannot overlap.
    if (tile_w < 1 || tile_w > 256 || period < tile_w || period > 4096 || ws_mode == 0)
        return;
    ws_tag_screen_packet(addr, anchor_x, period, tile_w);
}

void gpu_ws_tag_stretched_prim(uint32_t addr, int32_t x0, int32_t x1, int32_t left_anchor, int32_t right_anchor)
{
    if (x0 >= x1 || ws_mode == 0)
        return;
    // The helper zeroes the entry, so the stretch fields can be written only after it returns.
    WsTag* e = ws_tag_screen_packet(addr, left_anchor, 0, 0);
    if (!e)
        return;
    e->sx0 = x0;
    e->sx1 = x1;
    e->left_anchor = left_anchor;
    e->right_anchor = right_anchor;
}

void psx_ws_sprite_tag(CPUState* ctx)
{
    if (!ctx || ws_mode == 0 || ws_anchor_addr == 0)
        return;
    // Register 4 is a0, the first argument in the MIPS calling convention, and supplies the packet
    // address.
    const uint32_t key = psx_gpu_packet_key(ctx->gpr[4]);
    if (!key)
        return;
    const uint32_t f = ws_frame();
    // The anchor is the signed low half of the guest word: 0xFFF0 becomes -16.
    const int32_t anchor = int16_t(ctx->read_word(ws_anchor_addr) & 0xFFFF);
    WsTag* e = insert_slot(
        ws_tags, kBig, 8, key, f, [](const WsTag& t) { return t.key == 0; },
        [key](const WsTag& t) { return t.key == key; });
    // Zeroing also selects kind 0, the sprite tag. No guard is taken, so a lookup does not check
    // the packet's contents.
    std::memset(e, 0, sizeof *e);
    e->key = key;
    e->stamp = f;
    e->anchor = anchor;
    ws_last_tag_stamp = int32_t(f);
}

void gpu_ws_tag_hud_primitive(uint32_t addr, int32_t anchor) { tag_role(addr, false, anchor); }
void gpu_ws_tag_world_primitive(uint32_t addr, int32_t flag) { tag_role(addr, true, flag); }

// --- lookups -------------------------------------------------------------------------------------

int ws_explicit_hud_anchor(int* sign)
{
    if (!s_hud_anchor_used)
        return 0;
    const uint32_t src = gp0_cmd_source_addr;
    const uint32_t n = current_words();
    if (n < 1 || n > 12 || src == kNoSource || !source_in_packet_memory(src, 4))
        return 0;
    const uint32_t f = ws_frame();
    const UsedTag* hit = nullptr;
    const int r = lookup_result(ws_hud_anchor_tags, kBig, psx_gpu_packet_key(src), n, f, &hit);
    // Statistics change on each lookup that gets this far, so calling this twice for one command
    // counts it twice; ws_tagged_anchor also comes through here.
    count(ws_hud_tag_stats, r, f);
    if (r != 1)
        return 0;
    if (sign)
        *sign = hit->sign;
    return 1;
}

int ws_screen_mask_tag_lookup(uint32_t key, uint32_t words, uint32_t frame)
{
    // Takes key, word count and frame from the caller, but the guard is still computed from the
    // command in gp0_cmd_buf, so that buffer must hold the packet being asked about.
    return lookup_result(ws_screen_mask_tags, kBig, key, words, frame, nullptr) == 1;
}

float ws_radial_screen_mask_tag(void)
{
    const UsedTag* e = current_used(ws_radial_screen_mask_tags, kBig);
    return e ? e->factor : 0.f;
}

int ws_reveal_clear_tag(void) { return current_used(ws_reveal_clear_tags, kBig) != nullptr; }

int ws_repeat_rect_tag(void)
{
    const UsedTag* e = current_used(ws_repeat_rect_tags, kSmall);
    return e ? e->value : 0;
}

int ws_feedback_rect_tag(void)
{
    const UsedTag* e = current_used(ws_feedback_rect_tags, kSmall);
    return e ? e->value : 0;
}

int ws_tagged_world_primitive(void)
{
    const RoleTag* e = role_of_current();
    return e ? e->world : 0;
}

int ws_primitive_role_sign(void)
{
    const RoleTag* e = role_of_current();
    return e ? e->sign : 0;
}

int psx_ws_prim_is_tagged(void)
{
    if (ws_mode == 0 || gp0_cmd_source_addr == kNoSource)
        return 0;
    return ws_tags_match(ws_mode == 1) != nullptr;
}

int ws_tagged_anchor(int32_t* anchor)
{
    if (ws_xnum == ws_xden || gp0_cmd_source_addr == kNoSource || gpu_ws_present_native_43())
        return 0;
    // An explicit HUD anchor takes precedence over a sprite or screen tag. It is tested before
    // ws_mode because HUD tags can exist in mode 0 when the x scale is not 1:1.
    if (ws_explicit_hud_anchor(nullptr))
        return 0;
    if (ws_mode == 0)
        return 0;
    const WsTag* e = ws_tags_match(ws_mode == 1);
    if (!e)
        return 0;
    if (anchor)
        *anchor = e->anchor;
    return 1;
}

int ws_screen_tag_get(WsScreenTag* out)
{
    if (ws_mode != 1 || ws_xnum == ws_xden || gp0_cmd_source_addr == kNoSource || gpu_ws_present_native_43())
        return 0;
    const uint32_t key = psx_gpu_packet_key(gp0_cmd_source_addr - 4);
    if (!key)
        return 0;
    const uint32_t f = ws_frame(), n = current_words();
    CurrentGuard g;
    const uint32_t home = (key >> 2) & (kBig - 1);
    for (uint32_t i = 0; i < 8; ++i) {
        const WsTag& e = ws_tags[(home + i) & (kBig - 1)];
        // Unlike ws_tags_match, this accepts only screen tags and only under the node header key,
        // with the packet contents verified.
        if (e.key == key && f - e.stamp <= 2 && e.kind == 1 && e.words == n && e.guard == g.get()) {
            if (out)
                *out = {e.anchor, e.period, e.tile_w, e.sx0, e.sx1, e.left_anchor, e.right_anchor};
            return 1;
        }
    }
    return 0;
}

int ws_screen_tag(int32_t* anchor)
{
    WsScreenTag t;
    if (!ws_screen_tag_get(&t))
        return 0;
    if (anchor)
        *anchor = t.anchor;
    return 1;
}

int psx_ws_prim_in_backdrop(void)
{
    // Widescreen off with no debug filter or backdrop switch: nothing is backdrop.
    if ((ws_mode | g_dbg_mode | ws_nw_textured_edges | ws_nw_phase_backdrop) == 0)
        return 0;
    const uint32_t f = ws_frame();
    const uint32_t src = gp0_cmd_source_addr;
    const uint32_t op = gp0_cmd_buf[0] >> 24;
    if (ws_background_tags_used && ws_mode == 2 && !gpu_ws_present_native_43() && f - ws_background_tag_frame <= 2) {
        const uint32_t n = current_words();
        const uint32_t p = src & 0x1FFFFFFF;
        if (n >= 1 && n <= 12 && src != kNoSource && !(src & 3) && p < 0x200000) {
            const int r = lookup_result(ws_background_tags, kBig, p, n, f, nullptr);
            count(ws_background_tag_stats, r, f);
            if (r == 1)
                return 1;
        }
    }
    if (src != kNoSource) {
        // Tracks the lowest and highest source address seen this frame. Resetting hi to 0 lets the
        // comparison below set it from the first command. Commands already accepted by a
        // background tag do not reach this point.
        if (bdg_src_frame != f) {
            bdg_src_frame = f;
            g_bdg_src_hi = 0;
            g_bdg_src_lo = src;
        } else if (src < g_bdg_src_lo) {
            g_bdg_src_lo = src;
        }
        if (src > g_bdg_src_hi)
            g_bdg_src_hi = src;
    }
    // While a debug mode is set, its filter alone decides the result and the rules below are
    // bypassed.
    if (g_dbg_mode) {
        const bool textured = textured_polygon(op) || (op >= 0x64 && op <= 0x67);
        const bool tagged = psx_ws_prim_is_tagged() != 0;
        bool m = false;
        switch (g_dbg_mode) {
        case 1: {
            const uint32_t p = src & 0x1FFFFFFF;
            // Both ends are inclusive, but lo must be below hi, so the default 0 and 0 matches
            // nothing.
            m = g_dbg_lo < g_dbg_hi && p >= g_dbg_lo && p <= g_dbg_hi;
            break;
        }
        case 2: m = textured && (gp0_cmd_buf[2] >> 16) == g_dbg_clut; break;
        case 3: m = textured && ((gp0_cmd_buf[4] >> 16) & 0x1FF) == (g_dbg_clut & 0x1FF); break;
        case 4: m = tagged; break;
        case 5: m = textured && !tagged; break;
        case 6: m = textured; break;
        case 7: m = true; break;
        case 8: m = !textured; break;
        default: break;
        }
        if (!m)
            return 0;
        ++s_dbg_match_n;
        if (tagged)
            ++s_dbg_match_tagged;
        return 1;
    }
    // A world tag vetoes the backdrop class, so it must be tested before the switches and phase
    // rules that could grant it.
    if (ws_tagged_world_primitive())
        return 0;
    if (ws_nw_textured_edges && textured_polygon(op))
        return 2;
    new_phase_frame(f);
    if (ws_nw_phase_backdrop)
        return s_bg_phase_over ? 0 : 1;
    // Without the phase switch, being early in the frame is not enough: the primitive must also
    // carry a sprite or screen tag.
    return s_bg_phase_over ? 0 : psx_ws_prim_is_tagged();
}

int gpu_ws_background_stretch_active(void)
{
    return ws_background_tags_used && ws_mode == 2 && !gpu_ws_present_native_43() &&
           ws_frame() - ws_background_tag_frame <= 2;
}

int gpu_ws_background_requires_full_composite(void)
{
    // True when the configured aspect exceeds 4:3, by cross-multiplication in 64 bits: 16:9 gives
    // 36 < 48, while 4:3 gives 12 < 12 and fails.
    return ws_background_tags_used && ws_mode == 2 && int64_t(ws_cfg_den) * 4 < int64_t(ws_cfg_num) * 3;
}

void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background)
{
    if (hud)
        *hud = ws_hud_tag_stats;
    if (background)
        *background = ws_background_tag_stats;
}

int gpu_ws_display_width(void) { return ws_disp_w(); }

// --- switches ------------------------------------------------------------------------------------

void gpu_ws_set_nw_hud_corners(int flag) { ws_nw_hud_corners = flag != 0; }
int gpu_ws_set_nw_hud_tag_rects(int flag) { return ws_nw_hud_tag_rects = flag != 0; }
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi)
{
    // Stored without segment bits, so a range given through 0x80000000 addresses becomes physical.
    ws_nw_left_hud_packet_lo = lo & 0x1FFFFFFF;
    ws_nw_left_hud_packet_hi = hi & 0x1FFFFFFF;
}
void gpu_ws_set_nw_backdrop(int flag) { ws_nw_backdrop = flag != 0; }
void gpu_ws_set_nw_flat_backdrop(int flag) { ws_nw_flat_backdrop = flag != 0; }
int gpu_ws_nw_flat_backdrop_enabled(void) { return ws_nw_flat_backdrop; }
void gpu_ws_set_nw_phase_backdrop(int flag) { ws_nw_phase_backdrop = flag != 0; }
void gpu_ws_set_nw_textured_edges(int flag, int percent)
{
    ws_nw_textured_edges = flag != 0;
    g_ws_tex_edge_pct = percent;
}

// --- split screen --------------------------------------------------------------------------------

void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int count)
{
    // A null list or a count below 1 removes the gate, after which ws_split_gate_passes returns 1.
    // At most 16 values are copied; the caller's array need not outlive the call.
    const bool have = values && count > 0;
    s_vp_gate_addr = have ? addr : 0;
    s_vp_gate_count = have ? (count > 16 ? 16 : count) : 0;
    for (int i = 0; i < s_vp_gate_count; ++i)
        s_vp_gate_values[i] = values[i];
}

int ws_split_gate_passes(void)
{
    if (!s_vp_gate_addr || !s_vp_gate_count)
        return 1;
    // The guest word is read anew on every call, so the answer follows the game's state at once.
    const uint32_t w = psx_read_word(s_vp_gate_addr);
    for (int i = 0; i < s_vp_gate_count; ++i)
        if (s_vp_gate_values[i] == w)
            return 1;
    return 0;
}

// The recency test comes first, so guest memory is not read when no split was drawn lately.
int gpu_last_frame_vertical_split_screen(void) { return ws_split_recent() && ws_split_gate_passes(); }

void gpu_vertical_split_debug(int* split, int* left_age, int* right_age)
{
    if (split)
        *split = gpu_last_frame_vertical_split_screen();
    if (left_age)
        *left_age = split_recent_left_age;
    if (right_age)
        *right_age = split_recent_right_age;
}

// --- linked-list rank ----------------------------------------------------------------------------

void gpu_ws_begin_linked_list(void) { gp0_ot_rank = 0xFFFF; }
void gpu_ws_end_linked_list(void) { gp0_ot_rank = 0xFFFF; }
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t count)
{
    // Empty nodes act as rank markers and nodes with packets keep the current rank. From the
    // initial 0xFFFF the first empty node wraps to 0 and the second gives 1.
    if (count == 0)
        gp0_ot_rank = uint16_t(gp0_ot_rank + 1);
}
// Truncation to 16 bits turns -1 back into the initial 0xFFFF.
void gpu_ws_restore_linked_list_rank(int32_t rank) { gp0_ot_rank = uint16_t(rank); }

// --- debug ---------------------------------------------------------------------------------------

void psx_ws_dbg_gate_frame_snapshot(void)
{
    g_dbg_match_n = s_dbg_match_n;
    g_dbg_match_tagged = s_dbg_match_tagged;
    s_dbg_match_n = s_dbg_match_tagged = 0;
}

int32_t ws_bg_phase_note(uint32_t opcode)
{
    const uint32_t f = ws_frame();
    new_phase_frame(f);
    // Opcodes 0x30 to 0x3F are Gouraud-shaded polygons. The first one ends the backdrop phase for
    // the rest of the frame, so later primitives fail the phase rules of psx_ws_prim_in_backdrop.
    if (opcode >= 48 && opcode <= 63) {
        s_bg_phase_over = 1;
        ws_last_3d_stamp = int32_t(f);
    }
    return int32_t(f);
}

// --- reset ---------------------------------------------------------------------------------------

void gpu_ws_clear_tag_tables(void)
{
    for (UsedTable& u : s_used_tables) {
        // Each step handles the lowest set bit and then removes it. The loop condition also keeps
        // __builtin_ctzll away from 0, for which its result is undefined.
        for (uint64_t bits = u.touched; bits; bits &= bits - 1) {
            UsedTag* block = u.entries + uint32_t(__builtin_ctzll(bits)) * kTouchBlock;
            for (uint32_t i = 0; i < kTouchBlock; ++i)
                block[i].used = 0;
        }
        // Reset only after its blocks are cleared, since the mask is the sole record of where
        // entries were written.
        u.touched = 0;
    }
    ws_background_tags_used = 0;
}

}  // extern "C"
