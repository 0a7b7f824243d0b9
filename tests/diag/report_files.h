// Temporary working folders and the JSON reports, dumps and heartbeats written into them.
#pragma once

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::test {

// A fresh folder under /tmp, removed with its contents at the end of the scope.
struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/velmora_diag_XXXXXX";
        if (::mkdtemp(tmpl))
            path = tmpl;
    }
    ~TempDir()
    {
        if (!path.empty()) {
            const std::string cmd = "rm -rf '" + path + "'";
            (void)std::system(cmd.c_str());
        }
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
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
