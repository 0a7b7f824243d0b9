#include "psx/host_fs.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<unsigned> s_temp_serial{0};
constexpr int kTempAttempts = 32;
constexpr int kMaxLinkHops = 40;  // the kernel's own limit for one lookup
constexpr const char kTempTag[] = ".tmp-";

int fail_text(char* err, size_t err_size, const char* what, const std::string& path, const char* why)
{
    if (err && err_size)
        std::snprintf(err, err_size, "%s %s: %s", what, path.c_str(), why);
    return 0;
}

int fail(char* err, size_t err_size, const char* what, const std::string& path, int code)
{
    return fail_text(err, err_size, what, path, std::strerror(code));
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

std::string base_name(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path finally names, following symbolic links one by one (a dangling link gives the
// name it points at), so that a link into a synced folder keeps being the user's file. Returns
// false with errno ELOOP for a cycle.
bool follow_links(const std::string& path, std::string& out)
{
    out = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st;
        if (::lstat(out.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::string link(size_t(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(out.c_str(), link.data(), link.size());
        if (n < 0)
            return true;  // gone meanwhile: publish to the name itself
        link.resize(size_t(n));
        out = !link.empty() && link[0] == '/' ? link : parent_dir(out) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

// What a newly created file gets: rw for everyone the umask lets through. The umask is read from
// the process status, as umask(2) cannot be read without changing it under other threads.
mode_t new_file_mode()
{
    static const mode_t mask = [] {
        mode_t m = 022;
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[128];
            unsigned value = 0;
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    m = mode_t(value & 0777);
                    break;
                }
            std::fclose(f);
        }
        return m;
    }();
    return 0666 & ~mask;
}

}  // namespace

extern "C" int host_fs_publish(const char* path, const void* data, size_t len, char* err, size_t err_size)
{
    const HostFsPart part{data, len};
    return host_fs_publish_parts(path, &part, 1, err, err_size);
}

namespace {

// forced_mode < 0: an existing file keeps its mode and a new one follows the umask.
int publish_parts(const char* path, const HostFsPart* parts, size_t count, int forced_mode, char* err,
                  size_t err_size)
{
    std::string target;
    if (!follow_links(path, target))
        return fail(err, err_size, "cannot replace", path, errno);
    // A file the user may not write is not ours to replace, even though the folder would let the
    // rename through; one that exists keeps its permissions.
    mode_t mode = new_file_mode();
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if ((st.st_mode & 0222) == 0)
            return fail_text(err, err_size, "cannot replace", target, "the file is read-only");
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return fail(err, err_size, "cannot replace", target, errno);
        mode = st.st_mode & 0777;
    }
    if (forced_mode >= 0)
        mode = mode_t(forced_mode) & 0777;
    std::string temp;
    int fd = -1;
    // A temporary of the same name can be left by a killed process whose id came round again.
    // Until it is complete it is readable by its owner only.
    for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
        temp = target + kTempTag + std::to_string(::getpid()) + "-" +
               std::to_string(s_temp_serial.fetch_add(1, std::memory_order_relaxed));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(err, err_size, "cannot create", temp, errno);
    bool written = true;
    for (size_t i = 0; i < count && written; ++i)
        written = write_all(fd, static_cast<const unsigned char*>(parts[i].data), parts[i].len);
    // Best effort: a file system without Unix modes refuses this and keeps its own.
    (void)::fchmod(fd, mode);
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

}  // namespace

extern "C" int host_fs_publish_parts(const char* path, const HostFsPart* parts, size_t count, char* err,
                                     size_t err_size)
{
    return publish_parts(path, parts, count, -1, err, err_size);
}

extern "C" int host_fs_publish_mode(const char* path, const void* data, size_t len, unsigned mode, char* err,
                                    size_t err_size)
{
    const HostFsPart part{data, len};
    return publish_parts(path, &part, 1, int(mode & 0777), err, err_size);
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

extern "C" int host_fs_process_gone(unsigned long pid)
{
    if (pid == 0 || pid > unsigned(INT_MAX))
        return 0;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH ? 1 : 0;
}

// Only names of the exact shape a publication makes are touched, and only once the process that
// made them is gone (a live one may be about to rename its temporary).
extern "C" int host_fs_remove_stale_temporaries(const char* path)
{
    std::string target;
    if (!path || !*path || !follow_links(path, target))
        return 0;
    const std::string dir = parent_dir(target);
    const std::string prefix = base_name(target) + kTempTag;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return 0;
    int removed = 0;
    while (const dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0)
            continue;
        char* end = nullptr;
        const char* digits = name + prefix.size();
        if (*digits < '0' || *digits > '9')
            continue;
        const unsigned long pid = std::strtoul(digits, &end, 10);
        if (*end != '-' || end[1] < '0' || end[1] > '9')
            continue;
        std::strtoul(end + 1, &end, 10);
        if (*end || pid == 0 || pid > unsigned(INT_MAX) || pid_t(pid) == ::getpid())
            continue;
        if (!host_fs_process_gone(pid))
            continue;
        const std::string full = dir + "/" + name;
        struct stat st;
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(full.c_str()) == 0)
            ++removed;
    }
    ::closedir(d);
    return removed;
}

extern "C" long long host_fs_config_excess(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return 0;
    return uint64_t(st.st_size) > HOST_FS_CONFIG_MAX_BYTES ? (long long)st.st_size : 0;
}
