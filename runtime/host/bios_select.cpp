/*
 * Finds a BIOS image on disk, identifies it by file size and CRC-32, and activates a backend that
 * can run it. A caller first gets a path, either from an argument or from a search upward from the
 * executable, and then passes it to the launch check. That check tries a registered backend, then
 * a module built from the image, then the interpreter, and reports why when none applies. The
 * queries that only ask about a file use the same scan, so a file has one identity throughout.
 * Module building needs the executable directory to be stored first; while it is empty, that route
 * is off.
 */
#include "host/bios_select.h"

#include "host/host_message.h"
#include "host/host_paths.h"
#include "psx/bios_module.h"
#include "psx/generated_image.h"
#include "psx/hash.h"
#include "psx/host_path.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kBiosBytes = 524288;
constexpr uint32_t kScph1001Crc = 0x37157331;

std::string s_bios_exe_dir;

const std::array<const char*, 6> kDiscoverySubfolders = {"bios", "", "system", "firmware", "velmora/bios",
                                                          "velmora-v4/bios"};
// Both letter cases are listed because file names may be case-sensitive.
const std::array<const char*, 4> kDiscoveryNames = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN", "scph-1001.bin"};

// size is valid as soon as opened is set, but crc has a meaning only with complete; after a short
// read it stays 0.
struct BiosFileScan {
    bool opened = false;    // a regular file that could be opened
    bool complete = false;  // every byte of it was read
    uint64_t size = 0;
    uint32_t crc = 0;
};

// Reads the file once for its CRC-32; keep (when given) receives the bytes of a 524288-byte image.
// Only regular files are read, so a FIFO or device cannot block or stream without end.
BiosFileScan scan_bios_file(const fs::path& path, std::vector<uint8_t>* keep)
{
    BiosFileScan scan;
    // O_NONBLOCK keeps the open itself from waiting on a FIFO without a writer. The type is then
    // checked on the descriptor, so the object tested is the one that gets read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return scan;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return scan;
    }
    scan.opened = true;
    scan.size = uint64_t(st.st_size);
    // An image of another size leaves the buffer empty, so a caller can test its length before
    // using the bytes.
    if (keep) {
        keep->clear();
        if (scan.size == kBiosBytes)
            keep->reserve(kBiosBytes);
    }
    uint32_t reg = 0xFFFFFFFFu;
    uint64_t total = 0;
    uint8_t chunk[65536];
    // The size taken at the start bounds the loop. A file that grows is read up to that size; one
    // that shrinks hits end of file early, and total then falls short of size.
    while (total < scan.size) {
        const size_t want = size_t(std::min<uint64_t>(sizeof chunk, scan.size - total));
        const ssize_t got = ::read(fd, chunk, want);
        // A read interrupted by a signal has transferred nothing, so it is repeated rather than
        // taken for an error.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        reg = crc32_update(reg, chunk, size_t(got));
        if (keep && scan.size == kBiosBytes)
            keep->insert(keep->end(), chunk, chunk + got);
        total += uint64_t(got);
    }
    ::close(fd);
    // An empty file is never complete, although no read failed.
    scan.complete = scan.size > 0 && total == scan.size;
    if (scan.complete)
        scan.crc = ~reg;
    return scan;
}

// Size and CRC must both match, and the first matching entry wins. Entries without an image are
// skipped.
const PsxBiosBackend* registry_match(uint64_t size, uint32_t crc)
{
    const uint32_t count = psx_bios_registry_seeded_count();
    for (uint32_t i = 0; i < count; ++i) {
        const PsxBiosImage* image = psx_bios_registry[i]->image;
        if (image && image->size == size && image->crc32 == crc)
            return psx_bios_registry[i];
    }
    return nullptr;
}

// Accepts null, so a lookup result can be passed in directly. True also guarantees that
// backend->image can be dereferenced.
bool is_retail(const PsxBiosBackend* backend) { return backend && backend->image && !backend->image->bundled; }

// Backends of generated BIOS code; the backend built from a user's image is not one of them.
bool registry_has_generated_backend()
{
    const uint32_t count = psx_bios_registry_seeded_count();
    for (uint32_t i = 0; i < count; ++i)
        if (!psx_bios_backend_is_user_image(psx_bios_registry[i]))
            return true;
    return false;
}

// With no generated BIOS code linked nothing compiled depends on the ROM's bytes, so any image of
// the console's ROM size can run (in the interpreter).
bool interpreting_any_image() { return psx_generated_image_empty && !registry_has_generated_backend(); }

// The directory is tested first, so the support check is not asked about an empty one.
bool modules_buildable() { return !s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str()); }

// Adds the image up as little-endian 32-bit words, wrapping at 2^32. Bytes 01 02 00 00 count as
// 0x201, which is 513. Building words from bytes gives the same sum on any host. A tail shorter
// than four bytes is left out; a 524288-byte image has none, being exactly 131072 words.
uint32_t image_wordsum(const std::vector<uint8_t>& image)
{
    uint32_t sum = 0;
    for (size_t off = 0; off + 4 <= image.size(); off += 4)
        sum += uint32_t(image[off]) | uint32_t(image[off + 1]) << 8 | uint32_t(image[off + 2]) << 16 |
               uint32_t(image[off + 3]) << 24;
    return sum;
}

// The error_code overload does not throw on a file system error; a path that cannot be examined
// counts as absent.
bool path_exists(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(p, ec);
}

fs::path absolute_or_self(const fs::path& p)
{
    std::error_code ec;
    fs::path abs = VelmoraV4::host_absolute(p, ec);
    return ec ? p : abs;
}

// Stricter than the launch check, because nobody chose this file by hand. In an interpreter-only
// build a launch takes any image of the right size, while the search takes just the one size and
// CRC tested at the end.
bool discovery_candidate_passes(const fs::path& candidate)
{
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec))
        return false;
    if (registry_has_generated_backend()) {
        uint32_t crc = 0;
        uint64_t size = 0;
        const PsxBiosBackend* backend = bios_backend_for_file(candidate, &crc, &size);
        // A registered image is decided here: a bundled one is refused without asking whether a
        // module could be built.
        if (backend)
            return is_retail(backend);
        return modules_buildable() && psx_bios_module_known_id(crc, size) != nullptr;
    }
    const BiosFileScan scan = scan_bios_file(candidate, nullptr);
    return scan.complete && scan.size == kBiosBytes && scan.crc == kScph1001Crc;
}

void report_mismatch(uint64_t size, uint32_t crc)
{
    // snprintf cuts the text at 511 characters, so a long list of accepted images is shortened
    // instead of overrunning the buffer.
    char text[512];
    std::snprintf(text, sizeof text,
                  "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\n"
                  "This build accepts: %s\n\n"
                  "The compiled-in code would execute against mismatched data and crash.",
                  static_cast<unsigned long long>(size), crc, bios_accepted_images().c_str());
    host_report(HOST_MESSAGE_WARNING, "BIOS Mismatch", text);
}

// Without generated BIOS code only the file itself can be wrong: say what is wrong with it.
void report_unusable(const fs::path& path, const BiosFileScan& scan)
{
    std::string cause;
    // The order matters: an unopened file also has size 0 and would otherwise be called empty. The
    // last case is left for a file of the right size whose read stopped early.
    if (!scan.opened)
        cause = "is not a file that can be read";
    else if (scan.size == 0)
        cause = "is empty (0 bytes)";
    else if (scan.size != kBiosBytes)
        cause = "is " + std::to_string(scan.size) + " bytes long; a BIOS image is exactly " +
                std::to_string(kBiosBytes) + " bytes (512 KB)";
    else
        cause = "could not be read whole";
    host_report(HOST_MESSAGE_WARNING, "BIOS Not Usable", bios_problem_text(path, cause).c_str());
}

bool prepare_module_backend(const fs::path& path, const char* label)
{
    const std::string text = path.string();
    // Announced before the acquire call, which does the slow work; a cached module needs no
    // notice.
    if (!psx_bios_module_is_cached(text.c_str(), s_bios_exe_dir.c_str())) {
        const std::string notice = std::string(label) +
                                   " is not part of this build, so it will be compiled from your own image now. "
                                   "This happens once and can take a minute; the game starts when it finishes.";
        host_report(HOST_MESSAGE_INFO, "Preparing your BIOS", notice.c_str());
    }
    // Zeroed so that the failure text below is a valid string even if no message is written.
    char err[256] = {};
    const PsxBiosBackend* backend = psx_bios_module_acquire(text.c_str(), s_bios_exe_dir.c_str(), 1, err, sizeof err);
    if (backend)
        return psx_bios_activate(backend) != 0;
    const std::string failure = std::string("Could not build a backend for this BIOS: ") + err +
                                "\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled "
                                "OpenBIOS.";
    host_report(HOST_MESSAGE_WARNING, "BIOS Not Prepared", failure.c_str());
    return false;
}

}  // namespace

// Call this before discovery, validation or listing. Until then modules_buildable() is false, and
// known images that need a module are neither found nor offered.
void bios_set_exe_dir(const std::string& dir) { s_bios_exe_dir = dir; }

bool bios_runs_any_image() { return interpreting_any_image(); }

// Tries places from the most literal to the most remote: the path as given, its ROM alternative,
// then the directories above the executable. A null or empty argument gives an empty path. A name
// found nowhere comes back unchanged, so a later message can show what was asked for.
fs::path resolve_bios_path(const char* arg, const char* argv0)
{
    if (!arg || !*arg)
        return {};
    const fs::path p(arg);
    if (path_exists(p))
        return absolute_or_self(p);
    const fs::path rom = VelmoraV4::resolve_bios_rom(p);
    // A result that differs from the input is taken as a hit.
    if (rom != p)
        return absolute_or_self(rom);
    // Joining an absolute path to another directory just yields that path again, so the upward
    // search could add nothing.
    if (p.is_absolute())
        return p;
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    const fs::path found = find_upward(exe_dir, p);
    // find_upward gives the directory in which p was found, so p is appended again.
    if (!found.empty())
        return found / p;
    std::error_code ec;
    fs::path dir = VelmoraV4::host_absolute(exe_dir, ec);
    // Repeats the ROM alternative at each level. With p "bios/X.BIN" and dir /opt/app, the
    // candidates are /opt/app/bios/X.BIN, /opt/bios/X.BIN and /bios/X.BIN. If the executable
    // directory could not be made absolute, the walk is skipped.
    while (!ec && !dir.empty()) {
        const fs::path candidate = dir / p;
        const fs::path sibling = VelmoraV4::resolve_bios_rom(candidate);
        if (sibling != candidate && path_exists(sibling))
            return sibling;
        const fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir)
            break;
        dir = parent;
    }
    const fs::path bundled = find_upward(exe_dir, fs::path("velmora-v4") / p);
    if (!bundled.empty())
        return bundled / "velmora-v4" / p;
    return p;
}

// The nearest directory wins, then the folder order, then the name order. Each level tests up to
// 24 candidates, six folders by four names, and the first that passes ends the search. An empty
// path means that nothing passed up to the root.
fs::path discover_retail_bios_near(const char* argv0)
{
    fs::path dir = exe_dir_from_argv(argv0);
    if (dir.empty())
        return {};
    for (;;) {
        for (const char* sub : kDiscoverySubfolders) {
            for (const char* name : kDiscoveryNames) {
                // An empty folder entry stands for the directory itself.
                const fs::path candidate = *sub ? dir / sub / name : dir / name;
                if (!discovery_candidate_passes(candidate))
                    continue;
                std::error_code ec;
                const fs::path canonical = fs::weakly_canonical(candidate, ec);
                if (!ec)
                    return canonical;
                return candidate.is_absolute() ? candidate : absolute_or_self(candidate);
            }
        }
        const fs::path parent = dir.parent_path();
        // The root is its own parent, and a relative path runs out to an empty one; either ends
        // the climb.
        if (parent.empty() || parent == dir)
            return {};
        dir = parent;
    }
}

// Null can mean unreadable, partly read or unregistered. The outputs tell these apart only if the
// caller sets them beforehand: size is written once the file is open, the CRC only after a whole
// read.
const PsxBiosBackend* bios_backend_for_file(const fs::path& path, uint32_t* crc_out, uint64_t* size_out)
{
    const BiosFileScan scan = scan_bios_file(path, nullptr);
    if (!scan.opened)
        return nullptr;
    if (size_out)
        *size_out = scan.size;
    if (!scan.complete)
        return nullptr;
    if (crc_out)
        *crc_out = scan.crc;
    return registry_match(scan.size, scan.crc);
}

namespace {

// With a bundled backend the image must equal it in size and CRC. Without one, an interpreter-only
// build decides by exclusion: any 524288-byte image whose CRC is absent from the known table
// counts.
bool image_is_open_bios(uint64_t size, uint32_t crc)
{
    if (const PsxBiosBackend* own = psx_bios_bundled())
        return own->image && own->image->size == size && own->image->crc32 == crc;
    if (!interpreting_any_image() || size != kBiosBytes)
        return false;
    return std::none_of(std::begin(psx_known_bios_images), std::end(psx_known_bios_images),
                        [&](const PsxKnownBiosImage& k) { return k.crc32 == crc; });
}

}  // namespace

bool bios_file_is_open_bios(const fs::path& path)
{
    const BiosFileScan scan = scan_bios_file(path, nullptr);
    return scan.complete && image_is_open_bios(scan.size, scan.crc);
}

bool bios_active_is_open_bios()
{
    // Judges the identity recorded in the active backend, so the file is not read again.
    const PsxBiosBackend* active = psx_bios_active;
    return active && active->image && image_is_open_bios(active->image->size, active->image->crc32);
}

// True means that a backend was activated. A compiled backend is preferred to a module, and a
// module to the interpreter.
bool validate_bios_for_launch(const fs::path& path)
{
    std::vector<uint8_t> image;
    const BiosFileScan scan = scan_bios_file(path, &image);
    // Values that could not be established are passed on as 0.
    const uint64_t size = scan.opened ? scan.size : 0;
    const uint32_t crc = scan.complete ? scan.crc : 0;
    if (scan.complete) {
        if (const PsxBiosBackend* backend = registry_match(scan.size, scan.crc))
            return psx_bios_activate(backend) != 0;
    }
    const char* known = scan.complete ? psx_bios_module_known_id(crc, size) : nullptr;
    // The result is final: when the module cannot be prepared, the interpreter is not tried, and
    // the user has already been told why.
    if (known && modules_buildable())
        return prepare_module_backend(path, known);
    if (scan.complete && size == kBiosBytes && image.size() == kBiosBytes && interpreting_any_image()) {
        // The one backend of a user's image is refilled for this image; registering it again is a
        // no-op, so repeated sessions never fill the registry.
        const PsxBiosBackend* backend =
            psx_bios_backend_from_image(image.data(), uint32_t(image.size()), image_wordsum(image));
        psx_bios_register(backend);
        return psx_bios_activate(backend) != 0;
    }
    if (interpreting_any_image())
        report_unusable(path, scan);
    else
        report_mismatch(size, crc);
    return false;
}

// cause continues the sentence begun with the path, so it starts with a verb and carries no full
// stop, which is added here.
std::string bios_problem_text(const fs::path& path, const std::string& cause)
{
    return "The BIOS file\n    " + path.string() + "\n" + cause +
           ".\n\nChoose another BIOS file in the launcher, or pass --bios <path>.";
}

std::string bios_accepted_images()
{
    if (interpreting_any_image())
        return "any 512 KB BIOS image (this build runs BIOS code in its interpreter)";
    std::string text;
    const uint32_t count = psx_bios_registry_seeded_count();
    for (uint32_t i = 0; i < count; ++i) {
        const PsxBiosBackend* backend = psx_bios_registry[i];
        // Bundled images are left out, since the list names what the user may supply.
        if (!is_retail(backend))
            continue;
        if (!text.empty())
            text += ", ";
        // std::string cannot be built from a null pointer, hence the empty fallback.
        const char* name = backend->image->image_id ? backend->image->image_id : "";
        text += std::string(name) + " (" + std::to_string(backend->image->size / 1024) + " KB)";
    }
    if (modules_buildable()) {
        for (const PsxKnownBiosImage& known : psx_known_bios_images) {
            // Keeps an image from appearing twice when a compiled entry already carries its label.
            if (text.find(known.label) != std::string::npos)
                continue;
            if (!text.empty())
                text += ", ";
            text += std::string(known.label) + " (" + std::to_string(known.size / 1024) + " KB, built on first use)";
        }
    }
    return text.empty() ? "(this build ships its own BIOS)" : text;
}

// An expected_crc of 0 accepts any retail image; another value must equal the file's CRC. The
// outputs may be null and are written only on success, so a refused candidate leaves the caller's
// values alone.
bool session_bios_candidate_passes(const fs::path& candidate, uint32_t expected_crc, fs::path* out_path,
                                   std::string* out_name)
{
    if (candidate.empty() || !path_exists(candidate))
        return false;
    uint32_t crc = 0;
    const PsxBiosBackend* backend = bios_backend_for_file(candidate, &crc, nullptr);
    if (!is_retail(backend) || (expected_crc != 0 && expected_crc != crc))
        return false;
    if (out_path)
        *out_path = candidate;
    if (out_name)
        *out_name = backend->image->image_id ? backend->image->image_id : "";
    return true;
}
