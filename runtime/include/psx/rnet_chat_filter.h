// The chat word filter and the chat report builder. Plain functions over process-wide state, for
// the main thread only: the filter's working arrays are shared, so two threads must not filter at
// the same time.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Both load the built-in word list on first use (RNET_CHAT_FILTER is read then, once).
// enabled is true when the filter is not switched off and at least one word is loaded.
int rnet_chat_filter_enabled(void);
int rnet_chat_filter_word_count(void);

// Masks every listed word in text (UTF-8, zero-ended, capacity bytes) with one asterisk per code
// point of the written form; the number of masked spans. 0 leaves the text unchanged (nothing
// matched, the filter off, invalid UTF-8 or more than 1,024 code points).
int rnet_chat_filter_apply(char* text, size_t capacity);
// Copies src (null: empty) into dst cut to capacity - 1 bytes and filters the copy; the filter's
// count, 0 with a null dst or capacity 0.
int rnet_chat_filter_copy(const char* src, char* dst, size_t capacity);

// Writes the "chat_report" message: the first 16 non-empty message ids, the reason ("other" when
// null or empty), the note (500 bytes at most) and the six game texts (game, version, platform,
// server, lobby, scope; a null array gives empty texts). The text's length, or 0 when it does not
// fit, no id is given, or out is null or under 64 bytes.
size_t rnet_chat_report_build(char* out, size_t size, const char* const* mids, int count, const char* reason,
                              const char* note, const char* const* game_info);

#ifdef __cplusplus
}
#endif
