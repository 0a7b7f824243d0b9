// The exported functions of a shared object, read from the file's ELF64 dynamic symbol table:
// what the module loader walks in place of a DLL export directory. Every offset and size read
// from the file is checked against the file before use.
#include "psx/overlay_loader.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

bool within(uint64_t off, uint64_t len, uint64_t size) { return off <= size && len <= size - off; }

}  // namespace

extern "C" int overlay_elf_function_exports(const char* path, void (*each)(const char* name, void* user), void* user)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(sizeof(Elf64_Ehdr))) {
        ::close(fd);
        return -1;
    }
    const uint64_t size = uint64_t(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return -1;
    const uint8_t* base = static_cast<const uint8_t*>(map);
    int found = -1;
    Elf64_Ehdr eh;
    std::memcpy(&eh, base, sizeof eh);
    const bool elf64 = std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS64 &&
                       eh.e_ident[EI_DATA] == ELFDATA2LSB && eh.e_type == ET_DYN &&
                       eh.e_shentsize == sizeof(Elf64_Shdr) &&
                       within(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr), size);
    if (elf64) {
        found = 0;
        for (unsigned i = 0; i < eh.e_shnum; ++i) {
            Elf64_Shdr sh;
            std::memcpy(&sh, base + eh.e_shoff + uint64_t(i) * sizeof sh, sizeof sh);
            if (sh.sh_type != SHT_DYNSYM || sh.sh_entsize != sizeof(Elf64_Sym) || sh.sh_link >= eh.e_shnum ||
                !within(sh.sh_offset, sh.sh_size, size))
                continue;
            Elf64_Shdr strtab;
            std::memcpy(&strtab, base + eh.e_shoff + uint64_t(sh.sh_link) * sizeof strtab, sizeof strtab);
            if (strtab.sh_type != SHT_STRTAB || !within(strtab.sh_offset, strtab.sh_size, size) || strtab.sh_size == 0)
                continue;
            const char* names = reinterpret_cast<const char*>(base + strtab.sh_offset);
            for (uint64_t k = 0; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
                Elf64_Sym sym;
                std::memcpy(&sym, base + sh.sh_offset + k * sizeof sym, sizeof sym);
                const unsigned type = ELF64_ST_TYPE(sym.st_info), bind = ELF64_ST_BIND(sym.st_info);
                if (type != STT_FUNC || sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
                    ELF64_ST_VISIBILITY(sym.st_other) == STV_HIDDEN || sym.st_name >= strtab.sh_size)
                    continue;
                // The name must end inside the string table.
                const char* name = names + sym.st_name;
                if (!std::memchr(name, '\0', strtab.sh_size - sym.st_name))
                    continue;
                ++found;
                if (each)
                    each(name, user);
            }
            break;
        }
    }
    ::munmap(map, size);
    return found;
}
