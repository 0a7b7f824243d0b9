// r3000_check IN.elf [STAMP]
// Fails when an executable section of a guest program holds a word outside the console CPU's
// instruction set; touches STAMP on success.
#include <cstdio>
#include <exception>

#include "mips_elf.h"
#include "r3000_isa.h"
#include "psx/host_fs.h"

using namespace velmora::tools;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: r3000_check IN.elf [STAMP]\n");
        return 2;
    }
    // Counted over all executable sections instead of stopping at the first hit, so one run lists
    // every rejected word.
    int bad = 0;
    try {
        MipsElf elf = read_mips_elf(argv[1]);
        for (const ElfSection& s : elf.sections) {
            if (!s.executable())
                continue;
            // The bound keeps the four byte reads inside the section: with 10 bytes the offsets
            // are 0 and 4.
            for (size_t off = 0; off + 4 <= s.bytes.size(); off += 4) {
                // Little-endian: bytes 08 00 E0 03 give 0x03E00008. The cast keeps a top byte of
                // 0x80 or more out of the sign bit of int.
                uint32_t w = s.bytes[off] | s.bytes[off + 1] << 8 | s.bytes[off + 2] << 16 | uint32_t(s.bytes[off + 3]) << 24;
                if (const char* why = r3000_reject_reason(w)) {
                    std::fprintf(stderr, "%s: %s+0x%zx (0x%08X): word 0x%08X: %s\n", argv[1], s.name.c_str(), off,
                                 unsigned(s.addr + off), w, why);
                    ++bad;
                }
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "r3000_check: %s\n", e.what());
        return 1;
    }
    if (bad) {
        std::fprintf(stderr, "r3000_check: %d instruction(s) outside the R3000 set\n", bad);
        return 1;
    }
    // Reached with no rejected word, so a failed check never refreshes the stamp.
    if (argc > 2 && !host_fs_publish(argv[2], "ok\n", 3, nullptr, 0))
        return 1;
    return 0;
}
