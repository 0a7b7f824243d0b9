// Package folders for the catalog and state-file tests.
#pragma once

#include "manifest_fixture.h"

#include <string>

namespace mods_test {

// A manifest for id and version with the extra top-level keys; features empty gives a package
// with only the "legacy" feature.
inline std::string package_manifest(const std::string& id, const std::string& version, const std::string& top = "",
                                    int format_version = 1, const std::string& features = "")
{
    return "format_version = " + std::to_string(format_version) + "\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"N\"\n" + top + "\n[[target]]\ngame_id = \"SLUS-00000\"\n" +
           (features.empty() ? "" : "disc_sha256 = \"" + std::string(64, 'd') + "\"\n" + features);
}

}  // namespace mods_test
