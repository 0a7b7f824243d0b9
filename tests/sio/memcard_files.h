// Card files for the memory-card tests: a fresh folder per test, and whole-file reads and writes.
#pragma once

#include "psx/memcard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace velmora::test {

using Bytes = std::vector<uint8_t>;

inline Bytes read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, const Bytes& b)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline Bytes formatted_image()
{
    Bytes b(MEMCARD_SIZE);
    memcard_format(b.data());
    return b;
}

inline Bytes sector_of(const Bytes& image, uint32_t sector)
{
    return Bytes(image.begin() + sector * 128, image.begin() + (sector + 1) * 128);
}

// Names in the folder, sorted; a publication must leave nothing but the cards behind.
inline std::vector<std::string> folder_names(const std::filesystem::path& dir)
{
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

class CardFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("velmora_mc_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        memcard_set_extension_codec(nullptr, nullptr);
        memcard_init_slots(nullptr, nullptr);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path card(int n) const { return dir_ / ("card" + std::to_string(n) + ".mcd"); }

    std::filesystem::path dir_;
};

}  // namespace velmora::test

namespace velmora::test {

// Publication faults, injected at the file-system calls (rename and fsync are wrapped at link time).
struct FsFaults {
    bool rename_fails = false;
    bool fsync_fails = false;
};
extern FsFaults g_fs_faults;

}  // namespace velmora::test
