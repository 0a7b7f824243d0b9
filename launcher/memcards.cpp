// Memory-card slots, multitap and visible players, the audio output device, and the switches and
// texts of cartridge consoles, as the launcher model keeps them.
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"

#include <cstring>

namespace {

// Blocks a slot shows before any card was inspected, in place of a real card's contents.
constexpr uint16_t kPreviewMask[2] = {0x25, 0x09};

// Slots index two-element arrays all through the model, so the public functions taking a slot test
// it here before touching any of them.
bool valid_slot(int slot) { return slot == 0 || slot == 1; }

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

int flip(int v) { return v == 0 ? 1 : 0; }

// A model without a profile counts as not being this console. The model pointer itself is not
// tested, so callers check it first; the same holds for the two helpers below.
bool is_psx(const LauncherModel* m) { return m->profile && lps_streq_ci(m->profile->system_id, "psx"); }

bool multitap_available(const LauncherModel* m) { return m->player_count > 2 && is_psx(m); }

// Adds one exception to the plain multitap rule: a default pad kind of 2 removes the analog switch
// unless the multitap is offered. With four players and pad kind 2, multitap_offered 0 gives false
// and 1 gives true.
bool multitap_analog_available(const LauncherModel* m)
{
    return m->player_count > 2 && is_psx(m) && !(!m->multitap_offered && m->pad_kind_default == 2);
}

// Stores text without the blanks and tabs around it, cut to the field.
void copy_trimmed(char* dst, size_t size, const char* text)
{
    if (!text) {
        dst[0] = '\0';
        return;
    }
    while (*text == ' ' || *text == '\t')
        ++text;
    // The end is trimmed before the length is cut to the field, so "  90210 " gives a length of 6
    // after the leading blanks, then 5. The size must be at least 1, since size - 1 is unsigned.
    size_t n = std::strlen(text);
    while (n && (text[n - 1] == ' ' || text[n - 1] == '\t'))
        --n;
    if (n > size - 1)
        n = size - 1;
    // memmove rather than memcpy, because the text may point into the destination field itself.
    std::memmove(dst, text, n);
    dst[n] = '\0';
}

}  // namespace

extern "C" {

// Refreshes what the model knows about the card at the slot's path. The flags are cleared first,
// so an empty path, an absent inspector or a failed inspection leaves the slot uninspected and
// unformatted. The created flag is left to the callers.
void lm_inspect_memcard(LauncherModel* m, int slot)
{
    if (!m || !valid_slot(slot))
        return;
    m->memcard_inspected[slot] = 0;
    m->memcard_formatted[slot] = 0;
    const char* path = m->settings.memcard_path[slot];
    if (!m->memcard_inspect || !path[0])
        return;
    RecompLauncherCMemcard card;
    std::memset(&card, 0, sizeof card);
    if (!m->memcard_inspect(path, &card))
        return;
    m->memcard_formatted[slot] = card.formatted != 0;
    // Bit k stands for block k: used blocks 0, 2 and 5 give 1 + 4 + 32 = 37. Fifteen blocks fit
    // the 16-bit mask.
    uint16_t mask = 0;
    for (int k = 0; k < 15; ++k)
        if (card.block_used[k])
            mask = static_cast<uint16_t>(mask | (1u << k));
    m->memcard_used_mask[slot] = mask;
    // Set only once the mask is stored, because the block query returns the mask whenever this
    // flag is set.
    m->memcard_inspected[slot] = 1;
}

// Returns a bit mask of used blocks, not a count. An inspected card wins over everything else; the
// sources after it are tried in order.
int launcher_model_memcard_blocks_used(const LauncherModel* m, int slot)
{
    if (!m || !valid_slot(slot))
        return 0;
    if (m->memcard_inspected[slot])
        return m->memcard_used_mask[slot];
    // A card just created is blank, and with an inspector present a failed inspection means
    // nothing is known, so neither case may fall through to preview contents.
    if (m->memcard_created[slot] || m->memcard_inspect)
        return 0;
    // A non-zero return from the hook means the slot's mask holds the preview, so the mask is read
    // only after the call.
    if (m->profile && m->profile->save_preview && m->profile->save_preview(m, slot))
        return m->memcard_used_mask[slot];
    return kPreviewMask[slot];
}

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path)
{
    if (!m || !valid_slot(slot))
        return;
    lm_copy_text(m->settings.memcard_path[slot], sizeof m->settings.memcard_path[slot], path);
    // The created flag described the card bound before, so it is dropped before the new path is
    // inspected.
    m->memcard_created[slot] = 0;
    lm_inspect_memcard(m, slot);
}

void launcher_model_toggle_memcard(LauncherModel* m, int slot)
{
    if (m && valid_slot(slot))
        m->settings.memcard_enabled[slot] = m->settings.memcard_enabled[slot] != 0 ? 0 : 1;
}

// Returns 0 on success and -1 on failure. The card is written before the model changes, so on
// failure the slot keeps its old path and flags.
int launcher_model_new_memcard(LauncherModel* m, int slot, const char* path)
{
    if (!m || !valid_slot(slot) || !path || !path[0])
        return -1;
    // A path the slot cannot hold whole would bind the slot to some other file.
    if (std::strlen(path) >= sizeof m->settings.memcard_path[slot])
        return -1;
    if (recompui_memcard_format_file(path) != 0)
        return -1;
    lm_copy_text(m->settings.memcard_path[slot], sizeof m->settings.memcard_path[slot], path);
    m->memcard_created[slot] = 0;
    lm_inspect_memcard(m, slot);
    // Lets the block query report an empty card even when no inspector exists to confirm it;
    // otherwise the preview mask would show on a blank card.
    m->memcard_created[slot] = 1;
    return 0;
}

// Zero also covers a slot that was not inspected successfully, not just a card found to be
// unformatted.
int launcher_model_memcard_formatted(const LauncherModel* m, int slot)
{
    return m && valid_slot(slot) && m->memcard_formatted[slot];
}

int launcher_model_multitap_available(const LauncherModel* m) { return m && multitap_available(m); }

// A stored setting that is on still reads as off while the multitap is unavailable.
int launcher_model_multitap_enabled(const LauncherModel* m)
{
    return m && multitap_available(m) && m->settings.multitap != 0;
}

void launcher_model_toggle_multitap(LauncherModel* m)
{
    if (!m || !multitap_available(m))
        return;
    m->settings.multitap = flip(m->settings.multitap);
    // Keeps the player being configured within the reachable ones. With five players the limit is
    // 5 when on and 2 when off, so switching off moves config_player 4 to 1.
    const int limit = m->settings.multitap ? (m->player_count < 8 ? m->player_count : 8) : 2;
    if (m->config_player >= limit)
        m->config_player = limit - 1;
}

// Yields at least 1, even for a null model or a player count of zero. Only on this console does a
// switched-off multitap cut the count: five players become 2 there and stay 5 elsewhere, up to
// LAUNCHER_MAX_PLAYERS.
int launcher_model_visible_player_count(const LauncherModel* m)
{
    if (!m)
        return 1;
    const int n = clamp_int(m->player_count, 1, LAUNCHER_MAX_PLAYERS);
    if (is_psx(m) && n > 2 && !m->settings.multitap)
        return 2;
    return n;
}

int launcher_model_multitap_analog_available(const LauncherModel* m) { return m && multitap_analog_available(m); }

int launcher_model_multitap_analog_enabled(const LauncherModel* m)
{
    return m && multitap_analog_available(m) && m->settings.multitap_analog != 0;
}

void launcher_model_toggle_multitap_analog(LauncherModel* m)
{
    if (m && multitap_analog_available(m))
        m->settings.multitap_analog = flip(m->settings.multitap_analog);
}

void launcher_model_set_audio_device(LauncherModel* m, const char* name)
{
    if (m)
        lm_copy_text(m->settings.audio_device, sizeof m->settings.audio_device, name);
}

// The result may point into the model's settings, so it follows later changes to the device name
// and must not outlive the model.
const char* launcher_model_audio_device_label(const LauncherModel* m)
{
    if (!m || !m->settings.audio_device[0])
        return "(system default)";
    return m->settings.audio_device;
}

int launcher_model_virtual_stylus_available(const LauncherModel* m) { return m && m->virtual_stylus_offered; }

// Zero counts as on; only a negative value is off. The toggle therefore turns 0 into -1, and
// afterwards alternates between 1 and -1.
int launcher_model_virtual_stylus_enabled(const LauncherModel* m)
{
    return m && m->virtual_stylus_offered && m->settings.virtual_stylus >= 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* m)
{
    if (m && m->virtual_stylus_offered)
        m->settings.virtual_stylus = m->settings.virtual_stylus >= 0 ? -1 : 1;
}

void launcher_model_toggle_zapper_mouse(LauncherModel* m)
{
    if (!m || !m->zapper_offered)
        return;
    // The live flag is 0 or 1, while the stored setting is 1 or -1. The setting is written only
    // when binding_reset_offered is set; otherwise the state goes to the binds, which take both
    // zapper flags together, so the unchanged one is passed along.
    m->zapper_mouse = m->zapper_mouse ? 0 : 1;
    if (m->binding_reset_offered)
        m->settings.zapper_mouse = m->zapper_mouse ? 1 : -1;
    else
        launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m)
{
    if (!m || !m->zapper_offered)
        return;
    m->zapper_crosshair = m->zapper_crosshair ? 0 : 1;
    if (m->binding_reset_offered)
        m->settings.zapper_crosshair = m->zapper_crosshair ? 1 : -1;
    else
        launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

void launcher_model_set_solar_zip(LauncherModel* m, const char* text)
{
    if (m && m->solar_offered)
        copy_trimmed(m->settings.solar_zip, sizeof m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text)
{
    if (m && m->solar_offered)
        copy_trimmed(m->settings.solar_country, sizeof m->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel* m, int value)
{
    if (m && m->solar_offered)
        m->settings.solar_source = value != 0 ? 1 : 0;
}

// Out-of-range steps are pulled to the nearest end: -1 becomes 0 and 9 becomes 8.
void launcher_model_set_solar_manual_step(LauncherModel* m, int value)
{
    if (m && m->solar_offered)
        m->settings.solar_manual_step = clamp_int(value, 0, 8);
}

// Clamped like the manual step, so 100 is stored as 300 and 5000 as 1200.
void launcher_model_set_solar_full_sun(LauncherModel* m, int value)
{
    if (m && m->solar_offered)
        m->settings.solar_full_sun = clamp_int(value, 300, 1200);
}

void launcher_model_toggle_integer_scale(LauncherModel* m)
{
    if (m && m->integer_scaling_offered)
        m->settings.integer_scaling = flip(m->settings.integer_scaling);
}

void launcher_model_toggle_hdpack(LauncherModel* m)
{
    if (m && m->hd_pack_offered)
        m->settings.hd_pack = flip(m->settings.hd_pack);
}

// Stored whether or not packs are offered, unlike the toggle above.
void launcher_model_set_hdpack_dir(LauncherModel* m, const char* dir)
{
    if (m)
        lm_copy_text(m->settings.hd_pack_dir, sizeof m->settings.hd_pack_dir, dir);
}

void launcher_model_toggle_msu1(LauncherModel* m)
{
    if (m && m->msu1_offered)
        m->settings.msu1_enabled = flip(m->settings.msu1_enabled);
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* dir)
{
    if (m)
        lm_copy_text(m->settings.msu1_dir, sizeof m->settings.msu1_dir, dir);
}

}  // extern "C"
