/*
 * Checks hcos_system against the running process: the fixed answers, environment lookups as a
 * variable is unset, set empty and set, and module paths for the test program and for libc.
 */
#include "hcos_system.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <unistd.h>

TEST(HcosSystem, AnswersTheNtFamilyAndUtf8)
{
    EXPECT_EQ(hcos::getOsVersion().platformId, hcos::kPlatformIdNT);
    EXPECT_EQ(hcos::ansiCodePage(), 65001u);
}

TEST(HcosSystem, EnvironmentVariable)
{
    std::string value = "untouched";
    unsetenv("HCOS_TEST_VARIABLE");
    EXPECT_FALSE(hcos::getEnvironmentVariable("HCOS_TEST_VARIABLE", value));
    // A failed lookup must leave the output string unchanged.
    EXPECT_EQ(value, "untouched");
    setenv("HCOS_TEST_VARIABLE", "", 1);
    EXPECT_TRUE(hcos::getEnvironmentVariable("HCOS_TEST_VARIABLE", value));
    EXPECT_EQ(value, "");
    setenv("HCOS_TEST_VARIABLE", "512", 1);
    EXPECT_TRUE(hcos::getEnvironmentVariable("HCOS_TEST_VARIABLE", value));
    EXPECT_EQ(value, "512");
    unsetenv("HCOS_TEST_VARIABLE");
    EXPECT_FALSE(hcos::getEnvironmentVariable(nullptr, value));
}

TEST(HcosSystem, ModulePathOfTheProgram)
{
    char exe[PATH_MAX] = {};
    // readlink adds no terminator, so reading at most size − 1 bytes into the zeroed buffer keeps
    // it terminated for the comparison.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string path;
    // A function in the test binary must map to the same path /proc/self/exe names.
    ASSERT_TRUE(hcos::modulePath(reinterpret_cast<const void*>(&hcos::ansiCodePage), path));
    EXPECT_EQ(path, exe);

    // An address in a shared library names the library.
    ASSERT_TRUE(hcos::modulePath(reinterpret_cast<const void*>(&std::getenv), path));
    EXPECT_NE(path.find("libc"), std::string::npos) << path;
    // The library path comes back absolute.
    EXPECT_EQ(path[0], '/');

    EXPECT_FALSE(hcos::modulePath(nullptr, path));
}
