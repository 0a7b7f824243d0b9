// The key that names one byte of a patch target in plan conflict diagnostics.
#pragma once

#include "psx/mod_package.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace VelmoraV4 {

// "<target>:0x<address>-0x<address + 1>" in lower-case hex; the end is computed in 64 bits so
// the last 32-bit address does not wrap to zero.
inline std::string byte_resource(ModPatchTarget target, uint64_t address)
{
    const char* name = target == ModPatchTarget::main_exe ? "main_exe"
                       : target == ModPatchTarget::disc_raw ? "disc_raw"
                                                            : "disc_user";
    char key[64];
    std::snprintf(key, sizeof key, "%s:0x%" PRIx64 "-0x%" PRIx64, name, address, address + 1);
    return key;
}

}  // namespace VelmoraV4
