// The digest of a disc's whole content as the drive reads it, sector by sector.
#include "disc/disc_identity.h"
#include "disc/iso_reader.h"

#include <openssl/evp.h>

#include <memory>

namespace VelmoraV4 {

std::string disc_content_sha256(const std::filesystem::path& chosen)
{
    PS1::ISOReader reader;
    if (!reader.Open(resolve_disc_path(chosen).mount_path.string()))
        return {};
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return {};
    uint8_t sector[PS1::kRawSectorBytes];
    for (uint32_t lba = 0; lba < reader.GetSectorCount(); ++lba) {
        // An image of 2048-byte sectors holds only their user data.
        size_t n = sizeof sector;
        if (!reader.ReadRawSector(lba, sector)) {
            n = PS1::kUserSectorBytes;
            if (!reader.ReadSector(lba, sector))
                return {};
        }
        if (EVP_DigestUpdate(ctx.get(), sector, n) != 1)
            return {};
    }
    uint8_t digest[32];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != sizeof digest)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(64, '0');
    for (int i = 0; i < 32; ++i) {
        text[size_t(2 * i)] = kHex[digest[i] >> 4];
        text[size_t(2 * i + 1)] = kHex[digest[i] & 15];
    }
    return text;
}

}  // namespace VelmoraV4
