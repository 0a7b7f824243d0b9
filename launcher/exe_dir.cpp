// The executable's folder, where the launcher keeps its sidecars beside the program. Tests point
// it at a folder of their own so that nothing is written beside the test binaries.
#include "launcher/launcher_model.h"

#include <climits>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

std::string& override_dir()
{
    static std::string dir;
    return dir;
}
bool g_overridden = false;

}  // namespace

extern "C" void launcher_exe_dir_override(const char* dir)
{
    g_overridden = dir != nullptr;
    override_dir() = dir ? dir : "";
}

extern "C" const char* launcher_exe_dir(void)
{
    if (g_overridden)
        return override_dir().c_str();
    static const std::string dir = [] {
        char buf[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0)
            return std::string();
        buf[n] = '\0';
        char* slash = std::strrchr(buf, '/');
        if (!slash)
            return std::string();
        *slash = '\0';
        return std::string(buf[0] ? buf : "/");
    }();
    return dir.c_str();
}
