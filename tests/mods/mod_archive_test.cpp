// Installing mod packages from ZIP archives: valid archives from the test writer and from a common
// archiver, hostile archives that must each fail with one message and leave nothing behind, and
// random damage.
#include "mod_store_fixture.h"
#include "psx/mod_archive.h"
#include "psx/mod_package.h"
#include "psx/mod_runtime.h"
#include "test_scale.h"
#include "zip_writer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <random>
#include <set>
#include <string>

namespace fs = std::filesystem;
using VelmoraV4::ModPackageManager;
using velmora::test::ZipArchive;
using velmora::test::ZipItem;
using velmora::test::zip_bytes;

namespace {

// The id and version in this text decide where an install ends up, so the tests below look for
// zpkg under installed/zpkg/1.0.0.
const std::string kManifest = mods_test::package_manifest("zpkg", "1.0.0");

// A missing file reads as an empty string. Comparing with non-empty text therefore also proves
// that the file exists, but an empty file needs a separate existence check.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Method 8 is deflate and method 0 is stored, as in the ZIP format. Tests that need a false header
// field set it on the returned item afterwards.
ZipItem item(std::string name, std::string data, uint16_t method = 8)
{
    ZipItem i;
    i.name = std::move(name);
    i.data = std::move(data);
    i.method = method;
    return i;
}

// An archive without a root manifest.toml is refused for that reason alone, so tests aimed at
// another rule start with this item.
ZipItem manifest_item() { return item("manifest.toml", kManifest); }

// Every path under folder, relative to it.
std::set<std::string> tree(const fs::path& folder)
{
    std::set<std::string> paths;
    std::error_code ec;
    // The error_code forms keep a missing folder from throwing: the constructor sets ec, the loop
    // does not run and the set stays empty. A plain ++ could throw, hence increment(ec).
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        paths.insert(fs::relative(it->path(), folder).string());
    return paths;
}

// A temporary folder with a mods root inside it and one archive file beside it.
struct Bed {
    // Must stay declared before manager, whose initialiser reads dir.path. Members are destroyed
    // in reverse, so the folder also outlives the manager.
    TempDir dir;
    ModPackageManager manager{dir.path / "mods"};
    fs::path archive() const { return dir.path / "package.zip"; }
    fs::path mods() const { return dir.path / "mods"; }

    void write(const std::string& bytes) const { mods_test::write_file(archive(), bytes); }

    // Installs the archive bytes; "" on success, else the message. A failure must leave the
    // out-values untouched, the catalog empty, and no file anywhere but the archive and the
    // (empty) staging root.
    std::string install(const std::string& bytes, std::string* id = nullptr, std::string* version = nullptr)
    {
        // Written before install_file takes its snapshot, so the archive counts as a file that was
        // there before.
        write(bytes);
        return install_file(archive(), id, version);
    }
    std::string install_file(const fs::path& path, std::string* id = nullptr, std::string* version = nullptr)
    {
        // The snapshot takes in whatever the test itself put in the folder, such as a pipe or a
        // large file, so that only changes made by the install show up.
        const std::set<std::string> before = tree(dir.path);
        // The marker text shows whether a failed install wrote to its out-values; an empty start
        // value could not tell an untouched string from a cleared one.
        std::string got_id = "untouched", got_version = "untouched", error;
        const bool ok = manager.install_archive(path, &got_id, &got_version, &error);
        if (ok) {
            EXPECT_TRUE(error.empty());
            if (id)
                *id = got_id;
            if (version)
                *version = got_version;
            return {};
        }
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(got_id, "untouched");
        EXPECT_EQ(got_version, "untouched");
        // This holds only if the catalog was empty before the call. A test that expects a failure
        // after a successful install in the same Bed has to clear the catalog first.
        EXPECT_TRUE(manager.catalog.empty());
        std::set<std::string> after = tree(dir.path);
        // A failed install may or may not have got as far as creating these two folders, so both
        // are dropped from both sets. Anything below them stays in the comparison: a leftover
        // mods/.staging/install-5/a.txt would still make the sets differ.
        after.erase("mods");
        after.erase("mods/.staging");
        std::set<std::string> expected = before;
        expected.erase("mods");
        expected.erase("mods/.staging");
        EXPECT_EQ(after, expected) << error;
        return error;
    }
};

}  // namespace

// Builds one archive with many entry forms, installs it, then checks the files on disk, the
// installing manager's catalog and what a second manager finds by scanning.
TEST(ModArchiveInstall, InstallsEveryEntryKindAndRescanFindsThePackage)
{
    Bed bed;
    ZipArchive zip;
    zip.items.push_back(manifest_item());
    std::string expected_levels;
    // Length and letter both depend on the level, so swapped or cut contents show up: level 3
    // gives 3,003 times 'd'.
    for (int level = 0; level <= 9; ++level) {
        ZipItem i = item("levels/l" + std::to_string(level) + ".txt", std::string(3000 + level, char('a' + level)));
        i.level = level;
        zip.items.push_back(i);
    }
    // The two strategies make zlib code its streams differently from the default. Huffman-only
    // output holds no back references, so the inflater meets blocks made purely of literals.
    ZipItem filtered = item("strategies/filtered.bin", std::string(5000, '\x11'));
    filtered.strategy = Z_FILTERED;
    zip.items.push_back(filtered);
    ZipItem huffman = item("strategies/huffman.bin", "huffman only text huffman only text");
    huffman.strategy = Z_HUFFMAN_ONLY;
    zip.items.push_back(huffman);
    zip.items.push_back(item("stored.bin", "stored bytes", 0));
    ZipItem described = item("described.txt", "sizes follow the data");
    // With a data descriptor the ZIP format puts the checksum and sizes after the data, so a
    // reader cannot count on finding them in the local header.
    described.descriptor = true;
    zip.items.push_back(described);
    // A stored entry of zero bytes must still create a file.
    zip.items.push_back(item("empty.bin", "", 0));
    // The trailing slash is what marks a folder entry; it has no data.
    zip.items.push_back(item("folder/", "", 0));
    // Backslashes count as separators: this entry is expected at win/style/name.txt and not as one
    // file with backslashes in its name.
    zip.items.push_back(item("win\\style\\name.txt", "backslashes"));
    // Dot steps are resolved as long as the result stays inside the package: a/./dot.txt becomes
    // a/dot.txt and a/../up.txt becomes up.txt. The next test has the names that are refused.
    zip.items.push_back(item("a/./dot.txt", "dot"));
    zip.items.push_back(item("a/../up.txt", "up"));
    // Bytes before the first entry and after the end record must not keep the installer from
    // finding the directory and the entries.
    zip.comment = "archive comment";
    zip.prefix = "a stub before the archive";

    std::string id, version;
    ASSERT_EQ(bed.install(zip_bytes(zip), &id, &version), "");
    EXPECT_EQ(id, "zpkg");
    EXPECT_EQ(version, "1.0.0");
    const fs::path dest = bed.mods() / "installed" / "zpkg" / "1.0.0";
    for (int level = 0; level <= 9; ++level)
        EXPECT_EQ(read_text(dest / "levels" / ("l" + std::to_string(level) + ".txt")),
                  std::string(3000 + level, char('a' + level)));
    EXPECT_EQ(read_text(dest / "strategies/filtered.bin"), std::string(5000, '\x11'));
    EXPECT_EQ(read_text(dest / "strategies/huffman.bin"), "huffman only text huffman only text");
    EXPECT_EQ(read_text(dest / "stored.bin"), "stored bytes");
    EXPECT_EQ(read_text(dest / "described.txt"), "sizes follow the data");
    // read_text returns "" for a missing file too, so existence and size are checked directly.
    EXPECT_TRUE(fs::is_regular_file(dest / "empty.bin"));
    EXPECT_EQ(fs::file_size(dest / "empty.bin"), 0u);
    EXPECT_TRUE(fs::is_directory(dest / "folder"));
    EXPECT_EQ(read_text(dest / "win/style/name.txt"), "backslashes");
    EXPECT_EQ(read_text(dest / "a/dot.txt"), "dot");
    EXPECT_EQ(read_text(dest / "up.txt"), "up");
    // The archive's link and permission bits are not taken.
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
        // lstat describes the entry itself; stat would follow a link and report on its target.
        struct stat st;
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        // The mask covers the set-user-ID, set-group-ID and sticky bits. Ordinary read, write and
        // execute bits are not checked.
        EXPECT_EQ(st.st_mode & 07000, 0u) << entry.path();
    }
    // The staging root stays, empty.
    EXPECT_TRUE(fs::is_directory(bed.mods() / ".staging"));
    EXPECT_TRUE(fs::is_empty(bed.mods() / ".staging"));

    // Asserted before indexing, because operator[] on a missing key would insert an empty entry.
    // No scan has run yet, so the install itself must have added the package.
    ASSERT_EQ(bed.manager.catalog.count("zpkg"), 1u);
    const VelmoraV4::ModPackage& package = bed.manager.catalog["zpkg"]["1.0.0"];
    EXPECT_EQ(package.directory, dest);
    EXPECT_EQ(package.origin, VelmoraV4::ModPackageOrigin::installed);

    // A new manager shares no memory with the first, so what it finds comes from the folders on
    // disk.
    ModPackageManager rescanned(bed.mods());
    std::string error;
    ASSERT_TRUE(rescanned.scan(&error)) << error;
    EXPECT_TRUE(rescanned.scan_messages.empty());
    ASSERT_EQ(rescanned.catalog.count("zpkg"), 1u);
    EXPECT_EQ(rescanned.catalog["zpkg"].count("1.0.0"), 1u);
    EXPECT_EQ(rescanned.catalog["zpkg"]["1.0.0"].origin, VelmoraV4::ModPackageOrigin::installed);
}

TEST(ModArchiveInstall, InstallsAnArchiveMadeByACommonArchiver)
{
    Bed bed;
    std::string id, version;
    // The fixture is read in place through install_file and not copied into the Bed. The path is
    // joined by literal concatenation, so the macro has to expand to a string literal.
    ASSERT_EQ(bed.install_file(VELMORA_MOD_FIXTURE_DIR "/infozip_package.zip", &id, &version), "");
    EXPECT_EQ(id, "archived-pkg");
    EXPECT_EQ(version, "2.1.0");
    const fs::path dest = bed.mods() / "installed/archived-pkg/2.1.0";
    // The expected contents exist only inside the binary fixture, so they are pinned by checksum.
    // Replacing the fixture means updating these three values, the id and the version.
    EXPECT_EQ(velmora::test::zip_crc(read_text(dest / "manifest.toml")), 0xff2f223au);
    EXPECT_EQ(velmora::test::zip_crc(read_text(dest / "data/readme.txt")), 0xba042147u);
    EXPECT_EQ(velmora::test::zip_crc(read_text(dest / "data/deep/er/blob.bin")), 0xa562b789u);
    EXPECT_EQ(fs::file_size(dest / "data/empty.txt"), 0u);
    EXPECT_TRUE(fs::is_directory(dest / "data/empty"));
}

// The cases are collected first and run by the loop at the end, each in its own folder. Most
// archives break one rule and are valid otherwise, so that the message can be tied to that rule.
TEST(ModArchiveInstall, HostileArchivesFailWithOneMessageAndLeaveNothing)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;  // a leading '~' means: starts with the rest
    };
    // The bad entry follows a valid manifest, so the refusal cannot come from a missing manifest.
    auto with = [](ZipItem bad) {
        ZipArchive zip;
        zip.items.push_back(manifest_item());
        zip.items.push_back(std::move(bad));
        return zip_bytes(zip);
    };
    auto named = [&](const std::string& name) { return with(item(name, "x")); };
    // Messages show names after backslashes have become slashes, so ..\x.bin is reported as
    // ../x.bin. The name with a NUL is built with its length, 14, because a plain C string would
    // end after ok.bin. 513 characters is one over the name limit. A ZIP end record takes at least
    // 22 bytes, so 21 bytes cannot be a ZIP at all, while 4,000 bytes are searched and no record
    // is found.
    std::vector<Case> cases = {
        {"parent", named("../x.bin"), "unsafe ZIP path: ../x.bin"},
        {"parent with backslash", named("..\\x.bin"), "unsafe ZIP path: ../x.bin"},
        {"deep parent", named("a/../../x.bin"), "unsafe ZIP path: a/../../x.bin"},
        {"a/..", named("a/.."), "unsafe ZIP path: a/.."},
        {"absolute", named("/abs.bin"), "unsafe ZIP path: /abs.bin"},
        {"absolute backslash", named("\\abs.bin"), "unsafe ZIP path: /abs.bin"},
        {"drive letter", named("C:x.bin"), "unsafe ZIP path: C:x.bin"},
        {"NUL in name", named(std::string("ok.bin\0../../x", 14)), "unsafe ZIP path: " + std::string("ok.bin\0../../x", 14)},
        {"root directory", with(item("/", "", 0)), "unsafe ZIP path: /"},
        {"name over 512 bytes", named(std::string(513, 'n')), "unsafe ZIP path: " + std::string(513, 'n')},
        {"not a ZIP", std::string(21, 'P'), "not a ZIP archive"},
        {"no end record", std::string(4000, 'P'), "ZIP end record is missing"},
        {"empty end record", zip_bytes(ZipArchive{}), "archive root does not contain manifest.toml"},
        {"manifest in a subfolder", zip_bytes(ZipArchive{{item("sub/manifest.toml", kManifest)}, "", "", {}, {}, {}}),
         "archive root does not contain manifest.toml"},
        {"manifest with a capital", zip_bytes(ZipArchive{{item("Manifest.toml", kManifest)}, "", "", {}, {}, {}}),
         "archive root does not contain manifest.toml"},
        {"manifest as a folder", zip_bytes(ZipArchive{{item("manifest.toml/", "", 0)}, "", "", {}, {}, {}}),
         "archive root does not contain manifest.toml"},
    };
    {
        ZipItem i = item("enc.bin", "x");
        // Bit 0 of the flags marks an encrypted entry in the ZIP format. Most cases below rebuild
        // i with item(), so that no override carries over into the next one.
        i.flags = 1;
        cases.push_back({"encrypted", with(i), "encrypted ZIP entries are not supported"});
        i = item("m12.bin", "x", 12);
        cases.push_back({"method 12", with(i), "ZIP compression method is not supported"});
        i = item("crc.bin", "checked");
        // The stream itself inflates correctly, so the checksum comparison is the step that must
        // refuse it.
        i.crc = 0x12345678;
        cases.push_back({"bad CRC", with(i), "ZIP entry checksum failed: crc.bin"});
        // The stream expands to 100,000 bytes but declares 1,000. Extraction has to fail at the
        // declared size and not keep writing what the stream delivers.
        i = item("lie.bin", std::string(100000, 'z'));
        i.uncompressed_size = 1000;
        cases.push_back({"small declared size, large stream", with(i), "cannot inflate ZIP entry: lie.bin"});
        // The opposite direction, off by one: 1,000 bytes arrive where 1,001 are declared, and a
        // short result must not pass as success.
        i = item("short.bin", std::string(1000, 'z'));
        i.uncompressed_size = 1001;
        cases.push_back({"stream shorter than declared", with(i), "cannot inflate ZIP entry: short.bin"});
        i = item("huff.bin", "x");
        // The payload is given directly and not compressed from data, so the stream itself is what
        // fails to inflate.
        i.payload = std::string("\x05\xff\xff\xff\xff\xff\xff\xff\xff\xff", 10);
        i.uncompressed_size = 10;
        cases.push_back({"corrupt Huffman table", with(i), "cannot inflate ZIP entry: huff.bin"});
        // Stored data is copied as it is, so both sizes must agree; here 6 bytes are declared as
        // 7. The checksum is set to the right one for the six bytes, which leaves the size as the
        // reason to refuse.
        i = item("stored.bin", "stored", 0);
        i.uncompressed_size = 7;
        i.crc = velmora::test::zip_crc("stored");
        cases.push_back({"stored sizes differ", with(i), "stored ZIP entry has inconsistent size"});
        i = item("far.bin", "x");
        // The offset lies far beyond this small archive, so it must be checked against the file
        // size before anything is read there.
        i.local_offset = 0x7FFFFFF0;
        cases.push_back({"local header past the end", with(i), "ZIP local entry is invalid"});
        i = item("mid.bin", "x");
        // Offset 5 is inside the file but in the middle of the manifest's local header, so the
        // range check passes and the signature check has to refuse it.
        i.local_offset = 5;
        cases.push_back({"local header signature", with(i), "ZIP local entry is invalid"});
        i = item("named.bin", "x");
        i.local_name = "other.bin";
        cases.push_back({"local name differs", with(i),
                         "ZIP local entry name differs from its central record: named.bin"});
        // i is kept from the case before and only the local name changes. named.bi is a prefix of
        // named.bin, so comparing just the shorter length would wrongly accept it.
        i.local_name = "named.bi";
        cases.push_back({"local name shorter", with(i),
                         "ZIP local entry name differs from its central record: named.bin"});
        i = item("long.bin", "x");
        // The declared payload of about 16 MB runs past the end of a file that is far smaller.
        i.compressed_size = 0x00FFFFFF;
        cases.push_back({"payload past the end", with(i), "ZIP entry payload is invalid"});
        i = item("bomb.bin", "x");
        // The limit applies to declared sizes: 268,435,455 here plus 2 in the second item, while
        // the real data is one byte each. The expected message also shows that the check comes
        // before inflating bomb.bin, which would otherwise fail as a stream shorter than declared.
        i.uncompressed_size = 0x0FFFFFFF;
        ZipItem second = item("bomb2.bin", "x");
        second.uncompressed_size = 2;
        ZipArchive zip{{manifest_item(), i, second}, "", "", {}, {}, {}};
        cases.push_back({"expanded size over the limit", zip_bytes(zip), "expanded archive exceeds the size limit"});
    }
    {
        // One real record follows, and the end record is made to lie about it in one field at a
        // time; assigning {} withdraws the previous lie before the next.
        ZipArchive zip{{manifest_item()}, "", "", {}, {}, {}};
        zip.count = 2;
        cases.push_back({"count past the directory", zip_bytes(zip), "ZIP entry record is invalid"});
        // One over the limit of 4,096. The message differs from the case with count 2, so the
        // number is refused before the records are walked.
        zip.count = 4097;
        cases.push_back({"4,097 entries", zip_bytes(zip), "ZIP central directory is invalid"});
        zip.count = {};
        zip.dir_offset = 0x10000;
        cases.push_back({"directory offset past the end", zip_bytes(zip), "ZIP central directory is invalid"});
        zip.dir_offset = {};
        zip.dir_size = 0x7FFFFFFF;
        cases.push_back({"directory size past the end", zip_bytes(zip), "ZIP central directory is invalid"});
    }
    {
        // A central header in the comment whose name runs past the end of the file.
        std::string header;
        // Builds the fixed part of a central header by hand: 4 signature bytes and 24 zeros bring
        // it to offset 28, where the name length belongs, and zeros fill it up to 46 bytes. The
        // 200 name bytes would have to follow, but the file ends there.
        velmora::test::zip_put32(header, 0x02014B50);
        header += std::string(24, '\0');
        velmora::test::zip_put16(header, 200);  // name length
        header += std::string(46 - header.size(), '\0');
        ZipArchive zip{{manifest_item()}, header, "", {}, {}, {}};
        // Count and size describe exactly this one 46-byte header, so the directory checks pass
        // and reading reaches the name.
        zip.count = 1;
        zip.dir_size = 46;
        std::string bytes = zip_bytes(zip);
        // The comment is the last thing in the file, so the header starts 46 bytes before its end.
        const uint32_t at = uint32_t(bytes.size() - header.size());
        std::string offset;
        velmora::test::zip_put32(offset, at);
        // The end record's 22 fixed bytes stand just before the comment, with the directory offset
        // at byte 16. In a file of N bytes the field starts at N - 46 - 22 + 16 = N - 52. It is
        // patched afterwards because the position is known only once the archive is built; four
        // bytes replace four, so nothing moves.
        bytes.replace(bytes.size() - header.size() - 22 + 16, 4, offset);
        cases.push_back({"name past the end", bytes, "ZIP entry name is truncated"});
    }
    {
        // 65,535 is the longest comment that the 16-bit length field can describe. The extra "!"
        // pushes the end record one byte out of the search window; the next test shows that the
        // same archive without it installs.
        ZipArchive zip{{manifest_item()}, std::string(65535, 'c'), "", {}, {}, {}};
        cases.push_back({"end record then more than 65,535 bytes", zip_bytes(zip) + "!", "ZIP end record is missing"});
    }
    {
        // Two entries for one file: the second must not silently replace the first, on this file
        // system or on one that ignores case.
        const struct {
            const char* name;
            std::vector<ZipItem> items;
            const char* message;
        } twins[] = {
            {"two manifests", {manifest_item(), item("manifest.toml", "format_version = 1\n")},
             "ZIP entries name the same file: manifest.toml and manifest.toml"},
            {"manifest and ./manifest", {manifest_item(), item("./manifest.toml", "format_version = 1\n")},
             "ZIP entries name the same file: manifest.toml and ./manifest.toml"},
            {"names differing in case", {manifest_item(), item("A.txt", "upper"), item("a.txt", "lower")},
             "ZIP entries name the same file: A.txt and a.txt"},
            {"one through a folder step", {manifest_item(), item("d/x.bin", "1"), item("d/./X.bin", "2")},
             "ZIP entries name the same file: d/x.bin and d/./X.bin"},
            {"backslash and slash", {manifest_item(), item("d\\y.bin", "1"), item("d/y.bin", "2")},
             "ZIP entries name the same file: d/y.bin and d/y.bin"},
        };
        // The message gives the earlier entry first. Names are compared with dot steps resolved
        // and case ignored, but printed with only the slashes changed, so d\y.bin and d/y.bin read
        // alike. The name and message pointers refer to string literals and stay valid after this
        // block.
        for (const auto& t : twins)
            cases.push_back({t.name, zip_bytes(ZipArchive{t.items, "", "", {}, {}, {}}), t.message});
    }
    {
        // A file and a folder of one name are not reported as the same file, so these conflicts
        // come up during extraction, when the manifest is already a staged entry. They therefore
        // also test that a half-filled staging folder is removed.
        ZipArchive zip{{manifest_item(), item("a", "file"), item("a/b", "under a file")}, "", "", {}, {}, {}};
        cases.push_back({"file where a folder is needed", zip_bytes(zip), "~cannot create archive parent directory: "});
        zip.items = {manifest_item(), item("d", "file"), item("d/", "", 0)};
        cases.push_back({"folder over a file", zip_bytes(zip), "~cannot create archive directory: "});
        zip.items = {manifest_item(), item("e/", "", 0), item("e", "file")};
        cases.push_back({"file over a folder", zip_bytes(zip), "cannot extract archive entry: e"});
    }
    // The list is never closed, so the manifest cannot be parsed. A lone "~" means that the
    // message must name the staging folder.
    cases.push_back({"manifest fails to read",
                     zip_bytes(ZipArchive{{item("manifest.toml", "format_version = 1\nid = [")}, "", "", {}, {}, {}}), "~"});
    // Joined to installed/zpkg, the four parent steps lead from 1.0.0-x through zpkg, installed
    // and mods up to the Bed's folder, which would give a folder named escaped beside mods. The
    // loop below checks for exactly that path.
    cases.push_back({"version leaving the package folder",
                     zip_bytes(ZipArchive{{item("manifest.toml", mods_test::package_manifest("zpkg", "1.0.0-x/../../../../escaped"))},
                                          "", "", {}, {}, {}}),
                     "~"});
    cases.push_back({"developer features only",
                     zip_bytes(ZipArchive{{item("manifest.toml",
                                                mods_test::package_manifest("zpkg", "1.0.0", "", 6,
                                                                            "[[feature]]\nid = \"dev\"\nname = \"D\"\nchannel = \"developer\"\n"))},
                                          "", "", {}, {}, {}}),
                     "this package contains only developer-channel features, which are not available in this build"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Bed for each case keeps one case's leftovers from hiding or causing another's
        // failure.
        Bed bed;
        const std::string error = bed.install(c.bytes);
        // The lone "~" has to be tested first: its remainder is empty, and an empty prefix would
        // match any message in the next branch.
        if (c.message == "~")
            EXPECT_NE(error.find("/.staging/install-"), std::string::npos) << error;
        else if (!c.message.empty() && c.message[0] == '~')
            EXPECT_EQ(error.rfind(c.message.substr(1), 0), 0u) << error;
        else
            EXPECT_EQ(error, c.message);
        EXPECT_FALSE(fs::exists(bed.dir.path / "escaped"));
        EXPECT_FALSE(fs::exists(bed.mods() / "installed" / "zpkg" / "1.0.0"));
    }
}

TEST(ModArchiveInstall, EndRecordSearchWindowAndEntryCountLimit)
{
    {
        Bed bed;
        // The longest possible comment puts the end record exactly at the edge of the search
        // window, where it must still be found.
        ZipArchive zip{{manifest_item()}, std::string(65535, 'c'), "", {}, {}, {}};
        EXPECT_EQ(bed.install(zip_bytes(zip)), "");
    }
    {
        // A second end record inside the comment is the one that counts: it is closer to the end.
        Bed bed;
        // An empty archive is just a 22-byte end record. Its first 20 bytes plus "xx" again make
        // 22, with "xx" standing in the comment length field. That record lists no entries, so the
        // manifest is not found although the archive holds one.
        const std::string inner = zip_bytes(ZipArchive{});
        ZipArchive zip{{manifest_item()}, inner.substr(0, 20) + "xx", "", {}, {}, {}};
        EXPECT_EQ(bed.install(zip_bytes(zip)), "archive root does not contain manifest.toml");
    }
    {
        Bed bed;
        ZipArchive zip{{manifest_item()}, "", "", {}, {}, {}};
        // The manifest and 4,095 folder entries make 4,096, the largest accepted count. They all
        // share one name, which shows that repeated folders are allowed where repeated files are
        // refused.
        for (int i = 1; i < 4096; ++i)
            zip.items.push_back(item("dir/", "", 0));
        EXPECT_EQ(bed.install(zip_bytes(zip)), "");
        EXPECT_TRUE(fs::is_directory(bed.mods() / "installed/zpkg/1.0.0/dir"));
    }
}

TEST(ModArchiveInstall, FolderConflictsAndRepeatedInstalls)
{
    const std::string good = zip_bytes(ZipArchive{{manifest_item(), item("data.bin", "payload")}, "", "", {}, {}, {}});
    // Ties the leftover folder below to the checksum of the same archive that is installed
    // afterwards.
    const std::string staging_name = "install-" + std::to_string(velmora::test::zip_crc(good));
    {
        Bed bed;
        ASSERT_EQ(bed.install(good), "");
        // With the catalog empty, the refusal has to come from what is on disk. install_file also
        // requires an empty catalog when an install fails.
        bed.manager.catalog.clear();
        EXPECT_EQ(bed.install(good), "package version is already installed");
        EXPECT_TRUE(fs::is_empty(bed.mods() / ".staging"));
        EXPECT_EQ(read_text(bed.mods() / "installed/zpkg/1.0.0/data.bin"), "payload");
    }
    {
        // A staging folder left by a stopped install neither blocks the next install nor is
        // touched by it.
        Bed bed;
        fs::create_directories(bed.mods() / ".staging" / staging_name);
        mods_test::write_file(bed.mods() / ".staging" / staging_name / "left.txt", "left");
        bed.write(good);
        std::string error;
        EXPECT_TRUE(bed.manager.install_archive(bed.archive(), nullptr, nullptr, &error)) << error;
        EXPECT_EQ(read_text(bed.mods() / ".staging" / staging_name / "left.txt"), "left");
        EXPECT_EQ(read_text(bed.mods() / "installed/zpkg/1.0.0/data.bin"), "payload");
    }
    {
        Bed bed;
        // A plain file stands where the staging root belongs, so the folder cannot be created.
        mods_test::write_file(bed.mods() / ".staging", "a file");
        std::string error;
        bed.write(good);
        EXPECT_FALSE(bed.manager.install_archive(bed.archive(), nullptr, nullptr, &error));
        EXPECT_EQ(error.rfind("cannot create install staging root: ", 0), 0u) << error;
    }
    {
        Bed bed;
        // The id comes from the manifest, so this conflict can be met only after the archive has
        // been read. The staging root must be empty again even then.
        mods_test::write_file(bed.mods() / "installed" / "zpkg", "a file");
        std::string error;
        bed.write(good);
        EXPECT_FALSE(bed.manager.install_archive(bed.archive(), nullptr, nullptr, &error));
        EXPECT_EQ(error.rfind("cannot create package directory: ", 0), 0u) << error;
        EXPECT_TRUE(fs::is_empty(bed.mods() / ".staging"));
    }
    {
        // Null out-pointers are allowed.
        Bed bed;
        bed.write(good);
        EXPECT_TRUE(bed.manager.install_archive(bed.archive(), nullptr, nullptr, nullptr));
    }
}

TEST(ModArchiveInstall, OnlyRegularFilesAreReadAsArchives)
{
    Bed bed;
    // Opening a pipe for reading normally blocks until a writer appears, and none does here. An
    // installer that simply opened the path would hang the test.
    const fs::path fifo = bed.dir.path / "pipe.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(bed.install_file(fifo), "cannot open " + fifo.string());
    EXPECT_EQ(bed.install_file(bed.dir.path), "cannot open " + bed.dir.path.string());
    EXPECT_EQ(bed.install_file(bed.dir.path / "missing.zip"), "cannot open " + (bed.dir.path / "missing.zip").string());
    const fs::path big = bed.dir.path / "big.zip";
    {
        // Creates the file and closes it at the end of the block; resize_file needs an existing
        // file.
        std::ofstream out(big, std::ios::binary);
    }
    // 268,435,457 is 2^28 + 1. Resizing sets the length without writing that much data from here.
    fs::resize_file(big, 268435457);
    EXPECT_EQ(bed.install_file(big), "archive is too large");
}

// Random damage to valid archives: every outcome is an install or one clean failure.
TEST(ModArchiveInstall, RandomlyDamagedArchivesInstallOrFailCleanly)
{
    // Mixes deflated, stored, folder and descriptor entries so that random damage can reach the
    // handling of each form.
    ZipArchive zip;
    zip.items.push_back(manifest_item());
    zip.items.push_back(item("data/text.txt", std::string(2000, 't') + "tail"));
    zip.items.push_back(item("data/stored.bin", "stored", 0));
    zip.items.push_back(item("dir/", "", 0));
    ZipItem described = item("described.bin", "with a descriptor");
    described.descriptor = true;
    zip.items.push_back(described);
    const std::string valid = zip_bytes(zip);
    // The fixed seed makes the sequence repeatable, so a reported round number leads to the same
    // bytes again.
    std::mt19937 rng(77);
    const int rounds = velmora::test::sized(3000, 600);
    int installed = 0;
    for (int round = 0; round < rounds; ++round) {
        std::string bytes = valid;
        // One to six bytes are overwritten. A random byte can equal the old one or land where it
        // does no harm, so some rounds may still install.
        const int flips = 1 + int(rng() % 6);
        for (int f = 0; f < flips; ++f)
            bytes[rng() % bytes.size()] = char(rng());
        // About one round in eight also cuts the archive, to anything from 0 bytes to one less
        // than its length.
        if (rng() % 8 == 0)
            bytes.resize(rng() % bytes.size());
        Bed bed;
        const std::string error = bed.install(bytes);
        if (error.empty())
            ++installed;
        // The checks inside install_file are EXPECTs and do not stop the test. This ends it at the
        // first bad round and gives that round's number.
        ASSERT_FALSE(::testing::Test::HasFailure()) << "round " << round << ": " << error;
        // An archive may be refused before the staging root is created, so the root may be absent
        // but never filled.
        if (fs::exists(bed.mods() / ".staging")) {
            ASSERT_TRUE(fs::is_empty(bed.mods() / ".staging")) << "round " << round;
        }
    }
    // If every round installed, the damage would not be noticed at all and the test would prove
    // nothing.
    EXPECT_LT(installed, rounds);
}

// Installs killed with SIGKILL while they extract leave their staging folders behind. None of them
// blocks the next install of the same archive, and the next start removes them all while the
// folder of an install still running stays.
TEST(ModArchiveInstall, KilledInstallsNeitherBlockTheNextNorOutliveTheNextStart)
{
    ZipArchive zip;
    zip.items.push_back(manifest_item());
    std::mt19937 rng(5);
    // 300 files of 32 KiB of random bytes, about 9.8 MB that hardly compress, keep an extraction
    // busy long enough to be caught in the middle.
    for (int i = 0; i < 300; ++i) {
        std::string data(32 * 1024, '\0');
        for (char& c : data)
            c = char(rng());
        char name[32];
        // Zero padding gives fixed names from f/000.bin to f/299.bin. The first later shows that
        // extraction has begun, the last that it has finished.
        std::snprintf(name, sizeof name, "f/%03d.bin", i);
        zip.items.push_back(item(name, data));
    }
    Bed bed;
    bed.write(zip_bytes(zip));
    const fs::path staging = bed.mods() / ".staging";
    // Runs while a child process changes the same folder, and before that folder exists, so errors
    // end the listing and do not throw.
    auto folders = [&] {
        std::set<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
            names.insert(it->path().filename().string());
        return names;
    };

    const int rounds = 6;
    for (int round = 0; round < rounds; ++round) {
        // Leftovers of earlier rounds also contain f/000.bin; only a name that is not in this set
        // belongs to the new child.
        const std::set<std::string> before = folders();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child works with its own manager and leaves through _exit, so it runs neither
            // exit handlers nor the destructor of bed, which would act on the folder it shares
            // with the parent.
            ModPackageManager manager(bed.mods());
            std::string error;
            manager.install_archive(bed.archive(), nullptr, nullptr, &error);
            ::_exit(0);
        }
        // Killed once its extraction has begun: its first file stands in a new staging folder.
        bool begun = false, ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls until the first file appears, the child ends by itself or 30 seconds pass.
        while (!begun && !ended && std::chrono::steady_clock::now() < deadline) {
            for (const std::string& name : folders())
                if (!before.count(name) && fs::exists(staging / name / "f" / "000.bin"))
                    begun = true;
            // With WNOHANG the call returns 0 while the child runs and its process id once it has
            // ended. That also reaps the child, so the result has to be remembered.
            ended = ::waitpid(child, nullptr, WNOHANG) == child;
            if (!begun && !ended)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // A reaped process id may already belong to another process, so it must not be signalled.
        // The blocking waitpid makes sure that the child is gone before the next round.
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        ASSERT_TRUE(begun) << "round " << round << ": the install did not start extracting";
    }
    // One folder for each killed install. Installs of the same archive must therefore use
    // different folder names, or there would be fewer than six.
    EXPECT_EQ(folders().size(), size_t(rounds));
    EXPECT_EQ(bed.install_file(bed.archive()), "");
    EXPECT_TRUE(fs::exists(bed.mods() / "installed/zpkg/1.0.0/f/299.bin"));

    // The folder of an install that is still under way, in a process that is still running.
    const pid_t running = ::fork();
    ASSERT_GE(running, 0);
    // This child does nothing but stay alive, which gives the folder below a process id that is in
    // use.
    if (running == 0) {
        ::pause();
        ::_exit(0);
    }
    // The name carries the id of the live child. The installs killed above are dead and already
    // reaped, and this difference decides which folders the next start removes.
    const std::string live = "install-1-" + std::to_string(running) + "-0";
    mods_test::write_file(staging / live / "manifest.toml", kManifest);
    std::string error;
    EXPECT_TRUE(VelmoraV4::mod_runtime_initialize(bed.mods(), "SLUS-00000", 0x80010000, "", error)) << error;
    // Compared as a whole set: the six leftovers are gone and the live folder remains. The child
    // is killed only afterwards, so it is alive during the start.
    EXPECT_EQ(folders(), std::set<std::string>{live});
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
}
