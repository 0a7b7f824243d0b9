// Manifests written to a fresh package folder and read back, for the manifest reader's tests.
#pragma once

#include "../temp_dir.h"
#include "psx/mod_package.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace mods_test {

// Header keys, any further top-level keys, then one target.
inline std::string manifest(int format_version, const std::string& top = "", const std::string& body = "")
{
    return "format_version = " + std::to_string(format_version) +
           "\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"Pkg\"\n" + top +
           "\n[[target]]\ngame_id = \"SLUS-00000\"\n" + body;
}

// A feature-style manifest with the features "f" and "g" and the given sections.
inline std::string feature_manifest(int format_version, const std::string& body, const std::string& top = "")
{
    return manifest(format_version, top,
                    "disc_sha256 = \"" + std::string(64, 'd') +
                        "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n" + body);
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

struct Package {
    TempDir dir;
    std::filesystem::path path() const { return dir.path / "manifest.toml"; }

    // Writes the manifest and reads it: "" when it passes, else the message after "<path>: ".
    std::string read(const std::string& text, VelmoraV4::ModPackage* out = nullptr)
    {
        write_file(path(), text);
        return read_existing(out);
    }

    std::string read_existing(VelmoraV4::ModPackage* out = nullptr) const
    {
        VelmoraV4::ModPackage package;
        std::string error;
        const bool ok = VelmoraV4::ModPackageManager::read_manifest(path(), package, &error);
        if (out)
            *out = package;
        if (ok)
            return {};
        const std::string prefix = path().string() + ": ";
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
        EXPECT_GT(error.size(), prefix.size()) << "empty message";
        return error.substr(prefix.size());
    }
};

// One row of a check-order table: the manifest, and the message it must give. "" means it passes;
// a leading '~' means the TOML library's message, which must contain the rest.
struct Case {
    const char* name;
    std::string text;
    std::string message;
};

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
        Package p;
        expect_message(p.read(c.text), c.message, c.name);
    }
}

}  // namespace mods_test
