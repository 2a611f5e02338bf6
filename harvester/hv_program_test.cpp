// The harvester program itself, run as a child process.
#include "hv_loopback_testing.h"
#include "hv_testing.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

using hvtest::Answer;
using hvtest::LoopbackServer;
using hvtest::TempDir;

namespace {

// Exit code and standard output of the program with the arguments.
std::pair<int, std::string> runProgram(const std::string& arguments)
{
    const std::string command = std::string(HV_HARVESTER_EXE) + " " + arguments + " </dev/null 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(ProgramTest, GoodAndFailingImports)
{
    hvtest::clearProxies();
    LoopbackServer server;
    server.answer("/halcyra/pixd/browse?style=none",
                  Answer::xml("<ContentList type='catalog'><Item name='c'/></ContentList>"));
    server.answer("/halcyra/pixd/browse?style=none&cat=c&folder=/",
                  Answer::xml("<R><ContentList type='image'><Item name='a.tif'/></ContentList></R>"));
    server.answer("/halcyra/pixd/browse?style=none&cat=c&item=/a.tif",
                  Answer::xml("<Image width='10' height='10' colorspace='RGB' georgn='0,10,10,0' srs='4326'/>"));
    TempDir dir;
    const std::string prefs = "--prefs '" + (dir / "prefs.xml") + "' ";

    auto good = runProgram(prefs + "--host 127.0.0.1 --port " + std::to_string(server.port()) + " --dir '" +
                           dir.path() + "'");
    EXPECT_EQ(good.first, 0) << good.second;
    EXPECT_NE(good.second.find("Import Complete: You can now use these images"), std::string::npos) << good.second;
    EXPECT_TRUE(std::filesystem::exists(dir / ("127.0.0.1_" + std::to_string(server.port()) + "/c/a.tif.qrv")));

    auto failing = runProgram(prefs + "--port " + std::to_string(hvtest::closedPort()));
    EXPECT_EQ(failing.first, 1) << failing.second;
    EXPECT_NE(failing.second.find("Error detail: [-2140864505] getting catalogs (m_client.getCatalogs(cats))"),
              std::string::npos)
        << failing.second;

    auto refused = runProgram("--no-prefs --dir /nonexistent/x");
    EXPECT_EQ(refused.first, 2) << refused.second;
    EXPECT_EQ(refused.second, "Error: Invalid directory: /nonexistent/x\n");
}

} // namespace
