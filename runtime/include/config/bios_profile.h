// A BIOS profile: the TOML file that describes one BIOS image for code generation, as game.toml
// describes a game (the image, where it loads, the generator's seeds and output, and the tables the
// generated code and the runtime need).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace VelmoraV4 {

// A jump-vector table: the dispatcher at ram_addr indexes table_count entries with register index_reg.
struct BiosVectorTable {
    uint32_t ram_addr = 0;
    int32_t index_reg = 0;
    uint32_t table_rom_addr = 0;
    int32_t table_count = 0;
    uint32_t table_ram_addr = 0;  // 0 when the table is not copied to RAM
    bool operator==(const BiosVectorTable&) const = default;
};

struct BiosAlias {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
    bool operator==(const BiosAlias&) const = default;
};

// A ROM range copied to RAM at start-up, and which of the two addresses code is dispatched on.
struct BiosAddrCopy {
    std::string name;
    uint32_t rom_lo = 0;
    uint32_t rom_hi = 0;
    uint32_t ram_lo = 0;
    uint32_t runtime_base = 0;
    bool dispatch_on_ram = false;  // "ram" true, "rom" false
    bool kernel_bless = false;
    bool operator==(const BiosAddrCopy&) const = default;
};

struct BiosInstallSlot {
    enum Resume : int32_t { kJalr = 0, kFallthrough = 1, kNone = 2 };
    uint32_t ram_addr = 0;
    uint32_t len = 0x10;
    int32_t resume = kJalr;
    bool operator==(const BiosInstallSlot&) const = default;
};

// Every path member is absolute after a load.
struct BiosProfile {
    std::filesystem::path profile_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::filesystem::path image_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    std::string sha256;
    bool redistributable = false;
    std::filesystem::path seeds;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorTable> vector_tables;
    std::vector<BiosAlias> aliases;
    std::vector<BiosAddrCopy> address_copies;
    std::vector<BiosInstallSlot> install_slots;
    uint32_t shell_entry_phys = 0;   // enables the boot skip when not 0
    uint32_t deliver_event_ret = 0;  // enables the kernel-call tier when not 0
};

// Reads and validates the profile at path. Throws std::runtime_error (or the TOML library's key and
// type errors) on the first problem; there is no partial result.
BiosProfile load_bios_config(const std::filesystem::path& path);

}  // namespace VelmoraV4
