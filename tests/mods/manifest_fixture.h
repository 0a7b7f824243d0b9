// Manifests written to a fresh package folder and read back, for the manifest reader's tests.
#pragma once

#include "../temp_dir.h"
#include "psx/mod_package.h"
#include "psx/mod_values.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace mods_test {

// Header keys, any further top-level keys, then one target.
inline std::string manifest(int format_version, const std::string& top = "", const std::string& body = "")
{
    // The extra keys go before the target because a TOML key belongs to the last table header
    // above it. For the same reason, bare keys at the start of body become keys of the target.
    return "format_version = " + std::to_string(format_version) +
           "\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"Pkg\"\n" + top +
           "\n[[target]]\ngame_id = \"SLUS-00000\"\n" + body;
}

// A feature-style manifest with the features "f" and "g" and the given sections.
inline std::string feature_manifest(int format_version, const std::string& body, const std::string& top = "")
{
    // The body comes before top here, the reverse of manifest(). The disc hash directly follows
    // the target header and so belongs to the target, while a bare key at the start of body would
    // land in feature "g".
    return manifest(format_version, top,
                    "disc_sha256 = \"" + std::string(64, 'd') +
                        "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n" + body);
}

// Binary mode keeps the bytes exactly as given, which matters for files whose hash a manifest
// states. The stream closes on return, so the file can be read at once.
inline void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Each object has its own folder, so a test can put the files a manifest refers to beside it
// before calling read().
struct Package {
    TempDir dir;
    std::filesystem::path path() const { return dir.path / "manifest.toml"; }

    // Writes the manifest and reads it: "" when it passes, else the message after "<path>: ".
    std::string read(const std::string& text, VelmoraV4::ModPackage* out = nullptr)
    {
        write_file(path(), text);
        return read_existing(out);
    }

    // Reads whatever manifest is already in the folder, for tests that wrote it themselves.
    std::string read_existing(VelmoraV4::ModPackage* out = nullptr) const
    {
        VelmoraV4::ModPackage package;
        std::string error;
        const bool ok = VelmoraV4::ModPackageManager::read_manifest(path(), package, &error);
        // The package is handed out before the result is looked at, so the caller also gets what a
        // refused read left in it.
        if (out)
            *out = package;
        if (ok)
            return {};
        const std::string prefix = path().string() + ": ";
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the path. The checks are EXPECT because gtest's ASSERT macros need a
        // function returning void.
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
        // An empty message would be returned as "" and pass for a success.
        EXPECT_GT(error.size(), prefix.size()) << "empty message";
        return error.substr(prefix.size());
    }
};

// One row of a check-order table: the manifest, and the message it must give. "" means it passes;
// a leading '~' means the TOML library's message, which must contain the rest.
struct Case {
    // Printed with a failed comparison, to tell the rows of a table apart.
    const char* name;
    std::string text;
    std::string message;
};

// For example, "~expected" accepts any message containing "expected", while "expected" accepts
// only that exact text. A manifest that passes gives "", which fails a '~' row with text after the
// mark.
inline void expect_message(const std::string& got, const std::string& want, const std::string& name)
{
    if (!want.empty() && want[0] == '~')
        EXPECT_NE(got.find(want.substr(1)), std::string::npos) << name << ": " << got;
    else
        EXPECT_EQ(got, want) << name;
}

inline void run_cases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        // A new package for each row keeps files from one row out of the next. A failed row does
        // not stop those after it.
        Package p;
        expect_message(p.read(c.text), c.message, c.name);
    }
}

// A feature-style package that fills every field; its file overlay reads data/sector.bin, which
// must hold kPayload.
inline const std::string kDisc(64, 'd');
// The hashes are 64 hexadecimal digits, the length of a SHA-256, and each repeats a different
// digit so that a mix-up between fields is visible.
inline const std::string kExe(64, 'c');
inline const std::string kMedia(64, 'a');
inline const std::string kStock(64, 'b');
// This and the hashes must stay above the manifest, which is put together from them when the
// program starts.
inline const std::string kPayload = "new sector bytes";

// The raw strings end just inside the TOML quotes, so each inserted hash is quoted. Sub-tables
// such as patch.replace_from attach to the patch above them, so sections cannot be reordered
// freely. The values depend on each other: speed's default 8 is -8 plus four steps of 4 and stays
// below limit's 16, as the ordering constraint asks; the second overlay's offset 96 plus size 4000
// ends exactly at the resource's 4096 bytes; and the two patch fields cover bytes 0-1 and 2-3 of
// the five expected.
inline const std::string kFeatureManifest = R"(format_version = 10
id = "better.camera"
version = "2.1.0-rc.1"
name = "Better Camera"
author = "Someone"
description = "Moves the camera"
license = "MIT"
source_url = "https://example.invalid/camera"
source_name = "Repository"
resolver = "builtin:camera"
save_compatibility = "isolated"
channel = "experimental"
prepare = "rom.prep"
conflicts = ["worse.camera"]

[[author_link]]
name = "Site"
url = "https://example.invalid"

[[target]]
game_id = "SLUS-00001"
exe_sha256 = ")" + kExe + R"("
disc_sha256 = ")" + kDisc + R"("

[[dependency]]
id = "base.lib"
version = ">=1.0.0"

[[feature]]
id = "camera"
name = "Camera"
author = "Cam"
description = "Free camera"
group = "View"
default_enabled = true
hidden = false
channel = "developer"

[[feature]]
id = "hud"
name = "HUD"
hidden = true

[[option]]
feature = "camera"
id = "speed"
label = "Speed"
description = "How fast"
group = "Motion"
type = "integer"
min = -8
max = 64
step = 4
default = 8
disabled_by = "locked"

[[option]]
feature = "camera"
id = "limit"
label = "Limit"
type = "integer"
min = 0
max = 64
default = 16

[[option]]
feature = "camera"
id = "locked"
label = "Locked"
type = "boolean"
default = "true"

[[option]]
feature = "hud"
id = "style"
label = "Style"
type = "choice"
default = "dark"
[[option.choice]]
value = "light"
label = "Light"
[[option.choice]]
value = "dark"
label = "Dark"

[[resource]]
feature = "camera"
id = "media"
label = "Donor"
description = "A donor image"
file_patterns = "*.bin"
file_description = "Disc images"
format = "file"
required = true
size = 4096
sha256 = ")" + kMedia + R"("

[[resource]]
feature = "camera"
id = "bios"
label = "BIOS"
input_only = true
hidden = true
shared_source = "bios.source"

[[resource]]
feature = "hud"
id = "art"
label = "Art"
format = "folder"
default = "art"

[[constraint]]
feature = "camera"
kind = "ordered_integer"
direction = "nondecreasing"
options = ["speed", "limit"]

[[constraint]]
feature = "camera"
kind = "requires_feature"
requires_feature = "hud"
requires_option = "style"
requires_value = "light"

[[requirement]]
feature = "hud"
package = "fonts.pack"
requires_feature = "glyphs"
version = "^1.2"
when = { style = "dark" }

[[patch]]
feature = "camera"
target = "main_exe"
address = 0x80010000
expected = "8001083c10000835"
order = 5
when_option = "locked"
when_value = "false"
[patch.replace_from]
option = "limit"
encoding = "mips_lui_ori_u32"
omit_when_default = true
[patch.when_integer]
option = "speed"
op = "ne"
value = 12

[[patch]]
feature = "hud"
target = "disc_user"
offset = 2048
expected = "00 11 22 33"
replace = "ff_ee_dd_cc"

[[patch]]
feature = "camera"
target = "disc_raw"
offset = 100
expected = "0000000000"
[[patch.fields]]
offset = 0
replace = "abcd"
[[patch.fields]]
offset = 2
option = "speed"
encoding = "u16le"
addend = 8

[[overlay]]
feature = "hud"
target = "disc_user"
offset = 4096
file = "data/sector.bin"
sha256 = ")" + VelmoraV4::fingerprint_text(kPayload) + R"("
order = 2
when_option = "style"
when_value = "light"
when_feature = { package = "fonts.pack", feature = "glyphs", enabled = true }

[[overlay]]
feature = "camera"
target = "disc_raw"
offset = 9000
resource = "media"
resource_offset = 96
size = 4000
sha256 = ")" + kMedia + R"("
expected_sha256 = ")" + kStock + R"("

[[plugin]]
feature = "camera"
id = "camera.free"
order = 3
netplay = "local_view"
when = { locked = "false" }
)";


}  // namespace mods_test
