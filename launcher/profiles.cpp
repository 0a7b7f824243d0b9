// The constant console profiles: vocabulary, controller layout, panels and media kind per console.
#include "launcher/launcher_model.h"

#include <initializer_list>

namespace {

// Each row pairs a label with a button id, and in all these tables the id equals the row's
// position. Ids mean something only within one console: 4 is Triangle here, A on the SNES pad and
// D-Pad Up on the N64 pad.
const LauncherButtonName kPsxPadButtons[] = {
    {"Up", 0},          {"Down", 1},           {"Left", 2},           {"Right", 3},
    {"Triangle", 4},    {"Circle", 5},         {"Cross", 6},          {"Square", 7},
    {"L1", 8},          {"L2", 9},             {"R1", 10},            {"R2", 11},
    {"L3", 12},         {"R3", 13},            {"Start", 14},         {"Select", 15},
    {"L-Stick Up", 16}, {"L-Stick Down", 17},  {"L-Stick Left", 18},  {"L-Stick Right", 19},
    {"R-Stick Up", 20}, {"R-Stick Down", 21},  {"R-Stick Left", 22},  {"R-Stick Right", 23},
};
const LauncherButtonName kSnesPadButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};
// The order differs from the other pads: the face buttons and Start come before the directions.
// kN64GamepadBindOrder refers to these ids, so renumbering a row means changing that list too.
const LauncherButtonName kN64PadButtons[] = {
    {"A", 0},        {"B", 1},           {"Z", 2},           {"Start", 3},        {"D-Pad Up", 4},
    {"D-Pad Down", 5}, {"D-Pad Left", 6}, {"D-Pad Right", 7}, {"L", 8},            {"R", 9},
    {"C-Up", 10},    {"C-Down", 11},     {"C-Left", 12},     {"C-Right", 13},     {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17},
};
const LauncherButtonName kGenesisPadButtons[] = {
    {"Up", 0}, {"Down", 1},  {"Left", 2}, {"Right", 3}, {"A", 4},  {"B", 5},
    {"C", 6},  {"Start", 7}, {"X", 8},    {"Y", 9},     {"Z", 10}, {"Mode", 11},
};
// The last number of each mode matches a count of rows from the top of kGenesisPadButtons: 8
// covers Up to Start, and 12 adds X, Y, Z and Mode. The extra buttons therefore have to stay at
// the end of that table.
const LauncherPadMode kGenesisPadModes[] = {{0, "3-Button", 8}, {1, "6-Button", 12}};
const LauncherButtonName kGbaPadButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
    {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9},
};
const LauncherButtonName kNesPadButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"Start", 6}, {"Select", 7},
};
// This is a pointer, not an array, so count() can't measure it and the two Game Boy profiles write
// 8 by hand. If the NES table changes length, those numbers must follow.
const LauncherButtonName* const kGbPadButtons = kNesPadButtons;  // the same eight buttons
const LauncherButtonName kNdsPadButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};
const LauncherButtonName kVbPadButtons[] = {
    {"Left Up", 0},  {"Left Down", 1},  {"Left Left", 2},  {"Left Right", 3},  {"Right Up", 4},
    {"Right Down", 5}, {"Right Left", 6}, {"Right Right", 7}, {"A", 8},          {"B", 9},
    {"L", 10},       {"R", 11},         {"Start", 12},     {"Select", 13},
};

// Lists button ids in plain table order. The 12 entries fill the 3 by 4 grid given in the SNES
// profile.
const int32_t kSnesGamepadBindOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Holds ids from kN64PadButtons, regrouped: D-pad, then A, B, Z and Start, then stick, C buttons,
// and last L and R. Each of the 18 ids appears once, matching the 3 by 6 grid in the N64 profile.
const int32_t kN64GamepadBindOrder[] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9};

// The names carry no ids, so position alone identifies a kind. Reordering them would change what a
// given index means.
const char* const kGbaScreenKindNames[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
const char* const kGbScreenKindNames[] = {
    "DMG", "Game Boy Pocket", "Game Boy Light", "Black & White", "Amber (Phosphor)", "Super Game Boy",
    "Super Game Boy (No Border)",
};
// The profile takes this list as a bare pointer without a count, so its length of two isn't passed
// along with it.
const char* const kNesRendererLabels[] = {"Accelerated", "Software"};

// The panel lists go into the profiles without a count, so the closing nullptr is their only end
// mark. Leaving it out would send a reader past the array.
const char* const kPanelsDashboardPsx[] = {"game", "controller", "save", nullptr};
const char* const kPanelsDashboardCommon[] = {"game", "controller", nullptr};
const char* const kPanelsDashboardN64[] = {"game", "controller", "tpak", nullptr};
const char* const kPanelsDashboardNds[] = {"game", "controller", "identity", nullptr};
const char* const kPanelsSettingsPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kPanelsSettingsSnes[] = {"video", "audio", "hotkeys", nullptr};
const char* const kPanelsSettingsN64[] = {"video", "audio", nullptr};
const char* const kPanelsSettingsGenesis[] = {"video", "audio", nullptr};
const char* const kPanelsSettingsGba[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
const char* const kPanelsSettingsNes[] = {"video", "audio", "system", nullptr};
const char* const kPanelsSettingsGb[] = {"video", "audio", "system", nullptr};
const char* const kPanelsSettingsNds[] = {"video", "audio", "input", nullptr};
const char* const kPanelsSettingsStub[] = {"video", "audio", "hotkeys", nullptr};
const char* const kPanelsControllerCommon[] = {"controller_config", nullptr};

// Unlike the panel lists, pattern lists travel with a count and have no closing nullptr; adding
// one would make count() include it. Extensions may overlap between consoles: "*.bin" is also in
// the Genesis, GBA and Virtual Boy lists, so it doesn't identify a console by itself.
const char* const kPsxPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
const char* const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
const char* const kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
const char* const kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
const char* const kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
const char* const kNesPatterns[] = {"*.nes"};
const char* const kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
const char* const kNdsPatterns[] = {"*.nds", "*.srl"};
const char* const kVbPatterns[] = {"*.vb", "*.vboy", "*.bin"};

// Builds a mask from single bit numbers, which must lie between 0 and 31 because the shift is done
// in 32 bits. Repeating a number changes nothing. bits({0, 2}) is 1 + 4 = 5.
constexpr uint32_t bits(std::initializer_list<int> list)
{
    uint32_t m = 0;
    for (int b : list)
        m |= 1u << b;
    return m;
}
// Sets all bits from lo to hi, both included: bit_range(0, 10) sets eleven bits, 0x7FF. If lo is
// above hi the mask is 0.
constexpr uint32_t bit_range(int lo, int hi)
{
    uint32_t m = 0;
    for (int b = lo; b <= hi; ++b)
        m |= 1u << b;
    return m;
}

// Takes the length from the array type at compile time, so a table can grow without touching its
// profile. A pointer doesn't match the parameter and fails to compile.
template <typename T, size_t N>
constexpr int32_t count(const T (&)[N])
{
    return static_cast<int32_t>(N);
}

}  // namespace

// Fields in declaration order: ids, buttons, images, players, adapter, key slots, pad modes, pad
// binds, bind grid, transfer pak, saves, preview, ws cells, disc based, fallback, hotkeys, panels,
// screen kinds, patterns, renderer labels, fixed rate, brand, wordmark.
extern "C" {

// The values are matched to fields by position alone. Neighbouring numbers have compatible types,
// so swapping or dropping one can compile and quietly shift the meaning of those after it; check
// against the field list above. The hotkey mask here comes to 0x28391.
const LauncherSystemProfile kSystemProfilePsx = {
    "psx", nullptr, "psx", "Disc", kPsxPadButtons, count(kPsxPadButtons), "pad.tga", "pad_analog.tga",
    "pad_digital.tga", 8, 1, 2, nullptr, 0, 0, nullptr, 0, 0, 0, 2, 2, nullptr, 0, 1, nullptr,
    bits({0, 4, 7, 8, 9, 15, 17}), kPanelsDashboardPsx, kPanelsSettingsPsx, kPanelsControllerCommon, nullptr, 0,
    kPsxPatterns, count(kPsxPatterns), "Disc image", nullptr, 0, "", nullptr,
};

// The two masks are joined: bits 0 to 10 give 0x7FF and bits 14 and 15 give 0xC000, together
// 0xC7FF.
const LauncherSystemProfile kSystemProfileSnes = {
    "snes", "SUPER NINTENDO", nullptr, "ROM", kSnesPadButtons, count(kSnesPadButtons), "pad.tga", nullptr,
    nullptr, 2, 0, 1, nullptr, 0, 1, kSnesGamepadBindOrder, 3, 4, 0, 1, 1, nullptr, 0, 0, nullptr,
    bit_range(0, 10) | bits({14, 15}), kPanelsDashboardCommon, kPanelsSettingsSnes, kPanelsControllerCommon, nullptr,
    0, kSnesPatterns, count(kSnesPatterns), "SNES ROM", nullptr, 0, nullptr, nullptr,
};

// The 1 after the 3 by 6 grid is the transfer pak field, set in this profile alone, and the
// dashboard list has the matching "tpak" panel. The hotkey mask is 0, and the settings list has no
// "hotkeys" panel either.
const LauncherSystemProfile kSystemProfileN64 = {
    "n64", "NINTENDO 64", "n64", "ROM", kN64PadButtons, count(kN64PadButtons), "pad_n64.tga", nullptr, nullptr, 4,
    0, 1, nullptr, 0, 1, kN64GamepadBindOrder, 3, 6, 1, 1, 1, nullptr, 0, 0, nullptr, 0, kPanelsDashboardN64,
    kPanelsSettingsN64, kPanelsControllerCommon, nullptr, 0, kN64Patterns, count(kN64Patterns), "N64 ROM", nullptr,
    0, "", "wordmark_n64.tga",
};

// The one profile with pad modes and with the ws cells field set. The bind grid is empty, although
// pad binds are on.
const LauncherSystemProfile kSystemProfileGenesis = {
    "genesis", "SEGA GENESIS", "genesis", "ROM", kGenesisPadButtons, count(kGenesisPadButtons), "pad_genesis.tga",
    nullptr, nullptr, 4, 1, 1, kGenesisPadModes, count(kGenesisPadModes), 1, nullptr, 0, 0, 0, 1, 1, nullptr, 1,
    0, nullptr, 0, kPanelsDashboardCommon, kPanelsSettingsGenesis, kPanelsControllerCommon, nullptr, 0,
    kGenesisPatterns, count(kGenesisPatterns), "Genesis ROM", nullptr, 0, "brand_genesis.tga", nullptr,
};

// The hotkey mask leaves out bits 1 and 3: bits 0 and 2 give 0x5 and bits 4 to 9 give 0x3F0,
// together 0x3F5.
const LauncherSystemProfile kSystemProfileGba = {
    "gba", "GAME BOY ADVANCE", "gba", "ROM", kGbaPadButtons, count(kGbaPadButtons), "pad_gba.tga", nullptr, nullptr,
    1, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 1, 1, nullptr, 0, 0, nullptr, bits({0, 2}) | bit_range(4, 9),
    kPanelsDashboardCommon, kPanelsSettingsGba, kPanelsControllerCommon, kGbaScreenKindNames,
    count(kGbaScreenKindNames), kGbaPatterns, count(kGbaPatterns), "GBA ROM", nullptr, 0, nullptr, nullptr,
};

// The one profile with renderer labels. The 1 after them is the fixed rate field, which the DS
// profile sets too.
const LauncherSystemProfile kSystemProfileNes = {
    "nes", "NINTENDO ENTERTAINMENT SYSTEM", "nes", "ROM", kNesPadButtons, count(kNesPadButtons), "pad_nes.tga",
    nullptr, nullptr, 4, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 1, 1, nullptr, 0, 0, nullptr, 0,
    kPanelsDashboardCommon, kPanelsSettingsNes, kPanelsControllerCommon, nullptr, 0, kNesPatterns,
    count(kNesPatterns), "NES ROM", kNesRendererLabels, 1, "brand_nes.tga", nullptr,
};

// Shares buttons, settings panels, screen kinds and file patterns with the plain Game Boy profile,
// so an edit to any of those tables reaches both.
const LauncherSystemProfile kSystemProfileGbc = {
    "gbc", "GAME BOY COLOR", "gbc", "ROM", kGbPadButtons, 8, "pad_gbc.tga", nullptr, nullptr, 1, 0, 2, nullptr, 0,
    0, nullptr, 0, 0, 0, 1, 1, nullptr, 0, 0, nullptr, 0, kPanelsDashboardCommon, kPanelsSettingsGb,
    kPanelsControllerCommon, kGbScreenKindNames, count(kGbScreenKindNames), kGbPatterns, count(kGbPatterns),
    "Game Boy ROM", nullptr, 0, "brand_gbc.tga", nullptr,
};

const LauncherSystemProfile kSystemProfileGb = {
    "gb", "GAME BOY", "gb", "ROM", kGbPadButtons, 8, "pad_gb.tga", nullptr, nullptr, 1, 0, 2, nullptr, 0, 0,
    nullptr, 0, 0, 0, 1, 1, nullptr, 0, 0, nullptr, 0, kPanelsDashboardCommon, kPanelsSettingsGb,
    kPanelsControllerCommon, kGbScreenKindNames, count(kGbScreenKindNames), kGbPatterns, count(kGbPatterns),
    "Game Boy ROM", nullptr, 0, "brand_gb.tga", nullptr,
};

// Both save numbers are 0 here, and the dashboard shows an "identity" panel where the PlayStation
// one has "save".
const LauncherSystemProfile kSystemProfileNds = {
    "nds", "NINTENDO DS", "nds", "ROM", kNdsPadButtons, count(kNdsPadButtons), "pad_nds.tga", nullptr, nullptr, 1,
    0, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0, kPanelsDashboardNds,
    kPanelsSettingsNds, kPanelsControllerCommon, nullptr, 0, kNdsPatterns, count(kNdsPatterns), "DS ROM", nullptr,
    1, "brand_nds.tga", nullptr,
};

// With a null pattern list and a count of 0, the file picker would offer no filter and accept any
// file.
const LauncherSystemProfile kSystemProfile_smsgg = {
    "smsgg", "MASTER SYSTEM", nullptr, "ROM", kSnesPadButtons, count(kSnesPadButtons), "pad.tga", nullptr, nullptr,
    2, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, nullptr, bit_range(0, 10),
    kPanelsDashboardCommon, kPanelsSettingsStub, kPanelsControllerCommon, nullptr, 0, nullptr, 0, nullptr, nullptr,
    0, nullptr, nullptr,
};

// Pad binds are on without a bind order or grid, as in the Genesis profile.
const LauncherSystemProfile kSystemProfile_vb = {
    "vb", "VIRTUAL BOY", nullptr, "ROM", kVbPadButtons, count(kVbPadButtons), "pad.tga", nullptr, nullptr, 4, 0, 1,
    nullptr, 0, 1, nullptr, 0, 0, 0, 1, 1, nullptr, 0, 0, nullptr, bit_range(0, 10), kPanelsDashboardCommon,
    kPanelsSettingsStub, kPanelsControllerCommon, nullptr, 0, kVbPatterns, count(kVbPatterns), "Virtual Boy ROM",
    nullptr, 0, nullptr, nullptr,
};

}  // extern "C"
