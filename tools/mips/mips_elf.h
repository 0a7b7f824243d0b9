// A small reader for the 32-bit little-endian MIPS ELF files that the guest fixtures link into.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::tools {

struct ElfSection {
    std::string name;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t addr = 0;
    uint32_t link = 0;           // sh_link: the string table of a symbol table
    std::vector<uint8_t> bytes;  // empty for sections without file contents

    bool executable() const { return flags & 0x4; }  // SHF_EXECINSTR
};

struct ElfLoad {
    uint32_t vaddr = 0;
    uint32_t memsz = 0;
    std::vector<uint8_t> bytes;  // the file-backed part
};

struct ElfSymbol {
    std::string name;
    uint32_t value = 0;
    uint32_t size = 0;
};

struct MipsElf {
    uint32_t entry = 0;
    std::vector<ElfLoad> loads;
    std::vector<ElfSection> sections;
    std::vector<ElfSymbol> symbols;  // the named entries of the symbol table, in file order

    // The value of the first symbol of that name; throws std::runtime_error when there is none.
    uint32_t symbol(const std::string& name) const;
};

// Throws std::runtime_error naming the file and the fault.
MipsElf read_mips_elf(const std::filesystem::path& path);
MipsElf parse_mips_elf(const std::vector<uint8_t>& file, const std::string& name);

std::vector<uint8_t> read_file(const std::filesystem::path& path);

}  // namespace velmora::tools
