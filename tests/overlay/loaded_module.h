// The loaded image of a module file: the loaders load each module from a fresh copy beside the
// file, so the file's own name is never the one loaded.
#pragma once

#include <link.h>

#include <cstring>
#include <string>

namespace overlay_test {

// The name the most recent load of the file at path was loaded under; empty when none of its
// copies is loaded.
inline std::string loaded_copy(const std::string& path)
{
    struct Search {
        std::string prefix, found;
    } search;
    const size_t slash = path.rfind('/');
    search.prefix = slash == std::string::npos ? "./." + path : path.substr(0, slash + 1) + "." + path.substr(slash + 1);
    search.prefix += ".load-";
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* user) {
            auto* s = static_cast<Search*>(user);
            if (info->dlpi_name && std::strncmp(info->dlpi_name, s->prefix.c_str(), s->prefix.size()) == 0)
                s->found = info->dlpi_name;
            return 0;
        },
        &search);
    return search.found;
}

}  // namespace overlay_test
