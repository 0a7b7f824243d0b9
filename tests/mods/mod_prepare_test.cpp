// Resource preparation over a temporary mods root with a preparer registered by the test: the
// context a preparer sees, the recorded outputs, and every failure leaving the selection as it was.
#include "host/launch_timing.h"
#include "mod_store_fixture.h"
#include "psx/mod_registry.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace fs = std::filesystem;
using namespace VelmoraV4;

namespace {

// Every test builds a Bed, which writes manifests into a temporary mods root, scans them and
// resets the shared globals; Bed::run then calls prepare_resources and returns the error text, or
// an empty string on success. The registered preparer is a fixed function that records its context
// and forwards to g_behaviour, so a test changes what the preparer does by assigning that variable
// after its Bed exists. Since run itself compares the selection before and after a failure, each
// failing case checks for rollback without extra code.
const std::string kDigest = "sha256 = \"" + std::string(64, 'a') + "\"\nsize = 10\n";

// Feature f (on by default) with a required and an optional input, a required and an optional
// verified output and an unverified one; feature g (off) with an output of its own.
std::string prep_manifest(const std::string& id, const std::string& prepare, const std::string& game = "SLUS-00000")
{
    std::string text = mods_test::package_manifest(
        id, "1.0.0", prepare.empty() ? "" : "prepare = \"" + prepare + "\"\n", 9,
        "[[feature]]\nid = \"f\"\nname = \"Fast\"\ndefault_enabled = true\n"
        "[[feature]]\nid = \"g\"\nname = \"Good\"\n"
        "[[resource]]\nfeature = \"f\"\nid = \"src\"\nlabel = \"Source\"\ninput_only = true\nrequired = true\n" + kDigest +
        "[[resource]]\nfeature = \"f\"\nid = \"opt\"\nlabel = \"Optional\"\ninput_only = true\n" + kDigest +
        "[[resource]]\nfeature = \"f\"\nid = \"out\"\nlabel = \"Output\"\nrequired = true\n" + kDigest +
        "[[resource]]\nfeature = \"f\"\nid = \"extra\"\nlabel = \"Extra\"\n" + kDigest +
        "[[resource]]\nfeature = \"f\"\nid = \"plain\"\nlabel = \"Plain\"\n"
        "[[resource]]\nfeature = \"g\"\nid = \"gout\"\nlabel = \"G out\"\n" + kDigest);
    // The default id is ten characters long, which is the length replaced. Only its first
    // occurrence changes.
    if (game != "SLUS-00000")
        text.replace(text.find("SLUS-00000"), 10, game);
    return text;
}

// What the registered preparer does in the current test.
std::function<bool(const ModPrepareContext&, std::map<std::string, fs::path>&, std::string&)> g_behaviour;
// Cleared by each Bed, so its size is the number of preparer calls made in the current test or
// case.
std::vector<ModPrepareContext> g_contexts;

// The context is recorded before the behaviour runs, so a preparer that fails or throws still
// counts as called.
bool test_preparer(const ModPrepareContext& context, std::map<std::string, fs::path>& outputs, std::string& error)
{
    g_contexts.push_back(context);
    return g_behaviour(context, outputs, error);
}

// Every choice as one text, to compare selections before and after.
std::string flatten(const std::map<std::string, ModSelection>& selections)
{
    // Package prep, enabled at 1.0.0 with feature f explicitly on, gives "prep+1.0.0;f+!;". Option
    // values use "=" and resource paths ">", so the two cannot be mistaken for each other. The
    // explicit mark is included because a change to it alone would also be a change of selection.
    std::string text;
    for (const auto& [id, s] : selections) {
        text += id + (s.enabled ? "+" : "-") + s.version + ";";
        for (const auto& [fid, f] : s.features) {
            text += fid + (f.enabled ? "+" : "-") + (f.enabled_explicit ? "!" : "") + ";";
            for (const auto& [k, v] : f.values)
                text += k + "=" + v + ";";
            for (const auto& [k, v] : f.resources)
                text += k + ">" + v + ";";
        }
    }
    return text;
}

// Member order matters: manager and input are initialised from dir.path, so dir has to be declared
// before them. It is also destroyed after them.
struct Bed {
    TempDir dir;
    ModPackageManager manager{dir.path / "mods"};
    fs::path input = dir.path / "source.bin";
    std::vector<std::string> progress_texts;
    // The progress text at which run cancels. Left empty it cancels nothing, as the reports are
    // never empty.
    std::string cancel_at;

    explicit Bed(const std::vector<std::pair<std::string, std::string>>& packages)
    {
        // The registry outlasts a Bed and many are built in one process, so the static makes
        // registration happen once. The lambda is the alternate function; it records no context,
        // which lets a test tell which of the two ran.
        static const bool registered = mod_register_media_preparer(
            "test.prep", test_preparer, [](const ModPrepareContext&, std::map<std::string, fs::path>& outputs, std::string&) {
                outputs["extra"] = "/alternate";
                outputs["out"] = "/alternate-out";
                return true;
            });
        EXPECT_TRUE(registered);
        // Registered with an empty alternate function, for the case that asks for an alternate
        // where there is none.
        static const bool first_only = mod_register_media_preparer("test.first-only", test_preparer, {});
        EXPECT_TRUE(first_only);
        // The manifests have to be on disk before the scan below, which is what makes the manager
        // know the packages.
        for (const auto& [id, manifest] : packages)
            mods_test::write_file(dir.path / "mods/installed" / id / "1.0.0/manifest.toml", manifest);
        std::string error;
        EXPECT_TRUE(manager.scan(&error)) << error;
        EXPECT_TRUE(manager.scan_messages.empty()) << manager.scan_messages[0];
        mods_test::write_file(input, "0123456789");
        g_contexts.clear();
        // The lambda captures this Bed, so it may be called only while the Bed lives; the next Bed
        // replaces it. Because the constructor assigns it, a test must set its own behaviour
        // afterwards.
        g_behaviour = [this](const ModPrepareContext&, std::map<std::string, fs::path>& outputs, std::string&) {
            outputs["out"] = dir.path / "made/out.bin";
            return true;
        };
    }

    std::string run(bool alternate = false)
    {
        const ModPrepareProgress progress = [this](float fraction, const std::string& text) {
            EXPECT_EQ(fraction, -1.0f);
            progress_texts.push_back(text);
            // Returning false asks for cancellation, so the text equal to cancel_at is the report
            // at which preparation stops.
            return text != cancel_at;
        };
        // Taken after the test has chosen its inputs, so those choices count as part of the state
        // a failure must preserve.
        const std::string before = flatten(manager.selections);
        std::string error;
        const bool ok = manager.prepare_resources("SLUS-00000", "/discs/game.cue", dir.path / "imports", &error,
                                                  alternate, progress);
        if (!ok) {
            EXPECT_EQ(flatten(manager.selections), before) << error;
            EXPECT_FALSE(error.empty());
        }
        return ok ? "" : error;
    }
};

}  // namespace

TEST(ModPrepare, PreparerSeesItsContextAndOutputsBecomeResourcePaths)
{
    Bed bed({{"prep", prep_manifest("prep", "test.prep")}});
    std::string error;
    ASSERT_TRUE(bed.manager.set_feature_resource_path("prep", "f", "src", bed.input, &error)) << error;
    const std::string before = flatten(bed.manager.selections);
    HostLaunchTimingRing& ring = host_launch_timing_ring();
    // Other tests in the process may have added records, so the check below is for exactly one
    // more than this.
    const uint64_t records = ring.count;

    ASSERT_EQ(bed.run(), "");
    ASSERT_EQ(g_contexts.size(), 1u);  // g is off by default
    const ModPrepareContext& c = g_contexts[0];
    ASSERT_NE(c.package, nullptr);
    EXPECT_EQ(c.package->id, "prep");
    EXPECT_EQ(c.feature, "f");
    EXPECT_EQ(c.disc_path, "/discs/game.cue");
    EXPECT_EQ(c.output_folder, bed.dir.path / "imports");
    EXPECT_EQ(c.base_folder, bed.dir.path);
    // The optional input was never chosen and still appears, with an empty path; outputs are not
    // listed among the inputs.
    EXPECT_EQ(c.inputs, (std::map<std::string, fs::path>{{"opt", ""}, {"src", bed.input}}));
    EXPECT_TRUE(c.progress);
    EXPECT_EQ(bed.progress_texts, (std::vector<std::string>{"Preparing Fast", "Verifying prepared content"}));
    // The path is stored as the preparer returned it; the test itself never creates that file.
    EXPECT_EQ(bed.manager.selections["prep"].features["f"].resources["out"], (bed.dir.path / "made/out.bin").string());
    EXPECT_NE(flatten(bed.manager.selections), before);

    // One media-provider span, labelled with the package and the feature.
    std::lock_guard<std::mutex> lock(ring.mutex);
    ASSERT_EQ(ring.count, records + 1);
    // The count keeps growing while the slots are reused, so the newest record is at count - 1
    // modulo kSlots: slot 0 when the count is 1. The ring's mutex is held while both are read.
    const HostLaunchTimingRecord& span = ring.slots[(ring.count - 1) % HostLaunchTimingRing::kSlots].record;
    EXPECT_EQ(span.stage, kLaunchMediaProvider);
    EXPECT_STREQ(span.name, "prep");
    EXPECT_STREQ(span.detail, "f");
    EXPECT_EQ(span.completed, 1);
}

TEST(ModPrepare, FailuresLeaveTheSelectionUnchanged)
{
    struct Case {
        const char* name;
        std::function<bool(const ModPrepareContext&, std::map<std::string, fs::path>&, std::string&)> behaviour;
        std::string message;
        bool choose_input = true;
        std::string cancel_at;
        bool alternate = false;
        std::string prepare = "test.prep";
        // Expected preparer calls: 0 where preparation must stop before reaching it, 1 where the
        // preparer runs and the failure comes from it or after it.
        size_t calls = 1;
    };
    using Outputs = std::map<std::string, fs::path>;
    // The map is captured by value because the returned function is called long after the argument
    // has gone.
    auto returns = [](Outputs outputs) {
        return [outputs](const ModPrepareContext&, Outputs& out, std::string&) {
            out = outputs;
            return true;
        };
    };
    // The generic behaviour parameter accepts a different lambda type in each row, which Case then
    // stores as one std::function type. Defaults repeat those of Case, so a row spells out only
    // what differs.
    auto mk = [](const char* name, auto behaviour, std::string message, bool choose_input = true,
                 std::string cancel_at = "", bool alternate = false, std::string prepare = "test.prep",
                 size_t calls = 1) {
        return Case{name, behaviour, std::move(message), choose_input, std::move(cancel_at), alternate, std::move(prepare), calls};
    };
    // The rows with a bad output also return a valid "out", so the refusal can only come from the
    // extra entry. Omitting "out" while returning "extra" shows that an optional output does not
    // stand in for a required one. A thrown exception surfaces as its bare text, without the "N: "
    // prefix that an ordinary preparer failure gets.
    const std::vector<Case> cases = {
        mk("preparer not registered", returns({{"out", "/o"}}), "N: media preparer is not installed", true, "", false,
         "test.missing", 0),
        mk("required input not chosen", returns({{"out", "/o"}}), "N: select Source", false, "", false, "test.prep", 0),
        mk("preparer fails", [](const ModPrepareContext&, Outputs&, std::string& e) { e = "bad input"; return false; },
         "N: bad input"),
        mk("preparer throws", [](const ModPrepareContext&, Outputs&, std::string&) -> bool { throw std::runtime_error("boom"); },
         "boom"),
        mk("undeclared output", returns({{"out", "/o"}, {"nope", "/n"}}), "preparer returned an undeclared or unverified output"),
        mk("output declared as an input", returns({{"out", "/o"}, {"src", "/s"}}),
         "preparer returned an undeclared or unverified output"),
        mk("unverified output", returns({{"out", "/o"}, {"plain", "/p"}}), "preparer returned an undeclared or unverified output"),
        mk("output of another feature", returns({{"out", "/o"}, {"gout", "/g"}}),
         "preparer returned an undeclared or unverified output"),
        mk("required output omitted", returns({{"extra", "/e"}}), "N: preparer omitted Output"),
        mk("cancelled before the preparer", returns({{"out", "/o"}}), "Preparation canceled.", true, "Preparing Fast", false,
         "test.prep", 0),
        mk("cancelled at verification", returns({{"out", "/o"}}), "Preparation canceled.", true, "Verifying prepared content"),
        mk("alternate function absent", returns({{"out", "/o"}}), "N: ", true, "", true, "test.first-only", 0),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Bed for each row keeps selections, contexts and progress texts from leaking into
        // the next.
        Bed bed({{"prep", prep_manifest("prep", c.prepare)}});
        if (c.choose_input) {
            std::string error;
            ASSERT_TRUE(bed.manager.set_feature_resource_path("prep", "f", "src", bed.input, &error)) << error;
        }
        g_behaviour = c.behaviour;
        bed.cancel_at = c.cancel_at;
        EXPECT_EQ(bed.run(c.alternate), c.message);
        EXPECT_EQ(g_contexts.size(), c.calls);
    }
}

TEST(ModPrepare, WhichPackagesAndFeaturesArePrepared)
{
    {
        // No preparer named, or another game: nothing runs, and verification is still reported once.
        // (A package without a preparer cannot declare inputs; the manifest reader refuses that.)
        Bed bed({{"plain", mods_test::package_manifest("plain", "1.0.0", "", 9,
                                                       "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n")},
                 {"elsewhere", prep_manifest("elsewhere", "test.prep", "SLES-99999")}});
        // The run asks for SLUS-00000, so the package targeting SLES-99999 is passed over although
        // it names a registered preparer.
        ASSERT_EQ(bed.run(), "");
        EXPECT_TRUE(g_contexts.empty());
        EXPECT_EQ(bed.progress_texts, (std::vector<std::string>{"Verifying prepared content"}));
    }
    {
        // Switching f off and g on prepares g only; the alternate function runs when asked.
        Bed bed({{"prep", prep_manifest("prep", "test.prep")}});
        std::string error;
        // Feature f has a required input that is not chosen here; with f switched off, that must
        // not block preparing g.
        ASSERT_TRUE(bed.manager.set_feature_enabled("prep", "f", false, &error)) << error;
        ASSERT_TRUE(bed.manager.set_feature_enabled("prep", "g", true, &error)) << error;
        g_behaviour = [](const ModPrepareContext& c, std::map<std::string, fs::path>& out, std::string&) {
            EXPECT_EQ(c.feature, "g");
            // Feature g declares no inputs, and those of f must not leak into its context.
            EXPECT_TRUE(c.inputs.empty());
            out["gout"] = "/g.bin";
            return true;
        };
        ASSERT_EQ(bed.run(), "");
        EXPECT_EQ(g_contexts.size(), 1u);
        EXPECT_EQ(bed.manager.selections["prep"].features["g"].resources["gout"], "/g.bin");
        EXPECT_EQ(bed.progress_texts, (std::vector<std::string>{"Preparing Good", "Verifying prepared content"}));
    }
    {
        Bed bed({{"prep", prep_manifest("prep", "test.prep")}});
        std::string error;
        ASSERT_TRUE(bed.manager.set_feature_resource_path("prep", "f", "src", bed.input, &error)) << error;
        ASSERT_EQ(bed.run(true), "");
        // No context was recorded, so the ordinary preparer was not called and both paths below
        // come from the alternate function.
        EXPECT_TRUE(g_contexts.empty());
        EXPECT_EQ(bed.manager.selections["prep"].features["f"].resources["out"], "/alternate-out");
        // The optional verified output is stored as well as the required one.
        EXPECT_EQ(bed.manager.selections["prep"].features["f"].resources["extra"], "/alternate");
    }
}
