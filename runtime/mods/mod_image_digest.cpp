// The image fingerprint that mod targets and plans name: a CHD image is hashed over its raw
// sectors, so the same disc gives the same digest whatever compression the file uses; any other
// image (a cue sheet through its data track file) over its data file.
#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "psx/mod_archive.h"
#include "psx/mod_runtime.h"

#include <openssl/evp.h>

#include <cctype>
#include <memory>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

std::string hex_digest(const uint8_t digest[32])
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(64, '0');
    for (size_t i = 0; i < 32; ++i) {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
    }
    return text;
}

bool has_chd_extension(const fs::path& path)
{
    std::string extension = path.extension().string();
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".chd";
}

bool fail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

bool chd_digest(const fs::path& mount, std::string& hash, std::string* error)
{
    PS1::ISOReader reader;
    if (!reader.Open(mount.string()))
        return fail(error, "cannot decode image fingerprint: " + mount.string());
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return fail(error, "cannot finish decoding image fingerprint: " + mount.string());
    uint8_t sector[PS1::kRawSectorBytes];
    const uint32_t count = reader.GetSectorCount();
    for (uint32_t lba = 0; lba < count; ++lba)
        if (!reader.ReadRawSector(lba, sector) || EVP_DigestUpdate(context.get(), sector, sizeof sector) != 1)
            return fail(error, "cannot finish decoding image fingerprint: " + mount.string());
    uint8_t digest[32];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 32)
        return fail(error, "cannot finish decoding image fingerprint: " + mount.string());
    hash = hex_digest(digest);
    return true;
}

}  // namespace

bool sha256_file(const fs::path& path, std::string& hash, std::string* error)
{
    hash.clear();
    if (path.empty())
        return true;
    const DiscPathResolution where = resolve_disc_path(path);
    if (has_chd_extension(where.mount_path))
        return chd_digest(where.mount_path, hash, error);
    const fs::path data = where.data_path.empty() ? where.mount_path : where.data_path;
    uint8_t digest[32];
    switch (psx_sha256_file(data.c_str(), digest)) {
    case 0: hash = hex_digest(digest); return true;
    case 1: return fail(error, "cannot fingerprint image: " + data.string());
    default: return fail(error, "cannot finish fingerprinting image: " + data.string());
    }
}

}  // namespace VelmoraV4
