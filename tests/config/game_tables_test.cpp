// The [netplay], [recompiler], load-acceleration and patch-site readers of game.toml, called on
// parsed documents (no files).
#include "game_tables.h"

#include "game_tables_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace game_tables_fixture;

// The readers are held under the fixture's Reader type, so a test can pass any of the four to
// read() or error_of() together with a TOML text. Each one takes the parsed root and fills in
// fields of the GameConfig it is given.
const Reader kNetplay = VelmoraV4::read_netplay_table;
// This reader also needs the path of the executable, so the lambda supplies a fixed one. The path
// shows in the results: with no out_stem key the stem is derived from it, which
// OnlySeedsGivesDefaults checks.
const Reader kRecompiler = [](const toml::value& root, GameConfig& cfg) {
    VelmoraV4::read_recompiler_tables(root, "bin/Game.EXE", cfg);
};
const Reader kClamps = VelmoraV4::read_draw_distance_clamps;
const Reader kImmediates = VelmoraV4::read_mod_immediate_sites;

// The smallest text the recompiler reader accepts. It ends with a newline while [recompiler] is
// still the open table, so a test can append further keys of that table directly, or start another
// table with a header of its own.
const std::string kSeeds = "[recompiler]\nseeds = \"seeds.json\"\n";

// count distinct aligned width sites from 0x80010000 on, as a TOML array.
std::string site_list(int count)
{
    // The result is the bracketed array text alone, without a key. site_list(2) gives
    // ["0x80010000", "0x80010004"], and since the first character is the bracket, a caller can
    // insert an extra entry at index 1.
    std::string list = "[";
    for (int i = 0; i < count; ++i) {
        // "0x", eight hex digits and the terminator take 11 bytes, so 16 is enough for any 32-bit
        // address.
        char site[16];
        std::snprintf(site, sizeof site, "0x%08X", 0x80010000u + uint32_t(i) * 4);
        // The first entry gets only an opening quote, later ones a comma as well, so the list has
        // no stray separator. The quotes are needed because the reader wants addresses as hex
        // strings, not as TOML integers.
        list += (i ? ", \"" : "\"") + std::string(site) + "\"";
    }
    return list + "]";
}

// ---- [netplay]

TEST(NetplayTable, AbsentTableKeepsEveryDefault)
{
    // A document without [netplay] is no error. The reader has to leave the fields at the values a
    // fresh GameConfig has, and that is what the checks below pin down one by one.
    const GameConfig cfg = read(kNetplay, "[game]\nname = \"x\"\n");
    EXPECT_FALSE(cfg.require_cue);
    EXPECT_EQ(cfg.required_tracks, 0);
    // Presence has its own flag because 0 is a value the key may hold: the next test sets
    // required_leadout_lba = 0 and expects the flag to be true. Looking at the number alone could
    // not tell the two apart.
    EXPECT_FALSE(cfg.has_required_leadout_lba);
    EXPECT_EQ(cfg.required_leadout_lba, 0u);
    EXPECT_EQ(cfg.required_disc_fp, "");
    EXPECT_TRUE(cfg.required_disc_fps.empty());
    EXPECT_EQ(cfg.local_viewport, "");
    EXPECT_EQ(cfg.local_viewport_aspect, "");
    EXPECT_EQ(cfg.local_viewport_renderer, "");
    EXPECT_TRUE(cfg.local_viewport_width_sites.empty());
    EXPECT_EQ(cfg.local_viewport_state_addr, 0u);
    EXPECT_TRUE(cfg.local_viewport_state_values.empty());
    EXPECT_FALSE(cfg.content_negotiation);
}

TEST(NetplayTable, ValuesAreFoldedAndKeptAsWritten)
{
    // One document covers the accepted spellings: mixed case in the text settings, hex strings
    // with and without "0x", and addresses in KUSEG, KSEG0 and KSEG1. 0x007FFFFC is the last
    // aligned word below 8 MiB, so it sits right at the edge of the site rule.
    const GameConfig cfg = read(kNetplay, R"([netplay]
content_negotiation = true
require_cue = true
required_tracks = 4294967298
required_leadout_lba = 0
required_disc_fp = "ABCdef01"
required_disc_fps = ["AA11", "", "Bb22"]
local_viewport = "Vertical_Split"
local_viewport_aspect = "ADAPTIVE"
local_viewport_renderer = "Projection"
local_viewport_width_sites = ["0x80010000", "A0010004", "0x007FFFFC"]
local_viewport_state_addr = "0xA00F0000"
local_viewport_state_values = ["1", "0x2"]
)");
    EXPECT_TRUE(cfg.content_negotiation);
    EXPECT_TRUE(cfg.require_cue);
    EXPECT_EQ(cfg.required_tracks, 2);  // low 32 bits, no range check
    EXPECT_TRUE(cfg.has_required_leadout_lba);
    EXPECT_EQ(cfg.required_leadout_lba, 0u);
    EXPECT_EQ(cfg.required_disc_fp, "abcdef01");
    // Order and the empty entry survive the lowercasing, so indexes still match the file. The
    // outer parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(cfg.required_disc_fps, (std::vector<std::string>{"aa11", "", "bb22"}));
    EXPECT_EQ(cfg.local_viewport, "vertical_split");
    EXPECT_EQ(cfg.local_viewport_aspect, "adaptive");
    EXPECT_EQ(cfg.local_viewport_renderer, "projection");
    // The segment bits stay as written; aliases are folded only for comparison. The entry
    // "A0010004" has no prefix and is still read as hex.
    EXPECT_EQ(cfg.local_viewport_width_sites, (std::vector<uint32_t>{0x80010000, 0xA0010004, 0x007FFFFC}));
    EXPECT_EQ(cfg.local_viewport_state_addr, 0xA00F0000u);
    EXPECT_EQ(cfg.local_viewport_state_values, (std::vector<uint32_t>{1, 2}));

    // An empty aspect means "not set" and needs no viewport.
    const GameConfig unset = read(kNetplay, "[netplay]\nlocal_viewport_aspect = \"\"\nrequired_leadout_lba = 0x1FFFFFFFF\n");
    EXPECT_EQ(unset.local_viewport_aspect, "");
    // 0x1FFFFFFFF needs 33 bits. Only the low 32 are kept, giving 0xFFFFFFFF, in the same way that
    // required_tracks above turns 2^32 + 2 into 2.
    EXPECT_EQ(unset.required_leadout_lba, 0xFFFFFFFFu);
}

TEST(NetplayTable, FaultsInRuleOrder)
{
    // Both prefixes leave [netplay] open, so each case just adds the keys it needs. proj already
    // satisfies the rules on viewport and renderer, which lets the site cases reach the checks on
    // count, address and duplicates.
    const std::string vp = "[netplay]\nlocal_viewport = \"vertical_split\"\n";
    const std::string proj = vp + "local_viewport_renderer = \"projection\"\n";
    // Several texts break two rules at once, and the expected message shows which is tested first.
    // The first row has a bad viewport and a bad aspect, and the viewport wins. In the 17-site row
    // the bad address 0x80800000 is put in front, yet the count is reported. For duplicates the
    // segment is ignored: 0x80010000 and 0x00010000 are both physical 0x00010000. Moving a check
    // in the reader can therefore break a row even though the same inputs are still refused.
    const FaultCase cases[] = {
        {"viewport", "[netplay]\nlocal_viewport = \"Horizontal\"\nlocal_viewport_aspect = \"4:3\"\n",
         "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
        {"aspect value before its dependency", "[netplay]\nlocal_viewport_aspect = \"4:3\"\n",
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
        {"aspect without viewport", "[netplay]\nlocal_viewport_aspect = \"21:9\"\n",
         "[netplay] local_viewport_aspect requires local_viewport"},
        {"empty renderer", vp + "local_viewport_renderer = \"\"\n",
         "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
        {"renderer without viewport", "[netplay]\nlocal_viewport_renderer = \"Native_Wide\"\n",
         "[netplay] local_viewport_renderer requires local_viewport"},
        {"sites with native_wide", vp + "local_viewport_renderer = \"native_wide\"\nlocal_viewport_width_sites = [\"0x80010000\"]\n",
         "[netplay] local_viewport_width_sites requires projection renderer"},
        {"sites without renderer", vp + "local_viewport_width_sites = [\"0x80010000\"]\n",
         "[netplay] local_viewport_width_sites requires projection renderer"},
        {"17 sites, one invalid", proj + "local_viewport_width_sites = " + site_list(16).insert(1, "\"0x80800000\", ") + "\n",
         "[netplay] local_viewport_width_sites supports at most 16 sites"},
        {"unaligned site", proj + "local_viewport_width_sites = [\"0x80010002\"]\n",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {"site past 8 MiB", proj + "local_viewport_width_sites = [\"0x80800000\"]\n",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {"KSEG0 and KUSEG alias", proj + "local_viewport_width_sites = [\"0x80010000\", \"0x00010000\"]\n",
         "[netplay] duplicate local_viewport_width_sites address"},
        {"bad site checked in list order before a later duplicate",
         proj + "local_viewport_width_sites = [\"0x80010000\", \"0x80010001\", \"0x00010000\"]\n",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {"values alone", vp + "local_viewport_state_values = [\"1\"]\n",
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        {"address alone", vp + "local_viewport_state_addr = \"0x80010000\"\n",
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        {"state pair without viewport, values empty",
         "[netplay]\nlocal_viewport_state_addr = \"0x80010000\"\nlocal_viewport_state_values = []\n",
         "[netplay] local_viewport_state_addr requires local_viewport"},
        {"empty values", vp + "local_viewport_state_addr = \"0x80010000\"\nlocal_viewport_state_values = []\n",
         "[netplay] local_viewport_state_values must not be empty"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // label tells which row failed.
    for (const FaultCase& c : cases)
        EXPECT_EQ(error_of(kNetplay, c.text), c.message) << c.what;

    // A huge list is refused by its count, not walked site by site into trouble.
    EXPECT_EQ(error_of(kNetplay, proj + "local_viewport_width_sites = " + site_list(400) + "\n"),
              "[netplay] local_viewport_width_sites supports at most 16 sites");
    const std::string hex = error_of(kNetplay, vp + "local_viewport_state_addr = \"zz\"\nlocal_viewport_state_values = [\"1\"]\n");
    // rfind with start position 0 can match only at index 0, so this is a starts-with test. The
    // detail inside the parentheses is deliberately left out of the comparison; the field name and
    // the offending text are fixed.
    EXPECT_EQ(hex.rfind("config field 'netplay.local_viewport_state_addr': expected hex string, got 'zz' (", 0), 0u) << hex;
}

TEST(NetplayTable, WrongTypesAreTheLibrarysErrors)
{
    // A value of the wrong TOML type must surface as toml::type_error, not as one of the reader's
    // own messages. Code that catches errors from these readers has to expect both kinds.
    EXPECT_THROW(read(kNetplay, "netplay = 5\n"), toml::type_error);
    EXPECT_THROW(read(kNetplay, "[netplay]\nrequire_cue = \"yes\"\n"), toml::type_error);
    EXPECT_THROW(read(kNetplay, "[netplay]\nrequired_disc_fps = [1]\n"), toml::type_error);
    // Unquoted 0x80010000 is a valid TOML integer, so the document parses and the failure comes
    // from the reader asking for a string.
    EXPECT_THROW(read(kNetplay, "[netplay]\nlocal_viewport_width_sites = [0x80010000]\n"), toml::type_error);
}

// ---- [recompiler], [video] offer_vulkan, data_shards, load_accel

TEST(RecompilerTables, OnlySeedsGivesDefaults)
{
    const GameConfig cfg = read(kRecompiler, kSeeds);
    EXPECT_EQ(cfg.seeds, "/proj/seeds.json");  // relative to the project root
    // An absent path stays empty instead of being joined to the project root, so it can still be
    // told from a path that was given. out_dir differs: it falls back to "generated" below the
    // root.
    EXPECT_EQ(cfg.bios_thunks, "");
    EXPECT_EQ(cfg.bios_config, "");
    EXPECT_EQ(cfg.out_dir, "/proj/generated");
    EXPECT_TRUE(cfg.strict);
    EXPECT_EQ(cfg.discovery, "whole-image");
    EXPECT_EQ(cfg.out_stem, "Game");  // file name of "bin/Game.EXE" less its suffix
    EXPECT_TRUE(cfg.patches.empty());
    EXPECT_FALSE(cfg.offer_vulkan);
    EXPECT_TRUE(cfg.data_shard_funcs.empty());
    EXPECT_TRUE(cfg.mod_function_entry_funcs.empty());
    EXPECT_TRUE(cfg.mod_instruction_sites.empty());
    EXPECT_TRUE(cfg.hot_funcs.empty());
    EXPECT_FALSE(cfg.load_charge_batch);
    EXPECT_TRUE(cfg.load_charge_batch_funcs.empty());
    EXPECT_EQ(cfg.vsync_query_func, 0u);
    EXPECT_EQ(cfg.vsync_query_counter_addr, 0u);
    EXPECT_EQ(cfg.vsync_query_gpustat_ptr_addr, 0u);
    EXPECT_EQ(cfg.vsync_query_timer1_ptr_addr, 0u);
    EXPECT_EQ(cfg.vsync_query_timer1_cache_addr, 0u);
    EXPECT_TRUE(cfg.event_horizon_sites.empty());
    EXPECT_TRUE(cfg.event_horizon_extra_sites.empty());
    EXPECT_FALSE(cfg.event_horizon_any);
}

TEST(RecompilerTables, EveryKeyIsRead)
{
    // Values are chosen to differ from the defaults wherever that is possible, so a key that is
    // not read shows up. seeds is absolute and must stay as it is, while the other paths are
    // relative and gain the "/proj" prefix. The mod sites 0x00000000 and 0xA07FFFFC are the first
    // and last words of the accepted 8 MiB, seen through KUSEG and KSEG1.
    const GameConfig cfg = read(kRecompiler, R"([recompiler]
seeds = "/abs/seeds.json"
bios_thunks = "bios/thunks.json"
bios_config = "bios/bios.toml"
out_dir = "out"
strict = false
discovery = "reachable"
out_stem = "main"
offer_vulkan = true
mod_instruction_sites = ["0xA07FFFFC", "0x00000000", "0x80010000"]
mod_function_entry_funcs = ["0x80020000"]
hot_funcs = ["0x80030000", "0x80030100"]
load_charge_batch = true
load_charge_batch_funcs = ["0x80040000"]

[[recompiler.patch]]
id = "skip-check"
address = "0x80012340"
expected = "0x10400003"
replacement = "0x00000000"
note = "branch never taken"

[[recompiler.patch]]
id = "second"
address = "A0012344"
expected = "1"
replacement = "2"

[data_shards]
funcs = ["0x80050000", "0x80050010"]

[load_accel.vsync_query]
func = "0x80060000"
counter_addr = "0x800A0000"
gpustat_ptr_addr = "0x800A0004"
timer1_ptr_addr = "0x800A0008"
timer1_cache_addr = "0x800A000C"
event_horizon_sites = ["0x80060010"]
event_horizon_extra_sites = ["0x80060020", "0x80060030"]
event_horizon_any = true
)");
    EXPECT_EQ(cfg.seeds, "/abs/seeds.json");
    EXPECT_EQ(cfg.bios_thunks, "/proj/bios/thunks.json");
    EXPECT_EQ(cfg.bios_config, "/proj/bios/bios.toml");
    EXPECT_EQ(cfg.out_dir, "/proj/out");
    EXPECT_FALSE(cfg.strict);
    EXPECT_EQ(cfg.discovery, "reachable");
    EXPECT_EQ(cfg.out_stem, "main");
    // ASSERT stops the test here if a patch is missing, because the lines below index into the
    // vector.
    ASSERT_EQ(cfg.patches.size(), 2u);
    EXPECT_EQ(cfg.patches[0].id, "skip-check");
    EXPECT_EQ(cfg.patches[0].address, 0x80012340u);
    EXPECT_EQ(cfg.patches[0].expected, 0x10400003u);
    EXPECT_EQ(cfg.patches[0].replacement, 0u);
    EXPECT_EQ(cfg.patches[0].note, "branch never taken");
    // The second patch has no "0x" prefix and no note. The address keeps its KSEG1 segment, and
    // the missing note reads as an empty string, so note is the optional key of a patch.
    EXPECT_EQ(cfg.patches[1].address, 0xA0012344u);
    EXPECT_EQ(cfg.patches[1].note, "");
    EXPECT_FALSE(cfg.offer_vulkan);  // [video]'s key, not [recompiler]'s
    EXPECT_EQ(cfg.data_shard_funcs, (std::vector<uint32_t>{0x80050000, 0x80050010}));
    EXPECT_EQ(cfg.mod_instruction_sites, (std::vector<uint32_t>{0xA07FFFFC, 0, 0x80010000}));
    // With braces this is a vector holding the one address. Parentheses would instead ask for that
    // many zero elements.
    EXPECT_EQ(cfg.mod_function_entry_funcs, std::vector<uint32_t>{0x80020000});
    EXPECT_EQ(cfg.hot_funcs, (std::vector<uint32_t>{0x80030000, 0x80030100}));
    EXPECT_TRUE(cfg.load_charge_batch);
    EXPECT_EQ(cfg.load_charge_batch_funcs, std::vector<uint32_t>{0x80040000});  // explicit list kept
    EXPECT_EQ(cfg.vsync_query_func, 0x80060000u);
    EXPECT_EQ(cfg.vsync_query_counter_addr, 0x800A0000u);
    EXPECT_EQ(cfg.vsync_query_gpustat_ptr_addr, 0x800A0004u);
    EXPECT_EQ(cfg.vsync_query_timer1_ptr_addr, 0x800A0008u);
    EXPECT_EQ(cfg.vsync_query_timer1_cache_addr, 0x800A000Cu);
    EXPECT_EQ(cfg.event_horizon_sites, std::vector<uint32_t>{0x80060010});
    EXPECT_EQ(cfg.event_horizon_extra_sites, (std::vector<uint32_t>{0x80060020, 0x80060030}));
    EXPECT_TRUE(cfg.event_horizon_any);

    // The counterpart of the check above: the same key takes effect once it stands under [video].
    // The header has to follow kSeeds, because keys belong to the last table opened.
    EXPECT_TRUE(read(kRecompiler, kSeeds + "[video]\noffer_vulkan = true\n").offer_vulkan);
}

TEST(RecompilerTables, ChargeBatchWithoutListTakesHotFunctions)
{
    // When batching is on and no list is given, the hot functions are copied into the batch list.
    // The second document shows that hot_funcs alone does not fill it; the switch has to be true.
    const GameConfig on = read(kRecompiler, kSeeds + "hot_funcs = [\"0x80030000\"]\nload_charge_batch = true\n");
    EXPECT_EQ(on.load_charge_batch_funcs, std::vector<uint32_t>{0x80030000});
    const GameConfig off = read(kRecompiler, kSeeds + "hot_funcs = [\"0x80030000\"]\n");
    EXPECT_TRUE(off.load_charge_batch_funcs.empty());
}

TEST(RecompilerTables, VsyncQueryWithoutItsKeysIgnoresTheRest)
{
    // None of the five: the sub-table's other keys are never read, malformed or not.
    const GameConfig cfg = read(kRecompiler, kSeeds + "[load_accel.vsync_query]\nevent_horizon_sites = [\"zz\", 5]\n"
                                                      "event_horizon_any = \"yes\"\n");
    EXPECT_TRUE(cfg.event_horizon_sites.empty());
    EXPECT_FALSE(cfg.event_horizon_any);
    // A [load_accel] table without a vsync_query sub-table is accepted as well, so the "set
    // together" rule applies only once at least one of the five keys is present.
    EXPECT_EQ(read(kRecompiler, kSeeds + "[load_accel]\nother = 1\n").vsync_query_func, 0u);
}

TEST(RecompilerTables, FaultsInRuleOrder)
{
    // The braces mark two slots that p() fills by plain text replacement. expected and replacement
    // are valid zeros, so the id and the address are the only things a row can get wrong here.
    const std::string patch = "[[recompiler.patch]]\nid = \"{id}\"\naddress = \"{addr}\"\nexpected = \"0\"\nreplacement = \"0\"\n";
    const auto p = [&](const std::string& id, const std::string& addr) {
        std::string s = patch;
        // The counts 4 and 6 are the lengths of "{id}" and "{addr}" and have to change with the
        // placeholders. p("a", "0x80012340") yields a complete [[recompiler.patch]] entry, and
        // p("", ...) one with an empty id.
        s.replace(s.find("{id}"), 4, id);
        s.replace(s.find("{addr}"), 6, addr);
        return s;
    };
    // timer1_cache_addr is the key left out. The text opens its own table, so keys meant for
    // [recompiler] have to come before it in the rows below.
    const std::string four_of_five = "[load_accel.vsync_query]\nfunc = \"1\"\ncounter_addr = \"2\"\n"
                                     "gpustat_ptr_addr = \"3\"\ntimer1_ptr_addr = \"4\"\n";
    // The rows fix the order in which the reader works: the patches first, then the site lists,
    // then load_accel. Within patches an empty id comes before alignment, and a repeated id before
    // a repeated address. The alias row shows how addresses are compared: 0x80012340 and
    // 0xA0012340 both reduce to physical 0x00012340. Whether a message starts with kPath is part
    // of the contract too; the empty-id and mod-site messages do not.
    const FaultCase cases[] = {
        {"no block", "[game]\nname = \"x\"\n", kPath + ": missing [recompiler] block"},
        {"no seeds", "[recompiler]\nout_dir = \"x\"\n", kPath + ": [recompiler] missing 'seeds' field"},
        {"discovery is case-sensitive", kSeeds + "discovery = \"Reachable\"\n",
         kPath + ": [recompiler].discovery must be 'whole-image' or 'reachable'"},
        {"empty id before alignment", kSeeds + p("", "0x80012342"), "recompiler.patch.id must not be empty"},
        {"unaligned", kSeeds + p("a", "0x80012342"),
         kPath + ": recompiler patch 'a' address 0x80012342 is not instruction-aligned"},
        {"same id and address: the id", kSeeds + p("a", "0x80012340") + p("a", "0x80012340"),
         kPath + ": duplicate [[recompiler.patch]] id 'a'"},
        {"KSEG0 and KSEG1 alias", kSeeds + p("a", "0x80012340") + p("b", "0xA0012340"),
         kPath + ": duplicate [[recompiler.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one site)"},
        {"mod site above KSEG1", kSeeds + "mod_instruction_sites = [\"0xC0000000\"]\n",
         "mod instruction site must be aligned main RAM"},
        {"mod site past 8 MiB", kSeeds + "mod_instruction_sites = [\"0x80800000\"]\n",
         "mod instruction site must be aligned main RAM"},
        {"mod site unaligned", kSeeds + "mod_instruction_sites = [\"0x80000002\"]\n",
         "mod instruction site must be aligned main RAM"},
        {"four of five vsync keys", kSeeds + four_of_five,
         kPath + ": [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                 "timer1_cache_addr must be set together"},
        {"patches before site lists", kSeeds + "mod_instruction_sites = [\"1\"]\n" + p("", "0"),
         "recompiler.patch.id must not be empty"},
        {"site lists before load_accel", kSeeds + "mod_instruction_sites = [\"1\"]\n" + four_of_five,
         "mod instruction site must be aligned main RAM"},
    };
    for (const FaultCase& c : cases)
        EXPECT_EQ(error_of(kRecompiler, c.text), c.message) << c.what;

    // The first entry is valid, so the message must name the element that failed and not the start
    // of the list. The field is given by its dotted path, table and key.
    const std::string hex = error_of(kRecompiler, kSeeds + "[data_shards]\nfuncs = [\"0x1\", \"q\"]\n");
    EXPECT_EQ(hex.rfind("config field 'data_shards.funcs': expected hex string, got 'q' (", 0), 0u) << hex;
}

TEST(RecompilerTables, WrongTypesAndMissingPatchKeysAreTheLibrarysErrors)
{
    EXPECT_THROW(read(kRecompiler, "recompiler = 1\n"), toml::type_error);
    EXPECT_THROW(read(kRecompiler, "[recompiler]\nseeds = 1\n"), toml::type_error);
    EXPECT_THROW(read(kRecompiler, kSeeds + "strict = \"no\"\n"), toml::type_error);
    EXPECT_THROW(read(kRecompiler, kSeeds + "patch = 3\n"), toml::type_error);
    EXPECT_THROW(read(kRecompiler, kSeeds + "[video]\noffer_vulkan = 1\n"), toml::type_error);
    // This patch lacks only replacement. A missing required key ends in std::out_of_range, while a
    // key of the wrong type ends in toml::type_error.
    EXPECT_THROW(read(kRecompiler, kSeeds + "[[recompiler.patch]]\nid = \"a\"\naddress = \"0\"\nexpected = \"0\"\n"),
                 std::out_of_range);
}

// ---- [[draw_distance.clamp]]

std::string clamp(const std::string& address, const std::string& expected, const std::string& reg, const std::string& max)
{
    // address and expected are put in quotes, since the reader takes hex strings there. reg and
    // max go in as raw TOML, so a caller writes "4" for an integer and "\"4\"" for a string of the
    // wrong type.
    return "[[draw_distance.clamp]]\naddress = \"" + address + "\"\nexpected = \"" + expected + "\"\nreg = " + reg +
           "\nmax = " + max + "\n";
}

// ADDIU r2, r4, 8 reads r4; ADDIU r4, r2, 8 only writes it.
const std::string kAddiuFrom4 = "0x24820008";
// In an I-type word bits 25..21 name the register read and bits 20..16 the one written. Here they
// hold 2 and 4; in kAddiuFrom4 they hold 4 and 2.
const std::string kAddiuInto4 = "0x24440008";

TEST(DrawDistanceClamps, SitesAreKeptInFileOrder)
{
    // Neither an empty document nor a [draw_distance] table without clamp entries is an error;
    // both give an empty list.
    EXPECT_TRUE(read(kClamps, "").draw_distance_clamp_sites.empty());
    EXPECT_TRUE(read(kClamps, "[draw_distance]\nother = 1\n").draw_distance_clamp_sites.empty());
    // The second word is a shift, where register 4 sits in bits 20..16 and is a source, unlike in
    // ADDIU. The check on reads therefore has to depend on the kind of instruction. The limits -5
    // and 2147483647 cover a negative value and the largest signed one.
    const GameConfig cfg = read(kClamps, clamp("0x80012344", kAddiuFrom4, "4", "-5") +
                                             clamp("0xA0012348", "0x00041080", "4", "2147483647"));  // SLL r2, r4, 2
    ASSERT_EQ(cfg.draw_distance_clamp_sites.size(), 2u);
    const VelmoraV4::DrawDistanceClampSite& a = cfg.draw_distance_clamp_sites[0];
    EXPECT_EQ(a.address, 0x80012344u);
    EXPECT_EQ(a.expected, 0x24820008u);
    EXPECT_EQ(a.reg, 4u);
    EXPECT_EQ(a.max, -5);
    EXPECT_EQ(cfg.draw_distance_clamp_sites[1].address, 0xA0012348u);  // segment kept as written
    EXPECT_EQ(cfg.draw_distance_clamp_sites[1].max, 2147483647);
}

TEST(DrawDistanceClamps, FaultsInRuleOrder)
{
    // The second row's later site is unaligned and also has reg 0, and alignment is reported. "reg
    // before max" breaks both ranges and reports reg. The max rows sit one step outside the signed
    // 32-bit range at either end, so the value must be checked before it is narrowed. The load row
    // does read register 4 and is still refused, because only ALU instructions qualify.
    const FaultCase cases[] = {
        {"alias of an earlier site", clamp("0x80012344", kAddiuFrom4, "4", "1") + clamp("0x00012344", kAddiuFrom4, "4", "1"),
         kPath + ": duplicate draw-distance clamp address 0x00012344"},
        {"unaligned before duplicate", clamp("0x80012344", kAddiuFrom4, "4", "1") + clamp("0x80012346", "0", "0", "1"),
         kPath + ": draw-distance clamp address 0x80012346 is not instruction-aligned"},
        {"reg 0", clamp("0x80012344", kAddiuFrom4, "0", "1"), kPath + ": draw-distance clamp at 0x80012344: reg must be 1..31"},
        {"reg 32", clamp("0x80012344", kAddiuFrom4, "32", "1"), kPath + ": draw-distance clamp at 0x80012344: reg must be 1..31"},
        {"reg before max", clamp("0x80012344", kAddiuFrom4, "-1", "2147483648"),
         kPath + ": draw-distance clamp at 0x80012344: reg must be 1..31"},
        {"max too big", clamp("0x80012344", kAddiuFrom4, "4", "2147483648"),
         kPath + ": draw-distance clamp at 0x80012344: max is not a signed 32-bit value"},
        {"max too small", clamp("0x80012344", kAddiuFrom4, "4", "-2147483649"),
         kPath + ": draw-distance clamp at 0x80012344: max is not a signed 32-bit value"},
        {"destination only", clamp("0x80012344", kAddiuInto4, "4", "1"),
         kPath + ": draw-distance clamp at 0x80012344: expected 0x24440008 must be an ALU instruction that reads reg 4"},
        {"load", clamp("0x80012344", "0x8C820000", "4", "1"),  // LW r2, 0(r4)
         kPath + ": draw-distance clamp at 0x80012344: expected 0x8C820000 must be an ALU instruction that reads reg 4"},
    };
    for (const FaultCase& c : cases)
        EXPECT_EQ(error_of(kClamps, c.text), c.message) << c.what;

    EXPECT_THROW(read(kClamps, "draw_distance = 1\n"), toml::type_error);
    EXPECT_THROW(read(kClamps, "[draw_distance]\nclamp = 1\n"), toml::type_error);
    EXPECT_THROW(read(kClamps, "[draw_distance]\nclamp = [1]\n"), toml::type_error);
    EXPECT_THROW(read(kClamps, clamp("0x80012344", kAddiuFrom4, "\"4\"", "1")), toml::type_error);
    // max is left out, and like a missing patch key this surfaces as std::out_of_range.
    EXPECT_THROW(read(kClamps, "[[draw_distance.clamp]]\naddress = \"0\"\nexpected = \"0\"\nreg = 4\n"), std::out_of_range);
}

// ---- [[mod_immediate.sites]]

std::string imm_site(const std::string& address, const std::string& expected, const std::string& group,
                     const std::string& values)
{
    // group and values are pasted in as raw TOML, values being the whole array text. That lets the
    // type checks at the end pass "[\"1\"]" or a bare "1" through the same helper.
    return "[[mod_immediate.sites]]\naddress = \"" + address + "\"\nexpected = \"" + expected + "\"\ngroup = " + group +
           "\nvalues = " + values + "\n";
}

const std::string kAddiu = "0x24420010";  // ADDIU r2, r2, 16

TEST(ModImmediateSites, SitesAreKeptWithLow16BitValues)
{
    EXPECT_TRUE(read(kImmediates, "[mod_immediate]\n").mod_immediate_sites.empty());
    // The three words are an ALU instruction, a LUI and a store, all with a 16-bit immediate.
    // Groups 0 and 63 are the two ends of the allowed range.
    const GameConfig cfg = read(kImmediates, imm_site("0x80012344", kAddiu, "3", "[1, 2]") +
                                                 imm_site("0x00012344", "0x3C040001", "63", "[65535, -32768, -1]") +
                                                 imm_site("0xA0001000", "0xAC820000", "0", "[0]"));  // LUI, SW
    ASSERT_EQ(cfg.mod_immediate_sites.size(), 3u);
    const VelmoraV4::ModImmediateSite& a = cfg.mod_immediate_sites[0];
    EXPECT_EQ(a.address, 0x80012344u);
    EXPECT_EQ(a.expected, 0x24420010u);
    EXPECT_EQ(a.group, 3u);
    EXPECT_EQ(a.values, (std::vector<uint16_t>{1, 2}));
    // Same address, another expected word: a separate site.
    EXPECT_EQ(cfg.mod_immediate_sites[1].group, 63u);
    // Values from -32768 to 65535 are accepted, so an immediate can be written signed or unsigned.
    // Only the low 16 bits are stored: -32768 becomes 0x8000, and both 65535 and -1 become 0xFFFF.
    // Equal results are not merged.
    EXPECT_EQ(cfg.mod_immediate_sites[1].values, (std::vector<uint16_t>{0xFFFF, 0x8000, 0xFFFF}));
    EXPECT_EQ(cfg.mod_immediate_sites[2].address, 0xA0001000u);
}

TEST(ModImmediateSites, FaultsInRuleOrder)
{
    const std::string at = kPath + ": mod_immediate site 0x80012344: ";
    // Builds [0,1,...,15,], one value more than the limit of 15. TOML allows the trailing comma,
    // so the loop needs no special case.
    std::string sixteen = "[";
    for (int i = 0; i < 16; ++i)
        sixteen += std::to_string(i) + ",";
    sixteen += "]";
    // In the third row the value, the alignment and the group are all wrong, and the value is
    // reported. 4294967297 is 2^32 + 1 and would pass as group 1 if it were narrowed before the
    // range check. 0xC0001000 shows that the segment matters: masked to a physical address it
    // would look like 0x1000 in RAM. 0x9C420000 has opcode 39, which lies numerically between LB
    // (32) and SW (43) but is refused, so a plain range test is not enough. In the last row a
    // different group and value do not make the site distinct.
    const FaultCase cases[] = {
        {"65536", imm_site("0x80012344", kAddiu, "3", "[1, 65536]"), at + "value 65536 does not fit 16 bits"},
        {"-32769", imm_site("0x80012344", kAddiu, "3", "[-32769]"), at + "value -32769 does not fit 16 bits"},
        {"value before the site rules", imm_site("0x80012346", kAddiu, "99", "[70000]"),
         kPath + ": mod_immediate site 0x80012346: value 70000 does not fit 16 bits"},
        {"group 64", imm_site("0x80012344", kAddiu, "64", "[1]"), at + "group must be 0..63"},
        {"group -1", imm_site("0x80012344", kAddiu, "-1", "[1]"), at + "group must be 0..63"},
        {"group past 32 bits", imm_site("0x80012344", kAddiu, "4294967297", "[1]"), at + "group must be 0..63"},
        {"16 values", imm_site("0x80012344", kAddiu, "3", sixteen), at + "at most 15 values"},
        {"no values", imm_site("0x80012344", kAddiu, "3", "[]"), at + "values must list at least one immediate"},
        {"past 8 MiB", imm_site("0x00800000", kAddiu, "3", "[1]"),
         kPath + ": mod_immediate site 0x00800000: address is not main RAM"},
        {"KSEG2", imm_site("0xC0001000", kAddiu, "3", "[1]"), kPath + ": mod_immediate site 0xC0001000: address is not main RAM"},
        {"opcode 39", imm_site("0x80012344", "0x9C420000", "3", "[1]"),
         at + "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
        {"R-type", imm_site("0x80012344", "0x00431021", "3", "[1]"),
         at + "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
        {"alias with the same word", imm_site("0x80012344", kAddiu, "3", "[1]") + imm_site("0x00012344", kAddiu, "4", "[2]"),
         kPath + ": duplicate mod_immediate site 0x00012344"},
    };
    for (const FaultCase& c : cases)
        EXPECT_EQ(error_of(kImmediates, c.text), c.message) << c.what;

    // Three depths of wrong type: a string inside values, a number in place of the array, and a
    // number in place of a site table.
    EXPECT_THROW(read(kImmediates, imm_site("0x80012344", kAddiu, "3", "[\"1\"]")), toml::type_error);
    EXPECT_THROW(read(kImmediates, imm_site("0x80012344", kAddiu, "3", "1")), toml::type_error);
    EXPECT_THROW(read(kImmediates, "[mod_immediate]\nsites = [2]\n"), toml::type_error);
}

}  // namespace
