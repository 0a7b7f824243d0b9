// The toolchain zip's integrity check, the update check and repair note callbacks, and the link
// and containment rules of the install.
#include "setup/setup_fixtures.h"

#include <string>

#include "psx/hash.h"

namespace {

class SetupToolchainInstall : public SetupHostTest {
protected:
    static std::string hex_digest(const std::string& bytes)
    {
        uint8_t d[32];
        psx_sha256_compute(bytes.data(), bytes.size(), d);
        char hex[65];
        for (int i = 0; i < 32; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
        return hex;
    }
};

TEST_F(SetupToolchainInstall, ZipDigestDecidesBeforeAnythingIsUsed)
{
    // Larger than one 64 KiB read, and not a multiple of it.
    std::string bytes;
    for (int i = 0; i < 200000; ++i)
        bytes += char(i * 7);
    const fs::path zip = tmp.path / "cmake-clang-v1-linux-x64.zip";
    write_file(zip, bytes);
    const std::string digest = hex_digest(bytes);
    const std::string other(64, 'a');
    const codegen::ToolchainRelease good{"http://127.0.0.1:1", "Org/Repo", "v1.0.14", "cmake-clang-v1-linux-x64.zip",
                                         digest.c_str()};
    const codegen::ToolchainRelease bad{"http://127.0.0.1:1", "Org/Repo", "v1.0.14", "cmake-clang-v1-linux-x64.zip",
                                        other.c_str()};
    const codegen::ToolchainRelease none{"", "", "v1.0.14", "cmake-clang-v1-linux-x64.zip", ""};
    char err[512] = "";
    EXPECT_EQ(codegen::toolchain_zip_verify_with(good, zip.c_str(), 0, err, sizeof err), 1);
    EXPECT_STREQ(err, "");

    EXPECT_EQ(codegen::toolchain_zip_verify_with(bad, zip.c_str(), 1, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "The downloaded build tools failed the integrity check (SHA-256 " + digest +
                                    ", expected " + other + "). Nothing was installed. Check your connection and try "
                                                            "again.");
    EXPECT_EQ(codegen::toolchain_zip_verify_with(bad, zip.c_str(), 0, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "This zip is not the expected build tools package (SHA-256 " + digest + ", expected " +
                                    other +
                                    "). Nothing was installed. Use cmake-clang-v1-linux-x64.zip from "
                                    "http://127.0.0.1:1/Org/Repo/releases/tag/v1.0.14.");

    EXPECT_EQ(codegen::toolchain_zip_verify_with(good, (tmp.path / "missing.zip").c_str(), 0, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "Cannot read the build tools zip: " + (tmp.path / "missing.zip").string());
    EXPECT_EQ(codegen::toolchain_zip_verify_with(good, tmp.path.c_str(), 0, err, sizeof err), 0) << "a folder";

    EXPECT_EQ(codegen::toolchain_zip_verify_with(none, zip.c_str(), 0, err, sizeof err), 0)
        << "no configured digest, nothing passes";
    EXPECT_NE(std::string(err).find("Nothing was installed."), std::string::npos);

    // This build's record: the tag and the Linux asset, and no digest unless one was configured.
    const codegen::ToolchainRelease& built = codegen::toolchain_release();
    EXPECT_STREQ(built.tag, "v1.0.14");
    EXPECT_STREQ(built.asset, "cmake-clang-v1-linux-x64.zip");
    if (std::string(built.sha256).size() != 64) {
        EXPECT_EQ(codegen::toolchain_zip_verify_or_fail(zip.c_str(), 1, err, sizeof err), 0);
    }
}

TEST_F(SetupToolchainInstall, UpdateCheckComparesThePackWithThePinnedTag)
{
    const fs::path root = tmp.path / "proj", pack = tmp.path / "pack";
    make_project_root(root);
    write_script(pack / "bin" / "cmake", "exit 0\n");
    codegen::env_set("TALVEC_TOOLCHAIN_DIR", pack.c_str());
    char installed[64], latest[64];
    EXPECT_EQ(codegen::host_toolchain_update_available(installed, sizeof installed, latest, sizeof latest), 0)
        << "no project root";
    EXPECT_STREQ(latest, "v1.0.14");
    std::snprintf(codegen::g_project_root, sizeof codegen::g_project_root, "%s", root.c_str());
    struct Case {
        const char* version;  // null: no version file
        int update;
        const char* shown;
    };
    const Case cases[] = {{"v1.0.14", 0, "v1.0.14"}, {"1.0.9", 1, "1.0.9"}, {"1.0.14.1", 0, "1.0.14.1"},
                          {nullptr, 0, ""}};
    for (const Case& c : cases) {
        fs::remove(pack / "talvec-toolchain.json");
        if (c.version)
            write_file(pack / "talvec-toolchain.json", std::string("{\"version\": \"") + c.version + "\"}");
        EXPECT_EQ(codegen::host_toolchain_update_available(installed, sizeof installed, latest, sizeof latest),
                  c.update)
            << (c.version ? c.version : "none");
        EXPECT_STREQ(installed, c.shown);
    }
    write_file(pack / "talvec-toolchain.json", "{\"version\": \"1.0.9\"}");
    codegen::env_set("TALVEC_TOOLCHAIN_SKIP_UPDATE", "1");
    latest[0] = '\0';
    EXPECT_EQ(codegen::host_toolchain_update_available(installed, sizeof installed, latest, sizeof latest), 0);
    EXPECT_STREQ(latest, "v1.0.14");
    codegen::env_set("TALVEC_TOOLCHAIN_SKIP_UPDATE", "0");
    EXPECT_EQ(codegen::host_toolchain_update_available(installed, sizeof installed, latest, sizeof latest), 1);

    EXPECT_EQ(codegen::host_toolchain_repair_note(), nullptr);
    std::snprintf(codegen::g_tc_repair_note, sizeof codegen::g_tc_repair_note, "note");
    EXPECT_STREQ(codegen::host_toolchain_repair_note(), "note");
}

TEST_F(SetupToolchainInstall, ContainmentAndLinks)
{
    struct Case {
        const char* path;
        const char* dir;
        int want;
    };
    const Case cases[] = {{"/a/b/c", "/a/b", 1}, {"/a/b", "/a/b/", 1}, {"/a/bc", "/a/b", 0}, {"/a/b/../c", "/a/b", 0},
                          {"/A/b", "/a", 0},     {"/x", "/", 1},       {"", "/a", 0},        {"/a", "", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(codegen::path_is_under_dir(c.path, c.dir), c.want) << c.path << " in " << c.dir;

    const fs::path target = tmp.path / "packs" / "1.0.14", link = tmp.path / "cache" / "latest";
    write_file(target / "keep.txt", "k");
    EXPECT_EQ(codegen::junction_dir(link.c_str(), (tmp.path / "none").c_str()), 0);
    ASSERT_EQ(codegen::junction_dir(link.c_str(), target.c_str()), 1);
    EXPECT_TRUE(fs::is_symlink(link));
    const fs::path second = tmp.path / "packs" / "1.0.15";
    fs::create_directories(second);
    ASSERT_EQ(codegen::junction_dir(link.c_str(), second.c_str()), 1);
    EXPECT_EQ(fs::read_symlink(link), second);
    EXPECT_TRUE(fs::exists(target / "keep.txt")) << "replacing the link leaves its old target alone";
}

}  // namespace
