// The overlay_loop guest program with native versions of its routines in a module cache: the
// module set-up, guest runs and the comparison with the interpreter-only run.
#pragma once

#include "core_session.h"
#include "loaded_module.h"

#include "psx/cpu_state.h"
#include "psx/hash.h"
#include "psx/memory.h"
#include "psx/overlay_loader.h"
#include "psx/overlays.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace overlay_loop {

namespace fs = std::filesystem;

constexpr uint32_t kF = 0x80180000u, kG = 0x80181000u, kH = 0x80182000u;
// f returns ((a0 + a1) << 1) ^ a0; the xor sits in the delay slot of jr ra, so it still runs. With
// a0 = 3 and a1 = 4: 7, then 14, then 14 ^ 3 = 13.
inline const std::vector<uint32_t> kCodeF = {0x00851021u, 0x00021040u, 0x03E00008u, 0x00441026u};
// g stores a1 at the address in a0 and returns a1 + 1 from the delay slot.
inline const std::vector<uint32_t> kCodeG = {0xAC850000u, 0x03E00008u, 0x24A20001u};
inline const std::vector<uint32_t> kCodeH = {0x03E00008u, 0x24820001u};
constexpr uint32_t kConfigHash = 0x1234ABCDu;
inline constexpr const char* kGame = "SLUS_000.01";
inline constexpr const char* kModuleName = "00180000_00000001.so";

inline uint32_t crc_of(const std::vector<uint32_t>& words)
{
    // Covers the words in host byte order, which matches the guest's bytes on a little-endian host
    // only.
    return ~crc32_update(0xFFFFFFFFu, words.data(), words.size() * 4);
}

inline std::string manifest_text(const std::string& head = "", const std::string& extra = "")
{
    // An F line holds entry and checksum, an R line start and byte length in hex: f's four words
    // give 10, g's three give C. The text takes 100 characters; snprintf would cut a longer one
    // without an error.
    char text[512];
    std::snprintf(text, sizeof text, "F %08X %08X\nR %08X %X\nF %08X %08X\nR %08X %X\nF %08X %08X\nR %08X %X\n", kF,
                  crc_of(kCodeF), kF, unsigned(kCodeF.size() * 4), kG, crc_of(kCodeG), kG, unsigned(kCodeG.size() * 4),
                  kH, crc_of(kCodeH), kH, unsigned(kCodeH.size() * 4));
    return head + text + extra;
}

inline void write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct GuestResult {
    std::array<uint32_t, 32> gpr{};
    uint32_t hi = 0, lo = 0;
    std::array<uint32_t, 8> mailbox{};
};

// Shared by the static helpers: boot_guest fills it and run_booted runs on from there. GuestResult
// holds copies, so a reference result outlives the next boot.
inline CPUState s_ctx;

class OverlayLoopFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        overlay_loader_forget_all();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/velmora_ovl_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        overlay_cache_configure(root_.c_str(), kGame, kConfigHash);
        char dir[OVERLAY_PATH_MAX];
        ASSERT_TRUE(overlay_cache_tier_dir("gcc", dir, sizeof dir));
        tier_dir_ = dir;
        fs::create_directories(tier_dir_);
    }
    void TearDown() override
    {
        overlay_loader_forget_all();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Copies a module build into the cache with its manifest; returns the module path.
    std::string install(const char* build, const std::string& manifest, const char* name = kModuleName,
                        const std::string& dir = "")
    {
        const std::string d = dir.empty() ? tier_dir_ : dir;
        fs::create_directories(d);
        const std::string path = d + "/" + name;
        fs::copy_file(build, path, fs::copy_options::overwrite_existing);
        // Replaces the last three characters, so name must end in a suffix as long as .so:
        // 00180000_00000001.so gives 00180000_00000001.ranges. An empty manifest writes nothing
        // and leaves an earlier .ranges file in place.
        std::string ranges = path.substr(0, path.size() - 3) + ".ranges";
        if (!manifest.empty())
            write_file(ranges, manifest);
        return path;
    }

    // Machine set-up with the program loaded: before the loader starts, as in the program.
    static void boot_guest()
    {
        std::string error;
        const auto exe =
            Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/overlay_loop.exe", error);
        ASSERT_TRUE(exe) << error;
        velmora::tools::core_session_reset(&s_ctx, {});
        ASSERT_TRUE(velmora::tools::core_session_load_exe(&s_ctx, *exe, error)) << error;
    }

    static GuestResult run_booted()
    {
        GuestResult r;
        velmora::tools::core_session_run(&s_ctx);
        for (int i = 0; i < 32; ++i)
            r.gpr[size_t(i)] = s_ctx.gpr[i];
        r.hi = s_ctx.hi;
        r.lo = s_ctx.lo;
        // Reads 0x80100000 to 0x8010001F; a store at 0x80100020 is outside what expect_same
        // compares and needs a read of its own.
        for (uint32_t i = 0; i < 8; ++i)
            r.mailbox[i] = psx_read_word(0x80100000u + i * 4);
        return r;
    }

    static GuestResult run_guest()
    {
        boot_guest();
        return run_booted();
    }

    // The guest run with no loader at all.
    static GuestResult reference()
    {
        // Clears the loader's state, so take the reference before init(), not between init() and
        // the run under test.
        overlay_loader_forget_all();
        return run_guest();
    }

    static uint32_t* module_runs(const std::string& path)
    {
        const std::string copy = overlay_test::loaded_copy(path);
        // RTLD_NOLOAD gives a handle only if the copy is already loaded, so these are the counters
        // the run used. The dlclose below returns just this extra reference; the pointer stays
        // valid only while the module remains loaded.
        void* h = copy.empty() ? nullptr : ::dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!h)
            return nullptr;
        auto* runs = static_cast<uint32_t*>(::dlsym(h, "loop_module_runs"));
        ::dlclose(h);
        return runs;
    }

    void init() { ASSERT_EQ(overlay_loader_init(root_.c_str(), kGame, kConfigHash), 1); }

    std::string root_, tier_dir_;
};

inline void expect_same(const GuestResult& a, const GuestResult& b)
{
    EXPECT_EQ(a.gpr, b.gpr);
    EXPECT_EQ(a.hi, b.hi);
    EXPECT_EQ(a.lo, b.lo);
    EXPECT_EQ(a.mailbox, b.mailbox);
}

}  // namespace overlay_loop
