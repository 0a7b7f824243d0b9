#include "psx/host_fs.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<unsigned> s_temp_serial{0};
constexpr int kTempAttempts = 32;

int fail(char* err, size_t err_size, const char* what, const std::string& path, int code)
{
    if (err && err_size)
        std::snprintf(err, err_size, "%s %s: %s", what, path.c_str(), std::strerror(code));
    return 0;
}

bool write_all(int fd, const unsigned char* p, size_t len)
{
    while (len) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        len -= size_t(n);
    }
    return true;
}

std::string parent_dir(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

extern "C" int host_fs_publish(const char* path, const void* data, size_t len, char* err, size_t err_size)
{
    const HostFsPart part{data, len};
    return host_fs_publish_parts(path, &part, 1, err, err_size);
}

extern "C" int host_fs_publish_parts(const char* path, const HostFsPart* parts, size_t count, char* err,
                                     size_t err_size)
{
    const std::string target = path;
    std::string temp;
    int fd = -1;
    // A temporary of the same name can be left by a killed process whose id came round again.
    for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
        temp = target + ".tmp-" + std::to_string(::getpid()) + "-" +
               std::to_string(s_temp_serial.fetch_add(1, std::memory_order_relaxed));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(err, err_size, "cannot create", temp, errno);
    bool written = true;
    for (size_t i = 0; i < count && written; ++i)
        written = write_all(fd, static_cast<const unsigned char*>(parts[i].data), parts[i].len);
    if (!written || ::fsync(fd) != 0) {
        int code = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(err, err_size, "cannot write", temp, code);
    }
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return fail(err, err_size, "cannot write", temp, code);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return fail(err, err_size, "cannot replace", target, code);
    }
    // The rename is durable only once the folder entry is on disk.
    int dir = ::open(parent_dir(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 1;
}

extern "C" int host_fs_is_regular(const char* path)
{
    struct stat st;
    return path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

// The type is checked before the open (so a device is never opened) and again on the descriptor
// (the name may have been replaced in between); O_NONBLOCK keeps a FIFO swapped in from blocking.
extern "C" int host_fs_open_regular(const char* path)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (::stat(path, &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, O_RDONLY);
    return fd;
}
