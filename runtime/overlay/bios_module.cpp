/*
 * Finds, builds and loads a native backend for the user's own BIOS image. The image is identified
 * by CRC-32 and size, and then three sources are tried in turn: the backend registry, a cached
 * shared library, and a build by an external Python script in a child process. A library is
 * registered only after its ABI tag, codegen hash, init call and descriptor have passed. The
 * progress callback, the last message and the host table are process-wide and have no lock. Errors
 * go to the caller's buffer, while notes also go to the log.
 */
#include "psx/bios_module.h"

#include "psx/cpu_state.h"
#include "psx/diag_upcalls.h"
#include "psx/dirty_dispatch.h"
#include "psx/dirty_ram.h"
#include "psx/dispatch.h"
#include "psx/env_switch.h"
#include "psx/fntrace.h"
#include "psx/frame_count.h"
#include "psx/hash.h"
#include "psx/host_modules.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/mod_runtime.h"
#include "psx/overlay_cache.h"
#include "psx/overlay_compiler.h"
#include "psx/overlay_loader.h"
#include "psx/traps.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// 512 KiB. Images of another size get no module, even though files up to 8 MiB are read for their
// CRC.
constexpr uint32_t kImageBytes = 0x80000;
constexpr uint64_t kIdentityMaxBytes = 8u << 20;
// Larger than kMkdirsPathMax, so a module path of 1200 to 1399 characters can be formed, but its
// directories are not created.
constexpr size_t kModulePathMax = 1400;
constexpr size_t kMkdirsPathMax = 1200;
constexpr size_t kLineMax = 1023;
constexpr size_t kProgressTextMax = 199;

PsxBiosModuleProgressFn s_progress_fn = nullptr;
void* s_progress_ctx = nullptr;
// Holds the latest note() text. Errors written through put_msg do not show up here.
char s_last_msg[512] = "";
// Static because a module's init gets its address, and a loaded module stays in use after
// psx_bios_module_load returns.
BiosModuleHostTable s_host_table;

__attribute__((format(printf, 1, 2))) void note(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
    va_end(ap);
    std::printf("psx_bios_module: %s\n", s_last_msg);
    std::fflush(stdout);
}

// Callers may pass no buffer when they don't want the reason.
__attribute__((format(printf, 3, 4))) void put_msg(char* buf, size_t size, const char* fmt, ...)
{
    if (!buf || !size)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, size, fmt, ap);
    va_end(ap);
}

void progress(float fraction, const char* text)
{
    if (s_progress_fn)
        s_progress_fn(s_progress_ctx, fraction, text);
}

bool is_regular_file(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file counts; a missing or unreachable
    // path simply gives false.
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Identity {
    uint32_t crc = 0;
    uint64_t size = 0;
};

// Reads the whole file for its CRC-32. Only regular files of 1 byte to 8 MiB count, so a FIFO or
// a device can neither block nor stream without end.
bool read_identity(const char* path, Identity* out)
{
    if (!path || !*path)
        return false;
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang right here, before the type
    // check below can reject it.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st{};
    // Checked on the open descriptor, so type and size belong to the very file that is read, even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 || uint64_t(st.st_size) > kIdentityMaxBytes) {
        ::close(fd);
        return false;
    }
    const uint64_t size = uint64_t(st.st_size);
    uint32_t reg = 0xFFFFFFFFu;
    uint64_t total = 0;
    uint8_t chunk[65536];
    while (total < size) {
        // Reads no more than the size seen at the start, so bytes appended during the read stay
        // out of the CRC.
        const size_t want = size - total < sizeof chunk ? size_t(size - total) : sizeof chunk;
        const ssize_t got = ::read(fd, chunk, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        reg = crc32_update(reg, chunk, size_t(got));
        total += uint64_t(got);
    }
    ::close(fd);
    // The file shrank or a read failed; a CRC over part of it would identify nothing. out is left
    // untouched on each failure.
    if (total != size)
        return false;
    // The register started at all ones, and CRC-32 ends by inverting it.
    out->crc = ~reg;
    out->size = size;
    return true;
}

const PsxKnownBiosImage* known_image(uint32_t crc32, uint64_t size)
{
    for (const PsxKnownBiosImage& known : psx_known_bios_images)
        if (known.crc32 == crc32 && known.size == size)
            return &known;
    return nullptr;
}

// Lets a repeated request for the same image reuse the registered backend without loading its
// module a second time.
const PsxBiosBackend* registered_backend(uint32_t crc32)
{
    const uint32_t count = psx_bios_registry_seeded_count();
    for (uint32_t i = 0; i < count; ++i) {
        const PsxBiosImage* image = psx_bios_registry[i]->image;
        if (image && image->crc32 == crc32 && image->size == kImageBytes)
            return psx_bios_registry[i];
    }
    return nullptr;
}

// ---- toolchain ---------------------------------------------------------------------------------

struct Toolchain {
    std::string dir;
    std::string python;
    std::string script;
    std::string tcc;  // empty when absent
    std::string gcc;  // from compiler.txt; empty means PATH (when gcc_available)
    bool gcc_available = false;
};

// A missing or empty file gives an empty string. Trailing white space is cut but leading blanks
// stay, and at most 1023 characters are read.
std::string first_line_trimmed(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return {};
    char line[1024];
    std::string text;
    if (std::fgets(line, sizeof line, f))
        text = line;
    std::fclose(f);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// Needs the bundled Python, the build script and velmora-bios, and then at least one compiler. tc
// is filled step by step, so after a false result it may hold only part of the answer.
bool probe_toolchain(const char* exe_dir, Toolchain* tc)
{
    tc->dir = std::string(exe_dir ? exe_dir : "") + "/overlay_toolchain";
    tc->python = tc->dir + "/python/bin/python3";
    tc->script = tc->dir + "/bios_module_build.py";
    if (!is_regular_file(tc->python) || !is_regular_file(tc->script) || !is_regular_file(tc->dir + "/velmora-bios"))
        return false;
    const std::string tcc = tc->dir + "/tcc/tcc";
    tc->tcc = is_regular_file(tcc) ? tcc : std::string();
    const std::string gcc = first_line_trimmed(tc->dir + "/compiler.txt");
    // A path that names no regular file is dropped, and autocompile_toolchain_available then
    // decides whether gcc can be used.
    tc->gcc = !gcc.empty() && is_regular_file(gcc) ? gcc : std::string();
    tc->gcc_available = !tc->gcc.empty() || autocompile_toolchain_available();
    return tc->gcc_available || !tc->tcc.empty();
}

// ---- builder -----------------------------------------------------------------------------------

struct BuildCommand {
    // Passed to execv as they are. The quotes exist only in rendering, since no shell takes part.
    std::vector<std::string> argv;
    std::string rendering;  // as printed: paths quoted, single blanks
};

BuildCommand build_command(const Toolchain& tc, const char* bios_path, const char* stem, const std::string& module)
{
    BuildCommand cmd;
    // Fills both forms at once, so the logged command and the one that runs have the same items in
    // the same order.
    auto add = [&cmd](const std::string& item, bool path) {
        if (!cmd.rendering.empty())
            cmd.rendering += ' ';
        cmd.rendering += path ? "\"" + item + "\"" : item;
        cmd.argv.push_back(item);
    };
    const bool gcc = tc.gcc_available;
    add(tc.python, true);
    add(tc.script, true);
    add("--dump", false);
    add(bios_path, true);
    add("--toolchain", false);
    add(tc.dir, true);
    add("--stem", false);
    add(stem, false);
    add("--out", false);
    add(module, true);
    add("--flavor", false);
    // Flavor and arch ABI are also parts of the cache path, so the module is built with the values
    // under which it is filed.
    add(std::to_string(PSX_BIOS_MODULE_FLAVOR), false);
    add("--arch-abi", false);
    add(overlay_loader_arch_abi(), false);
    add("--compiler", false);
    add(gcc ? "gcc" : "tcc", false);
    // gcc is preferred whenever it is available. Without a known path no --gcc is passed, and the
    // script has to find it.
    if (!gcc) {
        add("--tcc", false);
        add(tc.tcc, true);
    } else if (!tc.gcc.empty()) {
        add("--gcc", false);
        add(tc.gcc, true);
    }
    return cmd;
}

struct ProgressStep {
    const char* prefix;
    float fraction;
    const char* text;  // null shows the line itself
};

// The first prefix that matches wins. The fractions rise in the order of the build stages, after
// the 0.02 that build_module reports at the start.
const ProgressStep kProgressSteps[] = {
    {"dump:", 0.05f, nullptr},
    {"emit:", 0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
    {"compile:", 0.3f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
    {"self-check:", 0.9f, "Checking the built backend\xE2\x80\xA6"},
    {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
};

void report_line(const char* line)
{
    while (*line == ' ' || *line == '\t')
        ++line;
    // Lines with this opcode text are kept from the progress display; run_command still echoes
    // them to standard output.
    if (!*line || std::strstr(line, "opcode 0x2F") || !s_progress_fn)
        return;
    size_t n = std::strlen(line);
    while (n && (line[n - 1] == '\r' || line[n - 1] == '\n'))
        --n;
    char text[kProgressTextMax + 1];
    std::snprintf(text, sizeof text, "%.*s", int(n), line);
    for (const ProgressStep& step : kProgressSteps)
        if (std::strncmp(line, step.prefix, std::strlen(step.prefix)) == 0) {
            progress(step.fraction, step.text ? step.text : text);
            return;
        }
    // A line that fits no step carries no position, so the callback must accept a fraction of -1.
    progress(-1.0f, text);
}

// Splits the child's output into lines for the progress reporter; a line is cut after kLineMax
// characters, and the character that would overrun it is dropped.
struct LineSplitter {
    char line[kLineMax + 1];
    // Kept between calls of feed, so a line that is split over two reads is put together again.
    size_t len = 0;

    void flush()
    {
        line[len] = '\0';
        report_line(line);
        len = 0;
    }
    void feed(const char* data, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            if (data[i] == '\n')
                flush();
            else if (len < kLineMax)
                line[len++] = data[i];
            else
                flush();
        }
    }
};

// Runs the builder with its output and errors on a pipe, echoed to standard output as it comes;
// standard input, the working directory and the environment are this program's, and no other
// descriptor of this program reaches it. Returns the exit code, or -1 (as unsigned) when the pipe
// or the process cannot be made.
uint32_t run_command(const std::vector<std::string>& args)
{
    // Built before the fork, because the child may not allocate memory. The pointers refer to the
    // strings in args, which stay in place for the whole call.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return uint32_t(-1);
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        errno = 0;
        // -1 is a valid priority as well as the error result, so errno, cleared just before, tells
        // them apart. The build runs 10 steps nicer than this program, for example at 10 instead
        // of 0.
        const int prio = ::getpriority(PRIO_PROCESS, 0);
        ::setpriority(PRIO_PROCESS, 0, (errno ? 0 : prio) + 10);
        // The signal mask and ignored signals survive execv. Without these resets the builder
        // would inherit blocked signals or an ignored SIGPIPE from this program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        // The copies made by dup2 lack the close-on-exec flag, so descriptors 1 and 2 stay open in
        // the builder while the original pipe ends close at execv.
        if (::dup2(fds[1], 1) < 0 || ::dup2(fds[1], 2) < 0)
            ::_exit(127);
        psx_child_close_inherited();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return uint32_t(-1);
    }
    LineSplitter lines;
    char piece[511];
    for (;;) {
        const ssize_t got = ::read(fds[0], piece, sizeof piece);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file comes only when all write ends are closed. That is why the parent closed its
        // own fds[1] before this loop; with it open, the read would wait forever after the builder
        // ended.
        if (got <= 0)
            break;
        std::fwrite(piece, 1, size_t(got), stdout);
        std::fflush(stdout);
        lines.feed(piece, size_t(got));
    }
    // Reports a last line that did not end in a newline.
    if (lines.len)
        lines.flush();
    ::close(fds[0]);
    int status = 0;
    // Reaps the child, so it does not remain as a zombie; a signal that interrupts the wait just
    // repeats it.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return uint32_t(-1);
    }
    if (WIFEXITED(status))
        return uint32_t(WEXITSTATUS(status));
    // Follows the shell convention: a builder killed by signal 9 gives 137, which build_module
    // treats as a failure like any other code but 0.
    return uint32_t(128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
}

bool build_module(const Toolchain& tc, const char* bios_path, const char* stem, const std::string& module, char* err,
                  size_t err_size)
{
    const BuildCommand cmd = build_command(tc, bios_path, stem, module);
    // Measures the printed form, including quotes and blanks, and refuses before anything is
    // started.
    if (cmd.rendering.size() > PSX_BIOS_MODULE_CMD_MAX) {
        put_msg(err, err_size, "build command too long");
        return false;
    }
    note("building %s backend from %s with %s (one-time; this can take a while)", stem, bios_path,
         tc.gcc_available ? "gcc" : "tcc");
    progress(0.02f, "Starting the BIOS build\xE2\x80\xA6");
    std::printf("psx_bios_module: %s\n", cmd.rendering.c_str());
    std::fflush(stdout);
    const uint32_t code = run_command(cmd.argv);
    // 127 can mean that the builder could not be started, and -1 that there was no pipe or no
    // process; both take this path.
    if (code != 0) {
        put_msg(err, err_size, "bios_module_build.py exited %d (see log above)", int(code));
        return false;
    }
    // Exit code 0 alone is not enough: the file must be where psx_bios_module_load will look for
    // it.
    if (!is_regular_file(module)) {
        put_msg(err, err_size, "builder reported success but wrote no module");
        return false;
    }
    return true;
}

// Every directory along path; nothing for paths of kMkdirsPathMax characters or more (the build
// then fails and says so).
void mkdirs(const std::string& path)
{
    if (path.size() >= kMkdirsPathMax)
        return;
    std::error_code ec;
    // Only the parent directories are made, since the last part is the module file itself. The
    // error_code form does not throw, and the result is dropped because the build step reports a
    // module that is missing.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
}

template <typename F>
F sym(void* handle, const char* name)
{
    return reinterpret_cast<F>(::dlsym(handle, name));
}

template <typename F>
const void* fn_slot(F* f)
{
    // Puts a function address into a data pointer, which relies on both having the same size, as
    // dlsym does.
    return reinterpret_cast<const void*>(f);
}

}  // namespace

extern "C" void psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void* ctx)
{
    s_progress_fn = fn;
    // Clearing the function drops the context too, so no stale pointer is kept. While set, ctx
    // must stay valid, because a build calls the function from within psx_bios_module_acquire.
    s_progress_ctx = fn ? ctx : nullptr;
}

extern "C" const char* psx_bios_module_last_message(void) { return s_last_msg; }

// Says whether this installation could build a module; it looks at no BIOS file and no cache.
extern "C" int psx_bios_module_supported(const char* dir)
{
    Toolchain tc;
    return psx_bios_bundled() && probe_toolchain(dir, &tc) ? 1 : 0;
}

extern "C" const char* psx_bios_module_known_id(uint32_t crc32, uint64_t size)
{
    const PsxKnownBiosImage* known = size == kImageBytes ? known_image(crc32, size) : nullptr;
    return known ? known->label : nullptr;
}

// Everything that decides whether a module fits is part of the path: arch ABI, module ABI, codegen
// hash, flavor, stem and image CRC. A change in one of them leads to another file, so an old
// module is not picked up by mistake.
extern "C" int psx_bios_module_cache_path(const char* dir, const char* stem, uint32_t crc32, char* out, size_t out_size)
{
    if (!out || !out_size)
        return 0;
    const int n = std::snprintf(out, out_size, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so", dir ? dir : "",
                                overlay_loader_arch_abi(), PSX_BIOS_MODULE_ABI, overlay_loader_codegen_hash(),
                                PSX_BIOS_MODULE_FLAVOR, stem ? stem : "", crc32);
    // snprintf returns the full length even when it cuts. For a buffer of 1400, a length of 1399
    // fits with its terminator and 1400 is refused.
    return n > 0 && size_t(n) < out_size ? 1 : 0;
}

extern "C" int psx_bios_module_is_cached(const char* bios_path, const char* dir)
{
    Identity id;
    if (!read_identity(bios_path, &id))
        return 0;
    const PsxKnownBiosImage* known = id.size == kImageBytes ? known_image(id.crc, id.size) : nullptr;
    char path[kModulePathMax];
    // Checks only that the file exists. The module may still be rejected when it is loaded, and
    // psx_bios_module_acquire then removes it.
    return known && psx_bios_module_cache_path(dir, known->stem, id.crc, path, sizeof path) && is_regular_file(path)
               ? 1
               : 0;
}

extern "C" void psx_bios_module_fill_callbacks(BiosModuleHostTable* table)
{
    if (!table)
        return;
    // The position of an entry is its meaning to the module, so reordering or inserting one
    // requires a new module ABI. The first holds the table size as a number; the entries with &
    // hand over addresses of host variables, so the module works on the live values.
    const void* slots[PSX_BIOS_MODULE_HOST_SLOTS] = {
        reinterpret_cast<const void*>(uintptr_t(sizeof(BiosModuleHostTable))),
        fn_slot(psx_arith_overflow),
        fn_slot(psx_break),
        fn_slot(psx_unaligned_access),
        fn_slot(psx_rfe_escape_check),
        fn_slot(dirty_ram_dispatch),
        fn_slot(dirty_ram_is_dirty),
        fn_slot(dirty_ram_text_native_ok),
        fn_slot(psx_kernel_bless_dispatchable),
        fn_slot(psx_game_address_in_text),
        fn_slot(fntrace_is_game_started),
        fn_slot(fntrace_record),
        fn_slot(psx_diag_trace_dispatch),
        fn_slot(psx_diag_log_probe),
        fn_slot(psx_segment_miss_record_kind),
        &g_psx_bios_hle_hook,
        &g_psx_dispatch_depth,
        &g_dispatch_static_hits,
        &g_debug_current_func_addr,
        &g_psx_bail_flattened,
        &g_psx_ram_mask,
        &s_frame_count,
        &g_psx_mod_guest_functions,
        fn_slot(psx_mod_dispatch_guest_function),
    };
    // 24 entries of 8 bytes make 192, so the build stops on a platform with 4-byte pointers or
    // when the table changes size.
    static_assert(sizeof slots == sizeof table->slot && sizeof(BiosModuleHostTable) == 192);
    std::memcpy(table->slot, slots, sizeof slots);
}

extern "C" const PsxBiosBackend* psx_bios_module_load(const char* path, char* err, size_t err_size)
{
    if (!path || !is_regular_file(path)) {
        put_msg(err, err_size, "module file missing");
        return nullptr;
    }
    char why[256] = "";
    // RTLD_NOW makes unresolved symbols fail here and not during a later call. RTLD_LOCAL keeps
    // the exports out of the global scope, where modules with the same export names would collide.
    void* handle = host_modules_open_fresh(path, -1, RTLD_NOW | RTLD_LOCAL, why, sizeof why);
    if (!handle) {
        // There is no system error code here; the loader's own text goes to the log.
        note("dlopen %s: %s", path, why);
        put_msg(err, err_size, "LoadLibrary failed (%lu)", 0ul);
        return nullptr;
    }
    psx_bios_module_fill_callbacks(&s_host_table);
    const PsxBiosBackend* backend = nullptr;
    auto abi_fn = sym<uint32_t (*)(void)>(handle, "psx_bios_module_abi");
    auto hash_fn = sym<uint32_t (*)(void)>(handle, "psx_bios_module_codegen_hash");
    auto init_fn = sym<int (*)(const OverlayHostCallbacks*, const BiosModuleHostTable*)>(handle, "psx_bios_module_init");
    auto backend_fn = sym<const PsxBiosBackend* (*)(void)>(handle, "psx_bios_module_backend");
    // The order matters: nothing is called before all four exports are found, and the host tables
    // are handed over only after ABI and codegen hash match. Registration comes last, so a
    // rejected module does not enter the registry.
    if (!abi_fn || !hash_fn || !init_fn || !backend_fn) {
        put_msg(err, err_size, "not a BIOS module (exports missing)");
    } else if (const uint32_t abi = abi_fn(); abi != PSX_BIOS_MODULE_ABI) {
        put_msg(err, err_size, "ABI tag %08x != host %08x", abi, uint32_t(PSX_BIOS_MODULE_ABI));
    } else if (const uint32_t hash = hash_fn(); hash != overlay_loader_codegen_hash()) {
        put_msg(err, err_size, "codegen hash %08x != host %08x", hash, overlay_loader_codegen_hash());
    } else if (!init_fn(overlay_loader_callbacks(), &s_host_table)) {
        put_msg(err, err_size, "module init refused the callback tables");
    } else if (const PsxBiosBackend* b = backend_fn(); !b || !b->image || !b->dispatch || !b->dispatch_call) {
        put_msg(err, err_size, "module descriptor incomplete");
    } else if (!psx_bios_register(b)) {
        put_msg(err, err_size, "backend registry full");
    } else {
        backend = b;
    }
    // Closing is possible only while the backend is unregistered. After success the library stays
    // open, because the registry points into its memory.
    if (!backend) {
        ::dlclose(handle);
        return nullptr;
    }
    note("loaded %s (%s, CRC %08X)", path, backend->image->image_id ? backend->image->image_id : "?",
         backend->image->crc32);
    return backend;
}

// Returns null with the reason in err, or a registered backend with err untouched. Identification
// comes first because the cache path and the stem for the builder depend on it. The build runs
// inside this call and can block for a long time.
extern "C" const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* dir, int build_allowed,
                                                         char* err, size_t err_size)
{
    if (!psx_bios_bundled()) {
        put_msg(err, err_size, "no bundled backend (setup host)");
        return nullptr;
    }
    Identity id;
    if (!read_identity(bios_path, &id)) {
        put_msg(err, err_size, "cannot read the BIOS file");
        return nullptr;
    }
    const PsxKnownBiosImage* known = id.size == kImageBytes ? known_image(id.crc, id.size) : nullptr;
    if (!known) {
        put_msg(err, err_size, "no shipped profile matches this image (size/CRC)");
        return nullptr;
    }
    // Already loaded in this process, so neither the cache nor build_allowed matters.
    if (const PsxBiosBackend* registered = registered_backend(id.crc))
        return registered;
    char module[kModulePathMax];
    if (!psx_bios_module_cache_path(dir, known->stem, id.crc, module, sizeof module)) {
        put_msg(err, err_size, "cache path too long");
        return nullptr;
    }
    if (::access(module, F_OK) == 0) {
        char why[256] = "";
        if (const PsxBiosBackend* backend = psx_bios_module_load(module, why, sizeof why))
            return backend;
        // The reason goes to the log, not to err, because a rebuild may still succeed. The file is
        // removed even when building is not allowed, so a later call finds no module there.
        note("cached module %s rejected: %s (rebuilding)", module, why);
        ::unlink(module);
    }
    // Lets a caller try the registry and the cache without risking a long build.
    if (!build_allowed) {
        put_msg(err, err_size, "not built yet");
        return nullptr;
    }
    Toolchain tc;
    if (!probe_toolchain(dir, &tc)) {
        put_msg(err, err_size, "no overlay toolchain beside the executable (or no compiler)");
        return nullptr;
    }
    mkdirs(module);
    // build_module has already filled err with its own reason.
    if (!build_module(tc, bios_path, known->stem, module, err, err_size))
        return nullptr;
    char why[256] = "";
    // A new module passes the same checks as a cached one. If it fails them the call gives up
    // without a second build, and the file stays until the next call rejects it.
    if (const PsxBiosBackend* backend = psx_bios_module_load(module, why, sizeof why))
        return backend;
    put_msg(err, err_size, "freshly built module rejected: %s", why);
    return nullptr;
}
