// The texture-pack session's record, shared by the session's two files and read by their tests.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "psx/duck_texture_pack.h"
#include "psx/hd_texture_pack.h"
#include "psx/hd_textures.h"

namespace hdsession {

// Several content-hashed parts and the game's own texels painted into one image.
struct Composition {
    std::vector<uint64_t> signature;  // every input the picture depends on
    std::vector<uint8_t> pixels;      // RGBA8, width x 4 bytes per row
    uint32_t width = 0, height = 0;
    uint64_t key = 0;  // bit 63 set: never equal to a pack's own keys
    uint64_t last_use = 0;
    uint64_t parts_mask = 0;  // parts that had decoded pixels when it was built
};

inline constexpr size_t kMaxCompositions = 256;
inline constexpr uint64_t kMaxCompositionBytes = 64ull << 20;
inline constexpr uint32_t kMaxCompositionSide = 8192;

// What keeps a returned image's pixels alive; at most one member is in use.
struct Lease {
    HdTexturePixels beetle{};
    DuckTexturePixels duck{};
    std::shared_ptr<Composition> composition;
};

struct Session {
    std::string root;  // the folder text as configured
    HdTexturePack* beetle = nullptr;
    DuckTexturePack* duck = nullptr;
    uint8_t replacements = 0;
    uint8_t dump = 0;
    uint8_t dump_failed = 0;  // no draw is offered for dumping until the switch changes
    uint8_t copy_pending = 0;
    std::vector<std::shared_ptr<Composition>> compositions;
    uint64_t composition_bytes = 0;
    uint64_t use_clock = 0;
    std::string message;
    std::deque<std::string> diagnostic_texts;  // never shrinks: handed-out pointers stay valid
    std::vector<std::array<uint16_t, 4>> texture_rects;  // uploads the CRC-keyed pack has images for
    GpuHdTextureDiag diag{};

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();
};

extern std::unique_ptr<Session> session;
extern const uint16_t* native_vram;
extern bool dumps_suppressed;
extern uint64_t generation;
extern uint64_t composition_serial;

// Drops cached renderer textures and compositions and all tracking of both packs.
void full_reset(Session& s);

}  // namespace hdsession
