// Setup side of the launcher model: the BIOS choice with its check, confirmation and tentative
// selection, the play prompt, the predicates of the setup wizard and the launch gate, and the
// sidecar files that remember the chosen disc and BIOS.
#include "launcher/launcher_model.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "psx/host_fs.h"

namespace {

constexpr const char* kSidecarNames[3] = {"rom.cfg", "disc.cfg", "bios.cfg"};

bool job_busy(const LauncherModel* m) { return m->setup_job_busy != 0; }

bool usable_disc(const LauncherModel* m)
{
    return m->rom_set == 1 && m->rom_path[0] && std::strcmp(m->rom_size_text, "--") != 0;
}

bool disc_based(const LauncherModel* m) { return m->profile && m->profile->disc_based; }

bool verdict_refused(const LauncherModel* m) { return m->disc_verdict.verdict == 0 || m->disc_verdict.verdict == 3; }

bool opens(const char* path) { return path && path[0] && host_fs_is_regular(path); }

bool has_disc_job(const LauncherModel* m) { return m->prepare_generate || m->prepare_disc; }

// The absolute form of path (links not resolved), cut to a settings path; empty for null or empty.
void full_path(const char* path, char out[512])
{
    out[0] = '\0';
    if (!path || !path[0])
        return;
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
    lm_copy_text(out, 512, ec || absolute.empty() ? path : absolute.c_str());
}

void refresh_bios(LauncherModel* m) { launcher_model_refresh_bios_status(m); }

// Takes value as the BIOS in use: no tentative choice remains.
void adopt_bios(LauncherModel* m, const char* value)
{
    full_path(value, m->settings.bios_path);
    m->bios_uncommitted = 0;
    m->bios_previous_path[0] = '\0';
    m->bios_switch_label[0] = '\0';
    refresh_bios(m);
    lm_persist_setup_sidecars(m);
}

bool regen_preconditions(const LauncherModel* m)
{
    return m->setup_available && m->bios_offered && m->settings.bios_path[0] && m->bios_needs_prepare;
}

void write_sidecars_in(const char* folder, const char* const values[3])
{
    for (int i = 0; i < 3; ++i)
        lm_write_sidecar_in_dir(folder, kSidecarNames[i], values[i]);
}

// The folder part of path (cut at its last slash), or empty.
std::string folder_of(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    const char* cut = back > slash ? back : slash;
    if (!cut || cut == path)
        return std::string();
    const std::string folder(path, static_cast<size_t>(cut - path));
    return folder.size() < 1024 ? folder : std::string();
}

// The disc text: the slot paths one a line, or rom when the list is too long or no slot opens.
std::string disc_text(const LauncherModel* m, const char* rom)
{
    const std::string single = rom ? rom : "";
    if (m->disc_count < 2)
        return single;
    std::string list;
    bool any_opens = false;
    for (int i = 0; i < m->disc_count; ++i) {
        const char* p = launcher_model_disc_path(m, i);
        const size_t len = std::strlen(p);
        if (list.size() + len + 2 > LAUNCHER_SIDECAR_TEXT_MAX)
            return single;
        if (i)
            list += '\n';
        list += p;
        any_opens = any_opens || opens(p);
    }
    return any_opens ? list : single;
}

}  // namespace

extern "C" {

void launcher_model_setup_reset(LauncherModel* m)
{
    if (!m)
        return;
    m->setup_wizard_open = 0;
    m->bios_switch_open = 0;
    m->bios_switch_label[0] = '\0';
    m->bios_regen_from_wizard = 0;
    m->bios_uncommitted = 0;
    m->bios_previous_path[0] = '\0';
    m->bios_not_ready_open = 0;
    m->setup_job_busy = 0;
    m->toolchain_zip_path[0] = '\0';
    m->setup_built = 0;
    m->built_exe_path[0] = '\0';
}

int launcher_model_bios_blocks_setup(const LauncherModel* m)
{
    return m && m->bios_offered && !m->bios_ok && !m->bios_needs_prepare;
}

void lm_persist_setup_sidecars(LauncherModel* m)
{
    if (!m) {
        const char* const none[3] = {nullptr, nullptr, nullptr};
        write_sidecars_in("", none);
        const char* exe = launcher_exe_dir();
        if (exe && exe[0])
            write_sidecars_in(exe, none);
        return;
    }
    const char* rom = m->rom_path[0] ? m->rom_path : nullptr;
    const char* bios = m->bios_offered && m->settings.bios_path[0] ? m->settings.bios_path : nullptr;
    const std::string disc = disc_text(m, rom);
    if (!m->host_persists_setup) {
        const char* const values[3] = {rom, disc.empty() ? nullptr : disc.c_str(), bios};
        write_sidecars_in("", values);
        const char* exe = launcher_exe_dir();
        if (exe && exe[0])
            write_sidecars_in(exe, values);
        if (m->built_exe_path[0]) {
            const std::string built = folder_of(m->built_exe_path);
            if (!built.empty())
                write_sidecars_in(built.c_str(), values);
        }
    }
    if (m->disc_count >= 2 && m->persist_setup_discs) {
        const char* paths[LAUNCHER_MAX_DISCS];
        const int count = m->disc_count < LAUNCHER_MAX_DISCS ? m->disc_count : LAUNCHER_MAX_DISCS;
        for (int i = 0; i < count; ++i)
            paths[i] = launcher_model_disc_path(m, i);
        m->persist_setup_discs(m->setup_ctx, paths, count, bios ? bios : "");
    } else if (m->persist_setup) {
        m->persist_setup(m->setup_ctx, rom ? rom : "", bios ? bios : "");
    }
}

void lm_bios_revert_uncommitted(LauncherModel* m)
{
    if (!m || !m->bios_uncommitted)
        return;
    lm_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_previous_path);
    m->bios_uncommitted = 0;
    m->bios_previous_path[0] = '\0';
    m->bios_switch_label[0] = '\0';
    refresh_bios(m);
    lm_persist_setup_sidecars(m);
}

void launcher_model_request_bios_path(LauncherModel* m, const char* path)
{
    if (!m)
        return;
    char wanted[512];
    full_path(path, wanted);
    const char* current = m->settings.bios_path;
    // Linux names differ by case: only the same bytes are the same BIOS.
    if ((!wanted[0] && !current[0]) || (wanted[0] && current[0] && std::strcmp(wanted, current) == 0))
        return;
    RecompLauncherCBiosVerify record;
    std::memset(&record, 0, sizeof record);
    bool checked = true;
    int result = 1;
    if (m->bios_status)
        result = m->bios_status(m->bios_status_ctx, wanted, m->rom_set == 1 ? m->rom_path : "", &record);
    else if (m->bios_verify)
        result = m->bios_verify(wanted, &record);
    else
        checked = false;
    if (!checked || !wanted[0]) {
        adopt_bios(m, wanted);
        return;
    }
    if (result == 0) {
        // A check that did not run cannot reject the file: it goes to the confirmation.
        std::memset(&record, 0, sizeof record);
        lm_copy_text(record.message, sizeof record.message, "BIOS verification failed.");
        record.needs_prepare = 1;
    }
    record.message[sizeof record.message - 1] = '\0';
    if (!record.ok && !record.needs_prepare) {
        lm_copy_text(m->bios_status_text, sizeof m->bios_status_text,
                     record.message[0] ? record.message : "That file is not a usable BIOS.");
        m->bios_rejected = 1;
        return;
    }
    if (record.ok && !record.needs_prepare) {
        adopt_bios(m, wanted);
        return;
    }
    lm_copy_text(m->bios_switch_label, sizeof m->bios_switch_label, wanted);
    const char* message = record.message[0] ? record.message
                                            : "This retail BIOS is not compiled into the current build. Generate & "
                                              "rebuild to add it (or Use OpenBIOS).";
    lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, message);
    if (!m->setup_wizard_open) {
        m->bios_switch_open = 1;
        return;
    }
    if (!m->bios_uncommitted)
        lm_copy_text(m->bios_previous_path, sizeof m->bios_previous_path, current);
    lm_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, wanted);
    m->bios_uncommitted = 1;
    char saved[256];
    lm_copy_text(saved, sizeof saved, message);
    refresh_bios(m);
    if (!m->bios_status_text[0])
        lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, saved);
}

void launcher_model_set_bios_path(LauncherModel* m, const char* path)
{
    if (m)
        adopt_bios(m, path);
}

void launcher_model_bios_confirm_accept(LauncherModel* m)
{
    if (!m || job_busy(m))
        return;
    m->bios_switch_open = 0;
    lm_copy_text(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
    lm_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_switch_label);
    m->bios_switch_label[0] = '\0';
    m->bios_uncommitted = 1;
    refresh_bios(m);
    lm_bios_kick_generate(m);
}

void launcher_model_bios_confirm_cancel(LauncherModel* m)
{
    if (!m)
        return;
    m->bios_switch_open = 0;
    m->bios_switch_label[0] = '\0';
    if (m->bios_regen_from_wizard) {
        m->bios_regen_from_wizard = 0;
        m->setup_wizard_open = 1;
    }
    refresh_bios(m);
}

int launcher_model_bios_blocks_play(const LauncherModel* m)
{
    if (!m || m->bios_offered != 1 || job_busy(m) || m->rom_set != 1 || std::strcmp(m->rom_size_text, "--") == 0)
        return 0;
    if (disc_based(m) && verdict_refused(m))
        return 0;
    if (!m->settings.bios_path[0])
        return 0;
    if (m->bios_needs_prepare)
        return 1;
    if (m->bios_requirement)
        return 0;
    return !m->bios_ok;
}

void launcher_model_bios_play_prompt(LauncherModel* m)
{
    if (m)
        m->bios_not_ready_open = 1;
}

void launcher_model_bios_play_use_openbios(LauncherModel* m)
{
    if (!m)
        return;
    m->bios_not_ready_open = 0;
    launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_generate(LauncherModel* m)
{
    if (!m || job_busy(m))
        return;
    m->bios_not_ready_open = 0;
    lm_bios_kick_generate(m);
}

void launcher_model_bios_play_cancel(LauncherModel* m)
{
    if (m)
        m->bios_not_ready_open = 0;
}

int launcher_model_bios_prepare_available(const LauncherModel* m)
{
    return m && m->setup_available && m->bios_prepare;
}

const char* launcher_model_bios_prepare_title(const LauncherModel* m)
{
    return m && m->bios_prepare_title && m->bios_prepare_title[0] ? m->bios_prepare_title : "Prepare this BIOS";
}

const char* launcher_model_bios_prepare_note(const LauncherModel* m)
{
    if (m && m->bios_prepare_help && m->bios_prepare_help[0])
        return m->bios_prepare_help;
    return "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
           "machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.";
}

const char* launcher_model_bios_prepare_button(const LauncherModel* m)
{
    return m && m->bios_prepare_button && m->bios_prepare_button[0] ? m->bios_prepare_button : "Prepare BIOS";
}

int launcher_model_setup_media_confirm_only(const LauncherModel* m)
{
    return m && m->setup_available && !m->sources_missing && has_disc_job(m);
}

int launcher_model_setup_needs_bios_regen(const LauncherModel* m)
{
    if (!m || !m->setup_available || !m->bios_offered || !m->settings.bios_path[0])
        return 0;
    return m->bios_needs_prepare;
}

const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m)
{
    if (!m || !regen_preconditions(m))
        return nullptr;
    if (job_busy(m))
        return "Wait for the current job to finish";
    if (m->bios_prepare)
        return nullptr;
    if (!has_disc_job(m))
        return "Generate is unavailable (project/SDK not found)";
    if (!usable_disc(m))
        return "Select a disc image first";
    if (m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count)
        return "Locate every disc of the set first";
    if (disc_based(m) && verdict_refused(m))
        return "Disc image not accepted";
    return nullptr;
}

int launcher_model_can_start_bios_regen(const LauncherModel* m)
{
    return m && regen_preconditions(m) && launcher_model_setup_bios_regen_blocker(m) == nullptr;
}

void launcher_model_setup_start_bios_regen(LauncherModel* m)
{
    if (!launcher_model_can_start_bios_regen(m))
        return;
    if (m->setup_wizard_open)
        m->bios_regen_from_wizard = 1;
    lm_bios_kick_generate(m);
}

void lm_bios_kick_generate(LauncherModel* m)
{
    if (!m || job_busy(m))
        return;
    if (!m->setup_available) {
        lm_bios_revert_uncommitted(m);
        m->bios_regen_from_wizard = 0;
        return;
    }
    m->setup_wizard_open = 0;
    m->bios_switch_open = 0;
    m->bios_not_ready_open = 0;
    if (m->bios_prepare && m->settings.bios_path[0]) {
        launcher_model_begin_bios_prepare(m);
        return;
    }
    if (m->toolchain_offered) {
        if (m->toolchain_is_ready && m->toolchain_is_ready())
            m->toolchain_ready = 1;
        if (!m->toolchain_ready) {
            if (m->bios_regen_from_wizard || m->sources_missing) {
                m->setup_wizard_open = 1;
                m->setup_step = 0;
                m->bios_regen_from_wizard = 0;
            } else {
                m->bios_regen_from_wizard = 0;
                lm_bios_revert_uncommitted(m);
            }
            return;
        }
    }
    if (m->rom_set && m->rom_path[0] && has_disc_job(m)) {
        lm_persist_setup_sidecars(m);
        launcher_model_start_prepare_disc(m, m->rom_path);
        return;
    }
    lm_bios_revert_uncommitted(m);
    m->bios_regen_from_wizard = 0;
    m->setup_wizard_open = 1;
    m->setup_step = 1;
}

int launcher_model_setup_disc_usable(const LauncherModel* m) { return m && usable_disc(m) ? 1 : 0; }

int launcher_model_can_finish_setup(const LauncherModel* m)
{
    if (!m || job_busy(m) || m->rom_set != 1 || !m->rom_path[0] || (m->bios_offered && m->bios_ok != 1))
        return 0;
    if (m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count)
        return 0;
    if (m->sources_missing && !m->setup_built)
        return 0;
    if (!disc_based(m))
        return 1;
    return !verdict_refused(m) && (!m->netplay_available || m->disc_verdict.netplay_match != 0);
}

void launcher_model_finish_setup(LauncherModel* m)
{
    if (!launcher_model_can_finish_setup(m))
        return;
    lm_persist_setup_sidecars(m);
    m->setup_wizard_open = 0;
    m->job_text[0] = '\0';
    m->job_error[0] = '\0';
}

int launcher_model_can_launch(const LauncherModel* m)
{
    if (!m || m->rom_set != 1 || std::strcmp(m->rom_size_text, "--") == 0)
        return 0;
    if (m->rom_patch_offered && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0])
        return 0;
    if (disc_based(m)) {
        if (verdict_refused(m))
            return 0;
    } else {
        bool accept_rows = false;
        for (int i = 0; i < m->rom_accept_count; ++i)
            accept_rows = accept_rows || m->rom_accept_table[i].accepted;
        if ((launcher_model_rom_has_fingerprint(m) || accept_rows) && !launcher_model_rom_verified(m))
            return 0;
    }
    if (m->bios_offered && m->bios_ok != 1)
        return 0;
    return !job_busy(m);
}

int launcher_model_netplay_disc_ok(const LauncherModel* m)
{
    if (!m || !m->netplay_available)
        return 0;
    if (!disc_based(m))
        return 1;
    return m->rom_set == 1 && m->disc_verdict.verdict == 1 && m->disc_verdict.netplay_match != 0 &&
           m->disc_verdict.fingerprint[0] != '\0';
}

}  // extern "C"
