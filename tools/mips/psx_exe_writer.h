// Writes PS-X EXE files: a 2048-byte header followed by the text, padded to a multiple of 2048.
#pragma once

#include <cstdint>
#include <vector>

#include "mips_elf.h"

namespace velmora::tools {

constexpr uint32_t kPsxExeHeaderSize = 2048;

struct PsxExeImage {
    uint32_t pc0 = 0;     // entry point
    uint32_t gp0 = 0;     // initial r28
    uint32_t t_addr = 0;  // load address of the text
    std::vector<uint8_t> text;
    uint32_t s_addr = 0;  // stack base; 0 lets the loader choose
    uint32_t s_size = 0;
};

// Lays the ELF's loadable segments out as one text image from the lowest address; the gaps and the
// segments' zero-filled tails are zeros. Throws std::runtime_error when there is nothing to load.
PsxExeImage psx_exe_from_elf(const MipsElf& elf);

// The complete file: header, then the text padded with zeros to a multiple of 2048 bytes.
std::vector<uint8_t> psx_exe_build(const PsxExeImage& image);

}  // namespace velmora::tools
