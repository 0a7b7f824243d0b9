// Sizing of long guest runs and fuzz loops. Sanitizer builds run several times slower, so their
// passes run the same cases with fewer iterations: a stride through a fuzz space, fewer windows of
// a long run. Shell tests get the same answer from VELMORA_TEST_SANITIZED in their environment.
#pragma once

#include <cstddef>

namespace velmora::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// `plain` in the normal build, `sanitized` under the sanitizers.
template <typename T>
constexpr T sized(T plain, T sanitized)
{
    return kSanitizedBuild ? sanitized : plain;
}

}  // namespace velmora::test
