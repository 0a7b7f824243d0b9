// The portable toolchain's release record, the integrity check of its zip, the update check and
// repair note callbacks, and the link and containment rules the install uses.
#include "psx/codegen_host.h"
#include "psx/hash.h"
#include "psx/host_fs.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <strings.h>
#include <unistd.h>

#ifndef VELMORA_TOOLCHAIN_SITE
// The guards let the build define its own release record; what it leaves out gets the value given
// here.
#define VELMORA_TOOLCHAIN_SITE ""
#endif
#ifndef VELMORA_TOOLCHAIN_REPO
#define VELMORA_TOOLCHAIN_REPO ""
#endif
#ifndef VELMORA_TOOLCHAIN_TAG
// Used both in the download address and as the newest version in the update check, where
// compare_versions skips the leading v.
#define VELMORA_TOOLCHAIN_TAG "v1.0.14"
#endif
#ifndef VELMORA_TOOLCHAIN_ASSET
#define VELMORA_TOOLCHAIN_ASSET "cmake-clang-v1-linux-x64.zip"
#endif
#ifndef VELMORA_TOOLCHAIN_SHA256
#define VELMORA_TOOLCHAIN_SHA256 ""
#endif

namespace codegen {

namespace {

// Accepts a null or zero-sized buffer, so callers that want no message need no test of their own.
// A longer message is cut.
void set_err(char* err, size_t size, const std::string& text)
{
    if (err && size)
        std::snprintf(err, size, "%s", text.c_str());
}

}  // namespace

const ToolchainRelease& toolchain_release()
{
    static const ToolchainRelease release = {VELMORA_TOOLCHAIN_SITE, VELMORA_TOOLCHAIN_REPO, VELMORA_TOOLCHAIN_TAG,
                                             VELMORA_TOOLCHAIN_ASSET, VELMORA_TOOLCHAIN_SHA256};
    return release;
}

std::string toolchain_release_page(const ToolchainRelease& release)
{
    return std::string(release.site) + "/" + release.repo + "/releases/tag/" + release.tag;
}

void host_sha256_update(Sha256Context* state, const void* data, size_t length)
{
    psx_sha256_update(state, data, length);
}

// Returns 1 only when the whole file was read and its SHA-256 equals the release's digest. The
// downloaded flag changes nothing but the advice in the message.
int toolchain_zip_verify_with(const ToolchainRelease& release, const char* zip, int downloaded, char* err,
                              size_t err_size)
{
    const std::string expected = release.sha256 ? release.sha256 : "";
    // A SHA-256 is 32 bytes, so 64 hex digits. A record without a full digest ends here, before
    // the zip is opened, and counts as a failure rather than as nothing to check.
    if (expected.size() != 64) {
        set_err(err, err_size,
                "This build has no digest for the build tools package, so no zip can be checked. Nothing was "
                "installed.");
        return 0;
    }
    const std::string cant_read = std::string("Cannot read the build tools zip: ") + (zip ? zip : "");
    const int fd = zip && *zip ? host_fs_open_regular(zip) : -1;
    if (fd < 0) {
        set_err(err, err_size, cant_read);
        return 0;
    }
    Sha256Context state;
    psx_sha256_init(&state);
    // Static storage keeps 64 KiB off the stack, and thread_local gives each thread its own
    // buffer, so two checks at once do not overwrite each other's data.
    static thread_local unsigned char chunk[65536];
    bool failed = false;
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A signal can interrupt the read before any data arrives; that is no read error, so the
        // same read is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        // An error and the end of the file both leave the loop. The flag tells them apart, so that
        // the digest of a half-read file is not reported as a mismatch.
        if (got < 0)
            failed = true;
        if (got <= 0)
            break;
        host_sha256_update(&state, chunk, size_t(got));
    }
    ::close(fd);
    if (failed) {
        set_err(err, err_size, cant_read);
        return 0;
    }
    uint8_t digest[32];
    psx_sha256_final(&state, digest);
    char hex[65];
    // Each call writes two digits and a null that the next call overwrites. The last one starts at
    // index 62 and ends with the null at 64, which fills hex exactly. A byte of 10 becomes 0a.
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    // The comparison is case-sensitive and hex is in lower case, so the release's digest must be
    // in lower case as well.
    if (expected == hex)
        return 1;
    if (downloaded)
        set_err(err, err_size,
                std::string("The downloaded build tools failed the integrity check (SHA-256 ") + hex + ", expected " +
                    expected + "). Nothing was installed. Check your connection and try again.");
    else
        set_err(err, err_size,
                std::string("This zip is not the expected build tools package (SHA-256 ") + hex + ", expected " +
                    expected + "). Nothing was installed. Use " + release.asset + " from " +
                    toolchain_release_page(release) + ".");
    return 0;
}

int toolchain_zip_verify_or_fail(const char* zip, int downloaded, char* err, size_t err_size)
{
    return toolchain_zip_verify_with(toolchain_release(), zip, downloaded, err, err_size);
}

// Works on the text of the two paths, made absolute and with . and .. folded. Links are not
// followed, so a link inside dir counts as inside wherever it points. A path equal to dir also
// gives 1, and an error gives 0.
int path_is_under_dir(const char* path, const char* dir)
{
    if (!path || !*path || !dir || !*dir)
        return 0;
    std::error_code ec1, ec2;
    const std::string p = std::filesystem::absolute(path, ec1).lexically_normal().string();
    std::string d = std::filesystem::absolute(dir, ec2).lexically_normal().string();
    if (ec1 || ec2 || p.empty() || d.empty() || p.size() > 1399 || d.size() > 1399)
        return 0;
    // Normalising can leave a trailing slash, as in /c/tools/, and the boundary test below expects
    // dir without one. The root / keeps its only character.
    while (d.size() > 1 && d.back() == '/')
        d.pop_back();
    // Paths are case-sensitive here.
    if (p.compare(0, d.size(), d) != 0)
        return 0;
    // A shared beginning is not enough: /c/tools2 starts with /c/tools, but the next character is
    // 2 and not a slash. The root needs its own case, because in /usr the character after / is u.
    return p.size() == d.size() || p[d.size()] == '/' || d == "/" ? 1 : 0;
}

// Makes link a symbolic link to target, replacing what is there, a folder with its contents
// included. Callers must therefore settle beforehand that the old content may go.
int junction_dir(const char* link, const char* target)
{
    if (!link || !*link || !path_is_dir(target))
        return 0;
    std::error_code ec;
    const std::filesystem::path l(link);
    // A link that already leads to a pack counts as done, even if it is a different pack from
    // target. A caller that wants it re-pointed has to remove it first, as the installer does.
    if (path_is_dir(link) && pack_root_has_cmake_direct(link))
        return 1;
    // symlink_status looks at the link itself, so a dangling one is seen and removed too; left in
    // place, it would make the creation below fail.
    const auto st = std::filesystem::symlink_status(l, ec);
    if (!ec && std::filesystem::exists(st))
        std::filesystem::remove_all(l, ec);  // a link itself goes, never what it points to
    char parent[1400];
    if (path_parent(parent, sizeof parent, link))
        mkdir_p(parent);
    std::filesystem::create_directory_symlink(target, l, ec);
    return !ec && path_is_dir(link) ? 1 : 0;
}

int host_toolchain_update_available(char* installed, size_t installed_size, char* latest, size_t latest_size)
{
    const ToolchainRelease& release = toolchain_release();
    if (installed && installed_size)
        installed[0] = '\0';
    // Filled before the early returns, so the caller learns the release's tag even when the result
    // is 0.
    if (latest && latest_size)
        std::snprintf(latest, latest_size, "%s", release.tag);
    const std::string skip = env_text("TALVEC_TOOLCHAIN_SKIP_UPDATE");
    // A value that does not begin with 0 turns the check off: 1 or yes skips it, while 0 or an
    // empty value does not.
    if ((!skip.empty() && skip[0] != '0') || !g_project_root[0])
        return 0;
    if (!installed || !installed_size)
        return 0;
    activate_toolchain_path();
    char bin[1400], root[1400];
    if (g_toolchain_bin[0])
        std::memcpy(bin, g_toolchain_bin, sizeof bin);
    else if (!resolve_toolchain_bin(bin, sizeof bin))
        return 0;
    if (!path_parent(root, sizeof root, bin) || !read_pack_version(root, installed, installed_size))
        return 0;
    // An installed 1.0.13 against the tag v1.0.14 gives 1; an equal or newer pack gives 0.
    return compare_versions(installed, release.tag) < 0 ? 1 : 0;
}

// The pointer leads to the module's own buffer, so its text changes with the next repair,
// readiness check or reset. Null means there is nothing to tell.
const char* host_toolchain_repair_note() { return g_tc_repair_note[0] ? g_tc_repair_note : nullptr; }

}  // namespace codegen

namespace codegen {

namespace {

const char kNoteBroken[] =
    "Portable toolchain is installed but cannot compile/link (path or library error). Download the build tools again.";
const char kNoteHealed[] =
    "Removed a broken portable toolchain cache (compiler/linker failed a smoke test). Download the build tools again "
    "to continue.";

// Removes a folder tree, or a link itself (never what it points to).
void remove_tree(const char* path)
{
    // Errors are dropped here, and a path that does not exist is none. Callers notice a failed
    // removal only through the steps that follow.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// Drops the stamp together with the three stored paths, since a stamp left behind could lead the
// next lookup straight back to the same pack. The overlay's variables are not touched.
void forget_toolchain()
{
    char stamp[1400];
    if (project_toolchain_stamp_path(stamp, sizeof stamp))
        ::unlink(stamp);
    g_toolchain_bin[0] = g_cli_toolchain_bin[0] = g_cmake[0] = '\0';
}

// Moves the pack of a bin that failed its health check out of the lookup's way.
void quarantine_bin(const char* bin)
{
    char pack[1400];
    if (path_parent(pack, sizeof pack, bin)) {
        // Anything named latest is deleted, which for a link leaves the pack behind it alone. A
        // pack under its own name is kept as a .broken folder, a name resolve_toolchain_bin_under
        // passes over.
        if (path_is_toolchain_latest_leaf(pack) || path_is_toolchain_latest_leaf(bin)) {
            remove_tree(pack);
        } else if (path_is_dir(pack)) {
            const std::string broken = std::string(pack) + ".broken";
            // A .broken folder from an earlier round has to go first, because a folder cannot be
            // renamed onto one that is not empty.
            remove_tree(broken.c_str());
            std::error_code ec;
            std::filesystem::rename(pack, broken, ec);
            // If the pack cannot be moved it is deleted, as the next lookup would otherwise find
            // it again.
            if (ec)
                remove_tree(pack);
        }
    }
    // bin may point to g_toolchain_bin, as it does in host_toolchain_is_ready, and this call
    // empties that buffer. Nothing after it may read bin.
    forget_toolchain();
    // A note that is already set, such as the one about a removed cache, is kept.
    if (!g_tc_repair_note[0])
        std::snprintf(g_tc_repair_note, sizeof g_tc_repair_note, "%s", kNoteBroken);
}

}  // namespace

int harvest_store_python_toolchain(int) { return 0; }

// Probes the latest entry of each cache base and removes those without a working pack. Each one
// present costs a compile and link run, so this is no check to repeat lightly.
void heal_broken_toolchain_pointers()
{
    char bases[12][1400];
    const int n = collect_toolchain_cache_bases(bases, 12);
    bool any = false;
    for (int i = 0; i < n; ++i) {
        char latest[1400], root[1400], bin[1400];
        std::error_code ec;
        // symlink_status makes a dangling link count as present, so it reaches the repair below
        // instead of being passed over. A base with no latest entry is simply skipped.
        if (!join_path(latest, sizeof latest, bases[i], "latest") ||
            !std::filesystem::exists(std::filesystem::symlink_status(latest, ec)))
            continue;
        const bool ok = unwrap_toolchain_pack_root(latest, root, sizeof root) &&
                        join_path(bin, sizeof bin, root, "bin") && toolchain_bin_is_healthy(bin);
        if (ok)
            continue;
        any = true;
        // A dangling link reads as no folder; it goes as well.
        if (path_is_dir(latest) || std::filesystem::is_symlink(std::filesystem::symlink_status(latest, ec)))
            remove_tree(latest);
    }
    // The stamp or a stored path may name what was just removed, so they are dropped together.
    // This note replaces any earlier one.
    if (any) {
        forget_toolchain();
        std::snprintf(g_tc_repair_note, sizeof g_tc_repair_note, "%s", kNoteHealed);
    }
}

// Acts only when the legacy folder holds a pack and the shared latest does not, so an existing
// shared pack is not replaced and later calls end early.
void migrate_legacy_velmora_toolchain()
{
    const std::string local = env_text("LOCALAPPDATA");
    char legacy[1400], latest[1400], parent[1400];
    if (local.empty() || !join_path(legacy, sizeof legacy, local.c_str(), "velmora/toolchains/cmake-clang-v1/latest") ||
        !pack_root_has_cmake_direct(legacy) || !shared_toolchain_latest_dir(latest, sizeof latest) ||
        pack_root_has_cmake_direct(latest))
        return;
    if (path_parent(parent, sizeof parent, latest))
        mkdir_p(parent);
    // A link is preferred because it takes no space and leaves the pack where it is. The copy
    // below serves where no link can be made; its errors are not reported, and the later health
    // check judges the result.
    if (junction_dir(latest, legacy))
        return;
    std::error_code ec;
    std::filesystem::create_directories(latest, ec);
    std::filesystem::copy(legacy, latest, std::filesystem::copy_options::recursive, ec);
}

// Beyond answering, this repairs: it may link or copy a legacy pack, delete broken caches and move
// packs aside. The note is cleared first, so afterwards it tells of this call only.
int host_toolchain_is_ready()
{
    if (!g_project_root[0])
        return 0;
    g_tc_repair_note[0] = '\0';
    migrate_legacy_velmora_toolchain();
    heal_broken_toolchain_pointers();
    // Each round that ends in quarantine_bin takes one broken pack out of the lookup, so the next
    // round can reach the one behind it. At most three are moved away in a call.
    for (int attempt = 0; attempt < 3; ++attempt) {
        activate_toolchain_path();
        if (host_portable_cmake_ready())
            return 1;
        if (!g_toolchain_bin[0])
            break;
        if (toolchain_bin_is_healthy(g_toolchain_bin))
            continue;  // only the version or cmake failed: nothing to repair
        quarantine_bin(g_toolchain_bin);
    }
    if (!harvest_store_python_toolchain(0))
        return 0;
    char root[1400], parent[1400];
    const char* bin = g_cli_toolchain_bin[0] ? g_cli_toolchain_bin : g_toolchain_bin;
    if (!path_parent(parent, sizeof parent, bin) || !unwrap_toolchain_pack_root(parent, root, sizeof root) ||
        !pack_meets_min_version(root))
        return 0;
    return host_portable_cmake_ready();
}

}  // namespace codegen

namespace codegen {

namespace {

// The fractions of the separate steps fit together: a download reports 0.1 and 0.4, and the
// installer goes on from 0.45 to 0.92. A new step should keep the order rising.
void progress_to(SetupProgressFn progress, void* user, float fraction, const char* text)
{
    if (progress)
        progress(user, fraction, text);
}

// The pack's version as a folder name: letters, digits, '-', '.' and '_' kept, anything else an
// underscore; no version, or one that reads "latest", is "offline".
std::string install_folder_name(const char* pack_root)
{
    char file[1400];
    std::string version;
    if (join_path(file, sizeof file, pack_root, "talvec-toolchain.json")) {
        if (FILE* f = std::fopen(file, "rb")) {
            char text[2048];
            const size_t n = std::fread(text, 1, sizeof text - 1, f);
            std::fclose(f);
            text[n] = '\0';
            const char* key = std::strstr(text, "\"version\"");
            const char* open = key ? std::strchr(key + 9, '"') : nullptr;
            const char* close = open ? std::strchr(open + 1, '"') : nullptr;
            // The closing quote must lie within the part that was read, or the version counts as
            // missing. At most 63 characters are kept.
            if (close)
                version.assign(open + 1, size_t(close - open - 1) < 63 ? size_t(close - open - 1) : 63);
        }
    }
    // Replacing the slash keeps the result a single folder name: ../x becomes .._x. The cast is
    // needed because isalnum must not be given a negative char.
    for (char& c : version)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_')
            c = '_';
    // A name of dots only would name the cache folder or its parent.
    if (version.empty() || version == "latest" || version.find_first_not_of('.') == std::string::npos)
        version = "offline";
    return version;
}

// The staging folder's pack: itself or one of its non-hidden subfolders that unwraps to one.
bool find_staged_pack(const char* staging, std::string* pack)
{
    char root[1400];
    if (unwrap_toolchain_pack_root(staging, root, sizeof root)) {
        *pack = root;
        return true;
    }
    std::error_code ec;
    // The unwrap call above reaches one level down, and repeating it on each subfolder reaches a
    // second: a zip that unpacks to a/b/bin/cmake is found through a.
    for (const auto& e : std::filesystem::directory_iterator(staging, ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.' || !e.is_directory(ec))
            continue;
        if (unwrap_toolchain_pack_root(e.path().c_str(), root, sizeof root)) {
            *pack = root;
            return true;
        }
    }
    return false;
}

}  // namespace

// Does not check the digest itself; both callers here verify the zip first, and a new caller must
// do the same. It unpacks into a staging folder, moves the pack to a version folder, points latest
// and the project at it, activates it, and only then removes older installs.
int host_install_toolchain_from_zip(const char* zip, SetupProgressFn progress, void* user, char* err,
                                    size_t err_size)
{
    char latest[1400], shared[1400], staging[1400];
    if (!shared_toolchain_latest_dir(latest, sizeof latest) || !path_parent(shared, sizeof shared, latest)) {
        set_err(err, err_size, "Cannot resolve shared toolchain directory.");
        return 0;
    }
    mkdir_p(shared);
    // Staging lies inside the cache folder, so the later move is normally a rename within one file
    // system. Its leading dot hides it from the lookup and from the cleanup at the end.
    if (!join_path(staging, sizeof staging, shared, ".staging-host")) {
        set_err(err, err_size, "Staging path too long.");
        return 0;
    }
    progress_to(progress, user, 0.45f, "Extracting portable cmake/clang\u2026");
    if (!zip || !path_is_file(zip)) {
        set_err(err, err_size, std::string("Toolchain zip not found: ") + (zip ? zip : ""));
        return 0;
    }
    // An interrupted earlier install may have left files here, and they would mix with the new
    // ones.
    remove_tree(staging);
    if (!mkdir_p(staging)) {
        set_err(err, err_size, "Bad extract destination.");
        return 0;
    }
    // bsdtar refuses members with absolute paths or "..", so nothing lands outside the staging folder.
    const char* argv[] = {"bsdtar", "-xf", zip, "-C", staging, nullptr};
    int code = 1;
    if (!run_quiet_wait(argv, nullptr, &code) || code != 0) {
        set_err(err, err_size, "Failed to extract toolchain zip (tar exit " + std::to_string(unsigned(code)) + ").");
        remove_tree(staging);
        return 0;
    }
    std::string pack;
    // Checked before dest is touched, so a zip without a pack leaves an existing install of the
    // same version in place.
    if (!find_staged_pack(staging, &pack)) {
        set_err(err, err_size, "Toolchain zip missing bin/cmake.");
        remove_tree(staging);
        return 0;
    }
    char dest[1400];
    if (!join_path(dest, sizeof dest, shared, install_folder_name(pack.c_str()).c_str())) {
        set_err(err, err_size, "Install path too long.");
        remove_tree(staging);
        return 0;
    }
    progress_to(progress, user, 0.7f, "Installing into shared toolchain cache\u2026");
    // Installing the same version again replaces it; the old folder must be gone for the rename to
    // work.
    remove_tree(dest);
    std::error_code ec;
    std::filesystem::rename(pack, dest, ec);
    // A rename fails across file systems, for instance, and the copy takes over. After a rename of
    // the staging folder itself, the removal below finds nothing, which is no error.
    if (ec) {
        std::filesystem::copy(pack, dest, std::filesystem::copy_options::recursive, ec);
        if (ec) {
            set_err(err, err_size, "Installed toolchain missing bin/cmake.");
            remove_tree(staging);
            return 0;
        }
    }
    remove_tree(staging);
    char root[1400];
    if (!unwrap_toolchain_pack_root(dest, root, sizeof root)) {
        set_err(err, err_size, "Installed toolchain missing bin/cmake.");
        return 0;
    }
    char current[1400];
    // When 1.0.14 is installed again, a latest link to that folder already leads to the new files
    // and stays. If it leads to 1.0.13 it must be removed first, because junction_dir accepts a
    // link that leads to some pack.
    if (!(unwrap_toolchain_pack_root(latest, current, sizeof current) && host_paths_same_file(current, root))) {
        remove_tree(latest);
        if (!junction_dir(latest, root)) {
            // Without links, latest becomes a full copy of the pack.
            std::filesystem::create_directories(latest, ec);
            std::filesystem::copy(root, latest, std::filesystem::copy_options::recursive, ec);
        }
    }
    progress_to(progress, user, 0.85f, "Activating toolchain\u2026");
    char project_tc[1400], bin[1400];
    if (g_project_root[0] && join_path(project_tc, sizeof project_tc, g_project_root, "toolchain")) {
        std::error_code rm;
        const bool is_link = std::filesystem::is_symlink(std::filesystem::symlink_status(project_tc, rm));
        // A link made by an earlier install is re-pointed even while its pack still exists: the
        // cleanup below removes that pack and would leave the link dangling. A pack folder of the
        // project's own, or a folder with other content, stays.
        if (is_link) {
            // remove takes away only the link. It has to go first, since junction_dir would keep
            // one whose old pack still exists.
            std::filesystem::remove(project_tc, rm);
            junction_dir(project_tc, root);
        } else if (!pack_root_has_cmake_direct(project_tc) &&
                   (!std::filesystem::exists(project_tc, rm) || std::filesystem::is_empty(project_tc, rm))) {
            // Reached only when the project's toolchain folder is missing or empty, so no content
            // of the project is lost.
            junction_dir(project_tc, root);
        }
    }
    // The stamp's path runs through the project's toolchain folder, so it is written after that
    // folder was linked; written earlier, it would land in the old pack.
    if (join_path(bin, sizeof bin, root, "bin"))
        write_project_toolchain_stamp(bin);
    // The version folder is tried first and latest second. Nothing older has been deleted yet, so
    // a failure here leaves the earlier version folders on disk.
    if (!activate_installed_pack_root(dest) && !activate_installed_pack_root(latest)) {
        set_err(err, err_size, "Extracted toolchain but cmake is missing or will not run (bin/cmake --version failed).");
        return 0;
    }
    progress_to(progress, user, 0.92f, "Removing older toolchain installs\u2026");
    if (path_is_dir(shared) && path_is_under_dir(dest, shared)) {
        for (const auto& e : std::filesystem::directory_iterator(shared, ec)) {
            const std::string name = e.path().filename().string();
            // Hidden entries and latest stay. Other entries are candidates, and .broken folders
            // are among them, since their names do not begin with a dot.
            if (name.empty() || name[0] == '.' || ::strcasecmp(name.c_str(), "latest") == 0)
                continue;
            // The test in both directions spares dest itself and a folder that contains it. With
            // dest 1.0.14, the neighbour 1.0.13 is under neither and is removed.
            if (path_is_under_dir(dest, e.path().c_str()) || path_is_under_dir(e.path().c_str(), dest))
                continue;
            // A folder that cannot be deleted does not turn the finished install into a failure.
            std::error_code rm;
            std::filesystem::remove_all(e.path(), rm);
        }
    }
    return 1;
}

}  // namespace codegen

namespace codegen {

int toolchain_download_and_install_with(const ToolchainRelease& release, SetupProgressFn progress, void* user,
                                        char* err, size_t err_size)
{
    // Tested before the network is used: a package without a digest could not be verified after
    // the download anyway.
    if (!release.sha256 || std::strlen(release.sha256) != 64 || !release.site || !*release.site) {
        set_err(err, err_size,
                "This build has no release address or digest for the build tools, so nothing can be downloaded. "
                "Pick a cmake-clang-v1 zip, or set TALVEC_TOOLCHAIN_DIR.");
        return 0;
    }
    const std::string url = std::string(release.site) + "/" + release.repo + "/releases/download/" + release.tag +
                            "/" + release.asset;
    if (url.size() >= 512) {
        set_err(err, err_size, "Toolchain download address too long.");
        return 0;
    }
    std::string tmp = env_text("TMPDIR");
    if (tmp.empty())
        tmp = "/tmp";
    // A private folder: a fixed, pid-named download path in a shared folder could be planted.
    std::string folder = tmp + "/velmora-tc-XXXXXX";
    if (folder.size() >= 1100 || !::mkdtemp(folder.data())) {
        set_err(err, err_size, "Cannot create a temporary download folder.");
        return 0;
    }
    const std::string asset = folder + "/" + release.asset;
    // From here the function has a single exit, so the private folder and the zip in it are
    // removed on success and on failure.
    int result = 0;
    if (asset.size() >= 1400) {
        set_err(err, err_size, "Temp path too long.");
    } else {
        progress_to(progress, user, 0.1f, "Downloading portable cmake/clang\u2026");
        // With -f an HTTP error gives a failing exit code instead of saving the error page as the
        // zip; -L follows redirects.
        const char* argv[] = {"curl", "-fsSL", "--retry", "3", "--retry-delay", "2", "-o", asset.c_str(),
                              url.c_str(), nullptr};
        int code = 1;
        if (!run_quiet_wait(argv, nullptr, &code) || code != 0) {
            set_err(err, err_size,
                    "Toolchain download failed (curl exit " + std::to_string(unsigned(code)) + "). Check network / curl.");
        } else if (path_is_file(asset.c_str())) {
            progress_to(progress, user, 0.4f, "Checking the downloaded build tools\u2026");
            // The digest is checked before the zip is unpacked. On a mismatch the message from the
            // check stands and nothing is installed.
            if (toolchain_zip_verify_with(release, asset.c_str(), 1, err, err_size))
                result = host_install_toolchain_from_zip(asset.c_str(), progress, user, err, err_size);
        }
    }
    remove_tree(folder.c_str());
    return result;
}

int host_download_and_install_toolchain(SetupProgressFn progress, void* user, char* err, size_t err_size)
{
    return toolchain_download_and_install_with(toolchain_release(), progress, user, err, err_size);
}

}  // namespace codegen

namespace codegen {

// Mode 0 forbids a download, mode 2 forces a new install even when the present pack is ready, and
// other values download only if needed. A zip path takes precedence over the download in all
// modes, so mode 0 with a zip can still install.
int host_ensure_toolchain_with_progress(int mode, const char* zip, char* err, size_t err_size,
                                        SetupProgressFn progress, void* user)
{
    if (!g_project_root[0]) {
        set_err(err, err_size, "Project root is not available.");
        return 0;
    }
    migrate_legacy_velmora_toolchain();
    activate_toolchain_path();
    if (mode != 2) {
        if (host_portable_cmake_ready())
            return 1;
        progress_to(progress, user, 0.02f, "Checking for an existing portable toolchain\u2026");
        if (harvest_store_python_toolchain(1)) {
            activate_toolchain_path();
            if (host_portable_cmake_ready())
                return 1;
        }
    }
    progress_to(progress, user, 0.03f,
                mode == 2 ? "Preparing toolchain update\u2026" : "Repairing broken toolchain cache if needed\u2026");
    // The order matters: broken caches go first, then the remembered paths, and the new lookup
    // sees only what is left.
    heal_broken_toolchain_pointers();
    forget_toolchain();
    activate_toolchain_path();
    if (mode != 2 && host_portable_cmake_ready())
        return 1;
    // The minimum version is mentioned only when one is in force.
    const std::string below = toolchain_min_version().empty() ? "" : " (or is below TALVEC_TOOLCHAIN_MIN_VERSION)";
    if (zip && *zip) {
        progress_to(progress, user, 0.05f, "Checking the build tools zip\u2026");
        if (!toolchain_zip_verify_or_fail(zip, 0, err, err_size))
            return 0;
        progress_to(progress, user, 0.08f, "Installing toolchain from zip\u2026");
        if (!host_install_toolchain_from_zip(zip, progress, user, err, err_size))
            return 0;
        // A finished install is not yet a ready toolchain: the pack can still be below the minimum
        // version or fail to link.
        if (host_portable_cmake_ready())
            return 1;
        set_err(err, err_size,
                "Toolchain zip installed but cmake will not run" + below +
                    ". Check that the zip keeps bin/cmake executable, or set TALVEC_TOOLCHAIN_DIR to a pack whose "
                    "bin/cmake passes --version.");
        return 0;
    }
    if (mode == 0) {
        set_err(err, err_size,
                "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
                "TALVEC_TOOLCHAIN_DIR.");
        return 0;
    }
    progress_to(progress, user, 0.05f,
                mode == 2 ? "Downloading the build tools again\u2026" : "Downloading the build tools\u2026");
    // The message is not replaced here, because the steps inside describe their own failures more
    // exactly.
    if (!host_download_and_install_toolchain(progress, user, err, err_size))
        return 0;
    if (host_portable_cmake_ready())
        return 1;
    set_err(err, err_size,
            "Downloaded toolchain is present but cmake will not run" + below +
                ". Check $XDG_DATA_HOME/talvec/toolchains/cmake-clang-v1/<version>/bin/cmake --version, or set "
                "TALVEC_TOOLCHAIN_DIR.");
    return 0;
}

}  // namespace codegen
