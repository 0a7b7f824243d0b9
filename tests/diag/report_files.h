// Temporary working folders and the JSON reports, dumps and heartbeats written into them.
#pragma once

#include "../temp_dir.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::test {

// The shared temporary folder with a helper naming a file inside it.
struct TempDir : ::TempDir {
    std::string file(const std::string& name) const { return (path / name).string(); }
};

inline std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The parsed file, or a discarded value when it is missing or not valid JSON.
inline nlohmann::json read_json(const std::string& path)
{
    return nlohmann::json::parse(read_text(path), nullptr, false);
}

// Names of the files in dir that begin with prefix.
inline std::vector<std::string> files_with_prefix(const std::string& dir, const std::string& prefix)
{
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                out.push_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

}  // namespace velmora::test
