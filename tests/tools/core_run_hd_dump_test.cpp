// psx_core_run --hd-textures --hd-dump: a guest program that draws one 15-bit texture. Without the
// pack's switch the dump log says once that such textures are skipped and how to dump them; with it
// the texture is dumped and nothing is said.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "../temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct RunResult {
    int status = -1;
    std::string out;  // standard output and error
};

RunResult run_dump(const fs::path& pack)
{
    RunResult run;
    const std::string command = std::string(PSX_CORE_RUN) + " --exe " + VELMORA_FIXTURE_DIR +
                                "/hd_direct.exe --hd-textures " + pack.string() + " --hd-dump 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    run.status = ::pclose(pipe);
    return run;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t found = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        found++;
    return found;
}

size_t dumped_files(const fs::path& dir)
{
    std::error_code ec;
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir, ec))
        files += e.is_regular_file() ? 1 : 0;
    return files;
}

TEST(CoreRunHdDump, ASkipped15BitTextureIsNamedOnceWithItsSwitch)
{
    TempDir tmp;
    const fs::path pack = tmp.path / "pack";
    const std::string told = "velmora: texture dump: 15-bit textures are not dumped; add \"DumpC16Textures: true\" to " +
                             (pack / "config.yaml").string() + " to dump them\n";

    RunResult r = run_dump(pack);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count(r.out, told), 1u) << r.out;
    EXPECT_EQ(dumped_files(pack / "dumps"), 0u);

    std::ofstream(pack / "config.yaml") << "DumpC16Textures: true\n";
    r = run_dump(pack);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("15-bit textures are not dumped"), std::string::npos) << r.out;
    EXPECT_EQ(dumped_files(pack / "dumps"), 1u) << r.out;
}

}  // namespace
