// Controller-pak cards: the pak kind of a port and, with a Transfer Pak attached, its Game Boy
// cartridge and battery save.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "input/runtime_ui.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"

// Draws one controller port's pak in immediate mode, reading the launcher model afresh each frame
// and sending clicks back through launcher_model calls. draw_pak_card frames a port and adds
// pak_body_transfer when a Transfer Pak is attached, while pak_kind_picker is the combo that
// attaches or detaches it. launcher_pak_cards_per_row works out how many cards fit side by side.
// The pictures are shared textures, and one that has no id leaves a gap of the same size.
extern LauncherTexture g_tpak, g_cart[5];

namespace {

ImVec4 colour(const LauncherTheme* t, int index)
{
    // The index counts colour entries from bg, which is 0, so the order of the theme's colour
    // members matters to the callers here.
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

// The picture fitted into the box, keeping its shape; an empty space of the box's size without one.
void fitted_image(const LauncherTexture& tex, float box_w, float box_h)
{
    if (tex.id == 0 || tex.width < 1 || tex.height < 1) {
        ImGui::Dummy(ImVec2(box_w, box_h));
        return;
    }
    // The smaller ratio wins, so neither side leaves the box: a 200x100 picture in an 88x112 box
    // scales by 0.44 to 88x44.
    const float s = std::min(box_w / float(tex.width), box_h / float(tex.height));
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex.id)),
                 ImVec2(float(tex.width) * s, float(tex.height) * s));
}

std::string file_part(const char* path)
{
    // A null path becomes an empty string. Both slash kinds count as separators, and a path
    // without one is returned whole.
    const std::string p = path ? path : "";
    const size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

extern "C" void pak_kind_picker(LauncherModel* m, int port, float width)
{
    if (!m)
        return;
    const bool attached = launcher_model_tpak_enabled(m, port) != 0;
    ImGui::PushID("pak");
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##pakkind", launcher_i18n_text(attached ? "Transfer Pak" : "None"))) {
        // The model call is a toggle, so it runs just when the choice differs from the current
        // state. Picking the entry that is already selected would otherwise flip the pak the wrong
        // way.
        if (ImGui::Selectable(launcher_i18n_text("None"), !attached) && attached)
            launcher_model_toggle_tpak(m, port);
        if (ImGui::Selectable(launcher_i18n_text("Transfer Pak"), attached) && !attached)
            launcher_model_toggle_tpak(m, port);
        ImGui::EndCombo();
    }
    ImGui::PopID();
}

extern "C" void pak_body_transfer(LauncherModel* m, const LauncherTheme* t, int port)
{
    if (!m || !t || port < 0 || port >= 4)
        return;
    const RecompLauncherCSettings& s = m->settings;
    const char* rom = s.tpak_rom_path[port];
    const char* save = s.tpak_save_path[port];
    // Taken once before the buttons, so the layout below stays the same for the rest of this frame
    // even when a click changes the cartridge.
    const bool cart = rom[0] != '\0';
    const RecompLauncherCTpakCart& info = m->tpak_info[port];
    const bool valid = m->tpak_info_valid[port] != 0;
    const float w = std::min(ImGui::GetContentRegionAvail().x, 420.0f);
    // The right column starts 100 pixels in, beside the 88-pixel picture: a 420-pixel card gives
    // 320-pixel buttons, and 80 is the floor.
    const float button_w = std::max(80.0f, w - 100.0f);
    const ImVec2 at = ImGui::GetCursorPos();

    ImGui::SetCursorPos(at);
    fitted_image(g_tpak, 88.0f, 112.0f);
    ImGui::SetCursorPos(ImVec2(at.x + 100.0f, at.y));
    // Colours 1 to 4 pick their own cartridge picture. An empty slot, unread cartridge data or a
    // value outside that range falls back to picture 0, which keeps the index inside g_cart.
    const int shade = valid && cart && info.cart_colour >= 1 && info.cart_colour <= 4 ? info.cart_colour : 0;
    fitted_image(g_cart[shade], 28.0f, 28.0f);

    // The file name stands in until the cartridge data supplies a title.
    std::string title = cart ? file_part(rom) : launcher_i18n_text("Empty");
    if (valid && info.cart_title[0])
        title = info.cart_title;
    ImGui::SetCursorPos(ImVec2(at.x + 132.0f, at.y + 2.0f));
    // The text starts 32 pixels right of the buttons, past the small cartridge picture, so it gets
    // 32 pixels less to end at the same edge.
    ImGui::TextColored(colour(t, cart ? 11 : 12), "%s", launcher_elide_left(title.c_str(), button_w - 32.0f).c_str());
    char owner[96];
    if (!cart)
        std::snprintf(owner, sizeof owner, "%s", launcher_i18n_text("No cartridge"));
    else if (!valid || !info.owner_name[0])
        std::snprintf(owner, sizeof owner, "%s", launcher_i18n_text("No save data"));
    else if (info.owner_id[0])
        std::snprintf(owner, sizeof owner, "%s  \u00b7  ID %s", info.owner_name, info.owner_id);
    else
        std::snprintf(owner, sizeof owner, "%s", info.owner_name);
    ImGui::SetCursorPos(ImVec2(at.x + 132.0f, at.y + 2.0f + ImGui::GetTextLineHeight() + 4.0f));
    ImGui::TextColored(colour(t, 12), "%s", launcher_elide_left(owner, button_w - 32.0f).c_str());

    ImGui::PushID(port);
    ImGui::SetCursorPos(ImVec2(at.x + 100.0f, at.y + 48.0f));
    if (ImGui::Button(launcher_i18n_text(cart ? "Change cartridge..." : "Insert cartridge..."),
                      ImVec2(button_w, 28.0f))) {
        static const char* const kCarts[] = {"*.gb", "*.gbc"};
        // A path longer than the settings hold is refused by the picker, never cut.
        char path[sizeof s.tpak_rom_path[0]] = {};
        if (launcher_pick_file("Select Game Boy cartridge", kCarts, 2, "Game Boy cartridge (.gb .gbc)", path,
                               sizeof path) == 1 &&
            path[0])
            launcher_model_set_tpak_rom(m, port, path);
    }
    // The picture is 112 high and the buttons end above that, at 76 or 106, so it sets the lowest
    // point unless the save section follows.
    float bottom = at.y + 112.0f;
    if (cart) {
        ImGui::SetCursorPos(ImVec2(at.x + 100.0f, at.y + 80.0f));
        if (ImGui::Button(launcher_i18n_text("Remove"), ImVec2(button_w, 26.0f))) {
            // Remove takes out the cartridge but keeps the pak: if clearing also switched the pak
            // off, the toggle switches it on again.
            launcher_model_clear_tpak(m, port);
            if (!launcher_model_tpak_enabled(m, port))
                launcher_model_toggle_tpak(m, port);
        }
        ImGui::SetCursorPos(ImVec2(at.x, at.y + 122.0f));
        ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text("Battery save"));
        const std::string shown =
            save[0] ? file_part(save) : std::string(launcher_i18n_text("Default (runtime chooses)"));
        ImGui::TextUnformatted(launcher_elide_left(shown.c_str(), w).c_str());
        // Two buttons and the gap between them fill the width: with 420 and a gap of 12, each is
        // 204 wide.
        const float half = (w - t->space_m) * 0.5f;
        if (ImGui::Button(launcher_i18n_text("Browse save..."), ImVec2(half, 26.0f))) {
            static const char* const kSaves[] = {"*.srm"};
            char path[sizeof s.tpak_save_path[0]] = {};
            if (launcher_pick_file("Select battery save", kSaves, 1, "Game Boy battery save (.srm)", path,
                                   sizeof path) == 1 &&
                path[0])
                launcher_model_set_tpak_save(m, port, path);
        }
        ImGui::SameLine(0.0f, t->space_m);
        if (ImGui::Button(launcher_i18n_text("Use default"), ImVec2(half, 26.0f)))
            launcher_model_set_tpak_save(m, port, "");
        bottom = std::max(bottom, ImGui::GetCursorPosY());
    }
    ImGui::PopID();
    // Absolute positioning leaves the cursor wherever the last item was placed. Moving it below
    // the content and submitting an empty item makes the parent count the full width and height.
    ImGui::SetCursorPos(ImVec2(at.x, bottom));
    ImGui::Dummy(ImVec2(w, 0.0f));
}

extern "C" void draw_pak_card(LauncherModel* m, const LauncherTheme* t, int port, float width)
{
    if (!m || !t || port < 0 || port >= 4)
        return;
    // The port number keeps the child names of different cards apart, and each begin_child_grow is
    // matched by an end with the same name, inner first.
    char outer[16], inner[16];
    std::snprintf(outer, sizeof outer, "pk%d", port);
    std::snprintf(inner, sizeof inner, "pak%d", port);
    launcher_imgui::begin_child_grow(outer, width, ImGuiWindowFlags_NoBackground);
    launcher_imgui::begin_child_grow(inner, 0.0f, ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PushID(port);
    const bool attached = launcher_model_tpak_enabled(m, port) != 0;
    char heading[96];
    std::snprintf(heading, sizeof heading, "%s %d - %s", launcher_i18n_text("PLAYER"), port + 1,
                  launcher_i18n_text(attached ? "Transfer Pak" : "None"));
    // Uppercases ASCII letters alone, so the bytes of translated UTF-8 text pass through
    // unchanged.
    for (char* c = heading; *c; ++c)
        if (*c >= 'a' && *c <= 'z')
            *c = char(*c - 'a' + 'A');
    eyebrow_tracked(heading, t);
    if (attached)
        pak_body_transfer(m, t, port);
    ImGui::PopID();
    launcher_imgui::end_child_grow(inner);
    launcher_imgui::end_child_grow(outer);
}

extern "C" int launcher_pak_cards_per_row(float avail_width, float gap, int cards)
{
    if (cards < 1)
        return 1;
    // n cards need n * 300 plus n - 1 gaps, so one gap is added to the width before dividing: 940
    // with a gap of 20 gives 960 / 320 = 3. The clamp then keeps the result between 1 and the
    // number of cards.
    const int fit = int((avail_width + gap) / (300.0f + gap));
    return std::clamp(fit, 1, cards);
}
