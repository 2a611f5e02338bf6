// The harvester program itself, run as a child process.
#include "hv_gdal_testing.h"
#include "hv_loopback_testing.h"
#include "hv_testing.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

using hvtest::Answer;
using hvtest::LoopbackServer;
using hvtest::TempDir;

namespace {

// Exit code and standard output of the program with the arguments; shell
// commands in prelude run first (in the same shell).
std::pair<int, std::string> runProgram(const std::string& arguments, const std::string& prelude = std::string())
{
    const std::string command = prelude + "exec " + std::string(HV_HARVESTER_EXE) + " " + arguments + " </dev/null 2>&1";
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

void serveOneImage(LoopbackServer& server)
{
    hvtest::clearProxies();
    server.answer("/halcyra/pixd/browse?style=none",
                  Answer::xml("<ContentList type='catalog'><Item name='c'/></ContentList>"));
    server.answer("/halcyra/pixd/browse?style=none&cat=c&folder=/",
                  Answer::xml("<R><ContentList type='image'><Item name='a.tif'/></ContentList></R>"));
    server.answer("/halcyra/pixd/browse?style=none&cat=c&item=/a.tif",
                  Answer::xml("<Image width='300' height='200' colorspace='RGB' georgn='0,10,10,0' srs='4326'/>"));
}

// An AUX file that cannot be written whole (here the file-size limit, with
// SIGXFSZ ignored, as a full disk would) is removed and ends the run as a
// failure; the smaller files written before it stay.
TEST(ProgramTest, AuxWriteFailureFailsTheRun)
{
    LoopbackServer server;
    serveOneImage(server);
    TempDir dir;
    const std::string arguments = "--no-prefs --host 127.0.0.1 --port " + std::to_string(server.port()) +
                                  " --aux --axl --world --dir '" + dir.path() + "'";
    // 8 blocks of 512 bytes: room for the QRV and world files, not the AUX file.
    auto run = runProgram(arguments, "ulimit -f 8 && trap '' XFSZ && ");
    EXPECT_EQ(run.first, 1) << run.second;
    EXPECT_NE(run.second.find("status: [27] error writing to a.tif.aux\n"), std::string::npos) << run.second;
    EXPECT_NE(run.second.find("Error detail: [27] traversing folder c"), std::string::npos) << run.second;
    const std::string c = dir / ("127.0.0.1_" + std::to_string(server.port()) + "/c/");
    EXPECT_FALSE(std::filesystem::exists(c + "a.tif.aux"));
    for (const char* name : {"a.tif.qrv", "a.tif.qvw"})
        EXPECT_TRUE(std::filesystem::exists(c + name)) << name;

    run = runProgram(arguments);
    EXPECT_EQ(run.first, 0) << run.second;
    EXPECT_TRUE(hvtest::readAux(c + "a.tif.aux").opened);
}

// A rerun that cannot write a file whole fails as any failed write does,
// and leaves every file of the earlier run as it was: the AUX file (the
// first too large here), then, without AUX files, the AXL file.
TEST(ProgramTest, FailedRerunKeepsTheEarlierFiles)
{
    LoopbackServer server;
    serveOneImage(server);
    TempDir dir;
    const std::string arguments =
        "--no-prefs --host 127.0.0.1 --port " + std::to_string(server.port()) + " --axl --world --dir '" + dir.path() + "'";
    auto run = runProgram(arguments + " --aux");
    ASSERT_EQ(run.first, 0) << run.second;
    const std::string c = dir / ("127.0.0.1_" + std::to_string(server.port()) + "/c/");
    const std::vector<std::string> names = {"a.tif.qrv", "a.tif.qvw", "a.tif.aux", "a.tif.axl", "c.axl"};
    std::vector<std::string> earlier;
    for (const auto& name : names)
        earlier.push_back(hcos::testing::readFile(c + name));

    const struct {
        const char* options;
        const char* failing;
    } cases[] = {{" --aux", "a.tif.aux"}, {" --no-aux", "a.tif.axl"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.failing);
        // 1 block of 512 bytes: room for the QRV and world files only.
        run = runProgram(arguments + k.options, "ulimit -f 1 && trap '' XFSZ && ");
        EXPECT_EQ(run.first, 1) << run.second;
        EXPECT_NE(run.second.find(std::string("status: [27] error writing to ") + k.failing + "\n"), std::string::npos)
            << run.second;
        EXPECT_NE(run.second.find("Error detail: [27] traversing folder c"), std::string::npos) << run.second;
        EXPECT_EQ(run.second.find("Import Complete"), std::string::npos) << run.second;
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(hcos::testing::readFile(c + names[i]), earlier[i]) << names[i];
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(c))
            files += e.is_regular_file();
        EXPECT_EQ(files, names.size()) << "a part of a new file is left";
    }
}

// A server that answers a byte now and then never trips a low-speed limit
// that low; --timeout bounds every request and the run ends with the
// transfer's code.
TEST(ProgramTest, TricklingServerMeetsTheDeadline)
{
    LoopbackServer server;
    serveOneImage(server);
    server.answer("/halcyra/pixd/browse?style=none&cat=c&folder=/",
                  Answer::faulty(Answer::kTrickle, std::string(400, ' ') + "<R/>"));
    TempDir dir;
    const auto begin = std::chrono::steady_clock::now();
    const auto run = runProgram("--no-prefs --host 127.0.0.1 --port " + std::to_string(server.port()) +
                                " --timeout 2 --dir '" + dir.path() + "'");
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(run.first, 1) << run.second;
    // 0x80650000 | 28: the operation timed out.
    EXPECT_NE(run.second.find("Error detail: [-2140864484] traversing folder c"), std::string::npos) << run.second;
    EXPECT_LT(took, std::chrono::seconds(60)) << "the 2-second deadline was not kept";

    for (const char* bad : {"0", "-1", "x", "1.5", "", "99999999999999999999"}) {
        const auto refused = runProgram(std::string("--no-prefs --timeout '") + bad + "'");
        EXPECT_EQ(refused.first, 2) << bad;
        EXPECT_NE(refused.second.find("--timeout takes a whole number of seconds"), std::string::npos) << bad;
    }
}

} // namespace
