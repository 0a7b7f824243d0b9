// Neutral plug-in audit until it lands: a manifest only has to read as TOML.
#include "psx/mod_runtime.h"

#include <toml.hpp>

#include <fstream>
#include <sstream>

namespace {

// The TOML parser recurses per bracket; deeper documents are refused before they reach it.
constexpr int kMaxNesting = 100;
// A manifest of exactly 1048576 bytes is accepted; one byte more is refused.
constexpr size_t kMaxManifestBytes = size_t(1) << 20;

// Tracks the current depth, not the number of brackets: "[a]" then "[b]" peaks at 1. The hundredth
// open bracket passes, the next fails. Closing brackets at depth 0 are ignored, so depth cannot go
// negative.
bool nesting_within_limit(const std::string& text)
{
    int depth = 0;
    for (char c : text) {
        if (c == '[' || c == '{') {
            if (++depth > kMaxNesting)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace

// Each path ends as either one error or one count in manifests_read; a bad manifest does not stop
// the ones after it.
VelmoraV4::ModPluginAudit VelmoraV4::mod_audit_registered_plugins(const std::vector<std::string>& manifest_paths)
{
    ModPluginAudit audit;
    for (const std::string& path : manifest_paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            audit.errors.push_back(path + ": cannot open manifest");
            continue;
        }
        // One byte beyond the limit is requested, so an oversized file shows itself without its
        // length being asked first. A shorter file ends the read early, and gcount gives its real
        // length.
        std::string text(kMaxManifestBytes + 1, '\0');
        in.read(text.data(), std::streamsize(text.size()));
        if (size_t(in.gcount()) > kMaxManifestBytes) {
            audit.errors.push_back(path + ": manifest too large");
            continue;
        }
        text.resize(size_t(in.gcount()));
        if (!nesting_within_limit(text)) {
            audit.errors.push_back(path + ": nesting too deep");
            continue;
        }
        try {
            std::istringstream stream(text);
            (void)toml::parse(stream, path);
        } catch (const std::exception& e) {
            audit.errors.push_back(path + ": " + e.what());
            continue;
        }
        ++audit.manifests_read;
    }
    return audit;
}
