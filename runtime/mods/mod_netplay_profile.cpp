// The title's netplay profile: one record a title may register, and the answers the rest of the
// program gets from it (with defined answers while none is registered). The session id and the
// content identity fold the profile in, so peers with different profiles never meet.
#include "mod_netplay.h"
#include "psx/hash.h"
#include "psx/mod_runtime.h"
#include "psx/mod_upcalls.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// The record is kept by address and not copied, so it and the strings it points to must outlive
// every later question.
const VIDOdeNetplayProfile* s_profile = nullptr;
// Index of the chosen aspect's bit in aspect_mask, so 0 to 2; it stays 0 when the mask is 0.
int s_aspect = 0;
int s_active = 0;
// Either empty or exactly 64 lower-case hexadecimal digits with the terminating zero.
char s_options_identity[65] = {};

constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;

// Null means "not given" and passes; a text that is given must not be empty.
bool set_but_empty(const char* text) { return text && !*text; }

bool valid_profile(const VIDOdeNetplayProfile* p)
{
    if (!p || !p->simulation_plugin || !*p->simulation_plugin || !p->version || !*p->version ||
        std::strlen(p->version) >= 64 || p->aspect_mask > 7 || set_but_empty(p->renderer_plugin))
        return false;
    // Comparing the two negations tests presence only: package and feature come together or not at
    // all.
    if (!p->settings_package != !p->settings_feature || set_but_empty(p->settings_package) ||
        set_but_empty(p->settings_feature))
        return false;
    if (!p->renderer_option != !p->renderer_option_value)
        return false;
    // A renderer option needs a renderer plug-in and a settings package besides its own value.
    if (p->renderer_option &&
        (!*p->renderer_option || !p->renderer_plugin || !p->settings_package || !*p->renderer_option_value))
        return false;
    return true;
}

// Lower-cases text into out when it is empty or 64 hexadecimal digits.
bool fold_hex64(const char* text, char* out, bool allow_empty)
{
    // The caller provides 65 bytes. All digits are checked before the first write, so a refused
    // text leaves out untouched.
    const size_t n = std::strlen(text);
    if (n != 64 && !(allow_empty && n == 0))
        return false;
    for (size_t i = 0; i < n; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    for (size_t i = 0; i < n; ++i)
        out[i] = char(std::tolower(static_cast<unsigned char>(text[i])));
    out[n] = '\0';
    return true;
}

// A text with its terminating zero; null counts as the empty text.
void hash_text(Sha256Context* ctx, const char* text)
{
    const char* t = text ? text : "";
    // Counting the zero keeps neighbouring fields apart: "ab" then "c" hashes differently from "a"
    // then "bc".
    psx_sha256_update(ctx, t, std::strlen(t) + 1);
}

}  // namespace

extern "C" int psx_mod_register_netplay_profile(const VIDOdeNetplayProfile* profile)
{
    if (!valid_profile(profile))
        return 0;
    // The comparison is by address: registering the same record again succeeds, while a second
    // record is refused even if its contents are equal.
    if (s_profile)
        return s_profile == profile ? 1 : 0;
    s_profile = profile;
    const uint32_t mask = profile->aspect_mask;
    // Starts on the lowest aspect the mask permits: mask 6 gives 1, mask 4 gives 2, and mask 0 or
    // any odd mask gives 0.
    s_aspect = (mask == 0 || (mask & 1u)) ? 0 : (mask & 2u) ? 1 : 2;
    return 1;
}

extern "C" const VIDOdeNetplayProfile* psx_mod_netplay_profile(void) { return s_profile; }

extern "C" const char* psx_mod_netplay_version(const char* fallback)
{
    return s_profile ? s_profile->version : fallback;
}

extern "C" int psx_mod_netplay_rollback_supported(void) { return !s_profile || s_profile->rollback_supported != 0; }

extern "C" int psx_mod_netplay_savestates_supported(void)
{
    // The profile can withhold savestates only while a session is active; outside one they stay
    // available.
    return !(s_profile && s_active) || s_profile->savestates_supported != 0;
}

// Without a profile this stays 0 whatever the caller asks, so activation has to follow
// registration.
extern "C" void psx_mod_netplay_set_active(int active) { s_active = active && s_profile ? 1 : 0; }
extern "C" int psx_mod_netplay_is_active(void) { return s_active; }

extern "C" uint32_t psx_mod_netplay_session_id(uint32_t id)
{
    if (!s_profile)
        return id;
    // FNV-1a over the version text; the result is XORed into the id.
    uint32_t h = kFnvBasis;
    for (const char* c = s_profile->version; *c; ++c)
        h = (h ^ static_cast<unsigned char>(*c)) * kFnvPrime;
    if (s_profile->aspect_mask == 0)
        return id ^ h;
    // The aspect goes in as one more FNV round, and only for titles that offer a choice, so peers
    // on different aspects get different ids.
    return id ^ ((h ^ uint32_t(s_aspect)) * kFnvPrime);
}

extern "C" int psx_mod_netplay_set_options_identity(const char* identity)
{
    if (!identity)
        return 0;
    // Clearing works without a profile; storing a digest needs one with a settings package.
    if (!*identity) {
        s_options_identity[0] = '\0';
        return 1;
    }
    if (!s_profile || !s_profile->settings_package)
        return 0;
    // Folding into a local buffer first keeps the stored identity intact when the new one is
    // refused.
    char folded[65];
    if (!fold_hex64(identity, folded, false))
        return 0;
    std::memcpy(s_options_identity, folded, sizeof folded);
    return 1;
}

extern "C" int psx_mod_netplay_content_identity(const char* text, char* out)
{
    char folded[65];
    if (!out || !fold_hex64(text ? text : "", folded, true))
        return 0;
    // Without a profile the identity passes through in lower case, and empty stays empty. With
    // one, even an empty input yields a 64-digit digest.
    if (!s_profile) {
        std::memcpy(out, folded, std::strlen(folded) + 1);
        return 1;
    }
    const VIDOdeNetplayProfile& p = *s_profile;
    Sha256Context ctx;
    psx_sha256_init(&ctx);
    // The order of everything hashed from here on is part of the identity; a peer built with
    // another order would not match.
    hash_text(&ctx, "psx-trusted-netplay-profile-v1");
    hash_text(&ctx, folded);
    hash_text(&ctx, p.simulation_plugin);
    hash_text(&ctx, p.version);
    const uint8_t mask = uint8_t(p.aspect_mask);
    // The booleans are reduced to 0 or 1 first, so a profile that writes 2 for "yes" still matches
    // one that writes 1.
    const uint8_t flags[6] = {mask,
                              uint8_t(mask ? s_aspect : 0),
                              uint8_t(p.rollback_supported != 0),
                              uint8_t(p.savestates_supported != 0),
                              uint8_t(p.fast_boot != 0),
                              uint8_t(p.requires_texture_banks != 0)};
    psx_sha256_update(&ctx, flags, sizeof flags);
    // The renderer plug-in counts here only for a non-zero aspect; otherwise the empty text takes
    // its place.
    hash_text(&ctx, s_aspect ? p.renderer_plugin : nullptr);
    if (p.settings_package) {
        hash_text(&ctx, p.settings_package);
        hash_text(&ctx, p.settings_feature);
        hash_text(&ctx, s_options_identity);
        hash_text(&ctx, p.renderer_plugin);
        hash_text(&ctx, p.renderer_option);
        hash_text(&ctx, p.renderer_option_value);
    }
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    // High half first: a digest byte 0xA5 becomes "a5".
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[64] = '\0';
    return 1;
}

extern "C" int psx_mod_netplay_set_aspect(uint32_t aspect)
{
    // The range test has to come before the shift, which is undefined for counts of 32 and up.
    // With mask 5, aspects 0 and 2 are accepted and 1 is refused.
    if (aspect >= 3 || !s_profile || !((s_profile->aspect_mask >> aspect) & 1u))
        return 0;
    s_aspect = int(aspect);
    return 1;
}

extern "C" int psx_mod_netplay_aspect(void) { return s_aspect; }

extern "C" int psx_mod_netplay_has_state_digest(void) { return s_profile && s_active && s_profile->state_digest; }

extern "C" uint32_t psx_mod_netplay_state_digest(void)
{
    // A 0 may also be a real digest, so callers tell the cases apart with
    // psx_mod_netplay_has_state_digest.
    return psx_mod_netplay_has_state_digest() ? s_profile->state_digest() : 0;
}

extern "C" int psx_mod_netplay_requires_texture_banks(void)
{
    return s_profile && s_profile->requires_texture_banks != 0;
}

extern "C" int psx_mod_netplay_renderer_allowed(int renderer)
{
    // Renderer 1 is accepted under every profile; the others are refused once the profile requires
    // texture banks.
    return !s_profile || renderer == 1 || !s_profile->requires_texture_banks;
}

extern "C" void psx_mod_netplay_clear_profile_for_tests(void)
{
    s_profile = nullptr;
    s_aspect = 0;
    s_active = 0;
    s_options_identity[0] = '\0';
}

namespace {

// The savestates, the netplay session, the lobby and the renderer ask the profile through this table.
[[maybe_unused]] const bool s_upcalls_filled = [] {
    // This runs during static initialisation. The entries are positional, so their order must
    // follow the members of PsxModNetplayUpcalls.
    const PsxModNetplayUpcalls upcalls = {
        [] { return psx_mod_netplay_profile() ? 1 : 0; },
        psx_mod_netplay_version,
        psx_mod_netplay_rollback_supported,
        psx_mod_netplay_savestates_supported,
        psx_mod_netplay_is_active,
        psx_mod_netplay_session_id,
        psx_mod_netplay_content_identity,
        psx_mod_netplay_has_state_digest,
        psx_mod_netplay_state_digest,
        psx_mod_netplay_requires_texture_banks};
    psx_set_mod_netplay_upcalls(&upcalls);
    return true;
}();

}  // namespace
