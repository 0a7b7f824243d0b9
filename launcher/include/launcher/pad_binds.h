// The launcher's gamepad binding store over input.ini, for any console profile described by a
// PadBindSpec: the default map, per-pad profiles keyed by GUID text, and the pads seen so far.
// Stores load their file once, serve from memory and rewrite the whole file after each change.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define RUI_PAD_MAX_STORES 4
#define RUI_PAD_MAX_PROFILES 16
#define RUI_PAD_MAX_ROWS 24

typedef struct PadBindSpec {
    const char* const* key_names;  // row names, also the keys written
    const char* const* defaults;   // default source text per row
    int count;                     // rows (at most 24 are used)
    int cardinal_count;
    int default_deadzone;  // percent
    int key_width;         // column width; 0 or less: the longest key name, at least 11
    const char* seed;      // written at the top of a new file
    const char* const* legacy_probes;  // null-terminated key prefixes a current file has
    int first_cardinal;
} PadBindSpec;

extern const PadBindSpec kPsxPadSpec;
extern const char kPsxSeed[];

// path null means "input.ini"; guid is a lower-case GUID text.
void rui_pad_binds_init(const PadBindSpec* spec, const char* path);
void rui_pad_binds_remember(const PadBindSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone);
void rui_pad_binds_save_profile(const PadBindSpec* spec, const char* path, const char* guid, const char* name,
                                int custom, int deadzone);
void rui_pad_binds_rename(const PadBindSpec* spec, const char* path, const char* guid, const char* name);
void rui_pad_binds_delete(const PadBindSpec* spec, const char* path, const char* guid);
void rui_pad_binds_label(const PadBindSpec* spec, const char* path, const char* guid, int row, char* dst,
                         int dst_len);
// type 1 a button, 2 an axis (negative sign: '-', else '+'), anything else unbinds the row.
void rui_pad_binds_set(const PadBindSpec* spec, const char* path, const char* guid, int row, int type, int index,
                       int sign);
void rui_pad_binds_reset(const PadBindSpec* spec, const char* path, const char* guid);
int rui_pad_binds_known_count(const PadBindSpec* spec, const char* path);
int rui_pad_binds_known_at(const PadBindSpec* spec, const char* path, int i, char* guid_out, int guid_cap,
                           char* name_out, int name_cap);
void rui_pad_binds_name(const PadBindSpec* spec, const char* path, const char* guid, char* dst, int len);
int rui_pad_binds_name_is_custom(const PadBindSpec* spec, const char* path, const char* guid);
int rui_pad_binds_deadzone(const PadBindSpec* spec, const char* path, const char* guid);
void rui_pad_binds_sibling_path(const char* base, const char* name, char* dst, int dst_len);

void rui_psx_pad_binds_init(const char* path);
void rui_psx_pad_binds_label(const char* path, const char* guid, int row, char* dst, int dst_len);
void rui_psx_pad_binds_set(const char* path, const char* guid, int row, int type, int index, int sign);
void rui_psx_pad_binds_reset(const char* path, const char* guid);
void rui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void rui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);
void rui_psx_pad_binds_rename(const char* path, const char* guid, const char* name);
void rui_psx_pad_binds_delete(const char* path, const char* guid);
int rui_psx_pad_binds_known_count(const char* path);
int rui_psx_pad_binds_known_at(const char* path, int i, char* guid_out, int guid_cap, char* name_out, int name_cap);
void rui_psx_pad_binds_name(const char* path, const char* guid, char* dst, int len);
int rui_psx_pad_binds_name_is_custom(const char* path, const char* guid);
int rui_psx_pad_binds_deadzone(const char* path, const char* guid);

// The SNES profile: twelve rows up, down, left, right, select, start, a, b, x, y, l, r.
extern const PadBindSpec kSnesPadSpec;
// Launcher row (Up Down Left Right A B X Y L R Start Select) to store row; -1 past the twelve.
int rui_snes_pad_binds_index_from_ui(int row);
// An older gamepad-order token as an SDL mapping name, or null.
const char* rui_snes_pad_binds_legacy_token(const char* token);
void rui_snes_pad_binds_init(const char* path);
void rui_snes_pad_binds_label(const char* path, const char* guid, int row, char* dst, int dst_len);
void rui_snes_pad_binds_set(const char* path, const char* guid, int row, int type, int index, int sign);
void rui_snes_pad_binds_reset(const char* path, const char* guid);
void rui_snes_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void rui_snes_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);
void rui_snes_pad_binds_rename(const char* path, const char* guid, const char* name);
void rui_snes_pad_binds_delete(const char* path, const char* guid);
int rui_snes_pad_binds_known_count(const char* path);
int rui_snes_pad_binds_known_at(const char* path, int i, char* guid_out, int guid_cap, char* name_out, int name_cap);
void rui_snes_pad_binds_name(const char* path, const char* guid, char* dst, int len);
int rui_snes_pad_binds_name_is_custom(const char* path, const char* guid);
int rui_snes_pad_binds_deadzone(const char* path, const char* guid);

// The N64 profile: 18 rows a, b, z, start, the d-pad, l, r, the C buttons and the stick.
extern const PadBindSpec kN64PadSpec;
// The input.ini beside an input.cfg path.
void rui_n64_pad_binds_path(const char* cfg, char* out, int capacity);
void rui_n64_pad_binds_init(const char* path);
// The row's label.
void rui_n64_pad_binds_source(const char* path, const char* guid, int row, char* dst, int dst_len);
void rui_n64_pad_binds_set(const char* path, const char* guid, int row, int type, int index, int sign);
void rui_n64_pad_binds_reset(const char* path, const char* guid);
void rui_n64_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void rui_n64_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);
void rui_n64_pad_binds_rename(const char* path, const char* guid, const char* name);
void rui_n64_pad_binds_delete(const char* path, const char* guid);
int rui_n64_pad_binds_known_count(const char* path);
int rui_n64_pad_binds_known_at(const char* path, int i, char* guid_out, int guid_cap, char* name_out, int name_cap);
void rui_n64_pad_binds_name(const char* path, const char* guid, char* dst, int len);
int rui_n64_pad_binds_name_is_custom(const char* path, const char* guid);
int rui_n64_pad_binds_deadzone(const char* path, const char* guid);

#ifdef __cplusplus
}
#endif
