// A scanf-like matcher for the disc formats' text lines, shared by the cue sheet parser and the CHD
// track metadata reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace PS1::detail {

inline constexpr int32_t kSectorsPerSecond = 75;
inline constexpr int32_t kSectorsPerMinute = 60 * kSectorsPerSecond;

inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Matches text the way a scanf pattern of literals, %d and %s would (cue keyword lines, CD track
// metadata), except that a number outside int32 fails the match instead of being undefined.
class LineScanner {
public:
    explicit LineScanner(std::string_view s) : s_(s) {}

    void skip_space()
    {
        while (pos_ < s_.size() && is_space(s_[pos_]))
            ++pos_;
    }
    bool literal(std::string_view word)
    {
        if (s_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }
    bool number(int32_t& out)
    {
        skip_space();
        bool negative = false;
        if (pos_ < s_.size() && (s_[pos_] == '-' || s_[pos_] == '+'))
            negative = s_[pos_++] == '-';
        const size_t first = pos_;
        int64_t value = 0;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
            value = value * 10 + (s_[pos_++] - '0');
            if (value > int64_t(INT32_MAX) + 1)
                return false;
        }
        if (pos_ == first)
            return false;
        value = negative ? -value : value;
        if (value > INT32_MAX || value < INT32_MIN)
            return false;
        out = int32_t(value);
        return true;
    }
    bool word(std::string& out, size_t max_len)
    {
        skip_space();
        const size_t first = pos_;
        while (pos_ < s_.size() && !is_space(s_[pos_]) && pos_ - first < max_len)
            ++pos_;
        out.assign(s_.substr(first, pos_ - first));
        return !out.empty();
    }
    // "%d:%d:%d" as a sector count; false when the fields are negative or beyond 99:59:74, so a
    // hostile position never overflows or turns into a huge unsigned span.
    bool msf(int32_t& sectors)
    {
        int32_t m = 0, s = 0, f = 0;
        if (!number(m) || !literal(":") || !number(s) || !literal(":") || !number(f))
            return false;
        if (m < 0 || m > 99 || s < 0 || s > 59 || f < 0 || f >= kSectorsPerSecond)
            return false;
        sectors = m * kSectorsPerMinute + s * kSectorsPerSecond + f;
        return true;
    }

private:
    std::string_view s_;
    size_t pos_ = 0;
};

}  // namespace PS1::detail
