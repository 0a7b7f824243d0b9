// A BIOS backend over caller-owned image bytes, for tests that register backends of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "psx/bios_registry.h"
#include "psx/hash.h"

namespace host_fixtures {

inline void fake_bios_dispatch(CPUState*, uint32_t) {}

struct FakeBiosBackend {
    PsxBiosImage image{};
    PsxBiosBackend backend{};
    FakeBiosBackend(const std::vector<uint8_t>& bytes, const char* name, uint32_t bundled)
    {
        image.size = uint32_t(bytes.size());
        image.crc32 = crc32_compute(bytes.data(), bytes.size());
        image.image_id = name;
        image.bundled = bundled;
        backend.image = &image;
        backend.dispatch = fake_bios_dispatch;
    }
};

}  // namespace host_fixtures
