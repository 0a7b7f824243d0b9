// The launcher's keyboard binding store over keybinds.ini: five players (0..4), 24 rows in the
// launcher's order, a primary and an alternate code per row. Loads once, rewrites after each change.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// path null means "keybinds.ini".
void rui_psx_binds_init(const char* path);
int rui_psx_binds_get(const char* path, int player, int row);
// slot 1 the alternate, else the primary.
int rui_psx_binds_get_slot(const char* path, int player, int row, int slot);
void rui_psx_binds_set(const char* path, int player, int row, int code);
void rui_psx_binds_set_slot(const char* path, int player, int row, int slot, int code);
void rui_psx_binds_save(const char* path);
void rui_psx_binds_reset(const char* path, int player);
// 0 when the file cannot be written.
int psx_kb_write_ini(const char* path);
int psx_kb_name_to_scancode(const char* text);
// Row names in the launcher's order.
extern const char* const kPsxKbKeyName[24];

#ifdef __cplusplus
}
#endif
