// The player's savestate slots: twelve per game, BIOS and disc/content scope, in a folder per BIOS
// under the states root, each a state file with a thumbnail and an HD-texture residency sidecar.
// Requests from the menus, the debug server, start-up and the netplay match are carried out at the
// interrupt check's safe point (savestate_poll). Main thread only; a load restarts the guest and
// never returns, so no frame between here and the scheduler holds an object with a destructor.
#include "psx/savestate.h"

#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/core_upcalls.h"
#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/diag_upcalls.h"
#include "psx/env_switch.h"
#include "psx/frontend_notify.h"
#include "psx/gpu.h"
#include "psx/hd_textures.h"
#include "psx/host_clock.h"
#include "psx/host_fs.h"
#include "psx/interrupts.h"
#include "psx/core_upcalls.h"
#include "psx/mod_upcalls.h"
#include "psx/scheduler.h"
#include "psx/state_digest.h"
#include "psx/state_upcalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Takes save and load requests, keeps them as pending slot numbers and carries them out later from
// savestate_poll. A request goes through refusal_reason and request_common, which touch no files;
// poll_save or poll_load then does the work, records the outcome and tells the front end. The
// entry PC, disc token and content token all go into slot_file_path, which names the state,
// thumbnail and residency files alike, so a change of scope moves all three together.
// savestate_configure has to run first, since no slot path is built before it. A successful load
// ends in psx_scheduler_resume_at, so whatever must happen after a restore has to come before that
// call.
constexpr size_t kDirBytes = 512;
// Upper limits for read_whole, 16 MiB for a state and 64 MiB for a sidecar. A larger file is
// refused before any memory is allocated.
constexpr uint64_t kSlotMaxBytes = 16ull << 20;
constexpr uint64_t kSidecarMaxBytes = 64ull << 20;
constexpr uint32_t kThumbPixels = SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
// Once this file exists in the root, the move of old states is not tried again.
constexpr const char* kMarkerName = ".pst_bios_isolated";

int s_configured = 0;
char s_root[kDirBytes] = {};
char s_bios_token[32] = {};
char s_dir[kDirBytes] = {};
uint32_t s_openbios_wordsum = 0;
uint32_t s_bios_checksum = 0;
uint32_t s_entry_pc = 0;
int s_disc_number = 0;
char s_disc_token[16] = {};
char s_content_token[72] = {};
// Starts valid because having no content scope at all is a legitimate scope; only a malformed hash
// clears it.
int s_content_scope_valid = 1;
int s_title_blocked = 0;

// Slot 0 is a real slot, so -1 marks "no request" here and in the two variables below.
int s_save_pending = -1;
int s_load_pending = -1;
int s_save_defer_slot = -1;
// Only meaningful while s_save_defer_slot holds a slot; it is set when that slot is first
// deferred.
uint64_t s_save_defer_t0 = 0;
// Owned here and allocated with malloc. While it is set, the next load uses it instead of a slot
// file.
uint8_t* s_load_blob = nullptr;
size_t s_load_blob_len = 0;
// These three flags hold an outcome until the matching savestate_take_ call reads and clears it,
// or a new request resets it.
int s_load_completed = 0;
int s_load_failed = 0;
int s_save_failed = 0;
uint32_t s_last_save_pc = 0;

// Goes up by one each time finish_status runs, so a reader of the status JSON can tell a new
// result from an old one.
uint32_t s_status_generation = 0;
int s_status_pending = 0;
int s_status_last_ok = 0;
int s_status_last_load = 0;
int s_status_last_slot = -1;
uint32_t s_load_trace_generation = 0;

uint64_t mono_ms() { return host_clock_ns() / 1000000u; }
double mono_ms_f() { return double(host_clock_ns()) / 1e6; }

// ---- directories -----------------------------------------------------------------------------------

// Creates the folder and every missing parent; errors are left to the later file operations.
void make_dirs(const char* path)
{
    char p[kDirBytes];
    std::snprintf(p, sizeof p, "%s", path ? path : "");
    size_t n = std::strlen(p);
    // Stops at one character so that the root "/" survives the trimming.
    while (n > 1 && (p[n - 1] == '/' || p[n - 1] == '\\'))
        p[--n] = '\0';
    if (n == 0)
        return;
    // Starting at 1 skips a leading slash, which would otherwise be cut to an empty name. "/a/b"
    // makes "/a" here and "/a/b" after the loop.
    for (size_t i = 1; i < n; ++i) {
        if (p[i] != '/' && p[i] != '\\')
            continue;
        // In "C:/x" the separator at index 2 follows a drive letter, and there is no folder to
        // create for it.
        if (i == 2 && p[1] == ':')
            continue;
        const char c = p[i];
        p[i] = '\0';
        ::mkdir(p, 0777);
        p[i] = c;
    }
    ::mkdir(p, 0777);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "state_" + 1..8 hex digits + "_slot" + 2 digits + ".pst": a slot file from before BIOS folders,
// disc and content scopes.
bool is_legacy_slot_name(const char* name)
{
    if (std::strncmp(name, "state_", 6) != 0)
        return false;
    const char* p = name + 6;
    int hex = 0;
    while (is_hex(p[hex]))
        ++hex;
    // The loop above counts every hex digit in a row, so nine digits fail here instead of being
    // cut to eight.
    if (hex < 1 || hex > 8)
        return false;
    p += hex;
    // "state_80010000_slot03.pst" passes, while "state_80010000_disc1_slot03.pst" fails here
    // because "_disc" follows the digits. That keeps scoped files out of the migration.
    if (std::strncmp(p, "_slot", 5) != 0)
        return false;
    p += 5;
    // The second character is looked at only if the first is a digit, so a name that ends early is
    // not read past its terminator. The casts keep negative char values out of isdigit.
    if (!std::isdigit(static_cast<unsigned char>(p[0])) || !std::isdigit(static_cast<unsigned char>(p[1])))
        return false;
    return std::strcmp(p + 2, ".pst") == 0;
}

bool is_regular_file(const char* path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts as one.
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The BIOS folder an old state belongs in, from its header's BIOS checksum.
const char* legacy_token(const char* path)
{
    uint8_t head[12] = {};
    size_t got = 0;
    const int fd = host_fs_open_regular(path);
    if (fd >= 0) {
        // A read may return fewer bytes than asked for, hence the loop. A file that cannot be
        // opened or is shorter than twelve bytes falls through to the default folder.
        while (got < sizeof head) {
            const ssize_t n = ::read(fd, head + got, sizeof head - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        ::close(fd);
    }
    if (got == sizeof head) {
        uint32_t magic, version, bios;
        std::memcpy(&magic, head, 4);
        std::memcpy(&version, head + 4, 4);
        std::memcpy(&bios, head + 8, 4);
        // A word sum of zero means none was given, and without that test a header holding zero
        // would match it. Only header versions 7 to 9 are compared; others go to the default
        // folder.
        if (magic == BOOT_STATE_MAGIC && version >= 7 && version <= 9 && s_openbios_wordsum != 0 &&
            bios == s_openbios_wordsum)
            return "openbios";
    }
    return "scph1001";
}

// Moves without replacing: an existing destination is left alone.
bool move_noreplace(const char* from, const char* to)
{
    // The check and the rename are one step in the kernel, so a file that appears at the
    // destination in between cannot be overwritten. Any error counts as not moved, and the source
    // stays where it was.
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
}

// Runs once per states root. It needs s_root and s_openbios_wordsum set, as legacy_token compares
// against the latter.
void migrate_legacy_states(void)
{
    char marker[kDirBytes + 32];
    std::snprintf(marker, sizeof marker, "%s/%s", s_root, kMarkerName);
    if (::access(marker, F_OK) == 0)
        return;
    make_dirs(s_root);
    int moved = 0, skipped = 0;
    if (DIR* d = ::opendir(s_root)) {
        while (const dirent* e = ::readdir(d)) {
            // The glob is a cheap first filter; the stricter name test then decides.
            if (::fnmatch("state_*.pst", e->d_name, 0) != 0 || !is_legacy_slot_name(e->d_name))
                continue;
            char from[kDirBytes + 300];
            std::snprintf(from, sizeof from, "%s/%s", s_root, e->d_name);
            if (!is_regular_file(from))
                continue;
            const char* token = legacy_token(from);
            char dest_dir[kDirBytes + 40];
            std::snprintf(dest_dir, sizeof dest_dir, "%s/%s", s_root, token);
            make_dirs(dest_dir);
            char to[kDirBytes + 340];
            std::snprintf(to, sizeof to, "%s/%s", dest_dir, e->d_name);
            if (move_noreplace(from, to))
                ++moved;
            else
                ++skipped;
        }
        ::closedir(d);
    }
    // The marker is written even when files were skipped, so those stay in the root and are not
    // retried at the next start. If writing it fails, the whole pass runs again next time.
    char text[96];
    const int n = std::snprintf(text, sizeof text, "velmora-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    char err[256] = {};
    if (!host_fs_publish(marker, text, size_t(n), err, sizeof err))
        std::fprintf(stderr, "savestate: cannot write %s: %s\n", marker, err);
    if (moved || skipped) {
        std::printf("velmora: savestate BIOS isolate \xe2\x80\x94 migrated %d legacy .pst (skipped %d) under %s\n", moved,
                    skipped, s_root);
        std::fflush(stdout);
    }
}

// States in the folder named before disc scopes existed (no "_disc" in the name).
int count_unscoped_states(void)
{
    int count = 0;
    // An empty s_dir stands for the current directory, as it does in slot_file_path.
    DIR* d = ::opendir(s_dir[0] ? s_dir : ".");
    if (!d)
        return 0;
    while (const dirent* e = ::readdir(d)) {
        if (::fnmatch("state_*_slot[0-9][0-9].pst", e->d_name, 0) != 0 || std::strstr(e->d_name, "_disc"))
            continue;
        char path[kDirBytes + 300];
        std::snprintf(path, sizeof path, "%s/%s", s_dir[0] ? s_dir : ".", e->d_name);
        if (is_regular_file(path))
            ++count;
    }
    ::closedir(d);
    return count;
}

// ---- paths and files -------------------------------------------------------------------------------

bool slot_usable(int slot) { return slot >= 0 && slot < SAVESTATE_SLOTS && s_configured && s_content_scope_valid; }

// With entry PC 0x80010000, disc 2, no content scope and slot 3, the name is
// "state_80010000_disc2_slot03.pst". On failure the buffer holds an empty string, provided it has
// any room.
bool slot_file_path(int slot, const char* ext, char* buf, size_t size)
{
    if (!buf || size == 0)
        return false;
    buf[0] = '\0';
    if (!slot_usable(slot))
        return false;
    char path[SAVESTATE_PATH_MAX + 1];
    const int n = std::snprintf(path, sizeof path, "%s%sstate_%08X%s%s_slot%02d.%s", s_dir, s_dir[0] ? "/" : "", s_entry_pc,
                                s_disc_token, s_content_token, slot, ext);
    // snprintf returns the length the full text would have had, so this catches truncation. A
    // shortened path must not be used, because it would name a different file.
    if (n < 0 || n >= SAVESTATE_PATH_MAX || size_t(n) >= size)
        return false;
    std::memcpy(buf, path, size_t(n) + 1);
    return true;
}

// The whole of a regular file of 1..max bytes into a malloc'd buffer.
bool read_whole(const char* path, uint64_t max, uint8_t** out, size_t* out_len)
{
    *out = nullptr;
    *out_len = 0;
    const int fd = host_fs_open_regular(path);
    if (fd < 0)
        return false;
    struct stat st;
    // The size comes from the open descriptor, so it belongs to the file being read even if the
    // path is replaced meanwhile. Refusing empty files also keeps malloc from being asked for zero
    // bytes.
    if (::fstat(fd, &st) != 0 || st.st_size <= 0 || uint64_t(st.st_size) > max) {
        ::close(fd);
        return false;
    }
    const size_t len = size_t(st.st_size);
    auto* buf = static_cast<uint8_t*>(std::malloc(len));
    size_t got = 0;
    while (buf && got < len) {
        const ssize_t n = ::read(fd, buf + got, len - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    // Covers a failed allocation, a read error and a file that shrank after its size was taken. On
    // success the caller owns the buffer and must free it.
    if (!buf || got != len) {
        std::free(buf);
        return false;
    }
    *out = buf;
    *out_len = len;
    return true;
}

// ---- requests and status -----------------------------------------------------------------------

void release_blob(void)
{
    // free accepts null, so this may be called whether or not a blob is waiting.
    std::free(s_load_blob);
    s_load_blob = nullptr;
    s_load_blob_len = 0;
}

// Drops whatever is queued when the scope changes or the title becomes blocked, so that a request
// made under the old scope does not touch a file of the new one.
void cancel_pending(void)
{
    // The failure flags are set before the slots are reset, because the slots are what tell which
    // kind of request was lost.
    if (s_save_pending >= 0 || s_save_defer_slot >= 0)
        s_save_failed = 1;
    if (s_load_pending >= 0)
        s_load_failed = 1;
    s_save_pending = s_load_pending = s_save_defer_slot = -1;
    s_last_save_pc = 0;
    s_status_pending = 0;
    release_blob();
}

void finish_status(int ok)
{
    s_status_pending = 0;
    s_status_last_ok = ok ? 1 : 0;
    ++s_status_generation;
}

// Step 1 of every request: content scope, title blocking and the game profile.
const char* refusal_reason(void)
{
    if (!s_content_scope_valid)
        return "Save states require a verified content plan";
    if (s_title_blocked)
        return "Save states are unavailable in this game mode";
    if (!g_psx_mod_netplay_upcalls.savestates_supported())
        return "Save states are unavailable in this netplay mode";
    return nullptr;
}

void refuse(int op, int slot, const char* reason)
{
    std::fprintf(stderr, "savestate: %s\n", reason);
    psx_frontend_on_savestate_refused(op, slot, reason);
}

// Here op is 0 for a save and 1 for a load. A return of 1 means the request was queued, not that
// it succeeded; the result comes later through the status and the take functions. A save and a
// load can be queued together, and the status fields then describe the later request.
int request_common(int op, int slot)
{
    if (const char* reason = refusal_reason()) {
        refuse(op, slot, reason);
        return 0;
    }
    if (!s_configured) {
        std::fprintf(stderr, "savestate: not configured\n");
        psx_frontend_on_savestate_refused(op, slot, "Save states are not available yet");
        return 0;
    }
    // An out-of-range slot is turned down without a message or a front-end notice, unlike the
    // refusals around it.
    if (slot < 0 || slot >= SAVESTATE_SLOTS)
        return 0;
    // Only loads need this, since a load finishes by handing the restored PC to the scheduler.
    if (op == 1 && !psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot "
                             "load states.\n");
        psx_frontend_on_savestate_refused(op, slot, "Cannot load: this run uses the legacy thread scheduler");
        return 0;
    }
    if (op == 0) {
        // Old results are cleared so that a later take call reports on this request. Clearing the
        // deferral gives a repeated save its full waiting time again.
        s_save_failed = 0;
        s_last_save_pc = 0;
        s_save_defer_slot = -1;
        s_save_pending = slot;
    } else {
        s_load_completed = 0;
        s_load_failed = 0;
        s_load_pending = slot;
    }
    s_status_pending = 1;
    s_status_last_load = op;
    s_status_last_slot = slot;
    return 1;
}

// Returns true when the request must be turned down. The plain request functions ask it; the
// _protocol variants skip it, so they still work while netplay is active.
bool netplay_guard(void)
{
    if (!g_psx_netplay_upcalls.active())
        return false;
    if (g_psx_netplay_upcalls.is_host())
        std::fprintf(stderr, "savestate: during netplay use host Shift+F / F (synced path)\n");
    else
        std::fprintf(stderr, "savestate: netplay guest cannot save/load (host-only)\n");
    return true;
}

// ---- resume PC ---------------------------------------------------------------------------------

bool resumable(uint32_t pc)
{
    // Besides being non-zero, word aligned and dispatchable, the address must not be one of the
    // three MIPS exception vectors excluded here, where execution would enter a handler instead of
    // the interrupted code. Saving and loading share this test, so a PC chosen for a save also
    // passed the check that a load applies.
    return pc != 0 && (pc & 3) == 0 && psx_is_dispatchable(pc) && pc != 0xBFC00180u && pc != 0x80000000u &&
           pc != 0x80000080u;
}

// pc and go decide whether the save proceeds. The other PCs and site are kept for the log lines
// that explain a deferral.
struct ResumeChoice {
    uint32_t pc;
    uint32_t compiled, last, sticky, ra;
    int safe;
    int site;
    bool go;
};

ResumeChoice choose_resume_pc(const CPUState* ctx, uint32_t hint)
{
    ResumeChoice r{};
    r.site = int(psx_irq_resume_context_snapshot_site());
    r.compiled = psx_compiled_irq_resume_pc();
    r.last = psx_last_irq_check_pc();
    r.sticky = psx_netplay_rb_sticky_bb_pc();
    r.ra = ctx->gpr[31];
    // The order is the priority. The snapshot's PC takes part only if a snapshot site is recorded;
    // otherwise a 0 stands in for it, which resumable rejects.
    const uint32_t candidates[7] = {r.site ? psx_irq_resume_context_snapshot_pc() : 0u, hint, ctx->pc, r.compiled, r.last,
                                    r.sticky, r.ra};
    // The first resumable candidate wins. If it then proves not to be safe, the later ones are not
    // tried and the save is deferred until another poll.
    for (uint32_t c : candidates)
        if (resumable(c)) {
            r.pc = c;
            break;
        }
    r.safe = r.pc ? psx_irq_resume_context_snapshot_safe_at(r.pc) : 0;
    // Without a hint, the chosen PC must be the one the CPU state itself holds, so that the saved
    // registers and the resume address belong together. The mask drops the top three bits, so
    // 0x80012340 and its mirror 0xA0012340 count as the same address.
    r.go = r.pc != 0 && (hint != 0 || (r.pc & 0x1FFFFFFFu) == (ctx->pc & 0x1FFFFFFFu)) && r.safe;
    return r;
}

void write_hd_sidecar(int slot)
{
    char path[SAVESTATE_PATH_MAX];
    if (!slot_file_path(slot, "hdres", path, sizeof path))
        return;
    void* record = nullptr;
    size_t size = 0;
    // Without a record, any sidecar from an earlier save in this slot is deleted; left behind, it
    // would be paired with the new state. The same goes for a failed write below.
    if (!gpu_hd_textures_residency_save(&record, &size) || !record) {
        std::free(record);
        ::unlink(path);
        return;
    }
    char err[256] = {};
    if (!host_fs_publish(path, record, size, err, sizeof err)) {
        std::fprintf(stderr, "savestate: cannot write %s: %s\n", path, err);
        ::unlink(path);
    }
    std::free(record);
}

// Returns with the request finished (saved or failed), or false while the save is deferred.
bool poll_save(CPUState* ctx, uint32_t hint)
{
    // Copied because the pending slot is reset before the file work and the notices, which still
    // need the number.
    const int slot = s_save_pending;
    const ResumeChoice rc = choose_resume_pc(ctx, hint);
    if (!rc.go) {
        // Only the first deferred poll for a slot logs and starts the clock; later ones just check
        // the time.
        if (s_save_defer_slot != slot) {
            s_save_defer_slot = slot;
            s_save_defer_t0 = mono_ms();
            std::fprintf(stderr,
                         "savestate: deferring slot %d \xe2\x80\x94 no safe resume PC (hint=0x%08X cpu=0x%08X "
                         "compiled=0x%08X last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                         slot, hint, ctx->pc, rc.compiled, rc.last, rc.sticky, rc.ra, rc.safe, rc.site);
        }
        // s_save_pending is left set, so the next poll tries again with fresh candidates.
        if (mono_ms() - s_save_defer_t0 < SAVESTATE_DEFER_MS)
            return false;
        s_save_pending = s_save_defer_slot = -1;
        s_last_save_pc = 0;
        s_save_failed = 1;
        finish_status(0);
        std::fprintf(stderr,
                     "savestate: SAVE FAILED slot %d \xe2\x80\x94 no safe resume PC (hint=0x%08X cpu=0x%08X "
                     "compiled=0x%08X last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                     slot, hint, ctx->pc, rc.compiled, rc.last, rc.sticky, rc.ra, rc.safe, rc.site);
        psx_frontend_on_savestate_notify(0, slot, 0);
        return true;
    }
    // The request counts as consumed from here on, whether or not the write succeeds.
    s_save_pending = s_save_defer_slot = -1;
    if (hint == 0)
        std::fprintf(stderr, "savestate: slot %d resume_pc was 0 \xe2\x80\x94 using fallback pc=0x%08X\n", slot, rc.pc);
    char path[SAVESTATE_PATH_MAX];
    if (!slot_file_path(slot, "pst", path, sizeof path)) {
        s_last_save_pc = 0;
        s_save_failed = 1;
        finish_status(0);
        psx_frontend_on_savestate_notify(0, slot, 0);
        return true;
    }
    make_dirs(s_dir);
    // Only the copy gets the resume PC. The running CPU state must keep its own, because the guest
    // carries on after a save.
    CPUState copy = *ctx;
    copy.pc = rc.pc;
    const int ok = boot_state_save(&copy, s_bios_checksum, s_entry_pc, path);
    if (ok) {
        s_last_save_pc = rc.pc;
        s_save_failed = 0;
        // Both companions follow only a state that was written. Their failures do not turn the
        // save into a failed one, as a state can be loaded without them.
        savestate_capture_thumb(slot);
        write_hd_sidecar(slot);
    } else {
        s_last_save_pc = 0;
        s_save_failed = 1;
    }
    finish_status(ok);
    std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot, rc.pc, path);
    psx_frontend_on_savestate_notify(0, slot, ok);
    return true;
}

void restore_backup(uint8_t* backup, uint64_t backup_len, CPUState* ctx)
{
    // Null means no backup could be taken, and then there is nothing to put back.
    if (!backup)
        return;
    if (!boot_state_load_buffer(backup, backup_len, s_bios_checksum, s_entry_pc, ctx))
        std::fprintf(stderr, "savestate: backup restore failed\n");
}

void poll_load(CPUState* ctx)
{
    const int slot = s_load_pending;
    const uint32_t load_no = ++s_load_trace_generation;
    // Cleared up front because a successful load does not return here; left set, it would run
    // again at the next poll.
    s_load_pending = -1;
    const double t0 = mono_ms_f();
    uint8_t* backup = nullptr;
    uint64_t backup_len = 0;
    // Taken before anything is applied, because a load may fail after changing the machine, or
    // succeed with a PC that cannot be resumed. Both cases go back to this copy.
    if (!boot_state_save_buffer_raw(ctx, s_bios_checksum, s_entry_pc, &backup, &backup_len))
        backup = nullptr;
    // Remembered here because release_blob clears the pointer, while the later steps still need to
    // know the source.
    const bool blob = s_load_blob != nullptr;
    const char* suffix = blob ? " [blob]" : "";
    savestate_load_trace("before_apply", load_no, slot, blob ? "blob" : "file", ctx);
    int ok = 0;
    if (blob) {
        ok = boot_state_load_buffer(s_load_blob, s_load_blob_len, s_bios_checksum, s_entry_pc, ctx);
        if (!ok)
            std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", s_load_blob_len, s_entry_pc);
        release_blob();
    } else {
        char path[SAVESTATE_PATH_MAX];
        if (!slot_file_path(slot, "pst", path, sizeof path)) {
            std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
        } else {
            ok = boot_state_load(path, s_bios_checksum, s_entry_pc, ctx);
            if (!ok)
                std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s\n", slot, path);
        }
    }
    if (!ok) {
        s_load_failed = 1;
        restore_backup(backup, backup_len, ctx);
    } else if (!resumable(ctx->pc)) {
        // By now the machine already holds the loaded state, so the backup is put back, and
        // clearing ok sends this case through the common failure path below.
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d \xe2\x80\x94 resume pc=0x%08X (null/undispatchable)%s\n", slot,
                     ctx->pc, suffix);
        s_load_failed = 1;
        restore_backup(backup, backup_len, ctx);
        ok = 0;
    }
    if (!ok) {
        psx_frontend_on_savestate_notify(1, slot, 0);
        std::free(backup);
        finish_status(0);
        return;
    }
    savestate_load_trace("after_restore", load_no, slot, blob ? "blob" : "file", ctx);
    // Freed here because nothing after the final resume call would get the chance.
    std::free(backup);
    const double t1 = mono_ms_f();
    // The state has just changed under these subsystems, so they are brought back in step before
    // the load is announced and the guest runs again.
    psx_cycles_resync_after_restore(ctx);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    s_load_completed = 1;
    finish_status(1);
    psx_frontend_on_savestate_loaded();
    g_psx_diag_upcalls.note_savestate_loaded();
    // A blob has no slot of its own: its slot number 0 is only a marker, and slot 0's sidecar
    // would belong to another state.
    if (!blob)
        savestate_read_hd_residency(slot);
    const double t2 = mono_ms_f();
    std::fprintf(stderr, "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
                 slot, ctx->pc, t1 - t0, t2 - t1, t2 - t0, suffix);
    psx_frontend_on_savestate_notify(1, slot, 1);
    savestate_load_trace("before_resume", load_no, slot, blob ? "blob" : "file", ctx);
    // Must stay last, as control does not come back from here. Anything still owned by this frame
    // would be lost.
    psx_scheduler_resume_at(ctx->pc);
}

bool load_trace_on(void)
{
    // Only the exact value "1" turns the trace on; "10", "true" or an unset variable leave it off.
    static PsxEnvSwitch s{"PSX_NETPLAY_LOAD_TRACE",
                          [](const char* v) -> int64_t { return v && v[0] == '1' && v[1] == '\0' ? 1 : 0; }};
    return psx_env_get(&s) != 0;
}

}  // namespace

extern "C" {

// ---- configuration -------------------------------------------------------------------------------

void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum)
{
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    // Set before the root is looked at, so an empty root still counts as configured. s_dir then
    // stays empty and slot files land in the current directory.
    s_configured = 1;
    s_root[0] = s_bios_token[0] = s_dir[0] = '\0';
    // Has to be stored before migrate_legacy_states runs, because legacy_token sorts files by it.
    s_openbios_wordsum = openbios_wordsum;
    if (!root || !*root)
        return;
    // Without a BIOS token the states live directly in the root, and nothing is migrated.
    if (!bios_token || !*bios_token) {
        std::snprintf(s_root, sizeof s_root, "%s", root);
        std::snprintf(s_dir, sizeof s_dir, "%s", root);
        make_dirs(s_dir);
        return;
    }
    std::snprintf(s_root, sizeof s_root, "%s", root);
    size_t n = std::strlen(s_root);
    while (n > 1 && (s_root[n - 1] == '/' || s_root[n - 1] == '\\'))
        s_root[--n] = '\0';
    std::snprintf(s_bios_token, sizeof s_bios_token, "%s", bios_token);
    migrate_legacy_states();
    char dir[kDirBytes * 2];
    // The buffer is twice the size of s_dir, so an overlong result can be measured and not just
    // cut. If it does not fit, the root itself is used, since a truncated path would name some
    // other folder.
    const int len = std::snprintf(dir, sizeof dir, "%s/%s", s_root, s_bios_token);
    const char* chosen = len > 0 && size_t(len) < kDirBytes ? dir : s_root;
    std::memcpy(s_dir, chosen, std::strlen(chosen) + 1);
    make_dirs(s_dir);
    // The notice appears only if savestate_set_disc_scope was called first, because only then do
    // names without a disc token go unlisted.
    if (s_disc_token[0]) {
        if (const int count = count_unscoped_states()) {
            std::printf("velmora: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says "
                        "which disc they were taken on, so rename with the disc token to use one.\n",
                        count, s_dir);
            std::fflush(stdout);
        }
    }
}

void savestate_set_disc_scope(int n)
{
    // Zero and negative numbers both mean no disc scope, and the names then carry no disc part.
    s_disc_number = n > 0 ? n : 0;
    if (s_disc_number)
        std::snprintf(s_disc_token, sizeof s_disc_token, "_disc%d", s_disc_number);
    else
        s_disc_token[0] = '\0';
}

int savestate_disc_scope(void) { return s_disc_number; }

// Null or empty means no content scope and is valid. Anything else must be exactly 64 lowercase
// hex digits; a bad hash stores an invalid scope, which blocks requests and slot paths until a
// valid one is set.
int savestate_set_content_scope(const char* content_hash)
{
    int valid = 1;
    char token[sizeof s_content_token] = {};
    if (content_hash && *content_hash) {
        valid = std::strlen(content_hash) == 64;
        for (int i = 0; valid && i < 64; ++i) {
            const char c = content_hash[i];
            valid = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        }
        if (valid)
            std::snprintf(token, sizeof token, "_mods_%s", content_hash);
    }
    // Setting the same scope again changes nothing and leaves queued requests alone.
    if (valid != s_content_scope_valid || std::strcmp(token, s_content_token) != 0) {
        s_content_scope_valid = valid;
        std::memcpy(s_content_token, token, sizeof token);
        cancel_pending();
    }
    return valid;
}

// Blocking also cancels what is queued; unblocking does not bring it back. The return value is 1
// in both cases.
int savestate_set_title_blocked(int blocked)
{
    s_title_blocked = blocked != 0;
    if (s_title_blocked)
        cancel_pending();
    return 1;
}

int savestate_title_blocked(void) { return s_title_blocked; }

int savestate_is_configured(void) { return s_configured ? 1 : 0; }
const char* savestate_dir(void) { return s_dir; }
const char* savestate_root_dir(void) { return s_root; }
const char* savestate_bios_token(void) { return s_bios_token; }
uint32_t savestate_openbios_wordsum(void) { return s_openbios_wordsum; }

void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc)
{
    if (bios_checksum)
        *bios_checksum = s_bios_checksum;
    if (entry_pc)
        *entry_pc = s_entry_pc;
}

// ---- slot files ------------------------------------------------------------------------------------

int savestate_slot_path(int slot, char* buf, size_t size) { return slot_file_path(slot, "pst", buf, size) ? 1 : 0; }

// Uses the time lookup so that both agree on what an occupied slot is: a regular file that is not
// empty.
int savestate_slot_exists(int slot)
{
    int64_t t = 0;
    return savestate_slot_mtime(slot, &t);
}

int savestate_slot_mtime(int slot, int64_t* out_time)
{
    char path[SAVESTATE_PATH_MAX];
    if (!slot_file_path(slot, "pst", path, sizeof path))
        return 0;
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return 0;
    if (out_time)
        *out_time = int64_t(st.st_mtime);
    return 1;
}

// On success the caller owns the buffer and must release it with free. Both outputs are cleared
// before the path is checked, so a failure leaves null and 0 when both pointers were given.
int savestate_read_slot(int slot, uint8_t** out_data, size_t* out_len)
{
    if (!out_data || !out_len)
        return 0;
    *out_data = nullptr;
    *out_len = 0;
    char path[SAVESTATE_PATH_MAX];
    if (!slot_file_path(slot, "pst", path, sizeof path))
        return 0;
    return read_whole(path, kSlotMaxBytes, out_data, out_len) ? 1 : 0;
}

// Stores the bytes as they come, without checking that they form a state. The slot's thumbnail and
// residency file are left as they were.
int savestate_write_slot(int slot, const uint8_t* data, size_t len)
{
    char path[SAVESTATE_PATH_MAX];
    if (!slot_file_path(slot, "pst", path, sizeof path)) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot,
                     s_dir, s_configured);
        return 0;
    }
    if (!data || len == 0)
        return 0;
    make_dirs(s_dir);
    char err[256] = {};
    if (!host_fs_publish(path, data, len, err, sizeof err)) {
        std::fprintf(stderr, "savestate: write_slot('%s') %zu bytes failed: %s\n", path, len, err);
        return 0;
    }
    return 1;
}

int savestate_slot_compatible(int slot, char* reasons, size_t size)
{
    if (reasons && size)
        reasons[0] = '\0';
    if (!s_configured) {
        if (reasons && size)
            std::snprintf(reasons, size, "not_configured");
        return 0;
    }
    uint8_t* data = nullptr;
    size_t len = 0;
    // "missing" covers every failed read, so an empty file or one above 16 MiB is reported that
    // way too.
    if (!savestate_read_slot(slot, &data, &len)) {
        if (reasons && size)
            std::snprintf(reasons, size, "missing");
        return 0;
    }
    const int ok = boot_state_check_buffer(data, len, s_bios_checksum, s_entry_pc, reasons, size);
    std::free(data);
    return ok;
}

int savestate_capture_thumb(int slot)
{
    char path[SAVESTATE_PATH_MAX];
    if (!slot_file_path(slot, "thumb", path, sizeof path))
        return 0;
    // Three header words, then the pixels row by row, in the host's byte order.
    // savestate_read_thumb expects exactly this layout.
    auto* buf = static_cast<uint32_t*>(std::malloc((3 + kThumbPixels) * sizeof(uint32_t)));
    if (!buf)
        return 0;
    buf[0] = SAVESTATE_THUMB_MAGIC;
    buf[1] = SAVESTATE_THUMB_W;
    buf[2] = SAVESTATE_THUMB_H;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // A display that reports no size is sampled as 320 by 240.
    const uint32_t w = info.width ? info.width : 320;
    const uint32_t h = info.height ? info.height : 240;
    // Picks one source pixel per thumbnail pixel, with no blending: on a 320-wide display, the
    // column halfway across the thumbnail reads column 160. Alpha is forced to opaque, and a
    // disabled display gives plain black.
    for (uint32_t y = 0; y < SAVESTATE_THUMB_H; ++y)
        for (uint32_t x = 0; x < SAVESTATE_THUMB_W; ++x)
            buf[3 + y * SAVESTATE_THUMB_W + x] =
                info.disabled ? 0xFF000000u
                              : (gpu_display_pixel_argb(&info, (x * w) / SAVESTATE_THUMB_W, (h * y) / SAVESTATE_THUMB_H) |
                                 0xFF000000u);
    char err[256] = {};
    const int ok = host_fs_publish(path, buf, (3 + kThumbPixels) * sizeof(uint32_t), err, sizeof err);
    if (!ok)
        std::fprintf(stderr, "savestate: cannot write %s: %s\n", path, err);
    std::free(buf);
    return ok;
}

int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height)
{
    // Nothing is rescaled, so the caller's buffer must have exactly the stored dimensions.
    if (!pixels || width != SAVESTATE_THUMB_W || height != SAVESTATE_THUMB_H)
        return 0;
    char path[SAVESTATE_PATH_MAX];
    if (!slot_file_path(slot, "thumb", path, sizeof path))
        return 0;
    const int fd = host_fs_open_regular(path);
    if (fd < 0)
        return 0;
    uint32_t head[3] = {};
    bool ok = ::read(fd, head, sizeof head) == ssize_t(sizeof head) && head[0] == SAVESTATE_THUMB_MAGIC &&
              head[1] == SAVESTATE_THUMB_W && head[2] == SAVESTATE_THUMB_H;
    size_t got = 0;
    const size_t want = kThumbPixels * sizeof(uint32_t);
    // Reads straight into the caller's buffer, so a file that ends early leaves it partly
    // overwritten. The pixels count only when 1 is returned.
    while (ok && got < want) {
        const ssize_t n = ::read(fd, reinterpret_cast<uint8_t*>(pixels) + got, want - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    return ok && got == want ? 1 : 0;
}

int savestate_read_hd_residency(int slot)
{
    char path[SAVESTATE_PATH_MAX];
    if (!slot_file_path(slot, "hdres", path, sizeof path))
        return 0;
    uint8_t* data = nullptr;
    size_t len = 0;
    if (!read_whole(path, kSidecarMaxBytes, &data, &len))
        return 0;
    // A refusal here does not undo the load: poll_load ignores the result and the guest resumes
    // anyway.
    const int ok = gpu_hd_textures_residency_load(data, len);
    std::free(data);
    if (!ok)
        std::fprintf(stderr,
                     "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements resume "
                     "on new uploads\n",
                     slot);
    return ok;
}

// ---- requests --------------------------------------------------------------------------------------

int savestate_request_save(int slot) { return netplay_guard() ? 0 : request_common(0, slot); }
int savestate_request_load(int slot) { return netplay_guard() ? 0 : request_common(1, slot); }
int savestate_request_save_protocol(int slot) { return request_common(0, slot); }

int savestate_request_load_protocol(int slot)
{
    // Without this, a blob still waiting from an earlier request would be loaded in place of the
    // slot's file.
    release_blob();
    return request_common(1, slot);
}

// Queues a state held in memory. The bytes are copied, so the caller keeps its own buffer and may
// free it at once.
int savestate_request_load_blob_protocol(const uint8_t* data, uint64_t size)
{
    if (const char* reason = refusal_reason()) {
        refuse(1, -1, reason);
        return 0;
    }
    if (!s_configured) {
        std::fprintf(stderr, "savestate: load_blob \xe2\x80\x94 not configured\n");
        return 0;
    }
    // Comes before the allocation, which also bounds the later conversion to size_t.
    if (!data || size == 0 || size > BOOT_STATE_MAX_BYTES)
        return 0;
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
        return 0;
    }
    // Allocated before the old blob is released, so running out of memory leaves an earlier queued
    // blob intact.
    auto* copy = static_cast<uint8_t*>(std::malloc(size_t(size)));
    if (!copy) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", size_t(size));
        return 0;
    }
    std::memcpy(copy, data, size_t(size));
    release_blob();
    s_load_blob = copy;
    s_load_blob_len = size_t(size);
    s_load_completed = s_load_failed = 0;
    // Any slot number would do to mark the load as pending; the blob decides what is read.
    s_load_pending = 0;
    return 1;
}

// A deferred save still counts as pending, because its slot stays set until it is written or given
// up.
int savestate_pending(void) { return s_save_pending >= 0 || s_load_pending >= 0; }

// Reading clears the flag, so one load is reported to one caller. The two functions below work the
// same way.
int savestate_take_load_completed(void)
{
    const int v = s_load_completed;
    s_load_completed = 0;
    return v;
}

int savestate_take_load_failed(void)
{
    const int v = s_load_failed;
    s_load_failed = 0;
    return v;
}

int savestate_take_save_failed(void)
{
    const int v = s_save_failed;
    s_save_failed = 0;
    return v;
}

uint32_t savestate_last_save_pc(void) { return s_last_save_pc; }

int savestate_status_json(char* buf, size_t size)
{
    if (!buf || size == 0)
        return 0;
    // Writes the members without surrounding braces, so the caller has to supply them.
    const int n = std::snprintf(buf, size, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                                s_status_generation, s_status_pending, s_status_last_ok,
                                s_status_last_load ? "load" : "save", s_status_last_slot);
    // Turns snprintf's would-be length into the number of characters really written: with a
    // 16-byte buffer and a 70-character text the result is 15.
    return n < 0 ? 0 : size_t(n) >= size ? int(size - 1) : n;
}

void savestate_poll(CPUState* ctx, uint32_t pc_hint)
{
    // While a function entry is active the requests stay queued and wait for a later poll.
    if (!ctx || (s_save_pending < 0 && s_load_pending < 0) || g_psx_mod_upcalls.function_entry_active())
        return;
    // Saves go first, and a deferred save holds back a queued load; otherwise the load would
    // replace the state that was to be saved. Once the save is finished, even as a failure, the
    // load runs in the same poll.
    if (s_save_pending >= 0 && !poll_save(ctx, pc_hint))
        return;
    if (s_load_pending >= 0)
        poll_load(ctx);
}

void savestate_load_trace(const char* stage, uint32_t load_no, int slot, const char* source, const CPUState* ctx)
{
    // Tested first so that the digests are not computed when the trace is off.
    if (!load_trace_on() || !ctx)
        return;
    CoreDigestParts core{};
    netplay_core_digest_parts(ctx, &core);
    std::fprintf(stderr,
                 "savestate: load_trace gen=%u stage=%s source=%s slot=%d sim=%u pc=%08x core=%08x cpu=%08x clk=%08x "
                 "timers=%08x ram=%08x dirty=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x\n",
                 load_no, stage ? stage : "?", source ? source : "?", slot, g_psx_netplay_upcalls.sim_tick(), ctx->pc,
                 core.core, core.cpu, core.clk, core.timers, core.ram, core.dirty, netplay_av_digest(),
                 netplay_cdrom_digest(), netplay_spu_digest(), netplay_mdec_digest(), netplay_aux_digest());
    std::fflush(stderr);
}

}  // extern "C"

namespace {

// The machine carries out savestate requests at its safe point and names the disc of a set here.
[[maybe_unused]] const bool s_state_upcalls_filled = [] {
    // Runs during static initialisation, so the hooks are registered without an explicit call; the
    // bool exists only to trigger it. The list is positional, and entries this code does not
    // provide are null.
    const PsxStateUpcalls upcalls = {savestate_poll, savestate_set_disc_scope, nullptr, nullptr, nullptr, nullptr, nullptr};
    psx_core_set_state_upcalls(&upcalls);
    return true;
}();

}  // namespace
