// The round-trip datagram that the host ICE hub ("RNETHP1") and the ICE probe ("RNETIR2") send over
// a selected pair: tag, 'P' (ping) or 'Q' (pong), a decimal millisecond timestamp, a blank and a
// decimal hold time, no terminator. A pong carries the ping's timestamp and the time the ping
// waited at the responder, so the pinger's sample excludes that wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace rnet_rtt {

constexpr size_t kTagChars = 7;
constexpr size_t kMaxDatagram = 47;
constexpr int kRecvBuffer = 63;
// A pong later than this gives no sample.
constexpr uint64_t kMaxSampleAge = 59999;

struct Datagram {
    char type;  // 'P' or 'Q'
    uint64_t stamp;
    uint64_t hold;
};

inline bool parse_number(const char*& p, const char* end, uint64_t* out)
{
    uint64_t v = 0;
    const char* start = p;
    while (p < end && *p >= '0' && *p <= '9') {
        const uint64_t d = uint64_t(*p - '0');
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
        ++p;
    }
    *out = v;
    return p != start;
}

// Reads the whole datagram strictly; anything else in it makes it foreign.
inline bool parse(const char* tag, const uint8_t* data, int length, Datagram* out)
{
    if (length < int(kTagChars) + 1 || std::memcmp(data, tag, kTagChars) != 0)
        return false;
    const char* p = reinterpret_cast<const char*>(data) + kTagChars;
    const char* end = reinterpret_cast<const char*>(data) + length;
    out->type = *p++;
    if (out->type != 'P' && out->type != 'Q')
        return false;
    if (!parse_number(p, end, &out->stamp) || p == end || *p++ != ' ')
        return false;
    return parse_number(p, end, &out->hold) && p == end;
}

// The datagram's length in buf, or 0 when it would not fit the format's bound.
inline int format(const char* tag, char type, uint64_t stamp, uint64_t hold, char (&buf)[kMaxDatagram + 1])
{
    const int n = std::snprintf(buf, sizeof buf, "%.7s%c%llu %llu", tag, type, static_cast<unsigned long long>(stamp),
                                static_cast<unsigned long long>(hold));
    return n > 0 && size_t(n) <= kMaxDatagram ? n : 0;
}

// A pong's sample: arrival minus stamp minus hold (0 when the hold is larger); false for a pong
// stamped after its arrival or more than a minute old.
inline bool sample(uint64_t arrival, const Datagram& d, int32_t* out)
{
    if (arrival < d.stamp || arrival - d.stamp > kMaxSampleAge)
        return false;
    const uint64_t elapsed = arrival - d.stamp;
    *out = d.hold > elapsed ? 0 : int32_t(elapsed - d.hold);
    return true;
}

}  // namespace rnet_rtt
