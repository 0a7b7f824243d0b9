/*
 * Reads a PS-X EXE image from a file or a memory buffer, checks it, and can shorten it to an
 * analysis bound. Both parsers take the same path: minimum size, header copy, validate_header,
 * exact total size, then finish, which attaches the payload, decodes the guard count and runs the
 * full validation. The header is checked before the payload is allocated or copied, because t_size
 * comes from the input. Failures give nothing or false with a text in error. A success may leave a
 * text there too, so callers must judge by the return value.
 */
#include "config/ps1_exe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>

namespace Velmora {

namespace {

constexpr uint32_t kMinFileSize = kPS1ExeHeaderSize + 4;  // a header and one instruction
constexpr uint32_t kRamSize = 0x800000;                  // main-RAM window of each segment
constexpr uint32_t kPhysMask = 0x1FFFFFFF;               // segment bits cleared
constexpr uint32_t kMaxGuardBytes = 4096;

const char* segment_name(uint32_t addr)
{
    switch (addr >> 29) {
    case 0: return "KUSEG";
    case 4: return "KSEG0";
    case 5: return "KSEG1";
    default: return "?";
    }
}

bool in_main_ram(uint32_t addr)
{
    const uint32_t seg = addr >> 29;
    return (seg == 0 || seg == 4 || seg == 5) && (addr & kPhysMask) < kRamSize;
}

// Like C's %.8s: the magic is not terminated, and printing stops at a NUL.
std::string_view magic_text(const PS1ExeHeader& h)
{
    return std::string_view(h.magic, strnlen(h.magic, sizeof h.magic));
}

std::optional<PS1Executable> finish(const PS1ExeHeader& header, std::vector<uint8_t> code, std::string& error)
{
    PS1Executable exe;
    exe.header = header;
    exe.code = std::move(code);
    exe.analysis_guard_bytes = decode_analysis_guard_bytes(header, header.t_size);
    if (!exe.validate(error))
        return std::nullopt;
    return exe;
}

std::string size_mismatch(uint32_t t_size, uint64_t got)
{
    return fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                       uint64_t(kPS1ExeHeaderSize) + t_size, t_size, got);
}

}  // namespace

bool PS1ExeParser::validate_header(const PS1ExeHeader& h, std::string& error)
{
    if (std::memcmp(h.magic, "PS-X EXE", 8) != 0) {
        error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{}'", magic_text(h));
        return false;
    }
    if (!in_main_ram(h.t_addr)) {
        error = fmt::format("Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
                            "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
                            h.t_addr);
        return false;
    }
    if (h.t_size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (h.t_size > kRamSize) {
        error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", h.t_size);
        return false;
    }
    const uint32_t end = h.t_addr + h.t_size;  // no wrap: t_addr is in RAM and t_size <= 8 MiB
    // Ending exactly at the limit is allowed: an offset of 0x700000 with 0x100000 bytes sums to
    // 0x800000 and passes.
    if ((h.t_addr & 0x007FFFFF) + h.t_size > kRamSize) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", h.t_addr, end,
                            (h.t_addr & 0xE0000000) + kRamSize);
        return false;
    }
    if (!in_main_ram(h.pc0)) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", h.pc0);
        return false;
    }
    // The range test below compares full addresses, so it has meaning only once both lie in one
    // segment: 0x80010000 and 0xA0010000 name the same RAM but differ by 0x20000000.
    if ((h.pc0 >> 29) != (h.t_addr >> 29)) {
        error = fmt::format("Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; "
                            "an image has one link segment",
                            h.pc0, segment_name(h.pc0), h.t_addr, segment_name(h.t_addr));
        return false;
    }
    // An entry outside the image is accepted here: error holds the warning while the result is
    // true. apply_static_analysis_bound does refuse such an entry.
    if (h.pc0 < h.t_addr || h.pc0 >= end) {
        error = fmt::format("Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). "
                            "This may indicate overlay-based loading.",
                            h.pc0, h.t_addr, end);
        return true;
    }
    return true;
}

bool PS1Executable::validate(std::string& error) const
{
    if (!PS1ExeParser::validate_header(header, error))
        return false;
    // The BSS scan below indexes code by an offset bounded by t_size, so this equality keeps it
    // within the vector.
    if (code.size() != header.t_size) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", header.t_size, code.size());
        return false;
    }
    if (header.b_size == 0)
        return true;
    // Physical addresses let BSS and code be compared even when one is given in KSEG0 and the
    // other in KSEG1.
    const uint32_t bss = header.b_addr & kPhysMask;
    const uint32_t text = header.t_addr & kPhysMask;
    const uint32_t text_end = text + header.t_size;
    // BSS that starts at or past the end of the image covers none of it. For text at 0x10000 with
    // 0x2000 bytes, a start of 0x12000 passes here, while 0x11800 goes on to the zero scan from
    // offset 0x1800.
    if (bss >= text_end)
        return true;
    const uint32_t b_end = header.b_addr + header.b_size;
    const uint32_t t_end = header.t_addr + header.t_size;
    if (bss < text) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", header.b_addr,
                            b_end, header.t_addr, t_end);
        return false;
    }
    // The loader zero-fills BSS over the image, so only zero bytes may lie under it.
    if (std::any_of(code.begin() + (bss - text), code.end(), [](uint8_t b) { return b != 0; })) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                            header.b_addr, b_end, header.t_addr, t_end);
        return false;
    }
    return true;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& data, std::string& error)
{
    if (data.size() < kMinFileSize) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", data.size());
        return std::nullopt;
    }
    PS1ExeHeader header;
    std::memcpy(&header, data.data(), sizeof header);
    if (!validate_header(header, error))
        return std::nullopt;
    if (data.size() != uint64_t(kPS1ExeHeaderSize) + header.t_size) {
        error = size_mismatch(header.t_size, data.size());
        return std::nullopt;
    }
    return finish(header, std::vector<uint8_t>(data.begin() + kPS1ExeHeaderSize, data.end()), error);
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = fmt::format("Failed to open file: {}", path.string());
        return std::nullopt;
    }
    // The stream was opened at its end, so the position is the file size; it has to go back to 0
    // before the header is read.
    const std::streamoff end = in.tellg();
    if (end < 0 || !in.seekg(0)) {
        error = "Failed to read file";
        return std::nullopt;
    }
    const uint64_t size = uint64_t(end);
    if (size < kMinFileSize) {
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", size);
        return std::nullopt;
    }
    PS1ExeHeader header;
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) {
        error = "Failed to read file";
        return std::nullopt;
    }
    if (!validate_header(header, error))
        return std::nullopt;
    if (size != uint64_t(kPS1ExeHeaderSize) + header.t_size) {
        error = size_mismatch(header.t_size, size);
        return std::nullopt;
    }
    std::vector<uint8_t> code(header.t_size);  // at most 8 MiB, checked by validate_header
    if (!in.read(reinterpret_cast<char*>(code.data()), std::streamsize(code.size()))) {
        error = "Failed to read file";
        return std::nullopt;
    }
    return finish(header, std::move(code), error);
}

// An absent marker or an unacceptable count gives 0 and no error, so a malformed guard field does
// not stop the load.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t code_size)
{
    if (std::memcmp(header.guard_marker, "VLMRGRD1", 8) != 0)
        return 0;
    const uint32_t g = header.guard_byte_count;
    if (g == 0 || g > kMaxGuardBytes || g % 4 != 0)
        return 0;
    // At least one instruction must remain beside the guard: a count of 64 needs a code_size of 68
    // or more.
    if (code_size < g + 4)
        return 0;
    return g;
}

// Makes all its checks before changing exe, so a false return leaves it as it was. True covers
// three cases: the payload size itself and its page-rounded size, which change nothing, and a
// smaller page-aligned bound, which truncates.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t a, std::string& error)
{
    const uint32_t d = exe.header.t_size;
    const uint32_t b = exe.header.t_addr;
    const uint32_t pc0 = exe.header.pc0;
    if (a == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (a % 4 != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", a);
        return false;
    }
    // The 64-bit sum matters because a has no upper limit yet: 0x10000 + 0xFFFFF000 would wrap to
    // 0xF000 in 32 bits and pass.
    if (uint64_t(b & kPhysMask) + a > kRamSize) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", a);
        return false;
    }
    // Taking the smaller size refuses an entry that lies in the reserved tail past the real
    // payload.
    if (pc0 < b || pc0 >= uint64_t(b) + std::min(a, d)) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", a, pc0);
        return false;
    }
    // For d of 0x1234 the only larger value accepted is 0x2000: 0x1234 + 0xFFF is 0x2233, which
    // rounds down to 0x2000.
    if (a > d) {
        // The one larger size allowed is the page-rounded reservation the loader makes.
        if (uint64_t(a) == (uint64_t(d) + 0xFFF) / 0x1000 * 0x1000)
            return true;
        error = fmt::format("game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical "
                            "page-rounded reservation",
                            a, d);
        return false;
    }
    if (a == d)
        return true;
    if (a % 0x1000 != 0) {
        error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", a);
        return false;
    }
    if (exe.code.size() != d) {
        error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}", exe.code.size(), d);
        return false;
    }
    // Header and payload shrink together to keep the equality that validate demands. The guard
    // count was decoded against the old size, so it is cleared.
    exe.header.t_size = a;
    exe.code.resize(a);
    exe.analysis_guard_bytes = 0;
    return true;
}

}  // namespace Velmora
