// The lobby snapshot over a scripted netplay table: seat and spectator clamps, member placement
// with hostile records, the waiting and file lists, the link-mode rule, and the mod file labels.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/netplay_ui.h"
#include "psx/launcher_mod_provider.h"
#include "netplay_script.h"

namespace {

using launcher_test::member;
using launcher_test::Script;
using launcher_test::scripted_table;

// The slot goes straight into the record with no range check, so tests can pass -1 or 0x7fffffff
// as a seat. Players are ready by default, so a test about waiting has to pass 0.
RecompLauncherCNetplayMember seated(const char* name, int seat, int ready = 1)
{
    RecompLauncherCNetplayMember m = member(name, 10, 0, seat);
    m.ready = ready;
    return m;
}

// A spectator's slot uses the same field as a player's seat and counts from the table's spectator
// base, not from 0. With base 64, slot 64 is row 0 and slot 67 is row 3.
RecompLauncherCNetplayMember spectator(const char* name, int slot)
{
    RecompLauncherCNetplayMember m = seated(name, slot);
    m.spectator = 1;
    return m;
}

// Resources per "package/feature", as the provider lists them.
struct Resources {
    // The vector's order is the order in which the provider hands out resources, and the label
    // lists expected below depend on it.
    std::map<std::string, std::vector<RecompLauncherCModResource>> by_feature;
};

// An empty path stands for a file that has not been chosen yet. Texts longer than their field are
// cut by snprintf and stay terminated.
RecompLauncherCModResource resource(const char* label, int required, const char* path = "")
{
    RecompLauncherCModResource r{};
    std::snprintf(r.label, sizeof r.label, "%s", label);
    std::snprintf(r.path, sizeof r.path, "%s", path);
    r.required = required;
    return r;
}

// The provider keeps only the raw pointer to res, so res must outlive every use of it. The lambdas
// capture nothing, which lets them convert to plain C function pointers; their state comes in
// through the context argument. Callbacks not set here stay null.
RecompLauncherCModProvider resource_provider(Resources* res)
{
    RecompLauncherCModProvider p{};
    p.context = res;
    p.feature_resource_count = [](void* c, const char* pkg, const char* feat) {
        auto& map = static_cast<Resources*>(c)->by_feature;
        auto it = map.find(std::string(pkg) + "/" + feat);
        // An unknown key gives 0 resources, the same answer as a feature listed with an empty
        // vector.
        return it == map.end() ? 0 : int(it->second.size());
    };
    p.feature_resource_get = [](void* c, const char* pkg, const char* feat, int i, RecompLauncherCModResource* out) {
        auto& map = static_cast<Resources*>(c)->by_feature;
        auto it = map.find(std::string(pkg) + "/" + feat);
        // A refused read returns 0 and leaves *out untouched.
        if (it == map.end() || i < 0 || i >= int(it->second.size()))
            return 0;
        *out = it->second[size_t(i)];
        return 1;
    };
    return p;
}

// GoogleTest builds a new fixture for each test, so callbacks nulled or replaced in one test do
// not reach the next. The table works on script_ by pointer: a changed script field shows in the
// next snap() without building the table again.
class LobbySnapshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gi_.platform = "psx";
        gi_.title = "Test Game";
        // The netplay fields are set after this call, so nothing the init writes can replace them.
        launcher_model_init(m_.get(), nullptr, &gi_, nullptr);
        table_ = scripted_table(&script_);
        m_->netplay_available = 1;
        m_->netplay = &table_;
    }

    // Each call builds the snapshot anew from the current script, table and model, but the model
    // may change as well: room_seats is updated by the build and carries over to the next call.
    LobbySnapshot snap()
    {
        LobbySnapshot s;
        std::memset(&s, 0xa5, sizeof s);  // the build must fill every byte it leaves meaningful
        np_lobby_snapshot(m_.get(), &table_, &s);
        return s;
    }

    RecompLauncherCGameInfo gi_{};
    Script script_;
    RecompLauncherCNetplayCallbacks table_{};
    std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
};

// Seat counts: a lobby's own answer of 2 or more wins and is remembered; below that the remembered
// count, then the game's room size; the result is kept within 2..8.
TEST_F(LobbySnapshotTest, SeatCountClampsAndFallsBack)
{
    // In {12, 0, 8, 12} the answer 12 is remembered as given and only the shown count is cut to 8.
    // In {1, 40, 8, 40} the answer is too small, so the remembered 40 is used, cut to 8 and left
    // as it was. In {4, 6, 4, 4} a valid answer replaces an older, larger one.
    struct Case {
        int reported, remembered;
        int seats, remembered_after;
    } cases[] = {
        {1, 0, 2, 0}, {0, 0, 2, 0}, {12, 0, 8, 12}, {3, 0, 3, 3}, {-5, 6, 6, 6}, {1, 40, 8, 40}, {4, 6, 4, 4},
    };
    for (const Case& c : cases) {
        script_.max_slots = c.reported;
        // This is set for every case because the previous snapshot may have overwritten it.
        m_->room_seats = c.remembered;
        const LobbySnapshot s = snap();
        EXPECT_EQ(s.seat_count, c.seats) << c.reported << " " << c.remembered;
        EXPECT_EQ(m_->room_seats, c.remembered_after) << c.reported << " " << c.remembered;
    }
    // A table may lack this callback. With nothing remembered either, the count must come from the
    // game's room size, so the expected value is asked of the model instead of being fixed here.
    table_.lobby_max_slots = nullptr;
    m_->room_seats = 0;
    EXPECT_EQ(snap().seat_count, std::clamp(launcher_model_netplay_room_max_players(m_.get(), 0), 2, 8));
}

TEST_F(LobbySnapshotTest, SpectatorTableNeedsPermissionAndAPositiveBase)
{
    // Rows stop at 4, as in {1, 6, 64, 4}. A negative maximum gives none, and a base of 0 or below
    // switches the rows off even when spectators are allowed.
    struct Case {
        int allow, max, base;
        int rows;
    } cases[] = {
        {0, 4, 64, 0}, {1, 2, 64, 2}, {1, 6, 64, 4}, {1, 3, 0, 0}, {1, 3, -8, 0}, {1, -3, 64, 0},
    };
    for (const Case& c : cases) {
        script_.allow_spectators = c.allow;
        script_.max_spectators = c.max;
        script_.spectator_base = c.base;
        const LobbySnapshot s = snap();
        EXPECT_EQ(s.spectator_count, c.rows) << c.allow << " " << c.max << " " << c.base;
    }
    // The base is still 64 from the last case, and allow 1 with maximum 2 gave two rows above, so
    // only the missing callback can explain the 0.
    table_.spectator_slot = nullptr;
    script_.allow_spectators = 1;
    script_.max_spectators = 2;
    EXPECT_EQ(snap().spectator_count, 0);
}

// Members go to the row their slot names; slots outside every row, repeated slots and empty names
// leave no trace, and a broken member count is bounded.
TEST_F(LobbySnapshotTest, MembersArePlacedByTheirSlots)
{
    // The maximum of 6 is cut to four rows, so the valid spectator slots are 64 to 67. Slots 63
    // and 68 test both edges, and the two extreme values test that the row arithmetic does not
    // wrap into a valid index.
    script_.max_slots = 4;
    script_.allow_spectators = 1;
    script_.max_spectators = 6;
    script_.spectator_base = 64;
    // This record claims Ann's seat after her and carries the host flag. The first record must win
    // whole: neither the name nor the flag may come from the second.
    RecompLauncherCNetplayMember forged = seated("Forged", 0);
    forged.is_host = 1;
    script_.members = {seated("Ann", 0),       seated("Bo", 3),        seated("Nine", 9),     seated("Minus", -1),
                       seated("", 2),          forged,                 spectator("Sam", 64),  spectator("Tia", 67),
                       spectator("Far", 68),   spectator("Low", 63),   seated("Huge", 0x7fffffff),
                       spectator("Wrap", int(0x80000000u))};
    const LobbySnapshot s = snap();
    EXPECT_EQ(s.seat_count, 4);
    EXPECT_EQ(s.spectator_count, 4);
    EXPECT_EQ(s.seated, 2);
    EXPECT_TRUE(s.seat_occupied[0]);
    EXPECT_STREQ(s.seats[0].name, "Ann");
    EXPECT_FALSE(s.seats[0].is_host);
    EXPECT_FALSE(s.seat_occupied[1]);
    EXPECT_FALSE(s.seat_occupied[2]);
    EXPECT_TRUE(s.seat_occupied[3]);
    for (int i = 4; i < 8; ++i)
        EXPECT_FALSE(s.seat_occupied[i]) << i;
    EXPECT_TRUE(s.spectator_occupied[0]);
    EXPECT_STREQ(s.spectators[0].name, "Sam");
    EXPECT_FALSE(s.spectator_occupied[1]);
    EXPECT_FALSE(s.spectator_occupied[2]);
    EXPECT_TRUE(s.spectator_occupied[3]);
    EXPECT_STREQ(s.spectators[3].name, "Tia");

    // A seat beyond the room's count holds its member but is not counted as seated.
    script_.max_slots = 2;
    EXPECT_EQ(snap().seated, 1);

    script_.members = {seated("Ann", 0)};
    // The table claims about a billion records while the script holds one. The build must still
    // finish, with Ann counted once; a negative count reads as no members.
    table_.member_count = [](void*) { return 1 << 30; };
    EXPECT_EQ(snap().seated, 1);
    table_.member_count = [](void*) { return -7; };
    EXPECT_EQ(snap().seated, 0);
    script_.members = {seated("Ann", 0), seated("Bo", 1)};
    // The read of the first record is refused, so Ann's seat stays empty, but the loop must go on
    // to Bo. Building the table again brings back the member_count callback replaced above.
    script_.member_read_ok = {0, 1};
    table_ = scripted_table(&script_);
    const LobbySnapshot refused = snap();
    EXPECT_FALSE(refused.seat_occupied[0]);
    EXPECT_TRUE(refused.seat_occupied[1]);
}

// Texts of a member record are terminated whatever the table left in them, and the joined lists
// stay within their fields without splitting a character.
TEST_F(LobbySnapshotTest, HostileNamesStayBounded)
{
    script_.max_slots = 8;
    script_.members.clear();
    for (int i = 0; i < 8; ++i) {
        // Not ready puts a player on the waiting list, and the content fields set below put the
        // same player on the file list, so both joined texts overflow together.
        RecompLauncherCNetplayMember m = seated("", i, 0);
        std::memset(m.name, i % 2 ? 'x' : 0xe2, sizeof m.name);  // unterminated, or a run of lead bytes
        std::memset(m.account, 'a', sizeof m.account);
        std::memset(m.country, 'Z', sizeof m.country);
        std::memset(m.files_needed, '/', sizeof m.files_needed);
        m.content_known = 1;
        m.missing_files = 1;
        script_.members.push_back(m);
    }
    script_.members[0].is_host = 1;
    const LobbySnapshot s = snap();
    EXPECT_EQ(s.seated, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(strnlen(s.seats[i].name, sizeof s.seats[i].name), sizeof s.seats[i].name - 1) << i;
        EXPECT_EQ(strnlen(s.seats[i].country, sizeof s.seats[i].country), sizeof s.seats[i].country - 1) << i;
    }
    // Seat 0 is the host and is left out of both lists, which leaves 7 of 8. The first listed name
    // is therefore seat 1's run of 'x', cut to 63 characters plus the terminator.
    EXPECT_EQ(s.waiting_count, 7);
    EXPECT_EQ(s.files_waiting_count, 7);
    EXPECT_LT(strnlen(s.waiting_names, sizeof s.waiting_names), sizeof s.waiting_names);
    EXPECT_EQ(std::strncmp(s.waiting_names, std::string(63, 'x').c_str(), 63), 0);
    EXPECT_LT(strnlen(s.files_waiting, sizeof s.files_waiting), sizeof s.files_waiting);
    EXPECT_EQ(std::strncmp(s.files_waiting, (std::string(63, 'x') + " (").c_str(), 65), 0);
}

// Who holds the match up: not-ready players and those lacking mods wait; players whose only lack is
// files are listed with the files' labels; the host and the local player are never listed for files.
TEST_F(LobbySnapshotTest, WaitingAndFileLists)
{
    script_.max_slots = 6;
    // The host is not ready and lacks files, yet appears in neither list.
    RecompLauncherCNetplayMember host = seated("Host", 0, 0);
    host.is_host = 1;
    host.content_known = 1;
    host.missing_files = 2;
    std::snprintf(host.files_needed, sizeof host.files_needed, "%s", "pk/a");
    // Ready, but lacking a mod, so this player waits; the missing file does not add a second entry
    // to the file list.
    RecompLauncherCNetplayMember both = seated("Both", 1);
    both.content_known = 1;
    both.missing_mods = 1;
    both.missing_files = 1;
    std::snprintf(both.files_needed, sizeof both.files_needed, "%s", "pk/a");
    RecompLauncherCNetplayMember files = seated("Files", 2);
    files.content_known = 1;
    files.missing_files = 2;
    // Entries are split at ';'. The empty one and the one without a slash are dropped, and without
    // a mod provider the part after the slash is the label, giving "a, b, c".
    std::snprintf(files.files_needed, sizeof files.files_needed, "%s", "pk/a;;nosep;pk/b;other/c");
    RecompLauncherCNetplayMember me = files;
    std::snprintf(me.name, sizeof me.name, "%s", "Me");
    me.seat = 3;
    me.is_self = 1;
    RecompLauncherCNetplayMember unknown = seated("Unknown", 4);
    unknown.missing_files = 3;  // without a content report the counts mean nothing
    script_.members = {host, both, files, me, unknown, seated("Slow", 5, 0)};

    LobbySnapshot s = snap();
    EXPECT_EQ(s.waiting_count, 2);
    EXPECT_STREQ(s.waiting_names, "Both, Slow");
    EXPECT_EQ(s.files_waiting_count, 1);
    EXPECT_STREQ(s.files_waiting, "Files (a, b, c)");

    Resources res;
    // The optional resource and the one with an empty label give no text. pk/b repeats "Disc
    // image", which is listed once, and other/c has no resources here, so it keeps its feature
    // name "c".
    res.by_feature["pk/a"] = {resource("Disc image", 1), resource("Optional", 0), resource("", 1)};
    res.by_feature["pk/b"] = {resource("Disc image", 1), resource("Sound bank", 1)};
    const RecompLauncherCModProvider p = resource_provider(&res);
    m_->mod_provider = &p;
    s = snap();
    EXPECT_STREQ(s.files_waiting, "Files (Disc image, Sound bank, c)");
    EXPECT_EQ(lobby_files_labels(m_.get(), nullptr), "");
    EXPECT_EQ(lobby_files_labels(m_.get(), ";/;pk/b;pk/a;"), "Disc image, Sound bank");
    // p is a local that ends before the fixture's model does, so the pointer is cleared to keep
    // the model from holding a dead address.
    m_->mod_provider = nullptr;
}

// The local player's missing files: required resources without a path of the installed lobby mods,
// one entry per label.
TEST_F(LobbySnapshotTest, LocalMissingFilesFromTheLobbyMods)
{
    struct Mods {
        std::vector<RecompLauncherCNetplayLobbyMod> list;
    } mods;
    auto mod = [](const char* id, const char* name, int installed, const char* features) {
        RecompLauncherCNetplayLobbyMod m{};
        std::snprintf(m.id, sizeof m.id, "%s", id);
        std::snprintf(m.name, sizeof m.name, "%s", name);
        std::snprintf(m.features, sizeof m.features, "%s", features);
        m.installed = installed;
        return m;
    };
    mods.list = {mod("pk", "Pack", 1, "a,,b"), mod("gone", "Gone", 0, "a"), mod("pk2", "Second", 1, "a")};
    // The callbacks cannot capture and their context argument belongs to the scripted table, so
    // the list is reached through this static pointer, set again on each run.
    static Mods* current = nullptr;
    current = &mods;
    table_.lobby_mods_count = [](void*) { return int(current->list.size()); };
    table_.lobby_mods_get = [](void*, int i, RecompLauncherCNetplayLobbyMod* out) {
        if (i < 0 || i >= int(current->list.size()))
            return 0;
        *out = current->list[size_t(i)];
        // For "a,,b" the junk begins right after the terminator, so a parser that steps past the
        // end of the text would find a false feature name.
        std::memset(out->features + std::strlen(out->features) + 1, 'q', 8);  // junk after the text
        return 1;
    };

    EXPECT_EQ(snap().local_missing_count, 0);  // no mod provider

    Resources res;
    // Traced in order: pk/a gives BIOS, since Picked has a path and Extra is optional; pk/b adds
    // Track and repeats BIOS; gone is not installed; pk2/a repeats Track and adds Voice. A
    // repeated label keeps its first owner, so Track belongs to pk.
    res.by_feature["pk/a"] = {resource("BIOS", 1), resource("Picked", 1, "/x/y"), resource("Extra", 0)};
    res.by_feature["pk/b"] = {resource("Track", 1), resource("BIOS", 1)};
    res.by_feature["gone/a"] = {resource("Never", 1)};
    res.by_feature["pk2/a"] = {resource("Track", 1), resource("Voice", 1)};
    const RecompLauncherCModProvider p = resource_provider(&res);
    m_->mod_provider = &p;
    const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m_.get(), &table_);
    // ASSERT ends the test here on a wrong size, before the elements are indexed.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].package_id, "pk");
    EXPECT_EQ(files[0].feature_id, "a");
    EXPECT_EQ(files[0].mod_name, "Pack");
    EXPECT_STREQ(files[0].resource.label, "BIOS");
    EXPECT_EQ(files[1].feature_id, "b");
    EXPECT_STREQ(files[1].resource.label, "Track");
    EXPECT_EQ(files[2].package_id, "pk2");
    EXPECT_STREQ(files[2].resource.label, "Voice");
    const LobbySnapshot s = snap();
    EXPECT_EQ(s.local_missing_count, 3);
    EXPECT_STREQ(s.local_missing_names, "BIOS, Track, Voice");

    // The count callback still reports three mods, but without a way to read them the list must be
    // empty.
    table_.lobby_mods_get = nullptr;
    EXPECT_TRUE(lobby_local_missing_files(m_.get(), &table_).empty());
    m_->mod_provider = nullptr;
}

// Link mode needs a room of more than three seats, then the room kind 1 or the offer of link mode.
TEST_F(LobbySnapshotTest, LinkModeRule)
{
    // {3, 1, 1} fails on seats alone, and {4, 2, 0} shows that a nonzero kind other than 1 does
    // not count. An offer of 5 still yields exactly 1. A missing callback counts as a no from that
    // source, while the other one can still turn link mode on.
    struct Case {
        int seats, kind, available;
        bool kind_slot, available_slot;
        int link;
    } cases[] = {
        {4, 0, 1, true, true, 1},  {2, 1, 1, true, true, 0},   {3, 1, 1, true, true, 0}, {4, 1, 0, true, true, 1},
        {4, 2, 0, true, true, 0},  {4, 0, 0, true, true, 0},   {8, 0, 5, true, true, 1}, {4, 1, 0, false, false, 0},
        {4, 1, 0, true, false, 1}, {4, 0, 1, false, true, 1},
    };
    for (const Case& c : cases) {
        // Earlier cases may have nulled callbacks, so each case starts from a complete table.
        table_ = scripted_table(&script_);
        script_.max_slots = c.seats;
        script_.lobby_kind = c.kind;
        script_.link_available = c.available;
        if (!c.kind_slot)
            table_.lobby_kind_get = nullptr;
        if (!c.available_slot)
            table_.link_mode_available = nullptr;
        EXPECT_EQ(snap().link_mode, c.link) << c.seats << " " << c.kind << " " << c.available;
    }
}

TEST_F(LobbySnapshotTest, WithoutATableOnlyTheLocalCopyIsKnown)
{
    LobbySnapshot s;
    // The fixture's model still points to a table, so this shows that the argument decides, not
    // the model's own pointer.
    np_lobby_snapshot(m_.get(), nullptr, &s);
    EXPECT_EQ(s.seat_count, 2);
    EXPECT_EQ(s.seated, 0);
    EXPECT_EQ(s.local_needs_rom, 1);
    // A null output has nothing to check afterwards; the call only has to return without crashing.
    np_lobby_snapshot(m_.get(), &table_, nullptr);
}

}  // namespace
