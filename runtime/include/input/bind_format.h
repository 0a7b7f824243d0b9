// The binding-code texts shared by the runtime's keybinds module and the launcher's keyboard store.
#pragma once

// A binding text as a code: empty 0, an SDL scancode name, then the aliases (enter, tab, lshift,
// esc, mouse1..mouse5, lmb ...); with runtime_aliases also "mouse left" and the like. 0 otherwise.
int bind_text_to_code(const char* text, bool runtime_aliases);
// "None" for 0, "Mouse1".."Mouse5" for 513..517, else SDL's scancode name ("None" without one).
const char* bind_code_name(int code);
