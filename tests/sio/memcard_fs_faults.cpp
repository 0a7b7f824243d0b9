#include "memcard_files.h"

#include <cerrno>

namespace velmora::test {
FsFaults g_fs_faults;
}

extern "C" int __real_rename(const char* from, const char* to);
extern "C" int __real_fsync(int fd);

extern "C" int __wrap_rename(const char* from, const char* to)
{
    if (velmora::test::g_fs_faults.rename_fails) {
        errno = EIO;
        return -1;
    }
    return __real_rename(from, to);
}

extern "C" int __wrap_fsync(int fd)
{
    if (velmora::test::g_fs_faults.fsync_fails) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}
