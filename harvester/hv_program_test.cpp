// The harvester program itself, run as a child process.
#include "hv_gdal_testing.h"
#include "hv_loopback_testing.h"
#include "hv_testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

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

// The closing message of a run that failed on the local file path, for
// reason: that file, not the server.
void expectLocalFailure(const std::string& output, const std::string& path, const std::string& reason)
{
    EXPECT_NE(output.find("Error: There has been an error writing the local file " + path + ": " + reason +
                          ".\nPlease verify that the local directory can be written.\nError detail: "),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("verify that the host and port"), std::string::npos) << output;
}

// An AUX file that cannot be written whole (here the file-size limit, with
// SIGXFSZ ignored, as a full disk would) is removed and ends the run as a
// failure, named with the reason; the smaller files written before it stay.
TEST(ProgramTest, AuxWriteFailureFailsTheRun)
{
    LoopbackServer server;
    serveOneImage(server);
    TempDir dir;
    const std::string arguments = "--no-prefs --host 127.0.0.1 --port " + std::to_string(server.port()) +
                                  " --aux --axl --world --dir '" + dir.path() + "'";
    // 8 blocks of 512 bytes: room for the QRV and world files, not the AUX file.
    auto run = runProgram(arguments, "ulimit -f 8 && trap '' XFSZ && ");
    const std::string c = dir / ("127.0.0.1_" + std::to_string(server.port()) + "/c/");
    EXPECT_EQ(run.first, 1) << run.second;
    EXPECT_NE(run.second.find("status: [27] error writing to " + c + "a.tif.aux (File too large)\n"),
              std::string::npos)
        << run.second;
    EXPECT_NE(run.second.find("Error detail: [27] traversing folder c"), std::string::npos) << run.second;
    expectLocalFailure(run.second, c + "a.tif.aux", "File too large");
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
        EXPECT_NE(run.second.find("status: [27] error writing to " + c + k.failing + " (File too large)\n"),
                  std::string::npos)
            << run.second;
        EXPECT_NE(run.second.find("Error detail: [27] traversing folder c"), std::string::npos) << run.second;
        expectLocalFailure(run.second, c + k.failing, "File too large");
        EXPECT_EQ(run.second.find("Import Complete"), std::string::npos) << run.second;
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(hcos::testing::readFile(c + names[i]), earlier[i]) << names[i];
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(c))
            files += e.is_regular_file();
        EXPECT_EQ(files, names.size()) << "a part of a new file is left";
    }
}

// What a path is, without following a symbolic link: its kind, its bytes
// (a regular file), its entries (a folder) or where it leads (a link).
std::string describe(const std::string& path)
{
    namespace fs = std::filesystem;
    const fs::file_status status = fs::symlink_status(path);
    switch (status.type()) {
    case fs::file_type::regular: return "file " + hcos::testing::readFile(path);
    case fs::file_type::symlink: return "link to " + fs::read_symlink(path).string();
    case fs::file_type::fifo: return "fifo";
    case fs::file_type::directory: {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path))
            names.push_back(e.path().filename().string() + " " + hcos::testing::readFile(e.path().string()));
        std::sort(names.begin(), names.end());
        std::string text = "folder";
        for (const auto& n : names)
            text += "\n" + n;
        return text;
    }
    case fs::file_type::not_found: return "nothing";
    default: return "other";
    }
}

// A file named by --prefs that exists and does not read as preferences is
// never written over: the run names it with the reason and stops (exit 2)
// before anything is asked of the server. A missing file is made; a valid
// one, or a link to one, is saved (through the link, which stays).
TEST(ProgramTest, PrefsFileThatIsNotPreferencesIsKept)
{
    LoopbackServer server;
    serveOneImage(server);
    TempDir dir;
    const std::string port = std::to_string(server.port());
    const std::string valid = "<?xml version='1.0' encoding='utf-8'?>\r\n<Harvester Version='1.0'>\r\n"
                              "   <Server>elsewhere</Server>\r\n   <Port>81</Port>\r\n</Harvester>\r\n";
    hcos::testing::writeFile(dir / "notes.txt", "my notes\n");
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* reason;
    } refused[] = {
        {"another program's JSON", [](const std::string& p) { hcos::testing::writeFile(p, "{\"my\": \"data\"}\n"); },
         "XML error at line 1: not well-formed (invalid token)"},
        {"preferences cut short",
         [&](const std::string& p) { hcos::testing::writeFile(p, valid.substr(0, valid.find("</Port>"))); },
         "XML error at line 4: no element found"},
        {"text that is not UTF-8",
         [](const std::string& p) { hcos::testing::writeFile(p, "<Harvester Version='1.0'>caf\xE9</Harvester>"); },
         "XML error at line 1: not well-formed (invalid token)"},
        {"preferences of another version",
         [](const std::string& p) {
             hcos::testing::writeFile(p, "<Harvester Version='2.0'><Port>1</Port></Harvester>");
         },
         "no Harvester element of version 1.0"},
        {"preferences with another element",
         [](const std::string& p) {
             hcos::testing::writeFile(p, "<Harvester Version='1.0'><Colour>red</Colour></Harvester>");
         },
         "an element Colour that preferences do not have"},
        {"an empty file", [](const std::string& p) { hcos::testing::writeFile(p, ""); }, "empty"},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"a folder",
         [](const std::string& p) {
             std::filesystem::create_directory(p);
             hcos::testing::writeFile(p + "/inside", "x");
         },
         "a folder"},
        {"a symbolic link to a user's file",
         [&](const std::string& p) { std::filesystem::create_symlink(dir / "notes.txt", p); },
         "XML error at line 1: syntax error"},
        {"a symbolic link that leads nowhere",
         [&](const std::string& p) { std::filesystem::create_symlink(dir / "gone.xml", p); },
         "a symbolic link that leads nowhere"},
    };
    int n = 0;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const std::string prefs = dir / ("prefs" + std::to_string(n++));
        const std::string out = dir / ("out" + std::to_string(n));
        std::filesystem::create_directory(out);
        c.make(prefs);
        const std::string before = describe(prefs);
        const auto run = runProgram("--prefs '" + prefs + "' --host 127.0.0.1 --port " + port + " --dir '" + out + "'");
        EXPECT_EQ(run.first, 2) << run.second;
        EXPECT_NE(run.second.find("Error: Invalid preferences file: " + prefs + " (" + c.reason), std::string::npos)
            << run.second;
        EXPECT_NE(run.second.find("); it is left as it is.\n"), std::string::npos) << run.second;
        EXPECT_EQ(describe(prefs), before);
        EXPECT_EQ(hcos::testing::readFile(dir / "notes.txt"), "my notes\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "gone.xml"));
        EXPECT_TRUE(std::filesystem::is_empty(out));
        EXPECT_TRUE(server.requests().empty());
    }

    // Missing: made. Valid: saved with the new values. A link to a valid
    // file: the file it leads to is saved, the link stays.
    const std::string missing = dir / "new.xml";
    const std::string saved = dir / "saved.xml";
    hcos::testing::writeFile(saved, valid);
    const std::string link = dir / "link.xml";
    const std::string linked = dir / "linked.xml";
    hcos::testing::writeFile(linked, valid);
    std::filesystem::create_symlink(linked, link);
    for (const std::string& prefs : {missing, saved, link}) {
        SCOPED_TRACE(prefs);
        const auto run =
            runProgram("--prefs '" + prefs + "' --host 127.0.0.1 --port " + port + " --dir '" + dir.path() + "'");
        EXPECT_EQ(run.first, 0) << run.second;
        const std::string text = hcos::testing::readFile(prefs);
        EXPECT_NE(text.find("<Server>127.0.0.1</Server>\r\n   <Port>" + port + "</Port>"), std::string::npos) << text;
    }
    EXPECT_EQ(describe(link), "link to " + linked);
}

// A preferences file standing where the import writes an output (here the
// folder's AXL file, in a tree an earlier import made) is saved, and then
// not written over: the import stops there and names it (exit 1), and the
// file still reads as the preferences of the run, a relative path as well.
TEST(ProgramTest, PrefsFileIsNeverAnOutput)
{
    LoopbackServer server;
    serveOneImage(server);
    TempDir dir;
    const std::string port = std::to_string(server.port());
    const std::string c = "127.0.0.1_" + port + "/c";
    const struct {
        const char* what;
        std::string prelude, prefs, out;
    } cases[] = {
        {"absolute", "", dir / c + "/c.axl", dir.path()},
        {"relative", "cd '" + dir.path() + "' && ", c + "/c.axl", "."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(dir / c);
        std::filesystem::create_directories(dir / c);
        const std::string arguments = "--prefs '" + k.prefs + "' --host 127.0.0.1 --port " + port +
                                      " --axl --dir '" + k.out + "'";
        auto run = runProgram(arguments, k.prelude);
        EXPECT_EQ(run.first, 1) << run.second;
        EXPECT_NE(run.second.find("status: [16] not writing c.axl in " + dir / c +
                                  ": it is the preferences file " + k.prefs + "\n"),
                  std::string::npos)
            << run.second;
        EXPECT_NE(run.second.find("Error detail: [16] traversing folder c"), std::string::npos) << run.second;
        expectLocalFailure(run.second, dir / c + "/c.axl", "it is the preferences file " + k.prefs);
        const std::string text = hcos::testing::readFile(dir / c + "/c.axl");
        EXPECT_NE(text.find("<Harvester Version='1.0'>"), std::string::npos) << text;
        EXPECT_EQ(text.find("ARCXML"), std::string::npos) << text;
        // The next run reads it as the preferences this run saved.
        run = runProgram("--prefs '" + k.prefs + "' --show-prefs", k.prelude);
        EXPECT_EQ(run.first, 0) << run.second;
        EXPECT_NE(run.second.find("loaded: yes\nserver: 127.0.0.1\nport: " + port + "\n"), std::string::npos)
            << run.second;
        EXPECT_EQ(hcos::testing::readFile(dir / c + "/c.axl"), text);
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
