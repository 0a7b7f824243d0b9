/*
 * Loads a shared library from a throwaway copy, so the dynamic loader meets a file it has not
 * mapped before and gives a new handle instead of the one already open for the original. The bytes
 * come from the caller's descriptor or from the path, go into a newly created file beside the
 * module or else in the temporary folder, and the copy's name is removed once dlopen has returned.
 * Under the address or thread sanitizer, objects already loaded can also be pinned so that they
 * are never unmapped.
 */
#include "psx/host_modules.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <link.h>

namespace {

int pin_one(struct dl_phdr_info* info, size_t, void*)
{
    // The main program and the vDSO have no path to open again.
    if (info->dlpi_name && info->dlpi_name[0]) {
        // RTLD_NOLOAD yields a handle only for an object that is already loaded, and RTLD_NODELETE
        // marks it permanent. The dlclose then drops just the reference taken here; the mark
        // stays.
        if (void* handle = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose(handle);
    }
    // A nonzero result would end the iteration after this object.
    return 0;
}

}  // namespace

extern "C" void host_modules_pin_loaded(void) { dl_iterate_phdr(pin_one, nullptr); }
#else
extern "C" void host_modules_pin_loaded(void) {}
#endif

namespace {

std::atomic<unsigned long> s_copies{0};

void put_err(char* err, size_t size, const char* what, const char* detail)
{
    if (err && size)
        std::snprintf(err, size, "%s%s%s", what, detail && *detail ? ": " : "", detail ? detail : "");
}

// A new empty file in dir named after base, this process and a count that never repeats in it;
// the descriptor (close-on-exec), or -1.
int create_copy(const std::string& dir, const std::string& base, std::string* name)
{
    *name = dir + "/." + base + ".load-" + std::to_string(::getpid()) + "-" + std::to_string(++s_copies) + "-XXXXXX";
    // The X's are replaced in place, so after success *name holds the path to load and unlink.
    return ::mkostemp(name->data(), O_CLOEXEC);
}

bool copy_bytes(int from, int to)
{
    char chunk[65536];
    for (off_t at = 0;;) {
        // Reading at an explicit offset copies from byte 0 wherever the caller's descriptor
        // stands, and leaves its position alone.
        const ssize_t got = ::pread(from, chunk, sizeof chunk, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::write(to, chunk + put, size_t(got - put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            put += n;
        }
        at += got;
    }
}

}  // namespace

extern "C" void* host_modules_open_fresh(const char* path, int fd, int flags, char* err, size_t err_size)
{
    if (!path || !*path) {
        put_err(err, err_size, "no module path", nullptr);
        return nullptr;
    }
    // A descriptor passed in stays the caller's to close; only one opened here is closed below.
    const int source = fd >= 0 ? fd : ::open(path, O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        put_err(err, err_size, "cannot open the module", std::strerror(errno));
        return nullptr;
    }
    const std::string text(path);
    const size_t slash = text.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
    const std::string base = slash == std::string::npos ? text : text.substr(slash + 1);
    std::string copy;
    int out = create_copy(dir, base, &copy);
    if (out < 0) {
        std::error_code ec;
        const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
        if (!ec)
            out = create_copy(tmp.string(), base, &copy);
    }
    if (out < 0) {
        put_err(err, err_size, "cannot make a fresh copy of the module", std::strerror(errno));
        if (fd < 0)
            ::close(source);
        return nullptr;
    }
    const bool copied = copy_bytes(source, out);
    // Saved now because the close calls may overwrite errno before it is reported.
    const int copy_errno = errno;
    if (fd < 0)
        ::close(source);
    ::close(out);
    void* handle = nullptr;
    if (!copied) {
        put_err(err, err_size, "cannot copy the module", std::strerror(copy_errno));
    } else if (!(handle = ::dlopen(copy.c_str(), flags))) {
        // There is no system error code here; the loader's own text is the reason.
        const char* why = ::dlerror();
        put_err(err, err_size, why ? why : "dlopen failed", nullptr);
    }
    ::unlink(copy.c_str());
    // Null after a failure. A handle outlives the copy's name, since the mapping keeps the file's
    // contents.
    return handle;
}
