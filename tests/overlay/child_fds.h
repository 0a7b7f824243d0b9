// What a child process of the program holds open, as its shell lists it (`ls -l /proc/$$/fd`).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace overlay_test {

// Expects the listing to hold the standard streams and nothing past them but the shell's own
// descriptors, which it keeps from 10 up.
inline void expect_only_standard_streams(const std::string& fds)
{
    std::istringstream lines(fds);
    int listed = 0;
    for (std::string line; std::getline(lines, line);) {
        const size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        ++listed;
        const int number = std::atoi(line.c_str() + line.rfind(' ', arrow - 1) + 1);
        EXPECT_TRUE(number <= 2 || number >= 10) << fds;
    }
    EXPECT_GE(listed, 3) << fds;
}

}  // namespace overlay_test
