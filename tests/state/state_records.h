// Splits a savestate into its header and section records and joins them again, so tests can build
// damaged, reordered or hostile states from a real one.
#pragma once

#include "psx/boot_state.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace velmora::test {

struct StateRecord {
    uint32_t id;
    uint32_t flags;
    std::vector<uint8_t> payload;
};

struct StateParts {
    BootStateHeader header;
    std::vector<StateRecord> records;

    int find(uint32_t id) const
    {
        for (size_t i = 0; i < records.size(); ++i)
            if (records[i].id == id)
                return int(i);
        return -1;
    }
};

inline StateParts split_state(const std::vector<uint8_t>& data)
{
    StateParts p{};
    std::memcpy(&p.header, data.data(), sizeof p.header);
    size_t at = sizeof p.header;
    for (uint32_t i = 0; i < p.header.section_count; ++i) {
        StateRecord r;
        uint64_t len;
        std::memcpy(&r.id, &data[at], 4);
        std::memcpy(&r.flags, &data[at + 4], 4);
        std::memcpy(&len, &data[at + 8], 8);
        r.payload.assign(data.begin() + long(at + 16), data.begin() + long(at + 16 + len));
        at += 16 + len;
        p.records.push_back(std::move(r));
    }
    return p;
}

// Joins the parts; the header's section count follows the records unless keep_count is set.
inline std::vector<uint8_t> join_state(StateParts p, bool keep_count = false)
{
    if (!keep_count)
        p.header.section_count = uint32_t(p.records.size());
    std::vector<uint8_t> out(sizeof p.header);
    std::memcpy(out.data(), &p.header, sizeof p.header);
    for (const StateRecord& r : p.records) {
        uint8_t head[16];
        const uint64_t len = r.payload.size();
        std::memcpy(head, &r.id, 4);
        std::memcpy(head + 4, &r.flags, 4);
        std::memcpy(head + 8, &len, 8);
        out.insert(out.end(), head, head + 16);
        out.insert(out.end(), r.payload.begin(), r.payload.end());
    }
    return out;
}

// Offsets of every section header in a state.
inline std::vector<size_t> section_header_offsets(const std::vector<uint8_t>& data)
{
    std::vector<size_t> at;
    BootStateHeader h;
    std::memcpy(&h, data.data(), sizeof h);
    size_t pos = sizeof h;
    for (uint32_t i = 0; i < h.section_count; ++i) {
        at.push_back(pos);
        uint64_t len;
        std::memcpy(&len, &data[pos + 8], 8);
        pos += 16 + len;
    }
    return at;
}

}  // namespace velmora::test
