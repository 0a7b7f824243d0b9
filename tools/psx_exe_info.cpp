// psx_exe_info FILE...
// Prints the header fields of PS-X EXE files with the CRC-32 and SHA-256 of each whole file.
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "mips/mips_elf.h"
#include "psx/hash.h"

namespace {

// Builds the value byte by byte, so host byte order doesn't matter: 00 00 01 80 gives 0x80010000.
// Nothing is bounds-checked here; the caller must ensure off + 3 lies inside f.
uint32_t le32(const std::vector<uint8_t>& f, size_t off)
{
    // The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of a promoted
    // int.
    return f[off] | f[off + 1] << 8 | f[off + 2] << 16 | uint32_t(f[off + 3]) << 24;
}

void print_info(const char* path)
{
    std::vector<uint8_t> f = velmora::tools::read_file(path);
    // The size test comes first, so memcmp and the header reads, which end at 0x37, stay in
    // bounds.
    if (f.size() < 2048 || std::memcmp(f.data(), "PS-X EXE", 8) != 0)
        throw std::runtime_error(std::string(path) + ": not a PS-X EXE file");
    const uint32_t t_size = le32(f, 0x1C);
    // The subtraction can't wrap after the 2048-byte check above. A 4096-byte file allows t_size
    // up to 2048; a smaller value passes too.
    if (t_size > f.size() - 2048)
        throw std::runtime_error(std::string(path) + ": text size 0x" + std::to_string(t_size) +
                                 " runs past the end of the file");
    uint8_t digest[32];
    psx_sha256_compute(f.data(), f.size(), digest);
    std::printf("%s\n  pc0     0x%08X\n  gp0     0x%08X\n  t_addr  0x%08X\n  t_size  0x%08X\n"
                "  s_addr  0x%08X\n  s_size  0x%08X\n  crc32   %08x\n  sha256  ",
                path, le32(f, 0x10), le32(f, 0x14), le32(f, 0x18), t_size, le32(f, 0x30), le32(f, 0x34),
                crc32_compute(f.data(), f.size()));
    for (uint8_t b : digest)
        std::printf("%02x", b);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: psx_exe_info FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        // Catching per file lets the remaining paths still be processed; one failure makes the
        // final exit status 1.
        try {
            print_info(argv[i]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "psx_exe_info: %s\n", e.what());
            status = 1;
        }
    }
    return status;
}
