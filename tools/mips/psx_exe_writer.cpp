/*
 * Flattens the loadable segments of a parsed ELF into one contiguous image, then serialises such
 * an image as a PS-X EXE file. The first step sets only the entry point, load address and text;
 * the other image fields keep their defaults unless the caller sets them before the build.
 */
#include "psx_exe_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velmora::tools {

namespace {

void put32(std::vector<uint8_t>& out, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[off + i] = uint8_t(v >> (8 * i));
}

}  // namespace

PsxExeImage psx_exe_from_elf(const MipsElf& elf)
{
    uint64_t lo = UINT64_MAX, hi = 0;
    for (const ElfLoad& l : elf.loads) {
        // A segment without file bytes must not stretch the range, or its address would add zero
        // padding to the image.
        if (l.bytes.empty())
            continue;
        lo = std::min<uint64_t>(lo, l.vaddr);
        hi = std::max<uint64_t>(hi, uint64_t(l.vaddr) + l.bytes.size());
    }
    if (lo == UINT64_MAX)
        throw std::runtime_error("the ELF file has nothing to load");
    // Checked before the allocation below, whose size is the whole span including gaps between
    // segments.
    if (hi - lo > 8u << 20)
        throw std::runtime_error("the ELF file's segments span more than 8 MiB");

    PsxExeImage image;
    image.pc0 = elf.entry;
    image.t_addr = uint32_t(lo);
    // Gaps stay zero. Where segments overlap, the later one in the list wins.
    image.text.assign(size_t(hi - lo), 0);
    for (const ElfLoad& l : elf.loads)
        std::copy(l.bytes.begin(), l.bytes.end(), image.text.begin() + (l.vaddr - lo));
    return image;
}

std::vector<uint8_t> psx_exe_build(const PsxExeImage& image)
{
    // Rounds up to a multiple of the header size: one byte takes a full block, an exact multiple
    // gains nothing and empty text stays at zero.
    const size_t padded = (image.text.size() + kPsxExeHeaderSize - 1) / kPsxExeHeaderSize * kPsxExeHeaderSize;
    std::vector<uint8_t> out(kPsxExeHeaderSize + padded, 0);
    std::memcpy(out.data(), "PS-X EXE", 8);
    put32(out, 0x10, image.pc0);
    put32(out, 0x14, image.gp0);
    put32(out, 0x18, image.t_addr);
    // The padded length, matching the bytes that follow the header, not text.size().
    put32(out, 0x1C, uint32_t(padded));
    put32(out, 0x30, image.s_addr);
    put32(out, 0x34, image.s_size);
    std::copy(image.text.begin(), image.text.end(), out.begin() + kPsxExeHeaderSize);
    return out;
}

}  // namespace velmora::tools
