#include "config/pad_modes.h"
#include "game_tables.h"

#include <fmt/format.h>

#include <stdexcept>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

void read_localization(const toml::value& t, RuntimeConfig& rc)
{
    if (const auto v = key_string(t, "language"))
        rc.language = *v;
    if (const auto v = key_string(t, "default"))
        rc.language = *v;
    if (!t.contains("languages") || !toml::find(t, "languages").is_array())
        return;
    for (const toml::value& entry : toml::find(t, "languages").as_array()) {
        if (!entry.contains("code"))
            continue;
        RuntimeConfig::LanguageOption option;
        option.code = toml::find<std::string>(entry, "code");
        option.label = key_string(entry, "label").value_or(option.code);
        if (!option.code.empty())
            rc.languages.push_back(std::move(option));
    }
}

void read_tavolin_timing(const toml::value& t, RuntimeConfig& rc)
{
    rc.has_tavolin_timing = true;
    if (auto v = key_string(t, "mode")) {
        for (char& c : *v)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        rc.tavolin_timing_mode = std::move(*v);
    }
    for (auto [key, member] : {std::pair{"extra_early", &rc.extra_early}, std::pair{"extra_late", &rc.extra_late}}) {
        if (const auto v = key_int(t, key)) {
            if (*v < 0 || *v > 60)
                throw std::runtime_error(fmt::format("[tavolin_timing] {} out of range (0..60): {}", key, *v));
            *member = int32_t(*v);
        }
    }
}

void read_audio(const toml::value& t, RuntimeConfig& rc)
{
    if (const auto v = key_int(t, "buffer_ms")) {
        if (*v < 30 || *v > 500)
            throw std::runtime_error(fmt::format("[audio] buffer_ms out of range (30..500): {}", *v));
        rc.buffer_ms = int32_t(*v);
    }
    take_bool(t, "spu_hq", rc.spu_hq);
}

int32_t stick_zone(const toml::value& t, const char* key, bool& has)
{
    const int64_t v = *key_int(t, key);
    if (v < 0 || v > 32767)
        throw std::runtime_error(fmt::format("[controller] {} out of range (0..32767): {}", key, v));
    has = true;
    return int32_t(v);
}

void read_controller(const toml::value& t, RuntimeConfig& rc)
{
    // Read order is precedence order: a later pad-mode key overrides an earlier one.
    auto analog_key = [&](const char* key, std::initializer_list<int32_t*> modes) {
        if (const auto v = key_bool(t, key)) {
            for (int32_t* m : modes)
                *m = *v ? kPadModeAnalog : kPadModeDigital;
            rc.has_pad_modes = true;
        }
    };
    auto mode_key = [&](const char* key, std::initializer_list<int32_t*> modes) {
        if (const auto v = key_string(t, key)) {
            const int32_t mode = pad_mode_from_string(*v, kPadModeAnalog);
            for (int32_t* m : modes)
                *m = mode;
            rc.has_pad_modes = true;
        }
    };
    analog_key("default_analog", {&rc.p1_mode, &rc.p2_mode});
    analog_key("p1_analog", {&rc.p1_mode});
    analog_key("p2_analog", {&rc.p2_mode});
    mode_key("default_mode", {&rc.p1_mode, &rc.p2_mode});
    mode_key("p1_mode", {&rc.p1_mode});
    mode_key("p2_mode", {&rc.p2_mode});

    if (auto v = key_string(t, "p1_device")) {
        rc.p1_device = std::move(*v);
        rc.has_p1_device = !rc.p1_device.empty();
    }
    if (auto v = key_string(t, "p2_device")) {
        rc.p2_device = std::move(*v);
        rc.has_p2_device = !rc.p2_device.empty();
    }
    take_bool(t, "lock_mode", rc.lock_mode);
    take_bool(t, "lock_device", rc.lock_device);
    if (t.contains("deadzone"))
        rc.deadzone = stick_zone(t, "deadzone", rc.has_deadzone);
    if (const auto v = key_int(t, "multitap_port")) {
        if (*v != 1 && *v != 2)
            throw std::runtime_error(fmt::format("[controller] multitap_port must be 1 or 2, got {}", *v));
        rc.multitap_port = int32_t(*v);
        rc.has_multitap_port = true;
    }
    if (const auto v = key_bool(t, "multitap")) {
        rc.multitap = *v;
        rc.has_multitap = true;
    }
    if (const auto v = key_bool(t, "multitap_analog")) {
        rc.multitap_analog = *v;
        rc.has_multitap_analog = true;
    }
    take_bool(t, "legacy_pad_config", rc.legacy_pad_config);
    if (auto v = key_string(t, "direct_shortcut")) {
        if (*v != "rewind" && *v != "save_state_menu" && *v != "fast_forward" && *v != "fast_forward_toggle")
            throw std::runtime_error(fmt::format(
                "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, "
                "got '{}'",
                *v));
        if (!t.contains("direct_shortcut_button"))
            throw std::runtime_error("[controller] direct_shortcut needs direct_shortcut_button");
        rc.direct_shortcut = std::move(*v);
        rc.direct_shortcut_button = toml::find<std::string>(t, "direct_shortcut_button");
    }
    take_bool(t, "experimental_jogcon_force_feedback", rc.experimental_jogcon_force_feedback);
    take_bool(t, "experimental_jogcon_force_feedback_invert", rc.experimental_jogcon_force_feedback_invert);
    if (t.contains("anti_deadzone"))
        rc.anti_deadzone = stick_zone(t, "anti_deadzone", rc.has_anti_deadzone);
}

}  // namespace

RuntimeConfig parse_runtime_block(const toml::value& root, const fs::path& project_root)
{
    RuntimeConfig rc;
    // A table bound to a non-table value fails on its first lookup with the library's type error.
    if (root.contains("localization"))
        read_localization(toml::find(root, "localization"), rc);
    if (root.contains("runtime"))
        read_runtime_table(toml::find(root, "runtime"), project_root, rc);
    if (root.contains("tavolin_timing"))
        read_tavolin_timing(toml::find(root, "tavolin_timing"), rc);
    if (root.contains("timing"))
        read_timing_table(toml::find(root, "timing"), rc);
    if (root.contains("video"))
        read_video_table(toml::find(root, "video"), project_root, rc);
    if (root.contains("audio"))
        read_audio(toml::find(root, "audio"), rc);
    if (root.contains("controller"))
        read_controller(toml::find(root, "controller"), rc);
    return rc;
}

}  // namespace VelmoraV4
