// A temporary folder that also serves as the working directory and the executable folder of the
// launcher model, so sidecars land there and never beside the test binary.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include "launcher/launcher_model.h"

namespace launcher_test {

class TempTree {
public:
    TempTree()
    {
        char tmpl[] = "/tmp/velmora-launcher-XXXXXX";
        root_ = mkdtemp(tmpl);
        std::filesystem::create_directories(root_ / "cwd");
        std::filesystem::create_directories(root_ / "exe");
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(root_ / "cwd");
        launcher_exe_dir_override((root_ / "exe").c_str());
    }
    ~TempTree()
    {
        launcher_exe_dir_override(nullptr);
        std::error_code ec;
        std::filesystem::current_path(old_cwd_, ec);
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path cwd() const { return root_ / "cwd"; }
    std::filesystem::path exe() const { return root_ / "exe"; }

    // Writes bytes to root/rel (folders made as needed) and returns the full path.
    std::string write(const std::string& rel, const std::string& bytes) const
    {
        const std::filesystem::path p = root_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    static std::string read(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path root_;
    std::filesystem::path old_cwd_;
};

}  // namespace launcher_test
