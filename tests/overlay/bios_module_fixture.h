// Test fixtures of BIOS modules: images forged to a CRC-32, a toolchain whose interpreter is a
// fake builder script that compiles the test module with the host's C compiler, a stand-in
// built-in backend, and a fixture that acquires with standard output captured.
#pragma once

#include "psx/bios_module.h"
#include "psx/hash.h"

#include "../temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace bios_test {

namespace fs = std::filesystem;

inline constexpr uint32_t kImageBytes = 0x80000;
inline constexpr uint32_t kScph1001 = 0x37157331, kScph5500 = 0xFF3EEB8C, kScph5501 = 0x8D8CB7E4, kScph5552 = 0xD786F0B9;
inline constexpr const char* kEllipsis = "\xE2\x80\xA6";

// A 512 KiB image of made-up bytes whose last four bytes are chosen so that its CRC-32 is crc.
inline std::vector<uint8_t> forged_image(uint32_t crc)
{
    std::vector<uint8_t> image(kImageBytes);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 131 + (i >> 11));
    // The register before the patch, then the patch word that the 32 CRC steps over it turn into
    // the wanted final register: those steps are invertible.
    const uint32_t before = crc32_update(0xFFFFFFFFu, image.data(), image.size() - 4);
    uint32_t reg = ~crc;
    for (int i = 0; i < 32; ++i)
        reg = (reg & 0x80000000u) ? ((reg ^ 0xEDB88320u) << 1) | 1u : reg << 1;
    const uint32_t patch = reg ^ before;
    for (int i = 0; i < 4; ++i)
        image[image.size() - 4 + size_t(i)] = uint8_t(patch >> (8 * i));
    return image;
}

inline constexpr fs::perms kReadWrite = fs::perms::owner_read | fs::perms::owner_write;

inline void write_file(const fs::path& path, const std::string& bytes, fs::perms perms = kReadWrite)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, perms);
}

inline void write_image(const fs::path& path, uint32_t crc)
{
    const std::vector<uint8_t> image = forged_image(crc);
    write_file(path, std::string(image.begin(), image.end()));
}

inline std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string module_path(const fs::path& dir, const char* stem, uint32_t crc)
{
    char path[2048];
    EXPECT_TRUE(psx_bios_module_cache_path(dir.c_str(), stem, crc, path, sizeof path));
    return path;
}

// The builder's interpreter is a shell script here: it records how it was started, prints the
// builder's kinds of output lines (one of them on standard error) and compiles the test module.
// FAKE_BIOS_BUILDER picks a failure: fail, nowrite, lines, badhash, or fds (lists the descriptors
// the builder holds and writes nothing).
inline const char* const kFakeBuilder = R"(#!/bin/sh
tc='@TC@'
printf '%s\n' "$@" > "$tc/last_args"
nice > "$tc/nice"
readlink /proc/$$/fd/0 > "$tc/stdin"
[ "$FAKE_BIOS_BUILDER" = fds ] && { ls -l /proc/$$/fd; exit 0; }
shift
while [ $# -gt 0 ]; do
  case "$1" in
    --stem) stem=$2; shift 2;;
    --out) out=$2; shift 2;;
    *) shift;;
  esac
done
echo "  dump: reading $stem"
echo "opcode 0x2F at 0xBFC01234 left to the interpreter"
echo ""
echo "emit: 1234 functions"
echo "compile: gcc -O2" >&2
hash=0x54F08BE2u
case "$FAKE_BIOS_BUILDER" in
  fail) echo "error: the recompiler stopped"; exit 3;;
  nowrite) exit 0;;
  lines) long=$(printf '%01023d' 0 | tr 0 x); printf '%sYdump: tail\nemit: last' "$long"; exit 3;;
  badhash) hash=0x1u;;
esac
crc=${out##*_}
crc=${crc%.so}
gcc -shared -fPIC -O1 -fvisibility=hidden -I'@INC@' -DBIOS_TEST_CRC=0x${crc}u "-DBIOS_TEST_ID=\"$stem\"" \
  -DBIOS_TEST_HASH=$hash -o "$out" '@SRC@' 2> "$tc/gcc.log" || exit 4
echo "self-check: ok"
printf 'status line\r\n'
echo PSX_BIOS_MODULE_PUBLISHED
)";

inline std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The toolchain beside an executable in dir: the interpreter (the fake builder), the builder's
// script and the BIOS recompiler.
inline fs::path write_toolchain(const fs::path& dir)
{
    const fs::path tc = dir / "overlay_toolchain";
    std::string script = replace_all(kFakeBuilder, "@TC@", tc.string());
    script = replace_all(script, "@INC@", BIOS_TEST_RUNTIME_INCLUDE);
    script = replace_all(script, "@SRC@", BIOS_TEST_MODULE_SRC);
    write_file(tc / "python/bin/python3", script, fs::perms::owner_all);
    write_file(tc / "bios_module_build.py", "# the builder\n");
    write_file(tc / "velmora-bios", "");
    return tc;
}

struct ProgressStep {
    float fraction;
    std::string text;
    bool operator==(const ProgressStep& o) const { return fraction == o.fraction && text == o.text; }
};
inline std::ostream& operator<<(std::ostream& os, const ProgressStep& s)
{
    return os << "(" << s.fraction << ", " << s.text << ")";
}

inline std::vector<ProgressStep> g_progress;
inline void record_progress(void* ctx, float fraction, const char* text)
{
    EXPECT_EQ(ctx, &g_progress);
    g_progress.push_back({fraction, text});
}

inline void builtin_dispatch(CPUState*, uint32_t) {}
inline void builtin_dispatch_call(CPUState*, uint32_t, uint32_t) {}

// Stands in for the built-in backend of generated BIOS code, which this build has none of.
inline void register_builtin_backend()
{
    static const PsxBiosImage image = {0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, kImageBytes, 0x0B105, 0, "", "BUILTIN", 1};
    static const PsxBiosBackend backend = {&image, builtin_dispatch, builtin_dispatch_call, nullptr, 0, nullptr, 0};
    ASSERT_TRUE(psx_bios_register(&backend));
}

class BiosModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_builtin_backend();
        g_progress.clear();
        psx_bios_module_set_progress(record_progress, &g_progress);
        ::unsetenv("FAKE_BIOS_BUILDER");
    }
    void TearDown() override
    {
        psx_bios_module_set_progress(nullptr, nullptr);
        ::unsetenv("FAKE_BIOS_BUILDER");
    }

    // Acquires with stdout captured; the message buffer and the printed lines come back.
    const PsxBiosBackend* acquire(const fs::path& bios, const fs::path& dir, int build_allowed)
    {
        err[0] = '\0';
        testing::internal::CaptureStdout();
        const PsxBiosBackend* b = psx_bios_module_acquire(bios.c_str(), dir.c_str(), build_allowed, err, sizeof err);
        out = testing::internal::GetCapturedStdout();
        return b;
    }

    TempDir tmp;
    char err[512] = {};
    std::string out;
};

inline bool registered(const PsxBiosBackend* backend)
{
    for (uint32_t i = 0; i < psx_bios_registry_seeded_count(); ++i)
        if (psx_bios_registry[i] == backend)
            return true;
    return false;
}

}  // namespace bios_test
