// Overlays (with their payload files), plug-ins and derived discs.
#include "manifest_fixture.h"

#include "psx/mod_values.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace VelmoraV4;
using mods_test::Case;
using mods_test::feature_manifest;
using mods_test::manifest;
using mods_test::Package;

namespace {

// file_overlay hashes this text for its default digest and the size check uses its length, so the
// text can change without any other edit.
const std::string kPayload = "overlay payload bytes";
// This is well formed but is not the payload's hash, so it serves both as a valid-looking digest
// and as a wrong checksum. It has to be made of letters, since digits would have no upper-case
// form for the digest case to use.
const std::string kDigest(64, 'e');

// Each case gets a package folder holding data/payload.bin and delta.vcdiff.
void run_with_files(const std::vector<Case>& cases)
{
    // The files are written before the read because loading the manifest opens the payload and
    // checks its hash. A new Package for each case keeps one case's files from affecting the next.
    for (const Case& c : cases) {
        Package p;
        mods_test::write_file(p.dir.path / "data/payload.bin", kPayload);
        mods_test::write_file(p.dir.path / "delta.vcdiff", "delta");
        mods_test::expect_message(p.read(c.text), c.message, c.name);
    }
}

// Resources of feature "f": a verified 1000-byte file, a folder, an input and an unverified file.
std::string resources()
{
    // The closing newline is part of the string, so a new header can follow it directly.
    const std::string digest = "sha256 = \"" + std::string(64, 'a') + "\"\n";
    // "media" is the one resource an overlay of "f" may use; each of the others breaks one part of
    // that rule. "other" is verified but belongs to "g". The boolean "on" at the end gives the
    // condition cases an option to name.
    return "[[resource]]\nfeature = \"f\"\nid = \"media\"\nlabel = \"M\"\nsize = 1000\n" + digest +
           "[[resource]]\nfeature = \"f\"\nid = \"dir\"\nlabel = \"D\"\nformat = \"folder\"\n"
           "[[resource]]\nfeature = \"f\"\nid = \"input\"\nlabel = \"I\"\ninput_only = true\nsize = 1000\n" + digest +
           "[[resource]]\nfeature = \"f\"\nid = \"plain\"\nlabel = \"P\"\n"
           "[[resource]]\nfeature = \"g\"\nid = \"other\"\nlabel = \"O\"\nsize = 1000\n" + digest +
           "[[option]]\nfeature = \"f\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\n";
}

// The input_only resource needs a preparer and version 9, so prepare is added here and this helper
// suits versions 9 and up. The version 3 case calls feature_manifest directly for that reason.
std::string overlays(int version, const std::string& entries)
{
    return feature_manifest(version, resources() + entries, "prepare = \"prep\"");
}

// By default the digest matches data/payload.bin, so that file must exist for the entry to pass.
// Passing kDigest gives a checksum failure instead. The text in rest lands inside the overlay
// entry.
std::string file_overlay(const std::string& rest, const std::string& sha = fingerprint_text(kPayload))
{
    return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 4096\nfile = \"data/payload.bin\"\nsha256 = "
           "\"" + sha + "\"\n" + rest + "\n";
}

// Start and size are signed so that a case can ask for -1. Both digests are written because a
// resource overlay also demands expected_sha256.
std::string resource_overlay(const std::string& resource, int64_t start, int64_t size, const std::string& rest = "")
{
    return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"" + resource +
           "\"\nresource_offset = " + std::to_string(start) + "\nsize = " + std::to_string(size) + "\nsha256 = \"" +
           kDigest + "\"\nexpected_sha256 = \"" + kDigest + "\"\n" + rest + "\n";
}

}  // namespace

// The checks run from feature to target to offset to source. Entries in the early rows stop at the
// fault they show: the one with offset -1 names no file and no digest, and still gets the offset
// message.
TEST(ManifestOverlays, OverlayChecksInOrder)
{
    const std::string legacy_overlay = "[[overlay]]\ntarget = \"disc_raw\"";
    // Slices are measured against the 1000 bytes of "media": 900 + 100 ends exactly at 1000 and
    // passes, 900 + 101 ends at 1001 and fails. A digest's form is checked before the file is
    // opened, so the upper-case row never reports that missing.bin is absent. when_feature may
    // name a package that is not there, as the read does not look it up. The disc digest rule
    // covers every target but comes after the overlay entries, and an empty overlay list does not
    // trigger it.
    run_with_files({
        {"file overlay", overlays(10, file_overlay("")), ""},
        {"legacy package, even empty", manifest(10, "overlay = []"), "disc overlays require explicit [[feature]] ownership"},
        {"unknown feature", overlays(10, "[[overlay]]\nfeature = \"h\"\ntarget = \"main_exe\""),
         "overlay references unknown feature"},
        {"main_exe target", overlays(10, "[[overlay]]\nfeature = \"f\"\ntarget = \"main_exe\""),
         "overlay target must be disc_raw or disc_user"},
        {"disc target", overlays(10, "[[overlay]]\nfeature = \"f\"\ntarget = \"disc\""),
         "overlay target must be disc_raw or disc_user"},
        {"negative offset", overlays(10, "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = -1"),
         "overlay offset is negative"},
        {"neither file nor resource", overlays(10, "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0"),
         "overlay requires exactly one file or resource"},
        {"both file and resource", overlays(10, resource_overlay("media", 0, 10, "file = \"data/payload.bin\"")),
         "overlay requires exactly one file or resource"},
        {"resource overlay in version 9", overlays(9, resource_overlay("media", 0, 10)),
         "resource overlays require format_version 10"},
        {"resource overlay", overlays(10, resource_overlay("media", 900, 100)), ""},
        {"slice one byte too long", overlays(10, resource_overlay("media", 900, 101)), "overlay resource slice is out of bounds"},
        {"empty slice", overlays(10, resource_overlay("media", 900, 0)), "overlay resource slice is out of bounds"},
        {"slice starting past the end", overlays(10, resource_overlay("media", 1001, 1)),
         "overlay resource slice is out of bounds"},
        {"negative slice start", overlays(10, resource_overlay("media", -1, 1)), "overlay resource slice is out of bounds"},
        {"size required", overlays(10, "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"media\""),
         "~\"size\" not found"},
        {"folder resource", overlays(10, resource_overlay("dir", 0, 1)),
         "overlay requires a verified same-feature file resource"},
        {"input resource", overlays(10, resource_overlay("input", 0, 1)),
         "overlay requires a verified same-feature file resource"},
        {"unverified resource", overlays(10, resource_overlay("plain", 0, 1)),
         "overlay requires a verified same-feature file resource"},
        {"another feature's resource", overlays(10, resource_overlay("other", 0, 1)),
         "overlay requires a verified same-feature file resource"},
        {"resource overlay without expected_sha256",
         overlays(10, "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"media\"\nsize = "
                      "1\nsha256 = \"" + kDigest + "\""),
         "resource overlay requires expected_sha256"},
        {"unsafe file", overlays(10, "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"../x\""),
         "overlay file path is unsafe"},
        {"absolute file", overlays(10, "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"/etc/passwd\""),
         "overlay file path is unsafe"},
        {"upper-case sha256 before the payload is read",
         overlays(10, "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"missing.bin\"\nsha256 = \"" +
                          std::string(64, 'E') + "\""),
         "overlay hashes must be lowercase SHA-256"},
        {"bad expected_sha256", overlays(10, file_overlay("expected_sha256 = \"abc\"")),
         "overlay hashes must be lowercase SHA-256"},
        {"payload checksum", overlays(10, file_overlay("", kDigest)), "overlay payload checksum failed"},
        {"order of the wrong type is its position", overlays(10, file_overlay("order = \"x\"")), ""},
        {"condition", overlays(10, file_overlay("when_option = \"on\"\nwhen_value = \"true\"")), ""},
        {"condition on an unknown option", overlays(10, file_overlay("when = { off = \"true\" }")),
         "overlay references unknown option"},
        {"when_feature in version 3", feature_manifest(3, file_overlay("when_feature = {}")),
         "overlay when_feature requires format_version 4"},
        {"when_feature", overlays(10, file_overlay("when_feature = { package = \"absent\", feature = \"x\", enabled = false }")),
         ""},
        {"when_feature not a table", overlays(10, file_overlay("when_feature = \"x\"")), "~bad_cast"},
        {"when_feature unknown key",
         overlays(10, file_overlay("when_feature = { package = \"a\", feature = \"x\", enabled = true, version = \"1\" }")),
         "overlay when_feature has unknown field: version"},
        {"when_feature without enabled", overlays(10, file_overlay("when_feature = { package = \"a\", feature = \"x\" }")),
         "~\"enabled\" not found"},
        {"when_feature invalid id",
         overlays(10, file_overlay("when_feature = { package = \"A\", feature = \"x\", enabled = true }")),
         "overlay when_feature references an invalid id"},
        {"entries before the target digests",
         "format_version = 10\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\ngame_id = \"x\"\n"
         "[[feature]]\nid = \"f\"\nname = \"F\"\n" + file_overlay("", kDigest),
         "overlay payload checksum failed"},
        {"a target without a disc digest",
         "format_version = 10\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\ngame_id = \"x\"\ndisc_sha256 = "
         "\"" + kDigest + "\"\n[[target]]\ngame_id = \"y\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n" + file_overlay(""),
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        {"no overlays, no digest needed",
         "format_version = 10\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"P\"\noverlay = []\n[[target]]\ngame_id = "
         "\"x\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n",
         ""},
    });
}

// All the reads share one package folder, which gains files as the test goes on. Each fault is
// about what the path leads to, not about how the manifest is written.
TEST(ManifestOverlays, PayloadFileFaults)
{
    Package p;
    // The digest is that of empty content. It is well formed, so the read gets as far as the file.
    // It would also match empty.bin, which means that file is refused for being empty and not for
    // its checksum.
    const auto manifest_text = [](const std::string& file) {
        return overlays(10, "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"" + file +
                                "\"\nsha256 = \"" + fingerprint_text("") + "\"\n");
    };
    EXPECT_EQ(p.read(manifest_text("missing.bin")), "cannot open " + (p.dir.path / "missing.bin").string());

    std::filesystem::create_directories(p.dir.path / "folder");
    // A folder exists and may even be opened on some systems, but it is reported in the same way
    // as a missing file.
    EXPECT_EQ(p.read(manifest_text("folder")), "cannot open " + (p.dir.path / "folder").string());

    // Opening a FIFO for reading normally waits until something opens it for writing, and nothing
    // does so here. A reader that opened the path without looking at its kind would hang the test.
    ASSERT_EQ(::mkfifo((p.dir.path / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(p.read(manifest_text("fifo")), "cannot open " + (p.dir.path / "fifo").string()) << "must not block";

    mods_test::write_file(p.dir.path / "empty.bin", "");
    EXPECT_EQ(p.read(manifest_text("empty.bin")), "overlay payload is empty");

    // Links are followed only where they stay inside the package, whichever part of the path is one.
    mods_test::write_file(p.dir.path / "data/payload.bin", kPayload);
    // The folder sits beside the package and its name begins with the package folder's name. A
    // plain text prefix comparison would take it for a part of the package, so containment has to
    // be judged by path components.
    const std::filesystem::path outside = p.dir.path.parent_path() / (p.dir.path.filename().string() + "-outside");
    mods_test::write_file(outside / "secret.bin", kPayload);
    // The three links differ in where the path leaves the package: the first is itself the file,
    // the second is a folder in the middle of the path, and the third has a relative target that
    // stays inside.
    std::filesystem::create_symlink(outside / "secret.bin", p.dir.path / "link.bin");
    std::filesystem::create_directory_symlink(outside, p.dir.path / "linked");
    std::filesystem::create_symlink("data/payload.bin", p.dir.path / "inner.bin");
    // The message quotes the path as the manifest wrote it, not the place the link leads to.
    EXPECT_EQ(p.read(manifest_text("link.bin")), "overlay file leads outside the package: link.bin");
    EXPECT_EQ(p.read(manifest_text("linked/secret.bin")), "overlay file leads outside the package: linked/secret.bin");
    // The digest of empty content cannot match the payload, so a checksum failure proves that the
    // link was accepted and its bytes were read.
    EXPECT_EQ(p.read(manifest_text("inner.bin")), "overlay payload checksum failed") << "an inner link is followed";
    // This folder is not inside the package folder, so it is removed by hand. The checks above are
    // EXPECTs, which let the test get here even when one fails.
    std::filesystem::remove_all(outside);

    ModPackage package;
    // data/payload.bin is still in place from the link cases, so the default digest matches.
    ASSERT_EQ(p.read(overlays(10, file_overlay("order = 7")), &package), "");
    const ModOverlay& o = package.overlays.at(0);
    // The manifest gives a relative path, and what is stored is that path joined to the package
    // folder.
    EXPECT_EQ(o.file, p.dir.path / "data/payload.bin");
    EXPECT_EQ(o.size, kPayload.size()) << "the payload's length";
    EXPECT_EQ(o.order, 7);
}

// As with overlays, ownership is checked before the version, so a legacy package at version 4 gets
// the ownership message.
TEST(ManifestOverlays, PluginChecksInOrder)
{
    const auto plugins = [](int version, const std::string& entries) { return feature_manifest(version, entries); };
    // The text ends in a newline, so further keys can be appended to the entry or another entry
    // can follow.
    const std::string basic = "[[plugin]]\nfeature = \"f\"\nid = \"camera.free\"\n";
    // netplay has no value for "none": that text is refused, and leaving the key out is how a
    // plug-in claims nothing. A value of the wrong type counts as left out.
    mods_test::run_cases({
        {"legacy package, even empty", manifest(5, "plugin = []"), "plugins require explicit [[feature]] ownership"},
        {"legacy package in version 4", manifest(4, "plugin = []"), "plugins require explicit [[feature]] ownership"},
        {"version 4", plugins(4, basic), "plugins require format_version 5"},
        {"passes", plugins(5, basic), ""},
        {"unknown feature before the id", plugins(5, "[[plugin]]\nfeature = \"h\"\nid = \"X\""),
         "plugin references unknown feature"},
        {"id missing", plugins(5, "[[plugin]]\nfeature = \"f\""), "~\"id\" not found"},
        {"upper-case id", plugins(5, "[[plugin]]\nfeature = \"f\"\nid = \"Camera\""), "invalid plugin id"},
        {"netplay none", plugins(5, basic + "netplay = \"none\""),
         "plugin netplay must be \"local_view\", \"input\" or \"host_output\""},
        {"netplay of the wrong type is absent", plugins(5, basic + "netplay = 1"), ""},
        {"condition on an unknown option", plugins(5, basic + "when_option = \"x\"\nwhen_value = \"1\""),
         "plugin references unknown option"},
    });

    ModPackage p;
    Package pkg;
    // Each netplay line belongs to the [[plugin]] header before it, so this makes four entries:
    // input, host_output with order 9, local_view, and one with no netplay key.
    ASSERT_EQ(pkg.read(plugins(5, basic + "netplay = \"input\"\n" + basic + "netplay = \"host_output\"\norder = 9\n" + basic +
                                      "netplay = \"local_view\"\n" + basic),
                       &p),
              "");
    ASSERT_EQ(p.plugins.size(), 4u) << "repeated ids are kept";
    EXPECT_TRUE(p.plugins[0].netplay_input);
    EXPECT_FALSE(p.plugins[0].netplay_host_output || p.plugins[0].netplay_local_view);
    EXPECT_TRUE(p.plugins[1].netplay_host_output);
    EXPECT_EQ(p.plugins[1].order, 9);
    EXPECT_TRUE(p.plugins[2].netplay_local_view);
    EXPECT_FALSE(p.plugins[3].netplay_input || p.plugins[3].netplay_host_output || p.plugins[3].netplay_local_view);
    // Without an order key a plug-in takes its position counted from 0, so the fourth gets 3. The
    // explicit 9 on an earlier entry does not shift it.
    EXPECT_EQ(p.plugins[3].order, 3);
}

// These entries are for legacy packages, so the manifests are built without features. All the
// required keys are read first; then come kind, patch path, digests, size, condition and finally
// the file itself.
TEST(ManifestOverlays, DerivedDiscChecksInOrder)
{
    // The choice has the single value "a", which makes "b" an invalid condition value below.
    const std::string option = "[[option]]\nid = \"mode\"\nlabel = \"M\"\ntype = \"choice\"\ndefault = \"a\"\n"
                               "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n";
    const auto derived = [&](const std::string& keys) {
        return manifest(1, "", option + "[[derived_disc]]\n" + keys + "\n");
    };
    // The quotes are included so that the digest can be used directly as a TOML value.
    const std::string d = "\"" + kDigest + "\"";
    // This passes although the digest is made up and delta.vcdiff holds just the word "delta".
    // Reading checks the form of patch_sha256 and does not compare it with the file, unlike an
    // overlay's payload.
    const std::string basic = "patch = \"delta.vcdiff\"\npatch_sha256 = " + d + "\noutput_size = 1\noutput_sha256 = " + d + "\n";
    // A path with .. in it is not unsafe as such: "sub/../x.vcdiff" stays in the package and goes
    // on to be reported as missing, while "../x" is refused outright. The folder "data" exists
    // because the payload was written into it, and it counts as missing because it is not a file.
    run_with_files({
        {"passes", derived(basic), ""},
        {"feature-style package, even empty", feature_manifest(1, "", "derived_disc = []"),
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {"output_sha256 read before any check", derived("kind = \"bsdiff\"\npatch = \"../x\"\npatch_sha256 = \"\"\noutput_size = 0"),
         "~\"output_sha256\" not found"},
        {"kind first", derived("kind = \"bsdiff\"\npatch = \"../x\"\npatch_sha256 = \"\"\noutput_size = 0\noutput_sha256 = \"\""),
         "derived_disc kind must be vcdiff"},
        {"kind of the wrong type is vcdiff", derived(basic + "kind = 3"), ""},
        {"unsafe patch", derived("patch = \"../x\"\npatch_sha256 = \"\"\noutput_size = 0\noutput_sha256 = \"\""),
         "derived_disc patch path is unsafe"},
        {"bad patch digest", derived("patch = \"x\"\npatch_sha256 = \"\"\noutput_size = 0\noutput_sha256 = " + d),
         "derived_disc hashes must be lowercase SHA-256"},
        {"bad output digest", derived("patch = \"x\"\npatch_sha256 = " + d + "\noutput_size = 0\noutput_sha256 = \"A\""),
         "derived_disc hashes must be lowercase SHA-256"},
        {"output_size 0", derived("patch = \"x\"\npatch_sha256 = " + d + "\noutput_size = 0\noutput_sha256 = " + d),
         "derived_disc output_size must be positive"},
        {"condition before the file check",
         derived("patch = \"x\"\npatch_sha256 = " + d + "\noutput_size = 1\noutput_sha256 = " + d +
                 "\nwhen_option = \"mode\"\nwhen_value = \"b\""),
         "derived_disc condition has invalid option value"},
        {"missing delta", derived("patch = \"sub/../x.vcdiff\"\npatch_sha256 = " + d + "\noutput_size = 1\noutput_sha256 = " + d),
         "derived_disc patch asset is missing: sub/../x.vcdiff"},
        {"delta that is a folder", derived("patch = \"data\"\npatch_sha256 = " + d + "\noutput_size = 1\noutput_sha256 = " + d),
         "derived_disc patch asset is missing: data"},
    });
    // A delta that is a link out of the package.
    Package p;
    // run_with_files is not used here, as it writes an ordinary delta.vcdiff and creating a link
    // of the same name would then fail.
    const std::filesystem::path outside = p.dir.path.parent_path() / (p.dir.path.filename().string() + "-outside");
    mods_test::write_file(outside / "delta.vcdiff", "delta");
    std::filesystem::create_symlink(outside / "delta.vcdiff", p.dir.path / "delta.vcdiff");
    // The manifest is the same text that passes above, so the link alone causes the error.
    EXPECT_EQ(p.read(derived(basic)), "derived_disc patch leads outside the package: delta.vcdiff");
    // The target folder lies beside the package folder and needs its own removal.
    std::filesystem::remove_all(outside);
}
