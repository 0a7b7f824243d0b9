/*
 * Decides which quality preset a run uses and turns that decision into user settings. decide
 * starts from the recorded choice, replaces it by a fresh detection where one is due, and lets a
 * forced name override both; it only reports, and record writes the result into the settings.
 * Preset indices run from 0 to 3, 4 is a custom selection and -1 means none. The mask from
 * offered_mask goes into each pick of a preset.
 */
#include "config/quality.h"

#include <algorithm>
#include <cstdio>

namespace psxq {

namespace {

constexpr int kCustom = 4;

bool named(int index) { return index >= 0 && index <= 3; }

int recorded_index(bool has, const std::string& name) { return has ? psx_quality_from_name(name.c_str()) : -1; }

}  // namespace

// A name outside the four presets adds no bit; presets 0 and 2 together give 1 | 4 = 5.
unsigned offered_mask(const VelmoraV4::GameConfig& cfg)
{
    unsigned mask = 0;
    for (const VelmoraV4::QualityPreset& p : cfg.quality_presets) {
        const int i = psx_quality_from_name(p.name.c_str());
        if (named(i))
            mask |= 1u << i;
    }
    return mask;
}

std::vector<std::string> governed_keys(const VelmoraV4::GameConfig& cfg)
{
    // Keys keep the order of first appearance, and one listed by several presets is added once.
    std::vector<std::string> keys;
    for (const VelmoraV4::QualityPreset& p : cfg.quality_presets) {
        if (!named(psx_quality_from_name(p.name.c_str())))
            continue;
        for (const std::string& k : p.keys)
            if (std::find(keys.begin(), keys.end(), k) == keys.end())
                keys.push_back(k);
    }
    return keys;
}

Decision decide(unsigned offered, const VelmoraV4::UserSettings& settings, PsxHostInfo host, const char* forced,
                bool redetect, const RendererProbe& probe, bool no_detection)
{
    Decision d;
    if ((offered & 0xF) == 0)
        return d;

    // From the adapter name: the renderer name is not known yet, and must not change the identity.
    char fingerprint[17];
    psx_quality_fingerprint(&host, fingerprint);
    d.fingerprint = fingerprint;

    const int recorded = recorded_index(settings.has_quality_preset, settings.quality_preset);
    // Also true when no fingerprint was recorded, so a named choice without one is detected
    // afresh.
    const bool hardware_changed = !(settings.has_quality_hardware && settings.quality_hardware == d.fingerprint);
    // A custom selection survives a hardware change; only a re-detect request replaces it.
    const bool detection_wanted = redetect || recorded == -1 || (named(recorded) && hardware_changed);

    // Detection is due but barred: a named record is still used, otherwise preset keeps the
    // default of Decision.
    if (detection_wanted && no_detection) {
        d.no_detection = true;
        if (named(recorded))
            d.preset = d.base = psx_quality_pick_offered(recorded, offered);
    } else if (detection_wanted) {
        if (probe) {
            char renderer[128] = {};
            const int ok = probe(renderer, sizeof renderer);
            renderer[sizeof renderer - 1] = '\0';
            if (ok != 0 && renderer[0]) {
                // host is this function's own copy. The new name feeds the classification and the
                // summary further down, but not the fingerprint taken above.
                std::snprintf(host.gpu_name, sizeof host.gpu_name, "%s", renderer);
                d.gl_renderer = true;
            }
        }
        char message[192];
        d.detected = psx_quality_classify(&host, message, sizeof message);
        d.classification = message;
        d.detected_now = true;
        // Only a detection from the driver's own renderer name is worth recording.
        d.save = d.gl_renderer;
        d.preset = d.base = psx_quality_pick_offered(d.detected, offered);
    } else if (named(recorded)) {
        d.preset = d.base = psx_quality_pick_offered(recorded, offered);
        d.save = d.preset != recorded;  // the game no longer offers the recorded one
    } else {
        d.preset = kCustom;
        const int base = recorded_index(settings.has_quality_base, settings.quality_base);
        const int detected = recorded_index(settings.has_quality_detected, settings.quality_detected);
        // The base is the recorded one, else a detected 0 to 2, else 3. No base with a detected 1
        // gives 1, and neither of them gives 3, before the pick among the offered presets.
        d.base = psx_quality_pick_offered(named(base) ? base : (detected >= 0 && detected <= 2) ? detected : 3, offered);
        d.new_hardware = hardware_changed;
    }

    if (!d.detected_now && settings.has_quality_detected)
        d.detected = psx_quality_from_name(settings.quality_detected.c_str());

    char summary[256];
    psx_quality_summary(&host, summary, sizeof summary);
    d.summary = summary;

    // Comes last so that it overrides the branches above; clearing save also drops the request a
    // detection may have made.
    const int forced_index = psx_quality_from_name(forced);
    if (named(forced_index)) {
        d.preset = d.base = psx_quality_pick_offered(forced_index, offered);
        d.save = false;
        d.forced = true;
    }
    return d;
}

// Writes only the parts the decision holds and leaves other settings as they were. A custom choice
// with a named base keeps that preset in quality_base.
void record(VelmoraV4::UserSettings& s, const Decision& d)
{
    if (d.preset == -1)
        return;
    if (const char* name = psx_quality_name(d.preset)) {
        s.has_quality_preset = true;
        s.quality_preset = name;
    }
    if (named(d.base)) {
        s.has_quality_base = true;
        s.quality_base = psx_quality_name(d.base);
    }
    // A kept choice does not overwrite the fingerprint it was made on.
    if (!d.fingerprint.empty() && (d.detected_now || !s.has_quality_hardware)) {
        s.has_quality_hardware = true;
        s.quality_hardware = d.fingerprint;
    }
    if (named(d.detected)) {
        s.has_quality_detected = true;
        s.quality_detected = psx_quality_name(d.detected);
    }
}

}  // namespace psxq
