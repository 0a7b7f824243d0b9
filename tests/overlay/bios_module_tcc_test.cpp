// The toolchain probe on a host without a C compiler on PATH: tcc beside the executable, or a
// compiler named in compiler.txt, makes modules buildable. Which compilers PATH offers is decided
// once a process, so this suite has a binary of its own whose first look finds none.
#include "psx/overlay_compiler.h"

#include "bios_module_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace bios_test;

class BiosModuleNoCompilerTest : public BiosModuleTest {
protected:
    void SetUp() override
    {
        const char* path = std::getenv("PATH");
        const std::string saved = path ? path : "";
        ::setenv("PATH", (tmp.path / "no-compilers").c_str(), 1);
        autocompile_toolchain_available();
        ::setenv("PATH", saved.c_str(), 1);
        ASSERT_EQ(autocompile_toolchain_available(), 0);
        BiosModuleTest::SetUp();
    }
};

TEST_F(BiosModuleNoCompilerTest, TccOrANamedCompilerIsEnoughAndTheCommandSaysWhich)
{
    const fs::path tc = write_toolchain(tmp.path);
    const fs::path bios = tmp.path / "SCPH5552.BIN";
    write_image(bios, kScph5552);
    ::setenv("FAKE_BIOS_BUILDER", "fail", 1);

    EXPECT_EQ(psx_bios_module_supported(tmp.path.c_str()), 0);
    EXPECT_EQ(acquire(bios, tmp.path, 1), nullptr);
    EXPECT_STREQ(err, "no overlay toolchain beside the executable (or no compiler)");
    EXPECT_FALSE(fs::exists(tc / "last_args"));

    write_file(tc / "tcc/tcc", "", fs::perms::owner_all);
    EXPECT_EQ(psx_bios_module_supported(tmp.path.c_str()), 1);
    EXPECT_EQ(acquire(bios, tmp.path, 1), nullptr);
    EXPECT_STREQ(err, "bios_module_build.py exited 3 (see log above)");
    EXPECT_NE(out.find(" with tcc (one-time; this can take a while)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("--compiler tcc --tcc \"" + (tc / "tcc/tcc").string() + "\"\n"), std::string::npos) << out;
    EXPECT_NE(read_text(tc / "last_args").find("--compiler\ntcc\n--tcc\n" + (tc / "tcc/tcc").string() + "\n"),
              std::string::npos);

    // A compiler named in compiler.txt is gcc, and wins over tcc.
    write_file(tc / "compiler.txt", "/usr/bin/gcc\n");
    EXPECT_EQ(acquire(bios, tmp.path, 1), nullptr);
    EXPECT_NE(out.find(" with gcc (one-time"), std::string::npos) << out;
    EXPECT_NE(read_text(tc / "last_args").find("--compiler\ngcc\n--gcc\n/usr/bin/gcc\n"), std::string::npos);
    fs::remove_all(tc / "tcc");
    EXPECT_EQ(psx_bios_module_supported(tmp.path.c_str()), 1);
}

}  // namespace
