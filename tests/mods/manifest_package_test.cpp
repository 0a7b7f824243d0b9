// Whole packages that fill every field, checked field by field.
#include "manifest_fixture.h"

#include "psx/mod_values.h"

#include <gtest/gtest.h>

using namespace VelmoraV4;
using mods_test::Package;

using mods_test::kPayload;
using mods_test::kFeatureManifest;
using mods_test::kDisc;
using mods_test::kExe;
using mods_test::kMedia;
using mods_test::kStock;

// Parses one rich manifest and compares the result member by member, so a key that is dropped or
// stored in the wrong member fails on its own line. EXPECT lets the later checks run, while ASSERT
// guards the sizes, because indexing past the end of a vector is undefined.
TEST(ManifestPackage, FeatureStylePackageFillsEveryField)
{
    Package pkg;
    // The payload goes to disk before the read, because the first overlay names data/sector.bin
    // and its hash and size are compared with kPayload below.
    mods_test::write_file(pkg.dir.path / "data/sector.bin", kPayload);
    ModPackage p;
    // An empty string from read means success and other text is the error. The test stops here on
    // failure, since the checks below need a filled package.
    ASSERT_EQ(pkg.read(kFeatureManifest, &p), "");

    EXPECT_EQ(p.format_version, 10);
    EXPECT_EQ(p.id, "better.camera");
    EXPECT_EQ(p.version, "2.1.0-rc.1");
    EXPECT_EQ(p.name, "Better Camera");
    EXPECT_EQ(p.author, "Someone");
    ASSERT_EQ(p.author_links.size(), 1u);
    EXPECT_EQ(p.author_links[0].name, "Site");
    EXPECT_EQ(p.author_links[0].url, "https://example.invalid");
    EXPECT_EQ(p.description, "Moves the camera");
    EXPECT_EQ(p.license, "MIT");
    EXPECT_EQ(p.source_name, "Repository");
    EXPECT_EQ(p.source_url, "https://example.invalid/camera");
    EXPECT_EQ(p.resolver, "builtin:camera");
    EXPECT_EQ(p.prepare, "rom.prep");
    EXPECT_EQ(p.save_compatibility, "isolated");
    EXPECT_EQ(p.channel, ModChannel::experimental);
    EXPECT_EQ(p.origin, ModPackageOrigin::installed);
    EXPECT_EQ(p.directory, pkg.dir.path);

    ASSERT_EQ(p.targets.size(), 1u);
    EXPECT_EQ(p.targets[0].game_id, "SLUS-00001");
    EXPECT_EQ(p.targets[0].exe_sha256, kExe);
    EXPECT_EQ(p.targets[0].disc_sha256, kDisc);
    ASSERT_EQ(p.dependencies.size(), 1u);
    EXPECT_EQ(p.dependencies[0].id, "base.lib");
    EXPECT_EQ(p.dependencies[0].version, ">=1.0.0");
    EXPECT_EQ(p.conflicts, std::vector<std::string>{"worse.camera"});

    ASSERT_EQ(p.features.size(), 2u);
    const ModFeature& cam = p.features[0];
    EXPECT_EQ(cam.id, "camera");
    EXPECT_EQ(cam.name, "Camera");
    EXPECT_EQ(cam.author, "Cam");
    EXPECT_EQ(cam.description, "Free camera");
    EXPECT_EQ(cam.group, "View");
    // This channel differs from the package's experimental one, which shows that a feature holds a
    // value of its own.
    EXPECT_EQ(cam.channel, ModChannel::developer);
    EXPECT_TRUE(cam.default_enabled);
    EXPECT_FALSE(cam.hidden);
    EXPECT_FALSE(cam.legacy);
    const ModFeature& hud = p.features[1];
    EXPECT_EQ(hud.group, "General");
    EXPECT_EQ(hud.channel, ModChannel::experimental);
    EXPECT_TRUE(hud.hidden);
    EXPECT_FALSE(hud.default_enabled);

    ASSERT_EQ(p.options.size(), 4u);
    const ModOption& speed = p.options[0];
    EXPECT_EQ(speed.feature, "camera");
    EXPECT_EQ(speed.id, "speed");
    EXPECT_EQ(speed.label, "Speed");
    EXPECT_EQ(speed.description, "How fast");
    EXPECT_EQ(speed.group, "Motion");
    EXPECT_EQ(speed.type, ModOptionType::integer);
    // Defaults are kept as text whatever the option type, so the integer is compared as "8", the
    // boolean below as "true" and the choice by its value "dark", not by a label. 8 also lies on
    // the step grid: -8 plus four steps of 4.
    EXPECT_EQ(speed.default_value, "8");
    EXPECT_EQ(speed.min, -8);
    EXPECT_EQ(speed.max, 64);
    EXPECT_EQ(speed.step, 4);
    EXPECT_TRUE(speed.choices.empty());
    EXPECT_EQ(speed.disabled_by, "locked");
    EXPECT_EQ(p.options[1].step, 1);
    EXPECT_EQ(p.options[2].type, ModOptionType::boolean);
    EXPECT_EQ(p.options[2].default_value, "true");
    const ModOption& style = p.options[3];
    EXPECT_EQ(style.type, ModOptionType::choice);
    EXPECT_EQ(style.default_value, "dark");
    ASSERT_EQ(style.choices.size(), 2u);
    EXPECT_EQ(style.choices[0].value, "light");
    EXPECT_EQ(style.choices[0].label, "Light");
    EXPECT_EQ(style.choices[1].value, "dark");

    ASSERT_EQ(p.resources.size(), 3u);
    const ModResource& media = p.resources[0];
    EXPECT_EQ(media.feature, "camera");
    EXPECT_EQ(media.id, "media");
    EXPECT_EQ(media.label, "Donor");
    EXPECT_EQ(media.description, "A donor image");
    EXPECT_EQ(media.file_patterns, "*.bin");
    EXPECT_EQ(media.file_description, "Disc images");
    EXPECT_EQ(media.format, "file");
    EXPECT_TRUE(media.required);
    EXPECT_EQ(media.size, 4096u);
    EXPECT_EQ(media.sha256, kMedia);
    EXPECT_EQ(media.shared_source, "");
    EXPECT_FALSE(media.input_only);
    EXPECT_FALSE(media.hidden);
    EXPECT_EQ(media.default_path, "");
    const ModResource& bios = p.resources[1];
    EXPECT_TRUE(bios.input_only);
    EXPECT_TRUE(bios.hidden);
    EXPECT_EQ(bios.shared_source, "bios.source");
    // bios is accepted with size 0 and an empty hash, unlike media with its 4096 bytes and digest,
    // so code that uses a resource has to cope with both being absent.
    EXPECT_EQ(bios.size, 0u);
    EXPECT_EQ(bios.sha256, "");
    EXPECT_FALSE(bios.required);
    EXPECT_EQ(p.resources[2].format, "folder");
    EXPECT_EQ(p.resources[2].default_path, "art");

    ASSERT_EQ(p.constraints.size(), 2u);
    const ModConstraint& ordered = p.constraints[0];
    EXPECT_EQ(ordered.feature, "camera");
    EXPECT_EQ(ordered.kind, ModConstraintKind::ordered_integer);
    EXPECT_EQ(ordered.direction, ModConstraintDirection::nondecreasing);
    // The comparison depends on the sequence, as it must: nondecreasing relates speed to limit in
    // this order, and swapping the names would reverse the rule.
    EXPECT_EQ(ordered.options, (std::vector<std::string>{"speed", "limit"}));
    const ModConstraint& needs = p.constraints[1];
    EXPECT_EQ(needs.kind, ModConstraintKind::requires_feature);
    // For this kind the rule sits in three members: the feature hud, the option style and the
    // value light.
    EXPECT_EQ(needs.requires_feature, "hud");
    EXPECT_EQ(needs.requires_option, "style");
    EXPECT_EQ(needs.requires_value, "light");

    ASSERT_EQ(p.requirements.size(), 1u);
    const ModFeatureRequirement& req = p.requirements[0];
    EXPECT_EQ(req.feature, "hud");
    EXPECT_EQ(req.package, "fonts.pack");
    // The version range stays as text and is not split into bounds, like ">=1.0.0" in the
    // dependency above.
    EXPECT_EQ(req.version, "^1.2");
    EXPECT_EQ(req.requires_feature, "glyphs");
    EXPECT_EQ(req.conditions, (std::map<std::string, std::string>{{"style", "dark"}}));

    ASSERT_EQ(p.patches.size(), 3u);
    const ModPatch& typed = p.patches[0];
    EXPECT_EQ(typed.feature, "camera");
    EXPECT_EQ(typed.target, ModPatchTarget::main_exe);
    EXPECT_EQ(typed.address, 0x80010000u);
    // Read as little-endian words these are 0x3C080180 and 0x35080010, a LUI and an ORI that both
    // work on register 8. The mips_lui_ori_u32 encoding needs such a linked pair, word aligned in
    // main_exe, and 0x80010000 is divisible by 4.
    EXPECT_EQ(typed.expected, (std::vector<uint8_t>{0x80, 0x01, 0x08, 0x3C, 0x10, 0x00, 0x08, 0x35}));
    // A patch has exactly one source of new bytes. Here it is the option limit, so the literal
    // replace and the sparse fields both stay empty.
    EXPECT_TRUE(typed.replace.empty());
    EXPECT_EQ(typed.replace_from_option, "limit");
    EXPECT_EQ(typed.replace_from_encoding, ModValueEncoding::mips_lui_ori_u32);
    EXPECT_EQ(typed.replace_from_offset, 0u);
    EXPECT_EQ(typed.replace_from_addend, 0);
    EXPECT_TRUE(typed.replace_from_omit_when_default);
    EXPECT_EQ(typed.when_option, "locked");
    EXPECT_EQ(typed.when_value, "false");
    // A single condition is held twice: as the when_option and when_value pair and as the one
    // entry of this map.
    EXPECT_EQ(typed.conditions, (std::map<std::string, std::string>{{"locked", "false"}}));
    EXPECT_TRUE(typed.has_when_integer);
    EXPECT_EQ(typed.when_integer_option, "speed");
    EXPECT_EQ(typed.when_integer_op, ModIntegerPredicateOp::ne);
    // An equality test, ne included, needs a value that the option can take. speed starts at -8
    // and moves in steps of 4, so five steps lead to 12.
    EXPECT_EQ(typed.when_integer_value, 12);
    EXPECT_TRUE(typed.fields.empty());
    // The three patches come back with orders 5, 1 and 2, so the vector is not sorted by this
    // member and its position says nothing about precedence.
    EXPECT_EQ(typed.order, 5);
    const ModPatch& literal = p.patches[1];
    EXPECT_EQ(literal.target, ModPatchTarget::disc_user);
    EXPECT_EQ(literal.address, 2048u);
    EXPECT_EQ(literal.replace, (std::vector<uint8_t>{0xFF, 0xEE, 0xDD, 0xCC}));
    EXPECT_EQ(literal.replace_from_option, "");
    EXPECT_FALSE(literal.has_when_integer);
    EXPECT_TRUE(literal.conditions.empty());
    EXPECT_EQ(literal.when_option, "");
    EXPECT_EQ(literal.order, 1);
    const ModPatch& sparse = p.patches[2];
    EXPECT_EQ(sparse.target, ModPatchTarget::disc_raw);
    EXPECT_EQ(sparse.address, 100u);
    ASSERT_EQ(sparse.fields.size(), 2u);
    EXPECT_EQ(sparse.fields[0].offset, 0u);
    EXPECT_EQ(sparse.fields[0].replace, (std::vector<uint8_t>{0xAB, 0xCD}));
    EXPECT_EQ(sparse.fields[0].option, "");
    // The literal covers bytes 0 and 1 and the u16le value bytes 2 and 3. Fields may touch but
    // must not share a byte.
    EXPECT_EQ(sparse.fields[1].offset, 2u);
    EXPECT_EQ(sparse.fields[1].option, "speed");
    EXPECT_EQ(sparse.fields[1].encoding, ModValueEncoding::u16le);
    // The addend has to make the whole option range fit the encoding. speed runs from -8 to 64, so
    // adding 8 gives 0 to 72; with 7 the lowest result would be -1, which an unsigned field cannot
    // hold.
    EXPECT_EQ(sparse.fields[1].addend, 8);
    EXPECT_TRUE(sparse.fields[1].replace.empty());
    EXPECT_EQ(sparse.order, 2);

    ASSERT_EQ(p.overlays.size(), 2u);
    const ModOverlay& file = p.overlays[0];
    EXPECT_EQ(file.feature, "hud");
    EXPECT_EQ(file.target, ModPatchTarget::disc_user);
    EXPECT_EQ(file.offset, 4096u);
    // The path comes back already joined to the package directory, so a user of the overlay must
    // not join it again.
    EXPECT_EQ(file.file, pkg.dir.path / "data/sector.bin");
    EXPECT_EQ(file.resource, "");
    EXPECT_EQ(file.resource_offset, 0u);
    EXPECT_EQ(file.sha256, fingerprint_text(kPayload));
    EXPECT_EQ(file.expected_sha256, "");
    EXPECT_EQ(file.size, kPayload.size());
    EXPECT_EQ(file.conditions, (std::map<std::string, std::string>{{"style", "light"}}));
    EXPECT_TRUE(file.has_when_feature);
    EXPECT_EQ(file.when_feature_package, "fonts.pack");
    EXPECT_EQ(file.when_feature_feature, "glyphs");
    EXPECT_TRUE(file.when_feature_enabled);
    EXPECT_EQ(file.order, 2);
    const ModOverlay& slice = p.overlays[1];
    EXPECT_EQ(slice.target, ModPatchTarget::disc_raw);
    EXPECT_EQ(slice.offset, 9000u);
    // An overlay takes its bytes from a package file or from a resource. This one leaves file
    // empty, just as the first one leaves resource empty.
    EXPECT_TRUE(slice.file.empty());
    EXPECT_EQ(slice.resource, "media");
    // The slice ends exactly where the resource does: 96 + 4000 = 4096, the size of media.
    EXPECT_EQ(slice.resource_offset, 96u);
    EXPECT_EQ(slice.size, 4000u);
    EXPECT_EQ(slice.sha256, kMedia);
    EXPECT_EQ(slice.expected_sha256, kStock);
    EXPECT_FALSE(slice.has_when_feature);
    EXPECT_EQ(slice.order, 1);

    ASSERT_EQ(p.plugins.size(), 1u);
    EXPECT_EQ(p.plugins[0].feature, "camera");
    EXPECT_EQ(p.plugins[0].id, "camera.free");
    EXPECT_EQ(p.plugins[0].order, 3);
    EXPECT_TRUE(p.plugins[0].netplay_local_view);
    EXPECT_FALSE(p.plugins[0].netplay_input);
    EXPECT_FALSE(p.plugins[0].netplay_host_output);
    EXPECT_EQ(p.plugins[0].conditions, (std::map<std::string, std::string>{{"locked", "false"}}));
    EXPECT_TRUE(p.derived_discs.empty());
}

// Covers a format 3 manifest without a feature table: the reader has to supply the feature itself
// and attach the option and the patch to it. It also fills the derived disc list, which stays
// empty in the test above.
TEST(ManifestPackage, LegacyPackageWithDerivedDisc)
{
    Package pkg;
    // The file holds three bytes, while d1 is merely 64 ones and not their digest. The read still
    // has to succeed, so reading records patch_sha256 without comparing it with the file.
    mods_test::write_file(pkg.dir.path / "patches/disc.vcdiff", "VCD");
    const std::string d1(64, '1');
    const std::string d2(64, '2');
    ModPackage p;
    // The digests are spliced in between raw string pieces. Each has 64 characters, the length of
    // a SHA-256 digest in hex.
    ASSERT_EQ(pkg.read(R"(format_version = 3
id = "old.mod"
version = "0.9.0"
name = "Old Mod"
[[target]]
game_id = "*"
[[option]]
id = "variant"
label = "Variant"
type = "choice"
default = "a"
[[option.choice]]
value = "a"
label = "A"
[[option.choice]]
value = "b"
label = "B"
[[patch]]
target = "disc"
offset = 16
expected = "01"
replace = "02"
[[derived_disc]]
patch = "patches/disc.vcdiff"
patch_sha256 = ")" + d1 + R"("
output_size = 123456
output_sha256 = ")" + d2 + R"("
when = { variant = "b" }
)",
                       &p),
              "");
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_TRUE(p.features[0].legacy);
    // at throws when the element is missing, so a lost entry fails the test instead of reading
    // past the end.
    EXPECT_EQ(p.options.at(0).feature, "legacy");
    EXPECT_EQ(p.patches.at(0).feature, "legacy");
    // The manifest says "disc", which is another spelling of the raw layout.
    EXPECT_EQ(p.patches.at(0).target, ModPatchTarget::disc_raw);
    ASSERT_EQ(p.derived_discs.size(), 1u);
    const ModDerivedDisc& d = p.derived_discs[0];
    // The manifest sets no kind, so this value is filled in by the reader.
    EXPECT_EQ(d.kind, "vcdiff");
    EXPECT_EQ(d.patch, pkg.dir.path / "patches/disc.vcdiff");
    EXPECT_EQ(d.patch_sha256, d1);
    EXPECT_EQ(d.output_size, 123456u);
    EXPECT_EQ(d.output_sha256, d2);
    // The manifest has only the inline table when = { variant = "b" }; the reader derives this
    // pair from it.
    EXPECT_EQ(d.when_option, "variant");
    EXPECT_EQ(d.when_value, "b");
    EXPECT_EQ(d.conditions, (std::map<std::string, std::string>{{"variant", "b"}}));
}

// Guards against a result that depends on an earlier read and against files left behind in the
// package directory.
TEST(ManifestPackage, ReadingTwiceGivesEqualPackagesAndChangesNothingOnDisk)
{
    Package pkg;
    mods_test::write_file(pkg.dir.path / "data/sector.bin", kPayload);
    ModPackage a;
    ModPackage b;
    ASSERT_EQ(pkg.read(kFeatureManifest, &a), "");
    // No text is passed this time: the manifest that the first read left in the directory is
    // parsed again.
    ASSERT_EQ(pkg.read_existing(&b), "");
    EXPECT_EQ(a.patches.size(), b.patches.size());
    EXPECT_EQ(a.overlays.at(0).sha256, b.overlays.at(0).sha256);
    size_t entries = 0;
    // The recursive walk yields directories as well as files, so data/ counts as an entry of its
    // own beside the manifest and sector.bin. One leftover temporary file would raise the count to
    // 4.
    for (const auto& e : std::filesystem::recursive_directory_iterator(pkg.dir.path)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 3u) << "manifest.toml, data/ and data/sector.bin only";
}
