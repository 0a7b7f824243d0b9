// Host file helpers.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Replaces the file at path with len bytes, atomically: the bytes go to a temporary file in the
// same folder, which is flushed to disk and renamed over path, and then the folder itself is
// flushed. Readers see the old file or the new one, never a part. On failure the target is left
// as it was, the temporary is removed and err (when not null) receives the reason.
// Returns 1 on success, 0 on failure.
int host_fs_publish(const char* path, const void* data, size_t len, char* err, size_t err_size);

#ifdef __cplusplus
}
#endif
