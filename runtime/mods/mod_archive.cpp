// Installing a mod package from a ZIP archive. The archive is read whole, its central directory
// is checked entry by entry before anything touches the disk, the entries are extracted into a
// staging folder of this attempt (named after the archive's CRC-32, the process and a count), and
// the validated package folder is published
// under installed/<id>/<version> by one rename, so a failure never leaves a partial package where
// the catalog looks. Nothing but names, methods, sizes and checksums is taken from the archive:
// no permissions, owners, times or links.
#include "psx/hash.h"
#include "psx/host_fs.h"
#include "psx/mod_archive.h"
#include "psx/mod_package.h"
#include "psx/mod_values.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <map>
#include <set>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kEndRecordBytes = 22;
constexpr size_t kCentralHeaderBytes = 46;
constexpr size_t kLocalHeaderBytes = 30;
// The end record may be followed by a comment of at most this many bytes.
constexpr size_t kMaxCommentBytes = 65535;

constexpr const char kStagingPrefix[] = "install-";
// Attempts of this process; with the process id they make each staging folder's name unique.
std::atomic<unsigned> s_staging_attempts{0};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::string system_message(int err) { return std::error_code(err, std::system_category()).message(); }

bool path_exists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Puts a file's or folder's contents on disk, so that a published package never shows empty files
// after a power cut; best effort, as a failure here changes nothing visible.
void sync_path(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

bool write_new_file(const fs::path& path, const std::vector<uint8_t>& data)
{
    // O_NOFOLLOW: the staging folder is ours, but a name must never be followed out of it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += size_t(n);
    }
    return ::close(fd) == 0;
}

// Renames without ever replacing what appeared at the destination in the meantime.
int rename_no_replace(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (path_exists(to))
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The name two entries must not share: the normal form, ASCII letters folded, since the package
// is extracted on file systems that ignore case as well.
std::string folded_name(std::string_view name)
{
    std::string key = fs::path(std::string(name)).lexically_normal().generic_string();
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return key;
}

// The central directory's name of an entry as the local header must repeat it.
bool local_name_matches(const uint8_t* data, uint64_t length, uint64_t local, const std::string& name)
{
    const size_t n = le16(data + local + 26);
    if (local + kLocalHeaderBytes + n > length || n != name.size())
        return false;
    const uint8_t* p = data + local + kLocalHeaderBytes;
    for (size_t i = 0; i < n; ++i)
        if ((p[i] == '\\' ? '/' : char(p[i])) != name[i])
            return false;
    return true;
}

struct Install {
    ModPackageManager& manager;
    std::vector<uint8_t> archive;
    std::vector<ZipEntry> entries;
    fs::path staging;  // set once this install created it
    std::string error;

    bool fail(std::string message)
    {
        error = std::move(message);
        return false;
    }
    bool fail_and_unstage(std::string message)
    {
        unstage();
        return fail(std::move(message));
    }
    void unstage()
    {
        if (staging.empty())
            return;
        std::error_code ec;
        fs::remove_all(staging, ec);
        staging.clear();
    }

    bool read_directory()
    {
        const size_t length = archive.size();
        if (length <= 21)
            return fail("not a ZIP archive");
        const uint8_t* data = archive.data();
        // The record closest to the end wins: look at the comment-less position first, then back.
        size_t end = length - kEndRecordBytes;
        if (le32(data + end) != kEndSignature) {
            const size_t lowest = length > kEndRecordBytes + kMaxCommentBytes ? length - kEndRecordBytes - kMaxCommentBytes : 0;
            bool found = false;
            for (size_t at = end; at-- > lowest;) {
                if (le32(data + at) == kEndSignature) {
                    end = at;
                    found = true;
                    break;
                }
            }
            if (!found)
                return fail("ZIP end record is missing");
        }
        const uint32_t count = le16(data + end + 10);
        const uint64_t dir_size = le32(data + end + 12);
        const uint64_t dir_offset = le32(data + end + 16);
        if (count > kZipMaxEntries || dir_offset + dir_size > length)
            return fail("ZIP central directory is invalid");

        uint64_t expanded = 0;
        uint64_t at = dir_offset;
        entries.reserve(count);
        std::map<std::string, std::string> files;  // folded name -> the entry's name
        for (uint32_t i = 0; i < count; ++i) {
            if (at + kCentralHeaderBytes > length || le32(data + at) != kCentralSignature)
                return fail("ZIP entry record is invalid");
            const uint8_t* header = data + at;
            if (le16(header + 8) & 1u)
                return fail("encrypted ZIP entries are not supported");
            ZipEntry entry;
            entry.method = le16(header + 10);
            if (entry.method != 0 && entry.method != 8)
                return fail("ZIP compression method is not supported");
            const size_t name_len = le16(header + 28);
            const uint64_t next = at + kCentralHeaderBytes + name_len + le16(header + 30) + le16(header + 32);
            if (next > length)
                return fail("ZIP entry name is truncated");
            entry.crc32 = le32(header + 16);
            entry.compressed_size = le32(header + 20);
            entry.uncompressed_size = le32(header + 24);
            entry.local_header_offset = le32(header + 42);
            entry.name.assign(reinterpret_cast<const char*>(header + kCentralHeaderBytes), name_len);
            for (char& c : entry.name)
                if (c == '\\')
                    c = '/';
            entry.directory = !entry.name.empty() && entry.name.back() == '/';
            const std::string_view checked =
                entry.directory ? std::string_view(entry.name).substr(0, entry.name.size() - 1) : entry.name;
            if (!safe_archive_name(checked))
                return fail("unsafe ZIP path: " + entry.name);
            if (!entry.directory) {
                const auto [other, fresh] = files.emplace(folded_name(checked), entry.name);
                if (!fresh)
                    return fail("ZIP entries name the same file: " + other->second + " and " + entry.name);
            }
            expanded += entry.uncompressed_size;
            if (expanded > kZipMaxExpandedBytes)
                return fail("expanded archive exceeds the size limit");
            entries.push_back(std::move(entry));
            at = next;
        }
        const auto manifest = files.find("manifest.toml");
        if (manifest != files.end() && manifest->second == "manifest.toml")
            return true;
        return fail("archive root does not contain manifest.toml");
    }

    bool create_staging()
    {
        const fs::path staging_root = manager.root / ".staging";
        std::error_code ec;
        fs::create_directories(staging_root, ec);
        if (!ec && !fs::is_directory(staging_root, ec))
            ec = std::make_error_code(std::errc::not_a_directory);
        if (ec)
            return fail("cannot create install staging root: " + ec.message());
        const std::string stem = kStagingPrefix + std::to_string(crc32_compute(archive.data(), archive.size())) + "-" +
                                 std::to_string(::getpid()) + "-";
        // A folder of the same name can only be a dead process's whose id came round again.
        for (int tries = 0; tries < 64; ++tries) {
            const fs::path folder = staging_root / (stem + std::to_string(s_staging_attempts++));
            if (::mkdir(folder.c_str(), 0777) == 0) {
                staging = folder;
                return true;
            }
            if (errno != EEXIST)
                return fail("cannot create staging directory: " + system_message(errno));
        }
        return fail("cannot create staging directory: " + system_message(EEXIST));
    }

    bool extract()
    {
        const uint8_t* data = archive.data();
        const uint64_t length = archive.size();
        std::set<fs::path> folders{staging}, files;
        std::vector<uint8_t> inflated;
        for (const ZipEntry& entry : entries) {
            const std::string_view name =
                entry.directory ? std::string_view(entry.name).substr(0, entry.name.size() - 1) : entry.name;
            // The name was checked in its normal form; extract to exactly that form.
            const fs::path target = (staging / fs::path(std::string(name)).lexically_normal()).lexically_normal();
            std::error_code ec;
            if (entry.directory) {
                fs::create_directories(target, ec);
                if (!ec && !fs::is_directory(target, ec))
                    ec = std::make_error_code(std::errc::not_a_directory);
                if (ec)
                    return fail_and_unstage("cannot create archive directory: " + ec.message());
                folders.insert(target);
                folders.insert(target.parent_path());
                continue;
            }
            const uint64_t local = entry.local_header_offset;
            if (local + kLocalHeaderBytes > length || le32(data + local) != kLocalSignature)
                return fail_and_unstage("ZIP local entry is invalid");
            if (!local_name_matches(data, length, local, entry.name))
                return fail_and_unstage("ZIP local entry name differs from its central record: " + entry.name);
            const uint64_t start = local + kLocalHeaderBytes + le16(data + local + 26) + le16(data + local + 28);
            if (start + entry.compressed_size > length)
                return fail_and_unstage("ZIP entry payload is invalid");
            const uint8_t* payload = data + start;
            if (entry.method == 8) {
                if (!inflate_deflate(payload, entry.compressed_size, entry.uncompressed_size, inflated))
                    return fail_and_unstage("cannot inflate ZIP entry: " + entry.name);
            } else {
                if (entry.compressed_size != entry.uncompressed_size)
                    return fail_and_unstage("stored ZIP entry has inconsistent size");
                inflated.assign(payload, payload + entry.compressed_size);
            }
            if (crc32_compute(inflated.data(), inflated.size()) != entry.crc32)
                return fail_and_unstage("ZIP entry checksum failed: " + entry.name);
            fs::create_directories(target.parent_path(), ec);
            if (!ec && !fs::is_directory(target.parent_path(), ec))
                ec = std::make_error_code(std::errc::not_a_directory);
            if (ec)
                return fail_and_unstage("cannot create archive parent directory: " + ec.message());
            if (!write_new_file(target, inflated))
                return fail_and_unstage("cannot extract archive entry: " + entry.name);
            files.insert(target);
            for (fs::path folder = target.parent_path(); folders.insert(folder).second && folder != staging;)
                folder = folder.parent_path();
        }
        // Only a complete extraction is worth flushing; damaged archives fail before this.
        for (const fs::path& file : files)
            sync_path(file);
        for (const fs::path& folder : folders)
            sync_path(folder);
        return true;
    }
};

}  // namespace

// Staging folders are named install-<CRC-32>-<process id>-<attempt>; the older form without the
// last two parts could only be left by a stopped install of an earlier build.
int ModPackageManager::remove_stale_staging()
{
    const fs::path staging_root = root / ".staging";
    std::error_code ec;
    int removed = 0;
    for (fs::directory_iterator it(staging_root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kStagingPrefix, 0) != 0)
            continue;
        const char* p = name.c_str() + sizeof kStagingPrefix - 1;
        char* end_crc = nullptr;
        if (*p < '0' || *p > '9')
            continue;
        std::strtoul(p, &end_crc, 10);
        bool stale = *end_crc == '\0';
        if (!stale && *end_crc == '-' && end_crc[1] >= '0' && end_crc[1] <= '9') {
            char* end_pid = nullptr;
            const unsigned long pid = std::strtoul(end_crc + 1, &end_pid, 10);
            char* end_attempt = nullptr;
            if (*end_pid == '-' && end_pid[1] >= '0' && end_pid[1] <= '9') {
                std::strtoul(end_pid + 1, &end_attempt, 10);
                stale = *end_attempt == '\0' && pid != unsigned(::getpid()) && host_fs_process_gone(pid);
            }
        }
        std::error_code type_ec;
        if (!stale || !fs::is_directory(fs::symlink_status(it->path(), type_ec)))
            continue;
        std::error_code remove_ec;
        if (fs::remove_all(it->path(), remove_ec) != static_cast<std::uintmax_t>(-1) && !remove_ec)
            ++removed;
    }
    return removed;
}

bool ModPackageManager::install_archive(const fs::path& archive_path, std::string* id, std::string* version,
                                        std::string* error)
{
    Install install{*this, {}, {}, {}, {}};
    auto finish = [&](bool ok) {
        if (!ok && error)
            *error = install.error;
        return ok;
    };
    try {
        if (!read_file(archive_path, install.archive, &install.error))
            return finish(false);
        if (!install.read_directory() || !install.create_staging() || !install.extract())
            return finish(false);

        ModPackage package;
        std::string message;
        if (!read_manifest(install.staging / "manifest.toml", package, &message))
            return finish(install.fail_and_unstage(message));
        if (!strip_developer_features(package))
            return finish(install.fail_and_unstage(
                "this package contains only developer-channel features, which are not available in this build"));
        const fs::path destination = installed_root() / package.id / package.version;
        if (path_exists(destination))
            return finish(install.fail_and_unstage("package version is already installed"));
        std::error_code ec;
        fs::create_directories(destination.parent_path(), ec);
        if (!ec && !fs::is_directory(destination.parent_path(), ec))
            ec = std::make_error_code(std::errc::not_a_directory);
        if (ec)
            return finish(install.fail_and_unstage("cannot create package directory: " + ec.message()));
        if (const int err = rename_no_replace(install.staging, destination); err != 0)
            return finish(install.fail_and_unstage("cannot publish installed package: " + system_message(err)));
        install.staging.clear();
        sync_path(destination.parent_path());

        package.directory = destination;
        package.origin = ModPackageOrigin::installed;
        if (id)
            *id = package.id;
        if (version)
            *version = package.version;
        const std::string package_id = package.id, package_version = package.version;
        catalog[package_id][package_version] = std::move(package);
        return true;
    } catch (const std::exception& e) {
        // Only resource exhaustion gets here; the staging folder goes with the failed install.
        install.unstage();
        install.error = e.what();
        return finish(false);
    }
}

}  // namespace VelmoraV4
