// The current game image, the disc set of a multi-disc game with its sibling guesses, cartridge
// identification by digest, and the sidecar files that remember the chosen image.
#include "launcher/launcher_model.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include "launcher/recompui_digest.h"
#include "psx/host_fs.h"

namespace {

// Ten characters, shown when no host check can read the disc.
constexpr char kPlaceholderSerial[] = "SLUS-00000";

// Returns a pointer into path, not a copy, so the result lives as long as path does. Both
// separators count: "a/b\c.bin" gives "c.bin", and a path ending in a separator gives an empty
// string.
const char* file_part(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

// The file name up to its last dot, lower-cased in ASCII, at most 127 characters.
void file_stem(const char* path, char out[128])
{
    const char* base = file_part(path);
    // The dot is searched for in the file name alone, so "/v1.2/game" keeps the stem "game". A
    // name such as ".cue" has an empty stem, which select_disc_for_rom refuses to match on.
    const char* dot = std::strrchr(base, '.');
    size_t n = dot ? static_cast<size_t>(dot - base) : std::strlen(base);
    if (n > 127)
        n = 127;
    for (size_t i = 0; i < n; ++i) {
        const char c = base[i];
        // Folds A to Z alone, whatever the locale; other bytes, UTF-8 sequences among them, pass
        // unchanged.
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    out[n] = '\0';
}

bool ieq(const char* a, const char* b) { return lps_streq_ci(a, b) != 0; }

// Null and empty paths are turned away here, so callers may pass a disc path that was not set.
bool opens(const char* path) { return path && path[0] && host_fs_is_regular(path); }

// The guard of the per-disc accessors. It also covers a null model and a null disc table, so they
// can index discs once it has passed.
bool valid_disc(const LauncherModel* m, int i) { return m && m->discs && i >= 0 && i < m->disc_count; }

// out needs 2 * n + 1 bytes: 65 for a SHA-256.
void hex_lower(const uint8_t* bytes, size_t n, char* out)
{
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 15];
    }
    out[2 * n] = '\0';
}

// True when the build carries at least one digest of the image it expects. The accept table is
// separate; see any_accepted.
bool has_fingerprint(const LauncherModel* m)
{
    return m->rom_crc32_valid || m->rom_sha256_count > 0 || m->rom_sha1_count > 0;
}

bool any_accepted(const LauncherModel* m)
{
    for (int i = 0; i < m->rom_accept_count; ++i)
        if (m->rom_accept_table[i].accepted)
            return true;
    return false;
}

const char* noun(const LauncherModel* m) { return m->media_noun ? m->media_noun : "ROM"; }

// A table row matches when it names at least one digest and every digest it names is ours.
bool row_matches(const LauncherModel* m, const RecompLauncherCRomAccept& row)
{
    // A null and an empty digest both mean that the row does not name that kind.
    const bool s256 = row.sha256 && row.sha256[0];
    const bool s1 = row.sha1 && row.sha1[0];
    const bool crc = row.crc32 && row.crc32[0];
    // Without this test a row that names no digest would pass all three terms below and match
    // whatever image is loaded.
    if (!s256 && !s1 && !crc)
        return false;
    // The comparison goes through ieq because our CRC-32 text is written in upper case and our SHA
    // texts in lower case.
    return (!s256 || ieq(row.sha256, m->rom_sha256_hex)) && (!s1 || ieq(row.sha1, m->rom_sha1_hex)) &&
           (!crc || ieq(row.crc32, m->rom_crc32_hex));
}

const char* archive_kind(const uint8_t* d, size_t n)
{
    // The length tests come first throughout, so a very short file is not read past its end. For
    // ZIP the three signatures are those of a normal, an empty and a spanned archive.
    if (n >= 4 && d[0] == 'P' && d[1] == 'K' &&
        ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6) || (d[2] == 7 && d[3] == 8)))
        return "ZIP";
    static const uint8_t k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    if (n >= 6 && std::memcmp(d, k7z, 6) == 0)
        return "7-Zip";
    if (n >= 6 && std::memcmp(d, "Rar!\x1A\x07", 6) == 0)
        return "RAR";
    if (n >= 2 && d[0] == 0x1F && d[1] == 0x8B)
        return "gzip";
    return nullptr;
}

// Reads a whole regular file of at most the cap; 0 on any failure.
enum class ReadResult { kNotOpened, kEmpty, kRead, kFailed };

// size_out is written once fstat succeeds, also for empty or oversized files, so the caller can
// show a size beside a failure. data_out is filled only for kRead with want_data set. When the
// file cannot be opened neither is touched, so the caller must initialise both.
ReadResult read_whole(const char* path, long* size_out, std::unique_ptr<uint8_t[]>* data_out, bool want_data)
{
    const int fd = host_fs_open_regular(path);
    if (fd < 0)
        return ReadResult::kNotOpened;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return ReadResult::kFailed;
    }
    *size_out = static_cast<long>(st.st_size);
    if (st.st_size <= 0) {
        close(fd);
        return ReadResult::kEmpty;
    }
    // Disc images stop here: the caller learns that the file opens and how large it is, and the
    // cap below does not apply to them.
    if (!want_data) {
        close(fd);
        return ReadResult::kRead;
    }
    // Tested before the allocation, so an oversized file costs no memory.
    if (static_cast<unsigned long long>(st.st_size) > LAUNCHER_ROM_READ_CAP) {
        close(fd);
        return ReadResult::kFailed;
    }
    const size_t n = static_cast<size_t>(st.st_size);
    // The nothrow form turns a failed allocation into a null buffer, which skips the loop and ends
    // as kFailed instead of an exception passing through C callers.
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[n]);
    size_t got = 0;
    // read may return fewer bytes than asked, so it is repeated until n bytes are in. A return of
    // 0 means that the file shrank after fstat; the short count then makes the result kFailed.
    while (buf && got < n) {
        const ssize_t r = read(fd, buf.get() + got, n - got);
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    if (!buf || got != n)
        return ReadResult::kFailed;
    *data_out = std::move(buf);
    return ReadResult::kRead;
}

// Finds which disc of the set the current image is and keeps disc_selected and
// settings.disc_number in step with it. Needs disc_count above 0, because it falls back to index
// 0; launcher_model_set_rom checks that.
void select_disc_for_rom(LauncherModel* m)
{
    if (m->disc_selected < 0 || m->disc_selected >= m->disc_count)
        m->disc_selected = 0;
    if (m->rom_set) {
        char want[128];
        file_stem(m->rom_path, want);
        int found = -1;
        // The first entry that fits wins, by exact path or by stem. The stem lets a moved or
        // converted image be recognised: "/old/Game (Disc 2).cue" and "/new/game (disc 2).bin"
        // both give "game (disc 2)".
        for (int i = 0; i < m->disc_count && found < 0; ++i) {
            const char* p = launcher_model_disc_path(m, i);
            if (std::strcmp(p, m->rom_path) == 0) {
                found = i;
                break;
            }
            char stem[128];
            file_stem(p, stem);
            // Two empty stems would compare equal, so an empty one is not allowed to match.
            if (want[0] && std::strcmp(stem, want) == 0)
                found = i;
        }
        // An image that fits no entry is taken to be the selected disc, and its path goes into
        // that entry's override slot, which launcher_model_disc_path prefers to the table's path.
        if (found >= 0)
            m->disc_selected = found;
        else
            lm_copy_text(m->disc_paths[m->disc_selected], sizeof m->disc_paths[0], m->rom_path);
    }
    // A disc without a number of its own takes its position counted from one, so index 1 becomes
    // disc 2.
    const int number = m->discs[m->disc_selected].number;
    m->settings.disc_number = number > 0 ? number : m->disc_selected + 1;
}

// Asks up to two callbacks in turn, the host's and then the profile's, and takes the first that
// returns nonzero. If neither does and an image is set, placeholder values are filled in.
void verify_disc(LauncherModel* m)
{
    std::memset(&m->disc_verdict, 0, sizeof m->disc_verdict);
    bool done = false;
    if (m->disc_verify && m->rom_set) {
        // Each callback gets its own zeroed struct, so whatever a failing one wrote does not reach
        // disc_verdict.
        RecompLauncherCDiscVerify out{};
        if (m->disc_verify(m->rom_path, &out)) {
            m->disc_verdict = out;
            done = true;
        }
    }
    // Unlike the host's callback, this one is also called when no image is set; rom_path is then
    // empty.
    if (!done && m->profile && m->profile->disc_verify_fallback) {
        RecompLauncherCDiscVerify out{};
        if (m->profile->disc_verify_fallback(m->rom_path, &out)) {
            m->disc_verdict = out;
            done = true;
        }
    }
    RecompLauncherCDiscVerify& v = m->disc_verdict;
    if (done) {
        // The struct was filled by a callback, so the flag is reduced to 0 or 1 and each text is
        // forced to end inside its array before it is read as a string.
        v.identified = v.identified != 0;
        v.serial[sizeof v.serial - 1] = '\0';
        v.region[sizeof v.region - 1] = '\0';
        v.fingerprint[sizeof v.fingerprint - 1] = '\0';
        v.netplay_note[sizeof v.netplay_note - 1] = '\0';
        v.note[sizeof v.note - 1] = '\0';
        return;
    }
    if (m->rom_set) {
        lm_copy_text(v.serial, sizeof v.serial, kPlaceholderSerial);
        lm_copy_text(v.region, sizeof v.region, m->subtitle && m->subtitle[0] ? m->subtitle : "NTSC-U");
        v.identified = 1;
        v.verdict = 1;
    }
}

// Copies path with every "<word><sep><from>" not followed by a digit renumbered to `to`.
bool renumber(const char* path, const char* word, const char* sep, int from, int to, char* out, size_t size)
{
    char pattern_num[16];
    std::snprintf(pattern_num, sizeof pattern_num, "%d", from);
    char to_num[16];
    std::snprintf(to_num, sizeof to_num, "%d", to);
    const size_t wl = std::strlen(word);
    const size_t sl = std::strlen(sep);
    const size_t nl = std::strlen(pattern_num);
    size_t o = 0;
    int replaced = 0;
    // Appends n bytes and keeps one free for the terminator: with size 512, 511 characters still
    // fit and a 512th is refused. A refusal makes renumber return false, leaving out unterminated.
    const auto put = [&](const char* s, size_t n) {
        if (o + n >= size)
            return false;
        std::memcpy(out + o, s, n);
        o += n;
        return true;
    };
    for (size_t i = 0; path[i];) {
        // The word matches in either case, the separator and the number exactly. The tests stop at
        // the first mismatch, so a later offset is reached only after the earlier part was found
        // and path is not read past its end.
        bool hit = strncasecmp(path + i, word, wl) == 0 && std::strncmp(path + i + wl, sep, sl) == 0 &&
                   std::strncmp(path + i + wl + sl, pattern_num, nl) == 0;
        if (hit) {
            const char next = path[i + wl + sl + nl];
            // Keeps disc 1 from matching the start of "disc 10".
            hit = !(next >= '0' && next <= '9');
        }
        if (hit) {
            // The word and separator are copied from path, not from the pattern, so "Disc 1"
            // becomes "Disc 2" with its capital kept. The scan then goes on, so a folder and a
            // file that both carry the number are both changed.
            if (!put(path + i, wl + sl) || !put(to_num, std::strlen(to_num)))
                return false;
            i += wl + sl + nl;
            ++replaced;
        } else {
            if (!put(path + i, 1))
                return false;
            ++i;
        }
    }
    out[o] = '\0';
    // A copy without any replacement is a failure; otherwise the caller would take the source
    // image for its own sibling.
    return replaced > 0 && o > 0 && o <= 511;
}

}  // namespace

// Appends to text already in buf, which must hold a string, if only an empty one. Output that does
// not fit is cut and still terminated, so calls can be chained without checks.
extern "C" void lm_appendf(char* buf, size_t size, const char* fmt, ...)
{
    if (!buf || size == 0)
        return;
    const size_t used = strnlen(buf, size);
    // Reached when the buffer is full or has no terminator within size; it is then left as it is.
    if (used + 1 >= size)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf + used, size - used, fmt, ap);
    va_end(ap);
}

extern "C" int lm_cache_candidate_path(const char* folder, const char* name, char* out, size_t size)
{
    if (!name || !name[0] || !out || size == 0)
        return 0;
    const size_t len = std::strlen(name);
    int n;
    // A name that already carries a separator or a drive prefix such as "C:" is used as it stands;
    // a folder is put before plain names alone.
    if (std::strchr(name, '/') || std::strchr(name, '\\') || (len > 2 && name[1] == ':') || !folder || !folder[0])
        n = std::snprintf(out, size, "%s", name);
    else
        n = std::snprintf(out, size, "%s/%s", folder, name);
    // snprintf returns the length it wanted to write, so a value of size or more means the path
    // was cut and must not be used.
    return n >= 0 && static_cast<size_t>(n) < size;
}

// Looks for the sidecar first relative to the working directory, then beside the executable. A
// sidecar that is missing, empty or names a file that is gone does not end the search; the next
// place is tried. out is written only on success.
extern "C" int lm_try_cached_rom_name(const char* name, char out[1024])
{
    char candidates[2][1100];
    int count = 0;
    if (lm_cache_candidate_path("", name, candidates[count], sizeof candidates[0]))
        ++count;
    const char* exe = launcher_exe_dir();
    // count grows only when a candidate was built, so the slot of one that did not fit is used
    // again and the loop below sees filled slots alone.
    if (exe && exe[0] && lm_cache_candidate_path(exe, name, candidates[count], sizeof candidates[0]))
        ++count;
    for (int c = 0; c < count; ++c) {
        const int fd = host_fs_open_regular(candidates[c]);
        if (fd < 0)
            continue;
        // Only the first line matters; a longer line cannot name a path we would keep.
        char line[1100];
        const ssize_t got = read(fd, line, sizeof line - 1);
        close(fd);
        if (got <= 0)
            continue;
        line[got] = '\0';
        const size_t end = std::strcspn(line, "\r\n");
        // 1023 characters plus the terminator exactly fill out. A zero byte inside the line would
        // shorten the path unnoticed, so such a line is refused.
        if (end == 0 || end > 1023 || std::memchr(line, '\0', end) != nullptr)
            continue;
        line[end] = '\0';
        if (!opens(line))
            continue;
        lm_copy_text(out, 1024, line);
        return 1;
    }
    return 0;
}

// Writes what lm_try_cached_rom_name reads back. Failures are silent: a path or text that does not
// fit is dropped rather than written cut short.
extern "C" void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* text)
{
    if (!name || !name[0])
        return;
    char path[1200];
    int n;
    if (!folder || !folder[0]) {
        n = std::snprintf(path, sizeof path, "%s", name);
    } else {
        // folder is not empty in this branch, so the index of its last character is valid.
        const char last = folder[std::strlen(folder) - 1];
        n = std::snprintf(path, sizeof path, "%s%s%s", folder, (last == '/' || last == '\\') ? "" : "/", name);
    }
    // 1099 characters is what the reader's 1100-byte candidate buffers can hold, so a longer path
    // could not be found again.
    if (n < 0 || n > 1099)
        return;
    // Empty text forgets the choice by removing the file.
    if (!text || !text[0]) {
        unlink(path);
        return;
    }
    // Room for a disc list of a multi-disc set, not only one path.
    char line[LAUNCHER_SIDECAR_TEXT_MAX + 2];
    const int len = std::snprintf(line, sizeof line, "%s\n", text);
    if (len < 0 || static_cast<size_t>(len) >= sizeof line)
        return;
    host_fs_publish(path, line, static_cast<size_t>(len), nullptr, 0);
}

// Builds the phrase that follows "needs" in the verdict texts, such as "Game A (SHA-1 ...) or Game
// B (CRC32 ...)". Accepted table rows come first, and the build's own digests serve if there are
// none. With neither, out stays empty, which the report uses to omit its line.
extern "C" void lm_rom_requirement(const LauncherModel* m, char out[640])
{
    out[0] = '\0';
    bool any = false;
    for (int i = 0; i < m->rom_accept_count; ++i) {
        const RecompLauncherCRomAccept& row = m->rom_accept_table[i];
        if (!row.accepted)
            continue;
        lm_appendf(out, 640, "%s%s", any ? " or " : "", row.label && row.label[0] ? row.label : "the supported ROM");
        // One digest per row is enough to name the image; the strongest one the row has is
        // printed.
        if (row.sha256 && row.sha256[0])
            lm_appendf(out, 640, " (SHA-256 %s)", row.sha256);
        else if (row.sha1 && row.sha1[0])
            lm_appendf(out, 640, " (SHA-1 %s)", row.sha1);
        else if (row.crc32 && row.crc32[0])
            lm_appendf(out, 640, " (CRC32 %s)", row.crc32);
        any = true;
    }
    if (any)
        return;
    // With several expected digests the first stands for the rest.
    if (m->rom_sha256_count > 0) {
        char hex[65];
        hex_lower(m->rom_sha256, 32, hex);
        lm_appendf(out, 640, "the ROM it was built from (SHA-256 %s)", hex);
    } else if (m->rom_sha1_count > 0 && m->rom_sha1[0]) {
        lm_appendf(out, 640, "the ROM it was built from (SHA-1 %s)", m->rom_sha1[0]);
    } else if (m->rom_crc32_valid) {
        lm_appendf(out, 640, "the ROM it was built from (CRC32 %08X)", m->rom_crc32);
    }
}

// Computes the digests and settles the verdict. Expects launcher_model_set_rom to have cleared the
// earlier texts, since rom_identified_as and rom_verdict_text are not written on all paths.
extern "C" void lm_identify_rom(LauncherModel* m, const uint8_t* data, size_t size)
{
    size_t skip = 0;
    // Digests are taken without a dump header: 16 bytes after an iNES mark, or 512 bytes when the
    // size is 512 over a multiple of 1024. A file of 524800 bytes is 512 * 1024 + 512, so 524288
    // bytes are hashed.
    if (size > 16 && std::memcmp(data, "NES\x1A", 4) == 0)
        skip = 16;
    else if (size % 1024 == 512)
        skip = 512;
    const uint8_t* payload = data + skip;
    const size_t n = size - skip;

    std::snprintf(m->rom_crc32_hex, sizeof m->rom_crc32_hex, "%08X", recompui_crc32_compute(payload, n));
    uint8_t sha256[32];
    recompui_sha256_compute(payload, n, sha256);
    hex_lower(sha256, 32, m->rom_sha256_hex);
    uint8_t sha1[20];
    recompui_sha1_compute(payload, n, sha1);
    recompui_sha1_hex(sha1, m->rom_sha1_hex);

    m->rom_crc_match = m->rom_crc32_valid && recompui_crc32_compute(payload, n) == m->rom_crc32;
    m->rom_sha256_match = 0;
    // rom_sha256 is one flat array of raw 32-byte digests, whereas rom_sha1 holds hex strings;
    // hence memcmp here and ieq below.
    for (uint64_t i = 0; i < m->rom_sha256_count; ++i)
        if (std::memcmp(m->rom_sha256 + 32 * i, sha256, 32) == 0)
            m->rom_sha256_match = 1;
    m->rom_sha1_match = 0;
    for (uint64_t i = 0; i < m->rom_sha1_count; ++i)
        if (ieq(m->rom_sha1[i], m->rom_sha1_hex))
            m->rom_sha1_match = 1;

    const RecompLauncherCRomAccept* best = nullptr;
    for (int i = 0; i < m->rom_accept_count; ++i) {
        const RecompLauncherCRomAccept& row = m->rom_accept_table[i];
        if (!row_matches(m, row))
            continue;
        // An accepted row replaces a match that is not accepted, whatever their order in the
        // table; among equals the first stays.
        if (!best || (row.accepted && !best->accepted))
            best = &row;
    }
    if (best)
        lm_copy_text(m->rom_identified_as, sizeof m->rom_identified_as, best->label);

    if (has_fingerprint(m)) {
        // Within one kind a single listed digest suffices, but all kinds the build names must
        // agree. A kind it does not name counts as passed.
        const bool pass = (!m->rom_crc32_valid || m->rom_crc_match) &&
                          (m->rom_sha256_count == 0 || m->rom_sha256_match) &&
                          (m->rom_sha1_count == 0 || m->rom_sha1_match);
        if (pass) {
            m->rom_verdict = 1;
            return;
        }
    }
    // An accepted row verifies the image even if the build's own digests did not match.
    if (best && best->accepted) {
        m->rom_verdict = 1;
        return;
    }
    if (!best) {
        // Looks at the whole file, not the payload, because an archive's signature sits at the
        // very start, which may have been skipped above.
        if (const char* kind = archive_kind(data, size)) {
            m->rom_verdict = 5;
            std::snprintf(m->rom_verdict_text, sizeof m->rom_verdict_text,
                          "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.",
                          kind, noun(m), noun(m));
            return;
        }
        // With nothing to compare against, the image can be neither confirmed nor rejected, so it
        // gets verdict 2 without a text.
        if (!has_fingerprint(m) && !any_accepted(m)) {
            m->rom_verdict = 2;
            return;
        }
    }
    char req[640];
    lm_rom_requirement(m, req);
    const char* game = m->title && m->title[0] ? m->title : "This game";
    char* text = m->rom_verdict_text;
    const size_t cap = sizeof m->rom_verdict_text;
    if (!best) {
        m->rom_verdict = 4;
        char name[256] = {};
        bool named = false;
        if (m->rom_lookup && m->rom_lookup(m->rom_lookup_ctx, payload, n, name, sizeof name)) {
            // The name comes from a callback, so it is terminated here before use.
            name[sizeof name - 1] = '\0';
            named = name[0] != '\0';
        }
        if (named)
            std::snprintf(text, cap, "This file matches no known dump. %s %s needs %s.", name, game, req);
        else
            std::snprintf(text, cap,
                          "This file matches no known dump: it may be another revision or region, a hack, a "
                          "translation or a bad dump. %s needs %s.",
                          game, req);
    } else {
        m->rom_verdict = 3;
        std::snprintf(text, cap, "This is %s. %s needs %s.", best->label && best->label[0] ? best->label : "a different ROM",
                      game, req);
        if (best->note && best->note[0])
            lm_appendf(text, cap, " %s", best->note);
    }
    if (m->rom_note && m->rom_note[0])
        lm_appendf(text, cap, " %s", m->rom_note);
}

// The one entry point for changing the image. It clears all that was derived from the previous
// one, then reads, identifies and selects again; nothing from the old image may survive into the
// new verdict.
extern "C" void launcher_model_set_rom(LauncherModel* m, const char* path)
{
    if (!m)
        return;
    m->job_error[0] = '\0';
    m->rom_set = path && path[0];
    lm_copy_text(m->rom_path, sizeof m->rom_path, path);
    m->rom_sha1_hex[0] = '\0';
    m->effective_rom_path[0] = '\0';
    m->effective_rom_sha1[0] = '\0';
    lm_copy_text(m->rom_file_name, sizeof m->rom_file_name, m->rom_set ? file_part(m->rom_path) : "(none)");
    m->rom_size_text[0] = '\0';
    m->rom_crc_match = m->rom_sha256_match = m->rom_sha1_match = 0;
    m->rom_verdict = 0;
    m->rom_sha256_hex[0] = '\0';
    m->rom_crc32_hex[0] = '\0';
    m->rom_identified_as[0] = '\0';
    m->rom_verdict_text[0] = '\0';

    // A model without a profile counts as a cartridge game.
    const bool cartridge = !(m->profile && m->profile->disc_based);
    bool opened = false;
    if (m->rom_set) {
        long size = 0;
        std::unique_ptr<uint8_t[]> data;
        const ReadResult r = read_whole(m->rom_path, &size, &data, cartridge);
        opened = r != ReadResult::kNotOpened;
        // Shifting by 17 divides by 131072, the bytes in one Mbit: 1048576 bytes give "1.00 MB (8
        // Mbit)".
        if (size > 0)
            std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%ld Mbit)",
                          static_cast<double>(size) / (1024.0 * 1024.0), (size >> 17) & 0xfff);
        if (cartridge && r == ReadResult::kRead)
            lm_identify_rom(m, data.get(), static_cast<size_t>(size));
        else if (cartridge && r == ReadResult::kFailed) {
            m->rom_verdict = 6;
            lm_copy_text(m->rom_verdict_text, sizeof m->rom_verdict_text, "This file could not be read.");
        }
    }
    // A verdict still at 0 means that no bytes were identified and no read failed midway; opened
    // then tells an empty file from one that would not open.
    if (cartridge && m->rom_verdict == 0) {
        m->rom_verdict = 6;
        lm_copy_text(m->rom_verdict_text, sizeof m->rom_verdict_text,
                  opened ? "This file is empty." : "This file could not be opened. It may have been moved or deleted.");
    }
    if (!m->rom_size_text[0])
        lm_copy_text(m->rom_size_text, sizeof m->rom_size_text, "--");

    // Comes after rom_path and rom_set are in place, because the match is made against them.
    if (m->disc_count > 0)
        select_disc_for_rom(m);
    else
        m->disc_selected = -1;

    if (!cartridge)
        verify_disc(m);
    // The MSU-1 patch is offered for the image it was made for, until it is applied or declined.
    m->msu1_patch_pending = m->msu1_offered && m->msu1_patch_path && m->msu1_patch_path[0] && m->rom_set &&
                            m->rom_crc_match && !m->msu1_patch_done;
    if (m->bios_offered)
        launcher_model_refresh_bios_status(m);
}

extern "C" const char* launcher_model_rom_path(const LauncherModel* m) { return m ? m->rom_path : ""; }

// Prefers a replacement image when one is set. launcher_model_set_rom clears it, so it cannot
// outlast the image it was set for.
extern "C" const char* launcher_model_effective_rom_path(const LauncherModel* m)
{
    if (!m)
        return "";
    return m->effective_rom_path[0] ? m->effective_rom_path : m->rom_path;
}

extern "C" int launcher_model_rom_verified(const LauncherModel* m) { return m && m->rom_set && m->rom_verdict == 1; }

// The opposite of the condition under which lm_identify_rom gives verdict 2.
extern "C" int launcher_model_rom_has_fingerprint(const LauncherModel* m)
{
    return m && (has_fingerprint(m) || any_accepted(m));
}

extern "C" void launcher_model_rom_headline(const LauncherModel* m, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    if (!m) {
        out[0] = '\0';
        return;
    }
    const char* w = noun(m);
    switch (m->rom_verdict) {
    case 1: std::snprintf(out, size, "%s verified", w); break;
    case 2: std::snprintf(out, size, "%s not verified", w); break;
    case 3: std::snprintf(out, size, "Wrong %s", w); break;
    case 4: std::snprintf(out, size, "%s not recognized", w); break;
    case 5: std::snprintf(out, size, "Archive, not a %s", w); break;
    case 6: std::snprintf(out, size, "%s unreadable", w); break;
    default:
        if (m->rom_set)
            std::snprintf(out, size, "%s not recognized", w);
        else
            std::snprintf(out, size, "No %s loaded", w);
    }
}

extern "C" void launcher_model_rom_report(const LauncherModel* m, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    out[0] = '\0';
    if (!m)
        return;
    char req[640];
    lm_rom_requirement(m, req);
    char headline[160];
    launcher_model_rom_headline(m, headline, sizeof headline);
    lm_appendf(out, size, "%s: %s\n", m->title ? m->title : "", headline);
    lm_appendf(out, size, "File: %s\n", m->rom_path[0] ? m->rom_path : "(none)");
    // The three digest texts are written together by lm_identify_rom, so one test serves for all
    // of them.
    if (m->rom_sha256_hex[0]) {
        lm_appendf(out, size, "SHA-256: %s\n", m->rom_sha256_hex);
        lm_appendf(out, size, "SHA-1: %s\n", m->rom_sha1_hex);
        lm_appendf(out, size, "CRC32: %s\n", m->rom_crc32_hex);
    }
    if (m->rom_identified_as[0])
        lm_appendf(out, size, "Identified as: %s\n", m->rom_identified_as);
    if (req[0])
        lm_appendf(out, size, "Required: %s\n", req);
    if (m->rom_verdict_text[0])
        lm_appendf(out, size, "%s\n", m->rom_verdict_text);
}

extern "C" int launcher_model_disc_count(const LauncherModel* m) { return m ? m->disc_count : 0; }

// Clamps for display without changing the model; -1 means that there are no discs.
extern "C" int launcher_model_disc_selected(const LauncherModel* m)
{
    if (!m || m->disc_count <= 0)
        return -1;
    return m->disc_selected < 0 ? 0 : (m->disc_selected >= m->disc_count ? m->disc_count - 1 : m->disc_selected);
}

extern "C" int launcher_model_disc_number(const LauncherModel* m, int i)
{
    if (!valid_disc(m, i))
        return 0;
    return m->discs[i].number > 0 ? m->discs[i].number : i + 1;
}

// A generated label is written into the model's own slot for that disc, which is why the model is
// not const and why labels of different discs can be held at once.
extern "C" const char* launcher_model_disc_label(LauncherModel* m, int i)
{
    if (!valid_disc(m, i))
        return "";
    if (m->discs[i].label && m->discs[i].label[0])
        return m->discs[i].label;
    std::snprintf(m->disc_labels[i], sizeof m->disc_labels[i], "Disc %d", launcher_model_disc_number(m, i));
    return m->disc_labels[i];
}

// The path the user or a search has set goes before the one in the table. The result is never
// null.
extern "C" const char* launcher_model_disc_path(const LauncherModel* m, int i)
{
    if (!valid_disc(m, i))
        return "";
    if (m->disc_paths[i][0])
        return m->disc_paths[i];
    return m->discs[i].path ? m->discs[i].path : "";
}

// Taken from the table's path and not from the override, so it stays the expected file name
// whatever was chosen.
extern "C" const char* launcher_model_disc_suggested_name(const LauncherModel* m, int i)
{
    if (!valid_disc(m, i) || !m->discs[i].path)
        return "";
    return file_part(m->discs[i].path);
}

extern "C" int launcher_model_disc_ready(const LauncherModel* m, int i)
{
    return valid_disc(m, i) && opens(launcher_model_disc_path(m, i));
}

extern "C" int launcher_model_discs_ready_count(const LauncherModel* m)
{
    int n = 0;
    for (int i = 0; m && i < m->disc_count; ++i)
        n += launcher_model_disc_ready(m, i);
    return n;
}

extern "C" void launcher_model_select_disc(LauncherModel* m, int i)
{
    if (!valid_disc(m, i) || i == m->disc_selected)
        return;
    // Set before the image changes, so that an image matching no entry is credited to this disc.
    m->disc_selected = i;
    launcher_model_set_rom(m, launcher_model_disc_path(m, i));
}

extern "C" void launcher_model_set_disc_path(LauncherModel* m, int i, const char* path)
{
    if (!valid_disc(m, i))
        return;
    lm_copy_text(m->disc_paths[i], sizeof m->disc_paths[i], path);
    if (i == m->disc_selected) {
        // Read back instead of using path: clearing the override makes the table's path current
        // again. The local copy stays unchanged while launcher_model_set_rom rewrites the model.
        char current[512];
        lm_copy_text(current, sizeof current, launcher_model_disc_path(m, i));
        launcher_model_set_rom(m, current);
    }
}

// Guesses the paths of absent discs from the first one that is present and returns how many it
// filled. From "Game (Disc 1).cue" it tries "Game (Disc 2).cue" for disc 2.
extern "C" int launcher_model_autofill_sibling_discs(LauncherModel* m)
{
    if (!m || m->disc_count < 2)
        return 0;
    int present = -1;
    for (int i = 0; i < m->disc_count && present < 0; ++i)
        if (launcher_model_disc_ready(m, i))
            present = i;
    if (present < 0)
        return 0;
    char source[512];
    lm_copy_text(source, sizeof source, launcher_model_disc_path(m, present));
    const int from = launcher_model_disc_number(m, present);
    static const char* const kWords[] = {"disc", "cd"};
    static const char* const kSeps[] = {" ", ""};
    int filled = 0;
    for (int i = 0; i < m->disc_count; ++i) {
        const int to = launcher_model_disc_number(m, i);
        // Discs whose file is there keep their path, and an equal number could only lead back to
        // the source file.
        if (i == present || to == from || launcher_model_disc_ready(m, i))
            continue;
        bool done = false;
        // Tries "disc 1", "disc1", "cd 1" and "cd1" in that order; the first result that exists as
        // a file is kept, and done skips the rest.
        for (const char* word : kWords)
            for (const char* sep : kSeps) {
                char candidate[512];
                if (done || !renumber(source, word, sep, from, to, candidate, sizeof candidate) || !opens(candidate))
                    continue;
                launcher_model_set_disc_path(m, i, candidate);
                ++filled;
                done = true;
            }
    }
    return filled;
}
