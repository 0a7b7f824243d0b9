// The chat panel shared by the lobby room and the lobby browser's server chat, the right-click menu
// on other players' names, and the country flag drawn beside a name. UI thread only.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "launcher/launcher_model.h"

struct LauncherTheme;
struct ImGuiInputTextCallbackData;

#ifdef __cplusplus
extern "C" {
#endif

// One chat source: the room's chat slots or the server chat's.
typedef struct ChatPanelIo {
    void* context;  // passed first to each function
    int (*send)(void* context, const char* text);  // 0 when sent
    int (*count)(void* context);
    int (*get)(void* context, int index, RecompLauncherCNetplayChatMessage* out);  // 1 when filled
} ChatPanelIo;

// The log, the input line and Send. input is the caller's 256-byte line; last_sequence and refocus
// persist between frames with the caller. A failed send keeps the line and shows failure_text in
// netplay_status.
void draw_chat_panel(LauncherModel* model, const struct LauncherTheme* theme, const ChatPanelIo* io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* failure_text,
                     char* input, uint32_t* last_sequence, bool* refocus);

// The right-click menu of the last item drawn: ignore, block, report and the moderation list, on
// online play only. account_id empty: a signed-out player; message_id may be null or empty.
void np_player_menu(LauncherModel* model, const struct LauncherTheme* theme, const char* account_id, const char* name,
                    const char* message_id);

// The flag of a two-letter country code (either case), or "[XY]" when no picture exists; nothing for
// anything else. The next item follows on the same line.
void np_draw_country_flag(const struct LauncherTheme* theme, const char* code);

// The input-text callback that keeps an edited line in display form, the cursor after what was typed,
// and inserts emoji typed this frame (see emoji_input_typed).
int emoji_input_callback(struct ImGuiInputTextCallbackData* data);
// Typed text holding emoji, which ImGui's 16-bit input cannot carry: queued in display form for the
// chat field that is active on the next frame, dropped when none takes it.
void emoji_input_typed(const char* text);

// The line to send: leading and trailing blanks dropped, the trailing ones from line itself; null
// when nothing but blanks remains.
const char* chat_trim_line(char* line);

#ifdef __cplusplus
}
#endif
