// Battery saves and the password save of cartridge hosts. Every file is rewritten through
// host_fs_publish, so an interrupted import, clear or password write leaves the old file whole.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/password_record.h"
#include "psx/host_fs.h"

namespace {

// Reads and rewrites whole save files for import, clearing and password entry. Import and clear
// first copy the present save to a .bak file and stop if that fails; a password is either patched
// into a binary save or written as a text line, and the model's password is then reloaded.
// FileBytes owns the buffer of each file read and frees it on every return path, so it cannot be
// copied, as two owners would free it twice.
struct FileBytes {
    uint8_t* data = nullptr;
    size_t size = 0;
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() { std::free(data); }
    bool read(const char* path) { return lm_read_whole_file(path, &data, &size) != 0; }
};

bool has_save_path(const LauncherModel* m) { return m && m->save_path && m->save_path[0]; }

// Keeps the current save as save_path + ".bak"; true when there was none to keep.
bool back_up_save(const LauncherModel* m)
{
    // Only ENOENT proves there is nothing to keep. Another error, such as a denied directory, may
    // hide a save, so the caller must stop.
    if (access(m->save_path, F_OK) != 0)
        return errno == ENOENT;
    FileBytes old;
    if (!old.read(m->save_path))
        return false;
    const std::string bak = std::string(m->save_path) + ".bak";
    return host_fs_publish(bak.c_str(), old.data, old.size, nullptr, 0) != 0;
}

bool parse_digits(const char* text, uint8_t digits[LAUNCHER_PASSWORD_DIGITS])
{
    int count = 0;
    for (const char* p = text ? text : ""; *p; ++p) {
        const char c = *p;
        // Separators are skipped anywhere, so "12-34 56" yields the digits 1 to 6.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-')
            continue;
        // The count is tested before the store, which keeps the write inside the array and makes a
        // surplus digit an error.
        if (c < '1' || c > '8' || count == LAUNCHER_PASSWORD_DIGITS)
            return false;
        digits[count++] = static_cast<uint8_t>(c - '0');
    }
    return count == LAUNCHER_PASSWORD_DIGITS;
}

void commit_record(const LauncherModel* m, const uint8_t digits[LAUNCHER_PASSWORD_DIGITS])
{
    const size_t offset = static_cast<size_t>(m->password_record_offset > 0 ? m->password_record_offset : 0);
    const size_t minimum = static_cast<size_t>(m->password_file_size > 0 ? m->password_file_size : 2048);
    // The file must hold the record and reach the configured size; with neither offset nor size
    // set it is at least 2048 bytes.
    size_t need = offset + LAUNCHER_PASSWORD_RECORD_SIZE;
    if (minimum > need)
        need = minimum;
    if (need > LAUNCHER_ROM_READ_CAP)
        return;
    std::vector<uint8_t> bytes;
    if (access(m->password_file_path, F_OK) == 0) {
        // The rest of an existing save is kept, so one that cannot be read is not replaced.
        FileBytes old;
        if (!old.read(m->password_file_path))
            return;
        bytes.assign(old.data, old.data + old.size);
    } else if (errno != ENOENT) {
        return;
    }
    // The file only grows, with zeros; a longer one keeps its tail.
    if (bytes.size() < need)
        bytes.resize(need, 0);
    // Taken after the resize, which may move the buffer.
    uint8_t* rec = bytes.data() + offset;
    std::memcpy(rec, kLauncherPasswordMagic, sizeof kLauncherPasswordMagic);
    rec[8] = LAUNCHER_PASSWORD_VERSION;
    std::memcpy(rec + 9, digits, LAUNCHER_PASSWORD_DIGITS);
    rec[21] = launcher_password_check_byte(digits);
    host_fs_publish(m->password_file_path, bytes.data(), bytes.size(), nullptr, 0);
}

}  // namespace

extern "C" void launcher_model_import_sram(LauncherModel* m, const char* source)
{
    if (!has_save_path(m) || !source || !source[0])
        return;
    FileBytes incoming;
    // The source is read before the backup is written, so an unreadable source changes nothing and
    // the .bak file itself can be imported.
    if (!incoming.read(source) || !back_up_save(m))
        return;
    host_fs_publish(m->save_path, incoming.data, incoming.size, nullptr, 0);
}

extern "C" void launcher_model_clear_sram(LauncherModel* m)
{
    if (!has_save_path(m) || access(m->save_path, F_OK) != 0)
        return;
    // The save is removed only once its copy has been published.
    if (back_up_save(m))
        unlink(m->save_path);
}

extern "C" void launcher_model_password_commit(LauncherModel* m, const char* text)
{
    if (!m)
        return;
    // A binary password file takes precedence over the text file, and input that does not parse
    // leaves it untouched.
    if (m->password_file_path && m->password_file_path[0]) {
        uint8_t digits[LAUNCHER_PASSWORD_DIGITS];
        if (!parse_digits(text, digits))
            return;
        commit_record(m, digits);
        launcher_model_password_reload(m);
        return;
    }
    if (!m->password_text_path || !m->password_text_path[0])
        return;
    // The text form is stored as typed, without a digit check; null text writes a bare newline.
    const std::string line = std::string(text ? text : "") + "\n";
    if (host_fs_publish(m->password_text_path, line.data(), line.size(), nullptr, 0))
        launcher_model_password_reload(m);
}
