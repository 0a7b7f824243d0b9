// The netplay mode choice, the sign-in view and the "Player Name" dialog. The account lives on the
// lobby server: the launcher only starts the sign-in and reads its state through the netplay table.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "input/runtime_ui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/netplay_ui.h"

namespace {

// The player chose to play as a guest in this run.
uint8_t s_np_guest_session = 0;

ImVec4 colour(const LauncherTheme* t, int index)
{
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

const RecompLauncherCNetplayCallbacks* table_of(const LauncherModel* m)
{
    return m->netplay_available == 1 ? m->netplay : nullptr;
}

bool account_offered(const RecompLauncherCNetplayCallbacks* t)
{
    return t && t->account_state && t->account_available && t->account_available(t->ctx) != 0;
}

const char* text_or(const char* text, const char* fallback) { return text && text[0] ? text : fallback; }

constexpr const char* kNameRejected = "That name can't be used. Please pick another one.";

void wrapped(const LauncherTheme* th, int index, float width, const char* text)
{
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::PushStyleColor(ImGuiCol_Text, colour(th, index));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
}

void account_section(LauncherModel* m, const LauncherTheme* th, const RecompLauncherCNetplayCallbacks* t, int state)
{
    if (state == 2) {
        ImGui::TextColored(colour(th, 12), "%s", launcher_i18n_text("Signed in as"));
        ImGui::SameLine();
        char handle[128];
        lm_copy_text(handle, sizeof handle, text_or(t->account_handle ? t->account_handle(t->ctx) : nullptr,
                                                     launcher_i18n_text("Signed in")));
        ImGui::TextColored(colour(th, 13), "%s", handle);
        const char* user = t->account_username ? t->account_username(t->ctx) : nullptr;
        if (user && user[0]) {
            ImGui::SameLine();
            ImGui::TextColored(colour(th, 12), "@%.63s", user);
        }
        if (ImGui::Button(launcher_i18n_text("Sign out"), ImVec2(120.0f, 0.0f))) {
            if (t->account_sign_out)
                t->account_sign_out(t->ctx);
            m->name_error[0] = '\0';
        }
    } else if (state != 1) {
        wrapped(th, 12, 360.0f,
                launcher_i18n_text("Sign in with Discord so your name is yours across sessions. Optional \u2014 you "
                                   "can play as a guest."));
        if (ImGui::Button(launcher_i18n_text("Sign in with Discord"), ImVec2(200.0f, 0.0f))) {
            np_guest_session_set(0);
            if (t->account_login_begin && t->account_login_begin(t->ctx) != 0) {
                const char* why = t->account_error ? t->account_error(t->ctx) : nullptr;
                lm_copy_text(m->name_error, sizeof m->name_error, text_or(why, "Could not start the sign-in."));
            } else {
                m->name_error[0] = '\0';
            }
        }
        if (state == 3) {
            const char* why = t->account_error ? t->account_error(t->ctx) : nullptr;
            if (why && why[0])
                wrapped(th, 14, 360.0f, why);
        }
    } else {
        ImGui::TextColored(colour(th, 10), "%s", launcher_i18n_text("Waiting for Discord\u2026"));
        wrapped(th, 12, 360.0f,
                launcher_i18n_text("Finish signing in on the page that opened in your browser, then come back here."));
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
}

void close_dialog(LauncherModel* m)
{
    m->name_dialog_open = 0;
    m->name_error[0] = '\0';
    ImGui::CloseCurrentPopup();
}

void cancel(LauncherModel* m, const RecompLauncherCNetplayCallbacks* t, bool signed_in)
{
    const char* handle = signed_in && t->account_handle ? t->account_handle(t->ctx) : nullptr;
    if (handle && handle[0]) {
        np_copy_utf8(m->player_name, sizeof m->player_name, handle);
    } else {
        lm_copy_text(m->player_name, sizeof m->player_name, m->settings.player_name);
        if (!m->settings.player_name[0]) {
            m->name_prompt_shown = 0;
            launcher_model_set_view(m, LAUNCHER_VIEW_DASHBOARD);
        }
    }
    close_dialog(m);
}

// Saves the edit buffer as the player's name; false (with the reason in name_error) when refused.
bool save(LauncherModel* m, const RecompLauncherCNetplayCallbacks* t, bool signed_in)
{
    if (!np_name_text_ok(m->player_name)) {
        lm_copy_text(m->name_error, sizeof m->name_error,
                     "Names can't hold control characters or broken text. Please type it again.");
        return false;
    }
    if (t && t->text_blocked && t->text_blocked(t->ctx, m->player_name) != 0) {
        lm_copy_text(m->name_error, sizeof m->name_error, kNameRejected);
        return false;
    }
    if (signed_in) {
        if (t->account_set_handle && t->account_set_handle(t->ctx, m->player_name) != 0) {
            lm_copy_text(m->name_error, sizeof m->name_error, kNameRejected);
            return false;
        }
        if (t->set_player_name)
            t->set_player_name(t->ctx, m->player_name);
        return true;
    }
    char old_title[sizeof m->lobby_title];
    std::snprintf(old_title, sizeof old_title, "%s's Lobby", m->settings.player_name);
    if (!m->lobby_title[0] || std::strcmp(m->lobby_title, old_title) == 0)
        std::snprintf(m->lobby_title, sizeof m->lobby_title, "%s's Lobby", m->player_name);
    np_copy_utf8(m->settings.player_name, sizeof m->settings.player_name, m->player_name);
    if (t && t->set_player_name)
        t->set_player_name(t->ctx, m->settings.player_name);
    return true;
}

}  // namespace

extern "C" int np_guest_session(void) { return s_np_guest_session; }
extern "C" void np_guest_session_set(int on) { s_np_guest_session = on ? 1 : 0; }

extern "C" int np_name_text_ok(const char* text)
{
    if (!text)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char c = *p;
        if (c < 0x20 || c == 0x7f)
            return 0;
        int follow = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++p;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            follow = 1;
            cp = c & 0x1fu;
        } else if (c >= 0xe0 && c <= 0xef) {
            follow = 2;
            cp = c & 0x0fu;
        } else if (c >= 0xf0 && c <= 0xf4) {
            follow = 3;
            cp = c & 0x07u;
        } else {
            return 0;
        }
        ++p;
        for (int i = 0; i < follow; ++i, ++p) {
            if ((*p & 0xc0u) != 0x80u)
                return 0;
            cp = (cp << 6) | (*p & 0x3fu);
        }
        // Overlong three- and four-byte forms, surrogates, beyond U+10FFFF, and C1 controls.
        if ((follow == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
            (follow == 3 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0x80 && cp < 0xa0))
            return 0;
    }
    return 1;
}

extern "C" void np_copy_utf8(char* dst, size_t size, const char* src)
{
    if (!dst || size == 0)
        return;
    size_t n = 0;
    if (src)
        while (n + 1 < size && src[n])
            ++n;
    // A cut inside a multi-byte character drops the partial character.
    if (src && src[n]) {
        size_t start = n;
        while (start > 0 && (static_cast<unsigned char>(src[start]) & 0xc0u) == 0x80u)
            --start;
        n = start;
    }
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}

extern "C" void draw_player_name_dialog(LauncherModel* m, const LauncherTheme* th)
{
    if (!m || !th)
        return;
    if (!launcher_begin_flagged_modal("Player Name", m->name_dialog_open != 0))
        return;
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    const bool offered = account_offered(t);
    const int state = offered ? t->account_state(t->ctx) : 0;
    const bool signed_in = offered && state == 2;
    if (offered)
        account_section(m, th, t, state);

    ImGui::TextColored(colour(th, 12), "%s",
                       launcher_i18n_text(signed_in ? "Display name (other players see this)" : "Player name"));
    ImGui::SetNextItemWidth(320.0f);
    m->player_name[sizeof m->player_name - 1] = '\0';
    const bool enter =
        ImGui::InputText("##player_name", m->player_name, sizeof m->player_name, ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::IsItemEdited())
        m->name_error[0] = '\0';
    else if (m->name_error[0])
        wrapped(th, 14, 320.0f, m->name_error);

    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(120.0f, 0.0f))) {
        cancel(m, t, signed_in);
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    const bool empty = m->player_name[0] == '\0';
    ImGui::BeginDisabled(empty);
    const bool clicked = ImGui::Button(launcher_i18n_text("Save"), ImVec2(120.0f, 0.0f));
    ImGui::EndDisabled();
    if ((clicked || enter) && !empty && save(m, t, signed_in))
        close_dialog(m);
    ImGui::EndPopup();
}
