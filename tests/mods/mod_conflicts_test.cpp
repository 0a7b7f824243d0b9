// Plan conflict checks over hand-made plans: duplicates merge silently, conflicts drop the later
// item with a diagnostic and the same error, malformed writes are refused.
#include "mod_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace VelmoraV4;
using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds a write that replaces its whole guard: expected holds the bytes that must be in place and
// replace the bytes put over them, equally many in a valid write. A case that passes no feature
// shows up as package/f in the messages.
Write full(ModPatchTarget target, uint64_t address, Bytes expected, Bytes replace, std::string package,
           std::string feature = "f")
{
    Write w;
    w.target = target;
    w.address = address;
    w.expected = std::move(expected);
    w.replace = std::move(replace);
    w.package_id = std::move(package);
    w.feature_id = std::move(feature);
    return w;
}

// Starts from full() with an empty replacement, because a write carries either a replacement or
// fields. A field is an offset into the guard and its bytes, so {2, {2, 3}} at address 0x100
// writes 0x102 and 0x103 and leaves the rest of the guard alone.
Write sparse(ModPatchTarget target, uint64_t address, Bytes expected, std::vector<Write::Field> fields,
             std::string package, std::string feature = "f")
{
    Write w = full(target, address, std::move(expected), {}, std::move(package), std::move(feature));
    w.fields = std::move(fields);
    return w;
}

Overlay overlay(ModPatchTarget target, uint64_t offset, Bytes payload, std::string package, std::string expected_sha = "")
{
    Overlay o;
    o.target = target;
    o.offset = offset;
    o.payload = std::move(payload);
    o.expected_sha256 = std::move(expected_sha);
    o.package_id = std::move(package);
    o.feature_id = "f";
    return o;
}

ModResolution::Plugin plugin(std::string id, std::string package, std::string feature = "f")
{
    ModResolution::Plugin p;
    p.id = std::move(id);
    p.package_id = std::move(package);
    p.feature_id = std::move(feature);
    return p;
}

constexpr auto kExe = ModPatchTarget::main_exe;
constexpr auto kRaw = ModPatchTarget::disc_raw;
constexpr auto kUser = ModPatchTarget::disc_user;

}  // namespace

// Each case states what must be left of the plan after the check and which messages it must give,
// in order. Ranges in the messages are half-open: 0x11-0x12 is the single byte at 0x11.
TEST(ModPlanConflicts, Table)
{
    struct Case {
        const char* name;
        ModResolution plan;
        size_t plugins, writes, overlays;
        std::vector<std::string> errors;     // in order
        std::vector<std::string> subjects;   // of the diagnostics, in order
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, std::vector<ModResolution::Plugin> plugins, std::vector<Write> writes,
                   std::vector<Overlay> overlays, size_t np, size_t nw, size_t no, std::vector<std::string> errors,
                   std::vector<std::string> subjects) {
        ModResolution plan;
        plan.plugins = std::move(plugins);
        plan.writes = std::move(writes);
        plan.overlays = std::move(overlays);
        cases.push_back({name, std::move(plan), np, nw, no, std::move(errors), std::move(subjects)});
    };
    add("same patch in two packages", {}, {full(kExe, 0x80010000, {1, 2}, {3, 4}, "a"), full(kExe, 0x80010000, {1, 2}, {3, 4}, "b")},
        {}, 0, 1, 0, {}, {});
    // Package a expects 2 at 0x80010001 and b expects 9 there. Both cannot be true of one image,
    // so this is a guard conflict whatever the two would write.
    add("guards overlap by one differing byte", {},
        {full(kExe, 0x80010000, {1, 2}, {3, 4}, "a"), full(kExe, 0x80010001, {9, 9}, {5, 5}, "b", "g")}, {}, 0, 1, 0,
        {"b/g has an incompatible guard at main_exe:0x80010001-0x80010002 with a/f"}, {"main_exe:0x80010001-0x80010002"});
    // The guards agree and so do the bytes at 0x10 and 0x12; only 7 against 8 at 0x11 collides,
    // and the reported range shrinks to that byte.
    add("same guards, different bytes written", {},
        {full(kUser, 0x10, {1, 2, 3}, {1, 7, 3}, "a"), full(kUser, 0x10, {1, 2, 3}, {1, 8, 3}, "b")}, {}, 0, 1, 0,
        {"b/f collides at disc_user:0x11-0x12 with a/f"}, {"disc_user:0x11-0x12"});
    add("targets are kept apart", {}, {full(kExe, 0x10, {1}, {2}, "a"), full(kUser, 0x10, {9}, {8}, "b")}, {}, 0, 2, 0, {}, {});
    add("sparse fields that do not overlap", {},
        {sparse(kRaw, 0x100, {0, 0, 0, 0}, {{0, {1}}}, "a"), sparse(kRaw, 0x100, {0, 0, 0, 0}, {{2, {2, 3}}}, "b")}, {}, 0, 2, 0,
        {}, {});
    // Both write 2 at 0x101, so neither is in the other's way. They are not duplicates either,
    // since a also writes 0x100 and b 0x102, and both must stay.
    add("sparse fields overlapping with equal bytes", {},
        {sparse(kRaw, 0x100, {0, 0, 0, 0}, {{0, {1, 2}}}, "a"), sparse(kRaw, 0x100, {0, 0, 0, 0}, {{1, {2, 3}}}, "b")}, {}, 0, 2,
        0, {}, {});
    add("sparse fields overlapping with different bytes", {},
        {sparse(kRaw, 0x100, {0, 0, 0, 0}, {{0, {1, 2}}}, "a"), sparse(kRaw, 0x100, {0, 0, 0, 0}, {{1, {9, 3}}}, "b")}, {}, 0, 1,
        0, {"b/f collides at disc_raw:0x101-0x102 with a/f"}, {"disc_raw:0x101-0x102"});
    // In order: no guard at all, one replacement byte for a two-byte guard, a field ending at 3 in
    // a guard of 2, field offsets going 1 then 0, a field without bytes, and fields together with
    // a replacement. These give errors but no diagnostics, as there is no other side to name.
    add("invalid writes", {},
        {full(kExe, 0x10, {}, {}, "empty"), full(kExe, 0x20, {1, 2}, {3}, "short"),
         sparse(kExe, 0x30, {1, 2}, {{1, {5, 6}}}, "past"), sparse(kExe, 0x40, {1, 2, 3}, {{1, {5}}, {0, {6}}}, "order"),
         sparse(kExe, 0x50, {1, 2}, {{0, {}}}, "hollow"), sparse(kExe, 0x60, {1, 2}, {{0, {1}}}, "both")},
        {}, 0, 0, 0,
        {"empty/f: resolver emitted invalid write", "short/f: resolver emitted invalid write",
         "past/f: resolver emitted invalid write", "order/f: resolver emitted invalid write",
         "hollow/f: resolver emitted invalid write", "both/f: resolver emitted invalid write"},
        {});
    // Must directly follow the add above, because it reaches the last write of that case through
    // cases.back().
    cases.back().plan.writes.back().replace = {7};  // a sparse write with a replacement too
    // The counterpart of the refused "past" write: offset 1 plus one byte gives 2, the guard size,
    // which is still inside.
    add("field ending exactly at the guard end", {}, {sparse(kExe, 0x70, {1, 2}, {{1, {5}}}, "a")}, {}, 0, 1, 0, {}, {});
    // The overlay starts one byte before the write, so its bytes 1 and 2 land on 0x9300 and
    // 0x9301. They are compared with the 5, 6 being written, not with the 1, 2 of the guard.
    add("overlay writing what a write writes", {}, {full(kRaw, 0x9300, {1, 2}, {5, 6}, "a")},
        {overlay(kRaw, 0x92FF, {0, 5, 6, 0}, "b")}, 0, 1, 1, {}, {});
    add("overlay writing other bytes than a write", {}, {full(kRaw, 0x9300, {1, 2}, {5, 6}, "a")},
        {overlay(kRaw, 0x92FF, {0, 5, 7, 0}, "b")}, 0, 1, 0, {"b/f collides at disc_raw:0x9301-0x9302 with a/f"},
        {"disc_raw:0x9301-0x9302"});
    // The guard covers 0x10 to 0x12 but only 0x10 is written. The overlay puts 9 where the guard
    // expects 0 and still passes: overlays are held against written bytes alone.
    add("overlay beside a sparse write's gap", {}, {sparse(kRaw, 0x10, {0, 0, 0}, {{0, {1}}}, "a")},
        {overlay(kRaw, 0x11, {9, 9}, "b")}, 0, 1, 1, {}, {});
    add("duplicate overlays", {}, {}, {overlay(kUser, 0, {1, 2}, "a", "e"), overlay(kUser, 0, {1, 2}, "b", "e")}, 0, 0, 1, {}, {});
    // The digest is part of what makes two overlays duplicates. With "e" and "x" they do not
    // merge, yet equal bytes do not collide, so both stay.
    add("same overlay bytes, other expected digest", {}, {},
        {overlay(kUser, 0, {1, 2}, "a", "e"), overlay(kUser, 0, {1, 2}, "b", "x")}, 0, 0, 2, {}, {});
    // Offset 1 gets 2 from both; offset 2 gets 3 from a and 4 from b, and only that byte is
    // reported.
    add("overlapping overlays that differ", {}, {}, {overlay(kUser, 0, {1, 2, 3}, "a"), overlay(kUser, 1, {2, 4}, "b")}, 0, 0, 1,
        {"b/f collides at disc_user:0x2-0x3 with a/f"}, {"disc_user:0x2-0x3"});
    // For plug-ins the id alone decides the clash, and the owner decides the outcome: another
    // feature's copy is a conflict, while a repeat from the same feature, as in the next case, is
    // dropped silently.
    add("same plug-in from two packages", {plugin("psx.x", "a"), plugin("psx.x", "b", "g")}, {}, {}, 1, 0, 0,
        {"b/g collides at plugin:psx.x with a/f"}, {"plugin:psx.x"});
    add("same plug-in twice from one feature", {plugin("psx.x", "a"), plugin("psx.x", "a"), plugin("psx.y", "a")}, {}, {}, 2,
        0, 0, {}, {});
    // The long guard that starts well before the later write must still be found, and the first
    // survivor in plan order (not in address order) is the one named.
    add("a long guard far before the later write", {},
        {full(kExe, 0x100, Bytes(16, 0), Bytes(16, 0), "a"), full(kExe, 0x10C, {0}, {0}, "b"),
         full(kExe, 0x10C, {5}, {6}, "c")},
        {}, 0, 2, 0, {"c/f has an incompatible guard at main_exe:0x10c-0x10d with a/f"}, {"main_exe:0x10c-0x10d"});
    // The guard of b spans 0x100 to 0x10F and writes the same 1 at 0x108 as a does, so both
    // survive. Then c disagrees with both, and a must be named although b starts at the lower
    // address.
    Bytes agreeing(16, 0);
    agreeing[8] = 1;
    add("the earlier survivor is named first", {},
        {full(kExe, 0x108, {0}, {1}, "a"), full(kExe, 0x100, Bytes(16, 0), agreeing, "b"), full(kExe, 0x108, {9}, {9}, "c")},
        {}, 0, 2, 0, {"c/f has an incompatible guard at main_exe:0x108-0x109 with a/f"}, {"main_exe:0x108-0x109"});
    // Plug-in errors come before write errors. The dropped write of b takes no further part, so c
    // is reported against a only, and once: the guard mismatch is given, not the differing written
    // bytes as well.
    add("every conflict is reported", {plugin("p", "a"), plugin("p", "b")},
        {full(kExe, 0x10, {1}, {2}, "a"), full(kExe, 0x10, {1}, {3}, "b"), full(kExe, 0x10, {4}, {3}, "c")}, {}, 1, 1, 0,
        {"b/f collides at plugin:p with a/f", "b/f collides at main_exe:0x10-0x11 with a/f",
         "c/f has an incompatible guard at main_exe:0x10-0x11 with a/f"},
        {"plugin:p", "main_exe:0x10-0x11", "main_exe:0x10-0x11"});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on the plan in place, removing losers and appending errors and diagnostics, so the
        // expectations below read the same object.
        check_plan_conflicts(c.plan);
        EXPECT_EQ(c.plan.plugins.size(), c.plugins);
        EXPECT_EQ(c.plan.writes.size(), c.writes);
        EXPECT_EQ(c.plan.overlays.size(), c.overlays);
        EXPECT_EQ(c.plan.errors, c.errors);
        std::vector<std::string> subjects;
        for (const ModResolution::Diagnostic& d : c.plan.diagnostics) {
            subjects.push_back(d.subject);
            // Each diagnostic is also an error, word for word.
            EXPECT_NE(std::find(c.plan.errors.begin(), c.plan.errors.end(), d.message), c.plan.errors.end());
        }
        EXPECT_EQ(subjects, c.subjects);
    }
}

TEST(ModPlanConflicts, DiagnosticNamesBothSidesAndTheFirstSurvivorStays)
{
    ModResolution plan;
    plan.writes = {full(kExe, 0x80010000, {1, 2}, {3, 4}, "a", "fa"), full(kExe, 0x80010001, {9}, {5}, "b", "fb")};
    check_plan_conflicts(plan);
    // An assertion rather than an expectation, since the next line refers to element 0.
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    const ModResolution::Diagnostic& d = plan.diagnostics[0];
    EXPECT_EQ(d.message, "b/fb has an incompatible guard at main_exe:0x80010001-0x80010002 with a/fa");
    EXPECT_EQ(d.package_id, "b");
    EXPECT_EQ(d.feature_id, "fb");
    EXPECT_EQ(d.other_package_id, "a");
    EXPECT_EQ(d.other_feature_id, "fa");
    ASSERT_EQ(plan.writes.size(), 1u);
    EXPECT_EQ(plan.writes[0].package_id, "a");
}
