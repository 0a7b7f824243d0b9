// psxexe_pack IN.elf OUT.exe [--gp ADDR] [--stack ADDR] [--stack-size N]
// Wraps a linked guest program into a PS-X EXE.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "mips_elf.h"
#include "psx_exe_writer.h"
#include "psx/host_fs.h"

using namespace velmora::tools;

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: psxexe_pack IN.elf OUT.exe [--gp ADDR] [--stack ADDR] [--stack-size N]\n");
        return 2;
    }
    try {
        PsxExeImage image = psx_exe_from_elf(read_mips_elf(argv[1]));
        // Arguments from the fourth on are read as option and value pairs; testing i + 1 keeps
        // argv[i + 1] inside the array.
        for (int i = 3; i + 1 < argc; i += 2) {
            // Base 0 takes the radix from the prefix, so 0x8001FFF0 is read as hexadecimal and
            // 4096 as decimal.
            uint32_t v = uint32_t(std::strtoul(argv[i + 1], nullptr, 0));
            if (!std::strcmp(argv[i], "--gp"))
                image.gp0 = v;
            else if (!std::strcmp(argv[i], "--stack"))
                image.s_addr = v;
            else if (!std::strcmp(argv[i], "--stack-size"))
                image.s_size = v;
            else
                throw std::runtime_error(std::string("unknown option ") + argv[i]);
        }
        // Built after the option loop, so that the header carries the overrides and not the
        // defaults psx_exe_from_elf left in image.
        std::vector<uint8_t> exe = psx_exe_build(image);
        char err[512];
        // A failed write becomes an exception, so it ends in the same message and exit status 1 as
        // a bad ELF.
        if (!host_fs_publish(argv[2], exe.data(), exe.size(), err, sizeof err))
            throw std::runtime_error(err);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "psxexe_pack: %s\n", e.what());
        return 1;
    }
    return 0;
}
