// The netplay mode choice, the sign-in view and the "Player Name" dialog. The account lives on the
// lobby server: the launcher only starts the sign-in and reads its state through the netplay table.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "input/runtime_ui.h"
#include "launcher/emoji_sprites.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/netplay_ui.h"

namespace {

// The player chose to play as a guest in this run.
uint8_t s_np_guest_session = 0;

// The index counts colour fields from bg, so numbers such as 12 or 14 in the calls below depend on
// the field order of LauncherTheme. Reordering those fields recolours this view, and an index must
// stay inside that run of colours because nothing here checks it.
ImVec4 colour(const LauncherTheme* t, int index)
{
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

// Returns null unless netplay_available is exactly 1, so the callers test the pointer before they
// use a callback. The callbacks are optional as well and are tested one by one.
const RecompLauncherCNetplayCallbacks* table_of(const LauncherModel* m)
{
    return m->netplay_available == 1 ? m->netplay : nullptr;
}

// True guarantees that the table and its account_state entry exist, which is why a caller may then
// call account_state without another test.
bool account_offered(const RecompLauncherCNetplayCallbacks* t)
{
    return t && t->account_state && t->account_available && t->account_available(t->ctx) != 0;
}

// Treats null and empty alike. The result is one of the two arguments, not a copy, so it lives
// only as long as they do.
const char* text_or(const char* text, const char* fallback) { return text && text[0] ? text : fallback; }

constexpr const char* kNameRejected = "That name can't be used. Please pick another one.";

void wrapped(const LauncherTheme* th, int index, float width, const char* text)
{
    // The wrap position is measured in window coordinates, not as a width, so the current cursor X
    // is added to it. Both pushes are popped before returning, which keeps ImGui's stacks
    // balanced.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::PushStyleColor(ImGuiCol_Text, colour(th, index));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
}

// Draws one of three layouts from the state the dialog read for this frame: 2 is signed in, 1 is
// waiting for the browser, and other values show the sign-in button. State 3 also shows the reason
// for the failure. A click here changes the layout only when a later frame reads a new state.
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
            // The precision limits the user name to 63 bytes, whatever length the callback
            // returns.
            ImGui::TextColored(colour(th, 12), "@%.63s", user);
        }
        if (ImGui::Button(launcher_i18n_text("Sign out"), ImVec2(120.0f, 0.0f))) {
            if (t->account_sign_out)
                t->account_sign_out(t->ctx);
            // A refusal shown for the account's name no longer applies once the player has asked
            // to sign out.
            m->name_error[0] = '\0';
        }
    } else if (state != 1) {
        wrapped(th, 12, 360.0f,
                launcher_i18n_text("Sign in with Discord so your name is yours across sessions. Optional \u2014 you "
                                   "can play as a guest."));
        if (ImGui::Button(launcher_i18n_text("Sign in with Discord"), ImVec2(200.0f, 0.0f))) {
            // Asking to sign in ends the guest session even if the sign-in then fails to start.
            // With the flag cleared, the online card leads to the sign-in view again instead of
            // straight to the lobby.
            np_guest_session_set(0);
            // A nonzero result means the sign-in did not start. The server's own reason is
            // preferred, with a fixed sentence when it gives none.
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

// Clears the flag that launcher_begin_flagged_modal is given each frame and closes the popup ImGui
// is drawing. It has to run between the dialog's begin and its EndPopup, because CloseCurrentPopup
// acts on the popup being drawn.
void close_dialog(LauncherModel* m)
{
    m->name_dialog_open = 0;
    m->name_error[0] = '\0';
    ImGui::CloseCurrentPopup();
}

// Throws the edit away by refilling player_name: from the account handle when signed in and one
// exists, otherwise from the saved settings. The settings themselves are not changed.
void cancel(LauncherModel* m, const RecompLauncherCNetplayCallbacks* t, bool signed_in)
{
    const char* handle = signed_in && t->account_handle ? t->account_handle(t->ctx) : nullptr;
    if (handle && handle[0]) {
        np_copy_utf8(m->player_name, sizeof m->player_name, handle);
    } else {
        lm_copy_text(m->player_name, sizeof m->player_name, m->settings.player_name);
        // Without a saved name there is nothing to go back to, so the player is sent to the
        // dashboard and name_prompt_shown returns to 0.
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
    // The text check comes first so that malformed UTF-8 or control characters never reach the
    // server callbacks below.
    if (!np_name_text_ok(m->player_name)) {
        lm_copy_text(m->name_error, sizeof m->name_error,
                     "Names can't hold control characters or broken text. Please type it again.");
        return false;
    }
    if (t && t->text_blocked && t->text_blocked(t->ctx, m->player_name) != 0) {
        lm_copy_text(m->name_error, sizeof m->name_error, kNameRejected);
        return false;
    }
    // A signed-in name goes to the account and to the netplay table, but not to
    // settings.player_name or the lobby title. The name saved for guest play therefore survives a
    // signed-in session.
    if (signed_in) {
        // Zero means accepted. A refusal returns before set_player_name, so the table is not given
        // a name the account turned down.
        if (t->account_set_handle && t->account_set_handle(t->ctx, m->player_name) != 0) {
            lm_copy_text(m->name_error, sizeof m->name_error, kNameRejected);
            return false;
        }
        if (t->set_player_name)
            t->set_player_name(t->ctx, m->player_name);
        return true;
    }
    // The old default title is rebuilt in a buffer of the same size as lobby_title, so a long name
    // is cut at the same place in both and still compares equal. This must happen before
    // settings.player_name is overwritten. After a change from Ann to Bob, "Ann's Lobby" becomes
    // "Bob's Lobby", while a title the player typed stays.
    char old_title[sizeof m->lobby_title];
    std::snprintf(old_title, sizeof old_title, "%s's Lobby", m->settings.player_name);
    if (!m->lobby_title[0] || std::strcmp(m->lobby_title, old_title) == 0)
        std::snprintf(m->lobby_title, sizeof m->lobby_title, "%s's Lobby", m->player_name);
    np_copy_utf8(m->settings.player_name, sizeof m->settings.player_name, m->player_name);
    if (t && t->set_player_name)
        t->set_player_name(t->ctx, m->settings.player_name);
    return true;
}


// The time a saved sign-in started being restored, and the time the sign-in page started waiting
// for the browser (ImGui seconds; 0 when not).
double s_restore_since = 0.0;
// Zero doubles as "not timing", so the code that starts either clock stores 1e-9 when ImGui's time
// is itself 0.
double s_signin_waiting_since = 0.0;

// Scope 2 selects the lobby server; the LAN card sets 1. The status text is replaced before the
// view changes, so the netplay view does not open with an older message.
void go_online(LauncherModel* m)
{
    m->netplay_scope = 2;
    m->lobby_refresh_pending = 0;
    lm_copy_text(m->netplay_status, sizeof m->netplay_status, "Connecting to lobby server\u2026");
    launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY);
}

// The local flag is set even when the table or its callback is absent, so guest play does not
// depend on the server offering accounts.
void become_guest(const RecompLauncherCNetplayCallbacks* t)
{
    s_np_guest_session = 1;
    if (t && t->account_play_as_guest)
        t->account_play_as_guest(t->ctx);
}

// Stricter than account_offered: the sign-in view is useful only if a login can be started, so the
// mode view tests this before sending the player there.
bool signin_offered(const RecompLauncherCNetplayCallbacks* t)
{
    return account_offered(t) && t->account_login_begin;
}

}  // namespace

extern "C" int np_guest_session(void) { return s_np_guest_session; }
// Any nonzero value is stored as 1, so np_guest_session returns just 0 or 1.
extern "C" void np_guest_session_set(int on) { s_np_guest_session = on ? 1 : 0; }

// Walks the text as strict UTF-8 and returns 1 only if each character is well formed and printable
// enough to show. An empty string passes, so the dialog tests for that itself.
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
            // Reached by stray continuation bytes (0x80 to 0xbf), by 0xc0 and 0xc1, which could
            // only start overlong forms, and by 0xf5 and up, which lie beyond U+10FFFF.
            return 0;
        }
        ++p;
        for (int i = 0; i < follow; ++i, ++p) {
            // The terminating zero is not a continuation byte, so a character cut short by the end
            // of the string fails here and the pointer never passes the terminator.
            if ((*p & 0xc0u) != 0x80u)
                return 0;
            // Each continuation byte adds six bits. For the bytes c3 a9, cp starts as 3 and
            // becomes (3 << 6) | 0x29 = 0xe9. For c2 85 it becomes 0x85, a C1 control, which the
            // test below refuses.
            cp = (cp << 6) | (*p & 0x3fu);
        }
        // Overlong three- and four-byte forms, surrogates, beyond U+10FFFF, and C1 controls.
        if ((follow == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
            (follow == 3 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0x80 && cp < 0xa0))
            return 0;
    }
    return 1;
}

// Copies at most size - 1 bytes and terminates dst whenever size is not 0. A null src gives an
// empty string.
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
        // src[n] is the first byte that did not fit. If it is a continuation byte, the walk goes
        // back to the lead byte and cuts there. With size 4 and the bytes 61 62 c3 a9, n is 3, a9
        // moves start to 2, and the result is "ab". A cut between characters moves nothing.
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
    // The state is read once per frame, so the account section, the field label, Cancel and Save
    // all act on the same answer.
    const int state = offered ? t->account_state(t->ctx) : 0;
    const bool signed_in = offered && state == 2;
    if (offered)
        account_section(m, th, t, state);

    ImGui::TextColored(colour(th, 12), "%s",
                       launcher_i18n_text(signed_in ? "Display name (other players see this)" : "Player name"));
    ImGui::SetNextItemWidth(320.0f);
    // InputText reads the buffer as a C string, so it is given a terminator whatever was copied
    // into it before.
    m->player_name[sizeof m->player_name - 1] = '\0';
    const bool enter =
        ImGui::InputText("##player_name", m->player_name, sizeof m->player_name, ImGuiInputTextFlags_EnterReturnsTrue);
    // IsItemEdited refers to the last item drawn, so this must directly follow the text field.
    // Typing removes the old refusal; otherwise it stays visible under the field.
    if (ImGui::IsItemEdited())
        m->name_error[0] = '\0';
    else if (m->name_error[0])
        wrapped(th, 14, 320.0f, m->name_error);

    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(120.0f, 0.0f))) {
        cancel(m, t, signed_in);
        // Closing the popup does not end its drawing scope. Each return after a successful begin
        // still needs its EndPopup.
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    const bool empty = m->player_name[0] == '\0';
    ImGui::BeginDisabled(empty);
    const bool clicked = ImGui::Button(launcher_i18n_text("Save"), ImVec2(120.0f, 0.0f));
    ImGui::EndDisabled();
    // Enter comes from the text field and bypasses the disabled Save button, so emptiness is
    // tested again. save runs only when the other tests pass, and a refusal leaves the dialog open
    // with name_error set.
    if ((clicked || enter) && !empty && save(m, t, signed_in))
        close_dialog(m);
    ImGui::EndPopup();
}

extern "C" int np_mode_card(const LauncherTheme* th, const char* id, const char* title, const char* description,
                            float width, int selected)
{
    // Both cards use the inner id "##card"; the pushed id keeps ImGui from treating them as one
    // item.
    ImGui::PushID(id ? id : "card");
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, 150.0f));
    // The button is submitted before anything is painted, so the colours can follow its state in
    // the same frame. Focus counts like hover, which makes the card visible to keyboard and
    // gamepad navigation.
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemFocused();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 q(p.x + width, p.y + 150.0f);
    dl->AddRectFilled(p, q, ImGui::GetColorU32(colour(th, hot ? 3 : 2)), 10.0f);
    if (hot)
        dl->AddRect(p, q, ImGui::GetColorU32(colour(th, selected ? 7 : 15)), 10.0f, 0, 2.0f);
    else
        dl->AddRect(p, q, ImGui::GetColorU32(colour(th, 6)), 10.0f, 0, 1.0f);
    dl->AddText(ImVec2(p.x + 20.0f, p.y + 18.0f), ImGui::GetColorU32(colour(th, selected ? 10 : 11)), title ? title : "");
    // The last argument is the wrap width, the card width less 68: a 420 wide card wraps at 352.
    // It is held to at least 1 because ImGui takes 0 to mean no wrapping.
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(p.x + 20.0f, p.y + 50.0f),
                ImGui::GetColorU32(colour(th, 12)), description ? description : "", nullptr,
                std::max(q.x - 48.0f - (p.x + 20.0f), 1.0f));
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + 150.0f + 14.0f));
    ImGui::PopID();
    return clicked ? 1 : 0;
}

extern "C" void draw_netplay_mode_view(LauncherModel* m, const LauncherTheme* th)
{
    if (!m || !th)
        return;
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    np_display_size_combo(m);
    // The pump runs before account_state is read, so the view works with the state after this
    // frame's callbacks.
    if (t && t->pump)
        t->pump(t->ctx);
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::TextColored(colour(th, 10), "%s", launcher_i18n_text("NETPLAY"));
    wrapped(th, 12, std::min(avail, 760.0f),
               launcher_i18n_text("How do you want to play? You can change this any time by coming back here."));
    ImGui::Dummy(ImVec2(0.0f, 18.0f));
    // Wide windows get two 420 cards. Otherwise each takes half of what is left after 30: with 800
    // available that is 385, and two cards with the gap of 24 fill 794.
    const float card = avail > 900.0f ? 420.0f : std::max((avail - 30.0f) * 0.5f, 1.0f);
    const ImVec2 top = ImGui::GetCursorPos();
    if (np_mode_card(th, "lan", launcher_i18n_text("LAN / Direct IP"),
                     launcher_i18n_text("Play with someone on your network, or connect straight to an address they "
                                        "give you. No account, no lobby server."),
                     card, 0)) {
        m->netplay_scope = 1;
        m->lobby_refresh_pending = 0;
        m->netplay_status[0] = '\0';
        launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY);
    }

    const bool offered = signin_offered(t);
    const int state = t && t->account_state ? t->account_state(t->ctx) : 0;
    const bool restoring = offered && state == 1;
    const double now = ImGui::GetTime();
    if (restoring) {
        // The clock starts in the first restoring frame only. Restarting it each frame would keep
        // the five seconds below from ever passing.
        if (s_restore_since == 0.0)
            s_restore_since = now > 0.0 ? now : 1e-9;
    } else {
        s_restore_since = 0.0;
    }
    // The online card is held while a saved sign-in is checked, but for five seconds at most.
    // After that it opens again, so a slow server cannot lock the player out.
    const bool slow = restoring && now - s_restore_since > 5.0;
    const char* description =
        !offered                  ? "Find players on the lobby server. This server does not offer sign-in, so you will "
                                    "play as a guest."
        : restoring && !slow      ? "Checking your saved sign-in\u2026"
        : state == 2 || !s_np_guest_session
            ? "Find players on the lobby server. Sign in with Discord, or play as a guest."
            : "Find players on the lobby server. You are playing as a guest this session; you can still host and join "
              "rooms.";
    // The first card left the cursor below itself, so the second is placed from the saved top
    // position.
    ImGui::SetCursorPos(ImVec2(top.x + card + 24.0f, top.y));
    const bool held = restoring && !slow;
    ImGui::BeginDisabled(held);
    const bool online = np_mode_card(th, "online", launcher_i18n_text("Online Netplay"), launcher_i18n_text(description),
                                     card, 1) != 0;
    ImGui::EndDisabled();
    // Keyboard activation reaches disabled items in this ImGui, so the hold is checked again.
    if (online && !held) {
        // This must come before the routing test. Giving up on a slow check sets the guest flag,
        // and that flag makes the next test choose the lobby instead of the sign-in view.
        if (slow && !s_np_guest_session)
            become_guest(t);
        if (offered && state != 2 && !s_np_guest_session)
            launcher_model_set_view(m, LAUNCHER_VIEW_SIGN_IN);
        else
            go_online(m);
    }

    ImGui::SetCursorPos(ImVec2(top.x, top.y + 190.0f));
    if (offered && state == 2) {
        char handle[128];
        emoji_display(text_or(t->account_handle ? t->account_handle(t->ctx) : nullptr, ""), handle, sizeof handle);
        ImGui::TextColored(colour(th, 12), "%s", launcher_i18n_text("Signed in as"));
        ImGui::SameLine();
        ImGui::TextColored(colour(th, 13), "%s", handle);
    } else if (restoring) {
        ImGui::TextColored(colour(th, 12), "%s",
                           launcher_i18n_text(slow ? "Still checking your saved sign-in \u2014 you can continue as a "
                                                     "guest."
                                                   : "Checking your saved sign-in\u2026"));
    } else if (offered && state == 3) {
        const char* why = t->account_error ? t->account_error(t->ctx) : nullptr;
        char text[256];
        // The precision keeps the line within the buffer: 13 bytes of text, 5 for the dash with
        // its spaces and at most 200 of the reason make 218.
        std::snprintf(text, sizeof text, "Not signed in%s%.200s", why && why[0] ? " \u2014 " : "", why ? why : "");
        wrapped(th, 14, 760.0f, text);
    } else if (offered && s_np_guest_session) {
        ImGui::TextColored(colour(th, 12), "%s", launcher_i18n_text("Playing as a guest this session."));
    }
}

extern "C" void draw_sign_in_view(LauncherModel* m, const LauncherTheme* th)
{
    if (!m || !th)
        return;
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    if (t && t->pump)
        t->pump(t->ctx);
    const int state = t && t->account_state ? t->account_state(t->ctx) : 0;
    // The step that finishes the browser sign-in: once the pumped state reads 2, the view moves to
    // the lobby without a click. A player who arrives already signed in skips the page the same
    // way.
    if (state == 2) {
        go_online(m);
        return;
    }
    ImGui::TextColored(colour(th, 10), "%s", launcher_i18n_text("SIGN IN"));
    wrapped(th, 11, 640.0f,
               launcher_i18n_text("Signing in with Discord gives you a name that is yours across sessions and devices, "
                                  "on this server and any other that uses it."));
    wrapped(th, 12, 640.0f,
               launcher_i18n_text("No Discord account? Play as a guest instead. LAN and Direct IP never need one."));
    ImGui::Dummy(ImVec2(0.0f, 16.0f));
    const double now = ImGui::GetTime();
    if (state != 1) {
        s_signin_waiting_since = 0.0;
        // Button stands first in the condition so that it is drawn even without a table; the click
        // then does nothing.
        if (ImGui::Button(launcher_i18n_text("Sign in with Discord"), ImVec2(240.0f, 40.0f)) && t &&
            t->account_login_begin)
            t->account_login_begin(t->ctx);
        if (state == 3 && t && t->account_error) {
            const char* why = t->account_error(t->ctx);
            if (why && why[0])
                wrapped(th, 14, 640.0f, why);
        }
    } else {
        if (s_signin_waiting_since == 0.0)
            s_signin_waiting_since = now > 0.0 ? now : 1e-9;
        ImGui::TextColored(colour(th, 10), "%s", launcher_i18n_text("Waiting for Discord\u2026"));
        wrapped(th, 12, 640.0f,
                   launcher_i18n_text("Finish signing in on the page that opened in your browser. This screen will "
                                      "move on by itself."));
        // The browser gives no sign when its page is closed, so after ten seconds of waiting the
        // player is offered another start.
        if (now - s_signin_waiting_since > 10.0) {
            ImGui::TextUnformatted(launcher_i18n_text(
                "Still waiting. If the browser never opened, or you closed the page, start again:"));
            if (ImGui::Button(launcher_i18n_text("Retry Discord Sign In"), ImVec2(240.0f, 36.0f))) {
                // Restarting the clock hides the retry button for another ten seconds, which
                // leaves the new attempt time to finish.
                s_signin_waiting_since = now > 0.0 ? now : 1e-9;
                if (t && t->account_login_begin)
                    t->account_login_begin(t->ctx);
            }
        }
    }
    ImGui::Dummy(ImVec2(0.0f, 16.0f));
    ImGui::TextColored(colour(th, 12), "%s", launcher_i18n_text("OR"));
    if (ImGui::Button(launcher_i18n_text("Play as guest"), ImVec2(240.0f, 40.0f))) {
        // The guest flag is set before the view changes, and the return keeps the rest of this
        // page from being drawn after leaving it.
        become_guest(t);
        go_online(m);
        return;
    }
    wrapped(th, 12, 640.0f,
               launcher_i18n_text("Guests pick their own name and can host and join rooms. Automatch may need a "
                                  "signed-in account, depending on the server."));
    ImGui::Dummy(ImVec2(0.0f, 20.0f));
    // Only the view changes here; no account callback is told.
    if (ImGui::Button(launcher_i18n_text("Back"), ImVec2(120.0f, 34.0f)))
        launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY_MODE);
}
