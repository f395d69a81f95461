#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

// A folder name below the system's temporary folder for the running test case. It names the
// process too: CTest runs each case alone and the whole program at the same time, so the same
// case may run twice at once.
inline std::filesystem::path temporaryTestFolder(const std::string& prefix)
{
#ifdef _WIN32
    const int process = _getpid();
#else
    const int process = static_cast<int>(getpid());
#endif
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::temp_directory_path() /
           (prefix + "-" + std::to_string(process) + "-" + (test ? test->name() : "outside"));
}
