/*
 * Maps mod channels to their names and back: an unlisted enum value reads as "stable", while an
 * unlisted name, matched case-sensitively, is refused and leaves the caller's channel unchanged.
 */
#include "psx/mod_package.h"

namespace VelmoraV4 {

const char* mod_channel_name(ModChannel channel)
{
    switch (channel) {
    case ModChannel::experimental: return "experimental";
    case ModChannel::developer: return "developer";
    default: return "stable";
    }
}

bool mod_channel_from_name(const std::string& name, ModChannel& channel)
{
    if (name == "stable")
        channel = ModChannel::stable;
    else if (name == "experimental")
        channel = ModChannel::experimental;
    else if (name == "developer")
        channel = ModChannel::developer;
    else
        return false;
    return true;
}

}  // namespace VelmoraV4
