// Replacement names of the content-hashed pack and the XXH3-64 hashes that key them.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#define XXH_STATIC_LINKING_ONLY  // a state on the stack: no allocation per hash
#include <xxhash.h>

#include "duck_texture_pack_internal.h"

namespace {

// 524288 halfwords, or 1 MiB; also the upper limit for a single word hash.
constexpr uint64_t kVramWords = 1024 * 512;
// Sets the size of the stack buffer used on big-endian hosts. It does not affect the result,
// because a streamed hash is independent of how the input is split.
constexpr uint64_t kChunkWords = 1024;  // words fed to the hash at a time

// Whole-string plain number of type T in the given base; no sign, no prefix.
template <typename T>
bool number(std::string_view text, T& out, int base = 10)
{
    // Signs are refused for every T, whatever from_chars would accept for that type.
    if (text.empty() || text.front() == '+' || text.front() == '-') return false;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Rejects trailing characters and values too large for T, such as 70000 for a 16-bit field.
    // The output is untouched on failure.
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    out = value;
    return true;
}

bool hex_hash(std::string_view text, uint64_t& out)
{
    // Sixteen hex digits are exactly 64 bits, so the value cannot overflow. Either letter case is
    // accepted here, while stem writes upper case.
    return text.size() == 16 && number(text, out, 16);
}

// "<width>x<height>", split at the first x, both non-zero 16-bit numbers.
bool dimensions(std::string_view text, uint16_t& w, uint16_t& h)
{
    size_t x = text.find('x');
    if (x == std::string_view::npos) return false;
    uint16_t a = 0, b = 0;
    // Text with a second x, such as 64x32x2, fails because 32x2 is not a whole number.
    if (!number(text.substr(0, x), a) || !number(text.substr(x + 1), b) || a == 0 || b == 0) return false;
    w = a;
    h = b;
    return true;
}

bool palette_bound(std::string_view text, uint8_t& out)
{
    uint32_t v = 0;
    // Parsed wide and range-checked first, so 256 is rejected instead of wrapping to 0 in the
    // cast.
    if (!number(text, v) || v >= 256) return false;
    out = static_cast<uint8_t>(v);
    return true;
}

// Splits the name at dashes and reads the fields in order; valid_key then judges whether they fit
// together. The key may be partly written when this returns false, so callers should pass a
// scratch key.
bool parse(std::string_view name, DuckTextureKey& key)
{
    if (name.size() > duck::kMaxNameLength || name.find_first_of("/\\") != std::string_view::npos) return false;
    if (name.find('.') != std::string_view::npos) {
        // The extension is judged from the last dot but the name is cut at the first, so text
        // between the two is ignored: a.b.png is read as a.
        if (!duck::image_extension(name)) return false;
        name = name.substr(0, name.find('.'));
    }
    std::string_view fields[11];
    size_t count = 0;
    for (size_t start = 0;;) {
        size_t dash = name.find('-', start);
        // Guards the array against a twelfth field; eleven fields are stored and then refused by
        // the count check.
        if (count == 11) return false;
        fields[count++] = name.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    // Seven fields make a direct-colour name. Ten make a palette name, which adds a palette hash
    // and two palette bounds.
    if (count != 7 && count != 10) return false;

    if (fields[0] == "texpage") key.texpage = 1;
    else if (fields[0] == "texupload") key.texpage = 0;
    else return false;

    std::string_view format = fields[1];
    key.semi = 0;
    // The prefix is removed only when something follows it, so a bare ST fails as an unknown
    // format.
    if (format.size() > 2 && format.substr(0, 2) == "ST") {
        key.semi = 1;
        format.remove_prefix(2);
    }
    if (format == "P4") key.format = DUCK_TEXTURE_P4;
    else if (format == "P8") key.format = DUCK_TEXTURE_P8;
    else if (format == "C16") key.format = DUCK_TEXTURE_C16;
    else return false;

    if (!hex_hash(fields[2], key.hash)) return false;
    size_t next = 3;
    // Direct-colour keys must carry zeros here, or valid_key refuses them.
    key.palette_hash = 0;
    key.palette_min = key.palette_max = 0;
    if (key.format == DUCK_TEXTURE_C16) {
        if (count != 7) return false;
    } else {
        if (count != 10 || !hex_hash(fields[3], key.palette_hash)) return false;
        // The palette hash moves the geometry along by one: it takes fields 3 to 6 for direct
        // colour and 4 to 7 for palette formats.
        next = 4;
    }
    if (!dimensions(fields[next], key.source_width, key.source_height)) return false;
    if (!number(fields[next + 1], key.offset_x) || !number(fields[next + 2], key.offset_y)) return false;
    if (!dimensions(fields[next + 3], key.width, key.height)) return false;
    if (key.format != DUCK_TEXTURE_C16) {
        // The P belongs to the lower bound alone, so a full 4-bit range ends in P0-15.
        std::string_view low = fields[8];
        if (low.empty() || low.front() != 'P') return false;
        if (!palette_bound(low.substr(1), key.palette_min) || !palette_bound(fields[9], key.palette_max))
            return false;
    }
    return duck::valid_key(key);
}

// Feeds little-endian bytes of count words to the state, at most one chunk at a time.
void feed(XXH3_state_t* state, const uint16_t* words, uint64_t count)
{
    while (count > 0) {
        uint64_t n = std::min(count, kChunkWords);
        // On a little-endian host the words in memory already have the byte order the hash needs
        // and are passed without a copy.
        if constexpr (std::endian::native == std::endian::little) {
            XXH3_64bits_update(state, words, n * 2);
        } else {
            // Other hosts write each word low byte first, so the same name fits the same texture
            // on every platform.
            uint8_t bytes[kChunkWords * 2];
            for (uint64_t i = 0; i < n; i++) {
                bytes[2 * i] = static_cast<uint8_t>(words[i]);
                bytes[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
            }
            XXH3_64bits_update(state, bytes, n * 2);
        }
        words += n;
        count -= n;
    }
}


}  // namespace

namespace duck {

bool image_extension(std::string_view name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext(name.substr(dot));
    // Lowers ASCII letters only, so the result does not depend on the locale.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

// Applied both when a name is read and when one is written, so both directions accept the same
// keys.
bool valid_key(const DuckTextureKey& k)
{
    if (k.texpage > 1 || k.format > DUCK_TEXTURE_C16 || k.semi > 1) return false;
    // Source sizes are in VRAM halfwords and rows, so they are limited to 1024x512.
    if (k.source_width < 1 || k.source_width > 1024 || k.source_height < 1 || k.source_height > 512) return false;
    if (k.width == 0 || k.height == 0) return false;
    uint32_t t = kTexelsPerHalfword[k.format];
    // Matching divides offsets and widths by t, so they must fall on halfword boundaries. A 4-bit
    // offset of 6 is refused because 6 % 4 is 2.
    if (k.format != DUCK_TEXTURE_C16 && (k.offset_x % t != 0 || k.width % t != 0)) return false;
    // The offset and width are texels and the source width is halfwords: a 64-halfword 4-bit
    // source has room for 256 texels.
    if (uint32_t(k.offset_x) + k.width > uint32_t(k.source_width) * t) return false;
    if (uint32_t(k.offset_y) + k.height > k.source_height) return false;
    if (k.texpage) {
        static constexpr uint16_t kPageWidth[3] = {64, 128, 256};
        // A page source must be exactly one page: 256 rows and 64, 128 or 256 halfwords depending
        // on the format.
        if (k.source_height != 256 || k.source_width != kPageWidth[k.format]) return false;
        if (uint32_t(k.offset_x) + k.width > 256) return false;
    }
    if (k.format == DUCK_TEXTURE_C16)
        return k.palette_hash == 0 && k.palette_min == 0 && k.palette_max == 0;
    if (k.palette_max < k.palette_min) return false;
    return k.format != DUCK_TEXTURE_P4 || k.palette_max <= 15;
}

// Writes the form that parse reads, without an extension. An empty string means the key is invalid
// or the text could not be formatted.
std::string stem(const DuckTextureKey& k)
{
    if (!valid_key(k)) return {};
    const char* kind = k.texpage ? "texpage" : "texupload";
    const char* semi = k.semi ? "ST" : "";
    char text[256];
    int n;
    if (k.format == DUCK_TEXTURE_C16)
        n = std::snprintf(text, sizeof text, "%s-%sC16-%016llX-%ux%u-%u-%u-%ux%u", kind, semi,
                          static_cast<unsigned long long>(k.hash), k.source_width, k.source_height, k.offset_x,
                          k.offset_y, k.width, k.height);
    else
        n = std::snprintf(text, sizeof text, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kind, semi,
                          k.format == DUCK_TEXTURE_P4 ? "P4" : "P8", static_cast<unsigned long long>(k.hash),
                          static_cast<unsigned long long>(k.palette_hash), k.source_width, k.source_height,
                          k.offset_x, k.offset_y, k.width, k.height, k.palette_min, k.palette_max);
    // snprintf returns the length it needed, so this refuses a cut-off name, which would stand for
    // a different key.
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return {};
    return std::string(text, static_cast<size_t>(n));
}

}  // namespace duck

extern "C" int duck_texture_parse_name(const char* name, DuckTextureKey* out)
{
    if (!name || !out) return 0;
    try {
        DuckTextureKey key{};
        // Parses into a local key, so the caller's key stays as it was when the name is refused.
        if (!parse(name, key)) return 0;
        *out = key;
        return 1;
    } catch (...) {
        return 0;
    }
}

extern "C" int duck_texture_format_name(const DuckTextureKey* key, char* buffer, size_t size)
{
    if (!key || !buffer) return 0;
    try {
        std::string name = duck::stem(*key);
        // The buffer also needs the terminator: a 60-character name requires a size of at least
        // 61.
        if (name.empty() || name.size() >= size) return 0;
        std::memcpy(buffer, name.c_str(), name.size() + 1);
        return 1;
    } catch (...) {
        return 0;
    }
}

extern "C" uint64_t duck_texture_hash_words_le(const uint16_t* words, uint64_t count)
{
    // A null pointer is accepted with a count of zero, which gives the hash of empty input and not
    // 0. Refused arguments do give 0.
    if (count > kVramWords || (!words && count > 0)) return 0;
    XXH3_state_t state;
    if (XXH3_64bits_reset(&state) != XXH_OK) return 0;
    feed(&state, words, count);
    return XXH3_64bits_digest(&state);
}

extern "C" uint64_t duck_texture_hash_rect(const uint16_t* vram, uint64_t vram_words, uint16_t x, uint16_t y,
                                           uint16_t w, uint16_t h)
{
    // The rectangle must lie wholly inside VRAM; it does not wrap round the edges, and an empty
    // one gives 0.
    if (!vram || vram_words < kVramWords || w == 0 || h == 0 || uint32_t(x) + w > 1024 || uint32_t(y) + h > 512)
        return 0;
    return duck::hash_rows(vram + uint32_t(y) * 1024 + x, 1024, w, h);
}

uint64_t duck::hash_rows(const uint16_t* base, uint32_t stride, uint32_t w, uint32_t h)
{
    XXH3_state_t state;
    if (XXH3_64bits_reset(&state) != XXH_OK) return 0;
    // Rows are fed back to back without the gap between them, so the result equals the hash of a
    // tightly packed copy. The stride is in words, and neither w nor h enters the hash.
    for (uint32_t row = 0; row < h; row++) feed(&state, base + size_t(row) * stride, w);
    return XXH3_64bits_digest(&state);
}
