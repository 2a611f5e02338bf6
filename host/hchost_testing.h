// Test helper: runs the built hchost program as a child process.
#pragma once
#include "hcos_testing.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#ifdef HC_PIXELCHAIN_CARTRIDGE
#include <gtest/gtest.h>
#endif

namespace hchost::testing {

struct HostRun {
    int code = -1; // exit code; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs `hchost ARGS` (a shell command line's words, already quoted) with
// HC_REGISTRY_FILE set to registry (empty: the registry lives in memory),
// stderr through errFile, under timeout seconds when not 0.
inline HostRun runHchost(const std::string& args, const std::string& registry, const std::string& errFile,
                         int timeout = 0)
{
    const std::string cmd = "HC_REGISTRY_FILE='" + registry + "' " +
                            (timeout > 0 ? "timeout " + std::to_string(timeout) + " " : std::string()) + "'" +
                            std::string(HCHOST_PROGRAM) + "' " + args + " 2>'" + errFile + "'";
    HostRun r;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        r.out.append(buf, n);
    const int status = pclose(pipe);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = hcos::testing::readFile(errFile);
    return r;
}

// The real path of a built library or program; empty when it is missing.
inline std::string realPath(const char* path)
{
    char real[PATH_MAX];
    return realpath(path, real) ? std::string(real) : std::string();
}

#ifdef HC_PIXELCHAIN_CARTRIDGE
// A test over the built cartridges, with a temporary folder of its own
// (m_dir, named after prefix). A derived SetUp calls this one first.
class CartridgeTest : public ::testing::Test {
protected:
    explicit CartridgeTest(const std::string& prefix) : m_temp("/tmp", prefix) {}
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.empty());
        m_j2k = realPath(HC_J2K_CARTRIDGE);
        m_pixelchain = realPath(HC_PIXELCHAIN_CARTRIDGE);
        ASSERT_FALSE(m_j2k.empty() || m_pixelchain.empty());
    }

    hcos::testing::TempDir m_temp;
    const std::string& m_dir = m_temp.path();
    std::string m_j2k;
    std::string m_pixelchain;
};
#endif

} // namespace hchost::testing
