// The chat panel, the player menu and country flags. Chat text is shown in display form (emoji as
// sprite characters) and typed in display form; what is sent is always the plain bytes.
#include "launcher/chat_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "input/runtime_ui.h"
#include "launcher/emoji.h"
#include "launcher/emoji_sprites.h"
#include "launcher/launcher_ui.h"
#include "launcher/moderation.h"

namespace {

// Draws the chat log and input row, the player popup and flags, and converts emoji as the player
// types. draw_chat_panel pulls messages through the io callbacks and hands each to draw_message,
// which hangs np_player_menu on the sender's name; a typed line is trimmed, restored to plain text
// and sent through io. emoji_input_typed queues text in s_typed, and emoji_input_callback inserts
// it into the active field one frame later. Colours are picked by position, with the theme's
// colour fields read as an array that starts at bg.
ImVec4 colour(const LauncherTheme* t, int index)
{
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

// These are positions counted from the theme's bg field, so they must follow the order of its
// colour fields.
constexpr int kAccent = 7;
constexpr int kSecondary = 10;
constexpr int kMuted = 12;
constexpr int kSuccess = 13;

bool blank(char c) { return c == ' ' || c == '\t'; }

// The peer fills the record; its texts are cut to their arrays whatever it wrote.
template <size_t N>
void terminate(char (&text)[N])
{
    text[N - 1] = '\0';
}

// Runs before a message is drawn, because the drawing code reads these arrays as C strings.
void terminate_record(RecompLauncherCNetplayChatMessage& msg)
{
    terminate(msg.sender);
    terminate(msg.sender_id);
    terminate(msg.sender_account);
    terminate(msg.text);
    terminate(msg.message_id);
}

void draw_message(LauncherModel* m, const LauncherTheme* th, const RecompLauncherCNetplayChatMessage& msg)
{
    char text[640];
    // System lines have no sender, so they skip moderation, the name and the player menu.
    if (msg.system) {
        emoji_display(msg.text, text, sizeof text);
        ImGui::PushStyleColor(ImGuiCol_Text, colour(th, kMuted));
        ImGui::TextUnformatted(text);
        ImGui::PopStyleColor();
        return;
    }
    // Moderation follows the sender's lobby id; one's own lines are never hidden.
    if (!msg.mine && recomp_moderation_is_ignored(msg.sender_id))
        return;
    char name[128];
    emoji_display(msg.sender[0] ? msg.sender : "?", name, sizeof name);
    ImGui::TextColored(colour(th, msg.mine ? kSuccess : kAccent), "%s", name);
    // The menu attaches to the last item drawn, so this call must stay directly after the name and
    // before the message text.
    if (!msg.mine)
        np_player_menu(m, th, msg.sender_id, msg.sender, msg.message_id);
    ImGui::SameLine(0.0f, 6.0f);
    emoji_display(msg.text, text, sizeof text);
    ImGui::TextUnformatted(text);
}

// Refers to the item drawn just before it. Disabled items count as hovered too, so a greyed-out
// choice can still explain itself.
void tooltip(const char* text)
{
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", launcher_i18n_text(text));
}

}  // namespace

// Cuts trailing blanks in the buffer itself but only steps over leading ones: "  hi " becomes "
// hi" and the result points at "hi". The result lies inside the caller's buffer and is null when
// nothing but blanks is left.
extern "C" const char* chat_trim_line(char* line)
{
    if (!line)
        return nullptr;
    size_t n = std::strlen(line);
    while (n > 0 && blank(line[n - 1]))
        --n;
    line[n] = '\0';
    const char* start = line;
    while (blank(*start))
        ++start;
    return *start ? start : nullptr;
}

extern "C" void draw_chat_panel(LauncherModel* m, const LauncherTheme* th, const ChatPanelIo* io, const char* id,
                                const char* title, const char* empty_text, const char* hint, const char* failure_text,
                                char* input, uint32_t* last_sequence, bool* refocus)
{
    if (!m || !th || !io || !input || !last_sequence || !refocus)
        return;
    ImGui::PushID(id ? id : "chat");
    ImGui::TextColored(colour(th, kSecondary), "%s", launcher_i18n_text(title ? title : ""));
    ImGui::Spacing();

    const int count = io->count ? io->count(io->context) : 0;
    // Leaves room for the input row: with 300 pixels available and a frame height of 20 the log
    // gets 270, and never less than 80.
    const float log_height = std::max(80.0f, ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10.0f));
    ImGui::BeginChild("##chat_log", ImVec2(0.0f, log_height), true);
    ImGui::PushTextWrapPos(0.0f);
    bool seen = false;
    uint32_t newest = 0;
    if (count <= 0 || !io->get) {
        ImGui::TextColored(colour(th, kMuted), "%s", launcher_i18n_text(empty_text ? empty_text : ""));
    } else {
        for (int i = 0; i < count; ++i) {
            RecompLauncherCNetplayChatMessage msg;
            // Fields the callback does not fill then read as empty or zero.
            std::memset(&msg, 0, sizeof msg);
            if (!io->get(io->context, i, &msg))
                continue;
            terminate_record(msg);
            seen = true;
            // This is the number of the last message delivered in list order, not the highest one
            // seen.
            newest = uint32_t(msg.seq);
            // Each line keeps its own player menu.
            ImGui::PushID(i);
            draw_message(m, th, msg);
            ImGui::PopID();
        }
    }
    // Scrolling only when the newest number changes lets a reader stay further up in the log. It
    // must happen before EndChild, while the log is still the current window.
    if (seen && newest != *last_sequence) {
        ImGui::SetScrollHereY(1.0f);
        *last_sequence = newest;
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();

    // 72 is the width of the Send button and 8 the gap in front of it, both repeated below.
    const float input_width = ImGui::GetContentRegionAvail().x - 72.0f - 8.0f;
    if (*refocus) {
        // Focus goes to the next item submitted, so nothing may be drawn between this and the
        // input field.
        ImGui::SetKeyboardFocusHere();
        *refocus = false;
    }
    ImGui::SetNextItemWidth(input_width);
    // The caller's buffer must hold 256 bytes. The Always event lets the callback insert queued
    // text, and the Edit event lets it convert what was typed.
    const bool enter = ImGui::InputTextWithHint("##chat_edit", launcher_i18n_text(hint ? hint : ""), input, 256,
                                                ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit |
                                                    ImGuiInputTextFlags_CallbackAlways,
                                                emoji_input_callback);
    // Enter ends editing, so the focus is asked for again on the next frame; a click on Send does
    // not do this.
    if (enter)
        *refocus = true;
    ImGui::SameLine(0.0f, 8.0f);
    const bool clicked = ImGui::Button(launcher_i18n_text("Send"), ImVec2(72.0f, 0.0f));
    if (enter || clicked) {
        if (const char* line = chat_trim_line(input)) {
            char plain[1024];
            emoji_restore(line, plain);
            // The input is cleared only when send returns 0; after a failure, or without a send
            // callback, the line stays for another try and the status text says why.
            if (io->send && io->send(io->context, plain) == 0)
                input[0] = '\0';
            else
                lm_copy_text(m->netplay_status, sizeof m->netplay_status, failure_text ? failure_text : "");
        }
    }
    ImGui::PopID();
}

extern "C" void np_player_menu(LauncherModel* m, const LauncherTheme* th, const char* account_id, const char* name,
                               const char* message_id)
{
    if (!m || !th || m->netplay_scope != 2)
        return;
    // The popup name is the same for every player, so callers must push an ID of their own, as the
    // log does for each line.
    if (!ImGui::BeginPopupContextItem("##player_menu"))
        return;
    const char* who = name && name[0] ? name : "Player";
    char shown[96];
    emoji_display(who, shown, sizeof shown);
    ImGui::TextColored(colour(th, kMuted), "%s", shown);
    ImGui::Separator();
    if (account_id && account_id[0]) {
        // Level 0 is no restriction, 1 ignores and 2 blocks. Ignoring is locked at level 2 because
        // a block already covers it.
        const int level = recomp_moderation_level(account_id);
        // A disabled item can still be reached by keyboard here, so each choice is checked again.
        if (ImGui::MenuItem(launcher_i18n_text("Ignore Player"), nullptr, level != 0, level != 2) && level != 2)
            recomp_moderation_set(account_id, name, level == 0 ? 1 : 0);
        tooltip(level == 2 ? "Already blocked, which includes this" : "Hide their chat. They can still be in your lobby.");
        // Lifting a block goes straight to level 0, even if the player was ignored before.
        if (ImGui::MenuItem(launcher_i18n_text("Block Player"), nullptr, level == 2))
            recomp_moderation_set(account_id, name, level == 2 ? 0 : 2);
        tooltip("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you.");
        // Reporting needs a message id and a callback, so a menu opened without a message leaves
        // it out.
        const RecompLauncherCNetplayCallbacks* t = m->netplay_available == 1 ? m->netplay : nullptr;
        if (message_id && message_id[0] && t && t->chat_report) {
            ImGui::Separator();
            if (ImGui::MenuItem(launcher_i18n_text("Report Message..."))) {
                lm_copy_text(m->report_message_id, sizeof m->report_message_id, message_id);
                lm_copy_text(m->report_player_name, sizeof m->report_player_name, who);
                // Reason, note and status of the previous report are cleared so that they do not
                // carry over to this player.
                m->report_reason = 0;
                m->report_note[0] = '\0';
                m->report_status[0] = '\0';
                m->report_open = 1;
            }
            tooltip("Send this line to the server's moderation queue. The server records what IT relayed, not text "
                    "from here.");
        }
        ImGui::Separator();
        if (ImGui::MenuItem(launcher_i18n_text("Moderation list...")))
            m->moderation_list_open = 1;
    } else {
        ImGui::TextColored(colour(th, kMuted), "%s", launcher_i18n_text("Signed-out players cannot be ignored:"));
        ImGui::TextColored(colour(th, kMuted), "%s", launcher_i18n_text("there is no account to remember."));
    }
    ImGui::EndPopup();
}

extern "C" void np_draw_country_flag(const LauncherTheme* th, const char* code)
{
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // The second character is read only after the first has proved to be a letter, so empty and
    // one-letter strings are handled.
    if (!th || !code || !letter(code[0]) || !letter(code[1]))
        return;
    // Clearing bit 0x20 makes an ASCII letter upper case: 'd' is 0x64 and becomes 0x44, 'D'.
    const char a = char(code[0] & ~0x20), b = char(code[1] & ~0x20);
    // A flag is drawn if a sprite exists or the emoji backend is other than directwrite; otherwise
    // the code appears as text, such as [DE].
    if (recomp_emoji_flags_has(a, b) ||
        (recomp_emoji_backend_available() && std::strcmp(recomp_emoji_backend_name(), "directwrite") != 0)) {
        // Regional indicators U+1F1E6 + letter: F0 9F 87 A6..BF.
        const char pair[9] = {char(0xF0), char(0x9F), char(0x87), char(0xA6 + (a - 'A')),
                              char(0xF0), char(0x9F), char(0x87), char(0xA6 + (b - 'A')),
                              '\0'};
        char shown[32];
        emoji_display(pair, shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%c%c", a, b);
    } else {
        ImGui::TextColored(colour(th, kMuted), "[%c%c]", a, b);
    }
    // Leaves the cursor on the same line for whatever follows the flag; an invalid code returns
    // earlier and adds no gap.
    ImGui::SameLine(0.0f, 6.0f);
}

namespace {

std::string s_typed;  // display form
// -1 matches no frame, so the first text queued starts from an empty string.
int s_typed_frame = -1;

}  // namespace

extern "C" void emoji_input_typed(const char* text)
{
    if (!text)
        return;
    const int frame = ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0;
    // Calls within one frame append to each other, while the first call of a later frame drops
    // what no field took.
    if (frame != s_typed_frame)
        s_typed.clear();
    s_typed_frame = frame;
    char shown[256];
    emoji_display(text, shown, sizeof shown);
    s_typed += shown;
}

extern "C" int emoji_input_callback(ImGuiInputTextCallbackData* data)
{
    if (!data || !data->Buf)
        return 0;
    if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways) {
        // Queued before this frame began; older text belonged to no field.
        if (!s_typed.empty() && ImGui::GetCurrentContext() && ImGui::GetFrameCount() == s_typed_frame + 1) {
            // A selection made backwards has its start after its end, hence min and max; both are
            // clamped to the text before the selected part is replaced.
            if (data->SelectionStart != data->SelectionEnd) {
                const int a = std::clamp(std::min(data->SelectionStart, data->SelectionEnd), 0, data->BufTextLen);
                const int b = std::clamp(std::max(data->SelectionStart, data->SelectionEnd), 0, data->BufTextLen);
                data->DeleteChars(a, b - a);
                data->CursorPos = a;
            }
            // The strict comparison keeps a byte for the terminator: with a buffer of 256 and 250
            // bytes present, 5 more fit but 6 are left out as a whole.
            if (size_t(data->BufTextLen) + s_typed.size() < size_t(std::max(data->BufSize, 0))) {
                const int at = std::clamp(data->CursorPos, 0, data->BufTextLen);
                data->InsertChars(at, s_typed.c_str());
                data->CursorPos = data->SelectionStart = data->SelectionEnd = at + int(s_typed.size());
            }
        }
        // The queue is emptied whether or not it was inserted, so it cannot turn up later in
        // another field.
        s_typed.clear();
        return 0;
    }
    if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit)
        return 0;
    char plain[1024], shown[1024];
    // Going back to plain bytes first gives the same result for text that is already converted and
    // text just typed.
    emoji_restore(data->Buf, plain);
    emoji_display(plain, shown, sizeof shown);
    const size_t len = std::strlen(shown);
    // Unchanged text returns here, which leaves cursor and selection alone; a result too long for
    // the field is not applied either.
    if (std::strcmp(shown, data->Buf) == 0 || len >= size_t(std::max(data->BufSize, 0)))
        return 0;
    // The cursor goes where the converted text before it ends.
    const size_t cursor = size_t(std::clamp(data->CursorPos, 0, std::clamp(data->BufTextLen, 0, 1023)));
    char before[1024];
    std::memcpy(before, data->Buf, cursor);
    before[cursor] = '\0';
    char before_plain[1024], before_shown[1024];
    // Only the part before the cursor is converted again, because emoji change the byte count and
    // the old offset would no longer fit.
    emoji_restore(before, before_plain);
    emoji_display(before_plain, before_shown, sizeof before_shown);
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, shown);
    data->CursorPos = data->SelectionStart = data->SelectionEnd = int(std::strlen(before_shown));
    return 0;
}
