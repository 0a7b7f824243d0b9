// The [widescreen] tables of game.toml and the overlay code-generation hash.
#include "game_tables_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace game_tables_fixture;
using VelmoraV4::overlay_codegen_config_hash;

// For tests that concern the [widescreen] tables alone; other tables in the text are not read.
const Reader kWs = VelmoraV4::read_widescreen_tables;
// The hash also takes in recompiler patches, so its tests need both readers to fill the same
// config.
const Reader kAll = [](const toml::value& root, GameConfig& cfg) {
    // The recompiler reader is run only when its table is there, which lets the hash tests pass
    // snippets with nothing but [widescreen] in them.
    if (root.contains("recompiler"))
        VelmoraV4::read_recompiler_tables(root, "game.exe", cfg);
    VelmoraV4::read_widescreen_tables(root, cfg);
};

// Most messages start with the file path, but those for masked_reject and bg2d do not, so their
// expected texts are written without this prefix.
const std::string kAt = kPath + ": ";

// A [widescreen.cull.aspect_cone] table with its site array appended by the caller.
std::string cone(const std::string& extra = "", const std::string& masks = R"(["0x1", "0x2", "0x4"])",
                 const std::string& caps = "[8, 8, 8]")
{
    // The extra keys go last but before any new header, so they still belong to this table. Sites
    // must be added after the returned text, because their header starts another table. The
    // default masks 1, 2 and 4 share no bit, and the capacities of 8 leave room for a reserve of
    // up to 7.
    return "[widescreen.cull.aspect_cone]\nforward_addr = \"0x800A0000\"\nobject_type_offset = 4\n"
           "object_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\n"
           "queue_count_addrs = [\"0x800B0000\", \"0x800B0002\", \"0x800B0004\"]\n"
           "queue_capacities = " + caps + "\nqueue_type_masks = " + masks + "\n" + extra;
}
// Builds one array entry; calling it twice and joining the results gives two sites. Extra keys
// land inside this entry and override the table's values for this site only.
std::string cone_site(const std::string& expected, const std::string& extra = "",
                      const std::string& address = "0x80020000")
{
    return "[[widescreen.cull.aspect_cone.sites]]\naddress = \"" + address + "\"\nexpected = \"" + expected + "\"\n" +
           extra;
}

TEST(WidescreenTables, AbsentTablesKeepTheDefaults)
{
    // The document has a [game] table but no [widescreen], so what follows is what a game gets
    // without asking for anything.
    const GameConfig cfg = read(kWs, "[game]\nname = \"x\"\n");
    EXPECT_TRUE(cfg.ws_native_wide);
    EXPECT_TRUE(cfg.ws_offer);
    EXPECT_EQ(cfg.ws_cull_screen_w_imms, (std::vector<uint32_t>{320, 321}));
    EXPECT_EQ(cfg.ws_cull_screen_h_imms, (std::vector<uint32_t>{224, 241}));
    EXPECT_EQ(cfg.ws_bg2d.layer_base, 0x800971F8u);
    EXPECT_EQ(cfg.ws_bg2d.ring_cols, 64u);
    EXPECT_EQ(cfg.ws_bg2d.packet_cap, 1000u);
    EXPECT_TRUE(cfg.ws_sprite_tag_funcs.empty());
    EXPECT_TRUE(cfg.ws_cull_aspect_cone_sites.empty());
    // Zero stands for "no cone table given".
    EXPECT_EQ(cfg.ws_cull_aspect_cone.forward_addr, 0u);
    // The width falls back to 320 when no clip_edge_width is set.
    EXPECT_EQ(VelmoraV4::ws_effective_clip_edge_width(cfg), 320u);
}

TEST(WidescreenTables, PlainKeysAndSubTablesAreStored)
{
    // In TOML a plain key belongs to the last header above it, so the simple [widescreen] keys
    // have to stay ahead of the first [[...]] entry, and those of [widescreen.cull] ahead of its
    // own arrays.
    const GameConfig cfg = read(kWs, R"([widescreen]
sprite_tag_funcs = ["0x80010000", "0x80010000"]
sprite_anchor_addr = "0x800F0000"
auto_ui_anchor = "in_place"
auto_ui_size = "proportional"
gameplay_state_addr = "0x800E0000"
gameplay_state_values = ["3", "4"]
native_wide = false
nw_left_hud_packet_lo = "0x7FFFFFF0"
nw_left_hud_packet_hi = "0x80000010"
nw_textured_edge_scale = 400
offer = false
[[widescreen.signed_x_bound]]
address = "0x80012340"
expected = "0x24020140"
[[widescreen.signed_x_bound]]
address = "0x80012344"
expected = "0x3C028000"
[widescreen.cull]
bias_sites = ["0x80030000"]
bgez_sites = ["0x80030004", "0x80030004"]
screen_w_imms = []
guard_pixels = 256
auto_backdrop = true
[[widescreen.cull.keep]]
address = "0x80040000"
expected = "0x2C410140"
result = 1
[[widescreen.cull.scale]]
address = "0x80040004"
expected = "0x0041102A"
operand = "rt"
half_extent = 1024
[[widescreen.cull.angle]]
address = "0x80040008"
expected = "0x200003FF"
[widescreen.bg2d]
layer_count = 2
[widescreen.backdrop]
x_sites = ["0x80050000"]
[widescreen.dome]
call_sites = ["0x80060000"]
)");
    EXPECT_EQ(cfg.ws_sprite_tag_funcs, (std::vector<uint32_t>{0x80010000, 0x80010000}));  // repeats kept
    // "in_place" and "proportional" are both the second of two names and are stored as 1.
    EXPECT_EQ(cfg.ws_auto_ui_anchor, 1);
    EXPECT_EQ(cfg.ws_auto_ui_size, 1);
    EXPECT_EQ(cfg.ws_gameplay_state_values, (std::vector<uint32_t>{3, 4}));
    EXPECT_FALSE(cfg.ws_native_wide);
    // The range runs from 0x7FFFFFF0 to 0x80000010, across the sign bit. Compared as signed
    // numbers the upper end would be negative and the range would look reversed, so its acceptance
    // shows that the check is unsigned.
    EXPECT_EQ(cfg.ws_nw_left_hud_packet_hi, 0x80000010u);
    // 400 is the largest scale allowed; 401 is among the faults below.
    EXPECT_EQ(cfg.ws_nw_textured_edge_scale, 400);
    EXPECT_FALSE(cfg.ws_offer);
    ASSERT_EQ(cfg.ws_signed_x_bound.size(), 2u);
    // 0x3C028000 is a LUI with the immediate 0x8000, the second accepted form next to the ADDIU of
    // the first entry.
    EXPECT_EQ(cfg.ws_signed_x_bound[1].expected, 0x3C028000u);
    EXPECT_EQ(cfg.ws_cull_bias_sites, (std::vector<uint32_t>{0x80030000}));
    EXPECT_EQ(cfg.ws_cull_bgez_sites.size(), 2u);
    EXPECT_TRUE(cfg.ws_cull_screen_w_imms.empty());  // a present key replaces the defaults
    // Only the width list was written, so the height list next to it keeps its defaults.
    EXPECT_EQ(cfg.ws_cull_screen_h_imms, (std::vector<uint32_t>{224, 241}));
    // Still 320 with the width list now empty, so the fallback cannot be taken from that list.
    EXPECT_EQ(VelmoraV4::ws_effective_clip_edge_width(cfg), 320u);
    EXPECT_EQ(cfg.ws_cull_guard_pixels, 256u);
    EXPECT_TRUE(cfg.ws_cull_auto_backdrop);
    ASSERT_EQ(cfg.ws_cull_keep.size(), 1u);
    EXPECT_EQ(cfg.ws_cull_keep[0].result, 1u);
    ASSERT_EQ(cfg.ws_cull_scale.size(), 1u);
    // The operand name is stored as a number, with "rt" as 1.
    EXPECT_EQ(cfg.ws_cull_scale[0].operand, 1u);
    // 0x200003FF is ADDI with $zero as its source and the immediate 1023, the top of the allowed
    // range. Its target is $zero as well, which is accepted here, though signed_x_bound refuses
    // it.
    EXPECT_EQ(cfg.ws_cull_angle.size(), 1u);
    // Defaults apply key by key: setting layer_count alone leaves the ring size and the addresses
    // of the table as they were.
    EXPECT_EQ(cfg.ws_bg2d.layer_count, 2u);
    EXPECT_EQ(cfg.ws_bg2d.ring_cols, 64u);
    EXPECT_EQ(cfg.ws_bg2d.map_size_addr, 0x800CD338u);
    EXPECT_EQ(cfg.ws_backdrop_x_sites, (std::vector<uint32_t>{0x80050000}));
    EXPECT_EQ(cfg.ws_dome_call_sites, (std::vector<uint32_t>{0x80060000}));
}

TEST(WidescreenTables, AspectConeSitesTakeTheTableRegistersAndThresholds)
{
    // The reserve of 7 is the largest that stays below the capacities of 8. The first site is an
    // SLTI and gives no threshold; the second, 0x0082102A, is an SLT, which has no immediate and
    // so has to name one.
    const GameConfig cfg =
        read(kWs, cone("queue_reserve = 7\nhysteresis_pixels = \"ignored\"\n") + cone_site("0x28820200") +
                      cone_site("0x0082102A", "cosine_threshold = 900\nx_reg = 9\nqueue_guard = false\n", "0x80020004"));
    const auto& ac = cfg.ws_cull_aspect_cone;
    EXPECT_EQ(ac.queue_reserve, 7u);
    EXPECT_EQ(ac.hysteresis_pixels, 0u);  // not an integer: 0
    EXPECT_EQ(ac.queue_capacities[2], 8u);
    // Fatal on a mismatch, because both entries are indexed next.
    ASSERT_EQ(cfg.ws_cull_aspect_cone_sites.size(), 2u);
    const auto& slti = cfg.ws_cull_aspect_cone_sites[0];
    // The low half of 0x28820200 is 0x0200, which is 512.
    EXPECT_EQ(slti.cosine_threshold, 512u);  // the SLTI immediate
    // Not given for this site, so it comes from the table's x_reg of 5.
    EXPECT_EQ(slti.x_reg, 5u);
    EXPECT_TRUE(slti.queue_guard);
    const auto& slt = cfg.ws_cull_aspect_cone_sites[1];
    EXPECT_EQ(slt.cosine_threshold, 900u);
    // The site's own x_reg wins, while y_reg in the next check still comes from the table:
    // registers are overridden one at a time.
    EXPECT_EQ(slt.x_reg, 9u);
    EXPECT_EQ(slt.y_reg, 7u);
    EXPECT_FALSE(slt.queue_guard);
}

TEST(WidescreenTables, FaultsGiveTheirMessages)
{
    const std::string ws = "[widescreen]\n";
    const std::string cull = "[widescreen.cull]\n";
    const std::string bg = "[widescreen.bg2d]\n";
    // Takes the address and the instruction word as text, so a row can choose the exact spelling
    // that the message will quote.
    auto sxb = [](const char* address, const char* expected) {
        return std::string("[[widescreen.signed_x_bound]]\naddress = \"") + address + "\"\nexpected = \"" + expected +
               "\"\n";
    };
    // Makes count valid entries and then, if address is not null, one more entry of the caller's
    // choice. With a count of 0 the chosen entry stands alone; with a null address the other two
    // pointers are not used.
    auto rejects = [](int count, const char* address, const char* expected, const char* mask) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            // The text is "0x" and eight digits plus the terminator, 11 characters, so it fits.
            char site[16];
            // Steps of 4 keep the sites aligned and distinct: 256 of them run from 0x80040000 to
            // 0x800403FC. Repeated addresses would set off the duplicate check before the limit
            // could be tested.
            std::snprintf(site, sizeof site, "0x%08X", 0x80040000u + uint32_t(i) * 4);
            out += "[[widescreen.cull.masked_reject]]\naddress = \"" + std::string(site) +
                   "\"\nexpected = \"0x14400003\"\nreject_mask = \"0x1\"\n";
        }
        if (address)
            out += std::string("[[widescreen.cull.masked_reject]]\naddress = \"") + address + "\"\nexpected = \"" +
                   expected + "\"\nreject_mask = \"" + mask + "\"\n";
        return out;
    };
    // 0x14400003 in the generated entries is a BNE of register 2 against $zero. The three rows
    // using this message each break one condition: the alignment, the mask or the opcode.
    const std::string needs_bne = "masked_reject needs aligned BNE reg,zero and nonzero reject_mask";
    const std::string set_together = kAt + "[widescreen] gameplay_state_addr and gameplay_state_values must be set together";
    const std::string edge_scale = kAt + "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]";
    const std::string angle = kAt + "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]";
    // The same text covers an SLT without a threshold and an SLTI whose immediate is out of range.
    const std::string cosine =
        kAt + "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)";
    auto angle_at = [](const char* address, const char* expected) {
        return std::string("[[widescreen.cull.angle]]\naddress = \"") + address + "\"\nexpected = \"" + expected + "\"\n";
    };
    // The instruction words are chosen to break one rule each. 0x24000140 writes $zero, 0x24220140
    // reads register 1 instead of $zero, and 0x2882FC00 carries the immediate -1024. Duplicates
    // are found by physical address, so 0x80012340 and 0x00012340 clash, as do 0x80040000 and
    // 0xA0040000. Where the message quotes an address, it is the second one as written. Rows with
    // two faults fix the order of checks: the bad scale operand is reported ahead of its
    // half_extent of 0.
    const FaultCase cases[] = {
        {"anchor 0", ws + "sprite_tag_funcs = [\"0x80010000\"]\nsprite_anchor_addr = \"0\"\n",
         kAt + "[widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"anchor case", ws + "auto_ui_anchor = \"Edges\"\n",
         kAt + "[widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"Edges\""},
        {"size", ws + "auto_ui_size = \"big\"\n",
         kAt + "[widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
        {"state address alone", ws + "gameplay_state_addr = \"0x800E0000\"\n", set_together},
        {"state values empty", ws + "gameplay_state_addr = \"0x800E0000\"\ngameplay_state_values = []\n",
         kAt + "[widescreen] gameplay_state_values must not be empty"},
        {"hud lo alone", ws + "nw_left_hud_packet_lo = \"0x80100000\"\n",
         kAt + "[widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"hud empty", ws + "nw_left_hud_packet_lo = \"0x80100000\"\nnw_left_hud_packet_hi = \"0x80100000\"\n",
         kAt + "[widescreen] nw_left_hud_packet range is empty or reversed"},
        {"edge scale 99", ws + "nw_textured_edge_scale = 99\n", edge_scale},
        {"edge scale 401", ws + "nw_textured_edge_scale = 401\n", edge_scale},
        {"edge scale -1", ws + "nw_textured_edge_scale = -1\n", edge_scale},
        {"sxb rt 0", sxb("0x80012340", "0x24000140"),
         kAt + "[[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
        {"sxb ori 0", sxb("0x80012340", "0x34020000"),
         kAt + "[[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
        {"sxb rs", sxb("0x80012340", "0x24220140"),
         kAt + "[[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
        {"sxb opcode", sxb("0x80012340", "0x28020140"),
         kAt + "[[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
        {"sxb duplicate", sxb("0x80012340", "0x24020140") + sxb("0x00012340", "0x24020140"),
         kAt + "duplicate [[widescreen.signed_x_bound]] address 0x00012340"},
        {"reject unaligned", rejects(0, "0x80040002", "0x14400003", "0x1"), needs_bne},
        {"reject mask 0", rejects(0, "0x80040000", "0x14400003", "0x0"), needs_bne},
        {"reject beq", rejects(0, "0x80040000", "0x10400003", "0x1"), needs_bne},
        {"reject 257", rejects(257, nullptr, nullptr, nullptr), "masked_reject supports at most 256 sites"},
        {"reject alias", rejects(1, "0xA0040000", "0x14400003", "0x1"), "duplicate masked_reject address"},
        {"keep result", "[[widescreen.cull.keep]]\naddress = \"0x80040000\"\nexpected = \"0x2C410140\"\nresult = 2\n",
         kAt + "[[widescreen.cull.keep]] result must be 0 or 1"},
        {"keep result -1", "[[widescreen.cull.keep]]\naddress = \"0x80040000\"\nexpected = \"0x2C410140\"\nresult = -1\n",
         kAt + "[[widescreen.cull.keep]] result must be 0 or 1"},
        {"keep opcode", "[[widescreen.cull.keep]]\naddress = \"0x80040000\"\nexpected = \"0x24410140\"\nresult = 0\n",
         kAt + "[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {"scale operand first",
         "[[widescreen.cull.scale]]\naddress = \"0x80040000\"\nexpected = \"0\"\noperand = \"RS\"\nhalf_extent = 0\n",
         kAt + "[[widescreen.cull.scale]] operand must be rs or rt"},
        {"angle 0", angle_at("0x80040000", "0x24020000"), angle},
        {"angle 1024", angle_at("0x80040000", "0x24020400"), angle},
        {"angle negative", angle_at("0x80040000", "0x2402FFFF"), angle},
        {"angle alias", angle_at("0x80040000", "0x240203FF") + angle_at("0x00040000", "0x240203FF"),
         kAt + "duplicate cull-angle address 0x00040000"},
        {"cone overlap", cone("", R"(["0x1", "0x2", "0x3"])") + cone_site("0x28820200"),
         kAt + "[widescreen.cull.aspect_cone] queue_type_masks must not overlap"},
        {"cone capacity 0", cone("", R"(["0x1", "0x2", "0x4"])", "[8, 0, 8]") + cone_site("0x28820200"),
         kAt + "[widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
        {"cone reserve", cone("queue_reserve = 8\n") + cone_site("0x28820200"),
         kAt + "[widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity"},
        {"cone two capacities", cone("", R"(["0x1", "0x2", "0x4"])", "[8, 8]") + cone_site("0x28820200"),
         kAt + "[widescreen.cull.aspect_cone] queue_capacities must contain exactly three values"},
        {"cone no sites", cone(), kAt + "[widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
        {"slt without threshold", cone() + cone_site("0x0082102A"), cosine},
        {"slti negative immediate", cone() + cone_site("0x2882FC00"), cosine},
        {"site x_reg 32", cone() + cone_site("0x28820200", "x_reg = 32\n"),
         kAt + "[[widescreen.cull.aspect_cone.sites]] x_reg must be in [0, 31]"},
        {"table register 32",
         "[widescreen.cull.aspect_cone]\nforward_addr = \"0x800A0000\"\nobject_type_offset = 4\nobject_reg = 4\n"
         "x_reg = 32\nz_reg = 6\ny_reg = 7\n",
         kAt + "[widescreen.cull.aspect_cone] register indices must be in [0, 31]"},
        {"clip width", cull + "clip_edge_width = 0\n", kAt + "[widescreen.cull] clip_edge_width must be 1..1024"},
        {"guard", cull + "guard_pixels = -1\n", kAt + "[widescreen.cull] guard_pixels must be in [0, 256]"},
        {"ring cols 48", bg + "ring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"},
        {"ring cols 0", bg + "ring_cols = 0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"ring cols -4", bg + "ring_cols = -4\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"packet cap 2^32", bg + "packet_cap = 4294967296\n",
         "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
    };
    // The short label is printed on a mismatch, since the document texts are too long to tell
    // apart at a glance.
    for (const FaultCase& c : cases)
        EXPECT_EQ(error_of(kWs, c.text), c.message) << c.what;

    // Boundaries that load.
    EXPECT_EQ(read(kWs, bg + "ring_cols = 1\npacket_cap = 4294967295\n").ws_bg2d.packet_cap, 0xFFFFFFFFu);
    // Exactly the limit loads; the 257 row above is the first count refused.
    EXPECT_EQ(read(kWs, rejects(256, nullptr, nullptr, nullptr)).ws_cull_masked_reject.size(), 256u);
    // 0x03FF is 1023, the highest angle immediate; 0x0400 in the fault table is the first one past
    // it.
    EXPECT_EQ(read(kWs, angle_at("0x80040000", "0x240003FF")).ws_cull_angle.size(), 1u);
    // An empty list needs no sprite_anchor_addr, though a list with one entry does.
    EXPECT_EQ(read(kWs, ws + "sprite_tag_funcs = []\n").ws_sprite_tag_funcs.size(), 0u);
    // A wrong TOML type is the library's own error, not a default.
    EXPECT_NE(error_of(kWs, ws + "offer = 1\n"), "(no error)");
    // Only the fact of an error is checked, because the wording belongs to the library.
    EXPECT_NE(error_of(kWs, "widescreen = 3\n"), "(no error)");
}

TEST(CodegenHash, FixedPointsHold)
{
    // Pinned as a number so that a change to how the hash is mixed cannot go unnoticed. Comparing
    // two computed hashes would not show it.
    EXPECT_EQ(overlay_codegen_config_hash(GameConfig{}), 0xC15C8ED0u);
    // Reading an empty document has to give the same hash as a config that was never read, so the
    // reader may not alter anything hashed.
    EXPECT_EQ(overlay_codegen_config_hash(read(kAll, "")), 0xC15C8ED0u);
    // Lists whose steps feed nothing when empty may be written as empty arrays.
    EXPECT_EQ(overlay_codegen_config_hash(read(kAll, "[widescreen.cull]\nbias_lower_sites = []\nbgez_sites = []\n"
                                                     "clip_edge_x_load_sites = []\nmasked_reject = []\nscale = []\n")),
              0xC15C8ED0u);

    // Filled in directly, without the reader, so no anchor address is needed to get a list into
    // the hash.
    GameConfig sprite;
    sprite.ws_sprite_tag_funcs = {0x80010000};
    EXPECT_EQ(overlay_codegen_config_hash(sprite), 0x144E2A38u);
    // Listing a function twice gives the same number as listing it once. The reader keeps repeats,
    // so they are dropped on the way into the hash.
    sprite.ws_sprite_tag_funcs = {0x80010000, 0x80010000};
    EXPECT_EQ(overlay_codegen_config_hash(sprite), 0x144E2A38u);

    // The same three addresses in another order, and with one repeated in b, so both sorting and
    // removal of repeats are needed for the two to agree.
    GameConfig a, b;
    a.ws_sprite_tag_funcs = {0x80020000, 0x80010000, 0x80030000};
    b.ws_sprite_tag_funcs = {0x80030000, 0x80010000, 0x80020000, 0x80010000};
    EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
}

TEST(CodegenHash, WhatChangesTheHashAndWhatDoesNot)
{
    // The reference for the checks below: equal means that the setting is left out of the hash or
    // has no effect on it.
    const uint32_t base = overlay_codegen_config_hash(GameConfig{});
    // Goes through both readers, so these checks cover the path from the text to the hash and not
    // just the hash function.
    auto hash_of = [](const std::string& text) { return overlay_codegen_config_hash(read(kAll, text)); };

    EXPECT_NE(hash_of("[widescreen.cull]\nbias_lower_sites = [\"0x80010000\"]\n"), base);
    // Switches outside the hash leave it alone.
    EXPECT_EQ(hash_of("[widescreen]\nnative_wide = false\noffer = false\n[widescreen.bg2d]\nlayer_count = 2\n"), base);

    // The clip-edge width counts only with clip-edge load sites.
    EXPECT_EQ(hash_of("[widescreen.cull]\nclip_edge_width = 400\n"), base);
    // One load site is enough to bring the width into the hash; 400 and 401 then give different
    // results.
    const std::string sites = "[widescreen.cull]\nclip_edge_x_load_sites = [\"0x80010000\"]\n";
    EXPECT_NE(hash_of(sites + "clip_edge_width = 400\n"), hash_of(sites + "clip_edge_width = 401\n"));
    // Writing the fallback value out is the same as leaving it out, so the effective width is
    // hashed and not whether the key was present.
    EXPECT_EQ(hash_of(sites + "clip_edge_width = 320\n"), hash_of(sites));

    // Patches hash by physical address; signed-x-bound entries as written.
    auto patch = [](const char* address) {
        // Only the address varies between calls, so a difference in the hash can come from nothing
        // else.
        return std::string("[recompiler]\nseeds = \"s.json\"\n[[recompiler.patch]]\nid = \"p\"\naddress = \"") + address +
               "\"\nexpected = \"0x24020001\"\nreplacement = \"0x24020002\"\n";
    };
    // Both spellings come down to the physical address 0x00012340.
    EXPECT_EQ(hash_of(patch("0x80012340")), hash_of(patch("0x00012340")));
    auto bound = [](const char* address) {
        return std::string("[[widescreen.signed_x_bound]]\naddress = \"") + address + "\"\nexpected = \"0x24020140\"\n";
    };
    // These two addresses count as duplicates within one file, yet they hash differently, so the
    // address is folded for the duplicate check only.
    EXPECT_NE(hash_of(bound("0x80012340")), hash_of(bound("0x00012340")));

    // Record order in the file does not matter.
    auto keep = [](const char* address, int result) {
        // The result is a parameter so that the two records differ in more than their address.
        return std::string("[[widescreen.cull.keep]]\naddress = \"") + address + "\"\nexpected = \"0x2C410140\"\n" +
               "result = " + std::to_string(result) + "\n";
    };
    // Each result moves with its address when the entries are swapped. Whole records therefore
    // have to be put in order before hashing; ordering the addresses alone would pair them with
    // the wrong results.
    EXPECT_EQ(hash_of(keep("0x80040000", 1) + keep("0x80040010", 0)),
              hash_of(keep("0x80040010", 0) + keep("0x80040000", 1)));
}

}  // namespace
