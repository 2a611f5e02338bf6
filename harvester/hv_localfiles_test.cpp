// A run whose own files or folders fail (one system call failed once, by
// the interposers of hcos_faults_testing.h) names the file and the
// system's reason, and does not send the user to the server; the files of
// an earlier run stay as they were. A failure of the server still names
// the server.
#include "hv_console.h"
#include "hv_loopback_testing.h"
#include "hv_testing.h"

#include "hcos_faults_testing.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace {

using hcos::testing::disarm;
using hcos::testing::FailingCall;
using hcos::testing::failOnce;
using hvtest::Answer;
using hvtest::LoopbackServer;
using hvtest::TempDir;

const std::string kBrowse = "/halcyra/pixd/browse?style=none";

// Every file below root by its relative path, with its bytes.
std::map<std::string, std::string> files(const std::string& root)
{
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[std::filesystem::relative(e.path(), root).string()] = hcos::testing::readFile(e.path().string());
    return out;
}

class LocalFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hvtest::clearProxies();
        m_start = std::filesystem::current_path();
        server.answer(kBrowse, Answer::xml("<ContentList type='catalog'><Item name='c'/></ContentList>"));
        server.answer(kBrowse + "&cat=c&folder=/",
                      Answer::xml("<R><ContentList type='image'><Item name='a.tif'/></ContentList></R>"));
        server.answer(kBrowse + "&cat=c&item=/a.tif",
                      Answer::xml("<Image width='30' height='20' colorspace='RGB' georgn='0,10,10,0' srs='4326'/>"));
        std::filesystem::create_directory(dir / "out");
        out = std::filesystem::canonical(dir / "out").string();
        c = out + "/127.0.0.1_" + std::to_string(server.port()) + "/c";
    }
    void TearDown() override
    {
        disarm();
        std::filesystem::current_path(m_start);
    }

    // The program's exit code; what it printed in printed.
    int run()
    {
        std::istringstream in;
        std::ostringstream printed, err;
        const int code =
            Halcyra::runHarvester({"--no-prefs", "--host", "127.0.0.1", "--port", std::to_string(server.port()),
                                   "--dir", out, "--world", "--axl", "--aux"},
                                  in, printed, err, std::string());
        std::filesystem::current_path(m_start);
        output = printed.str();
        return code;
    }

    LoopbackServer server;
    TempDir dir;
    std::string out; // the chosen directory
    std::string c;   // the catalogue's folder
    std::string output;

private:
    std::filesystem::path m_start;
};

TEST_F(LocalFilesTest, FailuresNameTheFileAndTheReason)
{
    const struct {
        FailingCall call;
        std::string file; // as the call names it; a descriptor's in full
        int nth;
        int error;
        std::string line;    // the status line of the failure
        std::string closing; // what the closing message says failed
    } cases[] = {
        {FailingCall::kOpen, "a.tif.qvw", 1, EMFILE, "[24] error writing to " + c + "/a.tif.qvw (Too many open files)",
         "writing the local file " + c + "/a.tif.qvw: Too many open files"},
        {FailingCall::kWrite, c + "/a.tif.qrv", 1, ENOSPC,
         "[28] error writing to " + c + "/a.tif.qrv (No space left on device)",
         "writing the local file " + c + "/a.tif.qrv: No space left on device"},
        {FailingCall::kWrite, c + "/a.tif.aux", 1, EFBIG, "[27] error writing to " + c + "/a.tif.aux (File too large)",
         "writing the local file " + c + "/a.tif.aux: File too large"},
        {FailingCall::kWrite, c + "/c.axl", 1, EDQUOT, "[122] error writing to " + c + "/c.axl (Disk quota exceeded)",
         "writing the local file " + c + "/c.axl: Disk quota exceeded"},
        {FailingCall::kMkdir, "c", 1, ENOSPC, "[3032] creating output directory " + c + " (No space left on device)",
         "creating the local folder " + c + ": No space left on device"},
        {FailingCall::kOpen, "c", 1, EMFILE, "[-1] changing to output directory " + c + " (Too many open files)",
         "entering the local folder " + c + ": Too many open files"},
        // The start folder, held open to come back to, then the server's.
        {FailingCall::kOpen, ".", 1, EMFILE, "[-1] opening directory " + out + " to come back to (Too many open files)",
         "opening the local folder " + out + ": Too many open files"},
        {FailingCall::kOpen, ".", 2, ENFILE,
         "[-1] opening directory " + c.substr(0, c.size() - 2) + " to come back to (Too many open files in system)",
         "opening the local folder " + c.substr(0, c.size() - 2) + ": Too many open files in system"},
        {FailingCall::kFchdir, out, 1, EACCES, "[-1] moving back to directory " + out + " (Permission denied)",
         "returning to the local folder " + out + ": Permission denied"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(hcos::testing::callName(k.call)) + " " + k.file);
        std::filesystem::remove_all(out + "/127.0.0.1_" + std::to_string(server.port()));
        ASSERT_EQ(run(), 0) << output;
        const auto earlier = files(out);
        failOnce(k.call, k.file, k.error, k.nth);
        EXPECT_EQ(run(), 1) << output;
        EXPECT_EQ(disarm().failures, 1) << "the call never came";
        EXPECT_NE(output.find("status: " + k.line + "\n"), std::string::npos) << output;
        EXPECT_NE(output.find("Error: There has been an error " + k.closing +
                              ".\nPlease verify that the local directory can be written.\nError detail: "),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("verify that the host and port"), std::string::npos) << output;
        EXPECT_EQ(files(out), earlier) << "an earlier file changed, or a part is left";
    }
}

// A server that fails after the import wrote files is still the server's
// failure.
TEST_F(LocalFilesTest, ServerFailureNamesTheServer)
{
    server.answer(kBrowse + "&cat=c&folder=/",
                  Answer::xml("<R><ContentList type='image'><Item name='a.tif'/><Item name='b.tif'/></ContentList>"
                              "</R>"));
    server.answer(kBrowse + "&cat=c&item=/b.tif", Answer::withStatus(500));
    EXPECT_EQ(run(), 1) << output;
    EXPECT_TRUE(std::filesystem::exists(c + "/a.tif.qrv"));
    EXPECT_NE(output.find("Error: There has been an error communicating with 127.0.0.1:" +
                          std::to_string(server.port()) +
                          ".\nPlease verify that the host and port are specified correctly.\n"
                          "Error detail: [-2140864490] traversing folder c\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("local"), std::string::npos) << output;
}

} // namespace
