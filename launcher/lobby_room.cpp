// The lobby room (view 7): the netplay side pumped every frame, its errors and the launch hand-off,
// the seats and spectator tables where seats change hands by drag and drop, the notes on the match,
// the chat beside them, and the room's own questions (a seat swap, a missing game copy).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <imgui.h>

#include "launcher/chat_panel.h"
#include "launcher/emoji_sprites.h"
#include "launcher/file_pick.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_ui.h"
#include "launcher/mod_screens.h"
#include "launcher/netplay_ui.h"

// Set by "Later" in the missing-game prompt and reset by rom_prompt once the copy is no longer
// needed, so a dismissal lasts only for the current need.
uint8_t s_lobby_rom_dismissed = 0;
// A moment on ImGui's clock, in seconds. Until then swap_question turns down seat requests by
// itself and swap_notes shows the time left.
double s_swap_decline_until = 0.0;

namespace {

constexpr float kRowHeight = 42.0f;
// Drag source and drop target must use this same type string, or ImGui will not deliver the
// payload.
constexpr const char* kSlotPayload = "NETPLAY_MEMBER_SLOT";
constexpr const char* kBootEmoji = "\xF0\x9F\xA5\xBE";  // U+1F97E, the kick button's boot
constexpr const char* kBiosNote = "\nNote: Save states are not cross compatible with retail BIOS and OpenBIOS sessions";

ImVec4 col(const LauncherTheme* th, int index) { return mod_colour(th, index); }
// alpha multiplies the theme colour's own alpha, so 1.0 keeps the colour as the theme has it.
ImU32 col32(const LauncherTheme* th, int index, float alpha = 1.0f)
{
    ImVec4 c = col(th, index);
    c.w *= alpha;
    return ImGui::GetColorU32(c);
}

bool psx_profile(const LauncherModel* m)
{
    return m->profile && m->profile->system_id && std::strcmp(m->profile->system_id, "psx") == 0;
}

// The local slot-1 card may be offered: enabled, and not found unformatted.
bool local_card_usable(const LauncherModel* m)
{
    if (!psx_profile(m) || m->settings.memcard_enabled[0] == 0)
        return false;
    // A card with no path or one not yet inspected counts as usable; only a card that was
    // inspected and found unformatted is held back.
    return !m->settings.memcard_path[0][0] || !m->memcard_inspected[0] || m->memcard_formatted[0];
}

void text_centred_in_row(const ImVec4& colour, const char* text)
{
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (kRowHeight - ImGui::GetTextLineHeight()) * 0.5f);
    ImGui::TextColored(colour, "%s", text);
}

// The format decides the arguments: with b it takes two strings and then n, without b one string
// and then n. A caller that needs n but not b must pass nullptr for b. A format without %d just
// ignores the surplus n.
void set_status(LauncherModel* m, const char* fmt, const char* a, const char* b = nullptr, int n = 0)
{
    if (b)
        std::snprintf(m->netplay_status, sizeof m->netplay_status, fmt, a, b, n);
    else
        std::snprintf(m->netplay_status, sizeof m->netplay_status, fmt, a, n);
}

// A missing callback counts as no, so an older netplay side never gets its host moved among the
// spectators.
bool host_may_spectate(const RecompLauncherCNetplayCallbacks* t)
{
    return t->host_can_spectate && t->host_can_spectate(t->ctx) != 0;
}

// Moves the local player to a free seat. A missing callback and a refusal both end in the same
// message. Slots are counted across both tables while labels start at 1 in each: with base_slot 4,
// row 1 is slot 5 and reads "S2".
void seat_change(LauncherModel* m, const RecompLauncherCNetplayCallbacks* t, const SeatSection& target, int row)
{
    const int u = target.base_slot + row;
    if (!t->seat_move_self || t->seat_move_self(t->ctx, u) != 0)
        set_status(m, "Could not move to %s%d (seat refused by the host).", target.prefix, nullptr, row + 1);
}

// Only asks the occupant; the seats stay as they are until the answer, which swap_notes follows.
// Without the callback a taken seat is simply reported as taken.
void swap_request(LauncherModel* m, const RecompLauncherCNetplayCallbacks* t, const SeatSection& target, int row)
{
    const int u = target.base_slot + row;
    if (!t->seat_swap_request) {
        set_status(m, "%s%d is taken.", target.prefix, nullptr, row + 1);
        return;
    }
    if (t->seat_swap_request(t->ctx, u) != 0)
        set_status(m, "Could not ask %s to swap seats.", target.members[row].name);
}

// The local player's single way to change seats: a free seat is taken directly, an occupied one
// needs its holder's consent.
void move_self(LauncherModel* m, const RecompLauncherCNetplayCallbacks* t, const SeatSection& target, int row)
{
    if (target.occupied[row])
        swap_request(m, t, target, row);
    else
        seat_change(m, t, target, row);
}

}  // namespace

// Decides whether a row gets an active grip and becomes a drag source. The host may drag any
// occupied row if move_member exists; otherwise everybody is limited to their own row, and only if
// they can move or ask for a swap.
bool lobby_row_draggable(const LobbySnapshot* snap, const RecompLauncherCNetplayCallbacks* t,
                         const RecompLauncherCNetplayMember* member, bool occupied)
{
    if (!snap || !t || !member || !occupied)
        return false;
    const bool self_ops = t->seat_move_self || t->seat_swap_request;
    const bool own = member->is_self != 0;
    if (snap->is_host)
        return t->move_member || (own && self_ops);
    return own && self_ops;
}

// Applies one drop: dragged is a slot number counted across both tables, while target_section and
// row name the place it landed on. The rights are worked out again here, so the result does not
// depend on what the drag source allowed.
void lobby_seat_drop(LauncherModel* m, const RecompLauncherCNetplayCallbacks* t, const SeatSection* sections,
                     int section_count, const LobbySnapshot* snap, int dragged, int target_section, int row)
{
    if (!m || !t || !sections || !snap || target_section < 0 || target_section >= section_count)
        return;
    const SeatSection& T = sections[target_section];
    if (row < 0 || row >= T.row_count)
        return;
    const int u = T.base_slot + row;
    const SeatSection* S = nullptr;
    int from_row = -1;
    for (int i = 0; i < section_count && !S; ++i) {
        // Finds the table and row the dragged slot belongs to. The subtraction is done in 64 bits,
        // so no payload value can overflow it; a slot outside both tables leaves S null and the
        // drop is ignored.
        const int64_t r = int64_t(dragged) - sections[i].base_slot;
        if (r >= 0 && r < sections[i].row_count) {
            S = &sections[i];
            from_row = int(r);
        }
    }
    if (!S || dragged == u)
        return;
    const RecompLauncherCNetplayMember& who = S->members[from_row];
    const bool local = who.is_self != 0;
    const bool spectator_move = S->spectator || T.spectator;
    const bool occupied = T.occupied[row];
    constexpr const char* kNoHostSpectator = "This room cannot run the match with the host in the spectator table.";

    if (snap->is_host) {
        // move_member serves all other players, but the host himself only when the move touches
        // the spectator table and he may spectate. A host dragged from P1 to P3 therefore skips it
        // and goes through move_self, which asks first if P3 is taken.
        const bool asked = local && spectator_move;
        const bool may_spectate = asked && host_may_spectate(t);
        if (t->move_member && (may_spectate || !local)) {
            if (t->move_member(t->ctx, dragged, u) != 0)
                set_status(m, "Could not move %s to %s%d.", who.name, T.prefix, row + 1);
            return;
        }
        if (local && spectator_move) {
            // Only the way into the spectator table is barred. A host who already sits there can
            // still return to a player seat.
            if (T.spectator && !host_may_spectate(t)) {
                set_status(m, "%s", kNoHostSpectator);
                return;
            }
            move_self(m, t, T, row);
            return;
        }
        // Without move_member the host moves only himself, within one table.
        if (local)
            move_self(m, t, T, row);
        return;
    }
    // A guest can move nobody but himself, whatever row the payload names.
    if (!local)
        return;
    // Swapping with the host's player seat would put the host among the spectators, so a watching
    // guest may not even ask for it when the room cannot run that way.
    if (spectator_move && occupied && S->spectator && !T.spectator && T.members[row].is_host &&
        !host_may_spectate(t)) {
        set_status(m, "%s", kNoHostSpectator);
        return;
    }
    move_self(m, t, T, row);
}

namespace {

// What each cell needs for one frame. It only borrows its pointers: sections and snap live in the
// callers' stack frames, so a view must not be kept after seats_panel returns.
struct SeatsView {
    LauncherModel* m;
    const LauncherTheme* th;
    const RecompLauncherCNetplayCallbacks* t;
    const SeatSection* sections;
    int section_count;
    const LobbySnapshot* snap;
};

// Draws three bars over the item submitted last, so it must directly follow the handle's
// InvisibleButton.
void draw_grip(const LauncherTheme* th, bool draggable)
{
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    const float cx = (a.x + b.x) * 0.5f;
    const float cy = (a.y + b.y) * 0.5f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 c = col32(th, draggable ? 12 : 6);
    for (int i = -1; i <= 1; ++i) {
        const float y = cy + 4.0f * float(i);
        dl->AddRectFilled(ImVec2(cx - 7.0f, y - 0.75f), ImVec2(cx + 7.0f, y + 0.75f), c);
    }
}

// The P2 memory-card icon beside the name: the member offers his card, the host allows guest cards.
void memcard_icon(const SeatsView& v, const RecompLauncherCNetplayMember& who)
{
    const RecompLauncherCNetplayCallbacks* t = v.t;
    // Without the getter, guest cards count as allowed.
    const bool allowed = !t->guest_memcard_get || t->guest_memcard_get(t->ctx) != 0;
    const bool capable = who.memcard_offer_valid != 0;
    const bool can_bring = capable && who.has_card;
    // The card is in play only if three things agree: the host allows guest cards, the member has
    // a card to bring, and the member has offered it.
    const bool card_in = allowed && can_bring && who.share_card;
    const bool own = who.is_self != 0;
    const bool host = v.snap->is_host != 0;
    // The member can switch his own offer on or off. The host can lift his ban or shut out a card
    // that is in, but he cannot offer a card on the member's behalf.
    const bool clickable = (own && can_bring) || (host && (!allowed || card_in));

    ImGui::SameLine(0.0f, 10.0f);
    const float line = ImGui::GetTextLineHeight();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (line - 18.0f) * 0.5f);
    const bool clicked = ImGui::InvisibleButton("##p2_memcard", ImVec2(26.0f, 18.0f));
    const bool hovered = ImGui::IsItemHovered();
    if (hovered && clickable)
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    const float w = b.x - a.x;
    const float h = b.y - a.y;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImU32 c;
    if (card_in) {
        c = col32(v.th, 7);
        dl->AddRectFilled(a, b, col32(v.th, 7, hovered ? 0.55f : 0.35f), 0.18f * h);
    } else if (!can_bring && (!capable || allowed)) {
        c = col32(v.th, 6);
    } else {
        c = col32(v.th, hovered && clickable ? 11 : 12);
    }
    dl->AddRect(a, b, c, 0.18f * h, 0, 1.5f);
    dl->AddRectFilled(ImVec2(a.x + 0.16f * w, a.y + 0.24f * h), ImVec2(b.x - 0.16f * w, a.y + 0.74f * h), c, 0.09f * h);
    dl->AddRectFilled(ImVec2(a.x + 0.32f * w, b.y - 0.22f * h), ImVec2(a.x + 0.74f * w, b.y - 1.5f), c);

    if (clicked && clickable) {
        // The member's own offer comes first; otherwise the click changes the host's permission.
        // With card_in true that sends 0 and bans guest cards, and with the ban in place it sends
        // 1 and lifts it.
        if (own && can_bring) {
            if (t->memcard_offer_set)
                t->memcard_offer_set(t->ctx, local_card_usable(v.m), who.share_card ? 0 : 1);
        } else if (t->guest_memcard_set) {
            t->guest_memcard_set(t->ctx, card_in ? 0 : 1);
        }
    }
    if (!hovered)
        return;
    if (card_in) {
        ImGui::SetTooltip("P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this "
                          "match. The host's slot-2 card is not used.%s",
                          who.name, clickable ? "\nClick to turn it off." : "");
    } else if (!allowed) {
        ImGui::SetTooltip("Guest memory cards are turned off by the host \u2014 the match uses the\nhost's slot choices "
                          "only.%s",
                          host ? "\nClick to allow P2's card." : "");
    } else if (!capable) {
        ImGui::SetTooltip("%s's launcher cannot bring a memory card (older build).", who.name);
    } else if (can_bring) {
        if (own)
            ImGui::SetTooltip("%s", "Bring your memory card: your slot-1 card becomes slot 2 for everyone this\n"
                                    "match, for games where each player plays from their own card.\n"
                                    "Click to turn it on.");
        else
            ImGui::SetTooltip("%s has a memory card but has not offered it. Only %s can turn\nthat on.", who.name,
                              who.name);
    } else if (own) {
        ImGui::SetTooltip("%s", "No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to "
                                "the match.");
    } else {
        ImGui::SetTooltip("%s has no slot-1 memory card to bring.", who.name);
    }
}

// The first matching case wins. A host among the spectators still reads "Host", and a player who
// is ready but lacks a mod reads "Needs mods", not "Connected".
void status_cell(const SeatsView& v, const SeatSection& sec, const RecompLauncherCNetplayMember& who, bool occupied)
{
    if (!occupied) {
        text_centred_in_row(col(v.th, 12), "Waiting");
        return;
    }
    const char* text;
    int colour;
    if (who.is_host) {
        text = "Host";
        colour = 13;
    } else if (sec.spectator) {
        text = "Watching";
        colour = 12;
    } else if (who.content_known && who.missing_mods > 0) {
        text = "Needs mods";
        colour = 14;
    } else if (who.content_known && who.missing_files > 0) {
        text = "Needs files";
        colour = 14;
    } else if (who.ready) {
        text = "Connected";
        colour = 13;
    } else {
        text = "Not ready";
        colour = 14;
    }
    text_centred_in_row(col(v.th, colour), text);
    if (!ImGui::IsItemHovered())
        return;
    // Keeps the tooltip in step with the cell: a player who lacks mods or files is not told that
    // the game copy is missing.
    const bool lacks_content = who.content_known && (who.missing_mods > 0 || who.missing_files > 0);
    if (sec.spectator) {
        ImGui::SetTooltip("%s", "Runs the match in sync. Its controllers do not reach the game.");
    } else if (!who.is_host && !who.ready && !lacks_content) {
        ImGui::SetTooltip("%s", "Has not selected their copy of the game yet.");
    } else if (!who.is_host && who.content_known && who.missing_mods == 0 && who.missing_files > 0) {
        // Files are listed only when no mods are missing, since the cell names the mods first.
        ImGui::SetTooltip("Has to select: %s", lobby_files_labels(v.m, who.files_needed).c_str());
    } else if (who.bios_offer_valid) {
        ImGui::SetTooltip("BIOS: %s%s", who.can_scph1001 ? "retail BIOS" : "OpenBIOS",
                          who.can_scph1001 ? "" : " (no retail BIOS dump)");
    }
}

// Every row gets a boot of the same size, so the column does not shift. The 4 pixels above it
// centre 34 pixels in a row of 42.
void kick_cell(const SeatsView& v, const SeatSection& sec, const RecompLauncherCNetplayMember& who, bool occupied,
               int slot)
{
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - 34.0f) * 0.5f);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4.0f);
    char boot[64];
    emoji_display(kBootEmoji, boot, sizeof boot);
    const ImVec2 boot_size = ImGui::CalcTextSize(boot);
    const bool can_kick = v.snap->is_host && occupied && !who.is_self && !who.is_host && v.t->kick_member;
    const ImGuiStyle& style = ImGui::GetStyle();
    if (can_kick) {
        if (ImGui::Button("##kick", ImVec2(34.0f, 34.0f)))
            v.t->kick_member(v.t->ctx, slot);
        const ImVec2 a = ImGui::GetItemRectMin();
        ImGui::GetWindowDrawList()->AddText(ImVec2(a.x + (34.0f - boot_size.x) * 0.5f, a.y + (34.0f - boot_size.y) * 0.5f),
                                            ImGui::GetColorU32(ImGuiCol_Text), boot);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", "Kick player");
        return;
    }
    // Dummy takes the button's place and room: it cannot be clicked, but it can be hovered, so the
    // tooltip can give the reason.
    ImGui::Dummy(ImVec2(34.0f, 34.0f));
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRect(a, b, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding, 0, 1.0f);
    dl->AddText(ImVec2(a.x + (34.0f - boot_size.x) * 0.5f, a.y + (34.0f - boot_size.y) * 0.5f),
                ImGui::GetColorU32(ImGuiCol_TextDisabled), boot);
    if (!ImGui::IsItemHovered())
        return;
    // The reasons are tested from the general to the particular, so a guest always reads that only
    // the host can kick, whoever sits in the row.
    const char* why = !v.snap->is_host ? "Only the host can kick"
                      : !occupied      ? (sec.spectator ? "Open seat" : "Open slot")
                      : who.is_host    ? "Cannot kick the host"
                                       : "Kick unavailable";
    ImGui::SetTooltip("%s", why);
}

// Draws the six cells of one seat in the column order set by seats_table. The row is a drop target
// even when it is empty, but a drag source only when lobby_row_draggable agrees.
void seat_row(const SeatsView& v, int section, int r)
{
    const SeatSection& sec = v.sections[section];
    const RecompLauncherCNetplayMember& who = sec.members[r];
    const bool occupied = sec.occupied[r];
    const int slot = sec.base_slot + r;
    char label[16];
    std::snprintf(label, sizeof label, "%s%d", sec.prefix, r + 1);

    ImGui::TableNextColumn();
    // The cell's start is kept because the row-wide Selectable moves the cursor on. The handle is
    // then placed back over it, which works because the Selectable allows overlap.
    const ImVec2 cell = ImGui::GetCursorPos();
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                      ImVec2(0.0f, kRowHeight));
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kSlotPayload)) {
            // The size is checked before the copy, and memcpy is used because the payload bytes
            // need not be aligned for an int32_t.
            if (p->Data && p->DataSize == int(sizeof(int32_t))) {
                int32_t dragged;
                std::memcpy(&dragged, p->Data, sizeof dragged);
                lobby_seat_drop(v.m, v.t, v.sections, v.section_count, v.snap, dragged, section, r);
            }
        }
        ImGui::EndDragDropTarget();
    }
    ImGui::SetCursorPos(cell);
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(28.0f, kRowHeight));
    const bool draggable = lobby_row_draggable(v.snap, v.t, &who, occupied);
    draw_grip(v.th, draggable);
    if (draggable) {
        if (ImGui::IsItemHovered())
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_None)) {
            // ImGui copies the payload, so a local variable is enough. It carries the slot number
            // and not the row, because row 0 exists in both tables.
            const int32_t payload = slot;
            ImGui::SetDragDropPayload(kSlotPayload, &payload, sizeof payload);
            char name[96];
            emoji_display(who.name, name, sizeof name);
            ImGui::TextUnformatted(label);
            ImGui::SameLine(0.0f, 28.0f);
            ImGui::TextUnformatted(name);
            ImGui::SameLine(0.0f, 28.0f);
            ImGui::TextColored(col(v.th, 13), "%s", who.is_host ? "Host" : sec.spectator ? "Watching" : "Connected");
            ImGui::EndDragDropSource();
        }
    }

    ImGui::TableNextColumn();
    text_centred_in_row(ImGui::GetStyleColorVec4(ImGuiCol_Text), label);

    ImGui::TableNextColumn();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (kRowHeight - ImGui::GetTextLineHeight()) * 0.5f);
    if (occupied) {
        np_draw_country_flag(v.th, who.country);
        char name[96];
        emoji_display(who.name, name, sizeof name);
        ImGui::TextUnformatted(name);
        if (!who.is_self)
            np_player_menu(v.m, v.th, who.account, who.name, nullptr);
        // Only the second player seat can bring a card, and only under the "psx" profile, so the
        // icon is tied to row 1 of the player table.
        if (!sec.spectator && r == 1 && v.t->memcard_offer_set && psx_profile(v.m))
            memcard_icon(v, who);
    } else {
        ImGui::TextColored(col(v.th, 12), "%s", sec.spectator ? "Open seat" : "Open slot");
    }

    ImGui::TableNextColumn();
    status_cell(v, sec, who, occupied);

    ImGui::TableNextColumn();
    // A dash stands for an empty seat, for the local player and for a negative latency.
    if (!occupied || who.is_self || who.latency_ms < 0) {
        text_centred_in_row(col(v.th, 12), "\u2014");
    } else {
        char ms[24];
        std::snprintf(ms, sizeof ms, "%d ms", who.latency_ms);
        text_centred_in_row(ImGui::GetStyleColorVec4(ImGuiCol_Text), ms);
    }

    ImGui::TableNextColumn();
    kick_cell(v, sec, who, occupied, slot);
}

// Shows the rows from first up to, but not including, end of one section, so two tables can share
// a section, as the link mode does with its consoles.
void seats_table(const SeatsView& v, const char* id, const char* title, int section, int first, int end)
{
    const SeatSection& sec = v.sections[section];
    if (title)
        ImGui::TextColored(col(v.th, 12), "%s", title);
    const ImGuiTableFlags flags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp;
    if (!ImGui::BeginTable(id, 6, flags))
        return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32.0f);
    ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40.0f);
    ImGui::TableSetupColumn(sec.spectator ? "Spectator" : "Player", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100.0f);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72.0f);
    ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56.0f);
    ImGui::TableHeadersRow();
    // The range is cut to the seats that exist. Console B asks for rows 2 to 4; in a room of three
    // seats only row 2 is drawn.
    for (int r = std::max(first, 0); r < std::min(end, sec.row_count); ++r) {
        // The widgets have the same names in every row, so the slot number is what keeps their
        // ImGui ids apart.
        ImGui::PushID(sec.base_slot + r);
        ImGui::TableNextRow(ImGuiTableRowFlags_None, kRowHeight);
        seat_row(v, section, r);
        ImGui::PopID();
    }
    ImGui::EndTable();
}

// Tells which BIOS the session will use, judged from the occupied player seats alone. Without the
// host in one of them no note is drawn.
void bios_note(const LauncherModel* m, const LauncherTheme* th, const LobbySnapshot& s)
{
    const RecompLauncherCNetplayMember* host = nullptr;
    bool all_retail = true;
    for (int i = 0; i < s.seat_count; ++i) {
        if (!s.seat_occupied[i])
            continue;
        const RecompLauncherCNetplayMember& who = s.seats[i];
        if (who.is_host && !host)
            host = &who;
        // A player without a valid offer counts as lacking the retail BIOS, so silence never leads
        // to the "all agree" text.
        if (!who.bios_offer_valid || !who.can_scph1001)
            all_retail = false;
    }
    if (!host)
        return;
    // The host's own choice is tested first and settles the matter; the other players count only
    // when he has the retail BIOS. A retail host with one guest lacking it gives the third text.
    const bool host_openbios = !host->bios_offer_valid || !host->can_scph1001;
    std::string text;
    int colour = 13;
    if (host_openbios)
        text = "Host has selected OpenBIOS for this session.";
    else if (all_retail)
        text = "All users agree on the retail BIOS for this session.";
    else {
        text = "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.";
        colour = 14;
    }
    ImGui::Spacing();
    launcher_wrapped_text(col(th, colour), (text + kBiosNote).c_str());
}

void swap_notes(const RecompLauncherCNetplayCallbacks* t, const LauncherTheme* th)
{
    if (t->seat_swap_outgoing) {
        // State 1 is a request still waiting. A refusal, -1, stays on screen until OK is pressed,
        // while state 2 is cleared at once without a message.
        const int state = t->seat_swap_outgoing(t->ctx);
        if (state == -1) {
            ImGui::TextColored(col(th, 14), "%s", "That player kept their seat.");
            ImGui::SameLine();
            if (ImGui::SmallButton("OK##swapres") && t->seat_swap_clear)
                t->seat_swap_clear(t->ctx);
        } else if (state == 2) {
            if (t->seat_swap_clear)
                t->seat_swap_clear(t->ctx);
        } else if (state == 1) {
            ImGui::TextColored(col(th, 12), "%s", "Waiting for the other player to accept the seat swap\u2026");
        }
    }
    const double now = ImGui::GetTime();
    // Adding 1 after the cut rounds the rest up: 12.3 seconds left reads 13, and the last moment
    // reads 1 instead of 0.
    if (now < s_swap_decline_until)
        ImGui::TextColored(col(th, 12), "Declining seat requests for another %d s.",
                           int(s_swap_decline_until - now) + 1);
}

void seats_panel(LauncherModel* m, const LauncherTheme* th, const LobbySnapshot& s)
{
    const RecompLauncherCNetplayCallbacks* t = m->netplay;
    ImGui::TextColored(col(th, 10), "%s", "PLAYERS");
    ImGui::SameLine();
    ImGui::TextColored(col(th, 12), "  %d / %d seated", s.seated, s.seat_count);
    if (m->netplay_status[0])
        launcher_wrapped_text(col(th, 14), m->netplay_status);
    ImGui::Spacing();

    // The order is fixed: index 0 holds the players and index 1 the spectators, and the
    // seats_table calls below name them by these numbers.
    SeatSection sections[2] = {
        {s.seats, s.seat_occupied, s.seat_count, 0, false, "P"},
        {s.spectators, s.spectator_occupied, s.spectator_count,
         s.spectator_base, true, "S"},
    };
    const bool spectators = s.spectator_count > 0;
    // Without spectator seats only one section is passed on, so neither a drop nor a slot lookup
    // can reach the empty second one.
    const SeatsView v{m, th, t, sections, spectators ? 2 : 1, &s};

    if (s.link_mode) {
        ImGui::TextColored(col(th, 7), "%s", "Link mode lobby");
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::TextColored(col(th, 12), "%s", " \u2014 two linked consoles, 2 players each");
        seats_table(v, "lobby_players_a", "Console A \u2014 Players 1 & 2", 0, 0, 2);
        ImGui::Spacing();
        const int end_b = std::min(s.seat_count, 4);
        seats_table(v, "lobby_players_b", "Console B \u2014 Players 3 & 4", 0, 2, end_b);
        // The seat count is tested before the seats themselves, so seat 3 is not read in a room of
        // three: if seat 2 is free, the second test already decides, and if it is taken, the last
        // one stops there.
        const bool b_empty = s.seat_count < 3 || (s.seat_count == 3 && !s.seat_occupied[2]) ||
                             (!s.seat_occupied[2] && !s.seat_occupied[3]);
        if (b_empty)
            launcher_wrapped_text(col(th, 12),
                                  "Console B is empty \u2014 the match will start as a standard 2-player race.");
    } else {
        seats_table(v, "lobby_players", spectators ? "Players" : nullptr, 0, 0, s.seat_count);
    }

    // Spells out the state in which memcard_icon shows the card as in. Both must follow the same
    // conditions, or the note and the icon would contradict each other.
    if (s.seat_count >= 2 && s.seat_occupied[1] && t->memcard_offer_set && psx_profile(m)) {
        const RecompLauncherCNetplayMember& p2 = s.seats[1];
        const bool allowed = !t->guest_memcard_get || t->guest_memcard_get(t->ctx) != 0;
        if (p2.memcard_offer_valid && p2.has_card && p2.share_card && allowed) {
            char name[96];
            emoji_display(p2.name, name, sizeof name);
            ImGui::TextColored(col(th, 12), "P2 (%s) brings their memory card \u2014 it is slot 2 for everyone this match.",
                               name);
        }
    }

    if (spectators) {
        ImGui::Spacing();
        seats_table(v, "lobby_spectators", "Spectators", 1, 0, s.spectator_count);
        // Looks for a host among the spectators. The wording depends on whether that is the local
        // player, and one note is enough, so the search stops at the first.
        for (int i = 0; i < s.spectator_count; ++i) {
            if (!s.spectator_occupied[i] || !s.spectators[i].is_host)
                continue;
            launcher_wrapped_text(col(th, 12),
                                  s.spectators[i].is_self
                                      ? "You are hosting from the spectator table: you keep save states and the host "
                                        "controls; your controller is not in the game."
                                      : "The host is spectating and still runs the match.");
            break;
        }
    }

    if (psx_profile(m))
        bios_note(m, th, s);
    swap_notes(t, th);
    if (s.is_host && (t->move_member || t->kick_member)) {
        ImGui::Spacing();
        launcher_wrapped_text(col(th, 12), spectators ? "Drag a row to move a player; drag between the tables to move "
                                                        "somebody in or out of play."
                                                      : "Drag a row to move a player to another seat.");
    }
}

void side_panel(LauncherModel* m, const LauncherTheme* th)
{
    const RecompLauncherCNetplayCallbacks* t = m->netplay;
    // The panel needs sending, counting and reading together; if one of the three is missing, a
    // plain note takes its place.
    if (t->chat_send && t->chat_count && t->chat_get) {
        const ChatPanelIo io{t->ctx, t->chat_send, t->chat_count, t->chat_get};
        draw_chat_panel(m, th, &io, "lobby_chat", "CHAT", "Say hello \u2014 everyone in the room sees this.",
                        "Message the lobby\u2026", "Chat is not available in this room.", m->chat_input,
                        &m->chat_seen_seq, &m->chat_refocus);
        return;
    }
    ImGui::TextColored(col(th, 10), "%s", "CHAT");
    launcher_wrapped_text(col(th, 12), "This build does not have lobby chat.");
}

// Runs every frame and follows the netplay side: the question opens when a request is reported and
// closes when it is answered or withdrawn.
void swap_question(const RecompLauncherCNetplayCallbacks* t, const LobbySnapshot& s, const LauncherTheme* th)
{
    if (!t->seat_swap_incoming)
        return;
    char asker[64] = {};
    int seat = -1;
    const bool reported = t->seat_swap_incoming(t->ctx, asker, sizeof asker, &seat) != 0;
    asker[sizeof asker - 1] = '\0';
    const char* kTitle = "Swap seats?";
    // During the pause that "Keep my seat" starts, a request is answered with 0 before any popup
    // can open.
    if (reported && ImGui::GetTime() < s_swap_decline_until) {
        if (t->seat_swap_respond)
            t->seat_swap_respond(t->ctx, 0);
        return;
    }
    // Opened once only, since the request is reported again on each frame while it waits.
    if (reported && !ImGui::IsPopupOpen(kTitle))
        ImGui::OpenPopup(kTitle);
    if (!ImGui::BeginPopupModal(kTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    // The request went away while the question was open, so it closes by itself. EndPopup is still
    // due because BeginPopupModal returned true.
    if (!reported) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    char name[96];
    emoji_display(asker[0] ? asker : "Another player", name, sizeof name);
    ImGui::Text("%s wants to swap seats with you.", name);
    if (seat >= 0) {
        // Slots from spectator_base on belong to the spectators: with a base of 4, seat 5 reads
        // S2. A base of 0 means no such range, so each seat is named as a player seat.
        if (s.spectator_base > 0 && seat >= s.spectator_base)
            ImGui::TextColored(col(th, 12), "They are watching from S%d; you would move there and they would take your seat.",
                               seat - s.spectator_base + 1);
        else
            ImGui::TextColored(col(th, 12), "They are in P%d; you would move there.", seat + 1);
    }
    if (ImGui::Button("Swap", ImVec2(120.0f, 0.0f))) {
        if (t->seat_swap_respond)
            t->seat_swap_respond(t->ctx, 1);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Keep my seat", ImVec2(140.0f, 0.0f))) {
        if (t->seat_swap_respond)
            t->seat_swap_respond(t->ctx, 0);
        // Starts a pause of 30 seconds, so the same player or another cannot bring the question
        // straight back.
        s_swap_decline_until = ImGui::GetTime() + 30.0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Asks for the game copy as long as the snapshot says it is needed, the player has not chosen
// "Later" and the built-in picker is closed.
void rom_prompt(LauncherModel* m, const LauncherTheme* th, const LobbySnapshot& s)
{
    // Forgetting the dismissal here lets the prompt return if the need arises a second time.
    if (!s.local_needs_rom)
        s_lobby_rom_dismissed = 0;
    // The prompt gives way while the built-in picker is open and comes back afterwards if the copy
    // is still needed.
    const bool want = s.local_needs_rom && !s_lobby_rom_dismissed && !builtin_picker_open();
    if (!launcher_begin_flagged_modal("Game ROM needed", want))
        return;
    const char* title = m->title && m->title[0] ? m->title : "this game";
    const char* noun = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520.0f);
    ImGui::Text("Every player runs the match from their own copy of %s. Select your %s so the match can start.", title,
                noun);
    // A file was chosen and yet the prompt is still up, so its name is shown as the reason.
    if (m->rom_set && m->rom_file_name[0])
        ImGui::TextColored(col(th, 14), "%s is not a recognized copy of %s.", m->rom_file_name, title);
    ImGui::PopTextWrapPos();
    char label[96];
    std::snprintf(label, sizeof label, "Select %s\u2026", noun);
    if (ImGui::Button(label, ImVec2(180.0f, 0.0f)))
        lobby_pick_game_rom(m);
    ImGui::SameLine();
    if (ImGui::Button("Later", ImVec2(120.0f, 0.0f))) {
        s_lobby_rom_dismissed = 1;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

// Draws one frame of the room, and its order matters: pump the netplay side, take in errors,
// report local readiness, try a pending launch, and only then copy the room's state and draw from
// that copy. The seats, the swap question and the prompts thus all work on the same snapshot.
extern "C" void draw_lobby(LauncherModel* m, const LauncherTheme* th)
{
    if (!m || !th || m->netplay_available != 1 || !m->netplay)
        return;
    const RecompLauncherCNetplayCallbacks* t = m->netplay;
    if (m->netplay_view_labels && m->netplay_view_count >= 2) {
        np_display_size_combo(m);
        ImGui::Spacing();
    }
    if (t->pump)
        t->pump(t->ctx);
    np_ingest_last_error(m, t);
    // Repeated each frame, so a card changed in the settings reaches the room. The -1 stands where
    // memcard_icon passes 0 or 1 for the member's choice.
    if (psx_profile(m) && t->memcard_offer_set)
        t->memcard_offer_set(t->ctx, local_card_usable(m), -1);
    // Sent before the launch check below, which has np_try_launch ask the same
    // launcher_model_can_launch.
    if (t->local_can_launch_set)
        t->local_can_launch_set(t->ctx, launcher_model_can_launch(m));
    if (t->launch_pending && t->launch_pending(t->ctx) != 0)
        np_try_launch(m);
    // Without the in_lobby callback, only a room that np_joined_room marked as LAN counts as
    // entered.
    const bool in_lobby = t->in_lobby ? t->in_lobby(t->ctx) != 0 : m->netplay_launch_room != 0;
    if (!in_lobby) {
        ImGui::TextColored(col(th, 12), "%s", "Leaving lobby\u2026");
        return;
    }

    LobbySnapshot s;
    np_lobby_snapshot(m, t, &s);

    // Side by side from 920 pixels; narrower, the seats take the height their rows need (a group,
    // since a child cannot fit its content here) and the chat follows below.
    const float w = ImGui::GetContentRegionAvail().x;
    // The widths add up at the limit: the side panel takes 380 and the gap 20, which leaves 520 of
    // 920 pixels for the seats.
    const bool side_by_side = w >= 920.0f;
    if (side_by_side) {
        ImGui::BeginChild("lobby_seats", ImVec2(w - 400.0f, 0.0f), false, ImGuiWindowFlags_NoBackground);
        seats_panel(m, th, s);
        ImGui::EndChild();
    } else {
        // A group opens no id scope of its own, unlike the child window in the wide layout, so
        // PushID supplies one for the seat widgets.
        ImGui::PushID("lobby_seats");
        ImGui::BeginGroup();
        seats_panel(m, th, s);
        ImGui::EndGroup();
        ImGui::PopID();
    }
    if (side_by_side) {
        ImGui::SameLine(0.0f, 20.0f);
        ImGui::BeginChild("lobby_side", ImVec2(380.0f, 0.0f), false, ImGuiWindowFlags_NoBackground);
    } else {
        ImGui::Dummy(ImVec2(0.0f, 12.0f));
        // The chat needs a fixed height here, because it stands below content whose height varies
        // with the number of seats.
        ImGui::BeginChild("lobby_side", ImVec2(w, 320.0f), false, ImGuiWindowFlags_NoBackground);
    }
    side_panel(m, th);
    ImGui::EndChild();

    // The dialogs come after EndChild, so their popups belong to the surrounding window and behave
    // alike in both layouts.
    draw_lobby_settings_dialog(m, th);
    swap_question(t, s, th);
    rom_prompt(m, th, s);
    draw_lobby_mods_dialogs(m, th, &s);
}
