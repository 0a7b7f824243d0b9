/*
 * Parses an ELF image held in memory into its entry point, loadable segments, sections and named
 * symbols. The header is checked first, then the program headers, the section headers and last the
 * symbol tables, which read from the sections already collected. Contents are copied out, so the
 * result doesn't depend on the input buffer. A fault is thrown as std::runtime_error, and no
 * partial result is returned.
 */
#include "mips_elf.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velmora::tools {

namespace {

// Doesn't check bounds: the caller must have made sure that off + 4 bytes exist.
uint32_t u32(const std::vector<uint8_t>& f, size_t off)
{
    return uint32_t(f[off]) | uint32_t(f[off + 1]) << 8 | uint32_t(f[off + 2]) << 16 | uint32_t(f[off + 3]) << 24;
}

uint16_t u16(const std::vector<uint8_t>& f, size_t off)
{
    return uint16_t(f[off] | f[off + 1] << 8);
}

}  // namespace

std::vector<uint8_t> read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

MipsElf parse_mips_elf(const std::vector<uint8_t>& f, const std::string& name)
{
    auto fail = [&](const std::string& why) { return std::runtime_error(name + ": " + why); };
    // Offsets and lengths come from 32-bit fields, so their 64-bit sum can't wrap: 0xFFFFFFFF + 2
    // stays above the file size and is refused.
    auto need = [&](uint64_t off, uint64_t len) {
        if (off + len > f.size())
            throw fail("truncated ELF file");
    };
    // The 52 bytes of an ELF32 header cover every fixed offset read below, up to shstrndx at 50.
    need(0, 52);
    if (std::memcmp(f.data(), "\x7f" "ELF", 4) != 0)
        throw fail("not an ELF file");
    if (f[4] != 1 || f[5] != 1)
        throw fail("not a 32-bit little-endian ELF file");
    if (u16(f, 18) != 8)
        throw fail("not a MIPS ELF file");

    MipsElf elf;
    elf.entry = u32(f, 24);
    const uint32_t phoff = u32(f, 28), shoff = u32(f, 32);
    const uint16_t phentsize = u16(f, 42), phnum = u16(f, 44);
    const uint16_t shentsize = u16(f, 46), shnum = u16(f, 48), shstrndx = u16(f, 50);

    // Entries may be larger than the 32 bytes read here, since the loop steps by phentsize;
    // smaller ones would make neighbouring entries overlap.
    if (phnum && phentsize < 32)
        throw fail("bad program header size");
    for (uint32_t i = 0; i < phnum; ++i) {
        uint64_t ph = phoff + uint64_t(i) * phentsize;
        need(ph, 32);
        if (u32(f, ph) != 1)  // PT_LOAD
            continue;
        uint32_t offset = u32(f, ph + 4), filesz = u32(f, ph + 16);
        need(offset, filesz);
        ElfLoad load;
        load.vaddr = u32(f, ph + 8);
        // memsz is kept as stated and may exceed the bytes copied; the part beyond them, such as
        // .bss, has no file data.
        load.memsz = u32(f, ph + 20);
        load.bytes.assign(f.begin() + offset, f.begin() + offset + filesz);
        elf.loads.push_back(std::move(load));
    }

    if (shnum && shentsize < 40)
        throw fail("bad section header size");
    if (shnum && shstrndx >= shnum)
        throw fail("bad section name table index");
    // Both stay zero without sections, and the loop that uses them then doesn't run.
    uint64_t strtab_off = 0, strtab_size = 0;
    if (shnum) {
        uint64_t sh = shoff + uint64_t(shstrndx) * shentsize;
        need(sh, 40);
        strtab_off = u32(f, sh + 16);
        strtab_size = u32(f, sh + 20);
        need(strtab_off, strtab_size);
    }
    for (uint32_t i = 0; i < shnum; ++i) {
        uint64_t sh = shoff + uint64_t(i) * shentsize;
        need(sh, 40);
        ElfSection s;
        uint32_t name_off = u32(f, sh);
        // Stops at the terminator or the end of the name table, whichever comes first. An offset
        // past the table leaves the name empty rather than failing.
        for (uint64_t p = strtab_off + name_off; p < strtab_off + strtab_size && f[p]; ++p)
            s.name += char(f[p]);
        s.type = u32(f, sh + 4);
        s.flags = u32(f, sh + 8);
        s.addr = u32(f, sh + 12);
        s.link = u32(f, sh + 24);
        uint32_t offset = u32(f, sh + 16), size = u32(f, sh + 20);
        // The offset and size of a section without contents aren't checked against the file: a
        // large .bss may state a size beyond its end.
        if (s.type != 8 && s.type != 0) {  // SHT_NOBITS and SHT_NULL have no contents
            need(offset, size);
            s.bytes.assign(f.begin() + offset, f.begin() + offset + size);
        }
        elf.sections.push_back(std::move(s));
    }
    // Needs a pass of its own after all sections are read, because a symbol table may link to a
    // string table that comes later in the file.
    for (const ElfSection& table : elf.sections) {
        if (table.type != 2)  // SHT_SYMTAB
            continue;
        if (table.link >= elf.sections.size())
            throw fail("bad symbol string table index");
        const std::vector<uint8_t>& names = elf.sections[table.link].bytes;
        // A symbol entry takes 16 bytes; a shorter remainder is ignored, so a 40-byte table yields
        // two entries.
        for (size_t at = 0; at + 16 <= table.bytes.size(); at += 16) {
            const uint32_t name_off = u32(table.bytes, at);
            // Offset zero means no name, as in the table's null first entry.
            if (name_off == 0)
                continue;
            if (name_off >= names.size())
                throw fail("bad symbol name offset");
            ElfSymbol symbol;
            for (size_t p = name_off; p < names.size() && names[p]; ++p)
                symbol.name += char(names[p]);
            symbol.value = u32(table.bytes, at + 4);
            symbol.size = u32(table.bytes, at + 8);
            elf.symbols.push_back(std::move(symbol));
        }
    }
    return elf;
}

uint32_t MipsElf::symbol(const std::string& name) const
{
    for (const ElfSymbol& s : symbols)
        if (s.name == name)
            return s.value;
    throw std::runtime_error("no symbol " + name);
}

MipsElf read_mips_elf(const std::filesystem::path& path)
{
    return parse_mips_elf(read_file(path), path.string());
}

}  // namespace velmora::tools
