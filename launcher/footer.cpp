// The footer band under the body: the view's own row of buttons and, on most views, the Play button
// with its gates. Play is the launcher's usual way out: it checks the BIOS, commits the mod plan and
// sets the action that ends the screen loop.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "input/runtime_ui.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/emoji_sprites.h"
#include "launcher/mod_prepare.h"
#include "launcher/netplay_ui.h"

namespace {

// Draws the band under the body and carries out its buttons. draw_footer picks one of three rows
// by view: the lobby browser's, the room's, or the general one with Play. Clicks mostly set flags,
// the view or the action on LauncherModel, which other code acts on, while netplay steps go
// through a callback table whose entries may be null and are tested before use. Offline play runs
// through play_clicked; a hosted match runs through launcher_lobby_start_match, which settles
// rollback, delay and prediction before it asks for the start. The exported helpers at the end
// hold the rules for blocked play, delays and player names.
ImVec4 colour(const LauncherTheme* t, int index, float alpha_scale = 1.0f)
{
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a * alpha_scale);
}

// Keyboard focus jumps to the footer's first button when the player presses Back or a pad's
// face-right/start while nothing else is taking input. 1.86 reports pad buttons through NavInputs
// (face-right is Cancel) and has no key for start, so start is read from SDL's game controllers.
bool focus_jump_pressed()
{
    const ImGuiIO& io = ImGui::GetIO();
    if (io.WantTextInput || ImGui::IsAnyItemActive() ||
        ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        return false;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false))
        return true;
    // A down duration of exactly zero holds only in the frame the button goes down, so holding it
    // does not pull the focus back every frame.
    if (io.NavInputs[ImGuiNavInput_Cancel] > 0.0f && io.NavInputsDownDuration[ImGuiNavInput_Cancel] == 0.0f)
        return true;
    return launcher_imgui::gamepad_start_pressed();
}

// The automatch queue as the browser footer shows it: from the table's answers of this frame.
struct Automatch {
    bool supported = false;  // the table has the queue at all
    bool available = false;  // this lobby server offers it
    bool queued = false;
    bool answering = false;  // a match offer waits for the player's answer
    int pool = 0;
    int seconds = 0;
};

// Reads the queue through the optional callbacks once per frame, so label, tooltip and click agree
// with each other. State 1 means queued, 2 and 3 mean an offer is being answered. A null table or
// a missing entry leaves the matching fields false or zero, and a negative time is raised to zero.
Automatch automatch_state(const RecompLauncherCNetplayCallbacks* t)
{
    Automatch a;
    if (!t)
        return a;
    a.supported = t->automatch_available != nullptr;
    a.available = a.supported && t->automatch_available(t->ctx) != 0;
    const int state = t->automatch_state ? t->automatch_state(t->ctx) : 0;
    a.queued = state == 1;
    a.answering = state == 2 || state == 3;
    a.pool = t->automatch_pool ? t->automatch_pool(t->ctx) : 0;
    a.seconds = t->automatch_queued_secs ? t->automatch_queued_secs(t->ctx) : 0;
    if (a.seconds < 0)
        a.seconds = 0;
    return a;
}

void automatch_label(const Automatch& a, char* out, size_t size)
{
    char text[80];
    // While queued the label doubles as a clock: 125 seconds gives 2:05, the seconds padded to two
    // digits.
    if (a.queued)
        std::snprintf(text, sizeof text, "\u26a1 %s %d:%02d", launcher_i18n_text("Queued"), a.seconds / 60,
                      a.seconds % 60);
    else
        std::snprintf(text, sizeof text, "\u26a1 %s", launcher_i18n_text("Automatch"));
    emoji_display(text, out, size);
}

void automatch_tooltip(const Automatch& a)
{
    const char* text = "Queue for a match against anyone else waiting";
    // The order matters: a missing queue is reported before a server that lacks it, and an open
    // offer before the queue state, so the text names the first thing that stands in the way.
    if (!a.supported)
        text = "This build has no automatch support yet";
    else if (!a.available)
        text = "This lobby server does not offer automatch";
    else if (a.answering)
        text = "Answer the match offer to continue";
    else if (a.queued)
        text = a.pool >= 1 ? "Others are waiting in this queue - click to leave"
                           : "Nobody else is waiting yet - click to leave";
    ImGui::SetTooltip("%s", text);
}

// One button both joins and leaves. When queued it cancels and does nothing else; otherwise two or
// more rulesets open the dialog for a choice, and with fewer the queue is joined at once. A failed
// or missing queue call ends in a status message, using the table's own reason when it has one.
void automatch_action(LauncherModel* m, const RecompLauncherCNetplayCallbacks* t, const Automatch& a)
{
    if (!t)
        return;
    if (a.queued) {
        if (t->automatch_cancel)
            t->automatch_cancel(t->ctx);
        return;
    }
    if (t->automatch_ruleset_count && t->automatch_ruleset_count(t->ctx) >= 2) {
        m->automatch_dialog_open = 1;
        return;
    }
    if (t->automatch_queue && t->automatch_queue(t->ctx, "")) {
        // Joining worked, so an error left from an earlier try must not stay on screen.
        m->netplay_status[0] = '\0';
        return;
    }
    const char* why = t->automatch_error ? t->automatch_error(t->ctx) : nullptr;
    lm_copy_text(m->netplay_status, sizeof m->netplay_status,
                 why && why[0] ? why : "Could not join the automatch queue.");
}

void network_action(LauncherModel* m, const RecompLauncherCNetplayCallbacks* t)
{
    const char* url = t && t->default_url ? t->default_url(t->ctx) : nullptr;
    lm_copy_text(m->lobby_url, sizeof m->lobby_url, url);
    m->network_dialog_open = 1;
}

// Opens the host dialog only after two gates: a disc that netplay accepts, then a player name.
// Failing the first writes a status line, failing the second opens the name dialog; in both cases
// the player has to press Host again afterwards.
void host_action(LauncherModel* m, const RecompLauncherCNetplayCallbacks* t)
{
    if (!launcher_model_netplay_disc_ok(m)) {
        char note[sizeof m->disc_verdict.netplay_note + 1];
        lm_copy_text(note, sizeof note, m->disc_verdict.netplay_note);
        lm_copy_text(m->netplay_status, sizeof m->netplay_status,
                     note[0] ? note : "Mount the supported .cue dump before hosting.");
        return;
    }
    const char* name = launcher_netplay_player_name(m);
    if (!name[0]) {
        launcher_open_player_name_dialog(m);
        return;
    }
    // The scope is fixed when the dialog opens. Only a host outside LAN scope needs the lobby
    // server, so the connection is made for that case alone.
    m->host_lan = m->netplay_scope == 1;
    if (t && !m->host_lan)
        np_connect_and_list(m);
    np_refresh_host_ip(m);
    // A title typed earlier is kept; only an empty one gets the default built from the name. The
    // password, by contrast, is emptied at every opening, so an old one is not carried into a new
    // lobby.
    if (!m->lobby_title[0])
        std::snprintf(m->lobby_title, sizeof m->lobby_title, "%.63s's Lobby", name);
    m->host_password[0] = '\0';
    m->host_dialog_open = 1;
}

// Draws the same actions in two forms: a popup menu when the band is too narrow, otherwise a row
// with three buttons on the left and one on the right. In LAN scope Join Direct takes the place of
// Automatch. The table is null unless netplay is available, and the action functions accept that.
void browser_footer(LauncherModel* m, const LauncherTheme* theme, float x0, float x_right, float f)
{
    const RecompLauncherCNetplayCallbacks* t = m->netplay_available == 1 ? m->netplay : nullptr;
    const Automatch am = automatch_state(t);
    char am_label[80];
    automatch_label(am, am_label, sizeof am_label);
    const bool lan = m->netplay_scope == 1;
    // Being queued does not disable the button, because the same button is the way out of the
    // queue.
    const bool am_enabled = am.available && !am.answering;
    const char* refresh_tip = "Reload server lobbies and rescan LAN/Direct IP";

    if (launcher_browser_footer_compact(x_right - x0)) {
        ImGui::SetCursorScreenPos(ImVec2(x0, f));
        if (ImGui::Button(launcher_i18n_text("Actions##np_footer"), ImVec2(160.0f, 46.0f)))
            ImGui::OpenPopup("##netplay_footer_menu");
        // EndPopup may be called only after BeginPopup returned true, hence the early return while
        // the menu is closed.
        if (!ImGui::BeginPopup("##netplay_footer_menu"))
            return;
        ImGui::BeginChild("##np_footer_scroll", ImVec2(220.0f, 168.0f));
        if (ImGui::Selectable(launcher_i18n_text("Host Lobby")))
            host_action(m, t);
        if (ImGui::Selectable(launcher_i18n_text("Network Settings")))
            network_action(m, t);
        if (ImGui::Selectable(launcher_i18n_text("Refresh")))
            np_refresh_lobby_list(m);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", refresh_tip);
        if (!lan) {
            if (ImGui::Selectable(am_label, false, am_enabled ? 0 : ImGuiSelectableFlags_Disabled))
                automatch_action(m, t, am);
            // ImGui reports no hover on a disabled item by default; the flag is needed because the
            // disabled state is the one whose reason the player wants to read.
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                automatch_tooltip(am);
        } else if (ImGui::Selectable(launcher_i18n_text("Join Direct"))) {
            m->join_direct_open = 1;
        }
        ImGui::EndChild();
        ImGui::EndPopup();
        return;
    }

    ImGui::SetCursorScreenPos(ImVec2(x0, f));
    if (neon_cta("##np_host", launcher_i18n_text("Host Lobby"), 190.0f, 46.0f, 1, 1))
        host_action(m, t);
    ImGui::SetCursorScreenPos(ImVec2(x0 + 200.0f, f));
    if (ImGui::Button(launcher_i18n_text("Network Settings"), ImVec2(170.0f, 46.0f)))
        network_action(m, t);
    ImGui::SetCursorScreenPos(ImVec2(x0 + 380.0f, f));
    if (ImGui::Button(launcher_i18n_text("Refresh"), ImVec2(120.0f, 46.0f)))
        np_refresh_lobby_list(m);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", refresh_tip);
    ImGui::SetCursorScreenPos(ImVec2(x_right - 190.0f, f));
    if (lan) {
        if (ImGui::Button(launcher_i18n_text("Join Direct"), ImVec2(190.0f, 46.0f)))
            m->join_direct_open = 1;
        return;
    }
    if (neon_cta("##np_automatch", am_label, 190.0f, 46.0f, am_enabled, 0))
        automatch_action(m, t, am);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        automatch_tooltip(am);
    if (am.queued) {
        char waiting[32];
        std::snprintf(waiting, sizeof waiting, "%d waiting", am.pool);
        // Centres the text under the 190 wide button: a text 70 wide starts 60 in from the
        // button's left edge.
        const float w = ImGui::CalcTextSize(waiting).x;
        ImGui::SetCursorScreenPos(ImVec2(x_right - 190.0f + (190.0f - w) * 0.5f, f + 46.0f));
        ImGui::TextColored(colour(theme, 12), "%s", waiting);
    }
}

// Drops the room's local state, tells the table to leave and returns to the browser. It uses
// m->netplay unchecked, which holds because draw_footer shows the room's row only when that
// pointer is set.
void leave_lobby(LauncherModel* m)
{
    s_lobby_rom_dismissed = 0;
    s_swap_decline_until = 0.0;
    // Without an in_lobby callback, watch_lobby takes this flag as membership; left set, it would
    // move the player back into the room on the next frame.
    m->netplay_launch_room = 0;
    m->lobby_settings_open = 0;
    m->lobby_mods_open = 0;
    m->room_seats = 0;
    if (m->netplay->leave)
        m->netplay->leave(m->netplay->ctx);
    launcher_model_set_view(m, 3);
    // Cleared after the view change, so no refresh request that was pending before it or raised by
    // it survives.
    m->lobby_refresh_pending = 0;
}

// Returns the first reason the host cannot start, or null when nothing blocks. The player count
// comes first, then what the host can fix locally, then what others still owe, so the host sees
// their own task before being told to wait.
const char* lobby_play_blocked_reason(const LobbySnapshot& s)
{
    if (s.seated < 2)
        return "Waiting for another player to join";
    if (s.local_needs_rom)
        return "Select your copy of the game first";
    if (s.local_missing_count > 0)
        return "Select the files this lobby's mods need first";
    if (s.waiting_count > 0)
        return "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
    if (s.files_waiting_count > 0)
        return "Waiting for every player to select the files this lobby's mods need";
    return nullptr;
}

// Leave, settings and mods are shown to everyone, with labels that differ for host and guest. The
// right end holds Play for the host; a guest gets a file button while their game is missing, or
// else a waiting line. The snapshot is taken once, so all parts of the row describe the same
// moment.
void lobby_footer(LauncherModel* m, const LauncherTheme* theme, float x0, float x_right, float f)
{
    LobbySnapshot snap;
    np_lobby_snapshot(m, m->netplay, &snap);
    const bool host = snap.is_host != 0;

    ImGui::SetCursorScreenPos(ImVec2(x0, f));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.2f, 0.24f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
    const bool leave = ImGui::Button(launcher_i18n_text("Leave Lobby"), ImVec2(150.0f, 46.0f));
    // The pop must match the four pushes and come before the early return below, or the red
    // colours would leak into later widgets.
    ImGui::PopStyleColor(4);
    if (leave) {
        leave_lobby(m);
        return;
    }

    ImGui::SetCursorScreenPos(ImVec2(x0 + 160.0f, f));
    if (ImGui::Button(launcher_i18n_text(host ? "Settings" : "Room Info"), ImVec2(130.0f, 46.0f))) {
        // Marks the room settings as not yet synced before they open, just as watch_lobby does on
        // entering or leaving a room.
        g_lobby_settings_synced = 0;
        m->lobby_settings_open = 1;
    }
    if (launcher_imgui::item_hovered_for())
        ImGui::SetTooltip("%s", host ? "Room address, match settings, and the mod plan"
                                     : "Room address and the settings the host chose");
    if (m->mod_provider) {
        ImGui::SetCursorScreenPos(ImVec2(x0 + 300.0f, f));
        if (ImGui::Button(launcher_i18n_text(host ? "Mods" : "View Mods"), ImVec2(130.0f, 46.0f)))
            m->lobby_mods_open = 1;
        if (launcher_imgui::item_hovered_for())
            ImGui::SetTooltip("%s", host ? "Pick the mods everyone in this lobby will run"
                                         : "See the mods the host has enabled for this lobby");
    }

    ImGui::SetCursorScreenPos(ImVec2(x_right - 210.0f, f));
    if (!host) {
        if (snap.local_needs_rom) {
            // Titles may name their medium; a null or empty noun falls back to ROM.
            const char* noun = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
            char label[96];
            std::snprintf(label, sizeof label, "Select %s\u2026", noun);
            if (neon_cta("##lobby_select_rom", label, 210.0f, 46.0f, 1, 1))
                lobby_pick_game_rom(m);
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", "The match cannot start until you select your copy of the game.");
        } else {
            const char* text = "Waiting for the host to start\u2026";
            ImGui::SetCursorScreenPos(ImVec2(x_right - 210.0f, f + (46.0f - ImGui::GetTextLineHeight()) * 0.5f));
            ImGui::TextColored(colour(theme, 12), "%s", text);
        }
        return;
    }
    const char* blocked = lobby_play_blocked_reason(snap);
    if (neon_cta("##lobby_play", launcher_i18n_text("PLAY"), 210.0f, 46.0f, blocked == nullptr, 1))
        launcher_lobby_start_match(m);
    if (blocked && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", blocked);
}

// Runs the launch steps in order: BIOS, ROM patch, mod commit. Each may stop the launch, and
// action becomes 1 only after all have passed. A missing BIOS leads to its prompt rather than to
// silence, which is why the button stays enabled in that case.
void play_clicked(LauncherModel* m)
{
    if (launcher_model_bios_blocks_play(m)) {
        launcher_model_bios_play_prompt(m);
        return;
    }
    // A refused patch the player switched on is explained on the mods view; the PlayStation host
    // offers none, so there the step always lets play go on.
    if (!launcher_model_prepare_rom_patch(m)) {
        if (m->rom_patch_offered == 1 && m->settings.rom_patch_enabled)
            launcher_model_set_view(m, 4);
        return;
    }
    // With no commit object installed the mods are committed right here, and a failure simply
    // leaves the launcher open.
    if (!s_launch_commit) {
        if (mod_commit_launch(m))
            m->action = 1;
        return;
    }
    switch (s_launch_commit->launch(m->mod_provider, m->opened_in_game != 0, launcher_model_effective_rom_path(m))) {
    case kModPrepReady:
        m->mod_status[0] = '\0';
        m->action = 1;
        break;
    case kModPrepFailed:
        lm_copy_text(m->mod_status, sizeof m->mod_status, s_launch_commit->failure_text());
        launcher_model_set_view(m, 4);
        break;
    default:
        // The commit runs in the background; the run loop starts the game when it ends.
        break;
    }
}

// Most reasons are a single line. A verdict on the image needs more room, so it gets a headline
// and its full text, wrapped at 32 font heights.
void play_blocked_tooltip(const LauncherModel* m)
{
    char text[256];
    if (launcher_play_blocked_reason(m, text, sizeof text) != kPlayBlockedVerdict) {
        ImGui::SetTooltip("%s", text);
        return;
    }
    char headline[64];
    launcher_model_rom_headline(m, headline, sizeof headline);
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    ImGui::TextUnformatted(headline);
    ImGui::TextUnformatted(m->rom_verdict_text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// Draws Play at the right edge with Quit Game or Play Online beside it. Quit shows whenever the
// launcher was opened over a running game, Play Online only on views 0 to 2 with netplay
// available. View 8 has no Play button.
void primary_footer(LauncherModel* m, float x0, float x_right, float f)
{
    (void)x0;
    // This focuses the next widget submitted, so it must run before any button of the row.
    if (focus_jump_pressed())
        ImGui::SetKeyboardFocusHere();
    ImGui::SetCursorScreenPos(ImVec2(x_right - 210.0f - 170.0f - 12.0f, f));
    if (m->opened_in_game) {
        if (ImGui::Button(launcher_i18n_text("QUIT GAME"), ImVec2(170.0f, 46.0f)))
            m->action = 2;
    } else if (m->netplay_available == 1 && m->view >= 0 && m->view <= 2) {
        if (ImGui::Button(launcher_i18n_text("PLAY ONLINE"), ImVec2(170.0f, 46.0f)))
            launcher_model_set_view(m, 8);
    }
    if (m->view == 8)
        return;
    ImGui::SetCursorScreenPos(ImVec2(x_right - 210.0f, f));
    // A missing BIOS counts as enabled so that the click reaches play_clicked and its prompt; for
    // other blocks the button is greyed out.
    const bool enabled = launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
    if (neon_cta("##play", launcher_i18n_text(m->opened_in_game ? "RESUME" : "PLAY OFFLINE"), 210.0f, 46.0f, enabled,
                 1))
        play_clicked(m);
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        play_blocked_tooltip(m);
        // ImGui does not report clicks on a disabled button, so the mouse is read directly:
        // clicking the greyed button opens the setup wizard where there is one.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && m->setup_available == 1)
            m->setup_wizard_open = 1;
    }
    // Applies to the last item submitted, so it has to follow the Play button.
    ImGui::SetItemDefaultFocus();
}

}  // namespace

// Writes one line on what stands in the way of Play and returns which kind it is. It does not
// check whether play is in fact blocked: with a valid model it always writes some text, so ask
// only after the launch test has failed. A null model or unusable buffer gives kPlayBlockedNone.
extern "C" int launcher_play_blocked_reason(const LauncherModel* m, char* out, size_t size)
{
    if (!out || size == 0)
        return kPlayBlockedNone;
    out[0] = '\0';
    if (!m)
        return kPlayBlockedNone;
    const char* noun = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
    const bool no_image = m->rom_set != 1 || std::strcmp(m->rom_size_text, "--") == 0;
    // Applies to disc-based titles alone, where verdicts 0 and 3 both count as unverified.
    const bool refused = m->profile && m->profile->disc_based &&
                         (m->disc_verdict.verdict == 0 || m->disc_verdict.verdict == 3);
    // The first match wins, so an image verdict is shown only once BIOS, image and setup job are
    // out of the way.
    if (m->bios_requirement && launcher_model_bios_missing(m)) {
        std::snprintf(out, size, "Select the %s first", m->bios_requirement);
    } else if (m->bios_offered == 1 && m->bios_ok != 1) {
        std::snprintf(out, size, "%s", "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    } else if (no_image) {
        std::snprintf(out, size, "Select a valid %s first", noun);
    } else if (refused) {
        std::snprintf(out, size, "Select a verified %s first", noun);
    } else if (m->setup_job_busy) {
        std::snprintf(out, size, "%s", "Wait for the current setup job to finish");
    } else if (m->rom_verdict_text[0]) {
        std::snprintf(out, size, "%s", m->rom_verdict_text);
        return kPlayBlockedVerdict;
    } else {
        std::snprintf(out, size, "Select a valid %s first", noun);
    }
    return kPlayBlockedText;
}

// Turns latency into input delay frames. Rollback uses fixed steps from 4 to 10, since prediction
// hides part of the wait. Without it, each started 33 ms adds a frame on top of 3: a ping of 100
// gives (100 + 32) / 33 = 4, so 7. The result stays between 4 and 20, and zero or negative pings
// give 4.
extern "C" int launcher_lobby_input_delay(int ping_ms, int rollback)
{
    if (rollback) {
        if (ping_ms < 50)
            return 4;
        if (ping_ms < 80)
            return 5;
        if (ping_ms < 120)
            return 7;
        if (ping_ms < 160)
            return 8;
        if (ping_ms < 200)
            return 9;
        return 10;
    }
    if (ping_ms <= 0)
        return 4;
    // A peer's reported latency is outside input: keep the sum from overflowing.
    const int frames = ping_ms >= 33 * 17 ? 17 : (ping_ms + 32) / 33;
    return (frames < 17 ? frames : 17) + 3;
}

// Adds 4 frames to the delay, counts delays under 3 as 2 and caps the result at 16: a delay of 1
// gives 6, 7 gives 11, and 12 or more give 16.
extern "C" int launcher_lobby_prediction(int input_delay)
{
    const int p = (input_delay >= 3 ? input_delay : 2) + 4;
    return p < 16 ? p : 16;
}

// Prefers the account's handle when the account state is 2, and otherwise uses the name from the
// settings. The text belongs to the callback table or the model, so callers copy it and must not
// free it. It may be empty, which host_action uses to ask for a name.
extern "C" const char* launcher_netplay_player_name(const LauncherModel* m)
{
    if (!m)
        return "";
    const RecompLauncherCNetplayCallbacks* t = m->netplay_available == 1 ? m->netplay : nullptr;
    if (t && t->account_state && t->account_handle && t->account_state(t->ctx) == 2) {
        const char* handle = t->account_handle(t->ctx);
        if (handle && handle[0])
            return handle;
    }
    return m->settings.player_name;
}

// Fills the edit buffer from the name now in use, so the dialog starts from what others see, and
// clears the last error.
extern "C" void launcher_open_player_name_dialog(LauncherModel* m)
{
    if (!m)
        return;
    lm_copy_text(m->player_name, sizeof m->player_name, launcher_netplay_player_name(m));
    m->name_error[0] = '\0';
    m->name_dialog_open = 1;
}

// The wide row's left buttons end at 500 and the right one takes 190, so at 708 there are still 18
// units between them. Below that the menu is used.
extern "C" int launcher_browser_footer_compact(float content_width) { return content_width < 708.0f; }

// Starts the match as host. The order is binding: rollback mode, then delay from the worst ping,
// then prediction from that delay, then ready, then the start request. With rollback and pings of
// 30 and 90 the delay is 7 and the prediction 11.
extern "C" void launcher_lobby_start_match(LauncherModel* m)
{
    if (!m || !m->netplay)
        return;
    const RecompLauncherCNetplayCallbacks* t = m->netplay;
    void* ctx = t->ctx;
    const int rollback = m->room_rollback != 0;
    if (t->rollback_set)
        t->rollback_set(ctx, rollback);

    int ping = 0;
    // The slowest other member sets the pace; the host's own entry is skipped. Without the member
    // callbacks the ping stays 0, which gives a delay of 4.
    const int members = t->member_count && t->member_get ? t->member_count(ctx) : 0;
    for (int i = 0; i < members; ++i) {
        RecompLauncherCNetplayMember member{};
        if (t->member_get(ctx, i, &member) && !member.is_self && member.latency_ms > ping)
            ping = member.latency_ms;
    }
    if (!m->room_manual_delay && t->input_delay_set) {
        m->room_input_delay = launcher_lobby_input_delay(ping, rollback);
        t->input_delay_set(ctx, m->room_input_delay);
    }
    // Uses the room's delay whether it was computed above or set by hand, so this must stay after
    // the delay step.
    if (rollback && !m->room_manual_prediction && t->input_prediction_set) {
        m->room_prediction = launcher_lobby_prediction(m->room_input_delay);
        t->input_prediction_set(ctx, m->room_prediction);
    }
    // The host reports ready only if no lobby mods are missing; a table that cannot tell counts as
    // none missing.
    if (t->set_ready)
        t->set_ready(ctx, t->lobby_mods_missing ? t->lobby_mods_missing(ctx) == 0 : 1);

    // A nonzero return means refusal, and a missing callback is treated the same way.
    if (!t->request_start || t->request_start(ctx, &m->settings) != 0) {
        lm_copy_text(m->netplay_status, sizeof m->netplay_status,
                     "Could not start lobby (need at least two players, or server rejected start).");
        return;
    }
    m->netplay_status[0] = '\0';
    // The launch may already be pending when the request returns; then it is tried at once,
    // otherwise the status line tells the player to wait.
    if (t->launch_pending && t->launch_pending(ctx))
        np_try_launch(m);
    else
        lm_copy_text(m->netplay_status, sizeof m->netplay_status, "Starting match\u2026");
}

// Draws a faint line, then the view's own left-hand control, then one of the three rows. Rows are
// placed in screen coordinates from x0, x_right and f, the top of the 46 high buttons, so they do
// not depend on where the cursor was left.
extern "C" void draw_footer(LauncherModel* m, const LauncherTheme* theme)
{
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float x0 = ImGui::GetWindowContentRegionMin().x + ImGui::GetWindowPos().x;
    const float x_right = ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x;
    const ImU32 left = ImGui::GetColorU32(colour(theme, 6, 0.2f));
    const ImU32 right = ImGui::GetColorU32(colour(theme, 10, 0.7f));
    dl->AddRectFilledMultiColor(ImVec2(x0, top.y), ImVec2(x_right, top.y + 1.5f), left, right, right, left);
    const float f = top.y + 1.5f + 22.25f;

    if (m->view == 0) {
        ImGui::SetCursorScreenPos(ImVec2(x0, f + (46.0f - ImGui::GetFrameHeight()) * 0.5f));
        // The checkbox edits a copy; the change itself is requested from the model, so the setting
        // is not written here.
        bool skip = m->settings.skip_launcher != 0;
        if (ImGui::Checkbox(launcher_i18n_text("Skip launcher on boot"), &skip))
            launcher_model_request_skip_toggle(m);
    } else if (m->view == 1 && launcher_model_can_restore_defaults(m)) {
        ImGui::SetCursorScreenPos(ImVec2(x0, f + 6.0f));
        if (ImGui::Button(launcher_i18n_text("Restore Defaults"), ImVec2(150.0f, 34.0f)))
            launcher_model_request_restore_defaults(m);
    }
    // The room row needs a live callback table. Without one, view 7 falls through to the general
    // row instead of using a null pointer.
    if (m->view == 3)
        browser_footer(m, theme, x0, x_right, f);
    else if (m->view == 7 && m->netplay_available == 1 && m->netplay)
        lobby_footer(m, theme, x0, x_right, f);
    else
        primary_footer(m, x0, x_right, f);
    // Leave the cursor under the band so the window's content size covers it.
    ImGui::SetCursorScreenPos(ImVec2(x0, f + 46.0f));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}
