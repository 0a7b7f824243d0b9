// The player's moderation list: lobby accounts ignored (chat hidden) or blocked (hidden everywhere,
// and the matchmaker asked not to pair them), kept in moderation.ini in a folder given at load.
// Main thread only.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { RECOMP_MODERATION_NONE = 0, RECOMP_MODERATION_IGNORED = 1, RECOMP_MODERATION_BLOCKED = 2 };

// Forgets every entry, remembers dir/moderation.ini (null or empty dir: ".") and reads it when it
// exists; saving is possible from then on.
void recomp_moderation_load(const char* dir);
// Rewrites the file: 0, or -1 before any load or when it cannot be written.
int recomp_moderation_save(void);
// The level of the first entry with the id; 0 for none and for a null or empty id.
int recomp_moderation_level(const char* account_id);
int recomp_moderation_is_ignored(const char* account_id);  // ignored or blocked
int recomp_moderation_is_blocked(const char* account_id);
// Adds, changes (an empty or null label keeps the stored one) or, with level 0, removes an entry,
// then saves. The last entry takes a removed one's place.
void recomp_moderation_set(const char* account_id, const char* label, int level);
int recomp_moderation_count(void);
// Copies entry index (texts cut to the buffers; each output may be null); 0 for a bad index.
int recomp_moderation_get(int index, char* id, size_t id_size, char* label, size_t label_size, int* level);
// The blocked ids joined by ";" into buf as far as whole ids fit; the whole list's length either
// way (buf may be null to ask only that).
size_t recomp_moderation_blocked_list(char* buf, size_t capacity);

#ifdef __cplusplus
}
#endif
