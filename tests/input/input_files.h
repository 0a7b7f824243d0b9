// Temporary folders and whole-file reads for the binding-file tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace input_test {

namespace fs = std::filesystem;

// The folders made by temp_dir, removed when the test program ends.
struct TempRoots {
    std::vector<fs::path> paths;
    ~TempRoots()
    {
        std::error_code ec;
        for (const fs::path& p : paths)
            fs::remove_all(p, ec);
    }
};
inline TempRoots g_temp_roots;

// A fresh folder named after the running test.
inline fs::path temp_dir(void)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path root = fs::temp_directory_path() / ("velmora_input_" + std::to_string(::getpid()) + "_" +
                                                 info->test_suite_name() + "_" + info->name());
    fs::remove_all(root);
    fs::create_directories(root);
    g_temp_roots.paths.push_back(fs::canonical(root));
    return g_temp_roots.paths.back();
}

inline void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace input_test
