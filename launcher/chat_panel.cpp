// The chat panel, the player menu and country flags.
#include "launcher/chat_panel.h"

extern "C" void draw_chat_panel(LauncherModel*, const LauncherTheme*, const ChatPanelIo*, const char*, const char*,
                                const char*, const char*, const char*, char*, uint32_t*, bool*)
{
}

extern "C" void np_player_menu(LauncherModel*, const LauncherTheme*, const char*, const char*, const char*) {}

extern "C" void np_draw_country_flag(const LauncherTheme*, const char*) {}

extern "C" int emoji_input_callback(ImGuiInputTextCallbackData*) { return 0; }

extern "C" const char* chat_trim_line(char*) { return nullptr; }
