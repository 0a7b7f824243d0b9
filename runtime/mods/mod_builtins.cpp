// The plug-ins shipped inside the program. Each turns one host enhancement into something a mod
// package switches on: at activation it reads its package's options or resources and makes one
// request. They register from static initialisers, so this file is linked as objects (a static
// archive would drop it, nothing refers to it by name).
#include "psx/memory.h"
#include "psx/mod_api.h"
#include "psx/mod_present_upcalls.h"
#include "psx/pgxp.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <unsigned N>
struct OptionText {
    char text[N];
    bool present;
};

template <unsigned N>
OptionText<N> package_option(const char* package, const char* feature, const char* option)
{
    OptionText<N> value{};
    value.present = psx_mod_option_value(package, feature, option, value.text, N) && value.text[0];
    return value;
}

template <unsigned N>
OptionText<N> own_option(const char* option)
{
    OptionText<N> value{};
    value.present = psx_mod_current_option_value(option, value.text, N) && value.text[0];
    return value;
}

template <unsigned N>
bool is_true(const OptionText<N>& value)
{
    return value.present && std::strcmp(value.text, "true") == 0;
}

// A base-10 number above 0 (leading blanks and a sign allowed, nothing after the digits), else the
// default. Numbers past the unsigned range are kept out of range rather than wrapped, so the
// receiving setter refuses them.
template <unsigned N>
unsigned number_or(const OptionText<N>& value, unsigned fallback)
{
    if (!value.present)
        return fallback;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(value.text, &end, 10);
    if (end == value.text || *end != '\0' || n <= 0)
        return fallback;
    return errno == ERANGE || n > UINT_MAX ? UINT_MAX : unsigned(n);
}

}  // namespace

extern "C" void builtin_fast_loading_activate(void)
{
    constexpr const char* kPackage = "psx.enhancement.fast-loading";
    constexpr const char* kFeature = "fast-loading";
    if (is_true(package_option<16>(kPackage, kFeature, "uncapped"))) {
        g_psx_mod_present_upcalls.set_load_acceleration(0, 0);
        return;
    }
    g_psx_mod_present_upcalls.set_load_acceleration(number_or(package_option<32>(kPackage, kFeature, "multiplier"), 4), 0);
}

extern "C" void builtin_cd_speed_activate(void)
{
    constexpr const char* kPackage = "psx.enhancement.cd-speed";
    constexpr const char* kFeature = "cd-speed";
    if (is_true(package_option<16>(kPackage, kFeature, "instant"))) {
        g_psx_mod_present_upcalls.set_disc_speed(0, number_or(package_option<32>(kPackage, kFeature, "instant_budget"), 32));
        return;
    }
    g_psx_mod_present_upcalls.set_disc_speed(number_or(package_option<32>(kPackage, kFeature, "multiplier"), 4), 0);
}

extern "C" void builtin_pgxp_activate(void)
{
    constexpr const char* kPackage = "psx.enhancement.pgxp";
    constexpr const char* kFeature = "pgxp";
    pgxp_mod_request(1, is_true(package_option<16>(kPackage, kFeature, "cpu_mode")),
                     is_true(package_option<16>(kPackage, kFeature, "culling")));
}

extern "C" void builtin_bezel_activate(void)
{
    char path[1024];
    if (!psx_mod_current_resource_path("artwork", path, sizeof path) || !path[0]) {
        std::printf("velmora: bezel artwork enabled with no image selected\n");
        return;
    }
    g_psx_mod_present_upcalls.set_bezel_artwork(path);
}

extern "C" void builtin_8mb_ram_activate(void) { psx_mod_set_main_ram_8mb(1); }

extern "C" void builtin_hd_textures_activate(void)
{
    const OptionText<16> replacements = own_option<16>("replacements");
    const OptionText<16> dump = own_option<16>("dump");
    psx_mod_set_hd_texture_pack("pack", !replacements.present || is_true(replacements), is_true(dump));
}

extern "C" void psx_register_builtin_speed_plugins(void)
{
    (void)psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
    (void)psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
}

extern "C" void psx_register_builtin_pgxp_plugin(void)
{
    (void)psx_mod_register_activation_plugin("psx.pgxp", builtin_pgxp_activate);
}

extern "C" void psx_register_builtin_bezel_plugin(void)
{
    (void)psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate);
}

extern "C" void psx_register_builtin_ram_plugins(void)
{
    (void)psx_mod_register_activation_plugin("psx.8mb-ram", builtin_8mb_ram_activate);
}

extern "C" void psx_register_builtin_hd_textures_plugin(void)
{
    (void)psx_mod_register_activation_plugin("psx.hd-textures", builtin_hd_textures_activate);
}

namespace {

[[maybe_unused]] const bool s_registered = [] {
    psx_register_builtin_speed_plugins();
    psx_register_builtin_pgxp_plugin();
    psx_register_builtin_bezel_plugin();
    psx_register_builtin_ram_plugins();
    psx_register_builtin_hd_textures_plugin();
    return true;
}();

}  // namespace
