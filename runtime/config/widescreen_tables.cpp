/*
 * Reads the [widescreen] table with its cull, bg2d, backdrop and dome sub-tables into the ws_
 * members of a GameConfig. read_widescreen_tables is the entry: it takes the plain keys first,
 * then handles each sub-table that is present. Many entries pair a code address with the MIPS
 * instruction word expected there, and the readers decode that word to refuse instructions of the
 * wrong kind. A bad value throws at once, after earlier values have been stored, so a GameConfig
 * may be partly filled after an exception. ws_effective_clip_edge_width works on the stored
 * result.
 */
#include "game_tables.h"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

namespace VelmoraV4 {

namespace {

// Clearing the top three bits turns both 0x80012340 and 0xA0012340 into 0x00012340, so the
// duplicate checks see one address where the text shows two.
constexpr uint32_t kSegmentMask = 0x1FFFFFFF;    // KUSEG/KSEG0/KSEG1 aliases of one site meet
constexpr uint32_t kAlignedSegment = 0x1FFFFFFC;  // the same, on the instruction's word

// MIPS instruction fields: the opcode is in bits 31..26, rs in 25..21 and rt in 20..16. For
// 0x24020140 they are 9, 0 and 2, with 0x140 in the low half, which is ADDIU loading 320 into
// register 2.
constexpr uint32_t opcode_of(uint32_t w) { return w >> 26; }
constexpr uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
constexpr uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }

constexpr uint32_t kOpAddi = 0x08, kOpAddiu = 0x09, kOpSlti = 0x0A, kOpOri = 0x0D, kOpLui = 0x0F;

// SLT or SLTU: SPECIAL with funct 0x2A or 0x2B.
constexpr bool is_slt_or_sltu(uint32_t w) { return (w & 0xFC00003E) == 0x2A; }

// Puts the configuration path in front of the message. Since it never returns, code after a failed
// check may rely on the condition without an else or a return.
[[noreturn]] void fail(const GameConfig& cfg, std::string_view what)
{
    throw std::runtime_error(fmt::format("{}: {}", cfg.config_path.string(), what));
}

// An integer key whose value outside [lo, hi] (compared unsigned, so a negative value is out) fails.
uint32_t bounded(const toml::value& table, const char* key, uint64_t lo, uint64_t hi, const GameConfig& cfg,
                 std::string_view message, int64_t absent)
{
    // The absent value goes through the same check as a written one, so it must lie in the range
    // unless the caller has already tested that the key exists. A written -1 becomes the largest
    // uint64_t and fails the upper bound.
    const int64_t v = key_int(table, key).value_or(absent);
    if (uint64_t(v) < lo || uint64_t(v) > hi)
        fail(cfg, message);
    return uint32_t(v);
}

// An integer key that gives dflt when it is absent or holds another type.
int64_t lenient_int(const toml::value& table, const char* key, int64_t dflt)
{
    // Unlike in bounded, a value of another type is no error here: hysteresis_pixels written as
    // the string "4" counts as absent and gives 0.
    if (!table.contains(key) || !table.at(key).is_integer())
        return dflt;
    return table.at(key).as_integer();
}

// The key must be present and hold a string, otherwise toml::find throws; an address or
// instruction word written as a bare TOML integer is therefore refused.
uint32_t required_hex(const toml::value& entry, const char* key, const std::string& field)
{
    return parse_hex(toml::find<std::string>(entry, key), field);
}

// Returns a reference into table, so table must outlive its use. A missing key or a value that is
// not an array throws, which is why optional arrays are tested with contains first.
const toml::array& entries(const toml::value& table, const char* key)
{
    return toml::find(table, key).as_array();
}

void read_plain_keys(const toml::value& ws, GameConfig& cfg)
{
    take_hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs", cfg.ws_sprite_tag_funcs);
    if (const auto v = key_hex(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr"))
        cfg.ws_sprite_anchor_addr = *v;
    // Tested on the stored members once both keys have been read, so the order of the keys in the
    // configuration does not matter. An anchor of 0 counts as not set.
    if (!cfg.ws_sprite_tag_funcs.empty() && cfg.ws_sprite_anchor_addr == 0)
        fail(cfg, "[widescreen] sprite_tag_funcs requires sprite_anchor_addr");
    take_bool(ws, "hud_sprt_squash", cfg.ws_hud_sprt_squash);
    take_bool(ws, "auto_ui_squash", cfg.ws_auto_ui_squash);
    if (const auto anchor = key_string(ws, "auto_ui_anchor")) {
        if (*anchor != "edges" && *anchor != "in_place")
            fail(cfg, fmt::format("[widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", *anchor));
        // Only the two accepted spellings get this far, so testing for one settles the other.
        cfg.ws_auto_ui_anchor = *anchor == "in_place" ? 1 : 0;
    }
    if (const auto size = key_string(ws, "auto_ui_size")) {
        if (*size != "original" && *size != "proportional")
            fail(cfg, fmt::format("[widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"", *size));
        cfg.ws_auto_ui_size = *size == "proportional" ? 1 : 0;
    }
    take_bool(ws, "full_2d", cfg.ws_full_2d);
    take_bool(ws, "gte_game_mode", cfg.ws_gte_game_mode);
    take_bool(ws, "precise_nclip", cfg.ws_precise_nclip);

    const bool has_state_addr = ws.contains("gameplay_state_addr");
    // Comparing the two presence flags catches either key standing alone; both or neither passes.
    if (has_state_addr != ws.contains("gameplay_state_values"))
        fail(cfg, "[widescreen] gameplay_state_addr and gameplay_state_values must be set together");
    if (has_state_addr) {
        cfg.ws_gameplay_state_addr = *key_hex(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr");
        take_hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values", cfg.ws_gameplay_state_values);
        // The pair check looks at presence only and would let an empty array through, hence this
        // separate test.
        if (cfg.ws_gameplay_state_values.empty())
            fail(cfg, "[widescreen] gameplay_state_values must not be empty");
    }

    take_bool(ws, "native_wide", cfg.ws_native_wide);
    take_bool(ws, "nw_hud_corners", cfg.ws_nw_hud_corners);
    const bool has_hud_lo = ws.contains("nw_left_hud_packet_lo");
    if (has_hud_lo != ws.contains("nw_left_hud_packet_hi"))
        fail(cfg, "[widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together");
    if (has_hud_lo) {
        cfg.ws_nw_left_hud_packet_lo = *key_hex(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
        cfg.ws_nw_left_hud_packet_hi = *key_hex(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
        // Equal ends are refused as well as reversed ones, so a pair accepted here has lo < hi.
        if (cfg.ws_nw_left_hud_packet_lo >= cfg.ws_nw_left_hud_packet_hi)
            fail(cfg, "[widescreen] nw_left_hud_packet range is empty or reversed");
    }
    take_bool(ws, "nw_backdrop", cfg.ws_nw_backdrop);
    take_bool(ws, "clear_reveal", cfg.ws_clear_reveal);
    take_bool(ws, "nw_flat_backdrop", cfg.ws_nw_flat_backdrop);
    take_bool(ws, "nw_phase_backdrop", cfg.ws_nw_phase_backdrop);
    take_bool(ws, "nw_textured_edges", cfg.ws_nw_textured_edges);
    if (const auto scale = key_int(ws, "nw_textured_edge_scale")) {
        // The unsigned casts move negative values far above 400, so -100 is refused. 0 lies
        // outside the range and is let through as its own case.
        if (*scale != 0 && (uint64_t(*scale) < 100 || uint64_t(*scale) > 400))
            fail(cfg, "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]");
        cfg.ws_nw_textured_edge_scale = int32_t(*scale);
    }
    take_bool(ws, "nw_full_mirror", cfg.ws_nw_full_mirror);

    if (ws.contains("signed_x_bound")) {
        // Holds the masked addresses met so far in this array, while the stored site keeps its
        // address as written. insert(...).second is false when the address is already in the set.
        std::set<uint32_t> seen;
        for (const toml::value& e : entries(ws, "signed_x_bound")) {
            WidescreenSignedBoundSite site;
            site.address = required_hex(e, "address", "widescreen.signed_x_bound.address");
            site.expected = required_hex(e, "expected", "widescreen.signed_x_bound.expected");
            // The expected word must build a constant: LUI, or ADDIU/ORI from $zero. The further
            // checks apply only to the latter two, where the low half holds the whole value.
            // 0x24020140 passes; 0x24420140 fails because its rs is 2.
            const uint32_t op = opcode_of(site.expected);
            if (op != kOpLui && op != kOpAddiu && op != kOpOri)
                fail(cfg, "[[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI");
            if (op != kOpLui) {
                if (rs_of(site.expected) != 0)
                    fail(cfg, "[[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero");
                // Register 0 is hardwired to zero on MIPS, so an instruction that targets it would
                // load nothing.
                if (rt_of(site.expected) == 0)
                    fail(cfg, "[[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero");
                if ((site.expected & 0xFFFF) == 0)
                    fail(cfg, "[[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge");
            }
            if (!seen.insert(site.address & kSegmentMask).second)
                fail(cfg, fmt::format("duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", site.address));
            cfg.ws_signed_x_bound.push_back(site);
        }
    }

    take_bool(ws, "offer", cfg.ws_offer);
    take_bool(ws, "offer_ultrawide", cfg.ws_offer_ultrawide);
    take_bool(ws, "adaptive_view", cfg.ws_adaptive_view);
}

void read_masked_reject(const toml::value& cull, GameConfig& cfg)
{
    std::set<uint32_t> seen;
    for (const toml::value& e : entries(cull, "masked_reject")) {
        WidescreenMaskedRejectSite site;
        site.address = required_hex(e, "address", "widescreen.cull.masked_reject.address");
        site.expected = required_hex(e, "expected", "widescreen.cull.masked_reject.expected");
        site.reject_mask = required_hex(e, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
        // The mask covers the opcode and rt, so this matches BNE with rt = $zero; 0x14400005
        // passes with rs = 2. If rs were $zero too, the branch would compare zero with zero and
        // never be taken, so that form is excluded.
        const bool bne_against_zero = (site.expected & 0xFC1F0000) == 0x14000000 && rs_of(site.expected) != 0;
        if (site.address % 4 != 0 || !bne_against_zero || site.reject_mask == 0)
            throw std::runtime_error("masked_reject needs aligned BNE reg,zero and nonzero reject_mask");
        if (!seen.insert(site.address & kAlignedSegment).second)
            throw std::runtime_error("duplicate masked_reject address");
        cfg.ws_cull_masked_reject.push_back(site);
        // Tested after the append and on the whole vector: 256 sites pass and the 257th throws.
        // Sites that were already in cfg count too.
        if (cfg.ws_cull_masked_reject.size() > 256)
            throw std::runtime_error("masked_reject supports at most 256 sites");
    }
}

void read_keep(const toml::value& cull, GameConfig& cfg)
{
    std::set<uint32_t> seen;
    for (const toml::value& e : entries(cull, "keep")) {
        WidescreenCullKeepSite site;
        site.address = required_hex(e, "address", "widescreen.cull.keep.address");
        site.expected = required_hex(e, "expected", "widescreen.cull.keep.expected");
        const int64_t result = toml::find<toml::integer>(e, "result");
        // The mask leaves out the lowest opcode bit, so opcodes 0x0A and 0x0B, SLTI and SLTIU,
        // match together.
        const bool slti_or_sltiu = (site.expected & 0xF8000000) == 0x28000000;
        if (!slti_or_sltiu && !is_slt_or_sltu(site.expected))
            fail(cfg, "[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU");
        // The four accepted compares can write only 0 or 1, so result is held to values the
        // instruction itself could give. The check runs on the 64-bit number, before it is
        // narrowed.
        if (result != 0 && result != 1)
            fail(cfg, "[[widescreen.cull.keep]] result must be 0 or 1");
        site.result = uint32_t(result);
        if (!seen.insert(site.address & kSegmentMask).second)
            fail(cfg, fmt::format("duplicate [[widescreen.cull.keep]] address 0x{:08X}", site.address));
        cfg.ws_cull_keep.push_back(site);
    }
}

void read_scale(const toml::value& cull, GameConfig& cfg)
{
    std::set<uint32_t> seen;
    for (const toml::value& e : entries(cull, "scale")) {
        WidescreenCullScaleSite site;
        site.address = required_hex(e, "address", "widescreen.cull.scale.address");
        site.expected = required_hex(e, "expected", "widescreen.cull.scale.expected");
        const std::string operand = toml::find<std::string>(e, "operand");
        if (operand != "rs" && operand != "rt")
            fail(cfg, "[[widescreen.cull.scale]] operand must be rs or rt");
        site.operand = operand == "rt" ? 1 : 0;
        const int64_t half = toml::find<toml::integer>(e, "half_extent");
        if (half < 1 || half > 1024)
            fail(cfg, "[[widescreen.cull.scale]] half_extent must be 1..1024");
        site.half_extent = uint32_t(half);
        // Only the register forms qualify. In SLTI and SLTIU rt is the destination, so an operand
        // of "rt" would not name a compared value.
        if (!is_slt_or_sltu(site.expected))
            fail(cfg, "[[widescreen.cull.scale]] expected must be SLT/SLTU");
        if (!seen.insert(site.address & kSegmentMask).second)
            fail(cfg, fmt::format("duplicate [[widescreen.cull.scale]] address 0x{:08X}", site.address));
        cfg.ws_cull_scale.push_back(site);
    }
}

void read_angle(const toml::value& cull, GameConfig& cfg)
{
    std::set<uint32_t> seen;
    for (const toml::value& e : entries(cull, "angle")) {
        WidescreenAngleSite site;
        site.address = required_hex(e, "address", "widescreen.cull.angle.address");
        site.expected = required_hex(e, "expected", "widescreen.cull.angle.expected");
        const uint32_t op = opcode_of(site.expected);
        // The cast sign-extends the immediate as the processor does: 0x24020200 gives 512 and
        // passes, while 0x2402FFFF gives -1 and fails.
        const int32_t imm = int16_t(site.expected & 0xFFFF);
        if (rs_of(site.expected) != 0 || (op != kOpAddi && op != kOpAddiu) || imm < 1 || imm > 1023)
            fail(cfg, "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]");
        if (site.address % 4 != 0)
            fail(cfg, fmt::format("cull-angle address 0x{:08X} is not instruction-aligned", site.address));
        if (!seen.insert(site.address & kAlignedSegment).second)
            fail(cfg, fmt::format("duplicate cull-angle address 0x{:08X}", site.address));
        cfg.ws_cull_angle.push_back(site);
    }
}

// Reads the cone's shared values first, then its three queues, then its sites. The order matters
// because later parts use earlier ones: the queues are checked against queue_reserve, and each
// site's register lookup is given the cone's registers.
void read_aspect_cone(const toml::value& cone, GameConfig& cfg)
{
    const WidescreenKeys keys(cone, cfg.config_path);
    WidescreenAspectConeConfig& ac = cfg.ws_cull_aspect_cone;
    ac.forward_addr = required_hex(cone, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
    const int64_t type_offset = toml::find<toml::integer>(cone, "object_type_offset");
    // The order is object, x, z, y, so regs[2] is z and regs[3] is y. The assignments below and
    // the per-site lookups depend on these positions.
    const int64_t regs[4] = {toml::find<toml::integer>(cone, "object_reg"), toml::find<toml::integer>(cone, "x_reg"),
                             toml::find<toml::integer>(cone, "z_reg"), toml::find<toml::integer>(cone, "y_reg")};
    const int64_t hysteresis = lenient_int(cone, "hysteresis_pixels", 0);
    const int64_t reserve = lenient_int(cone, "queue_reserve", 0);
    if (uint64_t(type_offset) > 65535)
        fail(cfg, "[widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]");
    for (const int64_t r : regs)
        if (uint64_t(r) > 31)
            fail(cfg, "[widescreen.cull.aspect_cone] register indices must be in [0, 31]");
    if (uint64_t(hysteresis) > 256 || uint64_t(reserve) > 256)
        fail(cfg, "[widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]");
    // A MIPS halfword access needs an even address; the queue count addresses are held to the same
    // rule below.
    if (ac.forward_addr & 1)
        fail(cfg, "[widescreen.cull.aspect_cone] forward_addr must be halfword-aligned");
    ac.object_type_offset = uint32_t(type_offset);
    ac.object_reg = uint32_t(regs[0]);
    ac.x_reg = uint32_t(regs[1]);
    ac.z_reg = uint32_t(regs[2]);
    ac.y_reg = uint32_t(regs[3]);
    ac.hysteresis_pixels = uint32_t(hysteresis);
    ac.queue_reserve = uint32_t(reserve);

    // One buffer serves both triples, so the count addresses must be copied out before it is
    // filled again with the type masks.
    std::array<uint32_t, 3> triple{};
    keys.triple("queue_count_addrs", triple);
    std::copy(triple.begin(), triple.end(), ac.queue_count_addrs);
    const toml::array& capacities = entries(cone, "queue_capacities");
    // Must come before the loop, which indexes three elements without looking at the size again.
    if (capacities.size() != 3)
        fail(cfg, "[widescreen.cull.aspect_cone] queue_capacities must contain exactly three values");
    int64_t capacity[3];
    for (size_t i = 0; i < 3; ++i) {
        capacity[i] = toml::get<toml::integer>(capacities[i]);
        if (capacity[i] < 0)
            fail(cfg, "[widescreen.cull.aspect_cone] queue_capacities values must be non-negative");
    }
    keys.triple("queue_type_masks", triple);
    std::copy(triple.begin(), triple.end(), ac.queue_type_masks);
    // Each mask is compared only with those of earlier queues, which still covers each pair once.
    // 0x3 and 0x6 share bit 1 and are refused, so no bit belongs to two queues.
    for (size_t q = 0; q < 3; ++q) {
        if (ac.queue_count_addrs[q] & 1)
            fail(cfg, "[widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned");
        if (capacity[q] < 1 || capacity[q] > 32767)
            fail(cfg, "[widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]");
        // Equality fails too: a reserve of 8 needs a capacity of at least 9, so that one slot
        // remains outside the reserve.
        if (ac.queue_reserve >= uint64_t(capacity[q]))
            fail(cfg, "[widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity");
        for (size_t earlier = 0; earlier < q; ++earlier)
            if (ac.queue_type_masks[q] & ac.queue_type_masks[earlier])
                fail(cfg, "[widescreen.cull.aspect_cone] queue_type_masks must not overlap");
        ac.queue_capacities[q] = uint32_t(capacity[q]);
    }

    // The contains test goes first because entries throws for a missing key; this way an absent
    // array and an empty one give the same message.
    if (!cone.contains("sites") || entries(cone, "sites").empty())
        fail(cfg, "[widescreen.cull.aspect_cone] requires at least one [[...sites]] entry");
    std::set<uint32_t> seen;
    for (const toml::value& e : entries(cone, "sites")) {
        WidescreenAspectConeSite site;
        site.address = required_hex(e, "address", "widescreen.cull.aspect_cone.sites.address");
        site.expected = required_hex(e, "expected", "widescreen.cull.aspect_cone.sites.expected");
        // Only signed compares match, since SLTIU has opcode 0x0B and SLTU has funct 0x2B. Unlike
        // is_slt_or_sltu, the SLT mask below also requires the shift-amount bits to be zero.
        const bool slti = opcode_of(site.expected) == kOpSlti;
        const bool slt = (site.expected & 0xFC0007FF) == 0x2A;  // SPECIAL, shamt 0, funct SLT
        if (!slti && !slt)
            fail(cfg, "[[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT");
        // Without a threshold an SLTI's immediate is taken as written, unsigned.
        const int64_t threshold = lenient_int(e, "cosine_threshold", slti ? int64_t(site.expected & 0xFFFF) : 0);
        // An SLT without cosine_threshold arrives here as 0 and fails. An SLTI such as 0x28420200
        // supplies 512 by itself, while an immediate of 0xFF00 reads as 65280 and fails, so it
        // needs an explicit threshold.
        if (threshold < 1 || threshold > 1023)
            fail(cfg, "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)");
        site.cosine_threshold = uint32_t(threshold);
        const WidescreenKeys site_keys(e, cfg.config_path);
        site.object_reg = site_keys.reg("object_reg", regs[0]);
        site.x_reg = site_keys.reg("x_reg", regs[1]);
        site.z_reg = site_keys.reg("z_reg", regs[2]);
        site.y_reg = site_keys.reg("y_reg", regs[3]);
        // Defaults to true, and a value that is not a boolean is ignored; only an explicit false
        // turns the guard off.
        site.queue_guard = e.contains("queue_guard") && e.at("queue_guard").is_boolean() ? e.at("queue_guard").as_boolean()
                                                                                          : true;
        if (site.address % 4 != 0)
            fail(cfg, fmt::format("aspect-cone address 0x{:08X} is not instruction-aligned", site.address));
        if (!seen.insert(site.address & kAlignedSegment).second)
            fail(cfg, fmt::format("duplicate aspect-cone address 0x{:08X}", site.address));
        cfg.ws_cull_aspect_cone_sites.push_back(site);
    }
}

void read_cull(const toml::value& cull, GameConfig& cfg)
{
    const WidescreenKeys keys(cull, cfg.config_path);
    keys.list("bias_sites", cfg.ws_cull_bias_sites);
    keys.list("bias_lower_sites", cfg.ws_cull_bias_lower_sites);
    keys.list("range_sites", cfg.ws_cull_range_sites);
    keys.list("a1_sites", cfg.ws_cull_a1_sites);
    keys.list("screen_x_sites", cfg.ws_cull_screen_x_sites);
    keys.list("slti_sites", cfg.ws_cull_slti_sites);
    keys.list("slti_lower_sites", cfg.ws_cull_slti_lower_sites);
    keys.list("bltz_sites", cfg.ws_cull_bltz_sites);
    keys.list("negsub_sites", cfg.ws_cull_negsub_sites);
    keys.list("vxrange_sites", cfg.ws_cull_vxrange_sites);
    keys.list("depth_sites", cfg.ws_cull_depth_sites);
    keys.list("plane_nx_sites", cfg.ws_cull_plane_nx_sites);
    keys.list("xclip_load_sites", cfg.ws_cull_xclip_load_sites);
    keys.list("nclip_keep_sites", cfg.ws_cull_nclip_keep_sites);
    keys.list("nclip_exact_sites", cfg.ws_cull_nclip_exact_sites);
    keys.list("branch_keep_sites", cfg.ws_cull_branch_keep_sites);
    keys.list("bgez_sites", cfg.ws_cull_bgez_sites);
    keys.list("clip_edge_x_load_sites", cfg.ws_cull_clip_edge_x_load_sites);
    // Presence is tested first because the absent value 0 lies outside 1..1024 and would throw. A
    // missing key leaves the member alone, and ws_effective_clip_edge_width treats 0 there as not
    // set.
    if (cull.contains("clip_edge_width"))
        cfg.ws_cull_clip_edge_width =
            bounded(cull, "clip_edge_width", 1, 1024, cfg, "[widescreen.cull] clip_edge_width must be 1..1024", 0);
    if (cull.contains("masked_reject"))
        read_masked_reject(cull, cfg);
    if (cull.contains("keep"))
        read_keep(cull, cfg);
    if (cull.contains("scale"))
        read_scale(cull, cfg);
    if (cull.contains("angle"))
        read_angle(cull, cfg);
    if (cull.contains("aspect_cone"))
        read_aspect_cone(toml::find(cull, "aspect_cone"), cfg);
    // Written even when the key is missing: the absent value 0 is within the range and replaces
    // whatever the member held. The activation guard behaves the same way.
    cfg.ws_cull_guard_pixels =
        bounded(cull, "guard_pixels", 0, 256, cfg, "[widescreen.cull] guard_pixels must be in [0, 256]", 0);
    cfg.ws_cull_activation_guard_pixels = bounded(cull, "activation_guard_pixels", 0, 256, cfg,
                                                  "[widescreen.cull] activation_guard_pixels must be in [0, 256]", 0);
    // A present key replaces the default pair, even as an empty array.
    if (cull.contains("screen_w_imms")) {
        // The order of the elements matters, because ws_effective_clip_edge_width may take the
        // first one as the clip width.
        cfg.ws_cull_screen_w_imms.clear();
        keys.list("screen_w_imms", cfg.ws_cull_screen_w_imms);
    }
    if (cull.contains("screen_h_imms")) {
        cfg.ws_cull_screen_h_imms.clear();
        keys.list("screen_h_imms", cfg.ws_cull_screen_h_imms);
    }
    take_bool(cull, "auto_screen_x", cfg.ws_cull_auto_screen_x);
    take_bool(cull, "auto_backdrop", cfg.ws_cull_auto_backdrop);
}

void read_bg2d(const toml::value& bg, GameConfig& cfg)
{
    const WidescreenKeys keys(bg, cfg.config_path);
    WidescreenBg2dConfig& b = cfg.ws_bg2d;
    b.count_site = keys.address("count_site");
    b.startcol_site = keys.address("startcol_site");
    b.startx_site = keys.address("startx_site");
    b.stream_left_site = keys.address("stream_left_site");
    b.stream_right_site = keys.address("stream_right_site");
    b.bufbase_site = keys.address("bufbase_site");
    b.cap_site = keys.address("cap_site");
    // Pairs each optional key with a pointer to its member, so that a missing key leaves the
    // member's default in place.
    for (auto [key, member] : {std::pair{"layer_base", &b.layer_base}, std::pair{"ring_base", &b.ring_base},
                               std::pair{"map_size_addr", &b.map_size_addr},
                               std::pair{"layer_stride_addr", &b.layer_stride_addr}})
        if (bg.contains(key))
            *member = keys.address(key);
    b.ring_cols = keys.count("ring_cols", b.ring_cols);
    b.layer_count = keys.count("layer_count", b.layer_count);
    b.layer_struct_stride = keys.count("layer_struct_stride", b.layer_struct_stride);
    b.packet_cap = keys.count("packet_cap", b.packet_cap);
    // A power of two has a single set bit, which n & (n - 1) clears: 64 & 63 is 0, while 48 & 47
    // is 32 and throws.
    if ((b.ring_cols & (b.ring_cols - 1)) != 0)
        throw std::runtime_error("widescreen.bg2d.ring_cols must be a power of two");
    b.init_func = keys.address("init_func");
}

}  // namespace

void read_widescreen_tables(const toml::value& root, GameConfig& cfg)
{
    // Without a [widescreen] table cfg is left untouched, including the members that read_cull
    // would otherwise reset to 0.
    if (!root.contains("widescreen"))
        return;
    const toml::value& ws = toml::find(root, "widescreen");
    (void)ws.as_table();  // a [widescreen] that is not a table is the library's type error
    read_plain_keys(ws, cfg);
    if (ws.contains("cull"))
        read_cull(toml::find(ws, "cull"), cfg);
    if (ws.contains("bg2d"))
        read_bg2d(toml::find(ws, "bg2d"), cfg);
    if (ws.contains("backdrop")) {
        const toml::value& backdrop = toml::find(ws, "backdrop");
        (void)backdrop.as_table();
        take_hex_list(backdrop, "x_sites", "widescreen.backdrop.x_sites", cfg.ws_backdrop_x_sites);
        take_hex_list(backdrop, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs", cfg.ws_backdrop_unsquash_funcs);
    }
    if (ws.contains("dome")) {
        const toml::value& dome = toml::find(ws, "dome");
        (void)dome.as_table();
        take_hex_list(dome, "call_sites", "widescreen.dome.call_sites", cfg.ws_dome_call_sites);
    }
}

uint32_t ws_effective_clip_edge_width(const GameConfig& cfg)
{
    // An explicit width wins, then the first screen width immediate, then 320. With no
    // clip_edge_width and screen_w_imms of 368 and 320, the result is 368. It looks at stored
    // members, so call it after the tables have been read.
    if (cfg.ws_cull_clip_edge_width != 0)
        return cfg.ws_cull_clip_edge_width;
    return cfg.ws_cull_screen_w_imms.empty() ? 320 : cfg.ws_cull_screen_w_imms.front();
}

}  // namespace VelmoraV4
