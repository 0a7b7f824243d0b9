// psx_core_run --mods: a package in a mods folder patches a value of the cross-compiled guest
// program, which returns it; a guard that does not match boots the program unmodified.
#include "config/ps1_exe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "../temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kExe = std::string(VELMORA_FIXTURE_DIR) + "/mod_value.exe";

// The guest address of the word after the marker in the loaded program.
uint32_t value_address()
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(kExe, error);
    EXPECT_TRUE(exe) << error;
    // ASSERT macros need a void function, so a failure here is recorded without stopping the test,
    // and 0 goes back as the address.
    if (!exe)
        return 0;
    const uint8_t marker[4] = {0x56, 0x44, 0x4F, 0x4D};
    // Steps a word at a time, so the marker is found at word-aligned offsets; the bound of 8 keeps
    // the word after it inside the code. With a load address of 0x80010000 and the marker at
    // offset 0x20, the result is 0x80010024.
    for (size_t i = 0; i + 8 <= exe->code.size(); i += 4)
        if (std::equal(marker, marker + 4, exe->code.begin() + i))
            return exe->header.t_addr + uint32_t(i) + 4;
    ADD_FAILURE() << "marker not found";
    return 0;
}

struct RunResult {
    int status = -1;
    std::string out;  // standard output and error
};

RunResult run_runner(const std::string& args)
{
    RunResult run;
    // The shell splits args at spaces, so one string can carry an option and its value.
    const std::string command = std::string(PSX_CORE_RUN) + " --exe " + kExe + " --print-state " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    // pclose returns the wait status, 0 for a normal exit with code 0; if popen fails, status
    // stays -1.
    run.status = ::pclose(pipe);
    return run;
}

// Both patch strings hold the word's bytes in memory order, little-endian: "07000000" is 7 and
// "2a000000" is 42, or 0x2A. The temporary stream closes at the end of its statement, so the
// manifest is complete before a runner starts.
void write_package(const fs::path& root, const std::string& expected)
{
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", value_address());
    const fs::path folder = root / "installed/value/1.0.0";
    fs::create_directories(folder);
    std::ofstream(folder / "manifest.toml")
        << "format_version = 10\nid = \"value\"\nversion = \"1.0.0\"\nname = \"Value\"\n"
           "[[target]]\ngame_id = \"mod_value\"\n"
           "[[feature]]\nid = \"answer\"\nname = \"Answer\"\ndefault_enabled = true\n"
           "[[patch]]\nfeature = \"answer\"\ntarget = \"main_exe\"\naddress = "
        << address << "\nexpected = \"" << expected << "\"\nreplace = \"2a000000\"\n";
}

TEST(CoreRunModsTest, ThePlanPatchesTheProgramAtItsEntry)
{
    TempDir dir;
    // The run without mods fixes the starting value at 7, so the 0x2A further down can be put down
    // to the patch.
    const RunResult plain = run_runner("");
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_NE(plain.out.find("state: v0=0x00000007 "), std::string::npos) << plain.out;

    write_package(dir.path / "mods", "07000000");
    const RunResult modded = run_runner("--mods " + (dir.path / "mods").string());
    EXPECT_EQ(modded.status, 0) << modded.out;
    EXPECT_TRUE(std::regex_search(modded.out, std::regex("velmora: applied mod plan [0-9a-f]{64}\n"))) << modded.out;
    EXPECT_NE(modded.out.find("state: v0=0x0000002A "), std::string::npos) << modded.out;
    EXPECT_TRUE(fs::exists(dir.path / "mods/state.toml"));
}

TEST(CoreRunModsTest, AGuardMismatchBootsUnmodified)
{
    TempDir dir;
    // The program holds 7, so a guard of 8 cannot match.
    write_package(dir.path / "mods", "08000000");
    const RunResult run = run_runner("--mods " + (dir.path / "mods").string());
    EXPECT_EQ(run.status, 0) << run.out;
    char rejected[32];
    std::snprintf(rejected, sizeof rejected, " rejected at 0x%08X ", value_address());
    EXPECT_NE(run.out.find(rejected), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("applied mod plan"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("state: v0=0x00000007 "), std::string::npos) << run.out;

    // A state file that cannot be read refuses the mods and the run.
    std::ofstream(dir.path / "mods/state.toml") << "format_version = [";
    // The text leaves an array open, which is not valid TOML. The mismatched guard alone let the
    // run above end with 0, so the failure here comes from the state file.
    const RunResult refused = run_runner("--mods " + (dir.path / "mods").string());
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.out.find("velmora: mods unavailable: "), std::string::npos) << refused.out;
}

}  // namespace
