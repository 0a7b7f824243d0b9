// Temporary trees, files and child programs for the host tests.
#pragma once

#include <cstring>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "psx/hash.h"

extern char** environ;

namespace host_fixtures {

namespace fs = std::filesystem;

inline fs::path make_temp_root()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path root = fs::temp_directory_path() / ("velmora_host_" + std::to_string(::getpid()) + "_" +
                                                 info->test_suite_name() + "_" + info->name());
    fs::remove_all(root);
    fs::create_directories(root);
    return fs::canonical(root);
}

inline void write_file(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> random_bytes(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = uint8_t(rng());
    return bytes;
}

// Rewrites the last four bytes so that the whole buffer has CRC-32 target. Each CRC step XORs a
// table entry whose top byte is unique, so walking back from the wanted register fixes the four
// table indices; the patch bytes then steer the forward run onto them.
inline void forge_crc(std::vector<uint8_t>& data, uint32_t target)
{
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    const size_t n = data.size();
    uint32_t reg = crc32_update(0xFFFFFFFFu, data.data(), n - 4);
    uint8_t index[4];
    uint32_t r = ~target;
    for (int k = 3; k >= 0; --k) {
        uint32_t i = 0;
        while (table[i] >> 24 != r >> 24)
            ++i;
        index[k] = uint8_t(i);
        r = (r ^ table[i]) << 8;
    }
    for (int k = 0; k < 4; ++k) {
        data[n - 4 + size_t(k)] = uint8_t((reg ^ index[k]) & 0xFF);
        reg = (reg >> 8) ^ table[index[k]];
    }
}

// Runs a program with an argument vector; its exit status, or -1 when it could not start.
inline int run_program(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// What a program run by run_captured left: its exit status (128 + signal when killed, -1 when it
// could not start) and what it wrote to standard output and error.
struct RunResult {
    int code = -1;
    std::string out, err;
};

// Runs exe with args (argv[0] is exe) and exactly the environment env, in folder dir, capturing its
// output in dir/.out and dir/.err. With a positive timeout_ms a program still running then is killed
// (its code is 128 + SIGKILL).
inline RunResult run_captured(const fs::path& exe, const std::vector<std::string>& args, std::vector<std::string> env,
                              const fs::path& dir, int timeout_ms = 0)
{
    std::vector<std::string> argv_text{exe.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const fs::path out = dir / ".out", err = dir / ".err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = 0;
    RunResult r;
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        if (timeout_ms > 0) {
            int waited = 0;
            while (waitpid(pid, &status, WNOHANG) == 0) {
                if (waited >= timeout_ms) {
                    kill(pid, SIGKILL);
                    waitpid(pid, &status, 0);
                    break;
                }
                usleep(20000);
                waited += 20;
            }
        } else {
            waitpid(pid, &status, 0);
        }
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// The exit status of a session whose guest returned to address 0 by itself: a failed session.
inline constexpr int kGuestReturnedStatus = 1;
// Its line on standard error.
inline constexpr const char* kGuestReturnedLine =
    "velmora runtime: ERROR: the guest stopped: its top-level dispatch returned, PC=0x00000000 (see "
    "psx_cps_exit_trace.json)\n";

// A 512 KiB BIOS image whose reset vector sets v0 and returns to address 0, which ends a session's
// guest run at once; the rest is seeded noise so each seed gives its own image.
inline std::vector<uint8_t> returning_bios(uint32_t seed)
{
    std::vector<uint8_t> rom = random_bytes(524288, seed);
    const uint32_t code[3] = {0x34021234, 0x00000008, 0};  // ORI v0, zero, 0x1234 / JR zero / NOP
    std::memcpy(rom.data(), code, sizeof code);
    return rom;
}

// An ISO 9660 image made with xorriso from a folder holding the given files (name, contents).
// Volume and file dates are fixed, so the same files give the same bytes whenever the image is
// made: two players' copies of a disc are identical even when made seconds apart, as the guest
// reads those dates into RAM with the directory.
inline bool make_iso(const fs::path& iso, const std::vector<std::pair<std::string, std::string>>& files)
{
    const fs::path src = iso.parent_path() / (iso.filename().string() + ".src");
    fs::create_directories(src);
    for (const auto& [name, bytes] : files)
        write_file(src / name, bytes);
    const int rc = run_program({"xorriso", "-as", "mkisofs", "-quiet", "-V", "VELMORA_TEST",
                                "--modification-date=2026010100000000", "--set_all_file_dates", "2026010100000000",
                                "-o", iso.string(), src.string()});
    fs::remove_all(src);
    return rc == 0;
}

}  // namespace host_fixtures
