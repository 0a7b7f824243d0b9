// The boot executable's code image, handed to dirty-RAM dispatch so it knows which guest
// addresses hold the game's text.
#include "host/session.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <vector>

#include "disc/iso_reader.h"
#include "psx/dirty_ram.h"

namespace fs = std::filesystem;

namespace {

// Skipped by the local and the disc path alike. A file must be larger than this, so the image has
// at least one byte.
constexpr size_t kExeHeader = 2048;
// Far above any boot executable (guest RAM is 2 MiB): a larger file is not read.
constexpr uint64_t kMaxImage = 8u << 20;

// Dispatch keeps a pointer to the bytes, so they live here until the next session replaces them.
std::vector<uint8_t> s_text_image;

// The order matters. The old image is unregistered before its buffer is replaced, as dispatch
// would otherwise hold a pointer to freed memory, and the new one is registered after the move,
// from its final place. The mask drops the top three address bits: 0x80010000 is registered as
// 0x00010000.
void arm(uint32_t load_address, std::vector<uint8_t> bytes)
{
    dirty_ram_unregister_text_image();
    s_text_image = std::move(bytes);
    dirty_ram_register_text_image(load_address & 0x1FFFFFFFu, s_text_image.data(), uint32_t(s_text_image.size()));
}

// Everything after the header of a local executable, or nothing.
bool read_local_exe(const fs::path& path, std::vector<uint8_t>& out)
{
    // With an error code these calls report trouble instead of throwing, and the caller can go on
    // to the disc.
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const uint64_t size = fs::file_size(path, ec);
    if (ec || size <= kExeHeader || size > kMaxImage)
        return false;
    out.resize(size_t(size - kExeHeader));
    in.seekg(std::streamoff(kExeHeader));
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
    // A short read is a failure even though out already has its full size, so out has no meaning
    // when this returns false.
    return size_t(in.gcount()) == out.size();
}

std::string last_component(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

// Finds the boot file's name, or returns an empty string. In "BOOT=cdrom:\Game\MAIN.EXE;1" the
// match is at 5, so the name starts at 12 after the backslash, stops at the semicolon as
// "Game\MAIN.EXE" and is cut to "MAIN.EXE". Lowercasing keeps positions the same, so an index
// found in lower also fits text.
std::string boot_file_from_system_cnf(const std::string& text)
{
    std::string lower = text.substr(0, std::min<size_t>(text.size(), 2047));
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    size_t at = lower.find("cdrom:");
    if (at == std::string::npos)
        return {};
    at += 6;
    while (at < lower.size() && (lower[at] == '\\' || lower[at] == '/'))
        ++at;
    std::string name;
    // The original letter case, up to the first separator.
    for (size_t i = at; i < lower.size() && name.size() < 65; ++i) {
        const char c = text[i];
        if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';')
            break;
        name += c;
    }
    return last_component(name);
}

void arm_text_image_guard(const fs::path& local_exe, uint32_t load_address, const fs::path& disc)
{
    std::vector<uint8_t> bytes;
    if (read_local_exe(local_exe, bytes)) {
        // Read before the move, which gives the bytes away.
        const uint32_t len = uint32_t(bytes.size());
        arm(load_address, std::move(bytes));
        std::printf("velmora: text image guard armed (0x%08X..0x%08X, local EXE)\n", load_address, load_address + len);
        return;
    }
    if (!disc.empty()) {
        PS1::ISOReader iso;
        if (iso.Open(disc.string())) {
            std::string boot = last_component(local_exe.string());
            PS1::ISOFileEntry entry;
            // The local file's name is tried on the disc first; SYSTEM.CNF is asked if that name
            // is empty or not found.
            if (boot.empty() || !iso.FindFile(boot, entry)) {
                boot.clear();
                std::vector<uint8_t> cnf(2047);
                const uint64_t got = iso.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
                const std::string name =
                    boot_file_from_system_cnf(std::string(reinterpret_cast<const char*>(cnf.data()), size_t(got)));
                if (!name.empty() && iso.FindFile(name, entry))
                    boot = name;
            }
            // entry belongs to whichever lookup succeeded, and the size limits match those for a
            // local file.
            if (!boot.empty() && entry.size > kExeHeader && entry.size <= kMaxImage) {
                std::vector<uint8_t> file(entry.size);
                if (iso.ReadFile(boot, file.data(), file.size()) == file.size()) {
                    bytes.assign(file.begin() + kExeHeader, file.end());
                    const uint32_t len = uint32_t(bytes.size());
                    arm(load_address, std::move(bytes));
                    std::printf("velmora: text image guard armed (0x%08X..0x%08X, disc %s)\n", load_address,
                                load_address + len, boot.c_str());
                    return;
                }
            }
        }
    }
    std::printf("velmora: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native text "
                "dispatch will be conservative\n");
}
