// ROM patches of cartridge hosts: the player's patch choice, its preparation into the cache of
// patched images before the game starts, and the MSU-1 patch offer. A change of choice drops the
// patched image made for the previous one, so the next start prepares it again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/recompui_digest.h"
#include "launcher/rom_patch.h"
#include "psx/host_fs.h"

namespace {

// Keeps the player's patch choice in the model's settings and turns the source ROM plus the patch
// into a cached image, whose path and digest go to effective_rom_path and effective_rom_sha1.
// Setting, clearing or toggling the choice only edits settings and empties those two fields.
// launcher_model_prepare_rom_patch does the reading, patching, checking and publishing, so it has
// to run after the last change of choice and after the source ROM has verified. The MSU-1
// functions are a separate path: they write a patched copy beside the ROM and make that copy the
// model's ROM.
void forget_patched_image(LauncherModel* m)
{
    m->effective_rom_path[0] = '\0';
    m->effective_rom_sha1[0] = '\0';
}

}  // namespace

// Choosing a file also switches the patch on, and an empty path switches it off. Nothing is read
// here; a bad file is noticed when the patch is prepared.
extern "C" void launcher_model_set_rom_patch(LauncherModel* m, const char* path)
{
    if (!m || !m->rom_patch_offered)
        return;
    lm_copy_text(m->settings.rom_patch_path, sizeof m->settings.rom_patch_path, path);
    m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
    forget_patched_image(m);
    m->rom_patch_message[0] = '\0';
}

// Unlike setting and toggling, this works even when no patch is offered, so settings kept from
// earlier can still be emptied.
extern "C" void launcher_model_clear_rom_patch(LauncherModel* m)
{
    if (!m)
        return;
    RecompLauncherCSettings& s = m->settings;
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = '\0';
    s.rom_patch_source_path[0] = '\0';
    s.rom_patch_sha1[0] = '\0';
    s.rom_patch_crc32[0] = '\0';
    forget_patched_image(m);
    m->rom_patch_message[0] = '\0';
}

// Without a chosen file the switch is forced off and a message says why, so enabled never becomes
// 1 here with an empty path.
extern "C" void launcher_model_toggle_rom_patch(LauncherModel* m)
{
    if (!m || !m->rom_patch_offered)
        return;
    if (m->settings.rom_patch_path[0]) {
        m->settings.rom_patch_enabled = m->settings.rom_patch_enabled ? 0 : 1;
        forget_patched_image(m);
        return;
    }
    m->settings.rom_patch_enabled = 0;
    std::snprintf(m->rom_patch_message, sizeof m->rom_patch_message, "%s", "Select a patch file first.");
}

namespace {

// The bytes of a file read whole; freed with the holder.
struct FileBytes {
    // Released with free, so whatever fills this pointer, including the patch functions that write
    // to it directly, must hand over malloc memory.
    uint8_t* data = nullptr;
    size_t size = 0;
    FileBytes() = default;
    // A copy would make two holders free the same buffer.
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() { std::free(data); }
    // Call it once per holder: a second successful read would replace the pointer without freeing
    // the first buffer.
    bool read(const char* path) { return lm_read_whole_file(path, &data, &size) != 0; }
};

void set_message(LauncherModel* m, const char* text)
{
    lm_copy_text(m->rom_patch_message, sizeof m->rom_patch_message, text);
}

void sha1_text(const uint8_t* data, size_t size, char out[41])
{
    uint8_t digest[20];
    recompui_sha1_compute(data, size, digest);
    recompui_sha1_hex(digest, out);
}

const char* name_part(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

// Writes data and size only on success; the caller then owns the buffer and releases it with free.
// An empty file succeeds with size 0 and a non-null buffer.
extern "C" int lm_read_whole_file(const char* path, uint8_t** data, size_t* size)
{
    if (!path || !data || !size)
        return 0;
    const int fd = host_fs_open_regular(path);
    if (fd < 0)
        return 0;
    struct stat st {};
    // The sign is tested before the cast, since a negative size would turn into a huge unsigned
    // one. The cap is applied before any memory is taken.
    if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > LAUNCHER_ROM_READ_CAP) {
        close(fd);
        return 0;
    }
    const auto n = static_cast<size_t>(st.st_size);
    // malloc(0) may return null, which would look like a failed allocation for an empty file.
    auto* buf = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    size_t got = 0;
    // read may deliver less than asked, so it is repeated until n bytes are in. A file that shrank
    // meanwhile ends the loop early and fails the got != n test.
    while (buf && got < n) {
        const ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    if (!buf || got != n) {
        std::free(buf);
        return 0;
    }
    *data = buf;
    *size = n;
    return 1;
}

// The result keeps its dot and points into path or at a constant. Only the last path part is
// searched, so "/a.b/game" gives ".rom", as does an extension longer than 12 characters with its
// dot.
extern "C" const char* lm_path_extension(const char* path)
{
    if (!path)
        return ".rom";
    const char* dot = std::strrchr(name_part(path), '.');
    return dot && std::strlen(dot) < 13 ? dot : ".rom";
}

extern "C" int launcher_model_prepare_rom_patch(LauncherModel* m)
{
    if (!m)
        return 0;
    RecompLauncherCSettings& s = m->settings;
    // Having no patch to apply counts as success: the effective fields are left empty and the
    // digests of an earlier image are removed.
    if (!m->rom_patch_offered || !s.rom_patch_enabled) {
        forget_patched_image(m);
        lm_copy_text(s.rom_patch_source_path, sizeof s.rom_patch_source_path, m->rom_path);
        s.rom_patch_sha1[0] = '\0';
        s.rom_patch_crc32[0] = '\0';
        return 1;
    }
    // The ROM digest becomes part of the cache file name below, so it must be present as well as
    // verified.
    if (!m->rom_set || m->rom_verdict != 1 || !m->rom_sha1_hex[0]) {
        set_message(m, "The source ROM must verify before applying a patch.");
        return 0;
    }
    // The test for an empty directory also keeps dir[dir_len - 1] below within the string.
    if (!s.rom_patch_path[0] || !m->rom_patch_cache_dir || !m->rom_patch_cache_dir[0]) {
        set_message(m, "Patch file or cache directory is unavailable.");
        return 0;
    }
    FileBytes rom, patch;
    if (!rom.read(m->rom_path) || !patch.read(s.rom_patch_path)) {
        set_message(m, "Could not read the source ROM or patch file.");
        return 0;
    }
    FileBytes image;
    if (!rom_patch_apply(rom.data, rom.size, patch.data, patch.size, &image.data, &image.size)) {
        set_message(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
        return 0;
    }
    char patch_sha1[41];
    char image_sha1[41];
    sha1_text(patch.data, patch.size, patch_sha1);
    // The image digest is the one compared with the expected text; the patch digest only serves to
    // name the cache file.
    sha1_text(image.data, image.size, image_sha1);
    // The host's digest text may be written in capitals.
    if (m->rom_patch_expected_sha1 && m->rom_patch_expected_sha1[0] &&
        !lps_streq_ci(m->rom_patch_expected_sha1, image_sha1)) {
        set_message(m, "This executable was built for a different patch release.");
        return 0;
    }
    std::snprintf(s.rom_patch_crc32, sizeof s.rom_patch_crc32, "%08x", recompui_crc32_compute(image.data, image.size));

    const char* dir = m->rom_patch_cache_dir;
    const size_t dir_len = std::strlen(dir);
    const bool has_sep = dir[dir_len - 1] == '/' || dir[dir_len - 1] == '\\';
    char cache[600];
    // With directory "/c" and a ROM ending in ".sfc" this gives "/c/", the ROM digest, "-", the
    // patch digest and ".sfc". Another ROM or another patch therefore gets its own file.
    const int n = std::snprintf(cache, sizeof cache, "%s%s%s-%s%s", dir, has_sep ? "" : "/", m->rom_sha1_hex, patch_sha1,
                                lm_path_extension(m->rom_path));
    // The limit is tighter than the 600-byte buffer and is tested before anything is written.
    if (n < 0 || n >= 512) {
        set_message(m, "The patched-ROM cache path is too long.");
        return 0;
    }
    // Published whole or not at all: an older image at the cache path stays until the new one
    // replaces it.
    if (!host_fs_publish(cache, image.data, image.size, nullptr, 0)) {
        set_message(m, "Could not write the patched-ROM cache.");
        return 0;
    }
    // Set only after publishing succeeded, so a failed write never leaves its path here.
    lm_copy_text(m->effective_rom_path, sizeof m->effective_rom_path, cache);
    lm_copy_text(m->effective_rom_sha1, sizeof m->effective_rom_sha1, image_sha1);
    lm_copy_text(s.rom_patch_sha1, sizeof s.rom_patch_sha1, image_sha1);
    lm_copy_text(s.rom_patch_source_path, sizeof s.rom_patch_source_path, m->rom_path);
    set_message(m, "Patch prepared and checksum-verified.");
    return 1;
}

// Puts ".msu1" before the extension: "/r/game.sfc" becomes "/r/game.msu1.sfc", and "/r/game"
// becomes "/r/game.msu1". A null ROM path gives an empty text.
extern "C" void lm_msu1_target_path(const char* rom_path, char out[600])
{
    if (!out)
        return;
    if (!rom_path) {
        out[0] = '\0';
        return;
    }
    const char* name = name_part(rom_path);
    const char* dot = std::strrchr(name, '.');
    // The stem is counted from the start of rom_path, so it includes the directory, while the dot
    // comes from the file name alone.
    const size_t stem = dot ? static_cast<size_t>(dot - rom_path) : std::strlen(rom_path);
    std::snprintf(out, 600, "%.*s.msu1%s", static_cast<int>(stem), rom_path, dot ? dot : "");
}

extern "C" void launcher_model_skip_msu1_patch(LauncherModel* m)
{
    if (!m || !m->msu1_patch_pending)
        return;
    m->msu1_patch_pending = 0;
    m->msu1_patch_done = 1;
}

// Each failure returns with the flags unchanged, so the offer stays pending. The source ROM is
// only read; the result goes to the separate target name.
extern "C" void launcher_model_apply_msu1_patch(LauncherModel* m)
{
    if (!m || !m->msu1_patch_pending || !m->rom_set || !m->msu1_patch_path || !m->msu1_patch_path[0])
        return;
    FileBytes rom, patch;
    if (!rom.read(m->rom_path) || !patch.read(m->msu1_patch_path))
        return;
    FileBytes image;
    if (!ips_apply(rom.data, rom.size, patch.data, patch.size, &image.data, &image.size)) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
        return;
    }
    char target[600];
    lm_msu1_target_path(m->rom_path, target);
    char err[256] = "";
    if (!host_fs_publish(target, image.data, image.size, err, sizeof err)) {
        std::fprintf(stderr, "launcher: cannot write %s\n", target);
        return;
    }
    std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target);
    m->msu1_patch_done = 1;
    launcher_model_set_rom(m, target);
}
