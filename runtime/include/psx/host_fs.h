// Host file helpers.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Largest configuration file (settings, game and input files) read; real ones are a few KiB, and
// parsing a huge one would hold start-up past the freeze watchdog.
#define HOST_FS_CONFIG_MAX_BYTES (2u << 20)

// Replaces the file at path with len bytes, atomically: the bytes go to a temporary file in the
// same folder (readable by the owner only until it is complete), which is flushed to disk and
// renamed over path, and then the folder itself is flushed. Readers see the old file or the new
// one, never a part. A symbolic link is followed: the file it names is replaced, in that file's
// folder, and the link stays. An existing file keeps its permission bits; a new one gets 0666
// less the umask. A file without any write permission, or one this user may not write, is not
// replaced. On failure the target is left as it was, the temporary is removed and err (when not
// null) receives the reason. Returns 1 on success, 0 on failure.
int host_fs_publish(const char* path, const void* data, size_t len, char* err, size_t err_size);

// The same with the file's permission bits given (mode & 0777), for new and replaced files alike.
// The temporary is created 0600 and gets the mode before it is renamed, so the file is never
// visible with wider permissions than asked.
int host_fs_publish_mode(const char* path, const void* data, size_t len, unsigned mode, char* err, size_t err_size);

// The same, for a file written as several pieces in order.
typedef struct HostFsPart {
    const void* data;
    size_t len;
} HostFsPart;
int host_fs_publish_parts(const char* path, const HostFsPart* parts, size_t count, char* err, size_t err_size);

// The size of the file open on fd when it exceeds HOST_FS_CONFIG_MAX_BYTES, else 0.
long long host_fs_config_excess(int fd);

// 1 when no process pid exists any more (a file or folder named after it is stale), else 0.
int host_fs_process_gone(unsigned long pid);

// Removes the temporaries that publications of path left behind when their process was killed
// mid-way (beside the file path finally names); those of live processes stay. Returns the count.
int host_fs_remove_stale_temporaries(const char* path);

// Opens path for reading when it names a regular file (symbolic links followed); returns the
// descriptor (close-on-exec) or -1 with errno set (EINVAL for a FIFO, socket, device or folder).
// Never blocks on a FIFO and never opens a device node.
int host_fs_open_regular(const char* path);
// 1 when path names a regular file (symbolic links followed), else 0. Never fails otherwise.
int host_fs_is_regular(const char* path);

#ifdef __cplusplus
}
#endif
