// Donor media a mod takes its data from (a plain file, an N64 cartridge image, the data track of a
// PS1 disc), normalised to one canonical byte sequence and checked against the exact size and
// SHA-256 its manifest declares; and the whole-file SHA-256 the mod runtime fingerprints with.
// Only regular files are opened, so a FIFO or device named as media never blocks.
#include "psx/hash.h"
#include "psx/host_fs.h"
#include "psx/mod_archive.h"
#include "psx/mod_values.h"

#include "disc/iso_reader.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

constexpr uint64_t kN64MinBytes = 64;
constexpr uint64_t kN64MaxBytes = 67108864;
// A volume's descriptors start at sector 16; a data track shorter than that plus one holds none.
constexpr uint32_t kMinDataTrackSectors = 17;
constexpr uint32_t kVolumeDescriptorSector = 16;
constexpr size_t kHashChunkBytes = 1048576;

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads up to len bytes; the count read, or -1 on an error.
ssize_t read_full(int fd, uint8_t* out, size_t len)
{
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::read(fd, out + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

// OpenSSL's digest context; the built-in SHA-256 stands in wherever it is unavailable.
struct NativeHash {
    EVP_MD_CTX* ctx = nullptr;
    ~NativeHash() { EVP_MD_CTX_free(ctx); }
    bool open()
    {
        ctx = EVP_MD_CTX_new();
        return ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    }
    bool update(const void* data, size_t len) { return EVP_DigestUpdate(ctx, data, len) == 1; }
    bool finish(uint8_t out[32])
    {
        unsigned int len = 0;
        return EVP_DigestFinal_ex(ctx, out, &len) == 1 && len == 32;
    }
};

// The bytes of a plain file or cartridge image, exactly size of them.
bool load_file_media(const fs::path& path, bool n64, uint64_t size, std::vector<uint8_t>& bytes, std::string& error)
{
    Fd file;
    file.fd = host_fs_open_regular(path.c_str());
    struct stat st;
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        error = fs::filesystem_error("cannot get file size", path, std::error_code(errno, std::generic_category())).what();
        return false;
    }
    if (uint64_t(st.st_size) != size) {
        error = "donor file size does not match";
        return false;
    }
    if (n64 && (size < kN64MinBytes || size > kN64MaxBytes || size % 4 != 0)) {
        error = "invalid N64 ROM size";
        return false;
    }
    bytes.resize(size_t(size));
    uint8_t extra;
    if (read_full(file.fd, bytes.data(), bytes.size()) != ssize_t(size) || read_full(file.fd, &extra, 1) != 0) {
        error = "cannot read complete donor file";
        return false;
    }
    if (!n64)
        return true;
    // Cartridge dumps come in three byte orders; the canonical one starts 80 37 12 40.
    const uint8_t* head = bytes.data();
    if (head[0] == 0x80 && head[1] == 0x37 && head[2] == 0x12 && head[3] == 0x40)
        return true;
    if (head[0] == 0x37 && head[1] == 0x80 && head[2] == 0x40 && head[3] == 0x12) {
        for (size_t i = 0; i < bytes.size(); i += 2)
            std::swap(bytes[i], bytes[i + 1]);
        return true;
    }
    if (head[0] == 0x40 && head[1] == 0x12 && head[2] == 0x37 && head[3] == 0x80) {
        for (size_t i = 0; i < bytes.size(); i += 4) {
            std::swap(bytes[i], bytes[i + 3]);
            std::swap(bytes[i + 1], bytes[i + 2]);
        }
        return true;
    }
    error = "unrecognized N64 ROM byte order";
    return false;
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }

// The user data of every sector of the disc's data track.
bool load_disc_media(const fs::path& path, uint64_t size, std::vector<uint8_t>& bytes, std::string& error)
{
    PS1::ISOReader reader;
    if (!reader.Open(path.string())) {
        error = "cannot open donor disc";
        return false;
    }
    uint8_t pvd[PS1::kUserSectorBytes];
    read_disc_sector(reader, kVolumeDescriptorSector, pvd);
    static constexpr uint8_t kBlockSize2048[4] = {0x00, 0x08, 0x08, 0x00};
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1 || std::memcmp(pvd + 128, kBlockSize2048, 4) != 0) {
        error = "donor disc is not a 2048-byte ISO9660 volume";
        return false;
    }
    const uint32_t sectors = reader.TrackCount() >= 2 ? reader.TrackPregapLBA(2) : reader.GetSectorCount();
    const uint32_t volume = le32(pvd + 80);
    if (reader.TrackIsAudio(1) || reader.TrackStartLBA(1) != 0 || volume != be32(pvd + 84) || volume < sectors ||
        sectors < kMinDataTrackSectors || uint64_t(sectors) * PS1::kUserSectorBytes != size) {
        error = "donor data-track size does not match";
        return false;
    }
    bytes.resize(size_t(size));
    for (uint32_t sector = 0; sector < sectors; ++sector)
        read_disc_sector(reader, sector, bytes.data() + size_t(sector) * PS1::kUserSectorBytes);
    return true;
}

}  // namespace

void read_disc_sector(PS1::ISOReader& reader, uint32_t sector, uint8_t* out)
{
    uint8_t raw[PS1::kRawSectorBytes];
    if (reader.ReadRawSector(sector, raw)) {
        // Mode 2 is taken in the Form 1 layout: user data after the 8-byte subheader.
        if (raw[15] == 1)
            std::memcpy(out, raw + 16, PS1::kUserSectorBytes);
        else if (raw[15] == 2)
            std::memcpy(out, raw + 24, PS1::kUserSectorBytes);
        else
            throw std::runtime_error("donor volume contains a non-data sector");
        return;
    }
    if (!reader.ReadSector(sector, out))
        throw std::runtime_error("cannot read donor volume sector");
}

bool load_mod_media(const fs::path& path, const std::string& format, uint64_t size, const std::string& sha256,
                    std::shared_ptr<const std::vector<uint8_t>>& result, std::string* error)
{
    result.reset();
    if (error)
        error->clear();
    std::string message;
    try {
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        bool ok = false;
        if (size == 0 || size > kModVerifiedMediaMaxBytes || !is_lowercase_digest(sha256))
            message = "invalid donor size or SHA-256";
        else if (format == "file" || format == "n64-rom")
            ok = load_file_media(path, format == "n64-rom", size, *bytes, message);
        else if (format == "psx-disc")
            ok = load_disc_media(path, size, *bytes, message);
        else
            message = "unsupported donor media format";
        if (ok && fingerprint_text({reinterpret_cast<const char*>(bytes->data()), bytes->size()}) != sha256) {
            ok = false;
            message = "donor SHA-256 does not match";
        }
        if (ok) {
            result = std::move(bytes);
            return true;
        }
    } catch (const std::exception& e) {
        message = e.what();
    }
    if (error)
        *error = message;
    return false;
}

}  // namespace VelmoraV4

extern "C" int psx_sha256_file(const char* path, uint8_t out[32])
{
    using VelmoraV4::NativeHash;
    VelmoraV4::Fd file;
    file.fd = path ? host_fs_open_regular(path) : -1;
    if (file.fd < 0)
        return 1;
    std::vector<uint8_t> chunk;
    try {
        chunk.resize(VelmoraV4::kHashChunkBytes);
    } catch (const std::exception&) {
        return 2;
    }
    bool read_error = false;
    {
        NativeHash native;
        if (native.open()) {
            bool hashed = true;
            for (;;) {
                const ssize_t n = VelmoraV4::read_full(file.fd, chunk.data(), chunk.size());
                if (n < 0) {
                    read_error = true;
                    break;
                }
                if (n == 0)
                    break;
                if (!native.update(chunk.data(), size_t(n))) {
                    hashed = false;
                    break;
                }
            }
            if (!read_error && hashed && native.finish(out))
                return 0;
        }
    }
    // The provider is missing or failed: hash the file again with the built-in SHA-256.
    if (read_error || ::lseek(file.fd, 0, SEEK_SET) != 0)
        return 2;
    Sha256Context ctx;
    psx_sha256_init(&ctx);
    for (;;) {
        const ssize_t n = VelmoraV4::read_full(file.fd, chunk.data(), chunk.size());
        if (n < 0)
            return 2;
        if (n == 0)
            break;
        psx_sha256_update(&ctx, chunk.data(), size_t(n));
    }
    psx_sha256_final(&ctx, out);
    return 0;
}
