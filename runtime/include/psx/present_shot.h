// Screenshots of the window: a request names the PNG path; the present that takes it writes the
// presented picture there and reports the outcome once (the sequence advances per served request).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when queued; 0 for a null or empty path, a path of 512 or more characters, or a headless run.
// A request made while one is pending replaces it.
int present_shot_request(const char* path);
// As present_shot_request (the debug server's and telemetry's name for it).
int psx_video_telemetry_capture(const char* path);
// 1 and the path (empty when it does not fit the buffer) when a shot was pending; clears it.
int present_shot_take(char* buffer, int size);
// The taker's outcome: the success flag is stored and the sequence advances.
void present_shot_done(int ok);
uint32_t present_shot_seq(void);
int present_shot_ok(void);
// A headless run has no presenter, so its requests are refused.
void present_shot_set_headless(int headless);

#ifdef __cplusplus
}
#endif
