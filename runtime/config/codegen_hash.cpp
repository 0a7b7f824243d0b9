// The configuration hash in the native-overlay cache key. Its value is a stored key, so the feeding
// order, the labels and the start value must never change.
#include "config/game_config.h"

#include <algorithm>
#include <string_view>
#include <tuple>

namespace VelmoraV4 {

namespace {

// Clears the top three address bits, so the cached and uncached forms of an address hash alike
// where this mask is applied.
constexpr uint32_t kSegmentMask = 0x1FFFFFFF;

// FNV-1a, 32 bits, from a start value of its own.
class ConfigHash {
public:
    // XOR comes before the multiply, as FNV-1a requires; the unsigned product wraps modulo 2^32 by
    // design.
    void byte(uint8_t b) { h_ = (h_ ^ b) * 16777619u; }
    void label(std::string_view s)
    {
        for (const char c : s)
            byte(uint8_t(c));
        // The closing zero byte marks where the name ends, so "ab" followed by 'c' feeds different
        // bytes from "abc" alone.
        byte(0);
    }
    // Shifting feeds the low byte first whatever the host byte order: 0x12345678 goes in as 78,
    // 56, 34, 12.
    void word(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            byte(uint8_t(v >> (8 * i)));
    }
    // A flag takes four bytes like any other word, so narrowing it to one byte would change the
    // stored keys.
    void flag(bool f) { word(f ? 1 : 0); }

    // A plain address list: sorted, repeats dropped, counted.
    void words(std::string_view name, std::vector<uint32_t> list)
    {
        // The list is a by-value copy, so sorting leaves the configuration untouched. {8, 4, 8}
        // feeds the name, the count 2, then 4 and 8; order and repeats in the config file
        // therefore do not affect the hash.
        label(name);
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        word(uint32_t(list.size()));
        for (const uint32_t v : list)
            word(v);
    }
    // An empty list feeds nothing here, while words would still feed the name and a zero count.
    // Swapping one for the other changes the hash of every configuration whose list is empty.
    void words_if_any(std::string_view name, const std::vector<uint32_t>& list)
    {
        if (!list.empty())
            words(name, list);
    }

    // A record list sorted by key (a tuple of words), each record fed by feed.
    template <class T, class Key, class Feed>
    void records(std::string_view name, std::vector<T> list, Key key, Feed feed)
    {
        // Works on its own copy as words does, but keeps repeats, and they count towards the size.
        // The key only decides the order; what reaches the hash is up to feed.
        label(name);
        std::sort(list.begin(), list.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
        word(uint32_t(list.size()));
        for (const T& r : list)
            feed(r);
    }

    uint32_t value() const { return h_; }

private:
    uint32_t h_ = 0x8FA669A6;
};

}  // namespace

// Reduces the settings listed here to one 32-bit value without modifying cfg. Some lists are fed
// even when empty and others are skipped entirely, label included; that choice is part of the
// stored key just as the order is.
uint32_t overlay_codegen_config_hash(const GameConfig& cfg)
{
    ConfigHash h;
    h.words("sprite_tag_funcs", cfg.ws_sprite_tag_funcs);
    h.words("mod_function_entry_funcs", cfg.mod_function_entry_funcs);
    if (!cfg.ws_cull_masked_reject.empty())
        h.records(
            "cull_masked_reject", cfg.ws_cull_masked_reject,
            [](const WidescreenMaskedRejectSite& s) { return s.address & kSegmentMask; },
            [&](const WidescreenMaskedRejectSite& s) {
                // The masked address is used for sorting and for feeding, so 0x80010000 and
                // 0x00010000 give the same hash.
                h.word(s.address & kSegmentMask);
                h.word(s.expected);
                h.word(s.reject_mask);
            });
    h.words_if_any("mod_instruction_sites", cfg.mod_instruction_sites);
    // read_mod_immediate_sites refuses two sites with the same masked address and expected word,
    // so for sites it loaded this key leaves no ties.
    if (!cfg.mod_immediate_sites.empty())
        h.records(
            "mod_immediate_sites", cfg.mod_immediate_sites,
            [](const ModImmediateSite& s) { return std::tuple(s.address & kSegmentMask, s.expected); },
            [&](const ModImmediateSite& s) {
                h.word(s.address & kSegmentMask);
                h.word(s.expected);
                h.word(s.group);
                // The count separates one site's values from the next record. The values are fed
                // in their listed order, so reordering them changes the hash.
                h.word(uint32_t(s.values.size()));
                for (const uint16_t v : s.values)
                    h.word(v);
            });
    h.words("cull_bias", cfg.ws_cull_bias_sites);
    h.words_if_any("cull_bias_lower", cfg.ws_cull_bias_lower_sites);
    h.words("cull_range", cfg.ws_cull_range_sites);
    h.words("cull_a1", cfg.ws_cull_a1_sites);
    h.words("cull_screen_x", cfg.ws_cull_screen_x_sites);
    h.words("cull_slti", cfg.ws_cull_slti_sites);
    h.words("cull_slti_lower", cfg.ws_cull_slti_lower_sites);
    h.words("cull_bltz", cfg.ws_cull_bltz_sites);
    h.words("cull_negsub", cfg.ws_cull_negsub_sites);
    h.words("cull_vxrange", cfg.ws_cull_vxrange_sites);
    h.words("cull_depth", cfg.ws_cull_depth_sites);
    h.words("cull_plane_nx", cfg.ws_cull_plane_nx_sites);
    h.words("cull_xclip_load", cfg.ws_cull_xclip_load_sites);
    h.words("cull_nclip_keep", cfg.ws_cull_nclip_keep_sites);
    h.words("cull_nclip_exact", cfg.ws_cull_nclip_exact_sites);
    h.words("cull_branch_keep", cfg.ws_cull_branch_keep_sites);
    h.words("cull_w_imms", cfg.ws_cull_screen_w_imms);
    h.words("cull_h_imms", cfg.ws_cull_screen_h_imms);
    h.words("backdrop_x", cfg.ws_backdrop_x_sites);
    h.words("backdrop_unsquash", cfg.ws_backdrop_unsquash_funcs);
    h.words_if_any("cull_bgez", cfg.ws_cull_bgez_sites);
    // The effective width is hashed only when there are sites to go with it; without any, a change
    // of width leaves the key alone.
    if (!cfg.ws_cull_clip_edge_x_load_sites.empty()) {
        h.words("cull_clip_edge_x_load", cfg.ws_cull_clip_edge_x_load_sites);
        h.word(ws_effective_clip_edge_width(cfg));
    }
    h.words_if_any("local_viewport_width", cfg.local_viewport_width_sites);
    // One label covers the two flags and the three words after it. Nothing but position tells them
    // apart, so swapping two lines would change the key.
    h.label("flags");
    h.flag(cfg.ws_cull_auto_screen_x);
    h.flag(cfg.ws_cull_auto_backdrop);
    h.word(cfg.ws_bg2d.init_func);
    h.word(cfg.ws_cull_guard_pixels);
    h.word(cfg.ws_cull_activation_guard_pixels);
    // Addresses in this list are fed as written, without the segment mask, so two spellings of one
    // address give different hashes.
    h.records(
        "signed_x_bounds", cfg.ws_signed_x_bound,
        [](const WidescreenSignedBoundSite& s) { return std::tuple(s.address, s.expected); },
        [&](const WidescreenSignedBoundSite& s) {
            h.word(s.address);
            h.word(s.expected);
        });
    h.records(
        "cull_keep", cfg.ws_cull_keep,
        [](const WidescreenCullKeepSite& s) { return std::tuple(s.address, s.expected, s.result); },
        [&](const WidescreenCullKeepSite& s) {
            h.word(s.address);
            h.word(s.expected);
            h.word(s.result);
        });
    if (!cfg.ws_cull_scale.empty())
        h.records(
            "cull_scale", cfg.ws_cull_scale, [](const WidescreenCullScaleSite& s) { return s.address; },
            [&](const WidescreenCullScaleSite& s) {
                h.word(s.address);
                h.word(s.expected);
                h.word(s.operand);
                h.word(s.half_extent);
            });
    h.records(
        "cull_angle", cfg.ws_cull_angle,
        [](const WidescreenAngleSite& s) { return std::tuple(s.address, s.expected); },
        [&](const WidescreenAngleSite& s) {
            h.word(s.address);
            h.word(s.expected);
        });
    h.records(
        "aspect_cone", cfg.ws_cull_aspect_cone_sites,
        [](const WidescreenAspectConeSite& s) { return std::tuple(s.address, s.expected); },
        [&](const WidescreenAspectConeSite& s) {
            h.word(s.address);
            h.word(s.expected);
            h.word(s.cosine_threshold);
            h.word(s.object_reg);
            h.word(s.x_reg);
            h.word(s.z_reg);
            h.word(s.y_reg);
            h.flag(s.queue_guard);
        });
    // These settings are fed even when the site list above is empty, first eight single words and
    // then three arrays of exactly three words.
    const WidescreenAspectConeConfig& ac = cfg.ws_cull_aspect_cone;
    for (const uint32_t w : {ac.forward_addr, ac.object_type_offset, ac.object_reg, ac.x_reg, ac.z_reg, ac.y_reg,
                             ac.hysteresis_pixels, ac.queue_reserve})
        h.word(w);
    for (const uint32_t* three : {ac.queue_count_addrs, ac.queue_capacities, ac.queue_type_masks})
        for (int i = 0; i < 3; ++i)
            h.word(three[i]);
    // The sort key covers all the fields that are fed, so patches that tie are identical and their
    // order cannot matter.
    h.records(
        "instruction_patches", cfg.patches,
        [](const RecompilerPatch& p) { return std::tuple(p.address & kSegmentMask, p.expected, p.replacement); },
        [&](const RecompilerPatch& p) {
            h.word(p.address & kSegmentMask);
            h.word(p.expected);
            h.word(p.replacement);
        });
    // Written out by hand because it differs from words: the flag sits between label and count,
    // and repeats are kept. {8, 4, 8} feeds the count 3, then 4, 8, 8.
    h.label("load_charge_batch");
    h.flag(cfg.load_charge_batch);
    std::vector<uint32_t> batch = cfg.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());
    h.word(uint32_t(batch.size()));
    for (const uint32_t v : batch)
        h.word(v);
    return h.value();
}

}  // namespace VelmoraV4
