/*
 * Turns a TOML description of a BIOS image into a filled BiosProfile, or throws. load_bios_config
 * fixes the profile's absolute path and project root first, because later relative paths are
 * resolved against that root. It then parses the document, rejects a misplaced block, and hands
 * the program and recompiler tables to the readers, which write into the same profile. Addresses
 * are read as strings and go through parse_hex, while counts and register numbers are plain TOML
 * integers.
 */
#include "config/bios_profile.h"

#include "config/config_values.h"
#include "psx/host_path.h"
#include "psx/toml_document.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

// Clears the top three address bits, so 0xBFC00000 becomes 0x1FC00000 and 0x80010000 becomes
// 0x00010000. Here it serves only as the one value a config may state.
constexpr uint32_t kNormalizeMask = 0x1FFFFFFF;
constexpr uint32_t kDefaultSlotLen = 0x10;

// The value must be a TOML string: a bare integer such as 0x10 fails in toml::find, as does a
// missing key. The label carries the dotted name to parse_hex, since the key alone would not tell
// which table it came from.
uint32_t hex_required(const toml::value& table, const char* key, const char* label)
{
    return parse_hex(toml::find<std::string>(table, key), label);
}

// The default covers only an absent key; a key that is present but malformed still fails as in
// hex_required.
uint32_t hex_optional(const toml::value& table, const char* key, const char* label, uint32_t dflt)
{
    return table.contains(key) ? hex_required(table, key, label) : dflt;
}

// An array of tables; absent gives an empty array.
const toml::array& table_list(const toml::value& table, const char* key)
{
    // Static, so that the returned reference outlives the call when the key is absent.
    static const toml::array kEmpty;
    return table.contains(key) ? toml::find<toml::array>(table, key) : kEmpty;
}

// Needs p.project_root to be set already, since the image path is resolved against it.
void read_program(const toml::value& program, const std::string& rom_text, BiosProfile& p)
{
    p.name = toml::find<std::string>(program, "name");
    if (program.contains("id"))
        p.id = toml::find<std::string>(program, "id");
    p.image_path = resolve_bios_rom(host_resolve(p.project_root, rom_text));
    p.load_address = hex_required(program, "load_address", "program.load_address");
    // Falls back to the load address, so that must be read first: with load_address 0xBFC00000 and
    // no entry_pc, entry starts at 0xBFC00000 too.
    p.entry_pc = hex_optional(program, "entry_pc", "program.entry_pc", p.load_address);
    p.text_size = hex_required(program, "text_size", "program.text_size");
    if (program.contains("image")) {
        const toml::value& image = toml::find(program, "image");
        // Copied as text; nothing in this reader compares it with the image.
        if (image.contains("sha256"))
            p.sha256 = toml::find<std::string>(image, "sha256");
        if (image.contains("redistributable"))
            p.redistributable = toml::find<bool>(image, "redistributable");
    }
}

// The mask is optional and never stored: stating it can only confirm the fixed value or stop the
// load.
void read_address_model(const toml::value& model, const std::string& where, BiosProfile& p)
{
    if (model.contains("normalize_mask") &&
        hex_required(model, "normalize_mask", "address_model.normalize_mask") != kNormalizeMask)
        throw std::runtime_error(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", where));
    for (const toml::value& entry : table_list(model, "copy")) {
        BiosAddrCopy c;
        c.name = toml::find<std::string>(entry, "name");
        c.rom_lo = hex_required(entry, "rom_lo", "address_model.copy.rom_lo");
        c.rom_hi = hex_required(entry, "rom_hi", "address_model.copy.rom_hi");
        c.ram_lo = hex_required(entry, "ram_lo", "address_model.copy.ram_lo");
        c.runtime_base = hex_required(entry, "runtime_base", "address_model.copy.runtime_base");
        const std::string key = toml::find<std::string>(entry, "dispatch_key");
        if (key != "ram" && key != "rom")
            throw std::runtime_error(fmt::format(
                "{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", where, c.name, key));
        // The check above leaves just two spellings, so false here means "rom" and never a typo.
        c.dispatch_on_ram = key == "ram";
        if (entry.contains("kernel_bless"))
            c.kernel_bless = toml::find<bool>(entry, "kernel_bless");
        // Moving is fine because c is rebuilt for each entry and its name was last needed in the
        // error above.
        p.address_copies.push_back(std::move(c));
    }
}

void read_recompiler(const toml::value& rec, const std::string& where, BiosProfile& p)
{
    for (const toml::value& entry : table_list(rec, "bios_vectors")) {
        BiosVectorTable v;
        v.ram_addr = hex_required(entry, "ram_addr", "bios_vectors.ram_addr");
        v.index_reg = int32_t(toml::find<toml::integer>(entry, "index_reg"));
        v.table_rom_addr = hex_required(entry, "table_rom_addr", "bios_vectors.table_rom_addr");
        v.table_count = int32_t(toml::find<toml::integer>(entry, "table_count"));
        // 0 stands for an absent key.
        v.table_ram_addr = hex_optional(entry, "table_ram_addr", "bios_vectors.table_ram_addr", 0);
        p.vector_tables.push_back(v);
    }
    for (const toml::value& entry : table_list(rec, "bios_aliases"))
        p.aliases.push_back({hex_required(entry, "ram_addr", "bios_aliases.ram_addr"),
                             hex_required(entry, "target_key", "bios_aliases.target_key")});
    if (rec.contains("address_model"))
        read_address_model(toml::find(rec, "address_model"), where, p);
    for (const toml::value& entry : table_list(rec, "install_slots")) {
        BiosInstallSlot s;
        // Read before resume, because the error for a bad resume value identifies the slot by this
        // address, padded to eight digits: 0xC80 prints as 0x00000C80.
        s.ram_addr = hex_required(entry, "ram_addr", "install_slots.ram_addr");
        s.len = hex_optional(entry, "len", "install_slots.len", kDefaultSlotLen);
        // An absent key keeps the slot's own default; an unknown word stops the load instead of
        // falling back to it.
        if (entry.contains("resume")) {
            const std::string resume = toml::find<std::string>(entry, "resume");
            if (resume == "jalr")
                s.resume = BiosInstallSlot::kJalr;
            else if (resume == "fallthrough")
                s.resume = BiosInstallSlot::kFallthrough;
            else if (resume == "none")
                s.resume = BiosInstallSlot::kNone;
            else
                throw std::runtime_error(fmt::format(
                    "{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", got '{}'", where,
                    s.ram_addr, resume));
        }
        p.install_slots.push_back(s);
    }
    if (rec.contains("runtime_exports")) {
        const toml::value& exports = toml::find(rec, "runtime_exports");
        p.shell_entry_phys = hex_optional(exports, "shell_entry_phys", "runtime_exports.shell_entry_phys", 0);
        p.deliver_event_ret = hex_optional(exports, "deliver_event_ret", "runtime_exports.deliver_event_ret", 0);
    }
}

}  // namespace

// The caller gets a complete profile or an exception, never a partly filled one. Missing required
// keys and wrong types surface as the TOML library's own exceptions, which are not caught here.
BiosProfile load_bios_config(const fs::path& path)
{
    BiosProfile p;
    p.profile_path = host_absolute(path);
    const std::string where = p.profile_path.string();
    // With an error code, exists() returns false on a filesystem error instead of throwing, so an
    // unreachable path is reported as not found.
    std::error_code ec;
    if (!fs::exists(p.profile_path, ec))
        throw std::runtime_error(fmt::format("config file not found: {}", where));
    p.project_root = find_project_root(p.profile_path);
    // Declared outside the try block because the rest of the function reads it; only syntax errors
    // are reworded with the path.
    toml::value root;
    try {
        root = toml_parse_file(p.profile_path);
    } catch (const toml::syntax_error& e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", where, e.what()));
    }

    if (root.contains("runtime"))
        throw std::runtime_error(fmt::format(
            "{}: a BIOS profile has no [runtime] block — it describes an image, not a preference. Runtime options "
            "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
            "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
            "kernel-call HLE tier.)",
            where));
    // When both blocks exist, [program] wins and [game] is ignored; "rom" takes precedence over
    // "exe" in the same way below.
    const char* program_key = root.contains("program") ? "program" : root.contains("game") ? "game" : nullptr;
    if (!program_key)
        throw std::runtime_error(fmt::format("{}: missing [program] (or [game]) block", where));
    const toml::value& program = toml::find(root, program_key);
    const char* rom_key = program.contains("rom") ? "rom" : program.contains("exe") ? "exe" : nullptr;
    if (!rom_key)
        throw std::runtime_error(fmt::format("{}: [program] missing 'rom' or 'exe' field", where));
    // Kept as written in the config, since it serves twice: resolved for the image path, and by
    // file name for the default output stem.
    const std::string rom_text = toml::find<std::string>(program, rom_key);
    read_program(program, rom_text, p);

    if (!root.contains("recompiler"))
        throw std::runtime_error(fmt::format("{}: missing [recompiler] block", where));
    const toml::value& rec = toml::find(root, "recompiler");
    if (!rec.contains("seeds"))
        throw std::runtime_error(fmt::format("{}: [recompiler] missing 'seeds' field", where));
    p.seeds = host_resolve(p.project_root, toml::find<std::string>(rec, "seeds"));
    p.out_dir = host_resolve(p.project_root, rec.contains("out_dir") ? toml::find<std::string>(rec, "out_dir")
                                                                     : std::string("generated"));
    if (rec.contains("strict"))
        p.strict = toml::find<bool>(rec, "strict");
    // The default comes from the configured file name, not the resolved image: "bios/foo.bin"
    // passes "foo.bin" to derive_out_stem.
    p.out_stem = rec.contains("out_stem") ? toml::find<std::string>(rec, "out_stem")
                                          : derive_out_stem(fs::path(rom_text).filename().string());
    read_recompiler(rec, where, p);
    return p;
}

}  // namespace VelmoraV4
