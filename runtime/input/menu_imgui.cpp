// The in-game settings menu drawn with Dear ImGui. Keyboard and gamepad navigation stay with the
// model's own input codes; the pointer acts on rows directly and shares the model's selection.
#include "input/menu_provider.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

namespace {

// Measurements for one frame of draw_menu. layout_for rebuilds them each time from a freshly
// loaded theme, so touch scaling does not build up from frame to frame.
struct Layout {
    LauncherTheme theme;
    bool touch;
    // Space kept free on both sides together, subtracted once: a 1280 pixel wide display leaves at
    // most 1232 with a margin of 48.
    float margin;
    ImVec2 max_size;
    // Window width, not display width, from which sections and items stand side by side; below it
    // they take turns in one pane.
    float two_pane_min;
};

ImVec4 col(const LauncherThemeColor& c, float alpha_scale = 1.f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }
// GetColorU32 also multiplies in the style's alpha, so text drawn straight to the draw list fades
// inside BeginDisabled along with ordinary widgets.
ImU32 col32(const LauncherThemeColor& c, float alpha_scale = 1.f) { return ImGui::GetColorU32(col(c, alpha_scale)); }

// The page of a section opens at its first row; the focus stays where it is.
void make_section_current(RecompRuntimeUi* ui, size_t index)
{
    // Keeps the open folder and the selected row when the current section is clicked again,
    // instead of throwing the page back to its top.
    if (ui->section == index)
        return;
    ui->section = index;
    ui->folder[0] = 0;
    ui->folder_depth = 0;
    ui->selected = 0;
}

// recomp_runtime_ui_adjust_current takes no row index, so pointer code has to select a row before
// calling it. in_section is set as well because draw_items marks a row just while it is nonzero.
void select_row(RecompRuntimeUi* ui, size_t row)
{
    ui->selected = row;
    ui->in_section = 1;
}

// Serves both layouts. Hovering is enough to make a section current. A click does the same beside
// the item pane, but in list mode, where the items are not visible, it enters the section instead.
void draw_sections(RecompRuntimeUi* ui, const LauncherTheme& t, bool list_mode)
{
    for (size_t i = 0; i < ui->section_count; ++i) {
        ImGui::PushID(int(i));
        const bool clicked = ImGui::Selectable(ui->sections[i], ui->section == i, 0, ImVec2(0, t.row_height));
        const bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        if (clicked && list_mode) {
            recomp_runtime_ui_enter_section(ui, i);
        } else if (clicked || (hovered && ui->section != i)) {
            make_section_current(ui, i);
        }
    }
}

// The value column of an item row.
void item_value_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buf, size_t cap)
{
    if (item->kind == RECOMP_RUNTIME_UI_TEXT) {
        recomp_runtime_ui_current_text(ui, item, buf, cap);
        if (!buf[0])
            std::snprintf(buf, cap, "(not set)");
        return;
    }
    if (item->kind == RECOMP_RUNTIME_UI_ACTION) {
        std::snprintf(buf, cap, "OPEN");
        return;
    }
    int v = 0;
    // Returning here keeps the placeholder 0 in v from being printed as if it were a real setting.
    if (!recomp_runtime_ui_current_value(ui, item, &v)) {
        std::snprintf(buf, cap, "Unavailable");
        return;
    }
    if (item->kind == RECOMP_RUNTIME_UI_CHOICE && item->labels) {
        const char* label = nullptr;
        // With a values array the stored number is searched for and its position picks the label:
        // values {0, 2, 5} and v = 2 give labels[1].
        if (item->values) {
            for (size_t i = 0; i < item->label_count && !label; ++i)
                if (item->values[i] == v)
                    label = item->labels[i];
        } else if (v >= item->min && size_t(int64_t(v) - item->min) < item->label_count) {
            // Without values, labels run consecutively from min: min 2 and v 3 give labels[1]. A v
            // below min is turned away before the difference becomes an unsigned index, and the
            // 64-bit subtraction keeps far-apart numbers from overflowing.
            label = item->labels[int64_t(v) - item->min];
        }
        std::snprintf(buf, cap, "%s", label ? label : "Unavailable");
    } else if (item->kind == RECOMP_RUNTIME_UI_TOGGLE) {
        std::snprintf(buf, cap, "%s", v ? "On" : "Off");
    } else if (item->id && std::strcmp(item->id, "input.gyro_sensitivity") == 0) {
        // Stored in hundredths: 150 is shown as 1.50x.
        std::snprintf(buf, cap, "%.2fx", v / 100.0);
    } else {
        std::snprintf(buf, cap, "%d", v);
    }
}

// The edit field of a text item; ends text entry on Enter (committed), Escape or another widget.
void draw_edit_field(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const LauncherTheme& t, bool touch,
                     ImVec2 row, float row_w, float e)
{
    const float frame_h = ImGui::GetFrameHeight();
    const float w = touch ? std::clamp(0.42f * row_w, 240.f, 520.f) : 200.f;
    const float h = touch ? std::max(0.72f * e, frame_h) : frame_h;
    ImGui::SetCursorScreenPos(ImVec2(row.x + row_w - t.space_m - w, row.y + (e - h) * 0.5f));
    // Focus is requested for the next widget, so this has to come before the InputText. Once some
    // widget is active the request stops, and a widget the user has moved to keeps its focus.
    if (!ImGui::IsAnyItemActive())
        ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(w);
    // InputText takes no height, but its frame is the font size plus twice the vertical padding.
    // For h = 80 and a 40 pixel font the padding becomes 20, and 40 + 2 * 20 = 80.
    if (touch)
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(ImGui::GetStyle().FramePadding.x, std::max(0.f, (h - ImGui::GetFontSize()) * 0.5f)));
    const bool enter = ImGui::InputText("##edit", ui->text_buf, sizeof ui->text_buf,
                                        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    if (touch)
        ImGui::PopStyleVar();
    const bool active = ImGui::IsItemActive();
    if (enter) {
        recomp_runtime_ui_commit_text(ui, item, ui->text_buf);
        ui->text_active = 0;
    } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        ui->text_active = 0;
    } else if (!active && ImGui::IsAnyItemActive()) {
        // Reached just when a different widget is active, and nothing is committed. If no widget
        // is active yet, as in the frame that first asks for focus, text entry stays open; without
        // that condition the field would close before it could be used.
        ui->text_active = 0;
    }
}

// Draws the current page, one row per model entry. A setting is a Selectable with a hidden label
// across the full row; title, value and help are painted on it through the draw list, and buttons
// or the edit field are placed over it, all relative to the saved row position.
void draw_items(RecompRuntimeUi* ui, const LauncherTheme& t, bool touch)
{
    const size_t count = recomp_runtime_ui_page_entry_count(ui);
    const ImGuiStyle& style = ImGui::GetStyle();
    for (size_t i = 0; i < count; ++i) {
        char name[96] = {};
        const RecompRuntimeUiItem* item = recomp_runtime_ui_page_entry(ui, i, name, sizeof name);
        const bool selected = ui->in_section && ui->selected == i;
        ImGui::PushID(int(i));
        if (!item) {
            char label[112];
            std::snprintf(label, sizeof label, "%s  >", name);
            const bool clicked = ImGui::Selectable(label, selected, 0, ImVec2(0, t.row_height));
            const bool hovered = ImGui::IsItemHovered();
            // Popped before the click is handled, so the early return below leaves the ID stack
            // balanced.
            ImGui::PopID();
            if (clicked) {
                select_row(ui, i);
                // Entering a folder replaces the page, while count and the remaining indices
                // belong to the old one, so drawing stops until the next frame.
                if (recomp_runtime_ui_enter_folder(ui, i))
                    return;
            } else if (hovered) {
                select_row(ui, i);
            }
            continue;
        }

        char value[128];
        item_value_text(ui, item, value, sizeof value);
        const bool enabled = recomp_runtime_ui_item_enabled(ui, item) != 0;
        const bool has_help = item->help && item->help[0];
        const float e = t.row_height + (has_help ? t.space_s : 0.f);
        const float f = touch ? std::max(0.9f * e, 76.f) : 38.f;
        const float g = touch ? 12.f : 6.f;
        const bool range = item->kind == RECOMP_RUNTIME_UI_RANGE;
        // Room on the right for both buttons, the gap and the edge inset: 6 + 2 * 38 = 82 plus
        // space_s without touch. A disabled range keeps it although its buttons are not drawn, so
        // its value does not jump sideways.
        const float reserve = range ? g + 2 * f + t.space_s : 0.f;
        const bool editing = selected && enabled && item->kind == RECOMP_RUNTIME_UI_TEXT && ui->text_active;

        // Disabled rows report neither clicks nor hover, so the pointer cannot select them.
        if (!enabled)
            ImGui::BeginDisabled();
        const ImVec2 row = ImGui::GetCursorScreenPos();
        const float row_w = ImGui::GetContentRegionAvail().x;
        // Lets the buttons or the edit field drawn later inside the row receive the pointer;
        // otherwise the Selectable, submitted first, would claim it.
        const ImGuiSelectableFlags overlap =
            (range || item->kind == RECOMP_RUNTIME_UI_TEXT) ? ImGuiSelectableFlags_AllowItemOverlap : 0;
        if (ImGui::Selectable("##setting", selected, overlap, ImVec2(row_w, e))) {
            select_row(ui, i);
            // A range changes through its own buttons, so clicking its row just selects it; other
            // kinds get a step of +1.
            if (!range)
                recomp_runtime_ui_adjust_current(ui, +1, 1, 0);
        } else if (ImGui::IsItemHovered()) {
            select_row(ui, i);
        }

        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImU32 title_col = enabled ? col32(t.text) : col32(t.text_dim, 0.65f);
        dl->AddText(ImVec2(row.x + t.space_m, row.y + t.space_s), title_col, item->title ? item->title : "");
        if (!editing) {
            const float tw = ImGui::CalcTextSize(value).x;
            const ImU32 vc = (selected && enabled) ? col32(t.highlight) : col32(t.text_dim);
            dl->AddText(ImVec2(row.x + row_w - t.space_m - reserve - tw, row.y + t.space_s), vc, value);
        }
        if (has_help)
            dl->AddText(ImVec2(row.x + t.space_m, row.y + t.space_s + ImGui::GetTextLineHeight() + 2),
                        col32(t.text_dim), item->help);

        if (editing)
            draw_edit_field(ui, item, t, touch, row, row_w, e);
        if (range && enabled) {
            const float frame_h = touch ? std::max(0.72f * e, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
            ImGui::SetCursorScreenPos(ImVec2(row.x + row_w - t.space_s - 2 * f - g, row.y + (e - frame_h) * 0.5f));
            if (ImGui::Button("-", ImVec2(f, frame_h))) {
                // The button may belong to a row that is not selected yet, and the adjustment
                // would then change another setting.
                select_row(ui, i);
                recomp_runtime_ui_adjust_current(ui, -1, 1, 0);
            }
            ImGui::SameLine(0, g);
            if (ImGui::Button("+", ImVec2(f, frame_h))) {
                select_row(ui, i);
                recomp_runtime_ui_adjust_current(ui, +1, 1, 0);
            }
        }
        if (!enabled)
            ImGui::EndDisabled();
        // Buttons and the edit field leave the cursor somewhere inside the row, so the start of
        // the next row is set from the saved position.
        ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + e + style.ItemSpacing.y));
        ImGui::PopID();
    }
}

void draw_toast(RecompRuntimeUi* ui, const LauncherTheme& t)
{
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, t.space_l), ImGuiCond_Always, ImVec2(0.5f, 0.f));
    // Replaces the alpha of the WindowBg colour pushed below, so opacity fades the background
    // while text and border keep their own alpha.
    ImGui::SetNextWindowBgAlpha(0.92f * ui->opacity);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.radius_l);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(t.space_l, t.space_m));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(t.panel));
    ImGui::PushStyleColor(ImGuiCol_Border, col(t.highlight, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("##recomp-runtime-ui-toast", nullptr, flags)) {
        if (ui->toast_title[0])
            ImGui::TextColored(col(t.highlight), "%s", ui->toast_title);
        if (ui->toast_title[0] && ui->toast_body[0])
            ImGui::Separator();
        if (ui->toast_body[0])
            ImGui::TextUnformatted(ui->toast_body);
    }
    // End is due even when Begin returns false, and the pops must match the three colours and
    // three variables pushed above.
    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
}

// Picks fixed sizes, or for touch scales the theme by the shorter display side, so turning the
// display keeps the row height. At 1200 pixels a row is 0.085 * 1200 = 102 high; below about 1082
// the minimum of 92 holds, above about 1459 the maximum of 124.
Layout layout_for(const RecompRuntimeUi* ui, ImVec2 display)
{
    Layout l{};
    launcher_theme_by_name(&l.theme, ui->desc.system);
    l.touch = ui->desc.touch;
    if (!l.touch) {
        l.margin = 48.f;
        l.max_size = ImVec2(780.f, 680.f);
        l.two_pane_min = 640.f;
        return l;
    }
    const float d = std::min(display.x, display.y);
    const float r = std::clamp(0.085f * d, 92.f, 124.f);
    // Spacing and radii grow by the same factor as the row. It is taken before the theme's row
    // height is overwritten, and needs that height to be nonzero.
    const float k = r / l.theme.row_height;
    l.theme.space_s *= k;
    l.theme.space_m *= k;
    l.theme.space_l *= k;
    l.theme.radius_s *= k;
    l.theme.radius_l *= k;
    l.theme.row_height = r;
    l.margin = 2.f * std::max(0.025f * d, 20.f);
    l.max_size = display;
    l.two_pane_min = 900.f;
    return l;
}

// The status line counts 1/60 s frames whatever the display rate; the fraction carries over.
void count_down_status(RecompRuntimeUi* ui, float dt)
{
    // At 144 Hz a frame counts as about 0.42: the first two take nothing off, the third reaches
    // 1.25, removes one and carries 0.25.
    const float step = dt * 60.f;
    if (!(step > 0.f))
        return;
    const float total = step + ui->status_carry;
    const float whole = float(int64_t(total));
    // Clearing at or past the remaining count keeps the unsigned subtraction below from wrapping
    // around.
    if (whole >= float(ui->status_frames)) {
        ui->status_frames = 0;
        ui->status_carry = 0.f;
        return;
    }
    ui->status_frames -= uint32_t(whole);
    ui->status_carry = total - whole;
}

// Footer sizes are worked out before the panes, because the panes get a fixed height and take what
// the footer leaves. Clicks change the model in the middle of the frame, which is still finished
// so that each Begin and push gets its counterpart.
void draw_menu(RecompRuntimeUi* ui)
{
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 display = io.DisplaySize;
    if (display.x <= 0.f || display.y <= 0.f)
        return;
    const Layout l = layout_for(ui, display);
    const LauncherTheme& t = l.theme;

    // The background list lies behind the windows, so this darkens the game and not the menu.
    // Adding 0.5 rounds to nearest: dim 0.5 gives 128.
    ImGui::GetBackgroundDrawList()->AddRectFilled(
        ImVec2(0, 0), display, IM_COL32(0, 0, 0, int(ui->dim * 255.f + 0.5f)));

    const ImVec2 size(std::min(display.x - l.margin, l.max_size.x), std::min(display.y - l.margin, l.max_size.y));
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);

    const ImGuiStyle& style = ImGui::GetStyle();
    const float bar = l.touch ? std::max(1.5f * t.space_l, 30.f) : style.ScrollbarSize;
    const float grab = l.touch ? std::max(1.5f * t.space_l, 30.f) : style.GrabMinSize;
    // Pushed before Begin, because the window takes its padding and rounding from the style at
    // that moment.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.radius_l);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, t.radius_s);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, t.radius_s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(t.space_l, t.space_l));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(t.space_s, t.space_s));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(t.bg, 0.98f * ui->opacity));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, col(t.panel, 0.96f * ui->opacity));
    ImGui::PushStyleColor(ImGuiCol_Border, col(t.border));
    ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, col(t.text_dim));
    ImGui::PushStyleColor(ImGuiCol_Header, col(t.frame_hover));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, col(t.row_hover));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, col(t.accent_active));
    ImGui::PushStyleColor(ImGuiCol_Button, col(t.frame));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(t.frame_hover));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(t.accent_active));

    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings;
    // ImGui's own navigation would move a second focus beside the model's selection, so it is off
    // except during text entry.
    if (!ui->text_active)
        flags |= ImGuiWindowFlags_NoNavInputs;
    if (ImGui::Begin("##recomp-runtime-ui", nullptr, flags)) {
        if (l.touch) {
            const float d = std::min(display.x, display.y);
            const float want = std::clamp(0.036f * d, 34.f, 48.f);
            const float now = ImGui::GetFontSize();  // already includes the window and global scales
            ImGui::SetWindowFontScale(std::clamp(want / std::max(now, 1.f), 1.f, 4.f));
        }
        const float win_w = ImGui::GetWindowWidth();
        const float pad = ImGui::GetStyle().WindowPadding.x;

        ImGui::TextColored(col(t.highlight), "%s", ui->desc.title ? ui->desc.title : "Settings");
        if (ui->desc.subtitle && ui->desc.subtitle[0]) {
            const float sw = ImGui::CalcTextSize(ui->desc.subtitle).x;
            ImGui::SameLine(std::max(0.f, win_w - pad - sw));
            ImGui::TextDisabled("%s", ui->desc.subtitle);
        }
        ImGui::Separator();

        const float frame_h = ImGui::GetFrameHeight();
        const float button_h = l.touch ? std::max(0.82f * t.row_height, frame_h) : 0.f;
        // The footer: hint, status and the Resume button on one line where they fit; otherwise a
        // shorter hint, and the status on a line of its own above it.
        char hint[160];
        if (l.touch)
            std::snprintf(hint, sizeof hint, "Tap a section or setting");
        else
            std::snprintf(hint, sizeof hint, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                          ui->desc.confirm_hint ? ui->desc.confirm_hint : "Select",
                          ui->desc.back_hint ? ui->desc.back_hint : "Back");
        const float bw = std::max(2.f * t.space_l + ImGui::CalcTextSize("Resume").x, l.touch ? 320.f : 0.f);
        const float gap = ImGui::GetStyle().ItemSpacing.x;
        const float line_w = win_w - 2.f * pad;
        if (!l.touch && ImGui::CalcTextSize(hint).x + gap + bw > line_w)
            std::snprintf(hint, sizeof hint, "%s  Select    %s  Back",
                          ui->desc.confirm_hint ? ui->desc.confirm_hint : "Select",
                          ui->desc.back_hint ? ui->desc.back_hint : "Back");
        // Sampled once, because count_down_status may reach zero later in this frame and the
        // footer must be drawn as it was measured.
        const bool status_shown = ui->status_frames > 0;
        const bool status_own_line =
            status_shown &&
            ImGui::CalcTextSize(hint).x + gap + ImGui::CalcTextSize(ui->status).x + gap + bw > line_w;
        // The extra status line has to be counted here; the window has no scrollbar, and the
        // Resume button would otherwise slip past its lower edge.
        const float footer_h = (l.touch ? 2.f * t.space_s + button_h
                                        : ImGui::GetTextLineHeightWithSpacing() + t.space_l + 2.f) +
                               (status_own_line ? ImGui::GetTextLineHeightWithSpacing() : 0.f);
        // BeginChild reads a zero or negative height as relative to the remaining space, so a tiny
        // window still passes 1.
        const float content_h = std::max(1.f, ImGui::GetContentRegionAvail().y - footer_h);
        char page_title[96] = {};
        recomp_runtime_ui_page_title(ui, page_title, sizeof page_title);

        if (win_w >= l.two_pane_min) {
            const float side_w = l.touch ? std::clamp(0.2f * win_w, 280.f, 520.f) : 190.f;
            if (ImGui::BeginChild("##sections", ImVec2(side_w, content_h), true))
                draw_sections(ui, t, false);
            ImGui::EndChild();
            ImGui::SameLine();
            if (ImGui::BeginChild("##items", ImVec2(0, content_h), true)) {
                if (ui->folder_depth > 0) {
                    if (ImGui::SmallButton("< Back"))
                        recomp_runtime_ui_leave_folder(ui);
                    ImGui::SameLine();
                }
                ImGui::TextColored(col(t.highlight), "%s", page_title);
                ImGui::Separator();
                draw_items(ui, t, l.touch);
            }
            ImGui::EndChild();
        } else {
            if (ImGui::BeginChild("##content", ImVec2(0, content_h), true)) {
                if (ui->in_section) {
                    if (ImGui::SmallButton("< Back")) {
                        // Steps back one level at a time: leave_folder returns zero when no folder
                        // was left, and then the section itself is left.
                        if (!recomp_runtime_ui_leave_folder(ui))
                            recomp_runtime_ui_leave_section(ui);
                    }
                    ImGui::SameLine();
                    ImGui::TextUnformatted(page_title);
                    ImGui::Separator();
                    draw_items(ui, t, l.touch);
                } else {
                    draw_sections(ui, t, true);
                }
            }
            ImGui::EndChild();
        }

        ImGui::Separator();
        if (status_own_line) {
            ImGui::PushTextWrapPos(win_w - pad);
            ImGui::TextColored(col(t.highlight), "%s", ui->status);
            ImGui::PopTextWrapPos();
        }
        ImGui::TextDisabled("%s", hint);
        if (status_shown && !status_own_line) {
            ImGui::SameLine();
            ImGui::TextColored(col(t.highlight), "%s", ui->status);
        }
        if (status_shown)
            count_down_status(ui, io.DeltaTime);
        ImGui::SameLine(std::max(0.f, win_w - pad - bw));
        if (ImGui::Button("Resume", ImVec2(bw, button_h)))
            recomp_runtime_ui_close(ui);
    }
    ImGui::End();
    // Eleven colours and seven variables were pushed above; adding or removing a push means
    // changing these counts.
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(7);
}

}  // namespace

// Draws into the current ImGui context and expects the caller to have begun the frame with
// NewFrame and to call Render afterwards. The toast does not depend on the menu being open and is
// drawn after it.
extern "C" void recomp_runtime_ui_render_imgui(RecompRuntimeUi* ui)
{
    if (!ui || !ImGui::GetCurrentContext())
        return;
    if (ui->open)
        draw_menu(ui);
    if (recomp_runtime_ui_toast_visible(ui)) {
        LauncherTheme t{};
        launcher_theme_by_name(&t, ui->desc.system);
        draw_toast(ui, t);
    }
}
