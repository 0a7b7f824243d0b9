// The netplay room dialogs: hosting, joining, automatch and moderation. Stand-ins until they exist;
// the footers already set their flags, which then stay set without a window.
#include "launcher/netplay_ui.h"

extern "C" void draw_room_dialogs(LauncherModel*, const LauncherTheme*) {}
extern "C" void draw_automatch_dialogs(LauncherModel*, const LauncherTheme*) {}
extern "C" void draw_moderation_dialogs(LauncherModel*, const LauncherTheme*) {}
