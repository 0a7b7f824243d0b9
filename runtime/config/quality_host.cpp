/*
 * Gathers facts about the host and reduces them to a quality tier. psx_quality_probe_host fills a
 * PsxHostInfo, a renderer name may be added to it, and psx_quality_classify then matches the names
 * against ordered text rules, falling back to the PCI id and the processor name, before capping
 * weak machines. The text rules expect lower-case input, which classify prepares. The fingerprint
 * and the summary read the same record and treat a null one as all zero. Nothing is kept between
 * calls.
 */
#include "config/quality_host.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

// The position is the tier number, so both tables must keep the same order. Classification yields
// only 0, 1 or 3; "custom" (4) exists for name lookups and is never picked.
constexpr std::array<const char*, 5> kNames = {"low", "medium", "high", "ultra", "custom"};
constexpr std::array<const char*, 5> kLabels = {"Low", "Medium", "High", "Ultra", "Custom"};

constexpr int kTierLow = 0;
constexpr int kTierMedium = 1;
constexpr int kTierUltra = 3;

// Copies text into out (out_size bytes, always terminated), without leading blanks and tabs and
// without trailing line ends and blanks.
void copy_trimmed(std::string_view text, char* out, size_t out_size)
{
    if (!out || out_size == 0)
        return;
    size_t begin = 0;
    while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    size_t end = text.size();
    // The end > begin test stops a text of blanks at length zero.
    while (end > begin && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' '))
        --end;
    const size_t n = std::min(end - begin, out_size - 1);
    std::memcpy(out, text.data() + begin, n);
    out[n] = '\0';
}

// A NUL-terminated member of a fixed array, never read past its end.
std::string_view bounded(const char* text, size_t capacity)
{
    // The view points into the caller's array and must not outlive it.
    return {text, strnlen(text, capacity)};
}

// Changes ASCII letters only and ignores the locale, so other bytes pass through unchanged.
std::string lower(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool has_any(std::string_view text, std::initializer_list<std::string_view> parts)
{
    for (std::string_view p : parts)
        if (has(text, p))
            return true;
    return false;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "vvvv:dddd": two hexadecimal numbers of 1 to 8 digits around one colon.
bool parse_pci_id(std::string_view id, unsigned& vendor, unsigned& device)
{
    // Splits at the first colon; a second one lands in the device part and fails the digit check.
    // "1002:163f" gives 0x1002 and 0x163F.
    const size_t colon = id.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view parts[2] = {id.substr(0, colon), id.substr(colon + 1)};
    unsigned values[2] = {};
    for (int i = 0; i < 2; ++i) {
        // Eight hexadecimal digits just fill 32 bits, so the sum below cannot overflow.
        if (parts[i].empty() || parts[i].size() > 8)
            return false;
        for (char c : parts[i]) {
            if (!is_hex(c))
                return false;
            values[i] = values[i] * 16 + unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
    }
    // The outputs are written only once both halves are valid.
    vendor = values[0];
    device = values[1];
    return true;
}

// The tier of a PCI vendor and device, -1 when they say nothing.
int pci_tier(unsigned vendor, unsigned device, const char** msg)
{
    switch (vendor) {
    case 0x8086:
        // 0x56A0 passes the first test and 0xE20B the second; other devices of this vendor count
        // as integrated.
        if ((device >> 8) == 0x56 || (device & 0xFFF0) == 0xE200) {
            *msg = "Intel Arc GPU (PCI id)";
            return kTierUltra;
        }
        *msg = "Intel integrated GPU (PCI id)";
        return kTierLow;
    case 0x10DE:
        *msg = "NVIDIA GPU (PCI id)";
        return kTierUltra;
    case 0x1002:
        if (device == 0x1435 || device == 0x163F) {
            *msg = "Steam Deck GPU (PCI id)";
            return kTierLow;
        }
        // The vendor alone does not settle the tier, so -1 sends classify on to the processor
        // name.
        return -1;
    default:
        return -1;
    }
}

// Rounds to the nearest GiB, so small differences in reported memory vanish: 15900 and 16100 MB
// both give 16.
uint64_t whole_gib(uint64_t ram_mb) { return (ram_mb + 512) / 1024; }

}  // namespace

extern "C" const char* psx_quality_name(int index)
{
    return (index >= 0 && index < int(kNames.size())) ? kNames[size_t(index)] : nullptr;
}

// Ignores case but wants the whole name: "Ultra" gives 3, " ultra" gives -1.
extern "C" int psx_quality_from_name(const char* name)
{
    if (!name || !*name)
        return -1;
    const std::string text = lower(name);
    for (size_t i = 0; i < kNames.size(); ++i)
        if (text == kNames[i])
            return int(i);
    return -1;
}

extern "C" void psx_quality_cpuinfo_model_name(const char* cpuinfo, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    out[0] = '\0';
    if (!cpuinfo)
        return;
    std::string_view text(cpuinfo);
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        const std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        // rfind at position 0 tests the start of the line only, so a plain "model" line is passed
        // over.
        if (line.rfind("model name", 0) != 0)
            continue;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        // The first matching line with a colon wins; later processors are not read.
        copy_trimmed(line.substr(colon + 1), out, size);
        return;
    }
}

extern "C" void psx_quality_probe_host(PsxHostInfo* info)
{
    if (!info)
        return;
    // Zero and empty mean unknown to classify, so whatever cannot be read below simply stays
    // cleared.
    std::memset(info, 0, sizeof *info);
    const long threads = sysconf(_SC_NPROCESSORS_ONLN);
    info->cpu_threads = threads > 0 ? int32_t(threads) : 0;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page_size > 0)
        info->ram_mb = uint64_t(pages) * uint64_t(page_size) / (1024u * 1024u);

    // The processor's model name stands where the registry keeps it on other hosts; this platform
    // has no display-adapter description, so gpu_name stays empty until the renderer probe.
    std::ifstream in("/proc/cpuinfo", std::ios::binary);
    if (in) {
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        psx_quality_cpuinfo_model_name(text.c_str(), info->cpu_name, sizeof info->cpu_name);
    }
    const char* deck = std::getenv("SteamDeck");
    info->steam_deck = (deck && deck[0] == '1') ? 1 : 0;
}

// Returns 1 or 0, not the number: it looks for "radeon", an optional "(tm)", blanks, then three
// digits and "m". "radeon(tm) 780m" matches, while "radeon rx 6800m" stops at the "r" of "rx".
// Each occurrence of "radeon" is tried.
extern "C" int amd_igpu_number(const char* lower_name)
{
    if (!lower_name)
        return 0;
    const std::string_view name(lower_name);
    for (size_t at = name.find("radeon"); at != std::string_view::npos; at = name.find("radeon", at + 1)) {
        size_t i = at + 6;
        if (name.substr(i, 4) == "(tm)")
            i += 4;
        while (i < name.size() && name[i] == ' ')
            ++i;
        if (i + 4 <= name.size() && name[i] >= '1' && name[i] <= '9' && name[i + 1] >= '0' && name[i + 1] <= '9' &&
            name[i + 2] >= '0' && name[i + 2] <= '9' && name[i + 3] == 'm')
            return 1;
    }
    return 0;
}

// The first matching rule wins, so the order of the blocks is part of the result. The name must be
// lower-case already. An unrecognised name gives -1 and leaves *msg as it was.
extern "C" int gpu_tier(const char* lower_name, const char** msg)
{
    const char* ignored = nullptr;
    if (!msg)
        msg = &ignored;
    if (!lower_name)
        return -1;
    const std::string_view n(lower_name);

    for (size_t at = n.find("apple m"); at != std::string_view::npos; at = n.find("apple m", at + 1)) {
        size_t i = at + 7;
        unsigned chip = 0;
        bool digits = false;
        // The limit on chip ends the loop long before the number could overflow.
        for (; i < n.size() && n[i] >= '0' && n[i] <= '9' && chip < 1000; ++i) {
            chip = chip * 10 + unsigned(n[i] - '0');
            digits = true;
        }
        // "apple m" followed by letters is no chip name; the search goes on behind it.
        if (!digits || chip == 0)
            continue;
        *msg = "Apple silicon";
        const std::string_view rest = n.substr(i);
        // "apple m2" is low, "apple m2 pro" is ultra, and from 3 upwards the suffix no longer
        // matters.
        return (chip <= 2 && !has_any(rest, {"max", "ultra", "pro"})) ? kTierLow : kTierUltra;
    }
    if (has_any(n, {"llvmpipe", "softpipe", "swiftshader", "lavapipe", "basic render", "gdi generic", "software"})) {
        *msg = "software rendering";
        return kTierLow;
    }
    // Must come before the AMD rules: "amd custom gpu 0405" contains "amd" and would otherwise end
    // up as ultra.
    if (has_any(n, {"vangogh", "van gogh", "custom gpu 0405", "custom gpu 0932"})) {
        *msg = "Steam Deck GPU";
        return kTierLow;
    }
    // Stands before the NVIDIA test so that "nvidia tegra" is low.
    if (has_any(n, {"mali", "adreno", "powervr", "videocore", "tegra"})) {
        *msg = "mobile GPU";
        return kTierLow;
    }
    if (has_any(n, {"nvidia", "geforce", "quadro", "rtx"})) {
        *msg = "NVIDIA GPU";
        // "geforce mx450" and "geforce gt 1030" are low; "geforce gtx 1050" matches none of the
        // parts and is ultra.
        return has_any(n, {" mx", "gt ", "gt1", "gt7", "gt6"}) ? kTierLow : kTierUltra;
    }
    // The model number is required: "intel(r) arc(tm) a770 graphics" is ultra, but "intel(r)
    // arc(tm) graphics" falls through to the integrated rule.
    if (has(n, "intel") && has(n, "arc") && has_any(n, {" a3", " a5", " a7", " b5", " b7"})) {
        *msg = "Intel Arc GPU";
        return kTierUltra;
    }
    if (has(n, "intel")) {
        *msg = "Intel integrated GPU";
        return kTierLow;
    }
    if (!has_any(n, {"radeon", "amd", "ati "}))
        return -1;
    if (has_any(n, {"8060s", "8050s"})) {
        *msg = "AMD Strix Halo";
        return kTierUltra;
    }
    // "vega 8 graphics" is integrated; the 56 and 64 are separate cards and are kept out even when
    // "graphics" follows.
    const bool integrated_vega = has(n, "vega") && has(n, "graphics") && !has_any(n, {"vega 56", "vega 64"});
    if (integrated_vega || has_any(n, {"radeon(tm) graphics", "radeon graphics", "r5 graphics", "r7 graphics"}) ||
        amd_igpu_number(lower_name)) {
        *msg = "AMD integrated GPU";
        return kTierLow;
    }
    *msg = "AMD Radeon GPU";
    return kTierUltra;
}

// Returns the tier and, if msg is given, a reason such as "NVIDIA GPU, capped by 4 CPU threads:
// Low". A null info gives medium with an empty message.
extern "C" int psx_quality_classify(const PsxHostInfo* info, char* msg, size_t msg_size)
{
    if (msg && msg_size)
        msg[0] = '\0';
    if (!info)
        return kTierMedium;
    const std::string gpu = lower(bounded(info->gpu_name, sizeof info->gpu_name));
    const std::string cpu = lower(bounded(info->cpu_name, sizeof info->cpu_name));
    const char* gpu_msg = "unknown GPU";
    int tier = -1;

    if (info->steam_deck || has_any(cpu, {"custom apu 0405", "custom apu 0932"})) {
        gpu_msg = "Steam Deck";
        tier = kTierLow;
    } else {
        unsigned vendor = 0, device = 0;
        // The PCI id is consulted only when there is no graphics name, not when the name is
        // unrecognised.
        if (!gpu.empty())
            tier = gpu_tier(gpu.c_str(), &gpu_msg);
        else if (parse_pci_id(bounded(info->pci_id, sizeof info->pci_id), vendor, device))
            tier = pci_tier(vendor, device, &gpu_msg);
        // Processors with integrated graphics name their graphics in the processor name.
        if (tier < 0)
            tier = gpu_tier(cpu.c_str(), &gpu_msg);
        if (tier < 0) {
            gpu_msg = "unknown GPU";
            tier = kTierMedium;
        }
    }

    const char* cap = nullptr;
    // A count of 0 means unknown and does not cap.
    if (info->cpu_threads >= 1 && info->cpu_threads <= 4) {
        // The cap is named only if it lowers the tier. As the tier is then low, the memory check
        // below adds no second reason.
        if (tier != kTierLow)
            cap = info->cpu_threads == 4 ? "4 CPU threads" : "fewer than 4 CPU threads";
        tier = kTierLow;
    }
    if (info->ram_mb != 0 && info->ram_mb < 6144) {
        if (tier != kTierLow)
            cap = "under 6 GB of memory";
        tier = kTierLow;
    }
    if (msg && msg_size) {
        if (cap)
            std::snprintf(msg, msg_size, "%s, capped by %s: %s", gpu_msg, cap, kLabels[size_t(tier)]);
        else
            std::snprintf(msg, msg_size, "%s: %s", gpu_msg, kLabels[size_t(tier)]);
    }
    return tier;
}

// Bit i of offered stands for tier i. Prefers the wanted tier, then the nearest lower one, and
// goes up only if nothing lower is offered: tier 2 with 0b1001 gives 0, tier 1 with 0b1100 gives
// 2.
extern "C" int psx_quality_pick_offered(int tier, unsigned offered)
{
    // Drops bits above ultra, so "custom" can never be chosen.
    offered &= 0xF;
    if (!offered)
        return -1;
    const int t = tier < 0 ? 0 : tier > 3 ? 3 : tier;
    for (int i = t; i >= 0; --i)
        if (offered & (1u << i))
            return i;
    for (int i = t + 1; i <= 3; ++i)
        if (offered & (1u << i))
            return i;
    return -1;
}

// Hashes the names and the machine figures into 16 hexadecimal digits plus terminator. Changing
// the field order, separators or number format changes the results, and values kept from before
// stop matching.
extern "C" void psx_quality_fingerprint(const PsxHostInfo* info, char out[17])
{
    if (!out)
        return;
    // The constants of 64-bit FNV-1a; the multiplication is meant to wrap.
    constexpr uint64_t kOffsetBasis = 0xCBF29CE484222325ull;
    constexpr uint64_t kPrime = 0x100000001B3ull;
    uint64_t h = kOffsetBasis;
    auto feed = [&h](std::string_view bytes) {
        for (unsigned char c : bytes) {
            h ^= c;
            h *= kPrime;
        }
    };
    PsxHostInfo empty{};
    if (!info)
        info = &empty;
    feed(bounded(info->cpu_name, sizeof info->cpu_name));
    h ^= 0xFF;  // field separator, deliberately without a multiplication
    const std::string_view gpu = bounded(info->gpu_name, sizeof info->gpu_name);
    // The result changes once gpu_name is filled in, so compare only fingerprints taken at the
    // same stage.
    feed(gpu.empty() ? bounded(info->pci_id, sizeof info->pci_id) : gpu);
    h ^= 0xFF;
    char machine[64];
    // Eight threads, 15900 MB and no Steam Deck give "8/16/0". The longest possible text fits in
    // 64 bytes, so n is the real length.
    const int n = std::snprintf(machine, sizeof machine, "%d/%llu/%d", info->cpu_threads,
                                static_cast<unsigned long long>(whole_gib(info->ram_mb)), info->steam_deck);
    feed(std::string_view(machine, size_t(n)));
    h ^= 0xFF;
    std::snprintf(out, 17, "%016llx", static_cast<unsigned long long>(h));
}

extern "C" void psx_quality_summary(const PsxHostInfo* info, char* buf, size_t size)
{
    if (!buf || size == 0)
        return;
    PsxHostInfo empty{};
    if (!info)
        info = &empty;
    // Stays empty when the memory size is unknown, which drops that part of the line.
    char memory[48] = "";
    if (info->ram_mb != 0)
        std::snprintf(memory, sizeof memory, " \u00b7 %llu GB", static_cast<unsigned long long>(whole_gib(info->ram_mb)));
    const char* prefix = info->steam_deck ? "Steam Deck \u00b7 " : "";
    const std::string cpu(bounded(info->cpu_name, sizeof info->cpu_name));
    const std::string cpu_text = cpu.empty() ? "Unknown CPU" : cpu;
    const std::string gpu(bounded(info->gpu_name, sizeof info->gpu_name));
    // A graphics name equal to the processor text is shown once.
    if (!gpu.empty() && gpu != cpu_text)
        std::snprintf(buf, size, "%s%s \u00b7 %s \u00b7 %d threads%s", prefix, gpu.c_str(), cpu_text.c_str(),
                      info->cpu_threads, memory);
    else
        std::snprintf(buf, size, "%s%s \u00b7 %d threads%s", prefix, cpu_text.c_str(), info->cpu_threads, memory);
}
